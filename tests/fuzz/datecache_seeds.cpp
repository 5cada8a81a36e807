// Writes sound date cache payloads for the fuzzer to start from:
//   datecache_seeds FOLDER
#include "pipeline/takendate.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

// False when the file can't be opened or takes fewer bytes than the payload has. QFile creates the
// file but not its folder, so FOLDER must already exist.
bool writeSeed(const QString &path, const QHash<QString, takenDate> &table)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // fuzz_datecache.cpp reads with version 8 too; Qt's encoding of a type can change with the
        // version, so both sides must change together.
        out.setVersion(8);
        writeTakenDates(out, table);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: datecache_seeds FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // One table grows between the writes, so the three files hold 0, 1 and then 4 entries.
    QHash<QString, takenDate> table;
    bool bWritten = writeSeed(folder + QStringLiteral("empty.vld"), table);
    table.insert(QStringLiteral("/photos/a.jpgSun Jul 14 18:02:11 20193467713"),
                 takenDate::fromText(QStringLiteral("2019-07-14 18:02:11"), QStringLiteral("+02:00")));
    bWritten = bWritten && writeSeed(folder + QStringLiteral("one.vld"), table);
    // As milliseconds since 1970 in UTC, 978307200000 is midnight on 1 January 2001, the time
    // written in the key.
    table.insert(QStringLiteral("/photos/b.jpgMon Jan  1 00:00:00 2001123"),
                 takenDate::fromParts(978307200000, 3600, false));
    table.insert(QStringLiteral("/photos/c.pngMon Jan  1 00:00:00 2001456"), takenDate());
    table.insert(QStringLiteral("/photos/d.heicTue Feb 29 12:00:00 20205000000"),
                 takenDate::fromText(QStringLiteral("2020-02-29 12:00:00"), QStringLiteral("-09:30")));
    bWritten = bWritten && writeSeed(folder + QStringLiteral("forms.vld"), table);
    return bWritten ? 0 : 1;
}
