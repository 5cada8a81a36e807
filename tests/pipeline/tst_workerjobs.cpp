// Jobs the worker knows nothing about, started through its generic starter:
// how they run, close, are replaced in the queue and overrun an abort.
#include "latchdecoder.h"
#include "workersession.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace {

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

} // namespace

class tst_workerJobs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void customJobClosesWithItsNameAndResult_data();
    void customJobClosesWithItsNameAndResult();
    void jobReplacedBeforeItStartsNeverRuns();
    void waitReportsAJobThatIgnoresTheAbort_data();
    void waitReportsAJobThatIgnoresTheAbort();

private:
    // Starts a job whose decode the latch holds until it is opened; true
    // once the decode waits.
    bool startHeldJob(Session &session, const std::shared_ptr<latchDecoder> &decoder);

    std::unique_ptr<QTemporaryDir> tmp;
    QString cacheRoot;
};

void tst_workerJobs::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    cacheRoot = tmp->filePath(QStringLiteral("caches"));
}

void tst_workerJobs::customJobClosesWithItsNameAndResult_data()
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
void tst_workerJobs::customJobClosesWithItsNameAndResult()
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
bool tst_workerJobs::startHeldJob(Session &session, const std::shared_ptr<latchDecoder> &decoder)
{
    const QString picture = tmp->filePath(QStringLiteral("latch.png"));
    if (!QImage(8, 8, QImage::Format_RGB32).save(picture))
        return false;
    session.worker->startJob(std::make_unique<latchJob>(decoder, picture));
    return decoder->waitForWaiting(1);
}

void tst_workerJobs::jobReplacedBeforeItStartsNeverRuns()
{
    Session session(cacheRoot);
    auto decoder = std::make_shared<latchDecoder>();
    QVERIFY(startHeldJob(session, decoder));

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

void tst_workerJobs::waitReportsAJobThatIgnoresTheAbort_data()
{
    QTest::addColumn<bool>("bSilent");
    QTest::addColumn<QStringList>("closes");
    QTest::newRow("user abort") << false << QStringList{QStringLiteral("latch: aborted")};
    QTest::newRow("silent abort") << true << QStringList();
}

// A decode that ignores the abort keeps the worker busy: the bounded wait
// says so instead of hanging, and the job still ends as aborted once the
// decode returns.
void tst_workerJobs::waitReportsAJobThatIgnoresTheAbort()
{
    QFETCH(bool, bSilent);
    QFETCH(QStringList, closes);
    Session session(cacheRoot);
    auto decoder = std::make_shared<latchDecoder>();
    QVERIFY(startHeldJob(session, decoder));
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

QTEST_MAIN(tst_workerJobs)
#include "tst_workerjobs.moc"
