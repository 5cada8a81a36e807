#include "latchdecoder.h"
#include "pipeline/cachestore.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"
#include "pipeline/workerjob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace {

// How long a worker may take to settle after its job ended or was aborted:
// ample for any machine, short enough that a job ignoring an abort fails
// the test within seconds instead of running into ctest's time-out.
constexpr std::chrono::milliseconds settleLimit(5000 * VELUMO_WAIT_FACTOR);

QString resultText(jobResult result)
{
    switch (result) {
    case jobResult::completed:
        return QStringLiteral("completed");
    case jobResult::aborted:
        return QStringLiteral("aborted");
    case jobResult::restored:
        return QStringLiteral("restored");
    }
    return QString();
}

// What a test job saw while it ran; written on the worker thread, read once
// the worker has settled (the worker's mutex orders the two).
struct jobTrace
{
    bool bRan = false;
    QThread *ranOn = nullptr;
    int entryCount = -1;
};

// A job of the test's own, for the generic starter: notes where it ran and
// what it saw of the collection, then completes, or, when told to, waits
// until its abort checkpoint says so.
class probeJob : public workerJob
{
public:
    probeJob(std::shared_ptr<jobTrace> trace, bool bUntilAborted)
        : trace(std::move(trace)), bUntilAborted(bUntilAborted)
    {
    }
    QString name() const override { return QStringLiteral("probe"); }
    jobResult run(jobContext &context) override
    {
        trace->bRan = true;
        trace->ranOn = QThread::currentThread();
        trace->entryCount = context.collection().entryCount();
        if (!bUntilAborted)
            return jobResult::completed;
        while (!context.abortRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jobResult::aborted;
    }

private:
    const std::shared_ptr<jobTrace> trace;
    const bool bUntilAborted;
};

// A job whose decode ignores the abort: it hands the latch decoder no abort
// check, so it returns only when the test opens the latch.
class latchJob : public workerJob
{
public:
    latchJob(std::shared_ptr<latchDecoder> decoder, QString path)
        : decoder(std::move(decoder)), path(std::move(path))
    {
    }
    QString name() const override { return QStringLiteral("latch"); }
    jobResult run(jobContext &context) override
    {
        decoder->decode(path, 0, {});
        return context.completedUnlessAborted();
    }

private:
    const std::shared_ptr<latchDecoder> decoder;
    const QString path;
};

// Camera-like enough for the JPEG path (larger than a thumbnail), small enough
// that a folder of a hundred is made in a moment. Every image differs in colour.
void writeJpeg(const QString &path, int index, int width = 320, int height = 240)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QColor base = QColor::fromHsv((index * 37) % 360, 80 + (index * 13) % 170, 90 + (index * 7) % 160);
    image.fill(base);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 3, base.darker(150 + index % 50));
    painter.end();
    QVERIFY(image.save(path, "JPG", 90));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList makeFolder(const QString &path, int count, int firstIndex = 0)
{
    QDir().mkpath(path);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = path + QStringLiteral("/img%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        writeJpeg(file, firstIndex + i);
        files << file;
    }
    return files;
}

// One run of the program: a collection and its worker, with the worker's
// signals recorded through queued connections, as the sorting view gets them.
struct Session {
    imageCollection collection;
    std::unique_ptr<velumoWorker> worker;
    QObject receiver;
    QStringList events;
    QStringList closes; // jobClosed, as "name: result"

    explicit Session(const QString &cacheRoot) : worker(std::make_unique<velumoWorker>(collection, cacheRoot))
    {
        const auto record = [this](void (velumoWorker::*signal)(), const char *name) {
            QObject::connect(worker.get(), signal, &receiver,
                             [this, name] { events << QLatin1String(name); }, Qt::QueuedConnection);
        };
        record(&velumoWorker::lineLoaded, "lineLoaded");
        record(&velumoWorker::loadingStarted, "loadingStarted");
        record(&velumoWorker::loadingThumbsDBStarted, "loadingThumbsDBStarted");
        record(&velumoWorker::loadingThumbsDBCompleted, "loadingThumbsDBCompleted");
        record(&velumoWorker::loadAborted, "loadAborted");
        record(&velumoWorker::loadCompleted, "loadCompleted");
        record(&velumoWorker::sortingStarted, "sortingStarted");
        record(&velumoWorker::newSort, "newSort");
        record(&velumoWorker::sortAborted, "sortAborted");
        record(&velumoWorker::sortCompleted, "sortCompleted");
        record(&velumoWorker::loadSortCompleted, "loadSortCompleted");
        record(&velumoWorker::savingStarted, "savingStarted");
        record(&velumoWorker::saveCompleted, "saveCompleted");
        QObject::connect(worker.get(), &velumoWorker::jobClosed, &receiver,
                         [this](const QString &name, jobResult result) {
                             closes << name + QStringLiteral(": ") + resultText(result);
                         }, Qt::QueuedConnection);
    }

