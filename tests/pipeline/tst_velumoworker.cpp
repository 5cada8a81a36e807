// The worker's load and sorts end to end: thumbnail tables written only when a
// folder changed, stored arrangements restored, bad and changed files, and
// loads on many decode threads equal to loads on one.
#include "workersession.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <utility>

// Most tests run several Sessions on one cache root, each in its own block so that it has ended
// before the next begins. What a later session finds therefore comes from disk. The checks lean on
// two counters, images decoded and tables written, and on the result of loadSortAndSave, which is
// true when a stored arrangement was restored and false when a sort had to run.
class tst_velumoWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tableIsWrittenOnlyWhenTheFolderChanged();
    void emptiedFolderLosesItsTable();
    void storedArrangementIsRestored();
    void lineLoadedOncePerMapRow();
    void parallelLoadEqualsOneThreadLoad_data();
    void parallelLoadEqualsOneThreadLoad();
    void cachedSort_data();
    void cachedSort();
    void saveWithDisabledCache();
    void badFilesStayVisibleAndCached();
    void damagedTableCountsAsNotCached();
    void foreignTableRecordsCostNoDecoding();
    void unreadableFileIsTriedAgain_data();
    void unreadableFileIsTriedAgain();
    void filesChangedAfterListing_data();
    void filesChangedAfterListing();
    void manyFoldersWarmUp_data();
    void manyFoldersWarmUp();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    // Only a path under tmp; the folder does not exist until a session needs it.
    QString cacheRoot;
};

// Runs before every data row. Assigning the new directory destroys the previous one and its files,
// which is why there is no cleanup method; caches never carry over from row to row.
void tst_velumoWorker::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    cacheRoot = tmp->filePath(QStringLiteral("caches"));
}

void tst_velumoWorker::tableIsWrittenOnlyWhenTheFolderChanged()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    const QStringList files = makeFolder(folder, 50);

    {
        Session first(cacheRoot);
        QVERIFY(!first.loadSortAndSave({folder}));
        QCOMPARE(first.worker->decodedImageCount(), 50);
        QCOMPARE(first.worker->thumbnailTableWriteCount(), 1);
        QCOMPARE(first.collection.entryCount(), 50);
        QCOMPARE(first.worker->folderSet.loadedFolders(), QSet<QString>{folder});
        {
            // The extra braces end the locked view before the stored table is read and the session
            // goes away.
            imageCollection::lockedView images = first.collection.locked();
            for (const imageEntry &entry : images.visibleList())
                QCOMPARE(entry.flags, imageEntry::flagLoaded | imageEntry::flagHasFeatures);
        }
        QCOMPARE(storedRecords(cacheRoot, folder), 50);
    }
    {
        Session second(cacheRoot);
        // Nothing changed, so the warm session restores the arrangement, decodes nothing and
        // writes no table. The thumbnail events still come once, for the one folder loaded.
        QVERIFY(second.loadSortAndSave({folder}));
        QCOMPARE(second.worker->decodedImageCount(), 0);
        QCOMPARE(second.worker->thumbnailTableWriteCount(), 0);
        QCOMPARE(second.events.count(QLatin1String("loadingThumbsDBStarted")), 1);
        QCOMPARE(second.events.count(QLatin1String("loadingThumbsDBCompleted")), 1);
        QCOMPARE(second.collection.entryCount(), 50);
    }

    // A new modification time is a new key: that image alone is decoded, its
    // old record pruned, and the stored arrangement no longer fits.
    setModified(files.at(7), QDateTime::currentDateTime().addDays(-3));
    {
        Session touched(cacheRoot);
        QVERIFY(!touched.loadSortAndSave({folder}));
        QCOMPARE(touched.worker->decodedImageCount(), 1);
        QCOMPARE(touched.worker->thumbnailTableWriteCount(), 1);
        QVERIFY(touched.events.contains(QLatin1String("sortCompleted")));
        // Still 50 and not 51: the record under the old key was replaced, not kept beside the new
        // one.
        QCOMPARE(storedRecords(cacheRoot, folder), 50);
    }

    // Another file than the one touched above, so its record is a valid one that only the deletion
    // makes obsolete.
    QVERIFY(QFile::remove(files.at(20)));
    {
        Session deleted(cacheRoot);
        deleted.loadSortAndSave({folder});
        // A deletion leaves nothing to decode, yet the table is written once more to drop the
        // record, from 50 down to 49.
        QCOMPARE(deleted.worker->decodedImageCount(), 0);
        QCOMPARE(deleted.worker->thumbnailTableWriteCount(), 1);
        QCOMPARE(deleted.collection.entryCount(), 49);
        QCOMPARE(storedRecords(cacheRoot, folder), 49);
    }
}

