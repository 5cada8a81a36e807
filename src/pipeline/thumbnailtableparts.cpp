#include "pipeline/thumbnailtableparts.h"

#include "analysis/features.h"
#include "pipeline/imageentry.h"
#include "pipeline/streamlimits.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int streamVersion = 8;
constexpr quint32 nullLength = 0xFFFFFFFFu;
// Flags and features close every record.
constexpr qint64 recordTail = 4 + FeatureVector::size * 8;
// The smallest record: an empty key, version, null marker and the tail.
constexpr qint64 smallestRecord = 4 + 4 + 4 + recordTail;

// The offsets of each record's start and of the end of the last, found from
// the length fields alone. False where the stream reader would fail: a field
// cut short, a key of an odd byte count, a length beyond the bytes left, a
// record of another version.
bool findRecordStarts(const QByteArray &bytes, qint64 at, qint32 count, std::vector<qint64> *starts)
{
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    const auto field = [&](quint32 *value) {
        if (size - at < 4)
            return false;
        *value = qFromBigEndian<quint32>(data + at);
        at += 4;
        return true;
    };
    const auto lengthBytes = [&](quint32 length) {
        if (length == nullLength)
            return true;
        if (qint64(length) > size - at)
            return false;
        at += length;
        return true;
    };
    starts->reserve(std::size_t(std::clamp<qint64>(count, 0, size / smallestRecord + 1)) + 1);
    for (qint32 i = 0; i < count; ++i) {
        starts->push_back(at);
        quint32 keyLength = 0;
        if (!field(&keyLength) || (keyLength != nullLength && (keyLength & 1)) ||
            !lengthBytes(keyLength))
            return false;
        quint32 version = 0;
        quint32 nullMarker = 0;
        if (!field(&version) || version != quint32(imageEntry::streamVersion) ||
            !field(&nullMarker))
            return false;
        if (nullMarker == 0) {
            quint32 jpegLength = 0;
            if (!field(&jpegLength) || !lengthBytes(jpegLength))
                return false;
        }
        if (size - at < recordTail)
            return false;
        at += recordTail;
    }
    starts->push_back(at);
    return true;
}

// One record of a part as the stream reader would see it.
struct partRecord
{
    QString key;
    imageEntry entry;
    bool bRead = false;    // wanted, so read rather than stepped over
    bool bDecoded = false; // read and its thumbnail, if any, decoded
};

// Reads the records of one part from its own bytes. False when the stream
// fails, which the bounds found before rule out for a table not changed
// meanwhile. Decode thread.
bool readPart(const QByteArray &bytes, qint64 begin, qint64 end, const QSet<QString> &wantedKeys,
              std::vector<partRecord> *records)
{
    QByteArray slice = QByteArray::fromRawData(bytes.constData() + begin, end - begin);
    QBuffer device(&slice);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&device);
    in.setVersion(streamVersion);
    for (partRecord &record : *records) {
        if (!streamLimits::lengthFits(in))
            return false;
        in >> record.key;
        if (in.status() != QDataStream::Ok)
            return false;
        if (!wantedKeys.contains(record.key)) {
            if (!skipImageEntry(in))
                return false;
            continue;
        }
        const bool bDecodeDue = readImageEntry(in, record.entry, false);
        if (in.status() != QDataStream::Ok)
            return false;
        record.bRead = true;
        // A failed decode matters only for the first record of its key,
        // which the merge tells.
        record.bDecoded = !bDecodeDue || decodeCachedThumbnail(record.entry);
    }
    return in.status() == QDataStream::Ok;
}

} // namespace

bool thumbnailTableParts::read(QIODevice &file, ThumbnailTable *table,
                               const QSet<QString> &wantedKeys, int *skipped,
                               CacheStore::ThumbnailDecodeQueue &parts)
{
    QByteArray bytes = file.readAll();
    if (bytes.size() < 12)
        return false;
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    if (qFromBigEndian<qint32>(data) != CacheStore::thumbnailMagic ||
        qFromBigEndian<qint32>(data + 4) != CacheStore::thumbnailFormatVersion)
        return false;
    const qint32 count = qFromBigEndian<qint32>(data + 8);
    std::vector<qint64> starts;
    if (!findRecordStarts(bytes, 12, count, &starts))
        return false;

    const int recordCount = int(starts.size()) - 1;
    const int partCount = (recordCount + recordsPerPart - 1) / recordsPerPart;
    std::vector<std::vector<partRecord>> results;
    results.resize(std::size_t(partCount));
    const bool bRead = parts.runParts(partCount, [&](int part) {
        const int first = part * recordsPerPart;
        const int last = std::min(recordCount, first + recordsPerPart);
        std::vector<partRecord> &records = results[std::size_t(part)];
        records.resize(std::size_t(last - first));
        return readPart(bytes, starts[std::size_t(first)], starts[std::size_t(last)], wantedKeys,
                        &records);
    });
    bytes = QByteArray(); // every record holds its own copy now
    if (!bRead)
        return false;

    table->reserve(std::min<qsizetype>(recordCount, wantedKeys.size()));
    int stepped = 0;
    for (std::vector<partRecord> &records : results) {
        for (partRecord &record : records) {
            if (!record.bRead) {
                ++stepped;
                continue;
            }
            // One look-up: the slot is new exactly when the key was not there.
            const qsizetype before = table->size();
            imageEntry &slot = (*table)[record.key];
            if (table->size() == before) {
                ++stepped;
                continue;
            }
            // A cached thumbnail that no longer decodes would show as an
            // empty cell forever; failing the table makes the folder decode afresh.
            if (!record.bDecoded)
                return false;
            slot = std::move(record.entry);
        }
        std::vector<partRecord>().swap(records);
    }
    *skipped = stepped;
    return true;
}