    // A worker whose job ignores the abort would hang stop() in the
    // worker's destructor: the run ends here instead, at once.
    ~Session()
    {
        if (!worker)
            return;
        worker->abortSilently();
        if (!worker->waitUntilIdle(settleLimit))
            qFatal("the worker did not settle after a silent abort");
    }

    // The worker is idle with nothing queued, and the signals it sent have
    // arrived; false when it did not settle in time.
    bool settle()
    {
        const bool bSettled = worker->waitUntilIdle(settleLimit);
        QCoreApplication::sendPostedEvents();
        return bSettled;
    }

    // Waits until `name` has arrived `times` times in total.
    bool waitFor(const char *name, int times = 1)
    {
        return QTest::qWaitFor([&] { return events.count(QLatin1String(name)) >= times; }, 60000);
    }

    bool waitForAny(const QStringList &names)
    {
        return QTest::qWaitFor([&] {
            return std::any_of(names.begin(), names.end(), [&](const QString &n) { return events.contains(n); });
        }, 60000);
    }

    // Chooses the folders and runs one load to its completion.
    bool load(const QStringList &folders)
    {
        for (const QString &folder : folders)
            worker->folderSet.addFolder(folder);
        const int loads = events.count(QLatin1String("loadCompleted"));
        worker->startLoad();
        return waitFor("loadCompleted", loads + 1);
    }

    // Load, then restore or colour sort and save, as the sorting view chains them.
    // Returns true when the arrangement was restored from the cache.
    bool loadSortAndSave(const QStringList &folders)
    {
        if (!load(folders))
            return false;
        if (positionsValid())
            return true;
        const int sorts = events.count(QLatin1String("sortCompleted"));
        worker->startColorSort(1);
        if (!waitFor("sortCompleted", sorts + 1))
            return false;
        const int saves = events.count(QLatin1String("saveCompleted"));
        worker->startSave();
        waitFor("saveCompleted", saves + 1);
        return false;
    }

    bool positionsValid() { return collection.counts().bColorPositionsValid; }
    int mapSide() { return collection.counts().mapSide; }

    // Everything a load leaves in the collection, in collection order.
    struct Snapshot
    {
        QStringList paths;
        QStringList byName;
        QList<quint32> flags;
        QList<QList<double>> features;
        QList<QImage> thumbnails;
        QList<QPoint> cells;
    };

    Snapshot snapshot()
    {
        Snapshot result;
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            result.paths << entry.fileInfo.absoluteFilePath();
            result.flags << entry.flags;
            result.features << QList<double>(entry.features.values, entry.features.values + FeatureVector::size);
            result.thumbnails << entry.thumbnail;
            result.cells << QPoint(entry.gridX, entry.gridY);
        }
        for (const imageEntry *entry : images.byName())
            result.byName << entry->fileInfo.absoluteFilePath();
        return result;
    }

    QHash<QString, QPoint> cells()
    {
        QHash<QString, QPoint> result;
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList())
            result.insert(entry.fileInfo.fileName() + entry.fileInfo.absolutePath(), QPoint(entry.gridX, entry.gridY));
        return result;
    }
};

CacheStore openThumbsCache(const QString &root)
{
    CacheStore store;
    store.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), root);
    return store;
}

int storedRecords(const QString &root, const QString &folder)
{
    CacheStore store = openThumbsCache(root);
    ThumbnailTable table;
    return store.load(folder, &table) ? table.size() : -1;
}