void tst_velumoWorker::emptiedFolderLosesItsTable()
{
    const QString emptied = tmp->filePath(QStringLiteral("a"));
    // A second folder that keeps its images, so the later load still has something to show and its
    // table proves that only the empty folder's was removed.
    const QString other = tmp->filePath(QStringLiteral("b"));
    const QStringList files = makeFolder(emptied, 3);
    makeFolder(other, 3, 10);
    {
        Session first(cacheRoot);
        first.loadSortAndSave({emptied, other});
        QCOMPARE(storedRecords(cacheRoot, emptied), 3);
    }
    for (const QString &file : files)
        QVERIFY(QFile::remove(file));
    {
        Session second(cacheRoot);
        second.loadSortAndSave({emptied, other});
        QCOMPARE(second.collection.entryCount(), 3);
        // The key itself must be gone; a table stored with zero records would not pass.
        QVERIFY(!openThumbsCache(cacheRoot).contains(emptied));
        QCOMPARE(storedRecords(cacheRoot, other), 3);
    }
}

void tst_velumoWorker::storedArrangementIsRestored()
{
    const QString a = tmp->filePath(QStringLiteral("a"));
    const QString b = tmp->filePath(QStringLiteral("b"));
    const QString c = tmp->filePath(QStringLiteral("c"));
    makeFolder(a, 20);
    makeFolder(b, 20, 20);
    makeFolder(c, 20, 40);

    QHash<QString, QPoint> arranged;
    {
        Session first(cacheRoot);
        QVERIFY(!first.loadSortAndSave({a, b}));
        // A hash from text key to cell, so comparing two of them ignores the order in which the
        // images were loaded.
        arranged = first.cells();
    }
    {
        Session again(cacheRoot);
        // The folders come in reverse order and must still find the arrangement stored for {a, b}.
        QVERIFY(again.loadSortAndSave({b, a}));
        QCOMPARE(again.worker->decodedImageCount(), 0);
        QVERIFY(!again.events.contains(QLatin1String("sortingStarted")));
        QCOMPARE(again.cells(), arranged);
    }
    {
        Session three(cacheRoot);
        // A third folder makes another set, which has no arrangement yet and is sorted. Only its
        // own 20 images are decoded; the other 40 come from the tables.
        QVERIFY(!three.loadSortAndSave({a, b, c}));
        QCOMPARE(three.worker->decodedImageCount(), 20);
    }
    {
        Session back(cacheRoot);
        // Saving the arrangement of all three folders must not have replaced the one stored for
        // two.
        QVERIFY(back.loadSortAndSave({a, b}));
        QCOMPARE(back.cells(), arranged);
    }
}

void tst_velumoWorker::lineLoadedOncePerMapRow()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 100);
    Session session(cacheRoot);
    QVERIFY(session.load({folder}));
    QCOMPARE(session.mapSide(), 12);
    // One event per full row: 100 images on a map 12 wide fill 8 rows with 96, and the 4 left over
    // raise none.
    QCOMPARE(session.events.count(QLatin1String("lineLoaded")), 8);
    QCOMPARE(session.events.first(), QLatin1String("loadingStarted"));
    QCOMPARE(session.events.last(), QLatin1String("loadCompleted"));
    imageCollection::lockedView images = session.collection.locked();
    // The total is still there after the load; it is not counted down to zero.
    QCOMPARE(images.imagesToLoad(), 100);
}

