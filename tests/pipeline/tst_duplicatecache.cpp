/*
 * Tests the stored signatures of the duplicate search, first as bytes and then through whole
 * searches. The payload tests write small tables to memory, alter chosen bytes and expect the
 * reader to refuse them. The search tests run searchLoaded over a temporary photo folder and
 * compare the outcomes as text made by describe. What links two searches is on disk, the photo
 * folder and the cache root, so a new duplicateCache on the same root has to read what an earlier
 * one wrote. Files are spoilt or changed only after the first search has ended.
 */
#include "duplicatefixtures.h"
#include "workersession.h"

#include "pipeline/duplicatecache.h"
#include "pipeline/duplicatesearch.h"

#include <QBuffer>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Three records for the round trip: a hash alone, every field filled, and a size marked as read
// but left unset.
SignatureTable sampleTable()
{
    SignatureTable table;
    signatureRecord plain;
    plain.hash = 0x0123456789abcdefULL;
    table.insert(QStringLiteral("/p/a.jpgSat Dec 19 10:00:00 2026100"), plain);
    signatureRecord described = plain;
    // All 64 bits set, so a hash cut to fewer bits on its way through the stream would show.
    described.hash = ~0ULL;
    described.bPixelSizeRead = true;
    described.pixelSize = QSize(4000, 3000);
    described.bDigest = true;
    // The step of 17 is odd, so values do not repeat within 256 positions, and a shifted or
    // reordered digest compares unequal. The cast wraps: position 14 holds 239, position 15 holds
    // 0.
    for (int i = 0; i < signatureRecord::digestBytes; ++i)
        described.digest[std::size_t(i)] = static_cast<unsigned char>(i * 17 + 1);
    table.insert(QStringLiteral("/p/b.pngSat Dec 19 10:00:01 202612345"), described);
    signatureRecord headerSilent;
    headerSilent.bPixelSizeRead = true;
    table.insert(QStringLiteral("/p/c.jpgSat Dec 19 10:00:02 20260"), headerSilent);
    return table;
}

QByteArray payloadOf(const SignatureTable &table)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixed so that the bytes do not depend on Qt's default stream version; readPayload has to use
    // the same number.
    out.setVersion(8);
    writeSignatureTable(out, table);
    return bytes;
}

bool readPayload(const QByteArray &bytes, SignatureTable *table)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(8);
    return readSignatureTable(in, table);
}

// Offset of the first record's flags byte in payloadOf a one-record table.
int flagsOffset(const QString &key)
{
    // Twelve bytes of magic, version and count, four for the key's length, two per UTF-16 unit,
    // eight for the hash. The key "k" gives 12 + 4 + 2 + 8 = 26.
    return 12 + 4 + int(key.size()) * 2 + 8;
}

QString nameOf(const duplicateResults &results, int i)
{
    return QFileInfo(results.images.at(i).path).fileName();
}

// Every group at every similarity by names, with each image's pixel size and
// the name it is a byte-identical copy of.
QStringList describe(const duplicateResults &results)
{
    // Groups and members keep the order of the results, so comparing two descriptions compares
    // order too. An image that copies no other ends in a bare "=".
    QStringList lines;
    for (const auto &groups : results.groups)
        for (const QVector<int> &group : groups) {
            QStringList members;
            for (int i : group) {
                const duplicateImage &image = results.images.at(i);
                const QSize size = image.pixelSize;
                members << QStringLiteral("%1 %2x%3 =%4")
                               .arg(nameOf(results, i))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(image.identicalTo >= 0 ? nameOf(results, image.identicalTo)
                                                           : QString());
            }
            lines << members.join(QLatin1Char(','));
        }
    return lines;
}

// The same length of other bytes, with the old modification time: the
// entry key stays, a read of the file would find no picture.
bool spoil(const QString &path)
{
    const QFileInfo info(path);
    // Taken before the file is rewritten, since writing moves the time.
    const QDateTime modified = info.lastModified();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray junk(int(info.size()), 'x');
    if (file.write(junk) != junk.size())
        return false;
    // Closing writes out what is still buffered, which would move the time again if it came after
    // setModified.
    file.close();
    return duplicateTest::setModified(path, modified);
}

} // namespace

