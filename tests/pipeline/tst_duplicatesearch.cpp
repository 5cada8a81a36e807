/*
 * Checks the duplicate search in three ways: whole runs over a folder loaded through a worker
 * session, runs over candidates made up in memory, and direct calls of its static helpers. A run
 * takes candidates, starts the search, waits for its finished signal in the event loop and then
 * reads results(), whose groups hold indices into results().images. The slots that load files
 * share one folder of pictures, written once by initTestCase(), while each takes a temporary cache
 * of its own. Tests that stop a search use a hook that holds one candidate back until the abort,
 * so that they do not depend on timing.
 */
#include "duplicatefixtures.h"
#include "workersession.h"

#include "pipeline/duplicatesearch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace {

QString nameOf(const duplicateResults &results, int index)
{
    return QFileInfo(results.images.at(index).path).fileName();
}

// Replaces the indices of each group by file names and keeps the order of groups and of members,
// so a comparison with an expected list checks the keep order as well as the membership.
QVector<QStringList> groupNames(const duplicateResults &results, duplicateSimilarity similarity)
{
    QVector<QStringList> names;
    for (const QVector<int> &group : results.groupsFor(similarity)) {
        QStringList members;
        for (int index : group)
            members << nameOf(results, index);
        names << members;
    }
    return names;
}

// Breaks groups down into their unordered pairs; a < b admits each pair once. A group of c, a and
// b gives a|b, a|c and b|c. Sets of pairs can be tested for containment even where a looser
// similarity joins two groups into one, which sets of whole groups could not.
QSet<QString> pairsOf(const QVector<QStringList> &groups)
{
    QSet<QString> pairs;
    for (const QStringList &group : groups)
        for (const QString &a : group)
            for (const QString &b : group)
                if (a < b)
                    pairs.insert(a + QLatin1Char('|') + b);
    return pairs;
}

// Only the fields that the keep order test varies are set. Day 0 is 1 January 2024 and day 5 is 6
// January; a negative day leaves the date invalid, which stands for an unknown one.
duplicateImage imageOf(const char *path, QSize pixels, qint64 fileSize, int day)
{
    duplicateImage image;
    image.path = QString::fromLatin1(path);
    image.pixelSize = pixels;
    image.fileSize = fileSize;
    image.modified = day < 0 ? QDateTime() : QDateTime(QDate(2024, 1, 1).addDays(day), QTime(8, 0));
    return image;
}

// A short write counts as failure. The file is closed when it goes out of scope, which flushes its
// buffer, so the bytes can be read by path as soon as this returns.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_duplicateSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void groupsOfTheLoadedCopies_data();
    void groupsOfTheLoadedCopies();
    void similaritiesNest();
    void groupsAsTheIndexFindsThem_data();
    void groupsAsTheIndexFindsThem();
    void coldAndWarmLoadsAgree();
    void identicalCopiesConfirmedByContent();
    void describesGroupMembersOnly();
    void keepOrder_data();
    void keepOrder();
    void sameBytes_data();
    void sameBytes();
    void pixelSize_data();
    void pixelSize();
    void candidatesLeaveOutWhatIsNotShown();
    void abortDeliversNothing();
    void destroyedMidSearch();
    void restartReplacesTheRunningSearch();
    void noCandidates();

private:
    duplicateResults searchLoaded(const QString &cacheRoot, int threads, bool *bFromCache = nullptr);
    // Must live as long as the tests do: the folder of pictures lies inside it and is deleted
    // together with it.
    QTemporaryDir root;
    QString folder;
};

void tst_duplicateSearch::initTestCase()
{
    QVERIFY(root.isValid());
    folder = root.filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(duplicateTest::writeDuplicateSet(folder));
}

// Loads the folder through the worker, takes the candidates in one locked
// step and runs the search to its end.
duplicateResults tst_duplicateSearch::searchLoaded(const QString &cacheRoot, int threads, bool *bFromCache)
{
    // A load that fails or does not settle gives empty results and leaves *bFromCache untouched;
    // callers notice it by the number of images or by the missing groups.
    Session session(cacheRoot);
    if (!session.load({folder}) || !session.settle())
        return {};
    QVector<duplicateCandidate> candidates;
    {
        // The view ends with this block, so the collection is not held locked while the search
        // runs; from here on only the candidates are used.
        imageCollection::lockedView images = session.collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
    }
    // A candidate with JPEG data counts as one whose thumbnail came from the cache. One without it
    // turns the answer to false for the whole load; with no candidates at all it stays true.
    if (bFromCache) {
        *bFromCache = true;
        for (const duplicateCandidate &candidate : candidates)
            *bFromCache = *bFromCache && !candidate.jpegData.isEmpty();
    }
    duplicateSearch search;
    search.setThreadCount(threads);
    // The spy has to be connected before start(), or an early signal would go uncounted.
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start(candidates);
    // A search that is not done within a minute, times the wait factor, also ends in empty
    // results.
    if (!finished.wait(60000 * VELUMO_WAIT_FACTOR))
        return {};
    return search.results();
}

