#include "pipeline/takendate.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstddef>
#include <cstdint>

// A date cache file's payload: read whole or refused with an empty table,
// and what was read writes back to bytes that read as the same table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QHash<QString, takenDate> table;
    QDataStream in(bytes);
    in.setVersion(8);
    if (!readTakenDates(in, &table)) {
        if (!table.isEmpty())
            __builtin_trap();
        return 0;
    }
    for (const takenDate &date : std::as_const(table)) {
        if (date.isValid() && date.text().size() < 19)
            __builtin_trap();
    }
    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out.setVersion(8);
        writeTakenDates(out, table);
    }
    QHash<QString, takenDate> again;
    QDataStream back(written);
    back.setVersion(8);
    if (!readTakenDates(back, &again) || again != table)
        __builtin_trap();
    return 0;
}
