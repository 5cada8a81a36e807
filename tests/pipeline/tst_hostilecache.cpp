/*
 * Puts CacheStore through failed writes, leftover files, crafted entry files and a linked cache
 * folder, and checks both what its calls report and which files are on disk afterwards. Further
 * stores set up on the same folder stand for a restart and show what the index alone brings back.
 * The two table reading tests save a table so that the index names an entry file, overwrite that
 * file with chosen bytes and load it; the second compares a load on several threads with a plain
 * one. initTestCase() has to come first, since the last test writes to the per-user cache folder.
 */
#include "pipeline/cachestore.h"
#include "pipeline/loaddecodes.h"
#include "pipeline/threadpool.h"

#include "cachestorefixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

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
    void laterSaveCollectsOldOrphans_data();
    void laterSaveCollectsOldOrphans();
    void tableReadDecodesOnlyWantedRecords_data();
    void tableReadDecodesOnlyWantedRecords();
    void partedReadMatchesStreamRead_data();
    void partedReadMatchesStreamRead();
    void linkedCacheFolderIsNeverUsed_data();
    void linkedCacheFolderIsNeverUsed();
};

void tst_hostileCache::initTestCase()
{
    // Qt builds the per-user cache path from these names, so they are set before a test asks for
    // it.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo tests"));
    QStandardPaths::setTestModeEnabled(true); // keep the user's own cache folder out of it
}

void tst_hostileCache::failedWriteLeavesNoDebris_data()
{
    QTest::addColumn<QStringList>("stored"); // saved before the failing save of "/photos"
    QTest::addColumn<bool>("bIndexFails");   // else the entry file fails
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("bAsBefore"); // every file byte for byte as before the save
    QTest::addColumn<QStringList>("keysLeft");

    const QStringList none;
    const QStringList kept = {QStringLiteral("/kept")};
    const QStringList both = {QStringLiteral("/kept"), QStringLiteral("/photos")};
    QTest::newRow("new key, entry file gets no byte") << kept << false << qint64(0) << true << kept;
    // The key has no earlier file or record, so undoing the save brings the folder back byte for
    // byte.
    QTest::newRow("new key, entry file cut inside the table")
        << kept << false << qint64(100) << true << kept;
    // Here the failed save costs the key: /photos had a stored table, yet only /kept is expected
    // to remain, and the folder differs from its earlier state.
    QTest::newRow("stored key, entry file cut inside the table")
        << both << false << qint64(100) << false << kept;
    // With no save before it, the undone one must leave an empty folder: neither an index nor the
    // entry file already written.
    QTest::newRow("first save, index gets no byte") << none << true << qint64(0) << true << none;
    QTest::newRow("new key, index gets no byte") << kept << true << qint64(0) << true << kept;
    QTest::newRow("new key, index cut short") << kept << true << qint64(10) << true << kept;
    // The rewritten entry file is whole and the old index still names it.
    QTest::newRow("stored key, index cut short") << both << true << qint64(10) << false << both;
}

void tst_hostileCache::failedWriteLeavesNoDebris()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, bIndexFails);
    QFETCH(qint64, limit);
    QFETCH(bool, bAsBefore);
    QFETCH(QStringList, keysLeft);

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString folder = store.cacheFolderPath();
    // Stored tables have two entries and the failing save brings three, so the size read back
    // later tells the old table from the new.
    for (const QString &key : stored)
        store.save(key, makeTable(2));
    const QMap<QString, QByteArray> before = snapshot(folder);

    // As on a full disk: the chosen file takes `limit` bytes, then every write fails.
    store.setWriteLimit([bIndexFails, limit](const QString &fileName) {
        // Picks one file to fail: the index if bIndexFails is set, otherwise whatever is not the
        // index. The other gets -1, which sets no limit. With bIndexFails false, an entry file
        // compares as false == false and gets the limit.
        return (fileName == QLatin1String("mastercache.vlt")) == bIndexFails ? limit : qint64(-1);
    });
    store.save(QStringLiteral("/photos"), makeTable(3));
    QCOMPARE(sortedKeys(store), keysLeft);
    if (bAsBefore)
        QCOMPARE(snapshot(folder), before);
    // Nothing but the index and the entry files it names, no temporary either.
    QStringList expected = indexNamedEntryFiles(folder);
    // After a failed first save there is no index to expect.
    if (QFileInfo::exists(store.indexFilePath()))
        expected << QStringLiteral("mastercache.vlt");
    expected.sort();
    // Hidden entries are listed too, so a leftover whose name starts with a dot would also be
    // found.
    QCOMPARE(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        expected);
    // The running store and the index on disk must name the same entry files, or a restart would
    // see another cache than this store does.
    QCOMPARE(namedEntryFiles(store), indexNamedEntryFiles(folder));

    // A second store on the same folder knows only what reached the disk.
    CacheStore restarted;
    QVERIFY(restarted.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(sortedKeys(restarted), keysLeft);
    for (const QString &key : keysLeft) {
        ThumbnailTable table;
        QVERIFY(restarted.load(key, &table));
        // /photos is left only where its entry file was written whole and the index failed. The
        // old index then leads to the new table, hence three entries.
        QCOMPARE(table.size(), key == QLatin1String("/photos") ? 3 : 2);
    }

    // Room again: the same store writes the key and a whole index.
    store.setWriteLimit({});
    store.save(QStringLiteral("/photos"), makeTable(3));
    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(again.contains(QStringLiteral("/photos")));
    // Each entry file in the folder must be named by the index, so the failed attempt has left no
    // orphan behind the successful save.
    QCOMPARE(ownEntryFiles(folder), namedEntryFiles(again));
}