// Both rows expect the same groups in the same order, so the outcome must not depend on how the
// threads share the work.
void tst_duplicateSearch::groupsOfTheLoadedCopies_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four threads") << 4;
}

void tst_duplicateSearch::groupsOfTheLoadedCopies()
{
    QFETCH(int, threads);
    QTemporaryDir cache;
    const duplicateResults results = searchLoaded(cache.path(), threads);
    // Pictures that belong to no group keep their place in the images too, so all eight files are
    // listed.
    QCOMPARE(results.images.size(), 8);
    const QVector<QStringList> normal = groupNames(results, duplicateSimilarity::normal);
    QCOMPARE(normal, QVector<QStringList>{duplicateTest::samePhotoInKeepOrder()});
    // The two outsiders are looked for at loose as well, where a wrong link is likeliest to show.
    // Only normal has its exact groups compared above.
    for (const QVector<QStringList> &groups :
         {groupNames(results, duplicateSimilarity::strict), normal, groupNames(results, duplicateSimilarity::loose)})
        for (const QStringList &group : groups) {
            QVERIFY2(!group.contains(QStringLiteral("mirrored.jpg")), qPrintable(group.join(u' ')));
            QVERIFY2(!group.contains(QStringLiteral("unrelated.jpg")), qPrintable(group.join(u' ')));
        }
}

// A pair linked at one similarity must stay linked at the next looser one: strict lies within
// normal, and normal within loose.
void tst_duplicateSearch::similaritiesNest()
{
    QTemporaryDir cache;
    const duplicateResults results = searchLoaded(cache.path(), 2);
    const QSet<QString> strict = pairsOf(groupNames(results, duplicateSimilarity::strict));
    const QSet<QString> normal = pairsOf(groupNames(results, duplicateSimilarity::normal));
    const QSet<QString> loose = pairsOf(groupNames(results, duplicateSimilarity::loose));
    // Keeps the next check from passing for nothing: an empty strict set would be contained in any
    // other.
    QVERIFY(strict.contains(QStringLiteral("copy.jpg|original.jpg")));
    QVERIFY(normal.contains(strict));
    QVERIFY(loose.contains(normal));
}

void tst_duplicateSearch::groupsAsTheIndexFindsThem_data()
{
    QTest::addColumn<int>("similarity");
    // The similarity travels as an int, a type that a test column takes without registration; the
    // test casts it back.
    QTest::newRow("strict") << int(duplicateSimilarity::strict);
    QTest::newRow("normal") << int(duplicateSimilarity::normal);
    QTest::newRow("loose") << int(duplicateSimilarity::loose);
}

