/*
 * Writes a folder's signature table to a data stream and reads it back under strict checks. The
 * writer puts fixed values where a record has no size or digest, and the reader insists on them,
 * so a flag and its data cannot disagree. Reading is all or nothing: a record that fails a check
 * ends the loop early, and the final count check then empties the table.
 */
#include "pipeline/signaturerecord.h"

#include "pipeline/streamlimits.h"

#include <QIODevice>

namespace {

constexpr quint8 flagPixelSize = 1;
constexpr quint8 flagDigest = 2;
// Key length field, hash, flags, width, height, digest.
constexpr qint64 smallestRecord = 4 + 8 + 1 + 4 + 4 + signatureRecord::digestBytes;
// Larger sides than any decoder here accepts mean damage.
constexpr qint32 largestSide = 1 << 20;

// The pair -1, -1 stands for no size. It is required when the header was not read and allowed when
// it was read but gave none; a single -1 fails.
bool isSoundSize(qint32 width, qint32 height, bool bRead)
{
    if (!bRead || (width == -1 && height == -1))
        return width == -1 && height == -1;
    return width > 0 && height > 0 && width <= largestSide && height <= largestSide;
}

bool isZero(const std::array<unsigned char, signatureRecord::digestBytes> &digest)
{
    for (unsigned char byte : digest)
        if (byte != 0)
            return false;
    return true;
}

} // namespace

void writeSignatureTable(QDataStream &out, const SignatureTable &table)
{
    out << signatureTableMagic << signatureTableFormatVersion << qint32(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // An invalid size is written as -1, -1 while its flag stays set, which keeps "read,
        // nothing found" apart from "not read yet".
        const bool bSize = it->bPixelSizeRead && it->pixelSize.isValid();
        const quint8 flags =
            quint8((it->bPixelSizeRead ? flagPixelSize : 0) | (it->bDigest ? flagDigest : 0));
        out << it.key() << quint64(it->hash) << flags << qint32(bSize ? it->pixelSize.width() : -1)
            << qint32(bSize ? it->pixelSize.height() : -1);
        for (unsigned char byte : it->digest)
            out << quint8(it->bDigest ? byte : 0);
    }
}

bool readSignatureTable(QDataStream &in, SignatureTable *table)
{
    if (!table)
        return false;
    table->clear();
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != signatureTableMagic ||
        version != signatureTableFormatVersion || count < 0)
        return false;
    // A record takes at least 37 bytes, so a count of 1000 needs 37000 left in the device.
    // Checking first keeps a damaged count from reaching reserve(). A sequential device cannot
    // tell its size and skips this.
    QIODevice *device = in.device();
    if (device && !device->isSequential() &&
        qint64(count) * smallestRecord > device->bytesAvailable())
        return false;
    table->reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        QString key;
        quint64 hash = 0;
        quint8 flags = 0;
        qint32 width = 0;
        qint32 height = 0;
        if (!streamLimits::lengthFits(in))
            break;
        in >> key >> hash >> flags >> width >> height;
        signatureRecord record;
        for (unsigned char &byte : record.digest) {
            quint8 value = 0;
            in >> value;
            byte = value;
        }
        // A repeated key would silently replace the earlier record.
        if (in.status() != QDataStream::Ok || key.isNull() || table->contains(key))
            break;
        if ((flags & ~(flagPixelSize | flagDigest)) != 0)
            break;
        record.hash = hash;
        record.bPixelSizeRead = flags & flagPixelSize;
        record.bDigest = flags & flagDigest;
        if (!isSoundSize(width, height, record.bPixelSizeRead) ||
            (!record.bDigest && !isZero(record.digest)))
            break;
        // For -1 the pixel size keeps its default, which is invalid.
        if (width > 0)
            record.pixelSize = QSize(width, height);
        table->insert(key, record);
    }
    // Bytes left over after the last record also fail, so the payload must be the last thing in
    // its device.
    if (table->size() != count || in.status() != QDataStream::Ok || (device && !device->atEnd())) {
        table->clear();
        return false;
    }
    return true;
}
