#ifndef VELUMO_PIPELINE_WORKERSTATE_H
#define VELUMO_PIPELINE_WORKERSTATE_H

#include "pipeline/workerjob.h"

#include <memory>
#include <utility>

// The job handshake between the GUI thread and the worker thread: which job
// runs next, what abort was asked for and what the running job met, and where
// the thread is in its life. A plain value: velumoWorker keeps one under its
// mutex, and every read and write happens with that mutex held.
struct workerState
{
    // An abort by the user reports itself (loadAborted, sortAborted); one by
    // the program ends the job without a signal.
    enum class Abort : unsigned char { none, user, silent };
    enum class Thread : unsigned char { running, idle, quitting };

    std::unique_ptr<workerJob> next; // queued by a starter, not taken up by the thread yet
    Abort requested = Abort::none;   // asked for the running job (or the one queued behind it)
    Abort seen = Abort::none;        // met by the running job at a checkpoint; sticks for the job
    Thread thread = Thread::running;

    // A starter: the job to run next, with no abort pending for it. Returns
    // the job it replaces, which never runs.
    std::unique_ptr<workerJob> queue(std::unique_ptr<workerJob> job)
    {
        requested = Abort::none;
        return std::exchange(next, std::move(job));
    }
    bool hasQueuedJob() const { return next != nullptr; }
    // The thread takes up the queued job, which starts with nothing met yet.
    std::unique_ptr<workerJob> beginJob()
    {
        seen = Abort::none;
        return std::move(next);
    }
    // The latest request wins: Escape after a silent abort reports itself.
    void requestAbort(Abort kind) { requested = kind; }
    // The job's checkpoint. Once met, the abort holds for the rest of the
    // job: a starter may clear the request while the job winds down.
    bool checkpoint()
    {
        if (seen == Abort::none)
            seen = requested;
        return seen != Abort::none;
    }
    bool aborted() const { return seen != Abort::none || requested != Abort::none; }
    // Quiet when the abort met was silent, or a silent one came after it.
    bool quiet() const { return seen == Abort::silent || requested == Abort::silent; }
    bool idle() const { return thread == Thread::idle; }
};

#endif
