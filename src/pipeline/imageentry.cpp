#include "pipeline/imageentry.h"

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

} // namespace

imageEntry::imageEntry()
{
    for (double &value : features.values)
        value = 0.0;
}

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

QDataStream &operator<<(QDataStream &stream, const imageEntry &entry)
{
    stream << imageEntry::streamVersion;
    const bool bNull = entry.thumbnail.isNull();
    stream << qint32(bNull ? 1 : 0);
    if (!bNull) {
        if (entry.jpegData.isEmpty()) {
            stream << encodeThumbnail(entry.thumbnail);
        } else {
            // Bytes read from the cache are copied, so a thumbnail loses quality only once.
            stream << entry.jpegData;
        }
    }
    stream << qint32(entry.flags);
    for (int i = 0; i < FeatureVector::size; ++i)
        stream << entry.features[i];
    return stream;
}

bool decodeCachedThumbnail(imageEntry &entry)
{
    // Cache tables hold thousands of these; libjpeg directly is several
    // times faster than a toolkit reader per thumbnail and gives the same pixels.
    entry.thumbnail = thumbnailDecoder::decodeJpegData(entry.jpegData);
    if (entry.thumbnail.isNull()) {
        QBuffer buffer(&entry.jpegData);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPG");
        if (thumbnailDecoder::isCachedThumbnailSize(reader.size()))
            entry.thumbnail = reader.read();
    }
    return !entry.thumbnail.isNull();
}

bool readImageEntry(QDataStream &stream, imageEntry &entry, bool bDecodeThumbnail)
{
    bool bHasThumbnail = false;
    if (!readRecordStart(stream, bHasThumbnail))
        return false;
    if (!bHasThumbnail) {
        entry.thumbnail = QImage();
    } else {
        entry.jpegData.clear();
        if (!streamLimits::lengthFits(stream))
            return false;
        stream >> entry.jpegData;
        if (stream.status() != QDataStream::Ok)
            return false;
        entry.thumbnail = QImage();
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
    entry.flags = quint32(storedFlags) &
                  ~(imageEntry::flagLoaded | imageEntry::flagHidden | imageEntry::flagSelected |
                    imageEntry::flagPendingSelect | imageEntry::flagPendingDeselect);
    entry.flags |= imageEntry::flagHasFeatures;
    return bHasThumbnail && !bDecodeThumbnail;
}

QDataStream &operator>>(QDataStream &stream, imageEntry &entry)
{
    readImageEntry(stream, entry, true);
    return stream;
}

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
        if (length != 0xFFFFFFFFu && !skipBytes(stream, length))
            return false;
    }
    // The flags and the features.
    return skipBytes(stream, 4 + FeatureVector::size * 8);
}
