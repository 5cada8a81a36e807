#include "pipeline/cachestore.h"
#include "pipeline/takendate.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <ctime>
#include <functional>
#include <limits>

namespace {

qint64 utcMsecs(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// A date payload as the store's stream writes it, records written by hand.
QByteArray payload(qint32 count, const std::function<void(QDataStream &)> &records,
                   qint32 magic = takenDatesMagic, qint32 version = takenDatesFormatVersion)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(8);
    out << magic << version << count;
    records(out);
    return bytes;
}

bool readsBack(const QByteArray &bytes, DateTakenTable *table)
{
    QDataStream in(bytes);
    in.setVersion(8);
    return readTakenDates(in, table);
}

} // namespace

// The date taken as the load keeps and caches it.
class tst_takenDate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheMetadataTexts_data();
    void readsTheMetadataTexts();
    void tableRoundTripsThroughTheStore();
    void damagedPayloadIsNotCached_data();
    void damagedPayloadIsNotCached();
    void thumbnailTableIsNotChanged();
};

void tst_takenDate::initTestCase()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void tst_takenDate::readsTheMetadataTexts_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<bool>("bValid");
    QTest::addColumn<bool>("bCameraOffset");
    QTest::addColumn<qint64>("instant");
    QTest::addColumn<QString>("text");

    QTest::newRow("with an offset east") << "2019-07-14 18:02:11" << "+02:00" << true << true
                                         << utcMsecs("2019-07-14T16:02:11Z")
                                         << "2019-07-14 18:02:11 +02:00";
    QTest::newRow("with an offset west") << "2019-07-14 06:30:00" << "-04:30" << true << true
                                         << utcMsecs("2019-07-14T11:00:00Z")
                                         << "2019-07-14 06:30:00 -04:30";
    QTest::newRow("UTC across midnight") << "2019-12-31 23:59:59" << "-00:00" << true << true
                                         << utcMsecs("2019-12-31T23:59:59Z")
                                         << "2019-12-31 23:59:59 +00:00";
    QTest::newRow("local summer time") << "2019-07-14 11:30:00" << "" << true << false
                                       << utcMsecs("2019-07-14T09:30:00Z") << "2019-07-14 11:30:00";
    QTest::newRow("local winter time") << "2019-01-14 11:30:00" << "" << true << false
                                       << utcMsecs("2019-01-14T10:30:00Z") << "2019-01-14 11:30:00";
    // 02:30 on the last Sunday of March does not exist in Berlin: still shown as written.
    QTest::newRow("local time in the spring gap") << "2019-03-31 02:30:00" << "" << true << false
                                                  << qint64(-1) << "2019-03-31 02:30:00";
    QTest::newRow("malformed offset counts as none") << "2019-07-14 11:30:00" << "+2:00" << true
                                                     << false << utcMsecs("2019-07-14T09:30:00Z")
                                                     << "2019-07-14 11:30:00";
    QTest::newRow("offset beyond any zone") << "2019-07-14 11:30:00" << "+19:00" << true << false
                                            << utcMsecs("2019-07-14T09:30:00Z")
                                            << "2019-07-14 11:30:00";
    QTest::newRow("empty") << "" << "" << false << false << qint64(0) << "";
    QTest::newRow("day 32") << "2019-07-32 11:30:00" << "+02:00" << false << false << qint64(0) << "";
    QTest::newRow("hour 24") << "2019-07-14 24:00:00" << "" << false << false << qint64(0) << "";
    QTest::newRow("EXIF colons") << "2019:07:14 11:30:00" << "" << false << false << qint64(0) << "";
    QTest::newRow("trailing text") << "2019-07-14 11:30:00x" << "" << false << false << qint64(0)
                                   << "";
}

void tst_takenDate::readsTheMetadataTexts()
{
    QFETCH(QString, date);
    QFETCH(QString, offset);
    QFETCH(bool, bValid);
    QFETCH(bool, bCameraOffset);
    QFETCH(qint64, instant);
    QFETCH(QString, text);
    const takenDate taken = takenDate::fromText(date, offset);
    QCOMPARE(taken.isValid(), bValid);
    QCOMPARE(taken.hasCameraOffset(), bCameraOffset);
    if (instant >= 0)
        QCOMPARE(taken.instant(), instant);
    QCOMPARE(taken.text(), text);
    // What the cache keeps of it makes the same date again.
    const takenDate stored = takenDate::fromParts(taken.instant(), taken.wallClockOffset(),
                                                  taken.hasCameraOffset());
    if (bValid)
        QCOMPARE(stored, taken);
}