// Pictures re-toned step by step, so that each similarity links a different
// part of each chain: the groups must be exactly the index's own.
void tst_duplicateSearch::groupsAsTheIndexFindsThem()
{
    QFETCH(int, similarity);
    QVector<duplicateCandidate> candidates;
    // Twelve photos in six steps make 72 candidates.
    for (int seed = 1; seed <= 12; ++seed) {
        const QImage photo = duplicateTest::photoLike(seed, QSize(128, 96));
        for (int step = 0; step < 6; ++step) {
            // Shares its pixels with photo until scanLine() detaches it, so each step starts from
            // the untouched photo and the shifts do not add up.
            QImage toned = photo;
            // The stride of a chain depends on its seed: seed 3 moves by 9 a step and reaches 45,
            // seed 1 moves by 18 up to 90, seed 2 by 27 up to 135. That spreads the distances
            // between neighbours, so the similarities cut the chains at different places.
            const int shift = step * 9 * ((seed % 3) + 1);
            for (int y = 0; y < toned.height(); ++y) {
                // Reading the row as QRgb needs a 32-bit image, so photoLike() has to deliver one.
                QRgb *row = reinterpret_cast<QRgb *>(toned.scanLine(y));
                for (int x = 0; x < toned.width(); ++x)
                    row[x] = qRgb(qBound(0, qRed(row[x]) + shift - x / 4, 255), qBound(0, qGreen(row[x]) + shift, 255),
                                  qBound(0, qBlue(row[x]) - shift + y / 3, 255));
            }
            duplicateCandidate candidate;
            // The path is made up: the signature must come from the thumbnail and the features
            // alone, which the check of bSigned below confirms.
            candidate.path = QStringLiteral("/nowhere/%1-%2.jpg").arg(seed).arg(step);
            candidate.thumbnail = toned;
            // Only odd features move with the step. For seed 1 and f = 1 the base is (97 + 13) %
            // 300 = 110, and step 2 raises it to 190; even ones stay at their base throughout the
            // chain.
            for (int f = 0; f < FeatureVector::size; ++f)
                candidate.features[f] = double((seed * 97 + f * 13) % 300) + step * 40.0 * (f % 2);
            candidates << candidate;
        }
    }
    duplicateSearch search;
    search.setThreadCount(3);
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start(candidates);
    QVERIFY(finished.wait(30000));
    const duplicateResults &results = search.results();
    // Filled in the order of results.images, so that an index in the direct groups means the same
    // picture as one in the search's groups.
    std::vector<duplicateSignatureOf> signatures;
    for (const duplicateImage &image : results.images) {
        QVERIFY(image.bSigned);
        signatures.push_back(image.signature);
    }
    // Sorts the paths within a group and puts the groups into a set, so that only membership is
    // compared and not the order, in which the two sides may differ.
    auto asSets = [&results](const auto &groups) {
        QSet<QStringList> sets;
        for (const auto &group : groups) {
            QStringList paths;
            for (int index : group)
                paths << results.images.at(index).path;
            paths.sort();
            sets << paths;
        }
        return sets;
    };
    const auto direct = findDuplicateGroups(signatures, limitsFor(duplicateSimilarity(similarity)), 1);
    QCOMPARE(asSets(results.groupsFor(duplicateSimilarity(similarity))), asSets(direct));
    // The sets above would swallow a group delivered twice; comparing the plain counts catches it.
    QCOMPARE(results.groupsFor(duplicateSimilarity(similarity)).size(), int(direct.size()));
    // Biggest first.
    const auto &groups = results.groupsFor(duplicateSimilarity(similarity));
    for (int i = 1; i < groups.size(); ++i)
        QVERIFY(groups.at(i - 1).size() >= groups.at(i).size());
}

// Both loads use the same cache folder: the first one fills it, the second one has to find its
// thumbnails there. Paths, hashes and groups must come out the same from either source, and in the
// same order.
void tst_duplicateSearch::coldAndWarmLoadsAgree()
{
    QTemporaryDir cache;
    bool bFromCache = true;
    const duplicateResults cold = searchLoaded(cache.path(), 3, &bFromCache);
    // Overwrites the flag of the cold load, so the check below speaks of this load only.
    const duplicateResults warm = searchLoaded(cache.path(), 3, &bFromCache);
    QVERIFY2(bFromCache, "the second load took its thumbnails from the cache");
    QCOMPARE(warm.images.size(), cold.images.size());
    for (int i = 0; i < cold.images.size(); ++i) {
        QCOMPARE(warm.images.at(i).path, cold.images.at(i).path);
        QCOMPARE(warm.images.at(i).signature.hash, cold.images.at(i).signature.hash);
    }
    for (duplicateSimilarity similarity :
         {duplicateSimilarity::strict, duplicateSimilarity::normal, duplicateSimilarity::loose})
        QCOMPARE(groupNames(warm, similarity), groupNames(cold, similarity));
}

void tst_duplicateSearch::identicalCopiesConfirmedByContent()
{
    QTemporaryDir cache;
    const duplicateResults results = searchLoaded(cache.path(), 2);
    QSet<QString> identical;
    for (int i = 0; i < results.images.size(); ++i) {
        // Holds the index of the image with the same bytes, or -1 for none.
        const int original = results.images.at(i).identicalTo;
        if (original >= 0)
            identical << nameOf(results, original) + QLatin1String(" = ") + nameOf(results, i);
    }
    // Listed by name, the copy comes first and is the one compared against.
    QCOMPARE(identical, QSet<QString>{QStringLiteral("copy.jpg = original.jpg")});
}

