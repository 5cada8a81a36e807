#include "pipeline/velumoworker.h"

#include "pipeline/imagecollection.h"

#include <QDir>

#include <algorithm>

velumoWorker::velumoWorker(imageCollection &workCollection, const QString &cacheRoot, QObject *parent)
    : QThread(parent), collection(workCollection)
{
    if (cacheRoot.isEmpty()) {
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"));
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"));
    } else {
        QDir().mkpath(cacheRoot);
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), cacheRoot);
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot);
    }
}

velumoWorker::~velumoWorker()
{
    stop();
    folderSet.clear();
}

QString velumoWorker::thumbnailCacheFolder() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return thumbsCache.isValid() ? thumbsCache.cacheFolderPath() : QString();
}

QString velumoWorker::sortCacheFolder() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return sortCache.isValid() ? sortCache.cacheFolderPath() : QString();
}

void velumoWorker::setLoadThreadCount(int count)
{
    std::lock_guard<std::mutex> locker(mutex);
    requestedLoadThreads = std::max(count, 0);
}

int velumoWorker::loadThreadCount() const
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (requestedLoadThreads > 0)
            return requestedLoadThreads;
    }
    int count = std::max(1, QThread::idealThreadCount());
    bool bNumber = false;
    const int cap = qEnvironmentVariableIntValue("VELUMO_LOAD_THREADS", &bNumber);
    if (bNumber && cap > 0)
        count = std::min(count, cap);
    return count;
}

void velumoWorker::startColorSort(int interval) { startJob(colorSortJobCode, interval); }
void velumoWorker::startLoad() { startJob(loadJobCode, 0); }
void velumoWorker::startSave() { startJob(saveJobCode, 0); }
void velumoWorker::startCachedSort(int interval) { startJob(cachedSortJobCode, interval); }

void velumoWorker::startJob(int code, int interval)
{
    // The folder set's lock is a leaf, but asking before taking `mutex` keeps
    // the two apart altogether.
    if (code == loadJobCode && folderSet.folderCount() == 0)
        return;
    std::lock_guard<std::mutex> locker(mutex);
    if (code == colorSortJobCode || code == cachedSortJobCode)
        state.progressInterval = interval;
    state.queue(code);
    setAbortHint();
    if (isRunning()) {
        state.bNewJob = true;
        wakeUp.notify_one();
    } else {
        state.thread = workerState::Thread::running;
        state.bNewJob = false;
        start();
    }
}

void velumoWorker::setAbortHint()
{
    abortHint.store(state.aborted(), std::memory_order_release);
}

void velumoWorker::requestAbort()
{
    std::lock_guard<std::mutex> locker(mutex);
    state.requestAbort(workerState::Abort::user);
    setAbortHint();
}

void velumoWorker::abortSilently()
{
    std::lock_guard<std::mutex> locker(mutex);
    state.requestAbort(workerState::Abort::silent);
    setAbortHint();
}

void velumoWorker::waitUntilIdle()
{
    if (!isRunning())
        return;
    std::unique_lock<std::mutex> locker(mutex);
    // A job started just now may not have woken the thread yet, which is
    // still marked idle: that job has to be waited for as well.
    idle.wait(locker, [this] { return state.idle() && !state.bNewJob; });
}

bool velumoWorker::waitUntilIdle(std::chrono::milliseconds limit)
{
    if (!isRunning())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> locker(mutex);
    while (!(state.idle() && !state.bNewJob)) {
        if (idle.wait_until(locker, deadline) == std::cv_status::timeout)
            return false;
    }
    return true;
}

void velumoWorker::stop()
{
    if (isRunning()) {
        std::unique_lock<std::mutex> locker(mutex);
        if (!state.idle()) {
            state.requestAbort(workerState::Abort::silent);
            setAbortHint();
            // A job queued behind the running one must not start any more.
            state.bNewJob = false;
        }
        idle.wait(locker, [this] { return state.idle(); });
        state.thread = workerState::Thread::quitting;
        wakeUp.notify_one();
        locker.unlock();
        wait();
        // The join happens inside the toolkit, out of a thread checker's
        // sight; the thread's last act was under `mutex`, so taking it once
        // more makes the hand-over visible before the members go.
        std::lock_guard<std::mutex> joined(mutex);
    }
    // Decodes still in flight belong to a stopped load and are cut short.
    pool.shutdown();
    sortRecords.reset();
}

bool velumoWorker::abortRequested()
{
    std::lock_guard<std::mutex> locker(mutex);
    return state.checkpoint();
}

bool velumoWorker::decodeAbortRequested()
{
    return abortHint.load(std::memory_order_acquire) && abortRequested();
}

void velumoWorker::run()
{
    for (;;) {
        int code;
        {
            std::lock_guard<std::mutex> locker(mutex);
            if (state.thread == workerState::Thread::quitting)
                break;
            code = state.job;
            state.beginJob();
            setAbortHint();
        }

        bool bRestored = false;
        switch (code) {
        case colorSortJobCode:
            colorSortJob();
            break;
        case loadJobCode:
            loadJob();
            break;
        case saveJobCode:
            saveJob();
            break;
        case cachedSortJobCode: {
            if (collection.counts().hiddenInPlaceCount == 0 && cachedSortJob())
                bRestored = true;
            else
                colorSortJob();
            break;
        }
        default:
            break;
        }
        closeJob(code, bRestored);

        std::unique_lock<std::mutex> locker(mutex);
        if (!state.bNewJob) {
            state.thread = workerState::Thread::idle;
            idle.notify_all();
            // The predicate: a spurious wake-up must not run the last job again.
            wakeUp.wait(locker, [this] {
                return state.bNewJob || state.thread == workerState::Thread::quitting;
            });
        }
        // The abort request stays: every starter clears it, so one still set
        // was asked for after the newest starter and belongs to the job that
        // runs next.
        if (state.thread != workerState::Thread::quitting)
            state.thread = workerState::Thread::running;
        state.bNewJob = false;
    }
}

void velumoWorker::closeJob(int code, bool bRestored)
{
    bool bAborted, bQuiet;
    {
        std::lock_guard<std::mutex> locker(mutex);
        bAborted = state.aborted();
        bQuiet = state.quiet();
    }
    // The closing signal names the job that ran, even when a starter has
    // meanwhile queued another one. A silent abort sends none: the waiters
    // of a silently stopped job are woken when the thread goes idle.
    switch (code) {
    case loadJobCode:
        if (!bAborted)
            emit loadCompleted();
        else if (!bQuiet)
            emit loadAborted();
        break;
    case saveJobCode:
        emit saveCompleted();
        break;
    case cachedSortJobCode:
        if (bRestored) {
            emit loadSortCompleted();
            break;
        }
        Q_FALLTHROUGH();
    case colorSortJobCode:
        if (!bAborted)
            emit sortCompleted();
        else if (!bQuiet)
            emit sortAborted();
        break;
    default:
        break;
    }
}
