#ifndef VELUMO_PIPELINE_VELUMOWORKER_H
#define VELUMO_PIPELINE_VELUMOWORKER_H

#include "pipeline/cachestore.h"
#include "pipeline/folderset.h"
#include "pipeline/sortstate.h"
#include "pipeline/threadpool.h"
#include "pipeline/workerjob.h"
#include "pipeline/workerstate.h"

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class imageCollection;

// The one background thread of the program. It runs one job at a time
// (workerjob.h): the load of the chosen folders into the collection
// (loadjob.h), the colour sort (colorsortjob.h), the restore of a stored
// arrangement or else a colour sort (cachedsortjob.h) and the save of the
// arrangement (savejob.h). The thread starts with the first job and sleeps
// between jobs until stop(). The load hands its decoding to a pool of decode
// threads the worker owns.
//
// Adding a job: write its class (see workerJob) and start it with
// startJob(std::make_unique<itsJob>(inputs)), or give it a starter of one
// line here when the view should call it by name. Nothing else in the worker
// changes: the job says its result and its closing signal.
//
// Threads:
// - GUI thread: the constructor, the starters, requestAbort(), abortSilently(),
//   waitUntilIdle(), stop(), the destructor, and folderSet (a public member
//   with its own leaf lock).
// - Worker thread: run() and the jobs' run(). Appending to the collection, the
//   cache tables and every signal stay on it. The jobs reach the collection
//   only through its locking calls and take `mutex` only for the abort
//   checkpoints (once per image file while loading, once per placement inside
//   the sort map). No code path holds listLock and `mutex` at the same time.
// - Decode threads (decodeThreads): decode files and cached thumbnails and
//   compute features into results the load job owns; they touch neither the
//   collection nor the caches, and ask `mutex` only inside the abort check.
// - `mutex` guards `state` (the queued job, abort request and met, the
//   thread's phase) and the thread count setting. It and the wait conditions
//   are standard types so that thread checkers see every wait.
// - The caches, the decode threads and the sort state belong to the worker
//   thread while it runs; the constructor sets the caches up before the
//   thread first starts, and stop() frees the sort records after the join.
//
// The collection is given at construction and must outlive the thread: its
// owner calls stop() before the collection goes. Once stopped, the worker
// touches the collection no more, so the two may be declared in any order.
//
// Folder set: the load takes one snapshot of folderSet (FolderSet::snapshot())
// when it starts: folders, key and need to load together, so folders chosen
// or dropped in the GUI thread meanwhile never change what it walks. It files
// that key in the sort state; the save and cached-sort jobs use it.
//
// Signals are emitted on the worker thread; take them to another thread
// through a signalRelay (whose hand-over a thread checker sees, unlike a
// queued connection's). Each of the four jobs that runs is followed by exactly
// one named closing signal, unless it was aborted silently:
// loadCompleted/loadAborted (load), sortCompleted/sortAborted (colour sort,
// and the cached sort that fell back to sorting), loadSortCompleted (cached
// sort restored), saveCompleted (save). Then jobClosed(name, result) closes
// every job that ran, on the same terms. A job replaced by a later starter
// before the thread took it up does not run.
class velumoWorker : public QThread
{
    Q_OBJECT

public:
    // Works for `collection` and sets up the three caches ("sortcache" /
    // "vls", "thumbscache" / "vlt" and "datecache" / "vld"): beside the executable or the per-user cache
    // location when cacheRoot is empty, else inside cacheRoot (tests). A cache
    // whose folder cannot be made stays disabled.
    explicit velumoWorker(imageCollection &collection, const QString &cacheRoot = QString(),
                          QObject *parent = nullptr);
    // stop(), then empties the folder set. The caches are not written here.
    ~velumoWorker() override;