void copyFolder(const QString &from, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    for (const QFileInfo &info : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir())
            copyFolder(info.absoluteFilePath(), to + QLatin1Char('/') + info.fileName());
        else
            QVERIFY(QFile::copy(info.absoluteFilePath(), to + QLatin1Char('/') + info.fileName()));
    }
}

// The bytes of the thumbnail table stored for folder.
QByteArray storedTableBytes(const QString &root, const QString &folder)
{
    CacheStore store = openThumbsCache(root);
    if (!store.contains(folder))
        return QByteArray();
    QFile file(store.cacheFolderPath() + store.entryFileName(store.record(folder).id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

class tst_velumoWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tableIsWrittenOnlyWhenTheFolderChanged();
    void emptiedFolderLosesItsTable();
    void storedArrangementIsRestored();
    void lineLoadedOncePerMapRow();
    void userAbortDuringLoad_data();
    void userAbortDuringLoad();
    void silentAbortWakesTheWaiter();
    void stopDuringLoadEmitsNothing_data();
    void stopDuringLoadEmitsNothing();
    void parallelLoadEqualsOneThreadLoad_data();
    void parallelLoadEqualsOneThreadLoad();
    void userAbortDuringColourSort();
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
    void abortAfterAStarterStopsTheQueuedLoad_data();
    void abortAfterAStarterStopsTheQueuedLoad();
    void abortSeenByTheSortNamesItsClosingSignal();
    void waitUntilIdleWaitsForAJobJustStarted_data();
    void waitUntilIdleWaitsForAJobJustStarted();
    void customJobClosesWithItsNameAndResult_data();
    void customJobClosesWithItsNameAndResult();
    void jobReplacedBeforeItStartsNeverRuns();
    void waitReportsAJobThatIgnoresTheAbort_data();
    void waitReportsAJobThatIgnoresTheAbort();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString cacheRoot;
};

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
            imageCollection::lockedView images = first.collection.locked();
            for (const imageEntry &entry : images.visibleList())
                QCOMPARE(entry.flags, imageEntry::flagLoaded | imageEntry::flagHasFeatures);
        }
        QCOMPARE(storedRecords(cacheRoot, folder), 50);
    }
    {
        Session second(cacheRoot);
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
        QCOMPARE(storedRecords(cacheRoot, folder), 50);
    }

    QVERIFY(QFile::remove(files.at(20)));
    {
        Session deleted(cacheRoot);
        deleted.loadSortAndSave({folder});
        QCOMPARE(deleted.worker->decodedImageCount(), 0);
        QCOMPARE(deleted.worker->thumbnailTableWriteCount(), 1);
        QCOMPARE(deleted.collection.entryCount(), 49);
        QCOMPARE(storedRecords(cacheRoot, folder), 49);
    }
}

void tst_velumoWorker::emptiedFolderLosesItsTable()
{
    const QString emptied = tmp->filePath(QStringLiteral("a"));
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
        arranged = first.cells();
    }
    {
        Session again(cacheRoot);
        QVERIFY(again.loadSortAndSave({b, a}));
        QCOMPARE(again.worker->decodedImageCount(), 0);
        QVERIFY(!again.events.contains(QLatin1String("sortingStarted")));
        QCOMPARE(again.cells(), arranged);
    }
    {
        Session three(cacheRoot);
        QVERIFY(!three.loadSortAndSave({a, b, c}));
        QCOMPARE(three.worker->decodedImageCount(), 20);
    }
    {
        Session back(cacheRoot);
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
    QCOMPARE(session.events.count(QLatin1String("lineLoaded")), 8);
    QCOMPARE(session.events.first(), QLatin1String("loadingStarted"));
    QCOMPARE(session.events.last(), QLatin1String("loadCompleted"));
    imageCollection::lockedView images = session.collection.locked();
    QCOMPARE(images.imagesToLoad(), 100);
}

void tst_velumoWorker::userAbortDuringLoad_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one decode thread") << 1;
    QTest::newRow("four decode threads") << 4;
}