void tst_velumoWorker::parallelLoadEqualsOneThreadLoad_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("two decode threads") << 2;
    QTest::newRow("three decode threads") << 3;
    QTest::newRow("eight decode threads") << 8;
}

// Decode threads change only when work is done, never what the load leaves:
// the collection, its name order, features and thumbnails, the table written
// and the arrangement of the colour sort are those of a one-thread load, for
// a mix of cache hits, new and changed files, failures and both decoders,
// and again for the warm load that follows.
void tst_velumoWorker::parallelLoadEqualsOneThreadLoad()
{
    QFETCH(int, threads);
    const QString a = tmp->filePath(QStringLiteral("a"));
    const QString b = tmp->filePath(QStringLiteral("b"));
    const QStringList cached = makeFolder(a, 20);
    makeFolder(b, 6, 50);
    const QString primed = tmp->filePath(QStringLiteral("primed"));
    {
        Session first(primed);
        // The starting tables come from a single thread, so the number of threads under test has
        // no influence on them. Only load is called, so this session does no sort.
        first.worker->setLoadThreadCount(1);
        QVERIFY(first.load({a, b}));
    }
    // Misses among the hits: new files of both decoders, changed ones and
    // files no decoder reads.
    for (int i = 0; i < 12; ++i)
        writeJpeg(a + QStringLiteral("/new%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100 + i,
                  i % 3 == 0 ? 1200 : 300, i % 3 == 0 ? 900 : 200);
    // Together with the loop above this gives JPEGs of three sizes: 1200 x 900 for i = 0, 3, 6 and
    // 9, 300 x 200 for the other eight, and this one of 100 x 80.
    writeJpeg(a + QStringLiteral("/small.jpg"), 7, 100, 80);
    {
        // Partly transparent and far taller than wide, so alpha and an extreme shape are compared
        // as well.
        QImage png(90, 400, QImage::Format_ARGB32);
        png.fill(QColor(20, 140, 60, 200));
        QVERIFY(png.save(a + QStringLiteral("/tall.png")));
    }
    // Starts with the bytes of a JPEG and then breaks off into text, while text.png has no image
    // header at all.
    writeFile(a + QStringLiteral("/corrupt.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
    writeFile(b + QStringLiteral("/text.png"), QByteArray("plain text"));
    // Changed dates turn three of the 20 stored images into misses in the middle of the hits.
    for (int i : {2, 9, 15})
        setModified(cached.at(i), QDateTime::currentDateTime().addDays(-2));

    const QString rootOne = tmp->filePath(QStringLiteral("one"));
    const QString rootMany = tmp->filePath(QStringLiteral("many"));
    // Each session gets its own copy of the same cache, so both start from equal tables and
    // neither sees what the other writes.
    copyFolder(primed, rootOne);
    copyFolder(primed, rootMany);
    Session one(rootOne);
    one.worker->setLoadThreadCount(1);
    Session many(rootMany);
    many.worker->setLoadThreadCount(threads);

    QVERIFY(!one.loadSortAndSave({a, b}));
    QVERIFY(!many.loadSortAndSave({a, b}));
    // The last 4 are small.jpg, tall.png, corrupt.jpg and text.png: files that fail to decode
    // still count as entries.
    QCOMPARE(one.collection.entryCount(), 20 + 6 + 12 + 4);
    QCOMPARE(many.worker->decodedImageCount(), one.worker->decodedImageCount());
    // A failing check in here returns from the lambda only, so the caller has to ask
    // currentTestFailed before it goes on.
    const auto compare = [&] {
        const Session::Snapshot expected = one.snapshot();
        const Session::Snapshot got = many.snapshot();
        QCOMPARE(got.paths, expected.paths);
        QCOMPARE(got.byName, expected.byName);
        QCOMPARE(got.flags, expected.flags);
        QCOMPARE(got.features, expected.features);
        QCOMPARE(got.cells, expected.cells);
        // Each entry's whole thumbnail, then its small copy.
        QCOMPARE(got.thumbnails.size(), expected.thumbnails.size());
        // The list holds two images per entry, the whole thumbnail and the small one, hence i / 2
        // for the path: items 6 and 7 belong to path 3.
        for (int i = 0; i < expected.thumbnails.size(); ++i)
            QVERIFY2(got.thumbnails.at(i) == expected.thumbnails.at(i), qPrintable(expected.paths.at(i / 2)));
        for (const QString &folder : {a, b}) {
            // Tables are compared byte by byte, so even a different order of records would fail.
            // The check for empty keeps two missing tables from counting as equal.
            const QByteArray table = storedTableBytes(rootOne, folder);
            QVERIFY(!table.isEmpty());
            QVERIFY2(storedTableBytes(rootMany, folder) == table, qPrintable(folder));
        }
    };
    compare();
    if (QTest::currentTestFailed())
        return;
    // The events must match in order too, not just in number.
    QCOMPARE(one.events, many.events);

    // The warm load: every thumbnail from the tables, the arrangement restored.
    one.worker->folderSet.clearLoadedFolders();
    // The folders stay in the set and merely count as not loaded, so the calls below can pass an
    // empty list and still load both.
    many.worker->folderSet.clearLoadedFolders();
    one.events.clear();
    many.events.clear();
    QVERIFY(one.loadSortAndSave({}));
    QVERIFY(many.loadSortAndSave({}));
    QCOMPARE(many.events, one.events);
    compare();
}

void tst_velumoWorker::cachedSort_data()
{
    // Number written to the hidden-in-place count; bDropOne removes an entry, and closing is the
    // event expected last.
    QTest::addColumn<int>("hidden");
    QTest::addColumn<bool>("bDropOne");
    QTest::addColumn<QString>("closing");
    QTest::newRow("nothing hidden, restored") << 0 << false << QStringLiteral("loadSortCompleted");
    QTest::newRow("hidden in place, sorted") << 2 << false << QStringLiteral("sortCompleted");
    QTest::newRow("one entry fewer than stored, sorted") << 0 << true << QStringLiteral("sortCompleted");
}

void tst_velumoWorker::cachedSort()
{
    QFETCH(int, hidden);
    QFETCH(bool, bDropOne);
    QFETCH(QString, closing);
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 30);
    Session session(cacheRoot);
    QVERIFY(!session.loadSortAndSave({folder}));
    const QHash<QString, QPoint> arranged = session.cells();
    {
        // Sends every entry to cell 0,0, so cells equal to the saved ones afterwards can only come
        // from the stored arrangement. The view ends with this block, before the sort starts.
        imageCollection::lockedView images = session.collection.locked();
        for (imageEntry &entry : images.visibleList())
            entry.gridX = entry.gridY = 0;
        // Only the count is set and no entry is really hidden; the count alone must be enough to
        // cause a real sort.
        images.hiddenInPlaceCount() = hidden;
        if (bDropOne) {
            // byName holds pointers into the visible list, so the pointer goes first; after
            // pop_back it would point to a destroyed entry.
            images.byName().removeOne(&images.visibleList().back());
            images.visibleList().pop_back();
        }
    }
    // Forgets the events of the first load, so that first and last below speak of the cached sort
    // alone.
    session.events.clear();
    session.worker->startCachedSort(1);
    // sortAborted is among the awaited events so that an abort ends the wait and then fails on the
    // closing event.
    QVERIFY(session.waitForAny({QStringLiteral("loadSortCompleted"), QStringLiteral("sortCompleted"),
                                QStringLiteral("sortAborted")}));
    QCOMPARE(session.events.last(), closing);
    if (closing == QLatin1String("loadSortCompleted")) {
        QVERIFY(!session.events.contains(QLatin1String("sortingStarted")));
        QCOMPARE(session.cells(), arranged);
    } else {
        QCOMPARE(session.events.first(), QLatin1String("sortingStarted"));
    }
}

void tst_velumoWorker::saveWithDisabledCache()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 5);
    // A root under a plain file can never be made.
    const QString blocker = tmp->filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    Session session(blocker + QStringLiteral("/caches"));
    // An empty path is how the worker shows that a cache could not be set up.
    QVERIFY(session.worker->thumbnailCacheFolder().isEmpty());
    QVERIFY(session.worker->sortCacheFolder().isEmpty());
    // Without a cache the images still load and sort, and the save still reports its start and
    // completion, so whoever waits for saveCompleted is not left hanging.
    QVERIFY(!session.loadSortAndSave({folder}));
    QCOMPARE(session.collection.entryCount(), 5);
    QVERIFY(session.events.contains(QLatin1String("savingStarted")));
    QCOMPARE(session.events.last(), QLatin1String("saveCompleted"));
}

