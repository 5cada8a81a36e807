#ifndef VELUMO_PIPELINE_ENTRYKEY_H
#define VELUMO_PIPELINE_ENTRYKEY_H

#include <QFileInfo>
#include <QString>

#include <ctime>

// The thumbnail table's key of a file: its absolute path, its modification
// time as QDateTime::toString(Qt::TextDate) writes it in local time
// ("Wed May 20 03:40:13 1998") and its size in bytes, concatenated. The cache
// files hold these keys, so the text must stay exactly the toolkit's.
//
// The toolkit's local time re-reads the time zone on every conversion inside
// the C library's zone lock, which serialises threads making many keys. An
// entryKeyMaker reads the zone once and then converts with localtime_r alone;
// wherever its text could differ from the toolkit's it asks the toolkit.
class entryKeyMaker
{
public:
    // Reads the current time zone (TZ or the system's), as the toolkit does
    // before each conversion. Keys made afterwards use that zone.
    entryKeyMaker();

    // Key of a file that info has just found existing. Leaves info holding
    // the file's size and times, as the toolkit's key does; falls back to
    // what info has read when the file is gone or changed meanwhile. Any
    // thread, concurrently, each info on one thread at a time.
    QString key(const QFileInfo &info) const;

    // The local-time text of a second since the epoch, exactly as the
    // toolkit's text date gives it. False where that cannot be vouched for
    // (outside the C library's ordinary range, a leap second); the text is
    // then left alone. Any thread, concurrently.
    static bool localTextDate(std::time_t secsSinceEpoch, QString *text);

    // The key by the toolkit alone, from what info has read.
    static QString toolkitKey(const QFileInfo &info);
};

#endif
