/*
 * Exercises CacheStore against real temporary folders and checks both what its methods return and
 * which bytes and file names end up on disk. A test opens a store with setUp, saves thumbnail or
 * position tables under a key, then damages, removes, blocks or copies files and looks at what the
 * same store, or a second one opened on the same root, makes of them. The second store shares
 * nothing with the first but the folder, so it stands for a restart of the program. Expected bytes
 * are assembled by hand from the fixtures' helpers, which ties the index and entry formats to
 * fixed layouts. Later tests cover eviction at the key limit and index batches, where entry files
 * are written at once and the index only when the outermost batch ends.
 */
#include "pipeline/cachestore.h"

#include "cachestorefixtures.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace cacheFixtures;

// Qt Test runs the private slots in declaration order, with initTestCase before the others. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row and
// reads its values with QFETCH. Apart from the application-wide settings made in initTestCase, the
// tests share no store or folder contents: each builds its own, so a failing test leaves no cache
// state for the next.
class tst_cacheStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileNames_data();
    void fileNames();
    void firstStartCreatesAndClearsFolder();
    void saveWritesIndexAndOneEntryFile();
    void payloadsSurviveRestart();
    void entryFilesByteForByte();
    void startWithDamagedIndex_data();
    void startWithDamagedIndex();
    void deletedEntryFileDropsRecord();
    void removeOfMissingFileDropsRecord();
    void damagedEntryFileFailsLoad_data();
    void damagedEntryFileFailsLoad();
    void positionTableLengthBeyondFile();
    void twoHundredFiftyFifthKeyEvictsTwentyOldest();
    void drawnNameAvoidsStrayFile();
    void unwritableFolders();
    void failedWriteDropsKey();
    void defaultLocationFallsBackToUserCache();
    void namesOutsideTheirOwnFolderRefused_data();
    void namesOutsideTheirOwnFolderRefused();
    void keyLimitEvictsOldest_data();
    void keyLimitEvictsOldest();
    void batchWritesIndexOnce();
    void batchOfTenThousandKeysGetsDistinctNames();
    void interruptedBatchLeavesOnlyOrphans();
    void failedBatchIndexDropsItsNewEntries();

private:
    QTemporaryDir root;
};

void tst_cacheStore::initTestCase()
{
    // The user cache path that QStandardPaths returns contains the organization and application
    // names, so they are set before a store asks for its default location.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo tests"));
    QStandardPaths::setTestModeEnabled(true); // keep the user's own cache folder out of it
    QVERIFY(root.isValid());
}

// The rows pin the mapping from a draw to a file name at both ends of the range 0 to 32767 and at
// its top bit. Names already on disk depend on it, so a changed mapping would show here first.
void tst_cacheStore::fileNames_data()
{
    QTest::addColumn<int>("draw");
    QTest::addColumn<QString>("thumbName");
    QTest::addColumn<QString>("sortName");

    QTest::newRow("draw 0") << 0 << "cs00000000.vlt"
                            << "cs00000000.vls";
    QTest::newRow("draw 1") << 1 << "cs00020004.vlt"
                            << "cs00020004.vls";
    // Draw 16384 gives the id 0x80010001, which is negative as a qint32. The name must still be
    // its eight unsigned hex digits, without a sign.
    QTest::newRow("draw 16384") << 16384 << "cs80010001.vlt"
                                << "cs80010001.vls";
    QTest::newRow("draw 32767") << 32767 << "csffffffff.vlt"
                                << "csffffffff.vls";
}

// Runs each draw through two stores that differ in name and extension: the eight hex digits must
// agree and only the extension may change.
void tst_cacheStore::fileNames()
{
    QFETCH(int, draw);
    QFETCH(QString, thumbName);
    QFETCH(QString, sortName);
    QTemporaryDir dir;
    CacheStore thumbs, sorts;
    QVERIFY(thumbs.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(sorts.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), dir.path()));
    QCOMPARE(thumbs.entryFileName(CacheStore::idForDraw(draw)), thumbName);
    QCOMPARE(sorts.entryFileName(CacheStore::idForDraw(draw)), sortName);
}

// A first start makes the folder but no file in it. The index appears only with a save, so an
// empty store and a folder without an index are the same state.
void tst_cacheStore::firstStartCreatesAndClearsFolder()
{
    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(store.isValid());
    QVERIFY(QFileInfo(dir.filePath(thumbsName)).isDir());
    QCOMPARE(store.keyCount(), 0);
    QVERIFY(cacheFiles(store.cacheFolderPath()).isEmpty());
    QVERIFY(!store.contains(QStringLiteral("/photos")));
}

