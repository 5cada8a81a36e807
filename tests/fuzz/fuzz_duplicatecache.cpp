#include "pipeline/signaturerecord.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstddef>
#include <cstdint>

// A signature cache file's payload: read whole or refused with an empty
// table, and what was read writes back to bytes that read as the same table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    SignatureTable table;
    QDataStream in(bytes);
    in.setVersion(8);
    if (!readSignatureTable(in, &table)) {
        if (!table.isEmpty())
            __builtin_trap();
        return 0;
    }
    for (const signatureRecord &record : std::as_const(table)) {
        if (record.pixelSize.isValid() && (!record.bPixelSizeRead || record.pixelSize.isEmpty()))
            __builtin_trap();
    }
    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out.setVersion(8);
        writeSignatureTable(out, table);
    }
    // One encoding per record, in any order: a payload accepted is all records.
    if (written.size() != bytes.size() || (table.size() <= 1 && written != bytes))
        __builtin_trap();
    SignatureTable again;
    QDataStream back(written);
    back.setVersion(8);
    if (!readSignatureTable(back, &again) || again != table)
        __builtin_trap();
    return 0;
}