class tst_duplicateCache : public QObject
{
    Q_OBJECT

private slots:
    void payloadRoundTrip();
    void damagedPayloadRefused_data();
    void damagedPayloadRefused();
    void storeKeepsFolders();
    void secondSearchReadsNoImageFile_data();
    void secondSearchReadsNoImageFile();
    void damagedEntryFileCountsAsNotCached();
    void changedFileReplacesItsRecord();

private:
    duplicateResults searchLoaded(const QString &folder, const QString &cacheRoot,
                                  const std::shared_ptr<duplicateCache> &cache);
};

// Loads the folder in a session of its own, waits for it to settle and runs one search to its end.
// A null cache means searching without one. A failed load or a timeout yields empty results.
duplicateResults tst_duplicateCache::searchLoaded(const QString &folder, const QString &cacheRoot,
                                                  const std::shared_ptr<duplicateCache> &cache)
{
    Session session(cacheRoot);
    if (!session.load({folder}) || !session.settle())
        return {};
    QVector<duplicateCandidate> candidates;
    {
        // The locked view ends with this block, before the search starts.
        imageCollection::lockedView images = session.collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
    }
    duplicateSearch search;
    search.setThreadCount(3);
    search.setCache(cache);
    // Connected before start() so that the signal cannot precede the spy. wait() runs the event
    // loop meanwhile.
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start(candidates);
    if (!finished.wait(60000 * VELUMO_WAIT_FACTOR))
        return {};
    return search.results();
}

void tst_duplicateCache::payloadRoundTrip()
{
    const SignatureTable table = sampleTable();
    SignatureTable read;
    QVERIFY(readPayload(payloadOf(table), &read));
    QCOMPARE(read, table);
    // The table still holds the three records from above, so finding it empty shows that reading
    // replaces the content and does not add to it.
    QVERIFY(readPayload(payloadOf({}), &read));
    QVERIFY(read.isEmpty());
}

void tst_duplicateCache::damagedPayloadRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QString key = QStringLiteral("k");
    SignatureTable one;
    signatureRecord record;
    record.hash = 7;
    one.insert(key, record);
    // Each row below damages a copy of this one-record payload. Its record has a hash and nothing
    // else, so the flags byte is 0.
    const QByteArray sound = payloadOf(one);
    const int flags = flagsOffset(key);

    QTest::newRow("empty") << QByteArray();
    QByteArray magic = sound;
    magic[0] = char(magic[0] ^ 1);
    QTest::newRow("foreign magic") << magic;
    QByteArray version = sound;
    // Numbers are big-endian, so byte 7 is the low byte of the version held in bytes 4 to 7.
    version[7] = 2;
    QTest::newRow("later version") << version;
    QTest::newRow("cut in the last record") << sound.left(sound.size() - 1);
    QTest::newRow("cut after the count") << sound.left(12);
    QByteArray count = sound;
    // The low byte of the count: two records announced, one present.
    count[11] = 2;
    QTest::newRow("count beyond the records") << count;
    QByteArray huge = sound;
    // The high byte of the count, which now announces 0x7f000001 records, over two thousand
    // million.
    huge[8] = char(0x7f);
    QTest::newRow("count no file holds") << huge;
    QTest::newRow("bytes after the records") << sound + QByteArray(1, '\0');
    QByteArray unknownFlag = sound;
    unknownFlag[flags] = char(4);
    QTest::newRow("unknown flag") << unknownFlag;
    QByteArray sizeWithoutFlag = sound;
    sizeWithoutFlag[flags + 4] = 5; // width 0xffffff05
    QTest::newRow("width without its flag") << sizeWithoutFlag;
    QByteArray digestWithoutFlag = sound;
    // The digest starts nine bytes on, after the flags byte and four bytes each for width and
    // height.
    digestWithoutFlag[flags + 9] = 1;
    QTest::newRow("digest without its flag") << digestWithoutFlag;
    QByteArray zeroWidth = sound;
    zeroWidth[flags] = 1;
    // Clears width and height together while the flag says the size was read. The unset size in
    // sampleTable carries the same flag and is accepted; 0x0 is not.
    for (int i = 1; i <= 8; ++i)
        zeroWidth[flags + i] = 0;
    QTest::newRow("zero pixel size") << zeroWidth;
    QByteArray halfSize = sound;
    halfSize[flags] = 1;
    for (int i = 1; i <= 4; ++i)
        halfSize[flags + i] = 0;
    // The width becomes 9, while the height keeps the bytes of an unset size.
    halfSize[flags + 4] = 9;
    QTest::newRow("width without height") << halfSize;

    SignatureTable two;
    two.insert(key, record);
    two.insert(QStringLiteral("j"), record);
    QByteArray repeated = payloadOf(two);
    // Both keys one character long: the second becomes the first.
    const int second = flags + 1 + 4 + 4 + signatureRecord::digestBytes + 4;
    // Read from the payload, so the row does not depend on which key is written first. Byte 17 is
    // the low byte of the first key's character.
    const QChar first = QChar(uchar(repeated.at(12 + 5)));
    repeated[second + 1] = char(first.unicode());
    QTest::newRow("repeated key") << repeated;
    QByteArray nullKey = sound;
    // A length of 0xffffffff is how QDataStream writes a null string. Such a string has no
    // characters, so the two bytes of "k" are cut out as well.
    for (int i = 12; i < 16; ++i)
        nullKey[i] = char(0xff);
    QTest::newRow("null key") << nullKey.left(16) + nullKey.mid(18);
}