// Takes apart the two files one save leaves: first their names, then the index field by field,
// then the head of the entry file. The id is followed through all three places where it occurs:
// the hex digits of the file name, the record in the index and the list of used ids behind the
// records.
void tst_cacheStore::saveWritesIndexAndOneEntryFile()
{
    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString key = QStringLiteral("/home/ann/Pictures");
    // The stamp is taken inside save, so it can only be checked against a window; a second is
    // added on either side.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    store.save(key, makeTable(2));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList files = cacheFiles(store.cacheFolderPath());
    // One entry file and the index. "cs" sorts before "mastercache", so the entry file comes first
    // and the index last.
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.last(), QStringLiteral("mastercache.vlt"));
    const QString entryName = files.first();
    QVERIFY(
        QRegularExpression(QStringLiteral("^cs[0-9a-f]{8}\\.vlt$")).match(entryName).hasMatch());
    // Skips the "cs" and reads the eight hex digits. They are parsed as unsigned, because an id
    // with its top bit set would not fit a signed 32-bit number.
    const quint32 id = entryName.mid(2, 8).toUInt(nullptr, 16);
    QCOMPARE(store.record(key).id, qint32(id));

    // The index, byte by byte: R, key, id, stamp (day, ms, spec byte), U, id.
    const QByteArray bytes = readFile(store.indexFilePath());
    const QByteArray keyBytes = qtString(key);
    // The key has 18 characters, so it takes 4 length bytes and 36 bytes of UTF-16, 40 in all. The
    // whole index is then 4 + 40 + 4 + 9 + 4 + 4 = 65 bytes. The exact size also shows that
    // nothing follows the used ids.
    QCOMPARE(bytes.size(), 4 + keyBytes.size() + 4 + 9 + 4 + 4);
    QCOMPARE(be32At(bytes, 0), 1u);
    QCOMPARE(bytes.mid(4, keyBytes.size()), keyBytes);
    // Start of the fields behind the key, 44 for this one: id at 44, day at 48, milliseconds at
    // 52, spec byte at 56, number of used ids at 57 and the id again at 61.
    int at = 4 + keyBytes.size();
    QCOMPARE(be32At(bytes, at), id);
    const qint64 julianDay = be32At(bytes, at + 4);
    const quint32 msecs = be32At(bytes, at + 8);
    const qint8 spec = qint8(bytes.at(at + 12));
    QVERIFY(spec == -1 || spec == 0); // local time, as Qt 6 and Qt 4 write it
    const QDateTime stamp(QDate::fromJulianDay(julianDay),
                          QTime::fromMSecsSinceStartOfDay(int(msecs)));
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp.toString(Qt::ISODateWithMs)));
    QCOMPARE(be32At(bytes, at + 13), 1u);
    QCOMPARE(be32At(bytes, at + 17), id);

    // The entry file starts with the magic number, format version and count.
    const QByteArray entry = readFile(store.cacheFolderPath() + entryName);
    QCOMPARE(entry.left(12).toHex(), QByteArray("0012d687"
                                                "00000001"
                                                "00000002"));
}

// Saves a thumbnail table and a position table, lets both stores go out of scope and reads the
// tables through new ones. Two stores with different names share the root here, so their folders
// and indexes must not mix.
void tst_cacheStore::payloadsSurviveRestart()
{
    QTemporaryDir dir;
    const ThumbnailTable thumbs = makeTable(3);
    PositionTable positions;
    positions.insert(QStringLiteral("/a/one.jpg"), CellPosition{3, 7, false});
    positions.insert(QStringLiteral("/b/two.png"), CellPosition{-1, 0, true});
    // A character outside ASCII, so that a path cut down to eight bits on its way to disk would
    // not be found again.
    positions.insert(QString::fromUtf8("/c/dr\xc3\xa9i.jpg"), CellPosition{12, 11, false});
    // A key is any string to the store: here three folders joined by line breaks stand for one
    // position table.
    const QString folderKey = QStringLiteral("/a\n/b\n/c");
    {
        // The inner scope destroys these stores before new ones open the folder, so whatever is
        // read below came from disk.
        CacheStore thumbStore, sortStore;
        QVERIFY(thumbStore.setUp(thumbsName, thumbsExt, dir.path()));
        QVERIFY(sortStore.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), dir.path()));
        thumbStore.save(QStringLiteral("/a"), thumbs);
        sortStore.save(folderKey, positions);
    }
    CacheStore thumbStore, sortStore;
    QVERIFY(thumbStore.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(sortStore.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), dir.path()));
    QVERIFY(thumbStore.contains(QStringLiteral("/a")));

    ThumbnailTable readThumbs;
    QVERIFY(thumbStore.load(QStringLiteral("/a"), &readThumbs));
    QCOMPARE(readThumbs.keys().size(), thumbs.size());
    for (auto it = thumbs.cbegin(); it != thumbs.cend(); ++it) {
        QVERIFY(readThumbs.contains(it.key()));
        // A record read back carries JPEG bytes and the thumbnail's size, not a decoded picture,
        // so the size is compared with that of the picture that was saved.
        const imageEntry &back = readThumbs[it.key()];
        QCOMPARE(back.thumbnailSize, it->thumbnail.size());
        QVERIFY(!back.jpegData.isEmpty());
        QCOMPARE(back.flags, imageEntry::flagHasFeatures);
        for (int i = 0; i < FeatureVector::size; ++i)
            QCOMPARE(back.features[i], it->features[i]);
    }

    PositionTable readPositions;
    // load must replace the caller's table, not add to it: were "stale" kept, the count below
    // would be 4 instead of 3.
    readPositions.insert(QStringLiteral("stale"), CellPosition{});
    QVERIFY(sortStore.load(folderKey, &readPositions));
    QCOMPARE(readPositions.size(), positions.size());
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        // Column and row are compared but not the third member: it is written as false whatever
        // was saved, so the true of the second position does not come back.
        QCOMPARE(readPositions.value(it.key()).column, it->column);
        QCOMPARE(readPositions.value(it.key()).row, it->row);
    }

    // Saving a table read back copies its JPEG bytes rather than re-encoding.
    const QString file =
        thumbStore.cacheFolderPath() + thumbStore.entryFileName(thumbStore.record("/a").id);
    const QByteArray firstBytes = readFile(file);
    // Encoding again could change the length of the JPEG data, so an equal file size is the sign
    // that the bytes were passed through.
    thumbStore.save(QStringLiteral("/a"), readThumbs);
    QCOMPARE(readFile(file).size(), firstBytes.size());
}