void tst_velumoWorker::badFilesStayVisibleAndCached()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 4);
    {
        QFile corrupt(folder + QStringLiteral("/corrupt.jpg"));
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(" not really a JPEG"));
    }
    // A sliver: its thumbnail is stretched to the 8 pixels the features need.
    QImage narrow(2, 600, QImage::Format_RGB32);
    narrow.fill(Qt::red);
    QVERIFY(narrow.save(folder + QStringLiteral("/narrow.png")));

    // Run on the cold and on the warm session, so entries read from the table must look just like
    // freshly decoded ones.
    const auto check = [&](Session &session) {
        QCOMPARE(session.collection.entryCount(), 6);
        imageCollection::lockedView images = session.collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            // After the load an entry keeps its small thumbnail and the JPEG bytes but not the
            // full image, which has to be decoded from those bytes when needed.
            QVERIFY(entry.thumbnail.isNull());
            QVERIFY(!entry.smallThumbnail.isNull());
            QVERIFY(!decodeThumbnailBytes(entry.jpegData).isNull());
            QVERIFY(entry.hasFlag(imageEntry::flagLoaded));
            const bool bCorrupt = entry.fileInfo.fileName() == QLatin1String("corrupt.jpg");
            // Only corrupt.jpg counts as failed; the 2 pixel wide image is odd but valid. Both
            // have a thumbnail and a place on the map.
            QCOMPARE(entry.hasFlag(imageEntry::flagLoadFailed), bCorrupt);
            QVERIFY(entry.gridX >= 0 && entry.gridX < images.mapSide());
        }
    };
    {
        Session first(cacheRoot);
        QVERIFY(!first.loadSortAndSave({folder}));
        QCOMPARE(first.worker->decodedImageCount(), 6);
        check(first);
    }
    {
        Session second(cacheRoot);
        QVERIFY(second.loadSortAndSave({folder}));
        // The failure was stored as well, so the corrupt file is not tried again as long as it
        // stays the same.
        QCOMPARE(second.worker->decodedImageCount(), 0);
        check(second);
    }
}

