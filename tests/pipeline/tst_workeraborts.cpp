// Aborts and waits on the worker: the user's and the program's abort of a
// load or a sort, an abort queued with a job, stop() during a load, and the
// waits that must cover a job just started.
#include "workersession.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <utility>

class tst_workerAborts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void userAbortDuringLoad_data();
    void userAbortDuringLoad();
    void silentAbortWakesTheWaiter();
    void stopDuringLoadEmitsNothing_data();
    void stopDuringLoadEmitsNothing();
    void userAbortDuringColourSort();
    void abortAfterAStarterStopsTheQueuedLoad_data();
    void abortAfterAStarterStopsTheQueuedLoad();
    void abortSeenByTheSortNamesItsClosingSignal();
    void waitUntilIdleWaitsForAJobJustStarted_data();
    void waitUntilIdleWaitsForAJobJustStarted();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString cacheRoot;
};

void tst_workerAborts::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    cacheRoot = tmp->filePath(QStringLiteral("caches"));
}

void tst_workerAborts::userAbortDuringLoad_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one decode thread") << 1;
    QTest::newRow("four decode threads") << 4;
}

void tst_workerAborts::userAbortDuringLoad()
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

void tst_workerAborts::silentAbortWakesTheWaiter()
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

void tst_workerAborts::stopDuringLoadEmitsNothing_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one decode thread") << 1;
    QTest::newRow("four decode threads") << 4;
}

void tst_workerAborts::stopDuringLoadEmitsNothing()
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

void tst_workerAborts::userAbortDuringColourSort()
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

void tst_workerAborts::abortAfterAStarterStopsTheQueuedLoad_data()
{
    QTest::addColumn<bool>("bSilent");
    QTest::addColumn<QString>("closing");
    QTest::newRow("user abort, load ends aborted") << false << QStringLiteral("loadAborted");
    QTest::newRow("silent abort, load ends without a signal") << true << QString();
}

// A load started while the save was ending is queued behind it; an abort that
// comes after that starter must stop the load, not be forgotten when the
// worker moves on to it.
void tst_workerAborts::abortAfterAStarterStopsTheQueuedLoad()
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
void tst_workerAborts::abortSeenByTheSortNamesItsClosingSignal()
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

void tst_workerAborts::waitUntilIdleWaitsForAJobJustStarted_data()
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
void tst_workerAborts::waitUntilIdleWaitsForAJobJustStarted()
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

QTEST_MAIN(tst_workerAborts)
#include "tst_workeraborts.moc"