// Fixes the layout of both kinds of entry file. A thumbnail file is magic number, format version,
// count, then key and record; a position file starts with its count at once and has neither magic
// number nor version. A change to either layout makes the files of earlier runs unreadable.
void tst_cacheStore::entryFilesByteForByte()
{
    QTemporaryDir dir;
    CacheStore thumbStore, sortStore;
    QVERIFY(thumbStore.setUp(thumbsName, thumbsExt, dir.path()));
    QVERIFY(sortStore.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), dir.path()));

    const ThumbnailTable thumbs = makeTable(1);
    thumbStore.save(QStringLiteral("/a"), thumbs);
    QByteArray entryBytes;
    {
        QDataStream out(&entryBytes, QIODevice::WriteOnly);
        // The stream version decides how Qt types are laid out, so it has to be the one the store
        // writes with. The record's bytes come from the same stream operator the store's data goes
        // through: this test pins the frame around the record, not the record's own fields.
        out.setVersion(8);
        out << thumbs.cbegin().value();
    }
    const QByteArray thumbFile = readFile(thumbStore.cacheFolderPath() +
                                          thumbStore.entryFileName(thumbStore.record("/a").id));
    QCOMPARE(thumbFile.toHex(),
             (be32(1234567) + be32(1) + be32(1) + qtString(thumbs.cbegin().key()) + entryBytes)
                 .toHex());

    // The flag is always written as false, whatever the record holds.
    PositionTable positions;
    // A negative column and a row above 16 bits show that both are stored as full 32-bit numbers:
    // -3 becomes fffffffd and 70000 becomes 00011170.
    positions.insert(QStringLiteral("/a/one.jpg"), CellPosition{-3, 70000, true});
    sortStore.save(QStringLiteral("/a"), positions);
    const QByteArray sortFile = readFile(sortStore.cacheFolderPath() +
                                         sortStore.entryFileName(sortStore.record("/a").id));
    QCOMPARE(sortFile.toHex(), (be32(1) + qtString(QStringLiteral("/a/one.jpg")) +
                                be32(quint32(-3)) + be32(70000) + QByteArray(1, '\0'))
                                   .toHex());
}

// Each row is the content of an index file and the number of records that must survive it. Damage
// inside the records costs the whole index, not just the record it hits; damage in the used ids
// behind them costs nothing.
void tst_cacheStore::startWithDamagedIndex_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<int>("keysLeft");

    const QByteArray key = qtString(QStringLiteral("/photos"));
    // Day number, milliseconds since midnight and spec byte, in the nine-byte form of the index.
    // 0x02255100 is 36,000,000 ms, which is 10:00.
    const QByteArray stamp = QByteArray::fromHex("00256d9a"
                                                 "02255100"
                                                 "ff");
    QTest::newRow("index deleted by hand") << QByteArray("<none>") << 0;
    QTest::newRow("empty index file") << QByteArray() << 0;
    // Ends after the id, where the nine bytes of the stamp should follow.
    QTest::newRow("record cut short") << (be32(1) + key + be32(0)) << 0;
    // The first record is whole, but four more are claimed. What follows it are the used ids,
    // which cannot be read as another record, and the sound record goes with the rest.
    QTest::newRow("more records claimed than present")
        << (be32(5) + key + be32(0) + stamp + be32(1) + be32(0)) << 0;
    // A length of two gigabytes with 40 bytes behind it: it must be refused against what the file
    // holds, not taken as the amount to allocate.
    QTest::newRow("key length far beyond the file")
        << (be32(1) + be32(0x7FFFFFFE) + QByteArray(40, 'k')) << 0;
    QTest::newRow("intact index keeps its record")
        << (be32(1) + key + be32(0) + stamp + be32(1) + be32(0)) << 1;
    QTest::newRow("stamp with the local-time byte 0 of older writers")
        << (be32(1) + key + be32(0) + stamp.left(8) + QByteArray(1, '\0') + be32(1) + be32(0))
        << 1;
    // 900 used ids are claimed and one is there. The records before them are complete, so the one
    // record is kept.
    QTest::newRow("used ids claimed beyond the file still count as read")
        << (be32(1) + key + be32(0) + stamp + be32(900) + be32(0)) << 1;
}