void tst_velumoWorker::userAbortDuringLoad()
{
    QFETCH(int, threads);
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 60);
    Session session(cacheRoot);
    session.worker->setLoadThreadCount(threads);
    // Escape pressed once the first row is in: taken at the next file.
    bool bAbortOnce = true;
    QObject::connect(session.worker.get(), &velumoWorker::lineLoaded, session.worker.get(), [&] {
        if (std::exchange(bAbortOnce, false))
            session.worker->requestAbort();
    }, Qt::DirectConnection);
    session.worker->folderSet.addFolder(folder);
    session.worker->startLoad();
    QVERIFY(session.waitForAny({QStringLiteral("loadAborted"), QStringLiteral("loadCompleted")}));
    QVERIFY(session.events.contains(QLatin1String("loadAborted")));
    QVERIFY(!session.events.contains(QLatin1String("loadCompleted")));
    QCOMPARE(session.collection.entryCount(), session.mapSide());
    QVERIFY(session.worker->folderSet.loadedFolders().isEmpty());
    QVERIFY(session.worker->folderSet.needsLoad());
    QCOMPARE(session.worker->thumbnailTableWriteCount(), 0);
    QCOMPARE(storedRecords(cacheRoot, folder), -1);
    QTRY_COMPARE(session.closes, QStringList{QStringLiteral("load: aborted")});

    // The next load runs in full.
    session.worker->startLoad();
    QVERIFY(session.waitFor("loadCompleted"));
    QCOMPARE(session.collection.entryCount(), 60);
}

void tst_velumoWorker::silentAbortWakesTheWaiter()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 60);
    Session session(cacheRoot);
    bool bAbortOnce = true;
    QObject::connect(session.worker.get(), &velumoWorker::lineLoaded, session.worker.get(), [&] {
        if (std::exchange(bAbortOnce, false))
            session.worker->abortSilently();
    }, Qt::DirectConnection);
    session.worker->folderSet.addFolder(folder);
    session.worker->startLoad();
    // Waiting from the start of the load: the thread is still at work when
    // the wait begins, so only the wake-up of a silently stopped job can end
    // it. A missing wake-up ends it with false at the limit.
    QVERIFY(session.worker->waitUntilIdle(settleLimit));
    QVERIFY(session.collection.entryCount() < 60);

    // What the view's load() does next: a new load, which completes. Signals
    // are queued in order, so an aborted signal would have come before it.
    session.worker->startLoad();
    QVERIFY(session.waitFor("loadCompleted"));
    QVERIFY(!session.events.contains(QLatin1String("loadAborted")));
    QCOMPARE(session.events.count(QLatin1String("loadCompleted")), 1);
    QCOMPARE(session.collection.entryCount(), 60);
    // The silently stopped load closed without any signal, the generic one too.
    QVERIFY(session.settle());
    QCOMPARE(session.closes, QStringList{QStringLiteral("load: completed")});
}

void tst_velumoWorker::stopDuringLoadEmitsNothing_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one decode thread") << 1;
    QTest::newRow("four decode threads") << 4;
}

void tst_velumoWorker::stopDuringLoadEmitsNothing()
{
    QFETCH(int, threads);
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 300);
    // Large enough that one decode takes a while: stop() must cut the
    // decodes in flight short rather than wait for them.
    for (int i = 0; i < 2 * threads; ++i)
        writeJpeg(folder + QStringLiteral("/big%1.jpg").arg(i), i, 4000, 3000);
    Session session(cacheRoot);
    session.worker->setLoadThreadCount(threads);
    session.worker->folderSet.addFolder(folder);
    session.worker->startLoad();
    QVERIFY(session.waitFor("loadingStarted"));
    QElapsedTimer stopping;
    stopping.start();
    session.worker->stop();
    // A generous bound: a stop that waited for whole folders would miss it,
    // any prompt one meets it even on a loaded machine.
    QVERIFY2(stopping.elapsed() < 20000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(session.worker->isFinished());
    const int loaded = session.collection.entryCount();
    session.worker.reset();
    QCoreApplication::processEvents();
    QVERIFY2(loaded < 300, "the load finished before it could be stopped");
    QVERIFY(!session.events.contains(QLatin1String("loadCompleted")));
    QVERIFY(!session.events.contains(QLatin1String("loadAborted")));
    QCOMPARE(storedRecords(cacheRoot, folder), -1);
}

