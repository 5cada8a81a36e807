#ifndef VELUMO_PIPELINE_SIGNATURERECORD_H
#define VELUMO_PIPELINE_SIGNATURERECORD_H

#include <QDataStream>
#include <QHash>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>

// What the duplicate search keeps of one image between searches: the hash of
// its thumbnail, and, once the image was in a group, the pixel size from its
// header and a digest of its whole content.
struct signatureRecord
{
    static constexpr int digestBytes = 16;

    uint64_t hash = 0;
    bool bPixelSizeRead = false; // pixelSize holds what the header told (invalid: nothing)
    QSize pixelSize;
    bool bDigest = false;
    std::array<unsigned char, digestBytes> digest{};

    bool operator==(const signatureRecord &other) const
    {
        return hash == other.hash && bPixelSizeRead == other.bPixelSizeRead &&
               pixelSize == other.pixelSize && bDigest == other.bDigest && digest == other.digest;
    }
    bool operator!=(const signatureRecord &other) const { return !(*this == other); }
};

// One folder's records, by entry key as the thumbnail table keys them.
using SignatureTable = QHash<QString, signatureRecord>;

constexpr qint32 signatureTableMagic = 0x76447570;
constexpr qint32 signatureTableFormatVersion = 1;

// The payload of a signature cache file; the stream's version is the caller's.
void writeSignatureTable(QDataStream &out, const SignatureTable &table);
// Reads a whole payload into table (emptied first). False, with the table
// empty, for a foreign or damaged payload: a wrong magic or version, a count
// the bytes cannot hold, a cut or repeated record, a flag or size no writer
// writes.
bool readSignatureTable(QDataStream &in, SignatureTable *table);

#endif