// Starts a store on a folder prepared by hand. An unusable index makes the store clear its own
// files, so the test checks from both sides: none of the store's files may remain, and none of the
// user's may be touched.
void tst_cacheStore::startWithDamagedIndex()
{
    QFETCH(QByteArray, index);
    QFETCH(int, keysLeft);

    QTemporaryDir dir;
    const QString folder = dir.filePath(thumbsName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    // Id 0 of the index rows names this file. Its content is no valid entry, yet the record
    // survives in the rows that keep it: at start the store needs the file to exist and leaves its
    // content to load.
    writeFile(folder + QStringLiteral("cs00000000.vlt"), QByteArray("entry of /photos"));
    writeFile(folder + QStringLiteral("cs0000abcd.vlt"), QByteArray("stray entry"));
    // The user's files, some of them named almost like the store's own.
    const QStringList foreign = {QStringLiteral("CS00000001.vlt"), QStringLiteral("cs00000001.vls"),
                                 QStringLiteral("cs00000001.vlt.bak"), QStringLiteral("cs0000001.vlt"),
                                 QStringLiteral("cs0000000g.vlt"),     QStringLiteral("mastercache.vls"),
                                 QStringLiteral("notes.txt"),          QStringLiteral("xcs00000001.vlt")};
    // Each file holds its own name, so the comparison at the end would notice a file that was
    // replaced or rewritten as well as one that was deleted.
    for (const QString &name : foreign)
        writeFile(folder + name, name.toUtf8());
    if (index != "<none>")
        writeFile(folder + QStringLiteral("mastercache.vlt"), index);

    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(store.keyCount(), keysLeft);
    QStringList left = cacheFiles(folder);
    left.sort();
    if (keysLeft == 0) {
        // After a clear exactly the user's files are left; the old index and both entry files are
        // gone.
        QStringList expected = foreign;
        expected.sort();
        QCOMPARE(left, expected);
    } else {
        QVERIFY(store.contains(QStringLiteral("/photos")));
        QCOMPARE(store.record(QStringLiteral("/photos")).stamp,
                 QDateTime(QDate::fromJulianDay(0x256d9a), QTime(10, 0))); // local time
        // The three are the index, the entry file of /photos and the stray one, next to the eight
        // foreign files.
        QCOMPARE(left.size(), foreign.size() + 3); // stray entry files stay until a clear
    }
    for (const QString &name : foreign)
        QCOMPARE(readFile(folder + name), name.toUtf8());
    // Whatever the start found, the store must be usable afterwards: a new key is saved and read
    // back.
    store.save(QStringLiteral("/other"), makeTable(1));
    ThumbnailTable table;
    QVERIFY(store.load(QStringLiteral("/other"), &table));
}

// An entry file deleted between two runs takes its record with it at the next start, while the
// other keys stay. The file is removed only after the first store is gone, so the second one has
// to find out from the folder.
void tst_cacheStore::deletedEntryFileDropsRecord()
{
    QTemporaryDir dir;
    QString goneFile;
    {
        CacheStore store;
        QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
        store.save(QStringLiteral("/kept"), makeTable(1));
        store.save(QStringLiteral("/gone"), makeTable(1));
        goneFile = store.cacheFolderPath() + store.entryFileName(store.record("/gone").id);
    }
    QVERIFY(QFile::remove(goneFile));
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(store.keys(), QList<QString>{QStringLiteral("/kept")});
    ThumbnailTable table;
    QVERIFY(!store.load(QStringLiteral("/gone"), &table));
    QVERIFY(store.load(QStringLiteral("/kept"), &table));
}

// remove reports whether the file was deleted, not whether the key is gone. With the file missing
// it returns false and still drops the record; the last call returns false because the key is no
// longer known.
void tst_cacheStore::removeOfMissingFileDropsRecord()
{
    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    store.save(QStringLiteral("/a"), makeTable(1));
    store.save(QStringLiteral("/b"), makeTable(1));
    const QString fileB = store.cacheFolderPath() + store.entryFileName(store.record("/b").id);
    QVERIFY(QFile::remove(fileB));
    QVERIFY(!store.remove(QStringLiteral("/b")));
    QCOMPARE(store.keyCount(), 1);
    QVERIFY(store.remove(QStringLiteral("/a")));
    QCOMPARE(store.keyCount(), 0);
    QVERIFY(!store.remove(QStringLiteral("/a")));
}

// Builds one sound file of three records and damages a copy for most rows. The two rows with
// oversized lengths are put together by hand, since the false number must sit exactly where a
// length is read.
void tst_cacheStore::damagedEntryFileFailsLoad_data()
{
    QTest::addColumn<QByteArray>("content");

    // A sound file of three records, to be damaged in the rows below.
    QByteArray sound;
    {
        QDataStream out(&sound, QIODevice::WriteOnly);
        out.setVersion(8);
        out << qint32(1234567) << qint32(1) << qint32(3);
        const ThumbnailTable table = makeTable(3);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            out << it.key() << it.value();
    }
    QByteArray twoOfThree;
    {
        QDataStream out(&twoOfThree, QIODevice::WriteOnly);
        out.setVersion(8);
        // Claims three records although only two follow, so that the data ends cleanly between
        // records, not in the middle of one.
        out << qint32(1234567) << qint32(1) << qint32(3);
        const ThumbnailTable table = makeTable(2);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            out << it.key() << it.value();
    }
    QByteArray wrongMagic = sound;
    // Numbers are stored with the high byte first, so byte 3 is the lowest of the magic number:
    // 0x87 becomes 0x88 and 1234567 becomes 1234568. Byte 7 is likewise the lowest of the format
    // version.
    wrongMagic[3] = char(0x88);
    QByteArray version0 = sound;
    version0[7] = 0;
    QByteArray version2 = sound;
    version2[7] = 2;

    QTest::newRow("wrong magic number") << wrongMagic;
    QTest::newRow("format version 0") << version0;
    QTest::newRow("format version 2") << version2;
    QTest::newRow("three records claimed, two present") << twoOfThree;
    QTest::newRow("cut inside the last record") << sound.left(sound.size() - 5);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("key length far beyond the file")
        << (be32(1234567) + be32(1) + be32(1) + be32(0x7FFFFFF0) + QByteArray(16, 'x'));
    // The header and the key are sound here, so reading gets as far as the record's JPEG length,
    // which claims almost four gigabytes with 16 bytes left.
    QTest::newRow("jpeg length far beyond the file")
        << (be32(1234567) + be32(1) + be32(1) + qtString("k") + be32(1) + be32(0) +
            be32(0xFFFFFFF0) + QByteArray(16, 'x'));
}

// Saves a real table first, so that the key has a record and a file name, then puts the damaged
// bytes in that file's place.
void tst_cacheStore::damagedEntryFileFailsLoad()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString key = QStringLiteral("/photos");
    store.save(key, makeTable(3));
    const QString file = store.cacheFolderPath() + store.entryFileName(store.record(key).id);
    writeFile(file, content);

    ThumbnailTable table;
    QVERIFY(!store.load(key, &table));
    // Several rows have sound records before the damage. They must not reach the caller, who would
    // take a part of the folder for the whole.
    QVERIFY(table.isEmpty());
    // The caller decodes the folder again and overwrites the file.
    store.save(key, makeTable(3));
    QVERIFY(store.load(key, &table));
    QCOMPARE(table.size(), 3);
}