void tst_duplicateCache::damagedPayloadRefused()
{
    QFETCH(QByteArray, payload);
    // Filled beforehand, so the last check proves that a refusal leaves neither old nor half-read
    // records behind.
    SignatureTable table = sampleTable();
    QVERIFY(!readPayload(payload, &table));
    QVERIFY(table.isEmpty());
}

void tst_duplicateCache::storeKeepsFolders()
{
    QTemporaryDir root;
    const SignatureTable table = sampleTable();
    {
        // This object is gone at the end of the block, so whatever the second one loads comes from
        // disk.
        duplicateCache cache;
        QVERIFY(cache.setUp(root.path()));
        QCOMPARE(cache.cacheFolderPath(),
                 root.filePath(QStringLiteral("dupcache")) + QLatin1Char('/'));
        cache.save(QStringLiteral("/p"), table);
        cache.save(QStringLiteral("/q"), {});
    }
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("dupcache/mastercache.vlu"))));
    duplicateCache again;
    QVERIFY(again.setUp(root.path()));
    QCOMPARE(again.load(QStringLiteral("/p")), table);
    // A folder saved with no records and one that was never saved both load as an empty table.
    QVERIFY(again.load(QStringLiteral("/q")).isEmpty());
    QVERIFY(again.load(QStringLiteral("/r")).isEmpty());
}

void tst_duplicateCache::secondSearchReadsNoImageFile_data()
{
    QTest::addColumn<bool>("bCached");
    QTest::newRow("with the cache") << true;
    // The counter-check: with the same spoilt files and no cache the results must differ,
    // otherwise the first row would prove nothing.
    QTest::newRow("without it, the spoilt files show") << false;
}

void tst_duplicateCache::secondSearchReadsNoImageFile()
{
    QFETCH(bool, bCached);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(duplicateTest::writeDuplicateSet(folder));
    // Beside the photo folder and not inside it, so cache files do not mix with the pictures.
    const QString cacheRoot = root.filePath(QStringLiteral("caches"));
    auto cache = std::make_shared<duplicateCache>();
    QVERIFY(cache->setUp(cacheRoot));

    const duplicateResults cold = searchLoaded(folder, cacheRoot, cache);
    const QStringList described = describe(cold);
    QVERIFY(!cold.groupsFor(duplicateSimilarity::normal).isEmpty());
    // Either file of the identical pair may be the one the other refers to.
    QVERIFY2(described.join(QLatin1Char(' ')).contains(QLatin1String("=original.jpg")) ||
                 described.join(QLatin1Char(' ')).contains(QLatin1String("=copy.jpg")),
             qPrintable(described.join(QLatin1Char('\n'))));

    // Name, length and time survive, so the cached records still match although no file holds a
    // picture any more.
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext())
        QVERIFY(spoil(files.next()));

    // A fresh cache object reads what the first search wrote.
    auto reopened = std::make_shared<duplicateCache>();
    QVERIFY(reopened->setUp(cacheRoot));
    const duplicateResults warm = searchLoaded(folder, cacheRoot, bCached ? reopened : nullptr);
    if (bCached)
        QCOMPARE(describe(warm), described);
    else
        QVERIFY(describe(warm) != described);
}