void tst_velumoWorker::damagedTableCountsAsNotCached()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 10);
    {
        Session first(cacheRoot);
        first.loadSortAndSave({folder});
    }
    {
        CacheStore store = openThumbsCache(cacheRoot);
        QFile entryFile(store.cacheFolderPath() + store.entryFileName(store.record(folder).id));
        // ReadWrite keeps the content; WriteOnly would empty the file on opening, and the resize
        // would then halve nothing.
        QVERIFY(entryFile.open(QIODevice::ReadWrite));
        QVERIFY(entryFile.resize(entryFile.size() / 2));
    }
    {
        Session second(cacheRoot);
        QVERIFY(!second.loadSortAndSave({folder}));
        // Half a table is worth nothing: all 10 images are decoded again, not just those in the
        // lost part, and one write repairs the table.
        QCOMPARE(second.worker->decodedImageCount(), 10);
        QCOMPARE(second.worker->thumbnailTableWriteCount(), 1);
        QCOMPARE(storedRecords(cacheRoot, folder), 10);
    }
}

void tst_velumoWorker::foreignTableRecordsCostNoDecoding()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 5);
    {
        Session first(cacheRoot);
        first.loadSortAndSave({folder});
    }
    {
        // Records of files that are not in the folder, with thumbnail bytes
        // that fail as soon as anyone decodes them.
        CacheStore store = openThumbsCache(cacheRoot);
        ThumbnailTable table;
        // Starts from the real table, so the five valid records stay among the foreign ones.
        QVERIFY(store.load(folder, &table));
        imageEntry foreign;
        foreign.thumbnail = QImage(16, 16, QImage::Format_RGB32);
        foreign.jpegData = QByteArray("no JPEG at all");
        for (int i = 0; i < 300; ++i)
            table.insert(folder + QStringLiteral("/gone%1.jpgWed May 20 03:40:13 1998125").arg(i), foreign);
        store.save(folder, table);
        QCOMPARE(storedRecords(cacheRoot, folder), -1); // a reader that decodes all of them fails
    }
    Session second(cacheRoot);
    QVERIFY(second.loadSortAndSave({folder}));
    // The 300 foreign records neither disturb the five hits nor prevent the restored arrangement;
    // they only cause the one write that removes them.
    QCOMPARE(second.worker->decodedImageCount(), 0);
    QCOMPARE(second.worker->thumbnailTableWriteCount(), 1); // pruned of the foreign records
    QCOMPARE(storedRecords(cacheRoot, folder), 5);
}