// The same for position files, which have no magic number to reject foreign content early: only
// the count and the lengths can give the damage away.
void tst_cacheStore::positionTableLengthBeyondFile()
{
    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), dir.path()));
    PositionTable positions;
    positions.insert(QStringLiteral("/a.jpg"), CellPosition{1, 2, false});
    store.save(QStringLiteral("key"), positions);
    const QString file = store.cacheFolderPath() + store.entryFileName(store.record("key").id);

    // First two positions claimed with one present, then a key length far beyond the file, then a
    // file of seven bytes. In the last, the length of the string, 12, is read as the count, and
    // three bytes are left for twelve positions.
    for (const QByteArray &bad :
         {be32(2) + qtString("/a.jpg") + be32(1) + be32(2) + QByteArray(1, 0),
          be32(1) + be32(0x7FFFFFF0) + QByteArray(8, 'p'), qtString("/a.jpg").left(7)}) {
        writeFile(file, bad);
        PositionTable table;
        QVERIFY(!store.load(QStringLiteral("key"), &table));
        QVERIFY(table.isEmpty());
    }
}

// Fills a store to its limit through a hand-written index, because 254 real saves could get stamps
// too close together to tell which is oldest. One more key then evicts the 20 oldest: 254 - 20 + 1
// = 235.
void tst_cacheStore::twoHundredFiftyFifthKeyEvictsTwentyOldest()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(thumbsName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    QStringList keys;
    QList<qint32> ids;
    for (int i = 0; i < CacheStore::maxKeys; ++i) {
        keys << QStringLiteral("/folder%1").arg(i);
        ids << CacheStore::idForDraw(i);
        // One byte is enough: a record only needs its file to exist at start, and these entries
        // are never loaded.
        writeFile(folder +
                      QStringLiteral("cs%1.vlt").arg(quint32(ids.last()), 8, 16, QLatin1Char('0')),
                  QByteArray("x"));
    }
    // Stamps ascend with the key number, but the index lists them shuffled.
    writeIndex(folder + QStringLiteral("mastercache.vlt"), keys, ids);

    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(store.keyCount(), 254);
    store.save(QStringLiteral("/newest"), makeTable(1));
    QCOMPARE(store.keyCount(), 235);
    QVERIFY(store.contains(QStringLiteral("/newest")));
    for (int i = 0; i < CacheStore::maxKeys; ++i) {
        // Stamps ascend with the number, so keys 0 to 19 are the oldest. Record and file must go
        // together, or the folder would fill with files no key names.
        const bool bEvicted = i < CacheStore::evictionCount;
        QCOMPARE(store.contains(keys[i]), !bEvicted);
        QCOMPARE(QFile::exists(folder + store.entryFileName(ids[i])), !bEvicted);
    }
    // The evictions must be in the index on disk too, not only in memory.
    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(again.keyCount(), 235);
}

// A new entry's name must be free on disk, not just in the store's own index, since another
// instance may have written to the folder after this one read it.
void tst_cacheStore::drawnNameAvoidsStrayFile()
{
    // A store seeded alike elsewhere shows which name the first draw gives.
    QTemporaryDir elsewhere;
    CacheStore twin;
    QVERIFY(twin.setUp(thumbsName, thumbsExt, elsewhere.path()));
    twin.seedGenerator(4711);
    twin.save(QStringLiteral("/photos"), makeTable(1));
    const qint32 firstDraw = twin.record(QStringLiteral("/photos")).id;

    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    const QString stray = store.cacheFolderPath() + store.entryFileName(firstDraw);
    writeFile(stray, QByteArray("written by another instance"));
    // Seeded at the same point as the twin, directly before the first save, so that the first draw
    // here gives the name the stray file already has.
    store.seedGenerator(4711);
    store.save(QStringLiteral("/photos"), makeTable(1));
    QVERIFY(store.record(QStringLiteral("/photos")).id != firstDraw);
    QCOMPARE(readFile(stray), QByteArray("written by another instance"));
}