// Pixel size, icon and date are filled in for pictures that are in a group and stay at their empty
// defaults for the rest, while the signature is made for all of them.
void tst_duplicateSearch::describesGroupMembersOnly()
{
    QTemporaryDir cache;
    const duplicateResults results = searchLoaded(cache.path(), 2);
    for (int i = 0; i < results.images.size(); ++i) {
        const duplicateImage &image = results.images.at(i);
        const bool bMember = duplicateTest::samePhotoInKeepOrder().contains(nameOf(results, i));
        QCOMPARE(image.pixelSize.isValid(), bMember);
        QCOMPARE(!image.icon.isNull(), bMember);
        QCOMPARE(image.modified.isValid(), bMember);
        QVERIFY(image.bSigned);
        if (bMember) {
            // Decodes the whole picture, as a measure independent of the way the search finds the
            // size.
            QCOMPARE(image.pixelSize, QImage(image.path).size());
            QCOMPARE(image.modified, QFileInfo(image.path).lastModified());
            QVERIFY(std::max(image.icon.width(), image.icon.height()) <= duplicateSearch::iconSide);
        }
    }
}

void tst_duplicateSearch::keepOrder_data()
{
    QTest::addColumn<QSize>("pixelsA");
    QTest::addColumn<qint64>("sizeA");
    QTest::addColumn<int>("dayA");
    QTest::addColumn<QSize>("pixelsB");
    QTest::addColumn<qint64>("sizeB");
    QTest::addColumn<int>("dayB");
    QTest::addColumn<bool>("bAFirst");
    QTest::newRow("more pixels beat a larger file") << QSize(4000, 3000) << qint64(100) << 5 << QSize(2000, 1500)
                                                    << qint64(900) << 1 << true;
    // The count of pixels decides, not the longer side: 3000 x 4000 is 12,000,000 and beats 4000 x
    // 2999 with 11,996,000, although both have a side of 4000.
    QTest::newRow("more pixels, other aspect") << QSize(3000, 4000) << qint64(100) << 5 << QSize(4000, 2999)
                                               << qint64(100) << 1 << true;
    // QSize() is invalid. It loses to a mere 100 pixels although its file is the larger and the
    // older one.
    QTest::newRow("unknown size loses") << QSize() << qint64(900) << 1 << QSize(10, 10) << qint64(100) << 5
                                        << false;
    QTest::newRow("equal pixels: larger file") << QSize(800, 600) << qint64(200) << 9 << QSize(800, 600)
                                               << qint64(199) << 1 << true;
    // Day 1 is before day 9, so b comes first; pixels and file size leave the choice to the date.
    QTest::newRow("equal pixels and file: older") << QSize(800, 600) << qint64(200) << 9 << QSize(800, 600)
                                                  << qint64(200) << 1 << false;
    // Day -1 gives an invalid date, which must lose to a known one instead of sorting as the
    // earliest.
    QTest::newRow("unknown date is not the oldest") << QSize(800, 600) << qint64(200) << -1 << QSize(800, 600)
                                                    << qint64(200) << 30 << false;
    QTest::newRow("all equal: path") << QSize(800, 600) << qint64(200) << 3 << QSize(800, 600) << qint64(200) << 3
                                     << true;
}

void tst_duplicateSearch::keepOrder()
{
    QFETCH(QSize, pixelsA);
    QFETCH(qint64, sizeA);
    QFETCH(int, dayA);
    QFETCH(QSize, pixelsB);
    QFETCH(qint64, sizeB);
    QFETCH(int, dayB);
    QFETCH(bool, bAFirst);
    const duplicateImage a = imageOf("/photos/a.jpg", pixelsA, sizeA, dayA);
    const duplicateImage b = imageOf("/photos/b.jpg", pixelsB, sizeB, dayB);
    // Asked both ways round, since a sort needs a strict order: exactly one of the two may come
    // first, even when only the path differs.
    QCOMPARE(duplicateSearch::keepsBefore(a, b), bAFirst);
    QCOMPARE(duplicateSearch::keepsBefore(b, a), !bAFirst);
}

void tst_duplicateSearch::sameBytes_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("bSame");
    // 700 * 1024 + 3 = 716,803 bytes, so that the comparison has to go on well past the start of
    // the file.
    const QByteArray large = QByteArray(700 * 1024, 'x') + "end";
    QByteArray lastDiffers = large;
    lastDiffers[lastDiffers.size() - 1] = 'E';
    QTest::newRow("equal, several chunks") << large << large << true;
    QTest::newRow("last byte differs") << large << lastDiffers << false;
    // One byte shorter, 716,802 against 716,803, and equal up to there: running out of bytes in
    // one file must not count as a match.
    QTest::newRow("one a prefix of the other") << large << large.left(large.size() - 1) << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("first byte differs") << QByteArray("abc") << QByteArray("xbc") << false;
}

