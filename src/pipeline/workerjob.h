#ifndef VELUMO_PIPELINE_WORKERJOB_H
#define VELUMO_PIPELINE_WORKERJOB_H

#include <QMetaType>
#include <QString>

#include <functional>

class CacheStore;
class FolderSet;
class imageCollection;
class threadPool;
class velumoWorker;

// What a job reports when it returns: it ran to its end, it stopped at an
// abort, or (the cached sort) it restored a stored arrangement instead of
// sorting.
enum class jobResult { completed, aborted, restored };
Q_DECLARE_METATYPE(jobResult)

// What a running job reaches of its worker. The worker makes one for its
// thread; a job uses it only inside run(), on the worker thread, except
// decodeAbortCheck(), whose function any thread may call for as long as the
// worker lives.
class jobContext
{
public:
    imageCollection &collection() const;
    CacheStore &sortCache() const;
    CacheStore &thumbnailCache() const;
    CacheStore &dateCache() const;
    FolderSet &folderSet() const;
    // The worker, for its progress signals (emit context.worker().newSort()).
    velumoWorker &worker() const { return owner; }
    // The decode threads, made as large as velumoWorker::loadThreadCount()
    // says at this call.
    threadPool &decodeThreads() const;

    // The job's abort checkpoint. Once it has said true it says true for the
    // rest of the job, even when a starter clears the request meanwhile.
    bool abortRequested() const;
    // For decodes on other threads: as cheap as an atomic load until an
    // abort is pending, then the checkpoint itself.
    std::function<bool()> decodeAbortCheck() const;
    // A last checkpoint for a job's end: an abort that came after the job's
    // last checkpoint still makes it an aborted job.
    jobResult completedUnlessAborted() const
    {
        return abortRequested() ? jobResult::aborted : jobResult::completed;
    }

    // Test seams (velumoWorker::decodedImageCount, thumbnailTableWriteCount).
    void countDecodedImage() const;
    void countTableWrite() const;

private:
    friend class velumoWorker;
    explicit jobContext(velumoWorker &worker) : owner(worker) {}

    velumoWorker &owner;
};

// One job of the worker thread: its inputs are given at construction (on any
// thread), run() does the work on the worker thread and says what happened,
// and the job names the worker signal that closes it for that result. A job
// keeps what it needs between its start and its end in itself; what outlives
// it (the sort records, the collection key) lives in a shared sortState.
//
// To add a job: derive from workerJob in a file of its own, give it its
// inputs in the constructor, write run() with context.abortRequested() at
// its checkpoints (decodes on other threads use context.decodeAbortCheck()),
// and start it with velumoWorker::startJob(std::make_unique<yourJob>(...)).
// Its close is velumoWorker::jobClosed(name(), result); a job the view knows
// by a signal of its own names it in closingSignal().
class workerJob
{
public:
    using closingSignalFunction = void (velumoWorker::*)();

    virtual ~workerJob() = default;

    // A short name for jobClosed and for readers of logs ("load", "save").
    virtual QString name() const = 0;
    // Worker thread. Returns aborted when an abort stopped it; the worker
    // then sends no closing signal at all if the abort was silent. An
    // exception escaping run() counts as aborted.
    virtual jobResult run(jobContext &context) = 0;
    // The named signal that closes the job for result, sent before jobClosed;
    // none (only jobClosed) by default.
    virtual closingSignalFunction closingSignal(jobResult result) const
    {
        Q_UNUSED(result);
        return nullptr;
    }
};

#endif
