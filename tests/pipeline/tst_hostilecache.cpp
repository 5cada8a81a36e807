#include "pipeline/cachestore.h"

#include "cachestorefixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

using namespace cacheFixtures;

// Caches as a full disk, a hostile table or a linked folder leave them: the
// store decodes no more than the folder needs, leaves nothing unnamed behind
// and never deletes a file that is not its own.
class tst_hostileCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedWriteLeavesNoDebris_data();
    void failedWriteLeavesNoDebris();
    void tableReadDecodesOnlyWantedRecords_data();
    void tableReadDecodesOnlyWantedRecords();
    void linkedCacheFolderIsNeverUsed_data();
    void linkedCacheFolderIsNeverUsed();
};

void tst_hostileCache::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo tests"));
    QStandardPaths::setTestModeEnabled(true); // keep the user's own cache folder out of it
}

void tst_hostileCache::failedWriteLeavesNoDebris_data()
{
    QTest::addColumn<bool>("bIndexFails"); // else the entry file fails
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("bRewrite");    // the failing key was stored before
    QTest::addColumn<QStringList>("keysLeft");
    QTest::addColumn<QStringList>("keysAfterRestart");

    const QStringList kept = {QStringLiteral("/kept")};
    const QStringList both = {QStringLiteral("/kept"), QStringLiteral("/photos")};
    QTest::newRow("new key, nothing written") << false << qint64(0) << false << kept << kept;
    QTest::newRow("new key, cut inside the table") << false << qint64(100) << false << kept << kept;
    QTest::newRow("stored key, cut inside the table") << false << qint64(100) << true << kept << kept;
    // Without an index the next start clears the store: nothing unnamed is left.
    QTest::newRow("index cut short") << true << qint64(10) << false << both << QStringList();
}

void tst_hostileCache::failedWriteLeavesNoDebris()
{
    QFETCH(bool, bIndexFails);
    QFETCH(qint64, limit);
    QFETCH(bool, bRewrite);
    QFETCH(QStringList, keysLeft);
    QFETCH(QStringList, keysAfterRestart);

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString folder = store.cacheFolderPath();
    store.save(QStringLiteral("/kept"), makeTable(2));
    if (bRewrite)
        store.save(QStringLiteral("/photos"), makeTable(1));

    // As on a full disk: the chosen file takes `limit` bytes, then every write fails.
    store.setWriteLimit([bIndexFails, limit](const QString &fileName) {
        return (fileName == QLatin1String("mastercache.vlt")) == bIndexFails ? limit : qint64(-1);
    });
    store.save(QStringLiteral("/photos"), makeTable(3));
    QCOMPARE(sortedKeys(store), keysLeft);
    QCOMPARE(ownEntryFiles(folder), namedEntryFiles(store));
    if (bIndexFails)
        QVERIFY(!QFileInfo::exists(store.indexFilePath())); // no cut index that reads as shorter

    CacheStore restarted;
    QVERIFY(restarted.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(sortedKeys(restarted), keysAfterRestart);
    QCOMPARE(ownEntryFiles(folder), namedEntryFiles(restarted));
    for (const QString &key : keysAfterRestart) {
        ThumbnailTable table;
        QVERIFY(restarted.load(key, &table));
    }

    // Room again: the same store writes the key and a whole index.
    store.setWriteLimit({});
    store.save(QStringLiteral("/photos"), makeTable(3));
    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(again.contains(QStringLiteral("/photos")));
    QCOMPARE(ownEntryFiles(folder), namedEntryFiles(again));
}

void tst_hostileCache::tableReadDecodesOnlyWantedRecords_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<bool>("bLoads");
    QTest::addColumn<QStringList>("keysRead");
    QTest::addColumn<int>("skipped");

    const QString a = QStringLiteral("/photos/a.jpgWed May 20 03:40:13 19981000");
    const QString b = QStringLiteral("/photos/b.jpgWed May 20 03:40:13 19981001");
    QList<QByteArray> manyForeign;
    for (int i = 0; i < 300; ++i)
        manyForeign << undecodableRecord(QStringLiteral("/photos/gone%1.jpg").arg(i));
    const QByteArray recordA = tableRecord(a, makeEntry(10));
    const QByteArray recordB = tableRecord(b, makeEntry(200));

    QTest::newRow("300 records of missing files stepped over")
        << thumbnailFile(manyForeign + QList<QByteArray>{recordA, recordB})
        << QStringList{a, b, QStringLiteral("/photos/new.jpg")} << true << QStringList{a, b} << 300;
    QTest::newRow("second record of a key stepped over")
        << thumbnailFile({recordA, undecodableRecord(a)}) << QStringList{a} << true
        << QStringList{a} << 1;
    QTest::newRow("no file of the table wanted")
        << thumbnailFile({recordA, recordB}) << QStringList() << true << QStringList() << 2;
    QTest::newRow("a wanted record that does not decode fails the load")
        << thumbnailFile({recordB, undecodableRecord(a)}) << QStringList{a, b} << false
        << QStringList() << 0;
    QTest::newRow("a record cut short fails the load, wanted or not")
        << thumbnailFile({recordA, undecodableRecord(b).chopped(20)}) << QStringList{a} << false
        << QStringList() << 0;
    QTest::newRow("a record of another version fails the load, wanted or not")
        << thumbnailFile({undecodableRecord(b, 2), recordA}) << QStringList{a} << false
        << QStringList() << 0;
}