void tst_velumoWorker::unreadableFileIsTriedAgain_data()
{
    QTest::addColumn<QString>("kind");
    // storedFirst and storedAgain are the records after each load, out of 4 files of which 3 are
    // good. A file that could not be read is not stored, so it is tried again; one that was read
    // but is no image is stored as failed and left alone.
    QTest::addColumn<int>("storedFirst");
    QTest::addColumn<int>("decodedAgain");
    QTest::addColumn<bool>("bFailedAgain");
    QTest::addColumn<int>("storedAgain");

    QTest::newRow("no read permission, then readable") << QStringLiteral("permission") << 3 << 1 << false << 4;
    // A regular file whose read fails with an I/O error, even for the superuser.
    QTest::newRow("read error") << QStringLiteral("read error") << 3 << 1 << true << 3;
    QTest::newRow("readable but not an image, cached as a failure") << QStringLiteral("content") << 4 << 0 << true << 4;
}

void tst_velumoWorker::unreadableFileIsTriedAgain()
{
    QFETCH(QString, kind);
    QFETCH(int, storedFirst);
    QFETCH(int, decodedAgain);
    QFETCH(bool, bFailedAgain);
    QFETCH(int, storedAgain);

    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 3);
    const QString bad = folder + QStringLiteral("/bad.jpg");
    if (kind == QLatin1String("permission")) {
        writeJpeg(bad, 9);
        QVERIFY(QFile::setPermissions(bad, QFileDevice::Permissions()));
        QFile probe(bad);
        // The superuser can open the file despite its empty permissions, and the row would then
        // test nothing.
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    } else if (kind == QLatin1String("read error")) {
        // Opening works, but a read from the start fails, since nothing is mapped at address 0 of
        // the process.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), bad));
    } else {
        QFile corrupt(bad);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
    }
    // False also when the entry is missing, so true proves three things: the file is listed,
    // marked as failed, and has a thumbnail to show.
    const auto badEntryFailed = [&bad](Session &session) {
        imageCollection::lockedView images = session.collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            if (entry.fileInfo.absoluteFilePath() == bad)
                return entry.hasFlag(imageEntry::flagLoadFailed) && entry.hasThumbnail();
        }
        return false;
    };
    {
        Session first(cacheRoot);
        QVERIFY(first.load({folder}));
        QCOMPARE(first.collection.entryCount(), 4);
        QVERIFY(badEntryFailed(first));
        // The table is already on disk after load alone, with no sort or save.
        QCOMPARE(storedRecords(cacheRoot, folder), storedFirst);
    }
    // A change of permissions leaves the modification time alone, so only the missing record makes
    // the second session decode the file.
    if (kind == QLatin1String("permission"))
        QVERIFY(QFile::setPermissions(bad, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Session second(cacheRoot);
    QVERIFY(second.load({folder}));
    QCOMPARE(second.collection.entryCount(), 4);
    QCOMPARE(second.worker->decodedImageCount(), decodedAgain);
    QCOMPARE(badEntryFailed(second), bFailedAgain);
    QCOMPARE(storedRecords(cacheRoot, folder), storedAgain);
}

void tst_velumoWorker::filesChangedAfterListing_data()
{
    QTest::addColumn<bool>("bDelete");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("decoded");
    // Of 8 files one is gone: 7 entries, all from the table. A changed file stays an entry and
    // costs one decode.
    QTest::newRow("deleted after listing, left out") << true << 7 << 0;
    QTest::newRow("changed after listing, decoded afresh") << false << 8 << 1;
}

void tst_velumoWorker::filesChangedAfterListing()
{
    QFETCH(bool, bDelete);
    QFETCH(int, entries);
    QFETCH(int, decoded);
    const QString folder = tmp->filePath(QStringLiteral("a"));
    const QStringList files = makeFolder(folder, 8);
    {
        Session first(cacheRoot);
        first.loadSortAndSave({folder});
    }
    Session session(cacheRoot);
    // The folder is added by hand and the load started separately, which leaves a gap to change a
    // file after it was listed.
    session.worker->folderSet.addFolder(folder);
    if (bDelete)
        QVERIFY(QFile::remove(files.at(3)));
    else
        setModified(files.at(3), QDateTime::currentDateTime().addDays(-1));
    session.worker->startLoad();
    QVERIFY(session.waitFor("loadCompleted"));
    QCOMPARE(session.collection.entryCount(), entries);
    QCOMPARE(session.worker->decodedImageCount(), decoded);
    // In both rows the files no longer match the stored arrangement, so the positions must not be
    // taken over.
    QVERIFY(!session.positionsValid());
    imageCollection::lockedView images = session.collection.locked();
    // A vanished file must be left out altogether, not kept as a failed entry.
    for (const imageEntry &entry : images.visibleList())
        QVERIFY(!entry.hasFlag(imageEntry::flagLoadFailed));
}

void tst_velumoWorker::manyFoldersWarmUp_data()
{
    QTest::addColumn<int>("folders");
    // The smallest row lies just above the old limit of 254; the others go well past it.
    QTest::newRow("260 folders") << 260;
    QTest::newRow("300 folders") << 300;
    QTest::newRow("1,000 folders") << 1000;
}

// Every folder keeps its thumbnail table past the old limit of 254 records,
// so the second load reads every image from the cache.
void tst_velumoWorker::manyFoldersWarmUp()
{
    QFETCH(int, folders);
    QStringList paths;
    for (int i = 0; i < folders; ++i) {
        // Padded to three digits, so 1,000 folders run from f000 to f999.
        paths << tmp->filePath(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
        QDir().mkpath(paths.last());
        writeJpeg(paths.last() + QStringLiteral("/one.jpg"), i, 16, 12);
    }
    {
        Session cold(cacheRoot);
        // The folders are put into the set directly, so load gets an empty list.
        cold.worker->folderSet.addFolders(paths);
        QVERIFY(cold.load({}));
        QCOMPARE(cold.worker->decodedImageCount(), folders);
        // One image and one table per folder, so both counters equal the number of folders.
        QCOMPARE(cold.worker->thumbnailTableWriteCount(), folders);
    }
    CacheStore thumbs;
    thumbs.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    QVERIFY(thumbs.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot));
    // Every table must still have its key after the cold load; the last row needs room for 1,000
    // of them.
    QCOMPARE(thumbs.keyCount(), folders);
    // The second run shows that a warm load itself removes no table that the next one needs.
    for (int run = 0; run < 2; ++run) {
        Session warm(cacheRoot);
        warm.worker->folderSet.addFolders(paths);
        QVERIFY(warm.load({}));
        QCOMPARE(warm.collection.entryCount(), folders);
        QCOMPARE(warm.worker->decodedImageCount(), 0);
        QCOMPARE(warm.worker->thumbnailTableWriteCount(), 0);
    }
}

QTEST_MAIN(tst_velumoWorker)
#include "tst_velumoworker.moc"
