#ifndef VELUMO_PIPELINE_VELUMOWORKER_H
#define VELUMO_PIPELINE_VELUMOWORKER_H

#include "analysis/array.h"
#include "analysis/som.h"
#include "pipeline/cachestore.h"
#include "pipeline/decodepool.h"
#include "pipeline/folderset.h"
#include "pipeline/workerstate.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class imageCollection;
class imageEntry;

// A listed file as it is now, with its entry key (loadjob.cpp).
struct CurrentFile
{
    QFileInfo info;
    QString key;
};

// The one background thread of the program: loads the chosen folders into the
// collection (job 2), arranges them by colour (job 1), restores a stored
// arrangement or else sorts (job 4) and stores the arrangement (job 3). The
// thread starts with the first job and sleeps between jobs until stop(). The
// load hands the decoding of new files and of the cached thumbnails to a
// bounded pool of decode threads (loadjob.cpp); the sort jobs are in
// sortjobs.cpp.
//
// Threads:
// - GUI thread: the constructor, the starters, requestAbort(), abortSilently(),
//   waitUntilIdle(), stop(), the destructor, and folderSet (a public member
//   with its own leaf lock).
// - Worker thread: run() and the job bodies. Appending to the collection, the
//   cache tables and every signal stay on it. The jobs reach the collection
//   only through its locking calls and take `mutex` only for the abort checkpoints
//   (once per image file while loading, once per placement inside the sort
//   map). No code path holds listLock and `mutex` at the same time.
// - Decode threads (the pool): decode files and cached thumbnails and compute
//   features into results the load job owns; they touch neither the
//   collection nor the caches, and ask `mutex` only inside the abort check.
// - `mutex` guards `state` (job code, abort request, the thread's phase),
//   collectionKey and the pool's thread count setting. It and the wait
//   conditions are standard types so that thread checkers see every wait.
// - The caches, the pool and sortRecords belong to the worker thread while it
//   runs; the constructor sets the caches up before the thread first starts.
//
// The collection is given at construction and must outlive the thread: its
// owner calls stop() before the collection goes. Once stopped, the worker
// touches the collection no more, so the two may be declared in any order.
//
// Folder set: a job takes one snapshot of folderSet (folders()) when it
// starts, and the load takes its key and its need to load from that same
// snapshot, so folders chosen or dropped in the GUI thread meanwhile never
// change what a running job walks. The load job also records the key of the
// folders the collection was built from; the save and cached-sort jobs use
// that key, so an arrangement is always stored and looked up under the
// folders it actually arranges.
//
// Signals carry no arguments and are emitted on the worker thread; connect
// them with Qt::QueuedConnection. Exactly one closing signal follows each job
// that runs unless it was aborted silently: loadCompleted/loadAborted (job 2),
// sortCompleted/sortAborted (jobs 1 and 4 that fell back to sorting),
// loadSortCompleted (job 4 restored), saveCompleted (job 3). A job replaced by
// a later starter before the thread took it up does not run.
class velumoWorker : public QThread
{
    Q_OBJECT

public:
    enum JobCode {
        noJob = workerState::noJob,
        colorSortJobCode = workerState::colorSortJob,
        loadJobCode = workerState::loadJob,
        saveJobCode = workerState::saveJob,
        cachedSortJobCode = workerState::cachedSortJob
    };

    // Works for `collection` and sets up the two caches ("sortcache" / "vls"
    // and "thumbscache" / "vlt"): beside the executable or the per-user cache
    // location when cacheRoot is empty, else inside cacheRoot (tests). A cache
    // whose folder cannot be made stays disabled.
    explicit velumoWorker(imageCollection &collection, const QString &cacheRoot = QString(),
                          QObject *parent = nullptr);
    // stop(), then empties the folder set. The caches are not written here.
    ~velumoWorker() override;

    // Starters. startLoad does nothing while no folder is chosen. A starter
    // called during a running job queues the new job to run right after it.
    void startColorSort(int interval); // job 1; interval: passes between intermediate results
    void startLoad();                  // job 2
    void startSave();                  // job 3
    void startCachedSort(int interval); // job 4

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

protected:
    void run() override;

private:
    void startJob(int code, int interval);
    void closeJob(int code, bool bRestored);
    // The jobs' abort checkpoint, worker thread.
    bool abortRequested();
    // The abort check handed to decodes on any thread: cheap until an abort
    // is asked for, then the checkpoint itself.
    bool decodeAbortRequested();
    void setAbortHint();

    // Load job (loadjob.cpp), worker thread.
    void loadJob();
    bool loadFolder(const QString &path, const QFileInfoList &files, PositionTable *positions, bool bFirst);
    QList<CurrentFile> currentFiles(const QFileInfoList &files, QSet<QString> *keys, bool *bGone);
    // Runs work(0 .. count - 1) in chunks on the decode threads and waits for
    // all of them; false when any call returned false or threw.
    bool runInChunks(int count, const std::function<bool(int index)> &work);

    // Sort jobs (sortjobs.cpp), worker thread.
    void colorSortJob();
    bool cachedSortJob();
    void saveJob();
    void applyPositions();

    imageCollection &collection;
    CacheStore sortCache;
    CacheStore thumbsCache;
    decodePool pool;
    std::unique_ptr<Array<SortMapRecord>> sortRecords;

    mutable std::mutex mutex;
    workerState state;           // guarded by mutex
    QString collectionKey;       // guarded by mutex; folder key the collection was loaded from
    int requestedLoadThreads = 0; // guarded by mutex
    std::condition_variable wakeUp; // the thread sleeps on it between jobs
    std::condition_variable idle;   // woken each time the thread goes idle
    // True while an abort may be pending: lets decode threads skip `mutex`
    // in the common case. Written under mutex, read anywhere.
    std::atomic<bool> abortHint{false};

    std::atomic<int> decodedImages{0};
    std::atomic<int> tableWrites{0};
};

#endif