// Sets the time of path itself, a link's own included, to a day ago: before
// this test started.
static bool makeOld(const QString &path)
{
    const timespec dayAgo{::time(nullptr) - 86400, 0};
    // utimensat takes the access time first and the modification time second; both are set to a
    // day ago.
    const timespec times[2] = {dayAgo, dayAgo};
    // Held in a variable so that the pointer from constData() stays valid during the call.
    const QByteArray name = QFile::encodeName(path);
    // Without AT_SYMLINK_NOFOLLOW the call would change the link's target and leave the link
    // itself fresh.
    return ::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void tst_hostileCache::laterSaveCollectsOldOrphans_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // "file", "link" (to a file outside) or "folder"
    QTest::addColumn<bool>("bOld");
    QTest::addColumn<bool>("bCollected"); // by the next successful save
    QTest::addColumn<bool>("bCleared");   // by a start that finds no index

    const QString entry = QStringLiteral("cs0badf00d.vlt");
    const QString temporary = QStringLiteral("mastercache.vlt.0badf00d");
    QTest::newRow("old entry file no record names") << entry << "file" << true << true << true;
    QTest::newRow("old index temporary") << temporary << "file" << true << true << true;
    // Another instance's work in progress, about to be named by its index.
    QTest::newRow("fresh entry file") << entry << "file" << false << false << true;
    // Unlike a fresh entry file, a fresh temporary also outlives a start without an index.
    QTest::newRow("fresh index temporary") << temporary << "file" << false << false << false;
    // From here on the names only resemble the store's own: another ending, capital digits, a
    // suffix, a user's file. Age alone must not get them deleted.
    QTest::newRow("old file of the other cache") << "cs0badf00d.vls"
                                                 << "file" << true << false << false;
    QTest::newRow("old file in capitals") << "cs0BADF00D.vlt"
                                          << "file" << true << false << false;
    QTest::newRow("old file with a suffix") << entry + ".bak"
                                            << "file" << true << false << false;
    QTest::newRow("old file of the user") << "notes.txt"
                                          << "file" << true << false << false;
    // A link or folder is left alone even if its name fits and it is old; only plain files are
    // collected.
    QTest::newRow("old link of an entry name") << entry << "link" << true << false << false;
    QTest::newRow("old link of a temporary's name")
        << temporary << "link" << true << false << false;
    QTest::newRow("old link of the index's name") << "mastercache.vlt"
                                                  << "link" << true << false << false;
    QTest::newRow("old folder of an entry name") << entry << "folder" << true << false << false;
}

