#ifndef VELUMO_PIPELINE_WORKERSTATE_H
#define VELUMO_PIPELINE_WORKERSTATE_H

// The job handshake between the GUI thread and the worker thread: which job
// runs next, what abort was asked for and what the running job met, and where
// the thread is in its life. A plain value: velumoWorker keeps one under its
// mutex, and every read and write happens with that mutex held.
struct workerState
{
    enum JobCode { noJob = 0, colorSortJob = 1, loadJob = 2, saveJob = 3, cachedSortJob = 4 };
    // An abort by the user reports itself (loadAborted, sortAborted); one by
    // the program ends the job without a signal.
    enum class Abort : unsigned char { none, user, silent };
    enum class Thread : unsigned char { running, idle, quitting };

    int job = noJob;
    int progressInterval = 1;       // passes between intermediate colour-sort results
    Abort requested = Abort::none;  // asked for the running job (or the one queued behind it)
    Abort seen = Abort::none;       // met by the running job at a checkpoint; sticks for the job
    Thread thread = Thread::running;
    bool bNewJob = false;           // a starter queued a job the thread has not taken up yet

    // A starter: the job to run next, with no abort pending for it.
    void queue(int code)
    {
        job = code;
        requested = Abort::none;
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
    // A new job starts with nothing met yet.
    void beginJob() { seen = Abort::none; }
    bool aborted() const { return seen != Abort::none || requested != Abort::none; }
    // Quiet when the abort met was silent, or a silent one came after it.
    bool quiet() const { return seen == Abort::silent || requested == Abort::silent; }
    bool idle() const { return thread == Thread::idle; }
};

#endif
