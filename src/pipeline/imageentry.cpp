/*
 * Turns thumbnails into kept JPEG bytes plus a small decoded copy, and writes, reads and skips
 * entries as stream records. New thumbnails enter through compressThumbnail, cached ones through
 * readImageEntry, and both end in setThumbnailBytes, which tries a scaled libjpeg decode before a
 * full one. Reading can leave the decoding to a later decodeCachedThumbnail. The writer, the
 * reader and skipImageEntry each spell out the same record layout, so they must change together,
 * along with streamVersion. Errors are reported through the stream's status.
 */
#include "pipeline/imageentry.h"

#include "imageio/imageio.h"
#include "pipeline/streamlimits.h"
#include "pipeline/thumbnaildecoder.h"

#include <QBuffer>
#include <QDataStream>
#include <QImageReader>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

bool skipBytes(QDataStream &stream, quint32 count)
{
    while (count > 0 && stream.status() == QDataStream::Ok) {
        // skipRawData takes an int, so a larger count goes in steps: 3000000000 is skipped as
        // 2147483647 and then 852516353 bytes.
        const int step = int(std::min<quint32>(count, INT_MAX));
        if (stream.skipRawData(step) != step)
            stream.setStatus(QDataStream::ReadPastEnd);
        count -= quint32(step);
    }
    return stream.status() == QDataStream::Ok;
}

// A record opens with its version and a marker that is 0 when a thumbnail follows.
// False, with the stream failed, for a cut record or another version.
bool readRecordStart(QDataStream &stream, bool &bHasThumbnail)
{
    qint32 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (version != imageEntry::streamVersion) {
        // Reading the number itself succeeded, so the status is set by hand; otherwise callers
        // that look only at the stream would take the record for a good one.
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    qint32 nullMarker = 0;
    stream >> nullMarker;
    if (stream.status() != QDataStream::Ok)
        return false;
    bHasThumbnail = nullMarker == 0;
    return true;
}

// Gives one of two formats with 32 bits per pixel, so that reducedThumbnail can copy whole QRgb
// values.
QImage asPremultiplied32(const QImage &source)
{
    if (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32_Premultiplied)
        return source;
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// libjpeg's DCT scaling gives the small copy straight from the bytes, at a
// fraction of a whole decode's cost; a table of a hundred thousand records
// is read in the time of its entropy decoding. Null when libjpeg cannot read
// the bytes; fullSize is then left alone.
QImage decodeSmallCopy(const QByteArray &bytes, QSize *fullSize)
{
    if (bytes.isEmpty())
        return QImage();
    try {
        JpegReaderHolder reader(openJpegData(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                         std::size_t(bytes.size())));
        jpeg_decompress_struct &info = reader->decompressor;
        // Four bytes per pixel in the order Format_RGB32 has in little-endian memory, so the
        // decoder can write straight into the QImage. The output_components check below makes sure
        // of the four bytes.
        info.out_color_space = JCS_EXT_BGRX;
        const QSize whole(int(info.image_width), int(info.image_height));
        // Judged from the header alone, before any pixel buffer is allocated.
        if (!thumbnailDecoder::isCachedThumbnailSize(whole))
            return QImage();
        // Looks for the smallest reduction among 1, 2, 4 and 8 that brings the longer side down to
        // smallSide. The division rounds up: 100 pixels at a denominator of 8 count as 13.
        const unsigned longerSide = unsigned(std::max(whole.width(), whole.height()));
        unsigned denominator = 1;
        while (denominator < 8 && (longerSide + denominator - 1) / denominator > unsigned(imageEntry::smallSide))
            denominator *= 2;
        setJpegScale(reader.get(), denominator);
        if (info.output_components != 4)
            return QImage();
        QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        if (image.isNull())
            return QImage();
        // Laid over the pixels of image, so decoding into target fills image. Rows of 4-byte
        // pixels need no padding in a QImage.
        imagev2<unsigned char> target;
        target.create(info.output_width, info.output_height, 4, 0, 0, 0, true, image.bits());
        decodeJpeg(reader.release(), &target);
        // Thumbnails of extreme shapes are longer than eight times the small side.
        if (std::max(image.width(), image.height()) > imageEntry::smallSide)
            image = reducedThumbnail(image, imageEntry::smallSide);
        if (image.isNull())
            return QImage();
        *fullSize = whole;
        return image;
    } catch (...) {
        return QImage();
    }
}

} // namespace

// Scales the longer side to side and the other in proportion, without blending pixels. For 128 x
// 85 and a side of 32 the height is int(21.25 + 0.5) = 21. A very thin image keeps at least one
// pixel: 400 x 2 would round to a height of 0 and gets 1. A null image or a side below 1 gives a
// null image.
QImage reducedThumbnail(const QImage &thumbnail, int side)
{
    const QImage source = asPremultiplied32(thumbnail);
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int longerSide = std::max(sourceWidth, sourceHeight);
    if (longerSide <= 0 || side <= 0)
        return QImage();
    const int targetWidth = std::max(1, int(double(sourceWidth) * side / longerSide + 0.5));
    const int targetHeight = std::max(1, int(double(sourceHeight) * side / longerSide + 0.5));
    QImage target(targetWidth, targetHeight, source.format());
    if (target.isNull())
        return QImage();
    // Each target pixel takes the source pixel under its centre.
    for (int y = 0; y < targetHeight; ++y) {
        // The centre of row y is (y + 0.5) * sourceHeight / targetHeight, doubled to stay in
        // integers. From 85 rows to 21, row 0 takes source row 2 and row 20 takes row 82; the
        // result is always below sourceHeight.
        const QRgb *from = reinterpret_cast<const QRgb *>(
            source.constScanLine(int((2 * qint64(y) + 1) * sourceHeight / (2 * targetHeight))));
        QRgb *to = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < targetWidth; ++x)
            to[x] = from[(2 * qint64(x) + 1) * sourceWidth / (2 * targetWidth)];
    }
    return target;
}

