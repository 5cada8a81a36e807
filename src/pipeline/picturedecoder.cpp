#include "pipeline/picturedecoder.h"

#include "imageio/exiforientation.h"
#include "imageio/imageio.h"
#include "analysis/imagev2.h"
#include "analysis/orientation.h"
#include "pipeline/imagefiledevice.h"
#include "pipeline/uprightimage.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Size and modification time straight from the file system: the toolkit's
// file times pass through the C library's local-time conversion, which is not
// meant to run on several threads at once.
bool fileStamp(const QString &path, qint64 *size, qint64 *modifiedMs)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *size = qint64(status.st_size);
    *modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return true;
}

// libjpeg at the covering scale, straight into an RGB32 image. A null image
// when libjpeg cannot read or convert the file.
decodedPicture decodeWithLibjpeg(const QString &path, int longSide,
                                 const std::function<bool()> &abortCheck)
{
    decodedPicture result;
    try {
        const QByteArray localPath = QFile::encodeName(path);
        JpegReaderHolder reader(openJpeg(localPath.constData()));
        reader->abortCheck = abortCheck;
        jpeg_decompress_struct &info = reader->decompressor;
        const int orientation = exifOrientationOfMarkers(info.marker_list);
        // libjpeg writes B, G, R and an opaque fourth byte straight into the rows.
        info.out_color_space = JCS_EXT_BGRX;
        const int fullLong = int(std::max(info.image_width, info.image_height));
        setJpegScale(reader.get(), unsigned(pictureDecoder::scaleDenominator(fullLong, longSide)));
        if (info.output_components != 4)
            return result;
        const std::size_t pixels = std::size_t(info.output_width) * info.output_height;
        if (jpegWorkingMemory(reader.get()) + pixels * 4 > jpegMemoryLimit())
            return result; // refused before the output is allocated
        QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        if (image.isNull())
            return result;
        const imageSize upright = uprightSize(orientation, info.image_width, info.image_height);
        imagev2<unsigned char> target;
        target.create(info.output_width, info.output_height, 4, 0, 0, 0, true, image.bits());
        decodeJpeg(reader.release(), &target);
        result.image = uprightImage(image, orientation);
        result.fullSize = QSize(int(upright.width), int(upright.height));
    } catch (...) {
        result.image = QImage();
    }
    return result;
}

decodedPicture decodeWithToolkit(const QString &path, int longSide,
                                 const std::function<bool()> &abortCheck)
{
    decodedPicture result;
    imageFileDevice file;
    if (!file.load(path))
        return result;
    file.setAbortCheck(abortCheck);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool bTurned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (stored.width() > 0 && stored.height() > 0) {
        const int denominator =
            pictureDecoder::scaleDenominator(std::max(stored.width(), stored.height()), longSide);
        file.seek(0); // asking for the size consumed the device
        reader.setDevice(&file);
        if (denominator > 1)
            reader.setScaledSize(QSize((stored.width() + denominator - 1) / denominator,
                                       (stored.height() + denominator - 1) / denominator));
        result.fullSize = bTurned ? stored.transposed() : stored;
    }
    QImage image = reader.read();
    if (image.isNull() || (abortCheck && abortCheck()))
        return decodedPicture();
    if (!result.fullSize.isValid() || result.fullSize.isEmpty())
        result.fullSize = image.size();
    result.image = image;
    return result;
}

} // namespace

int pictureDecoder::scaleDenominator(int fullLongSide, int longSide)
{
    if (longSide <= 0 || fullLongSide <= longSide)
        return 1;
    for (const int denominator : {8, 4, 2})
        if ((fullLongSide + denominator - 1) / denominator >= longSide)
            return denominator;
    return 1;
}

bool pictureDecoder::hasJpegName(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

decodedPicture pictureDecoder::decode(const QString &path, int longSide,
                                      const std::function<bool()> &abortCheck) const
{
    qint64 size = -1;
    qint64 modified = -1;
    if (!fileStamp(path, &size, &modified))
        return decodedPicture();
    decodedPicture result;
    if (hasJpegName(path))
        result = decodeWithLibjpeg(path, longSide, abortCheck);
    if (result.image.isNull() && !(abortCheck && abortCheck()))
        result = decodeWithToolkit(path, longSide, abortCheck);
    if (result.image.isNull())
        return decodedPicture();
    // A file replaced while it was read may have given a mixture of two
    // files: such a picture belongs to neither.
    qint64 sizeAfter = -1;
    qint64 modifiedAfter = -1;
    if (!fileStamp(path, &sizeAfter, &modifiedAfter) || sizeAfter != size || modifiedAfter != modified)
        return decodedPicture();
    result.fileSize = size;
    result.modifiedMs = modified;
    return result;
}