void tst_hostileCache::tableReadDecodesOnlyWantedRecords()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, wanted);
    QFETCH(bool, bLoads);
    QFETCH(QStringList, keysRead);
    QFETCH(int, skipped);

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString key = QStringLiteral("/photos");
    store.save(key, makeTable(1));
    writeFile(store.cacheFolderPath() + store.entryFileName(store.record(key).id), content);

    ThumbnailTable table;
    int skippedRecords = -1;
    QCOMPARE(store.load(key, &table, QSet<QString>(wanted.cbegin(), wanted.cend()), &skippedRecords),
             bLoads);
    QStringList keys = table.keys();
    keys.sort();
    QCOMPARE(keys, keysRead);
    QCOMPARE(skippedRecords, skipped);
    for (const imageEntry &entry : std::as_const(table))
        QCOMPARE(entry.thumbnail.size(), QSize(32, 24));
}

void tst_hostileCache::linkedCacheFolderIsNeverUsed_data()
{
    QTest::addColumn<bool>("bTargetExists");
    QTest::addColumn<QByteArray>("index"); // in the link's target; "<none>" for none

    QTest::newRow("no index in the target") << true << QByteArray("<none>");
    QTest::newRow("damaged index in the target") << true << QByteArray("\x00\x00");
    QTest::newRow("index naming a file of the target")
        << true << (be32(1) + qtString(QStringLiteral("/a")) + be32(0) +
                    QByteArray::fromHex("00256d9a02255100ff") + be32(1) + be32(0));
    QTest::newRow("link to a missing folder") << false << QByteArray("<none>");
}

void tst_hostileCache::linkedCacheFolderIsNeverUsed()
{
    QFETCH(bool, bTargetExists);
    QFETCH(QByteArray, index);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Documents"));
    if (bTargetExists) {
        QVERIFY(QDir().mkpath(target));
        writeFile(target + QStringLiteral("/thesis.odt"), QByteArray("four years of work"));
        writeFile(target + QStringLiteral("/photo.jpg"), QByteArray("\xFF\xD8 the only copy"));
        writeFile(target + QStringLiteral("/cs00000000.vlt"), QByteArray("the user's too"));
        if (index != "<none>")
            writeFile(target + QStringLiteral("/mastercache.vlt"), index);
    }
    const QMap<QString, QByteArray> before = snapshot(target);
    const QString rootPath = dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(rootPath));
    QVERIFY(QFile::link(target, rootPath + QLatin1Char('/') + thumbsName));

    CacheStore store;
    QVERIFY(!store.setUp(thumbsName, thumbsExt, rootPath));
    QVERIFY(!store.isValid());
    store.save(QStringLiteral("/photos"), makeTable(1));
    QCOMPARE(snapshot(target), before);
    QCOMPARE(QFileInfo::exists(target), bTargetExists);

    // Beside the executable the link is passed over for the per-user folder.
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString linked = QStringLiteral("tst_cachestore-linked");
    QFile::remove(appDir.filePath(linked));
    QVERIFY(QFile::link(target, appDir.filePath(linked)));
    CacheStore fallback;
    const bool bSetUp = fallback.setUp(linked, thumbsExt);
    const QString fallbackFolder = fallback.cacheFolderPath();
    fallback.save(QStringLiteral("/photos"), makeTable(1));
    const bool bSaved = fallback.contains(QStringLiteral("/photos"));
    QFile::remove(appDir.filePath(linked));
    QDir(fallbackFolder).removeRecursively();
    QVERIFY(bSetUp);
    QCOMPARE(QDir(fallbackFolder).absolutePath(),
             QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                 .absoluteFilePath(linked));
    QVERIFY(bSaved);
    QCOMPARE(snapshot(target), before);
    QCOMPARE(QFileInfo::exists(target), bTargetExists);
}

QTEST_GUILESS_MAIN(tst_hostileCache)
#include "tst_hostilecache.moc"