    // Starters. startLoad does nothing while no folder is chosen. A starter
    // called during a running job queues the new job to run right after it,
    // replacing one queued before that has not started.
    void startColorSort(int interval); // interval: passes between intermediate results
    void startLoad();
    void startSave();
    void startCachedSort(int interval);
    // Any job (workerjob.h); the starters above go through it. Null is ignored.
    void startJob(std::unique_ptr<workerJob> job);

    // The user's abort (Escape): the running load or sort stops and reports
    // aborted. Both aborts also reach a job started before them that has not
    // begun yet; the next starter clears them.
    void requestAbort();
    // The program's abort: stops the running job without an aborted signal.
    void abortSilently();
    // Returns when the thread is idle with no job waiting to start (or not running).
    void waitUntilIdle();
    // The same within a time limit: false when the limit passed before a
    // wake-up found the thread idle (a missing wake-up shows as false even
    // when the thread has gone idle meanwhile).
    bool waitUntilIdle(std::chrono::milliseconds limit);
    // Aborts silently unless idle, waits for idle, ends and joins the thread
    // and the decode threads. Returns promptly: a decode in flight is cut short.
    void stop();

    // Decode threads of the next loads: count > 0 exactly that many (tests);
    // 0 the default, one per core, capped by VELUMO_LOAD_THREADS when that
    // holds a positive number. Any thread.
    void setLoadThreadCount(int count);
    int loadThreadCount() const;

    // The chosen folders. Its own lock makes it safe from either thread.
    FolderSet folderSet;

    // Test and benchmark seams. The counters may be read from any thread.
    int decodedImageCount() const { return decodedImages.load(); }       // images decoded from files
    int thumbnailTableWriteCount() const { return tableWrites.load(); }  // thumbnail tables saved
    // Folder of each cache; empty when that cache is disabled. GUI thread,
    // while the worker is idle.
    QString thumbnailCacheFolder() const;
    QString sortCacheFolder() const;
    QString dateCacheFolder() const;

    // Sends decoderMissing(format) unless this job sent it already. Worker thread.
    void reportMissingDecoder(const QString &format);

signals:
    void lineLoaded();
    void loadingStarted();
    void loadingThumbsDBStarted();
    void loadingThumbsDBCompleted();
    void loadAborted();
    void loadCompleted();
    void sortingStarted();
    void newSort();
    void sortAborted();
    void sortCompleted();
    void loadSortCompleted();
    void savingStarted();
    void saveCompleted();
    // The close of every job that ran, after its named closing signal.
    void jobClosed(const QString &name, jobResult result);
    // A file failed for want of the named format's decoder; sent once per
    // format and job.
    void decoderMissing(const QString &format);

protected:
    void run() override;

private:
    friend class jobContext;

    // Both waits' condition: idle with no job queued. With mutex held.
    bool isSettled() const;
    jobResult runJob(workerJob &job, jobContext &context);
    void closeJob(const workerJob &job, jobResult result);
    // The jobs' abort checkpoint, worker thread.
    bool abortRequested();
    // The abort check handed to decodes on any thread: cheap until an abort
    // is asked for, then the checkpoint itself.
    bool decodeAbortRequested();
    void setAbortHint();

    imageCollection &collection;
    CacheStore sortCache;
    CacheStore thumbsCache;
    CacheStore dateCache; // the dates taken, beside the thumbnail tables
    threadPool decodeThreads;
    // Shared with the jobs given the worker's starters.
    const std::shared_ptr<sortState> sorting = std::make_shared<sortState>();

    mutable std::mutex mutex;
    workerState state;            // guarded by mutex
    int requestedLoadThreads = 0; // guarded by mutex
    std::condition_variable wakeUp; // the thread sleeps on it between jobs
    std::condition_variable idle;   // woken each time the thread goes idle
    // True while an abort may be pending: lets decode threads skip `mutex`
    // in the common case. Written under mutex, read anywhere.
    std::atomic<bool> abortHint{false};

    std::atomic<int> decodedImages{0};
    std::atomic<int> tableWrites{0};
    QSet<QString> missingDecodersSent; // worker thread only; emptied at each job's start
};

#endif
