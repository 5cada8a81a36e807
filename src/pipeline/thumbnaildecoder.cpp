/*
 * Turns image files and cached JPEG bytes into thumbnails, leaving the pixel work to the decoding
 * core and its readers. decode() lets the core choose the reader, while two narrower routines pass
 * a fixed one to the shared decodeWith(). These write the entry's thumbnail after a decode without
 * failure, so a failed call leaves the old one in place. decodeJpegData() skips files and entries
 * and goes from bytes to a QImage, with isCachedThumbnailSize() asked before pixels are allocated.
 */
#include "pipeline/thumbnaildecoder.h"

#include "analysis/imagev2.h"
#include "imageio/imageio.h"
#include "imageio/jpegreader.h"
#include "imageio/toolkitreader.h"
#include "pipeline/imageentry.h"

#include <QImage>

#include <algorithm>

namespace {

// Widest thumbnail side made for extremely narrow images; also the largest
// side the feature extraction's image buffer accepts.
constexpr int maxLongSide = 16384;

} // namespace

decodeOutcome thumbnailDecoder::decode(const QString &path, imageEntry *entry, int thumbnailSize,
                                       const std::function<bool()> &abortCheck)
{
    if (!entry || thumbnailSize <= 0)
        return decodeOutcome();
    decodeOutcome outcome =
        imageDecoding::decodeThumbnail(path, thumbnailSize, minimumSide, abortCheck);
    if (outcome.failure == decodeFailure::none)
        entry->thumbnail = outcome.image;
    return outcome;
}

bool thumbnailDecoder::decodeWith(const formatReader &reader, const QString &path,
                                  imageEntry *entry, int thumbnailSize,
                                  const std::function<bool()> &abortCheck)
{
    // The abort check is asked before the file is read, so a cancelled load costs no I/O. An empty
    // std::function throws when called, hence the test in front of it.
    if (!entry || thumbnailSize <= 0 || (abortCheck && abortCheck()))
        return false;
    QByteArray bytes;
    if (!imageDecoding::readFile(path, &bytes))
        return false;
    decodeRequest request;
    request.longSide = thumbnailSize;
    request.minSide = minimumSide;
    request.bThumbnail = true;
    request.abortCheck = abortCheck;
    const decodeOutcome outcome = imageDecoding::decodeBytesWith(reader, bytes, request);
    if (outcome.failure != decodeFailure::none)
        return false;
    entry->thumbnail = outcome.image;
    return true;
}

bool thumbnailDecoder::decodeJpegThumbnail(const QString &path, imageEntry *entry,
                                           int thumbnailSize,
                                           const std::function<bool()> &abortCheck)
{
    return decodeWith(jpegFormatReader(), path, entry, thumbnailSize, abortCheck);
}

QImage thumbnailDecoder::decodeJpegData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QImage();
    try {
        JpegReaderHolder reader(openJpegData(
            reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())));
        // libjpeg writes B, G, R and an opaque fourth byte straight into the
        // image rows: no reordering pass. The DCT method and upsampling keep
        // libjpeg's defaults, which are what the toolkit's JPEG reader uses.
        reader->decompressor.out_color_space = JCS_EXT_BGRX;
        if (!chooseJpegScale(reader.get(), ~0u, 0))
            return QImage();
        const jpeg_decompress_struct &info = reader->decompressor;
        // Both checks come before the allocation: a header may claim a huge size, and the rows
        // made below have room for four bytes per pixel and no more, e.g. 512 for a width of 128.
        if (info.output_components != 4 ||
            !isCachedThumbnailSize(QSize(int(info.output_width), int(info.output_height))))
            return QImage();
        QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        if (image.isNull())
            return QImage();
        imagev2<unsigned char> target;
        target.create(info.output_width, info.output_height, 4, 0, 0, 0, true, image.bits());
        // release() gives up the holder's ownership, so info, which refers into the reader, must
        // not be read from here on.
        decodeJpeg(reader.release(), &target);
        return image;
    } catch (...) {
        return QImage();
    }
}

// Both sides are bounded before the area, which may be at most 2097152 pixels: 16384 x 128 just
// passes, 16384 x 129 does not, and a square passes up to 1448 x 1448.
bool thumbnailDecoder::isCachedThumbnailSize(const QSize &size)
{
    // The widest thumbnails are 16384 x 8; square ones stay far below the area.
    return size.width() > 0 && size.height() > 0 && size.width() <= maxLongSide &&
           size.height() <= maxLongSide &&
           qint64(size.width()) * size.height() <= qint64(maxLongSide) * 128;
}

QSize thumbnailDecoder::scaledReadSize(const QSize &imageSize, int thumbnailSize)
{
    return toolkitReader::scaledReadSize(imageSize, thumbnailSize, minimumSide);
}

bool thumbnailDecoder::decodeThumbnail(const QString &path, imageEntry *entry, int thumbnailSize,
                                       const std::function<bool()> &abortCheck)
{
    return decodeWith(toolkitFormatReader(), path, entry, thumbnailSize, abortCheck);
}