void tst_duplicateCache::damagedEntryFileCountsAsNotCached()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(duplicateTest::writeDuplicateSet(folder));
    const QString cacheRoot = root.filePath(QStringLiteral("caches"));
    auto cache = std::make_shared<duplicateCache>();
    QVERIFY(cache->setUp(cacheRoot));
    const QStringList cold = describe(searchLoaded(folder, cacheRoot, cache));
    const QDir cacheDir(cache->cacheFolderPath());
    // One folder was searched, so one entry file is expected.
    const QStringList entries = cacheDir.entryList({QStringLiteral("cs*.vlu")}, QDir::Files);
    QCOMPARE(entries.size(), 1);
    QFile entry(cacheDir.filePath(entries.first()));
    QVERIFY(entry.open(QIODevice::ReadWrite));
    const qint64 size = entry.size();
    QVERIFY(entry.resize(size / 2));
    entry.close();

    auto reopened = std::make_shared<duplicateCache>();
    QVERIFY(reopened->setUp(cacheRoot));
    // The halved file loads as an empty table, as if the folder had not been cached.
    QVERIFY(reopened->load(QFileInfo(folder).absoluteFilePath()).isEmpty());
    QCOMPARE(describe(searchLoaded(folder, cacheRoot, reopened)), cold);
    // The search worked everything out again and wrote the entry back under the same name at its
    // full length.
    QCOMPARE(QFileInfo(cacheDir.filePath(entries.first())).size(), size);
    QVERIFY(!reopened->load(QFileInfo(folder).absoluteFilePath()).isEmpty());
}

void tst_duplicateCache::changedFileReplacesItsRecord()
{
    QTemporaryDir root;
    // Made absolute because the test passes this path to load() itself, and it has to match the
    // one the search saved under.
    const QString folder = QFileInfo(root.filePath(QStringLiteral("photos"))).absoluteFilePath();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(duplicateTest::writeDuplicateSet(folder));
    const QString cacheRoot = root.filePath(QStringLiteral("caches"));
    auto cache = std::make_shared<duplicateCache>();
    QVERIFY(cache->setUp(cacheRoot));
    const duplicateResults first = searchLoaded(folder, cacheRoot, cache);
    const int images = int(first.images.size());
    QCOMPARE(cache->load(folder).size(), images);

    // The unrelated picture becomes another copy of the photograph, a day later.
    const QString changed = folder + QStringLiteral("/unrelated.jpg");
    // The later time gives the file a new key. It is read before the removal, while the old file
    // still exists.
    const QDateTime modified = QFileInfo(changed).lastModified().addDays(1);
    // QFile::copy does not overwrite an existing file.
    QVERIFY(QFile::remove(changed));
    QVERIFY(QFile::copy(folder + QStringLiteral("/resized.jpg"), changed));
    QVERIFY(duplicateTest::setModified(changed, modified));
    const duplicateResults second = searchLoaded(folder, cacheRoot, cache);
    // Had the record under the old key been kept beside the new one, there would be one more than
    // there are images.
    QCOMPARE(cache->load(folder).size(), images);
    QStringList names;
    for (const QVector<int> &group : second.groupsFor(duplicateSimilarity::normal))
        for (int i : group)
            names << nameOf(second, i);
    // A stale signature would leave the replaced picture outside the photograph's group.
    QVERIFY2(names.contains(QStringLiteral("unrelated.jpg")), qPrintable(names.join(u' ')));
}

QTEST_MAIN(tst_duplicateCache)
#include "tst_duplicatecache.moc"