void tst_duplicateSearch::sameBytes()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, bSame);
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.bin"));
    const QString b = dir.filePath(QStringLiteral("b.bin"));
    QVERIFY(writeBytes(a, first));
    QVERIFY(writeBytes(b, second));
    QCOMPARE(duplicateSearch::haveSameBytes(a, b), bSame);
    QCOMPARE(duplicateSearch::haveSameBytes(b, a), bSame);
    QVERIFY(!duplicateSearch::haveSameBytes(a, dir.filePath(QStringLiteral("missing"))));
    // A pipe in a file's place is never read, so it cannot hang the search.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(!duplicateSearch::haveSameBytes(a, pipe));
    // A pipe is not even the same as itself, so equal paths must not be answered with true before
    // the kind of file is checked.
    QVERIFY(!duplicateSearch::haveSameBytes(pipe, pipe));
}

void tst_duplicateSearch::pixelSize_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("jpeg") << "jpeg" << QSize(321, 123);
    // The name ends in .jpg throughout, so the size must be found from the content and not from
    // the suffix.
    QTest::newRow("png named jpg") << "png" << QSize(321, 123);
    QTest::newRow("garbage") << "garbage" << QSize();
    QTest::newRow("empty file") << "empty" << QSize();
    QTest::newRow("pipe") << "pipe" << QSize();
    QTest::newRow("folder") << "folder" << QSize();
    QTest::newRow("missing") << "missing" << QSize();
}