QImage decodeThumbnailBytes(const QByteArray &bytes)
{
    // libjpeg directly is several times faster than a toolkit reader per
    // thumbnail and gives the same pixels.
    QImage image = thumbnailDecoder::decodeJpegData(bytes);
    if (image.isNull() && !bytes.isEmpty()) {
        // QBuffer wants a QByteArray it may modify, hence the copy. The size is checked before
        // read() so that an image of another size is not decoded.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPG");
        if (thumbnailDecoder::isCachedThumbnailSize(reader.size()))
            image = reader.read();
    }
    return image;
}

// Builds the result in a temporary entry, so a failed encoding or decoding leaves this one
// unchanged. The small copy comes from the encoded bytes, as it would after a reload. On success
// the full image is dropped and only the bytes and the small copy stay.
bool imageEntry::compressThumbnail(const QImage &decoded)
{
    if (decoded.isNull())
        return false;
    QByteArray bytes = encodeThumbnail(decoded);
    if (bytes.isEmpty())
        return false;
    // The encoder's buffer grows in steps; a hundred thousand entries keep it.
    bytes.squeeze();
    imageEntry made;
    if (!made.setThumbnailBytes(bytes))
        return false;
    jpegData = made.jpegData;
    smallThumbnail = made.smallThumbnail;
    thumbnailSize = made.thumbnailSize;
    thumbnail = QImage();
    return true;
}

// Sets jpegData, smallThumbnail and thumbnailSize together, or clears all three and returns false
// when neither decoder can read the bytes. thumbnailSize is the size of the full thumbnail, not of
// the small copy.
bool imageEntry::setThumbnailBytes(const QByteArray &bytes)
{
    const QByteArray kept = bytes; // bytes may be jpegData itself
    QSize whole;
    QImage small = decodeSmallCopy(kept, &whole);
    if (small.isNull()) {
        const QImage full = decodeThumbnailBytes(kept);
        if (!full.isNull()) {
            whole = full.size();
            small = std::max(whole.width(), whole.height()) > smallSide ? reducedThumbnail(full, smallSide) : full;
        }
    }
    if (small.isNull() || whole.isEmpty()) {
        jpegData.clear();
        smallThumbnail = QImage();
        thumbnailSize = QSize();
        return false;
    }
    jpegData = kept;
    smallThumbnail = small;
    thumbnailSize = whole;
    return true;
}

imageEntry::imageEntry()
{
    for (double &value : features.values)
        value = 0.0;
}

