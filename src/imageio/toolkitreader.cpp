/*
 * Decodes, through Qt's QImageReader, the formats that Qt recognises by content. The caller's
 * bytes are wrapped without a copy and served through an imageFileDevice, so they must stay alive
 * for the whole call. Header reading and decoding both ask for the stored size and the rotation
 * first. Decoding then derives a read size, holds it against the memory limit if the stored size
 * is known, rewinds the device and reads. The picture that comes back is measured again, because
 * it may differ from the announced size.
 */
#include "imageio/toolkitreader.h"

#include "imageio/imagefiledevice.h"
#include "imageio/imageio.h"
#include "imageio/jpegreader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>

namespace {

// Widest thumbnail side made for extremely narrow images; also the largest
// side the feature extraction's image buffer accepts.
constexpr int maxLongSide = 16384;

// Points into the caller's memory without owning it, so the array must not be used after the bytes
// are gone.
QByteArray borrowed(const imageBytes &bytes)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data),
                                   qsizetype(bytes.size));
}

// Counts four bytes a pixel. The sides are widened before multiplying, since the product of two
// large ints would overflow.
bool fitsLimit(const QSize &size, std::size_t limit)
{
    return size.width() > 0 && size.height() > 0 &&
           std::size_t(size.width()) * std::size_t(size.height()) * 4 <= limit;
}

bool aborted(const decodeRequest &request)
{
    return request.abortCheck && request.abortCheck();
}

decodedImage failed(decodeFailure failure)
{
    decodedImage result;
    result.failure = failure;
    return result;
}

} // namespace

// Fits the image into a square of thumbnailSize, then enlarges it if the shorter side falls below
// minSide, letting the longer side exceed the square. For 4000x1000 with 256 and 100, the fit is
// 256x64 and the result 400x100.
QSize toolkitReader::scaledReadSize(const QSize &imageSize, int thumbnailSize, int minSide)
{
    const QSize scaled = imageSize.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
    if (scaled.width() >= minSide && scaled.height() >= minSide)
        return scaled;
    // Beyond thumbnailSize : 1 the scaled shorter side is 0; derive the longer
    // side from the full image then, instead of dividing by that 0.
    if (scaled.width() < minSide) {
        if (scaled.width() > 0)
            return QSize(minSide, int(double(minSide) / scaled.width() * scaled.height() + 0.5));
        // For 10x100000 with 256 and 100 the fit has width 0; the longer side comes to 1000000 and
        // is cut to 16384, giving up the aspect ratio. The cap is applied as a double, before the
        // cast to int.
        const double longer = double(minSide) / imageSize.width() * imageSize.height() + 0.5;
        return QSize(minSide, int(std::min<double>(longer, maxLongSide)));
    }
    // The width is sufficient here, so the height is the short side; the same two cases follow
    // with the axes swapped.
    if (scaled.height() > 0)
        return QSize(int(double(minSide) / scaled.height() * scaled.width() + 0.5), minSide);
    const double longer = double(minSide) / imageSize.height() * imageSize.width() + 0.5;
    return QSize(int(std::min<double>(longer, maxLongSide)), minSide);
}

bool toolkitReader::probe(const unsigned char *head, std::size_t size) const
{
    if (!head || size == 0)
        return false;
    // Wraps at most probeSize bytes without copying them; an empty format name below means that Qt
    // did not recognise them.
    QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char *>(head),
                                                 qsizetype(std::min(size, probeSize)));
    QBuffer buffer(&content);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

bool toolkitReader::readHeader(const imageBytes &bytes, imageHeader *header) const
{
    if (!bytes.data || !header)
        return false;
    const QByteArray content = borrowed(bytes);
    imageFileDevice file;
    if (!file.serve(content))
        return false;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.width() <= 0 || stored.height() <= 0)
        return false;
    // Qt's quarter turns, 270 degrees and the mirrored ones included, all contain the Rotate90
    // bit, so this one test tells whether the sides swap.
    const bool bTurned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    header->storedSize = stored;
    header->uprightSize = bTurned ? stored.transposed() : stored;
    header->orientation = 1; // the toolkit turns the picture itself
    return true;
}