void tst_hostileCache::laterSaveCollectsOldOrphans()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, bOld);
    QFETCH(bool, bCollected);
    QFETCH(bool, bCleared);

    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.jpg"));
    writeFile(outside, QByteArray("the user's photo"));
    // The link's target is old as well, so a link cannot survive merely because an age check
    // followed it to a fresh file.
    QVERIFY(makeOld(outside));
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString folder = store.cacheFolderPath();
    // The link of the index's name stands in for the index, so no save precedes it.
    const bool bIndexName = name == QLatin1String("mastercache.vlt");
    if (!bIndexName)
        store.save(QStringLiteral("/kept"), makeTable(2));

    // Plain joining works because cacheFolderPath() ends with a separator.
    const QString path = folder + name;
    if (kind == QLatin1String("file"))
        writeFile(path, QByteArray("left by a run that ended"));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(outside, path));
    else
        QVERIFY(QDir().mkdir(path));
    // Done last, since creating the file, link or folder gives it the current time.
    if (bOld)
        QVERIFY(makeOld(path));
    const auto isThere = [&path] {
        const QFileInfo info(path);
        // exists() follows a link and reports its target, so the link itself is asked for
        // separately.
        return info.exists() || info.isSymLink();
    };

    const auto listing = [&folder] {
        // System makes the listing include links whose target is gone, which QDir would otherwise
        // leave out.
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };

    // This save is the one that may collect: it must remove the leftover exactly where the row
    // says so.
    store.save(QStringLiteral("/photos"), makeTable(1));
    QCOMPARE(!isThere(), bCollected);
    QCOMPARE(readFile(outside), QByteArray("the user's photo"));
    QStringList expected = namedEntryFiles(store);
    // In the row with the link of the index's name, the leftover is that very name and is added
    // below, so adding it here would list it twice.
    if (!bIndexName)
        expected << QStringLiteral("mastercache.vlt");
    if (!bCollected)
        expected << name;
    expected.sort();
    QCOMPARE(listing(), expected);
    // Under a link no index is written: the save is undone and the link stays.
    const QStringList keysLeft =
        bIndexName ? QStringList()
                   : QStringList{QStringLiteral("/kept"), QStringLiteral("/photos")};
    QCOMPARE(sortedKeys(store), keysLeft);

    // Without an index the next start clears the store's own files, and only those.
    if (!bIndexName)
        QVERIFY(QFile::remove(store.indexFilePath()));
    CacheStore restarted;
    QVERIFY(restarted.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(restarted.keyCount(), 0);
    // The entry files of /kept and /photos go too, as no index names them any more. At most the
    // leftover remains: notes.txt stays, an old entry file was already gone.
    QCOMPARE(listing(), bCollected || bCleared ? QStringList() : QStringList{name});
    QCOMPARE(readFile(outside), QByteArray("the user's photo"));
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

    // The wanted new.jpg has no record in the table. That is no failure: it is simply missing from
    // the keys read, and only the 300 foreign records count as skipped.
    QTest::newRow("300 records of missing files stepped over")
        << thumbnailFile(manyForeign + QList<QByteArray>{recordA, recordB})
        << QStringList{a, b, QStringLiteral("/photos/new.jpg")} << true << QStringList{a, b} << 300;
    // The first record of a key wins. The second would fail the load if it were decoded, but it
    // only counts as skipped.
    QTest::newRow("second record of a key stepped over")
        << thumbnailFile({recordA, undecodableRecord(a)}) << QStringList{a} << true
        << QStringList{a} << 1;
    QTest::newRow("no file of the table wanted")
        << thumbnailFile({recordA, recordB}) << QStringList() << true << QStringList() << 2;
    // The good record comes first, yet the result must be empty: a failed load hands out no part
    // of the table.
    QTest::newRow("a wanted record that does not decode fails the load")
        << thumbnailFile({recordB, undecodableRecord(a)}) << QStringList{a, b} << false
        << QStringList() << 0;
    // Stepping over a record still needs its full length, so a cut in an unwanted one is noticed
    // as well.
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
    // The save above made the index name this file; now its bytes are replaced without the store
    // knowing, so load() meets the crafted table.
    writeFile(store.cacheFolderPath() + store.entryFileName(store.record(key).id), content);

    ThumbnailTable table;
    // Starts at -1, a value no row expects, so load() must set the count even when it fails.
    int skippedRecords = -1;
    QCOMPARE(
        store.load(key, &table, QSet<QString>(wanted.cbegin(), wanted.cend()), &skippedRecords),
        bLoads);
    QStringList keys = table.keys();
    // The expected keys are listed in sorted order, so the order in which the table hands out its
    // keys does not matter.
    keys.sort();
    QCOMPARE(keys, keysRead);
    QCOMPARE(skippedRecords, skipped);
    for (const imageEntry &entry : std::as_const(table))
        QCOMPARE(entry.thumbnailSize, QSize(32, 24));
}

