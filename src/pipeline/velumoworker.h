#ifndef VELUMO_PIPELINE_VELUMOWORKER_H
#define VELUMO_PIPELINE_VELUMOWORKER_H

#include "analysis/array.h"
#include "analysis/som.h"
#include "pipeline/cachestore.h"
#include "pipeline/folderset.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class imageCollection;
class imageEntry;

// The one background thread of the program: loads the chosen folders into the
// collection (job 2), arranges them by colour (job 1), restores a stored
// arrangement or else sorts (job 4) and stores the arrangement (job 3). The
// thread starts with the first job and sleeps between jobs until stop().
//
// Threads:
// - GUI thread: attach(), the starters, requestAbort(), abortSilently(),
//   waitUntilIdle(), stop(), the destructor, and folderSet (a public member
//   with its own leaf lock).
// - Worker thread: run() and the job bodies. The jobs touch the collection
//   only under its listLock and take `mutex` only for the abort checkpoints
//   (once per image file while loading and often inside its decode, once
//   per placement inside the sort map). No code path holds listLock and
//   `mutex` at the same time.
// - `mutex` guards job, progressInterval, collectionKey and the flags bAbort,
//   bSilent, bNewJob, bQuit, bIdle, bAbortSeen, bAbortSeenSilent and
//   bWakeWidget. It and the wait conditions
//   are standard types so that thread checkers see every wait (see
//   imageCollection::workerIdle).
// - The caches and sortRecords belong to the worker thread while it runs;
//   attach() sets the caches up before the thread first starts.
//
// Folder set: a job takes one snapshot of folderSet (folders()) when it
// starts, and the load takes its key and its need to load from that same
// snapshot, so folders chosen or dropped in the GUI thread meanwhile never
// change what a running job walks. The load job also
// records the key of the folders the collection was built from; the save and
// cached-sort jobs use that key, so an arrangement is always stored and looked
// up under the folders it actually arranges.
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
    enum JobCode { noJob = 0, colorSortJobCode = 1, loadJobCode = 2, saveJobCode = 3, cachedSortJobCode = 4 };

    explicit velumoWorker(QObject *parent = nullptr);
    // stop(), then empties the folder set. The caches are not written here.
    ~velumoWorker() override;

    // Attaches the collection and sets up the two caches ("sortcache" / "vls"
    // and "thumbscache" / "vlt"): beside the executable or the per-user cache
    // location when cacheRoot is empty, else inside cacheRoot (tests). A cache
    // whose folder cannot be made stays disabled. Call once, before any job.
    void attach(imageCollection *collection, const QString &cacheRoot = QString());

    // Starters. Without an attached collection they do nothing; startLoad
    // also does nothing while no folder is chosen. A starter called during a
    // running job queues the new job to run right after it.
    void startColorSort(int interval); // job 1; interval: passes between intermediate results
    void startLoad();                  // job 2
    void startSave();                  // job 3
    void startCachedSort(int interval); // job 4

    // The user's abort (Escape): the running load or sort stops and reports
    // aborted. Both aborts also reach a job started before them that has not
    // begun yet; the next starter clears them.
    void requestAbort();
    // The program's abort: stops the running job without an aborted signal;
    // with bWakeWidget a stopped load wakes the waiters of workerIdle at once.
    void abortSilently(bool bWakeWidget);
    // Returns when the thread is idle with no job waiting to start (or not running).
    void waitUntilIdle();
    // Aborts silently unless idle, waits for idle, ends and joins the thread.
    void stop();

    // The chosen folders. Its own lock makes it safe from either thread.
    FolderSet folderSet;

    // Test and benchmark seams. The counters may be read from any thread.
    int decodedImageCount() const { return decodedImages.load(); }       // images decoded from files
    int thumbnailTableWriteCount() const { return tableWrites.load(); }  // thumbnail tables saved
    // Folder of each cache; empty when that cache is disabled. GUI thread,
    // after attach(), while the worker is idle.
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
    bool abortRequested();

    // Job bodies, worker thread.
    void loadJob();
    bool loadFolder(const QString &path, const QFileInfoList &files, PositionTable *positions, bool bFirst);
    void colorSortJob();
    bool cachedSortJob();
    void saveJob();
    void applyPositions();
    void computeFeatures(imageEntry *entry);

    int job = noJob;
    CacheStore sortCache;
    CacheStore thumbsCache;
    imageCollection *view = nullptr;
    int progressInterval = 1;
    std::unique_ptr<Array<SortMapRecord>> sortRecords;
    QString collectionKey; // folder key of the folders the collection was loaded from
    bool bAbort = false;
    bool bSilent = false;
    bool bNewJob = false;
    bool bQuit = false;
    bool bIdle = false;
    // The running job met bAbort at a checkpoint, and whether it was silent then.
    bool bAbortSeen = false;
    bool bAbortSeenSilent = false;
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    bool bWakeWidget = false;
    QImage loadFailureImage;

    std::atomic<int> decodedImages{0};
    std::atomic<int> tableWrites{0};
};

#endif