void tst_takenDate::tableRoundTripsThroughTheStore()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    DateTakenTable table;
    table.insert(QStringLiteral("/p/a.jpgSun Jul 14 18:02:11 2019123"),
                 takenDate::fromText(QStringLiteral("2019-07-14 18:02:11"), QStringLiteral("+02:00")));
    table.insert(QStringLiteral("/p/b.jpgSun Jul 14 18:02:11 2019456"),
                 takenDate::fromText(QStringLiteral("2019-03-31 02:30:00"), QString()));
    table.insert(QStringLiteral("/p/c.pngSun Jul 14 18:02:11 2019789"), takenDate());
    {
        CacheStore store;
        QVERIFY(store.setUp(QStringLiteral("datecache"), QStringLiteral("vld"), root.path()));
        store.save(QStringLiteral("/p"), table);
        QVERIFY(store.contains(QStringLiteral("/p")));
        QVERIFY(store.entryFileName(store.record(QStringLiteral("/p")).id).endsWith(".vld"));
    }
    CacheStore store;
    QVERIFY(store.setUp(QStringLiteral("datecache"), QStringLiteral("vld"), root.path()));
    DateTakenTable read;
    QVERIFY(store.load(QStringLiteral("/p"), &read));
    QCOMPARE(read, table);
    QVERIFY(!store.load(QStringLiteral("/q"), &read));
    QVERIFY(read.isEmpty());
}

void tst_takenDate::damagedPayloadIsNotCached_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const qint64 july = utcMsecs("2019-07-14T16:02:11Z");
    const auto record = [](QDataStream &out, const QString &key, quint8 form, qint64 instant,
                           qint32 offset) { out << key << form << instant << offset; };
    QTest::newRow("wrong magic") << payload(0, [](QDataStream &) {}, 1234567);
    QTest::newRow("older version") << payload(0, [](QDataStream &) {}, takenDatesMagic, 0);
    QTest::newRow("unknown form") << payload(1, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 3, july, 7200);
    });
    QTest::newRow("no date with an instant") << payload(1, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 0, july, 0);
    });
    QTest::newRow("offset beyond any zone") << payload(1, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 2, july, 19 * 3600);
    });
    QTest::newRow("instant after the year 9999") << payload(1, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 1, std::numeric_limits<qint64>::max(), 0);
    });
    QTest::newRow("instant before the year 1") << payload(1, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 1, std::numeric_limits<qint64>::min(), -3600);
    });
    QTest::newRow("a key twice") << payload(2, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 2, july, 7200);
        record(out, QStringLiteral("k"), 2, july, 7200);
    });
    QTest::newRow("null key") << payload(1, [&](QDataStream &out) {
        record(out, QString(), 2, july, 7200);
    });
    QTest::newRow("fewer records than counted") << payload(2, [&](QDataStream &out) {
        record(out, QStringLiteral("k"), 2, july, 7200);
    });
    QTest::newRow("negative count") << payload(-1, [](QDataStream &) {});
}

void tst_takenDate::damagedPayloadIsNotCached()
{
    QFETCH(QByteArray, bytes);
    DateTakenTable table;
    table.insert(QStringLiteral("left over"), takenDate());
    QVERIFY(!readsBack(bytes, &table));
    QVERIFY(table.isEmpty());
}

void tst_takenDate::thumbnailTableIsNotChanged()
{
    // The date lives beside the thumbnail record, never in it.
    imageEntry entry;
    entry.compressThumbnail(QImage(64, 48, QImage::Format_RGB32));
    QByteArray without;
    {
        QDataStream out(&without, QIODevice::WriteOnly);
        out.setVersion(8);
        out << entry;
    }
    entry.dateTaken = takenDate::fromText(QStringLiteral("2019-07-14 18:02:11"), QStringLiteral("+02:00"));
    QByteArray with;
    {
        QDataStream out(&with, QIODevice::WriteOnly);
        out.setVersion(8);
        out << entry;
    }
    QCOMPARE(with, without);
}

QTEST_MAIN(tst_takenDate)
#include "tst_takendate.moc"