// Two ways to be denied: a folder that cannot be created makes setUp fail, while an existing
// folder that cannot be written passes setUp and fails at the save. In both cases calls must
// return without effect, so a caller can go on without a cache.
void tst_cacheStore::unwritableFolders()
{
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    // The thumbnail folder is made before the permissions are taken away; afterwards nothing could
    // be created here.
    QVERIFY(QDir().mkpath(locked + QLatin1Char('/') + thumbsName));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    QFile::setPermissions(locked + QLatin1Char('/') + thumbsName,
                          QFile::ReadOwner | QFile::ExeOwner);
    // An administrator's account can write in spite of the permissions, and the test would then
    // prove nothing.
    if (QFileInfo(locked).isWritable())
        QSKIP("running with rights that ignore folder permissions");

    CacheStore missing;
    QVERIFY(!missing.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), locked));
    QVERIFY(!missing.isValid());
    missing.save(QStringLiteral("k"), PositionTable{{QStringLiteral("/a"), CellPosition{}}});
    PositionTable positions;
    QVERIFY(!missing.load(QStringLiteral("k"), &positions));
    QVERIFY(!missing.remove(QStringLiteral("k")));

    CacheStore readOnly;
    QVERIFY(readOnly.setUp(thumbsName, thumbsExt, locked));
    readOnly.save(QStringLiteral("/photos"), makeTable(2));
    QCOMPARE(readOnly.keyCount(), 0); // the failed write drops the key again
    ThumbnailTable table;
    QVERIFY(!readOnly.load(QStringLiteral("/photos"), &table));

    // The inner and outer folder get their write permission back, without which the temporary
    // folder could not be removed.
    QFile::setPermissions(locked + QLatin1Char('/') + thumbsName,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A key whose entry file cannot be written must not stay: its record would name a file that is
// missing or out of date. This also holds for a key that was saved before.
void tst_cacheStore::failedWriteDropsKey()
{
    QTemporaryDir dir;
    // A cache root that is a plain file cannot hold a cache folder.
    writeFile(dir.filePath(QStringLiteral("plain")), QByteArray("file"));
    CacheStore disabled;
    QVERIFY(!disabled.setUp(thumbsName, thumbsExt, dir.filePath(QStringLiteral("plain"))));
    disabled.save(QStringLiteral("/photos"), makeTable(1));
    QVERIFY(!disabled.contains(QStringLiteral("/photos")));

    // An entry file that can no longer be written (here: a folder took its name).
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    store.save(QStringLiteral("/kept"), makeTable(1));
    store.save(QStringLiteral("/photos"), makeTable(1));
    const QString file = store.cacheFolderPath() + store.entryFileName(store.record("/photos").id);
    QVERIFY(QFile::remove(file));
    // A folder under the entry's name makes opening it for writing fail, whatever rights the test
    // runs with.
    QVERIFY(QDir().mkdir(file));
    store.save(QStringLiteral("/photos"), makeTable(2));
    QCOMPARE(store.keys(), QList<QString>{QStringLiteral("/kept")});
    // The second store shows that the index was rewritten without the key, so it does not come
    // back after a restart.
    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(again.keys(), QList<QString>{QStringLiteral("/kept")});
}

// Without a root, setUp tries the folder beside the executable first and the user's cache folder
// second. Both lie outside a temporary folder, so the test clears them by hand, before as well as
// after for the first, in case an earlier run was cut short.
void tst_cacheStore::defaultLocationFallsBackToUserCache()
{
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString beside = QStringLiteral("tst_cachestore-beside");
    const QString blocked = QStringLiteral("tst_cachestore-blocked");
    QDir(appDir.filePath(beside)).removeRecursively();
    // A plain file of the folder's name makes the place beside the executable unusable.
    writeFile(appDir.filePath(blocked), QByteArray("not a folder"));

    CacheStore besideStore;
    QVERIFY(besideStore.setUp(beside, thumbsExt));
    QCOMPARE(QDir(besideStore.cacheFolderPath()).absolutePath(), appDir.absoluteFilePath(beside));

    CacheStore fallback;
    QVERIFY(fallback.setUp(blocked, thumbsExt));
    const QString userCache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QCOMPARE(QDir(fallback.cacheFolderPath()).absolutePath(),
             QDir(userCache).absoluteFilePath(blocked));
    fallback.save(QStringLiteral("/photos"), makeTable(1));
    QVERIFY(fallback.contains(QStringLiteral("/photos")));

    QDir(appDir.filePath(beside)).removeRecursively();
    QFile::remove(appDir.filePath(blocked));
    QDir(fallback.cacheFolderPath()).removeRecursively();
}

// The second column is the path, seen from the executable's folder, that a wrongly accepted name
// would create. It is empty for names that would create nothing new, and those rows skip the
// second half of the test.
void tst_cacheStore::namesOutsideTheirOwnFolderRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("leftover"); // must not appear beside the executable

    QTest::newRow("empty name") << QString() << QString();
    QTest::newRow("current folder") << QStringLiteral(".") << QString();
    QTest::newRow("parent folder") << QStringLiteral("..") << QString();
    QTest::newRow("nested folder") << QStringLiteral("tst_cachestore-outer/inner")
                                   << QStringLiteral("tst_cachestore-outer");
    QTest::newRow("climbs out") << QStringLiteral("../tst_cachestore-escaped")
                                << QStringLiteral("../tst_cachestore-escaped");
}

void tst_cacheStore::namesOutsideTheirOwnFolderRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, leftover);

    // Clearing deletes every file of the cache folder, so it may only ever be
    // a folder of its own: a refused name touches nothing.
    QTemporaryDir dir;
    const QString rootPath = dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(rootPath));
    writeFile(dir.filePath(QStringLiteral("outer.vlt")), QByteArray("keep"));
    writeFile(rootPath + QStringLiteral("/inner.vlt"), QByteArray("keep"));
    // Lists the outer folder and the root together, so that anything created or deleted in either
    // of them changes the result.
    const auto listing = [&dir, &rootPath] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) +
               QDir(rootPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    const QStringList before = listing();

    CacheStore store;
    QVERIFY(!store.setUp(name, thumbsExt, rootPath));
    QVERIFY(!store.isValid());
    QCOMPARE(listing(), before);

    // The place beside the executable is tried first: nothing may be made there.
    if (!leftover.isEmpty()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        QVERIFY(!store.setUp(name, thumbsExt));
        QVERIFY(!store.isValid());
        // The result is noted before the cleanup, because a failing QVERIFY returns at once and
        // would leave the folder behind for the next run.
        const bool bMade = QFileInfo::exists(appDir.filePath(leftover));
        QDir(appDir.filePath(leftover)).removeRecursively();
        QVERIFY(!bMade);
    }
}