namespace {

// A table of count records, keys "/photos/pN.jpg...": every seventh is no
// file of the folder. With bRepeats, every 32nd record is followed by one
// that repeats the key two before it with bytes that do not decode, so a
// read that decoded a second record of a key would fail.
QList<QByteArray> partedRecords(int count, bool bRepeats, QStringList *wanted)
{
    QList<QByteArray> records;
    const auto keyOf = [](int i) {
        // The number appears twice, after p and at the end, so each i gives a key of its own.
        return QStringLiteral("/photos/p%1.jpgWed May 20 03:40:13 1998%2").arg(i).arg(i);
    };
    for (int i = 0; i < count; ++i) {
        records << tableRecord(keyOf(i), makeEntry(i % 256));
        // The first repeat follows record 2 and has the key of record 0, the next follows record
        // 34 with the key of record 32. A count of 1,000 gives 32 repeats, 1,032 records in all.
        if (bRepeats && i % 32 == 2)
            records << undecodableRecord(keyOf(i - 2));
        // Leaves out 3, 10, 17 and so on. Keys are appended to the caller's list, which is not
        // cleared first.
        if (i % 7 != 3)
            *wanted << keyOf(i);
    }
    return records;
}

// The table file's count field says records; the records follow as given.
QByteArray tableWithCount(qint32 count, const QList<QByteArray> &records)
{
    QByteArray bytes = thumbnailFile(records);
    // The count field is the four bytes at offset 8. A negative count is stored as its unsigned
    // pattern: -5 becomes 0xFFFFFFFB.
    bytes.replace(8, 4, be32(quint32(count)));
    return bytes;
}

} // namespace

void tst_hostileCache::partedReadMatchesStreamRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<bool>("bAborted");
    QTest::addColumn<bool>("bLoads");

    // A single record, the sizes on either side of 32, and a long table.
    for (int count : {1, 31, 32, 33, 1000}) {
        QStringList wanted;
        const QList<QByteArray> records = partedRecords(count, false, &wanted);
        QTest::addRow("%d records", count) << thumbnailFile(records) << wanted << false << true;
    }
    QStringList wanted;
    // The rows below build on these 1,032 records, so a bad record at the end is met only after
    // many good ones.
    const QList<QByteArray> records = partedRecords(1000, true, &wanted);
    QTest::newRow("1,000 records and later records of their keys")
        << thumbnailFile(records) << wanted << false << true;
    const QString lastKey = QStringLiteral("/photos/last.jpg");
    QTest::newRow("a record of another version in the last part")
        << thumbnailFile(records + QList<QByteArray>{undecodableRecord(lastKey, 2)}) << wanted
        << false << false;
    QTest::newRow("a wanted record that does not decode in the last part")
        << thumbnailFile(records + QList<QByteArray>{undecodableRecord(lastKey)})
        << (wanted + QStringList{lastKey}) << false << false;
    // The same bytes as in the row before, but their key is not wanted, so they are stepped over
    // and the load succeeds.
    QTest::newRow("an unwanted record that does not decode in the last part")
        << thumbnailFile(records + QList<QByteArray>{undecodableRecord(lastKey)}) << wanted << false
        << true;
    QTest::newRow("the last record cut short")
        << thumbnailFile(records).chopped(9) << wanted << false << false;
    QByteArray oddKey = tableRecord(lastKey, makeEntry(7));
    // The record starts with the byte count of its key. The 16 characters of lastKey take 32 bytes
    // in UTF-16, so the field now says 31, which cannot be whole characters.
    oddKey.replace(0, 4, be32(be32At(oddKey, 0) - 1));
    QTest::newRow("a key of an odd byte count in the last part")
        << thumbnailFile(records + QList<QByteArray>{oddKey}) << wanted << false << false;
    QByteArray longThumbnail = tableRecord(lastKey, makeEntry(7));
    // Skips the length field, the key and the 8 bytes after it: 4 + 32 + 8 puts the thumbnail's
    // length at offset 44.
    const int thumbnailAt = 4 + int(be32At(longThumbnail, 0)) + 8;
    // Still positive as a signed 32-bit number, so a check for negative lengths would not catch
    // it; it has to be compared with the bytes that are left.
    longThumbnail.replace(thumbnailAt, 4, be32(0x7FFFFFF0u));
    QTest::newRow("a thumbnail longer than the file in the last part")
        << thumbnailFile(records + QList<QByteArray>{longThumbnail}) << wanted << false << false;
    // The count says 1,033 for 1,032 records, so the read runs out of data and fails.
    QTest::newRow("more records counted than there are")
        << tableWithCount(qint32(records.size() + 1), records) << wanted << false << false;
    // The count says 992; the 40 records behind it are ignored and the load succeeds.
    QTest::newRow("fewer records counted than there are")
        << tableWithCount(qint32(records.size() - 40), records) << wanted << false << true;
    QTest::newRow("a negative count") << tableWithCount(-5, records) << wanted << false << true;
    QTest::newRow("an abort during the read") << thumbnailFile(records) << wanted << true << false;
}

