#include "pipeline/velumoworker.h"

#include "pipeline/cachedsortjob.h"
#include "pipeline/colorsortjob.h"
#include "pipeline/imagecollection.h"
#include "pipeline/loadjob.h"
#include "pipeline/savejob.h"

#include <QDir>

#include <algorithm>

velumoWorker::velumoWorker(imageCollection &workCollection, const QString &cacheRoot, QObject *parent)
    : QThread(parent), collection(workCollection)
{
    qRegisterMetaType<jobResult>();
    thumbsCache.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    // One date table per image folder, beside its thumbnail table: the same limits.
    dateCache.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    if (cacheRoot.isEmpty()) {
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"));
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"));
        dateCache.setUp(QStringLiteral("datecache"), QStringLiteral("vld"));
    } else {
        QDir().mkpath(cacheRoot);
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), cacheRoot);
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot);
        dateCache.setUp(QStringLiteral("datecache"), QStringLiteral("vld"), cacheRoot);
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

QString velumoWorker::dateCacheFolder() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return dateCache.isValid() ? dateCache.cacheFolderPath() : QString();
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

void velumoWorker::startColorSort(int interval)
{
    startJob(std::make_unique<colorSortJob>(sorting, interval));
}

void velumoWorker::startLoad()
{
    // The folder set's lock is a leaf, but asking before taking `mutex` keeps
    // the two apart altogether.
    if (folderSet.folderCount() == 0)
        return;
    startJob(std::make_unique<loadJob>(sorting));
}

void velumoWorker::startSave()
{
    startJob(std::make_unique<saveJob>(sorting));
}

void velumoWorker::startCachedSort(int interval)
{
    startJob(std::make_unique<cachedSortJob>(sorting, interval));
}

void velumoWorker::startJob(std::unique_ptr<workerJob> job)
{
    if (!job)
        return;
    std::unique_ptr<workerJob> replaced;
    std::lock_guard<std::mutex> locker(mutex);
    replaced = state.queue(std::move(job));
    setAbortHint();
    if (isRunning()) {
        wakeUp.notify_one();
    } else {
        state.thread = workerState::Thread::running;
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
    idle.wait(locker, [this] { return isSettled(); });
}

bool velumoWorker::waitUntilIdle(std::chrono::milliseconds limit)
{
    if (!isRunning())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> locker(mutex);
    while (!isSettled()) {
        if (idle.wait_until(locker, deadline) == std::cv_status::timeout)
            return false;
    }
    return true;
}

void velumoWorker::stop()
{
    if (isRunning()) {
        std::unique_ptr<workerJob> dropped;
        std::unique_lock<std::mutex> locker(mutex);
        if (!state.idle()) {
            state.requestAbort(workerState::Abort::silent);
            setAbortHint();
            // A job queued behind the running one must not start any more.
            dropped = std::move(state.next);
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
    decodeThreads.shutdown();
    sorting->records.reset();
}

bool velumoWorker::isSettled() const
{
    // A job started just now may not have woken the thread yet, which is
    // still marked idle: that job has to be waited for as well.
    return state.idle() && !state.hasQueuedJob();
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
    jobContext context(*this);
    for (;;) {
        std::unique_ptr<workerJob> job;
        {
            std::lock_guard<std::mutex> locker(mutex);
            if (state.thread == workerState::Thread::quitting)
                break;
            job = state.beginJob();
            setAbortHint();
        }
        if (job)
            closeJob(*job, runJob(*job, context));
        // What the job owned goes on this thread, before anyone is told
        // the thread is idle.
        job.reset();

        std::unique_lock<std::mutex> locker(mutex);
        if (!state.hasQueuedJob()) {
            state.thread = workerState::Thread::idle;
            idle.notify_all();
            // The predicate: a spurious wake-up must not start a job that is not there.
            wakeUp.wait(locker, [this] {
                return state.hasQueuedJob() || state.thread == workerState::Thread::quitting;
            });
        }
        // The abort request stays: every starter clears it, so one still set
        // was asked for after the newest starter and belongs to the job that
        // runs next.
        if (state.thread != workerState::Thread::quitting)
            state.thread = workerState::Thread::running;
    }
}

void velumoWorker::reportMissingDecoder(const QString &format)
{
    if (missingDecodersSent.contains(format))
        return;
    missingDecodersSent.insert(format);
    emit decoderMissing(format);
}

jobResult velumoWorker::runJob(workerJob &job, jobContext &context)
{
    missingDecodersSent.clear();
    try {
        return job.run(context);
    } catch (...) {
        // A job catches what it expects; anything else ends it here rather
        // than the program.
        return jobResult::aborted;
    }
}

void velumoWorker::closeJob(const workerJob &job, jobResult result)
{
    // A silent abort sends nothing: the waiters of a silently stopped job
    // are woken when the thread goes idle. The signal names the job that
    // ran, even when a starter has meanwhile queued another one.
    if (result == jobResult::aborted) {
        std::lock_guard<std::mutex> locker(mutex);
        if (state.quiet())
            return;
    }
    if (const workerJob::closingSignalFunction signal = job.closingSignal(result))
        emit (this->*signal)();
    emit jobClosed(job.name(), result);
}

imageCollection &jobContext::collection() const
{
    return owner.collection;
}

CacheStore &jobContext::sortCache() const
{
    return owner.sortCache;
}

CacheStore &jobContext::thumbnailCache() const
{
    return owner.thumbsCache;
}

CacheStore &jobContext::dateCache() const
{
    return owner.dateCache;
}

FolderSet &jobContext::folderSet() const
{
    return owner.folderSet;
}

threadPool &jobContext::decodeThreads() const
{
    owner.decodeThreads.resize(owner.loadThreadCount());
    return owner.decodeThreads;
}

bool jobContext::abortRequested() const
{
    return owner.abortRequested();
}

std::function<bool()> jobContext::decodeAbortCheck() const
{
    velumoWorker *const worker = &owner;
    return [worker] { return worker->decodeAbortRequested(); };
}

void jobContext::countDecodedImage() const
{
    owner.decodedImages.fetch_add(1);
}

void jobContext::countTableWrite() const
{
    owner.tableWrites.fetch_add(1);
}
