#include "pipeline/thumbnaildecoder.h"

#include "analysis/imagev2.h"
#include "imageio/exiforientation.h"
#include "imageio/imageio.h"
#include "pipeline/imageentry.h"
#include "pipeline/imagefiledevice.h"
#include "pipeline/uprightimage.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace {

// Widest thumbnail side made for extremely narrow images; also the largest
// side the feature extraction's image buffer accepts.
constexpr int maxLongSide = 16384;

} // namespace

bool thumbnailDecoder::decodeJpegThumbnail(const QString &path, imageEntry *entry,
                                           int thumbnailSize,
                                           const std::function<bool()> &abortCheck)
{
    if (!entry || thumbnailSize <= 0)
        return false;
    TiffHandlerGuard tiffGuard;
    try {
        const QByteArray localPath = QFile::encodeName(path);
        JpegReaderHolder reader(openJpeg(localPath.constData()));
        reader->abortCheck = abortCheck;
        jpeg_decompress_struct &info = reader->decompressor;
        if (std::max(info.image_width, info.image_height) <= unsigned(thumbnailSize))
            return false; // small images read better through the general decoder

        info.out_color_space = JCS_RGB;
        info.do_fancy_upsampling = FALSE;
        info.do_block_smoothing = FALSE;
        info.dct_method = JDCT_FLOAT;
        if (!chooseJpegScale(reader.get(), unsigned(thumbnailSize), minimumSide))
            return false;

        const int width = int(info.output_width);
        const int height = int(info.output_height);
        // Refused before anything is allocated: the output image of a huge
        // claimed size would itself be a bomb.
        if (jpegWorkingMemory(reader.get()) + std::size_t(width) * std::size_t(height) * 4 >
            jpegMemoryLimit())
            return false;
        QImage image(width, height, QImage::Format_RGB32);
        if (image.isNull())
            return false;

        imagev2<unsigned char> target;
        adoptOpaqueBgrx(&target, uint32_t(width), uint32_t(height), image.bits());
        // Read before the decode, which releases the reader and its markers.
        const int orientation = exifOrientationOfMarkers(info.marker_list);
        decodeJpeg(reader.release(), &target);

        // Turned before the final scaling, so that thumbnail, features and
        // arrangement all see the photo upright; the scale above was chosen
        // from the stored sides, which a turn does not change.
        image = uprightImage(image, orientation);
        entry->thumbnail = image.width() > image.height()
                               ? image.scaledToWidth(thumbnailSize, Qt::FastTransformation)
                               : image.scaledToHeight(thumbnailSize, Qt::FastTransformation);
        return !entry->thumbnail.isNull();
    } catch (...) {
        return false;
    }
}

QImage thumbnailDecoder::decodeJpegData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QImage();
    try {
        JpegReaderHolder reader(openJpegData(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                         std::size_t(bytes.size())));
        // libjpeg writes B, G, R and an opaque fourth byte straight into the
        // image rows: no reordering pass. The DCT method and upsampling keep
        // libjpeg's defaults, which are what the toolkit's JPEG reader uses.
        reader->decompressor.out_color_space = JCS_EXT_BGRX;
        if (!chooseJpegScale(reader.get(), ~0u, 0))
            return QImage();
        const jpeg_decompress_struct &info = reader->decompressor;
        if (info.output_components != 4 ||
            !isCachedThumbnailSize(QSize(int(info.output_width), int(info.output_height))))
            return QImage();
        QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        if (image.isNull())
            return QImage();
        imagev2<unsigned char> target;
        target.create(info.output_width, info.output_height, 4, 0, 0, 0, true, image.bits());
        decodeJpeg(reader.release(), &target);
        return image;
    } catch (...) {
        return QImage();
    }
}

bool thumbnailDecoder::isCachedThumbnailSize(const QSize &size)
{
    // The widest thumbnails are 16384 x 8; square ones stay far below the area.
    return size.width() > 0 && size.height() > 0 && size.width() <= maxLongSide &&
           size.height() <= maxLongSide &&
           qint64(size.width()) * size.height() <= qint64(maxLongSide) * 128;
}

QSize thumbnailDecoder::scaledReadSize(const QSize &imageSize, int thumbnailSize)
{
    const QSize scaled = imageSize.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
    if (scaled.width() >= minimumSide && scaled.height() >= minimumSide)
        return scaled;
    // Beyond thumbnailSize : 1 the scaled shorter side is 0; derive the longer
    // side from the full image then, instead of dividing by that 0.
    if (scaled.width() < minimumSide) {
        if (scaled.width() > 0)
            return QSize(minimumSide,
                         int(double(minimumSide) / scaled.width() * scaled.height() + 0.5));
        const double longer = double(minimumSide) / imageSize.width() * imageSize.height() + 0.5;
        return QSize(minimumSide, int(std::min<double>(longer, maxLongSide)));
    }
    if (scaled.height() > 0)
        return QSize(int(double(minimumSide) / scaled.height() * scaled.width() + 0.5),
                     minimumSide);
    const double longer = double(minimumSide) / imageSize.height() * imageSize.width() + 0.5;
    return QSize(int(std::min<double>(longer, maxLongSide)), minimumSide);
}

bool thumbnailDecoder::decodeThumbnail(const QString &path, imageEntry *entry, int thumbnailSize,
                                       const std::function<bool()> &abortCheck)
{
    if (!entry || thumbnailSize <= 0 || (abortCheck && abortCheck()))
        return false;
    imageFileDevice file;
    if (!file.load(path))
        return false;
    file.setAbortCheck(abortCheck);
    // The content decides, so a PNG named ".jpg" still reads.
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // The scaled size applies to the stored picture, which is turned after it.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.width() < 0 || size.height() < 0)
        return false;
    const QSize readSize = scaledReadSize(size, thumbnailSize);
    file.seek(0); // asking for the size consumed the device
    reader.setDevice(&file);
    reader.setScaledSize(readSize);
    if (!reader.canRead())
        return false;
    QImage image = reader.read();
    if (image.isNull() || (abortCheck && abortCheck()))
        return false;
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    entry->thumbnail = image;
    return true;
}