// Euclidean distance of the feature vectors: differences of 3 and 4 in two places, with the rest
// equal, give 5. An entry is at 0 from itself even without features; otherwise a missing vector on
// either side gives DBL_MAX, so such a pair ranks as farthest apart.
double imageEntry::distance(const imageEntry &other) const
{
    if (&other == this)
        return 0.0;
    if (!hasFlag(flagHasFeatures) || !other.hasFlag(flagHasFeatures))
        return DBL_MAX;
    double sum = 0.0;
    for (int i = 0; i < FeatureVector::size; ++i) {
        const double d = features[i] - other.features[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

QByteArray encodeThumbnail(const QImage &thumbnail)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "JPG", 30);
    return encoded;
}

// Writes version, marker, JPEG bytes if there is a thumbnail, flags and features, in that order.
// The marker is 1 when no thumbnail follows; flags and features are written either way.
QDataStream &operator<<(QDataStream &stream, const imageEntry &entry)
{
    stream << imageEntry::streamVersion;
    const bool bNull = !entry.hasThumbnail() && entry.thumbnail.isNull();
    stream << qint32(bNull ? 1 : 0);
    if (!bNull) {
        if (entry.jpegData.isEmpty()) {
            stream << encodeThumbnail(entry.thumbnail);
        } else {
            // The kept bytes are written as they are, so a thumbnail loses quality only once.
            stream << entry.jpegData;
        }
    }
    stream << qint32(entry.flags);
    for (int i = 0; i < FeatureVector::size; ++i)
        stream << entry.features[i];
    return stream;
}

// Completes an entry that readImageEntry left undecoded. On failure the entry loses its jpegData
// as well.
bool decodeCachedThumbnail(imageEntry &entry)
{
    return entry.setThumbnailBytes(entry.jpegData);
}

// True means only that a thumbnail was read and still has to be decoded with
// decodeCachedThumbnail. False covers a failed record as well as a finished one, so callers must
// look at the stream's status to tell them apart.
bool readImageEntry(QDataStream &stream, imageEntry &entry, bool bDecodeThumbnail)
{
    bool bHasThumbnail = false;
    if (!readRecordStart(stream, bHasThumbnail))
        return false;
    entry.thumbnail = QImage();
    entry.smallThumbnail = QImage();
    entry.thumbnailSize = QSize();
    if (bHasThumbnail) {
        entry.jpegData.clear();
        if (!streamLimits::lengthFits(stream))
            return false;
        stream >> entry.jpegData;
        if (stream.status() != QDataStream::Ok)
            return false;
        // A cached thumbnail that no longer decodes would show as an empty
        // cell forever; failing the record makes the folder decode afresh.
        if (bDecodeThumbnail && !decodeCachedThumbnail(entry)) {
            stream.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
    }

    qint32 storedFlags = 0;
    stream >> storedFlags;
    for (int i = 0; i < FeatureVector::size; ++i)
        stream >> entry.features[i];
    if (stream.status() != QDataStream::Ok)
        return false;
    // Loading, hiding and selection states are not carried over from the stored record.
    entry.flags = quint32(storedFlags) &
                  ~(imageEntry::flagLoaded | imageEntry::flagHidden | imageEntry::flagSelected |
                    imageEntry::flagPendingSelect | imageEntry::flagPendingDeselect);
    entry.flags |= imageEntry::flagHasFeatures;
    return bHasThumbnail && !bDecodeThumbnail;
}

QDataStream &operator>>(QDataStream &stream, imageEntry &entry)
{
    // The result is of no use here, since with decoding on it is false in every case; failure
    // shows in the stream's status.
    readImageEntry(stream, entry, true);
    return stream;
}

// Moves past one record without building an entry or decoding anything, and returns false when the
// record is cut or has another version.
bool skipImageEntry(QDataStream &stream)
{
    bool bHasThumbnail = false;
    if (!readRecordStart(stream, bHasThumbnail))
        return false;
    if (bHasThumbnail) {
        if (!streamLimits::lengthFits(stream))
            return false;
        quint32 length = 0;
        stream >> length;
        // QDataStream writes the length 0xFFFFFFFF for a null QByteArray, and no bytes follow it.
        if (length != 0xFFFFFFFFu && !skipBytes(stream, length))
            return false;
    }
    // The flags and the features.
    return skipBytes(stream, 4 + FeatureVector::size * 8);
}
