#include "pipeline/entrykey.h"

#include <QDateTime>
#include <QFile>

#include <charconv>
#include <cstdint>

#include <sys/stat.h>

namespace {

// The toolkit's text date uses the C locale's short names.
constexpr char dayNames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Inside these bounds the toolkit's local time is localtime_r's broken-down
// time without adjustment: before the epoch it applies the standard offset
// only, and far ahead it may map the date onto another year.
constexpr std::time_t firstVouchedSecond = 0;
constexpr std::time_t lastVouchedSecond = INT32_MAX;

char *twoDigits(char *out, int value)
{
    *out++ = char('0' + value / 10);
    *out++ = char('0' + value % 10);
    return out;
}

} // namespace

entryKeyMaker::entryKeyMaker()
{
    // localtime_r, unlike localtime, need not look at the zone again; the
    // toolkit calls tzset before each conversion, this maker once.
    tzset();
}

bool entryKeyMaker::localTextDate(std::time_t secsSinceEpoch, QString *text)
{
    if (secsSinceEpoch < firstVouchedSecond || secsSinceEpoch > lastVouchedSecond)
        return false;
    std::tm local{};
    if (!localtime_r(&secsSinceEpoch, &local))
        return false;
    // A leap second (zones of the "right/" family) is no valid toolkit time.
    if (local.tm_sec > 59 || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0
        || local.tm_mon > 11)
        return false;
    // "ddd MMM d HH:mm:ss yyyy"
    char buffer[48];
    char *out = buffer;
    for (int i = 0; i < 3; ++i)
        *out++ = dayNames[local.tm_wday][i];
    *out++ = ' ';
    for (int i = 0; i < 3; ++i)
        *out++ = monthNames[local.tm_mon][i];
    *out++ = ' ';
    out = std::to_chars(out, buffer + sizeof buffer, local.tm_mday).ptr;
    *out++ = ' ';
    out = twoDigits(out, local.tm_hour);
    *out++ = ':';
    out = twoDigits(out, local.tm_min);
    *out++ = ':';
    out = twoDigits(out, local.tm_sec);
    *out++ = ' ';
    out = std::to_chars(out, buffer + sizeof buffer, qint64(local.tm_year) + 1900).ptr;
    *text = QString::fromLatin1(buffer, int(out - buffer));
    return true;
}

QString entryKeyMaker::toolkitKey(const QFileInfo &info)
{
    return info.absoluteFilePath() + info.lastModified().toString(Qt::TextDate)
        + QString::number(info.size());
}

QString entryKeyMaker::key(const QFileInfo &info) const
{
    // size() makes info read and keep the file's record, as the toolkit's
    // own key does: the GUI later asks it for size and date without going to
    // the file system. That record gives the time only in local time, so the
    // seconds come from a look of our own; a size that changed in between
    // leaves it all to the toolkit.
    const qint64 size = info.size();
    struct stat status {};
    QString date;
    if (::stat(QFile::encodeName(info.filePath()).constData(), &status) != 0
        || qint64(status.st_size) != size || !localTextDate(status.st_mtim.tv_sec, &date))
        return toolkitKey(info);
    return info.absoluteFilePath() + date + QString::number(size);
}