void tst_velumoWorker::userAbortDuringColourSort()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 40);
    Session session(cacheRoot);
    QVERIFY(session.load({folder}));

    // Escape after the first intermediate result: the pass in progress stops.
    bool bAbortOnce = true;
    QObject::connect(session.worker.get(), &velumoWorker::newSort, session.worker.get(), [&] {
        if (std::exchange(bAbortOnce, false))
            session.worker->requestAbort();
    }, Qt::DirectConnection);
    session.events.clear();
    session.worker->startColorSort(1);
    QVERIFY(session.waitForAny({QStringLiteral("sortAborted"), QStringLiteral("sortCompleted")}));
    QCOMPARE(session.events.last(), QLatin1String("sortAborted"));
    QVERIFY(!session.events.contains(QLatin1String("sortCompleted")));
    // The intermediate result and the final copy of the cells reached.
    QCOMPARE(session.events.count(QLatin1String("newSort")), 2);
    imageCollection::lockedView images = session.collection.locked();
    for (const imageEntry &entry : images.visibleList()) {
        QVERIFY(entry.gridX >= 0 && entry.gridX < images.mapSide());
        QVERIFY(entry.gridY >= 0 && entry.gridY < images.mapSide());
    }
    QVERIFY(!session.worker->folderSet.needsLoad());
}

void tst_velumoWorker::cachedSort_data()
{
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
        imageCollection::lockedView images = session.collection.locked();
        for (imageEntry &entry : images.visibleList())
            entry.gridX = entry.gridY = 0;
        images.hiddenInPlaceCount() = hidden;
        if (bDropOne) {
            images.byName().removeOne(&images.visibleList().back());
            images.visibleList().pop_back();
        }
    }
    session.events.clear();
    session.worker->startCachedSort(1);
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
    QVERIFY(session.worker->thumbnailCacheFolder().isEmpty());
    QVERIFY(session.worker->sortCacheFolder().isEmpty());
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

    const auto check = [&](Session &session) {
        QCOMPARE(session.collection.entryCount(), 6);
        imageCollection::lockedView images = session.collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            QVERIFY(!entry.thumbnail.isNull());
            QVERIFY(entry.hasFlag(imageEntry::flagLoaded));
            const bool bCorrupt = entry.fileInfo.fileName() == QLatin1String("corrupt.jpg");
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
        QVERIFY(entryFile.open(QIODevice::ReadWrite));
        QVERIFY(entryFile.resize(entryFile.size() / 2));
    }
    {
        Session second(cacheRoot);
        QVERIFY(!second.loadSortAndSave({folder}));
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
    QCOMPARE(second.worker->decodedImageCount(), 0);
    QCOMPARE(second.worker->thumbnailTableWriteCount(), 1); // pruned of the foreign records
    QCOMPARE(storedRecords(cacheRoot, folder), 5);
}

void tst_velumoWorker::unreadableFileIsTriedAgain_data()
{
    QTest::addColumn<QString>("kind");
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
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    } else if (kind == QLatin1String("read error")) {
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), bad));
    } else {
        QFile corrupt(bad);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
    }
    const auto badEntryFailed = [&bad](Session &session) {
        imageCollection::lockedView images = session.collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            if (entry.fileInfo.absoluteFilePath() == bad)
                return entry.hasFlag(imageEntry::flagLoadFailed) && !entry.thumbnail.isNull();
        }
        return false;
    };
    {
        Session first(cacheRoot);
        QVERIFY(first.load({folder}));
        QCOMPARE(first.collection.entryCount(), 4);
        QVERIFY(badEntryFailed(first));
        QCOMPARE(storedRecords(cacheRoot, folder), storedFirst);
    }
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
    session.worker->folderSet.addFolder(folder);
    if (bDelete)
        QVERIFY(QFile::remove(files.at(3)));
    else
        setModified(files.at(3), QDateTime::currentDateTime().addDays(-1));
    session.worker->startLoad();
    QVERIFY(session.waitFor("loadCompleted"));
    QCOMPARE(session.collection.entryCount(), entries);
    QCOMPARE(session.worker->decodedImageCount(), decoded);
    QVERIFY(!session.positionsValid());
    imageCollection::lockedView images = session.collection.locked();
    for (const imageEntry &entry : images.visibleList())
        QVERIFY(!entry.hasFlag(imageEntry::flagLoadFailed));
}