void tst_duplicateSearch::pixelSize()
{
    QFETCH(QString, kind);
    QFETCH(QSize, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.jpg"));
    const QImage picture = duplicateTest::photoLike(3, QSize(321, 123));
    // The kind "missing" matches no branch and leaves the path without a file. The length 16 of
    // the garbage takes in the closing null of its literal.
    if (kind == QLatin1String("jpeg"))
        QVERIFY(picture.save(path, "JPEG", 80));
    else if (kind == QLatin1String("png"))
        QVERIFY(picture.save(path, "PNG"));
    else if (kind == QLatin1String("garbage"))
        QVERIFY(writeBytes(path, QByteArray("\xff\xd8\xff\xe0 not really", 16)));
    else if (kind == QLatin1String("empty"))
        QVERIFY(writeBytes(path, QByteArray()));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    // Nobody writes to the pipe, so opening it for plain reading would block here for good.
    // Whatever yields no size must give the invalid QSize().
    QCOMPARE(duplicateSearch::pixelSizeOf(path), expected);
}

void tst_duplicateSearch::candidatesLeaveOutWhatIsNotShown()
{
    QTemporaryDir cache;
    Session session(cache.path());
    QVERIFY(session.load({folder}));
    QVERIFY(session.settle());
    QSet<QString> expected;
    {
        imageCollection::lockedView images = session.collection.locked();
        int i = 0;
        // Entries 1 to 4 each get one reason to be left out, so a single missed condition shows up
        // as one extra path. Entries 0, 5, 6 and 7 stay expected.
        for (imageEntry &entry : images.visibleList()) {
            const QString name = entry.fileInfo.fileName();
            if (i == 1)
                entry.flags |= imageEntry::flagHidden;
            else if (i == 2)
                entry.flags |= imageEntry::flagRemoved;
            else if (i == 3)
                entry.flags |= imageEntry::flagLoadFailed;
            else if (i == 4)
                entry.flags &= ~imageEntry::flagHasFeatures;
            else
                expected << entry.fileInfo.absoluteFilePath();
            ++i;
        }
        // Confirms that the list was long enough for each of the four changes to be made.
        QCOMPARE(i, 8);
    }
    QVector<duplicateCandidate> candidates;
    {
        imageCollection::lockedView images = session.collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
        for (const duplicateCandidate &candidate : candidates) {
            // The handle is resolved while the view still holds the lock, and must lead back to
            // the entry that the candidate was taken from.
            const imageEntry *entry = images.resolve(candidate.handle);
            QVERIFY(entry);
            QCOMPARE(entry->fileInfo.absoluteFilePath(), candidate.path);
            QCOMPARE(candidate.fileSize, QFileInfo(candidate.path).size());
            QVERIFY(!candidate.jpegData.isEmpty() || !candidate.thumbnail.isNull());
        }
    }
    QSet<QString> taken;
    for (const duplicateCandidate &candidate : candidates)
        taken << candidate.path;
    QCOMPARE(taken, expected);
}

namespace {

// Candidates enough that a search is surely still running when it is
// stopped: its first candidate waits for the stop.
QVector<duplicateCandidate> manyCandidates(int count)
{
    QVector<duplicateCandidate> candidates;
    const QImage thumbnail = duplicateTest::photoLike(4, QSize(128, 96));
    for (int i = 0; i < count; ++i) {
        duplicateCandidate candidate;
        candidate.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
        candidate.thumbnail = thumbnail;
        candidate.fileSize = 1000;
        candidates << candidate;
    }
    return candidates;
}

// Holds the first candidate until its search is aborted and lets the others pass. The hook keeps a
// pointer to the latch, so the latch must be declared before the search in order to outlive its
// threads.
struct stopLatch
{
    std::atomic<int> entered{0};
    std::atomic<bool> bSawAbort{false};
    std::function<void(const std::function<bool()> &)> hook()
    {
        return [this](const std::function<bool()> &aborted) {
            // fetch_add returns the old value, so just one caller across all threads sees 0 and
            // stays to wait.
            if (entered.fetch_add(1) != 0)
                return;
            while (!aborted())
                std::this_thread::yield();
            bSawAbort = true;
        };
    }
};

} // namespace

void tst_duplicateSearch::abortDeliversNothing()
{
    stopLatch latch;
    duplicateSearch search;
    search.setThreadCount(2);
    search.setCandidateHook(latch.hook());
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start(manyCandidates(200));
    QVERIFY(search.isRunning());
    // The abort is worth testing only once a thread sits in the hook; before that it might hit a
    // search that has not begun its work.
    QTRY_VERIFY(latch.entered.load() > 0);
    search.abort();
    // Must hold at once, while the held task may still be on its way out.
    QVERIFY(!search.isRunning());
    QTRY_VERIFY(latch.bSawAbort.load());
    // Whatever the aborted tasks still do, nothing of theirs arrives.
    search.setCandidateHook({});
    // An empty search brings the one signal that is expected. Its zero images also tell it from
    // the aborted search with its 200.
    search.start({});
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(search.results().images.size(), 0);
    // Gives a late signal of the aborted search the chance to arrive before the count is checked
    // again.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void tst_duplicateSearch::destroyedMidSearch()
{
    stopLatch latch;
    // Held by pointer so that the test can destroy the search at a chosen moment, while the latch
    // is still there to be asked.
    auto search = std::make_unique<duplicateSearch>();
    search->setThreadCount(3);
    search->setCandidateHook(latch.hook());
    search->start(manyCandidates(500));
    QTRY_VERIFY(latch.entered.load() > 0);
    // Joins the threads; the waiting task ends at the abort.
    search.reset();
    // Checked without waiting: once the destructor has returned, the held task must already have
    // ended.
    QVERIFY(latch.bSawAbort.load());
}

void tst_duplicateSearch::restartReplacesTheRunningSearch()
{
    stopLatch latch;
    duplicateSearch search;
    search.setThreadCount(2);
    search.setCandidateHook(latch.hook());
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start(manyCandidates(300));
    QTRY_VERIFY(latch.entered.load() > 0);
    QVector<duplicateCandidate> two = manyCandidates(2);
    // Started without an abort() first, so start() itself has to stop the running search. The hook
    // is still set but holds nothing now, since entered is past 0.
    search.start(two);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY(latch.bSawAbort.load());
    QCOMPARE(search.results().images.size(), 2);
    // Two of one thumbnail: one group at every similarity, and no file to read.
    QCOMPARE(search.results().groupsFor(duplicateSimilarity::normal).size(), 1);
    // The made-up paths have no content to compare, so a shared thumbnail alone must not make the
    // two identical.
    QCOMPARE(search.results().images.at(0).identicalTo, -1);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void tst_duplicateSearch::noCandidates()
{
    duplicateSearch search;
    QSignalSpy finished(&search, &duplicateSearch::finished);
    search.start({});
    // wait() counts only signals that arrive while it runs the event loop, so even an empty search
    // must report from there and not from within start().
    QVERIFY(finished.wait(10000));
    for (const auto &groups : search.results().groups)
        QVERIFY(groups.isEmpty());
}

// Runs with a QCoreApplication only, so nothing here may need a display. The moc output is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_duplicateSearch)
#include "tst_duplicatesearch.moc"
