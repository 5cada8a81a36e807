/*
 * Checks that the keys and date texts of entryKeyMaker are the same, character for character, as
 * those the toolkit produces. Each zone row first switches the time zone of the whole process
 * through zoneScope, then makes the maker and compares the two. The date text is probed over
 * thousands of seconds without files, the key on real files with a set modification time. A last
 * test deletes the file before its key is asked for.
 */
#include "pipeline/entrykey.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

namespace {

// The text the toolkit gives a file's modification time.
QString toolkitText(std::time_t secs)
{
    // Widens to 64 bits before the multiplication. toLocalTime() follows the TZ in force at the
    // call, so the zoneScope must still be alive.
    return QDateTime::fromMSecsSinceEpoch(qint64(secs) * 1000, Qt::UTC)
        .toLocalTime()
        .toString(Qt::TextDate);
}

// Seconds around every offset change of the zone, a sweep over the whole
// range in uneven steps, and the edges of the range the maker vouches for.
QVector<std::time_t> probeSeconds(const QByteArray &zone)
{
    QVector<std::time_t> seconds;
    // Cuts off the six characters of "right/" to get the plain zone name. An id that QTimeZone
    // does not know adds no offset changes and leaves only the fixed probes below.
    const QTimeZone timeZone(zone.startsWith("right/") ? zone.mid(6) : zone);
    if (timeZone.isValid()) {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        // Reaches 400 days past INT32_MAX, so that changes just beyond the edge are probed too.
        const QDateTime to = QDateTime::fromSecsSinceEpoch(qint64(INT32_MAX) + 400 * 86400, Qt::UTC);
        for (const QTimeZone::OffsetData &change : timeZone.transitions(from, to)) {
            const qint64 at = change.atUtc.toSecsSinceEpoch();
            // One second before and the change itself show the old and the new offset; the other
            // distances cover the skipped or repeated half hours and hours, and the days on either
            // side.
            for (qint64 delta : {-86400, -3601, -3600, -1800, -1, 0, 1, 1799, 3599, 3600, 7200, 86400})
                seconds << std::time_t(at + delta);
        }
    }
    // The step is 11 days, 13:46:23 long, so the time of day wanders as well as the date. This
    // gives 2148 probes, and the 64-bit counter can step past INT32_MAX without overflow.
    for (qint64 s = 0; s <= INT32_MAX; s += 999'983)
        seconds << std::time_t(s);
    // The leap second at the end of 2016, counted in the "right/" zones.
    for (qint64 s = 1'483'228'800; s < 1'483'228'860; ++s)
        seconds << std::time_t(s);
    for (qint64 s : {qint64(-86400), qint64(-1), qint64(0), qint64(1), qint64(INT32_MAX) - 1,
                     qint64(INT32_MAX), qint64(INT32_MAX) + 1, qint64(4'102'444'800)})
        seconds << std::time_t(s);
    return seconds;
}

// Sets TZ for a scope and restores it in the destructor. That also works when a failed QCOMPARE
// returns early, so one row cannot spoil the zone of the next.
class zoneScope
{
public:
    explicit zoneScope(const QByteArray &zone)
        : saved(qgetenv("TZ")), bWasSet(qEnvironmentVariableIsSet("TZ"))
    {
        if (zone == "(system)")
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone need not reach its local
        // time functions.
        tzset();
    }
    ~zoneScope()
    {
        if (bWasSet)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray saved;
    // Needed beside the saved text, because qgetenv() returns an empty array both for an unset and
    // for an empty TZ, and those two may mean different zones.
    bool bWasSet;
};

} // namespace

class tst_EntryKey : public QObject
{
    Q_OBJECT

private slots:
    void textDateMatchesToolkit_data();
    void textDateMatchesToolkit();
    void keyOfRealFileMatchesToolkit_data();
    void keyOfRealFileMatchesToolkit();
    void keyOfFileGoneMeanwhile();
};

void tst_EntryKey::textDateMatchesToolkit_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("system zone") << QByteArray("(system)");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("empty TZ") << QByteArray("");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March to the last Sunday in October at 3:00.
    QTest::newRow("Berlin as a rule") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
    QTest::newRow("New York") << QByteArray("America/New_York");
    QTest::newRow("Dublin, negative summer time") << QByteArray("Europe/Dublin");
    QTest::newRow("Lord Howe, half-hour change") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("Chatham, 12:45 ahead") << QByteArray("Pacific/Chatham");
    QTest::newRow("St Johns, -3:30") << QByteArray("America/St_Johns");
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata");
    QTest::newRow("Apia, a day skipped") << QByteArray("Pacific/Apia");
    QTest::newRow("Casablanca, yearly toggles") << QByteArray("Africa/Casablanca");
    QTest::newRow("Berlin with leap seconds") << QByteArray("right/Europe/Berlin");
}

void tst_EntryKey::textDateMatchesToolkit()
{
    QFETCH(QByteArray, zone);
    const zoneScope scope(zone);
    const entryKeyMaker maker;
    int vouched = 0;
    for (std::time_t secs : probeSeconds(zone)) {
        QString text;
        // The maker may decline a second, and then there is nothing to compare; the count below
        // keeps it from declining too many.
        if (!entryKeyMaker::localTextDate(secs, &text))
            continue;
        ++vouched;
        QCOMPARE(text, toolkitText(secs));
    }
    // Anything inside the ordinary range must take the fast road.
    QVERIFY(vouched > 2000);
    QString text;
    QVERIFY(entryKeyMaker::localTextDate(1'700'000'000, &text));
}

void tst_EntryKey::keyOfRealFileMatchesToolkit_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("secs");
    QTest::newRow("Berlin, winter") << QByteArray("Europe/Berlin") << qint64(1'706'745'600);
    QTest::newRow("Berlin, last second before summer time") << QByteArray("Europe/Berlin")
                                                            << qint64(1'711'846'799);
    // At 1:00 UTC on 31 March 2024 the clock jumps from 1:59:59 to 3:00:00; the row before is the
    // second just ahead of it.
    QTest::newRow("Berlin, first second of summer time") << QByteArray("Europe/Berlin")
                                                         << qint64(1'711'846'800);
    // 1:00 UTC on 27 October 2024, when 2:00 comes for the second time.
    QTest::newRow("Berlin, repeated hour") << QByteArray("Europe/Berlin") << qint64(1'729'990'800);
    // Midnight UTC on 9 March 2024 is still 19:00 on 8 March in New York.
    QTest::newRow("New York, single-digit day") << QByteArray("America/New_York") << qint64(1'709'942'400);
    QTest::newRow("before the epoch, toolkit road") << QByteArray("Europe/Berlin") << qint64(-86'400 * 400);
    QTest::newRow("after 2038, toolkit road") << QByteArray("Europe/Berlin") << qint64(4'102'444'800);
}

void tst_EntryKey::keyOfRealFileMatchesToolkit()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, secs);
    const zoneScope scope(zone);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo 1.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    QVERIFY(file.flush()); // a later flush would set the time again
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), QFileDevice::FileModificationTime));
    file.close();

    const entryKeyMaker maker;
    QFileInfo info(path);
    QVERIFY(info.exists());
    const QString key = maker.key(info);
    QCOMPARE(key, entryKeyMaker::toolkitKey(info));
    QVERIFY(key.endsWith(QLatin1String("1234")));

    // The file's record stays with info, so that later questions (the GUI's
    // sorting by date and size) need no look at the file system.
    QFileInfo fresh(path);
    QVERIFY(fresh.exists());
    QCOMPARE(maker.key(fresh), key);
    // With the file gone, size and date can only come from what fresh has kept.
    QVERIFY(QFile::remove(path));
    QCOMPARE(fresh.size(), qint64(1234));
    QCOMPARE(fresh.lastModified().toSecsSinceEpoch(), secs);
}

void tst_EntryKey::keyOfFileGoneMeanwhile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("gone.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    QFileInfo info(path);
    QVERIFY(info.exists());
    // Taken while the file still exists, which also leaves its record in info; the key asked for
    // after the removal must match it.
    const QString expected = entryKeyMaker::toolkitKey(info);
    QVERIFY(QFile::remove(path));
    QCOMPARE(entryKeyMaker().key(info), expected);
}

QTEST_GUILESS_MAIN(tst_EntryKey)
#include "tst_entrykey.moc"
