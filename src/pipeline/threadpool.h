#ifndef VELUMO_PIPELINE_THREADPOOL_H
#define VELUMO_PIPELINE_THREADPOOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed number of standard threads running posted tasks in posting order.
// The load's decode threads and the picture pool's threads are made of it.
// Tasks report their own results; one that throws ends there, on its thread,
// which goes on with the next task: no exception reaches the poster.
//
// Threads: resize() and shutdown() belong to the owning thread; post() and
// queuedCount() may be called from any thread, tasks included. The queue is
// guarded by the pool's own lock, a leaf lock that no task holds while it
// runs. Only standard threads, mutexes and wait conditions, so that a thread
// checker sees every hand-over.
class threadPool
{
public:
    threadPool() = default;
    // shutdown().
    ~threadPool();
    threadPool(const threadPool &) = delete;
    threadPool &operator=(const threadPool &) = delete;

    // Makes the pool `count` threads large (at least one). A change of size
    // first shuts the old threads down (see shutdown()); the same size keeps
    // the threads and their queue.
    void resize(int count);
    int size() const { return int(threads.size()); }

    // Queues a task. One posted before the first resize(), or after
    // shutdown(), waits for the next resize().
    void post(std::function<void()> task);
    // Tasks posted and not yet taken up by a thread.
    int queuedCount() const;

    // Drops the tasks not yet started, lets the running ones end and joins
    // the threads. Returns as soon as the running tasks return, so whoever
    // posted long tasks makes them return promptly (a cancel flag they poll).
    void shutdown();

private:
    void serve();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue; // guarded by lock
    bool bStopping = false;                  // guarded by lock
    std::vector<std::thread> threads;        // owning thread only
};

#endif