void tst_hostileCache::partedReadMatchesStreamRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, wanted);
    QFETCH(bool, bAborted);
    QFETCH(bool, bLoads);

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString key = QStringLiteral("/photos");
    store.save(key, makeTable(1));
    writeFile(store.cacheFolderPath() + store.entryFileName(store.record(key).id), content);
    const QSet<QString> wantedKeys(wanted.cbegin(), wanted.cend());

    // The record-by-record read is the reference.
    ThumbnailTable expected;
    int expectedSkipped = -1;
    // This load gets no decodes object and so cannot be aborted, which is why it succeeds in the
    // abort row too.
    QCOMPARE(store.load(key, &expected, wantedKeys, &expectedSkipped), bLoads || bAborted);

    // Declared before the decodes that are given it, so the pool is destroyed after them.
    threadPool decodeThreads;
    decodeThreads.resize(4);
    cachedThumbnailDecodes decodes(decodeThreads, [bAborted] { return bAborted; });
    ThumbnailTable table;
    int skipped = -1;
    QCOMPARE(store.load(key, &table, wantedKeys, &skipped, &decodes), bLoads);
    // A failed or aborted load must leave the table empty and set the count to 0, whatever was
    // decoded before the failure.
    if (!bLoads) {
        QVERIFY(table.isEmpty());
        QCOMPARE(skipped, 0);
        return;
    }
    QCOMPARE(skipped, expectedSkipped);
    QCOMPARE(table.size(), expected.size());
    // With equal sizes, finding each expected key also proves that the table has no others.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto found = table.constFind(it.key());
        QVERIFY2(found != table.cend(), qPrintable(it.key()));
        QCOMPARE(found->jpegData, it->jpegData);
        QCOMPARE(found->thumbnailSize, it->thumbnailSize);
        QCOMPARE(found->smallThumbnail, it->smallThumbnail);
        // Two null images would compare as equal, so the thumbnail must also really be there.
        QVERIFY(!found->smallThumbnail.isNull());
        QCOMPARE(found->flags, it->flags);
        for (int i = 0; i < FeatureVector::size; ++i)
            QCOMPARE(found->features[i], it->features[i]);
    }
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
    // Writing through such a link could create the folder it points to, so the test also checks
    // that the target stays missing.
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
        // Named like an entry file, so a store that took this folder for its own could overwrite
        // or clear it.
        writeFile(target + QStringLiteral("/cs00000000.vlt"), QByteArray("the user's too"));
        if (index != "<none>")
            writeFile(target + QStringLiteral("/mastercache.vlt"), index);
    }
    const QMap<QString, QByteArray> before = snapshot(target);
    const QString rootPath = dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(rootPath));
    // The link sits where setUp() would otherwise have its cache folder: under the root, with the
    // cache's name.
    QVERIFY(QFile::link(target, rootPath + QLatin1Char('/') + thumbsName));

    CacheStore store;
    QVERIFY(!store.setUp(thumbsName, thumbsExt, rootPath));
    QVERIFY(!store.isValid());
    // Saving to a store whose set-up failed must do nothing: the target's files are compared byte
    // for byte below.
    store.save(QStringLiteral("/photos"), makeTable(1));
    QCOMPARE(snapshot(target), before);
    QCOMPARE(QFileInfo::exists(target), bTargetExists);

    // Beside the executable the link is passed over for the per-user folder.
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString linked = QStringLiteral("tst_cachestore-linked");
    // Clears a link left by a run that was stopped early, as QFile::link fails if the name exists.
    // Removing a link does not touch its target.
    QFile::remove(appDir.filePath(linked));
    QVERIFY(QFile::link(target, appDir.filePath(linked)));
    CacheStore fallback;
    // Without a root path the store chooses the place itself. The results go into variables and
    // are checked only after the clean-up, because a failed QVERIFY would return and leave the
    // link beside the executable.
    const bool bSetUp = fallback.setUp(linked, thumbsExt);
    const QString fallbackFolder = fallback.cacheFolderPath();
    fallback.save(QStringLiteral("/photos"), makeTable(1));
    const bool bSaved = fallback.contains(QStringLiteral("/photos"));
    QFile::remove(appDir.filePath(linked));
    QDir(fallbackFolder).removeRecursively();
    QVERIFY(bSetUp);
    // Going through QDir drops the trailing separator, so the two paths compare as equal.
    QCOMPARE(QDir(fallbackFolder).absolutePath(),
             QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                 .absoluteFilePath(linked));
    QVERIFY(bSaved);
    // The second store must not have reached the target through its link either.
    QCOMPARE(snapshot(target), before);
    QCOMPARE(QFileInfo::exists(target), bTargetExists);
}

QTEST_GUILESS_MAIN(tst_hostileCache)
#include "tst_hostilecache.moc"
