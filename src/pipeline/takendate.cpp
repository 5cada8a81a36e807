/*
 * Turns a photo's date text into an instant plus the offset of its wall clock, and back. The two
 * always add up to the clock the camera showed, which is how the text is rebuilt without asking
 * the local time zone again. Dates come in either as text or as stored parts that must pass a
 * range check. The table reader sends its dated records through that check and gives up the whole
 * table at the first bad one.
 */
#include "pipeline/takendate.h"

#include "pipeline/streamlimits.h"

#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QTime>
#include <QTimeZone>

#include <limits>

namespace {

// Wall clocks of the years 1 to 9999, the four digits EXIF dates have, with a
// day to spare on either side for the offsets.
constexpr qint64 dayMsecs = 86400000;
constexpr qint64 earliestWallClock = -62135596800000 - dayMsecs;
constexpr qint64 latestWallClock = 253402300799999 + dayMsecs;

// The smallest record: an empty key's length, the form, instant and offset.
constexpr qint64 smallestRecord = 4 + 1 + 8 + 4;

// Reading the clock as UTC gives a number free of zone rules; its difference to the true instant
// is the offset.
qint64 wallClockAsUtc(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
}

// The number written by count decimal digits at start; -1 for anything else.
int digitsAt(const QString &text, int start, int count)
{
    int value = 0;
    for (int i = start; i < start + count; ++i) {
        // The bounds check lets callers pass text that is too short or empty: it yields -1 like
        // any other non-digit.
        if (i >= text.size() || text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return -1;
        value = value * 10 + (text[i].unicode() - '0');
    }
    return value;
}

// The instant is checked before the offset is added, so the sum cannot overflow on damaged input.
// The sum is checked too, as an instant near a limit can pass it once shifted.
bool isWallClockInRange(qint64 instant, qint32 offsetSeconds)
{
    if (offsetSeconds < -takenDate::largestOffset || offsetSeconds > takenDate::largestOffset)
        return false;
    if (instant < earliestWallClock || instant > latestWallClock)
        return false;
    const qint64 wall = instant + qint64(offsetSeconds) * 1000;
    return wall >= earliestWallClock && wall <= latestWallClock;
}

} // namespace

takenDate takenDate::fromText(const QString &date, const QString &offset)
{
    // "yyyy-MM-dd HH:mm:ss" exactly, as photoMetadata writes it.
    if (date.size() != 19 || date[4] != QLatin1Char('-') || date[7] != QLatin1Char('-') ||
        date[10] != QLatin1Char(' ') || date[13] != QLatin1Char(':') || date[16] != QLatin1Char(':'))
        return takenDate();
    int fields[6];
    const int starts[6] = {0, 5, 8, 11, 14, 17};
    for (int i = 0; i < 6; ++i) {
        // The year has four digits, the other five fields two each.
        fields[i] = digitsAt(date, starts[i], i == 0 ? 4 : 2);
        if (fields[i] < 0)
            return takenDate();
    }
    const QDate day(fields[0], fields[1], fields[2]);
    const QTime clock(fields[3], fields[4], fields[5]);
    // Digits alone are not enough: 30 February or an hour of 24 is turned down here.
    if (!day.isValid() || !clock.isValid() || day.year() < 1)
        return takenDate();
    const qint64 wall = wallClockAsUtc(day, clock);

    takenDate result;
    // "+hh:mm" or "-hh:mm".
    const int zoneHours = digitsAt(offset, 1, 2);
    // Parsed before the length is known to be right, which digitsAt() allows; bZone then decides
    // whether the numbers count.
    const int zoneMinutes = digitsAt(offset, 4, 2);
    const bool bZone = offset.size() == 6 &&
                       (offset[0] == QLatin1Char('+') || offset[0] == QLatin1Char('-')) &&
                       offset[3] == QLatin1Char(':') && zoneHours >= 0 && zoneMinutes >= 0 &&
                       zoneMinutes < 60;
    // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, negated to -19800.
    const qint32 zoneSeconds =
        bZone ? (zoneHours * 3600 + zoneMinutes * 60) * (offset[0] == QLatin1Char('-') ? -1 : 1) : 0;
    // An offset beyond 18 hours, such as "+19:00", is treated like a missing one and falls through
    // to local time.
    if (bZone && zoneSeconds >= -largestOffset && zoneSeconds <= largestOffset) {
        result.form = formCameraOffset;
        result.offsetSeconds = zoneSeconds;
        // 18:02:11 at "+02:00" is 7200 seconds ahead of UTC, so the instant is 16:02:11 UTC.
        result.msecs = wall - qint64(zoneSeconds) * 1000;
        return result;
    }
    // Kept as the difference to the wall clock, whatever local time made of
    // it: the text is then rebuilt exactly.
    const QDateTime local(day, clock, Qt::LocalTime);
    result.form = formWallClock;
    // Where local time has no valid reading of this clock, it is taken as UTC, with an offset of
    // 0.
    result.msecs = local.isValid() ? local.toMSecsSinceEpoch() : wall;
    // The offset is stored in whole seconds and must pass fromParts() when read back. A difference
    // that is too large or has a fraction of a second could not be kept, so the clock is then
    // taken as UTC as well.
    const qint64 difference = (wall - result.msecs) / 1000;
    if (difference < -largestOffset || difference > largestOffset ||
        (wall - result.msecs) % 1000 != 0)
        result.msecs = wall;
    // Worked out again, because the instant may just have been replaced.
    result.offsetSeconds = qint32((wall - result.msecs) / 1000);
    return result;
}

// Out-of-range parts give the default value, which is invalid with instant and offset 0.
takenDate takenDate::fromParts(qint64 instant, qint32 offsetSeconds, bool bCameraOffset)
{
    takenDate result;
    if (!isWallClockInRange(instant, offsetSeconds))
        return result;
    result.form = bCameraOffset ? formCameraOffset : formWallClock;
    result.msecs = instant;
    result.offsetSeconds = offsetSeconds;
    return result;
}

QString takenDate::text() const
{
    if (!isValid())
        return QString();
    // Adding the offset undoes the subtraction in fromText(). Formatting in UTC keeps the
    // machine's own zone and daylight saving out of the text.
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(msecs + qint64(offsetSeconds) * 1000,
                                                          QTimeZone::utc());
    QString shown = wall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (form == formCameraOffset) {
        // The sign is split off first so that the division works on a positive number: -19800
        // gives 330 minutes, shown as "-05:30".
        const qint32 minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
        shown += QStringLiteral(" %1%2:%3")
                     .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return shown;
}

// An invalid date goes out as form, instant and offset all 0, the one shape the reader accepts for
// it.
void writeTakenDates(QDataStream &out, const QHash<QString, takenDate> &table)
{
    out << takenDatesMagic << takenDatesFormatVersion << qint32(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        out << it.key() << it->form << it->msecs << it->offsetSeconds;
}

bool readTakenDates(QDataStream &in, QHash<QString, takenDate> *table)
{
    if (!table)
        return false;
    table->clear();
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != takenDatesMagic ||
        version != takenDatesFormatVersion || count < 0)
        return false;
    // A count the bytes left cannot hold is damage, found before any record.
    QIODevice *device = in.device();
    // A record takes at least 17 bytes, so a count of 100 needs 1700. The product is taken in 64
    // bits, where no count can overflow it.
    if (device && !device->isSequential() && qint64(count) * smallestRecord > device->bytesAvailable())
        return false;
    bool bSound = true;
    for (qint32 i = 0; i < count && bSound; ++i) {
        QString key;
        quint8 form = 0;
        qint64 instant = 0;
        qint32 offset = 0;
        if (!streamLimits::lengthFits(in))
            break;
        in >> key >> form >> instant >> offset;
        // Leaving the loop here keeps the table smaller than the count, which the check at the end
        // turns into a failure.
        if (in.status() != QDataStream::Ok || key.isNull() || table->contains(key))
            break;
        takenDate date;
        // A photo without a date must carry zeros; anything else was not written by
        // writeTakenDates().
        if (form == takenDate::formNone)
            bSound = instant == 0 && offset == 0;
        else if (form == takenDate::formWallClock || form == takenDate::formCameraOffset)
            bSound = (date = takenDate::fromParts(instant, offset,
                                                  form == takenDate::formCameraOffset))
                         .isValid();
        else
            bSound = false;
        if (bSound)
            table->insert(key, date);
    }
    if (in.status() == QDataStream::Ok && bSound && table->size() == count)
        return true;
    // Records read before the damage are dropped too, so a caller never sees part of a table.
    table->clear();
    return false;
}