// Eviction goes down to a level, the limit minus the eviction count, and does not take a fixed
// number of keys. With the defaults that level is 254 - 20 = 234: a full index of 254 loses 20
// keys, one of 300 loses 66, and both end at 235 with the new key.
void tst_cacheStore::keyLimitEvictsOldest_data()
{
    QTest::addColumn<int>("records");  // in the index on disk, stamps ascending
    QTest::addColumn<int>("keyLimit"); // 0: the store's default
    QTest::addColumn<int>("evictions");
    QTest::addColumn<int>("evicted"); // by one new key

    QTest::newRow("default limit, full") << 254 << 0 << 0 << 20;
    QTest::newRow("thumbnail limit reads a full index of the old limit")
        << 254 << CacheStore::thumbnailMaxKeys << CacheStore::thumbnailEvictionCount << 0;
    QTest::newRow("thumbnail limit, full")
        << CacheStore::thumbnailMaxKeys << CacheStore::thumbnailMaxKeys
        << CacheStore::thumbnailEvictionCount << 100;
    QTest::newRow("index fuller than the limit shrinks to its level") << 300 << 0 << 0 << 66;
}

// Opens an index of the given length, which must be read whole even when it is over the limit:
// opening evicts nothing, only the save of a new key does.
void tst_cacheStore::keyLimitEvictsOldest()
{
    QFETCH(int, records);
    QFETCH(int, keyLimit);
    QFETCH(int, evictions);
    QFETCH(int, evicted);

    QTemporaryDir dir;
    const QString folder = dir.filePath(thumbsName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    QStringList keys;
    QList<qint32> ids;
    for (int i = 0; i < records; ++i) {
        keys << QStringLiteral("/folder%1").arg(i);
        ids << CacheStore::idForDraw(i);
        writeFile(folder +
                      QStringLiteral("cs%1.vlt").arg(quint32(ids.last()), 8, 16, QLatin1Char('0')),
                  QByteArray("x"));
    }
    writeIndex(folder + QStringLiteral("mastercache.vlt"), keys, ids);

    // The limit is set before setUp, and the second store gets the same one, so both read the
    // index under equal terms.
    auto openStore = [&](CacheStore &store) {
        if (keyLimit > 0)
            store.setKeyLimit(keyLimit, evictions);
        return store.setUp(thumbsName, thumbsExt, dir.path());
    };
    CacheStore store;
    QVERIFY(openStore(store));
    QCOMPARE(store.keyCount(), records);
    store.save(QStringLiteral("/newest"), makeTable(1));
    QCOMPARE(store.keyCount(), records - evicted + 1);
    QVERIFY(store.contains(QStringLiteral("/newest")));
    for (int i = 0; i < records; ++i) {
        const bool bEvicted = i < evicted;
        QCOMPARE(store.contains(keys[i]), !bEvicted);
        QCOMPARE(QFile::exists(folder + store.entryFileName(ids[i])), !bEvicted);
    }
    CacheStore again;
    QVERIFY(openStore(again));
    QCOMPARE(again.keyCount(), records - evicted + 1);
    QVERIFY(again.contains(QStringLiteral("/newest")));
}

// Inside a batch, entry files are written at once but the index waits for the end. The index on
// disk is compared as bytes as well as by the write counter, so a write that bypassed the counter
// would show.
void tst_cacheStore::batchWritesIndexOnce()
{
    QTemporaryDir dir;
    CacheStore store;
    store.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    store.save(QStringLiteral("/before"), makeTable(1));
    const QByteArray indexBefore = readFile(store.indexFilePath());
    const int writesBefore = store.indexWriteCount();
    {
        CacheStore::indexBatch batch(store);
        for (int i = 0; i < 5; ++i) {
            // Opened and closed five times within the outer batch. The end of an inner batch must
            // not write the index; only the outermost one does.
            CacheStore::indexBatch nested(store);
            store.save(QStringLiteral("/folder%1").arg(i), makeTable(2));
        }
        store.save(QStringLiteral("/before"), makeTable(3));
        QCOMPARE(store.indexWriteCount(), writesBefore);
        QCOMPARE(readFile(store.indexFilePath()), indexBefore);
        // The index, the file of /before and five new ones. Saving /before again reuses its file,
        // otherwise there would be eight.
        QCOMPARE(cacheFiles(store.cacheFolderPath()).size(), 7);
    }
    QCOMPARE(store.indexWriteCount(), writesBefore + 1);

    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(again.keyCount(), 6);
    ThumbnailTable table;
    QVERIFY(again.load(QStringLiteral("/folder4"), &table));
    QCOMPARE(table.size(), 2);
    QVERIFY(again.load(QStringLiteral("/before"), &table));
    QCOMPARE(table.size(), 3);

    // A batch that saved nothing writes nothing.
    {
        CacheStore::indexBatch idle(store);
    }
    QCOMPARE(store.indexWriteCount(), writesBefore + 1);
}

// Fills the store exactly to its limit, so nothing is evicted and every key must keep a file of
// its own. The batch spares it from writing the growing index ten thousand times.
void tst_cacheStore::batchOfTenThousandKeysGetsDistinctNames()
{
    // Ten thousand draws from 32,768 names collide hundreds of times; each
    // collision must end in a free name, never in a shared file.
    QTemporaryDir dir;
    CacheStore store;
    store.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    // A fixed seed makes the draws, and with them the collisions, the same in every run.
    store.seedGenerator(99);
    const ThumbnailTable table = makeTable(1);
    {
        CacheStore::indexBatch batch(store);
        for (int i = 0; i < CacheStore::thumbnailMaxKeys; ++i)
            store.save(QStringLiteral("/photos/%1").arg(i), table);
    }
    QCOMPARE(store.keyCount(), CacheStore::thumbnailMaxKeys);
    QSet<qint32> ids;
    for (const QString &key : store.keys())
        ids.insert(store.record(key).id);
    // Distinct ids and one file for each key, plus the index: two keys sharing a file would lower
    // one of these counts.
    QCOMPARE(int(ids.size()), CacheStore::thumbnailMaxKeys);
    QCOMPARE(int(cacheFiles(store.cacheFolderPath()).size()), CacheStore::thumbnailMaxKeys + 1);

    CacheStore again;
    again.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    QCOMPARE(again.keyCount(), CacheStore::thumbnailMaxKeys);
    ThumbnailTable read;
    QVERIFY(again.load(QStringLiteral("/photos/9999"), &read));
    QCOMPARE(read.size(), 1);
}

// Entry files come before the index that names them, so a crash in between leaves files without a
// record but no record without its file. The next run must know only the old key and get rid of
// the rest.
void tst_cacheStore::interruptedBatchLeavesOnlyOrphans()
{
    // What a crash in the middle of a load leaves: the folder as it is while
    // the batch is still open, copied away before the batch ends.
    QTemporaryDir dir;
    QTemporaryDir crashed;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    store.save(QStringLiteral("/kept"), makeTable(1));
    const QString crashFolder = crashed.filePath(thumbsName) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(crashFolder));
    {
        CacheStore::indexBatch batch(store);
        store.save(QStringLiteral("/new1"), makeTable(1));
        store.save(QStringLiteral("/new2"), makeTable(1));
        // Older than this process, as files a run before it left.
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        for (const QString &name : cacheFiles(store.cacheFolderPath())) {
            QVERIFY(QFile::copy(store.cacheFolderPath() + name, crashFolder + name));
            QFile copy(crashFolder + name);
            // Changing the file time needs an open file; ReadWrite opens it without cutting its
            // content, as WriteOnly would.
            QVERIFY(copy.open(QIODevice::ReadWrite));
            QVERIFY(copy.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    // The index, which still lists only /kept, its entry file and the files of the two new keys.
    QCOMPARE(cacheFiles(crashFolder).size(), 4);

    CacheStore restarted;
    QVERIFY(restarted.setUp(thumbsName, thumbsExt, crashed.path()));
    QCOMPARE(restarted.keys(), QList<QString>{QStringLiteral("/kept")});
    restarted.save(QStringLiteral("/kept"), makeTable(2));
    // Once this save is done the two orphans are gone, leaving the index and the file of /kept.
    // Their age matters: a stray file written just now, as in drawnNameAvoidsStrayFile, outlives a
    // save.
    QCOMPARE(cacheFiles(crashFolder).size(), 2);
    QVERIFY(restarted.contains(QStringLiteral("/kept")));
}

// When the index at the end of a batch cannot be written, the old one stays in place byte for byte
// and memory and folder go back to match it: the new keys and their files are dropped. /kept
// stays, because its file was rewritten under the name the old index already holds.
void tst_cacheStore::failedBatchIndexDropsItsNewEntries()
{
    QTemporaryDir dir;
    CacheStore store;
    QVERIFY(store.setUp(thumbsName, thumbsExt, dir.path()));
    store.save(QStringLiteral("/kept"), makeTable(1));
    const QString keptFile =
        store.cacheFolderPath() + store.entryFileName(store.record("/kept").id);
    const QByteArray indexBefore = readFile(store.indexFilePath());
    // Allows the index 10 bytes, too few even for one record, and leaves the entry files without a
    // limit (-1), so only the write at the end of the batch fails.
    store.setWriteLimit(
        [](const QString &name) { return name == QStringLiteral("mastercache.vlt") ? 10 : -1; });
    {
        CacheStore::indexBatch batch(store);
        store.save(QStringLiteral("/kept"), makeTable(2));
        store.save(QStringLiteral("/new1"), makeTable(1));
        store.save(QStringLiteral("/new2"), makeTable(1));
        QCOMPARE(cacheFiles(store.cacheFolderPath()).size(), 4);
    }
    QCOMPARE(readFile(store.indexFilePath()), indexBefore);
    QCOMPARE(store.keys(), QList<QString>{QStringLiteral("/kept")});
    QCOMPARE(cacheFiles(store.cacheFolderPath()),
             QStringList({QFileInfo(keptFile).fileName(), QStringLiteral("mastercache.vlt")}));

    store.setWriteLimit({});
    CacheStore again;
    QVERIFY(again.setUp(thumbsName, thumbsExt, dir.path()));
    ThumbnailTable table;
    QVERIFY(again.load(QStringLiteral("/kept"), &table));
    QCOMPARE(table.size(), 2); // the rewritten file is whole and stays named
}

// No window system is needed: QImage works without a GUI application, and the paths asked for only
// need a QCoreApplication. The .moc file is included below because the class with Q_OBJECT is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_cacheStore)
#include "tst_cachestore.moc"