decodedImage toolkitReader::decode(const imageBytes &bytes, const decodeRequest &request) const
{
    if (!bytes.data)
        return failed(decodeFailure::corrupt);
    if (aborted(request))
        return failed(decodeFailure::aborted);
    const std::size_t limit = request.memoryLimit ? request.memoryLimit : jpegMemoryLimit();
    const QByteArray content = borrowed(bytes);
    imageFileDevice file;
    if (!file.serve(content))
        return failed(decodeFailure::tooLarge);
    file.setAbortCheck(request.abortCheck);
    // The content decides, so a PNG named ".jpg" still reads.
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // A scaled size applies to the stored picture, which is turned after it.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool bTurned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    decodedImage result;
    QSize readSize = stored;
    if (request.bThumbnail) {
        // A thumbnail needs the stored size to scale from; a full decode goes on without it and
        // learns the size from the picture read.
        if (stored.width() < 0 || stored.height() < 0 || request.longSide <= 0)
            return failed(decodeFailure::corrupt);
        readSize = scaledReadSize(stored, request.longSide, request.minSide);
    } else if (stored.width() > 0 && stored.height() > 0) {
        const int denominator = jpegReader::coveringDenominator(
            std::max(stored.width(), stored.height()), request.longSide);
        // Rounds up so that no side becomes 0 and a partial block still counts: 4001 at a
        // denominator of 8 gives 501.
        if (denominator > 1)
            readSize = QSize((stored.width() + denominator - 1) / denominator,
                             (stored.height() + denominator - 1) / denominator);
    }
    if (stored.width() > 0 && stored.height() > 0) {
        // Refuses an oversized picture before its pixels are read.
        if (!fitsLimit(readSize, limit))
            return failed(decodeFailure::tooLarge);
        result.fullSize = bTurned ? stored.transposed() : stored;
    }
    file.seek(0); // asking for the size consumed the device
    reader.setDevice(&file);
    // With an unknown stored size both values are equal in a full decode, so no scaling is
    // requested.
    if (readSize != stored || request.bThumbnail)
        reader.setScaledSize(readSize);
    if (request.bThumbnail && !reader.canRead())
        return failed(aborted(request) ? decodeFailure::aborted : decodeFailure::corrupt);
    QImage image = reader.read();
    // Asked before the null check, so that a read cut short by the caller is reported as aborted
    // and not as corrupt.
    if (aborted(request))
        return failed(decodeFailure::aborted);
    if (image.isNull())
        return failed(decodeFailure::corrupt);
    // Thumbnails are handed out with 32 bits a pixel; a full decode keeps the format Qt chose.
    if (request.bThumbnail && image.depth() != 32) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return failed(decodeFailure::corrupt);
    }
    // Some readers size a file by one part of it (a GIF by its first frame)
    // and read another (its whole screen): the picture read is what counts.
    if (!fitsLimit(image.size(), limit))
        return failed(decodeFailure::tooLarge);
    // The picture's own size replaces one that is unknown or too small: announced as 100x80 but
    // read as 200x150, it is reported as 200x150. Thumbnails skip the comparison, as scaling may
    // enlarge them beyond the stored size.
    if (!result.fullSize.isValid() || result.fullSize.isEmpty() ||
        (!request.bThumbnail &&
         (image.width() > result.fullSize.width() || image.height() > result.fullSize.height())))
        result.fullSize = image.size();
    if (image.colorSpace().isValid())
        result.iccProfile = image.colorSpace().iccProfile();
    result.image = image;
    return result;
}

const formatReader &toolkitFormatReader()
{
    static const toolkitReader reader;
    return reader;
}