void tst_velumoWorker::abortAfterAStarterStopsTheQueuedLoad_data()
{
    QTest::addColumn<bool>("bSilent");
    QTest::addColumn<QString>("closing");
    QTest::newRow("user abort, load ends aborted") << false << QStringLiteral("loadAborted");
    QTest::newRow("silent abort, load ends without a signal") << true << QString();
}

// A load started while the save was ending is queued behind it; an abort that
// comes after that starter must stop the load, not be forgotten when the
// worker moves on to it.
void tst_velumoWorker::abortAfterAStarterStopsTheQueuedLoad()
{
    QFETCH(bool, bSilent);
    QFETCH(QString, closing);
    const QString a = tmp->filePath(QStringLiteral("a"));
    const QString b = tmp->filePath(QStringLiteral("b"));
    makeFolder(a, 10);
    makeFolder(b, 10, 10);
    Session session(cacheRoot);
    QVERIFY(!session.loadSortAndSave({a}));
    session.worker->folderSet.addFolder(b);

    // Runs on the worker thread before it goes idle, as a GUI thread that
    // starts the load and presses Escape at that moment would.
    bool bOnce = true;
    QObject::connect(session.worker.get(), &velumoWorker::saveCompleted, session.worker.get(), [&] {
        if (!std::exchange(bOnce, false))
            return;
        session.worker->startLoad();
        if (bSilent)
            session.worker->abortSilently();
        else
            session.worker->requestAbort();
    }, Qt::DirectConnection);
    session.events.clear();
    session.worker->startSave();
    QVERIFY(session.waitFor("saveCompleted"));
    QVERIFY(session.settle());

    QVERIFY(!session.events.contains(QLatin1String("loadCompleted")));
    QCOMPARE(session.events.contains(QLatin1String("loadAborted")), !closing.isEmpty());
    if (!closing.isEmpty())
        QCOMPARE(session.events.last(), closing);
    QVERIFY(session.worker->folderSet.loadedFolders().isEmpty());
    QVERIFY(session.worker->folderSet.needsLoad());
    QCOMPARE(storedRecords(cacheRoot, b), -1);
}

// Escape stops the sort; a starter that comes before the worker has sent its
// closing signal clears the abort flag, but the sort did stop.
void tst_velumoWorker::abortSeenByTheSortNamesItsClosingSignal()
{
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 40);
    Session session(cacheRoot);
    QVERIFY(session.load({folder}));

    int results = 0;
    QObject::connect(session.worker.get(), &velumoWorker::newSort, session.worker.get(), [&] {
        ++results;
        if (results == 1)
            session.worker->requestAbort();
        else if (results == 2) // the final copy of the cells, after the sort stopped
            session.worker->startSave();
    }, Qt::DirectConnection);
    session.events.clear();
    session.worker->startColorSort(1);
    QVERIFY(session.waitFor("saveCompleted"));
    QCOMPARE(results, 2);
    QVERIFY(!session.events.contains(QLatin1String("sortCompleted")));
    const int aborted = session.events.indexOf(QLatin1String("sortAborted"));
    QVERIFY(aborted >= 0);
    QVERIFY(aborted < session.events.indexOf(QLatin1String("savingStarted")));
}

void tst_velumoWorker::waitUntilIdleWaitsForAJobJustStarted_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("closing");
    QTest::newRow("colour sort") << QStringLiteral("colour sort") << QStringLiteral("sortCompleted");
    QTest::newRow("load") << QStringLiteral("load") << QStringLiteral("loadCompleted");
    QTest::newRow("save") << QStringLiteral("save") << QStringLiteral("saveCompleted");
    QTest::newRow("cached sort") << QStringLiteral("cached sort") << QStringLiteral("loadSortCompleted");
}

