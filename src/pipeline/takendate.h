#ifndef VELUMO_PIPELINE_TAKENDATE_H
#define VELUMO_PIPELINE_TAKENDATE_H

#include <QHash>
#include <QString>
#include <QtGlobal>

class QDataStream;

// When a photo was taken, as its EXIF or XMP date says, in 16 bytes: entries
// keep one each, so the text is rebuilt when shown rather than kept.
//
// The instant sorts photos taken anywhere: with a recorded offset it is the
// moment in UTC; without one the camera's wall clock is read as local time.
// The wall clock itself is the instant plus wallClockOffset() seconds, so the
// text comes back exactly as the camera wrote it, also for a wall clock that
// falls into a daylight-saving gap.
//
// Threads: a plain value; fromText may run on any thread.
class takenDate
{
public:
    // The largest offset a wall clock can have from UTC (local mean times
    // and real zones stay within it).
    static constexpr qint32 largestOffset = 18 * 3600;

    takenDate() = default;

    // From photoMetadata's texts, "2019-07-14 18:02:11" and "+02:00" (empty
    // when the file holds none). Invalid for an empty or malformed date; a
    // malformed offset counts as none.
    static takenDate fromText(const QString &date, const QString &offset);
    // From stored parts; invalid when they are out of range.
    static takenDate fromParts(qint64 instant, qint32 offsetSeconds, bool bCameraOffset);

    bool isValid() const { return form != formNone; }
    // The camera recorded the offset, so the instant is in UTC.
    bool hasCameraOffset() const { return form == formCameraOffset; }
    // Milliseconds since the epoch; 0 when invalid.
    qint64 instant() const { return msecs; }
    qint32 wallClockOffset() const { return offsetSeconds; }

    // "2019-07-14 18:02:11 +02:00", or without the offset when the camera
    // recorded none; empty when invalid.
    QString text() const;

    bool operator==(const takenDate &other) const
    {
        return form == other.form && msecs == other.msecs && offsetSeconds == other.offsetSeconds;
    }
    bool operator!=(const takenDate &other) const { return !(*this == other); }

private:
    static constexpr quint8 formNone = 0;
    static constexpr quint8 formWallClock = 1;
    static constexpr quint8 formCameraOffset = 2;

    qint64 msecs = 0;
    qint32 offsetSeconds = 0;
    quint8 form = formNone;

    friend void writeTakenDates(QDataStream &out, const QHash<QString, takenDate> &table);
    friend bool readTakenDates(QDataStream &in, QHash<QString, takenDate> *table);
};

// The date cache's payload, one folder's dates taken by entry key, photos
// without one included (so that a warm load knows there is none): magic
// (qint32), format version (qint32), count (qint32), then per record the key
// (QString), the form (quint8: 0 none, 1 wall clock read as local time,
// 2 camera offset), the instant (qint64 milliseconds) and the wall clock's
// offset (qint32 seconds). The caller sets data stream version 8.
constexpr qint32 takenDatesMagic = 0x76446174;
constexpr qint32 takenDatesFormatVersion = 1;
void writeTakenDates(QDataStream &out, const QHash<QString, takenDate> &table);
// False, with the table emptied, for any damage: a wrong magic or version, a
// length beyond the bytes left, a record cut short or out of range, a key
// twice.
bool readTakenDates(QDataStream &in, QHash<QString, takenDate> *table);

#endif
