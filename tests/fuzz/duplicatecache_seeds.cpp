// Writes sound signature cache payloads for the fuzzer to start from:
//   duplicatecache_seeds FOLDER
#include "pipeline/signaturerecord.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <cstdio>

namespace {

bool writeSeed(const QString &path, const SignatureTable &table)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Must stay the version that fuzz_duplicatecache.cpp reads with, since Qt's encoding of a
        // type can depend on it.
        out.setVersion(8);
        writeSignatureTable(out, table);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: duplicatecache_seeds FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    SignatureTable table;
    bool bWritten = writeSeed(folder + QStringLiteral("empty.vlu"), table);
    signatureRecord plain;
    // The top and bottom bits are both set, so a hash cut to 32 bits would not read back equal.
    plain.hash = 0x8000000000000001ULL;
    table.insert(QStringLiteral("/photos/a.jpgSun Jul 14 18:02:11 20193467713"), plain);
    bWritten = bWritten && writeSeed(folder + QStringLiteral("one.vlu"), table);
    // Copied from plain, so two keys in forms.vlu share one hash.
    signatureRecord described = plain;
    described.bPixelSizeRead = true;
    described.pixelSize = QSize(6000, 4000);
    described.bDigest = true;
    // Gives 0xa5, 0xa4, 0xa7 for i = 0, 1, 2: neighbouring bytes differ, so a shifted digest would
    // not compare equal.
    for (int i = 0; i < signatureRecord::digestBytes; ++i)
        described.digest[std::size_t(i)] = static_cast<unsigned char>(0xa5 ^ i);
    table.insert(QStringLiteral("/photos/b.jpgMon Jan  1 00:00:00 2001123"), described);
    signatureRecord silent;
    // The flag without a size is a pair that fuzz_duplicatecache.cpp accepts; a valid size without
    // the flag makes it trap.
    silent.bPixelSizeRead = true;
    table.insert(QStringLiteral("/photos/c.pngMon Jan  1 00:00:00 2001456"), silent);
    bWritten = bWritten && writeSeed(folder + QStringLiteral("forms.vlu"), table);
    return bWritten ? 0 : 1;
}