// Right after a starter the sleeping thread may not have woken yet; the wait
// must still cover the job, which then has sent its closing signal.
void tst_velumoWorker::waitUntilIdleWaitsForAJobJustStarted()
{
    QFETCH(QString, job);
    QFETCH(QString, closing);
    const QString a = tmp->filePath(QStringLiteral("a"));
    const QString b = tmp->filePath(QStringLiteral("b"));
    makeFolder(a, 30);
    makeFolder(b, 10, 30);
    Session session(cacheRoot);
    QVERIFY(!session.loadSortAndSave({a}));
    QVERIFY(session.settle());
    session.events.clear();

    if (job == QLatin1String("colour sort")) {
        session.worker->startColorSort(1);
    } else if (job == QLatin1String("load")) {
        session.worker->folderSet.addFolder(b);
        session.worker->startLoad();
    } else if (job == QLatin1String("save")) {
        session.worker->startSave();
    } else {
        session.worker->startCachedSort(1);
    }
    QVERIFY(session.settle());
    QVERIFY2(session.events.contains(closing), qPrintable(session.events.join(QLatin1Char(' '))));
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
        first.worker->setLoadThreadCount(1);
        QVERIFY(first.load({a, b}));
    }
    // Misses among the hits: new files of both decoders, changed ones and
    // files no decoder reads.
    for (int i = 0; i < 12; ++i)
        writeJpeg(a + QStringLiteral("/new%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100 + i,
                  i % 3 == 0 ? 1200 : 300, i % 3 == 0 ? 900 : 200);
    writeJpeg(a + QStringLiteral("/small.jpg"), 7, 100, 80);
    {
        QImage png(90, 400, QImage::Format_ARGB32);
        png.fill(QColor(20, 140, 60, 200));
        QVERIFY(png.save(a + QStringLiteral("/tall.png")));
    }
    writeFile(a + QStringLiteral("/corrupt.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"));
    writeFile(b + QStringLiteral("/text.png"), QByteArray("plain text"));
    for (int i : {2, 9, 15})
        setModified(cached.at(i), QDateTime::currentDateTime().addDays(-2));

    const QString rootOne = tmp->filePath(QStringLiteral("one"));
    const QString rootMany = tmp->filePath(QStringLiteral("many"));
    copyFolder(primed, rootOne);
    copyFolder(primed, rootMany);
    Session one(rootOne);
    one.worker->setLoadThreadCount(1);
    Session many(rootMany);
    many.worker->setLoadThreadCount(threads);

    QVERIFY(!one.loadSortAndSave({a, b}));
    QVERIFY(!many.loadSortAndSave({a, b}));
    QCOMPARE(one.collection.entryCount(), 20 + 6 + 12 + 4);
    QCOMPARE(many.worker->decodedImageCount(), one.worker->decodedImageCount());
    const auto compare = [&] {
        const Session::Snapshot expected = one.snapshot();
        const Session::Snapshot got = many.snapshot();
        QCOMPARE(got.paths, expected.paths);
        QCOMPARE(got.byName, expected.byName);
        QCOMPARE(got.flags, expected.flags);
        QCOMPARE(got.features, expected.features);
        QCOMPARE(got.cells, expected.cells);
        for (int i = 0; i < expected.thumbnails.size(); ++i)
            QVERIFY2(got.thumbnails.at(i) == expected.thumbnails.at(i), qPrintable(expected.paths.at(i)));
        for (const QString &folder : {a, b}) {
            const QByteArray table = storedTableBytes(rootOne, folder);
            QVERIFY(!table.isEmpty());
            QVERIFY2(storedTableBytes(rootMany, folder) == table, qPrintable(folder));
        }
    };
    compare();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(one.events, many.events);

    // The warm load: every thumbnail from the tables, the arrangement restored.
    one.worker->folderSet.clearLoadedFolders();
    many.worker->folderSet.clearLoadedFolders();
    one.events.clear();
    many.events.clear();
    QVERIFY(one.loadSortAndSave({}));
    QVERIFY(many.loadSortAndSave({}));
    QCOMPARE(many.events, one.events);
    compare();
}

void tst_velumoWorker::customJobClosesWithItsNameAndResult_data()
{
    QTest::addColumn<QString>("abort");
    QTest::addColumn<QStringList>("closes");
    QTest::newRow("runs to its end") << QString() << QStringList{QStringLiteral("probe: completed")};
    QTest::newRow("user abort") << QStringLiteral("user") << QStringList{QStringLiteral("probe: aborted")};
    QTest::newRow("silent abort, no closing signal") << QStringLiteral("silent") << QStringList();
}

// A job the worker knows nothing about runs through the generic starter on
// the worker thread with the worker's collection, is aborted as the built-in
// jobs are, and closes with jobClosed alone.
void tst_velumoWorker::customJobClosesWithItsNameAndResult()
{
    QFETCH(QString, abort);
    QFETCH(QStringList, closes);
    const QString folder = tmp->filePath(QStringLiteral("a"));
    makeFolder(folder, 5);
    Session session(cacheRoot);
    QVERIFY(session.load({folder}));
    QVERIFY(session.settle());
    session.events.clear();
    session.closes.clear();

    auto trace = std::make_shared<jobTrace>();
    session.worker->startJob(std::make_unique<probeJob>(trace, !abort.isEmpty()));
    if (abort == QLatin1String("user"))
        session.worker->requestAbort();
    else if (abort == QLatin1String("silent"))
        session.worker->abortSilently();
    QVERIFY(session.settle());
    QVERIFY(trace->bRan);
    QCOMPARE(trace->ranOn, static_cast<QThread *>(session.worker.get()));
    QCOMPARE(trace->entryCount, 5);
    QCOMPARE(session.closes, closes);
    QVERIFY2(session.events.isEmpty(), qPrintable(session.events.join(QLatin1Char(' '))));
}

// The queue holds one job: a second starter before the thread took up the
// first replaces it, and the replaced job never runs.
void tst_velumoWorker::jobReplacedBeforeItStartsNeverRuns()
{
    const QString picture = tmp->filePath(QStringLiteral("latch.png"));
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(picture));
    Session session(cacheRoot);
    auto decoder = std::make_shared<latchDecoder>();
    session.worker->startJob(std::make_unique<latchJob>(decoder, picture));
    QVERIFY(decoder->waitForWaiting(1));

    auto replaced = std::make_shared<jobTrace>();
    auto replacing = std::make_shared<jobTrace>();
    session.worker->startJob(std::make_unique<probeJob>(replaced, false));
    session.worker->startJob(std::make_unique<probeJob>(replacing, false));
    QCOMPARE(replaced.use_count(), 1L); // the replaced job is gone already
    decoder->open();
    QVERIFY(session.settle());
    QVERIFY(!replaced->bRan);
    QVERIFY(replacing->bRan);
    QCOMPARE(session.closes, QStringList({QStringLiteral("latch: completed"), QStringLiteral("probe: completed")}));
}

void tst_velumoWorker::waitReportsAJobThatIgnoresTheAbort_data()
{
    QTest::addColumn<bool>("bSilent");
    QTest::addColumn<QStringList>("closes");
    QTest::newRow("user abort") << false << QStringList{QStringLiteral("latch: aborted")};
    QTest::newRow("silent abort") << true << QStringList();
}

// A decode that ignores the abort keeps the worker busy: the bounded wait
// says so instead of hanging, and the job still ends as aborted once the
// decode returns.
void tst_velumoWorker::waitReportsAJobThatIgnoresTheAbort()
{
    QFETCH(bool, bSilent);
    QFETCH(QStringList, closes);
    const QString picture = tmp->filePath(QStringLiteral("latch.png"));
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(picture));
    Session session(cacheRoot);
    auto decoder = std::make_shared<latchDecoder>();
    session.worker->startJob(std::make_unique<latchJob>(decoder, picture));
    QVERIFY(decoder->waitForWaiting(1));
    if (bSilent)
        session.worker->abortSilently();
    else
        session.worker->requestAbort();
    // The latch stays shut until the wait has returned: only an overrun
    // can end it.
    const bool bSettledWhileHeld = session.worker->waitUntilIdle(std::chrono::milliseconds(100));
    decoder->open();
    QVERIFY(!bSettledWhileHeld);
    QVERIFY(session.settle());
    QCOMPARE(session.closes, closes);
}

QTEST_MAIN(tst_velumoWorker)
#include "tst_velumoworker.moc"
