#ifndef VELUMO_PIPELINE_DECODEPOOL_H
#define VELUMO_PIPELINE_DECODEPOOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed number of threads that run posted tasks in posting order, for the
// load job's decoding. A task that throws is stopped there: nothing crosses
// into another thread. Tasks report their results themselves (see loadjob.cpp).
//
// Threads: resize(), post() and shutdown() are called by one owning thread
// (the worker); the tasks run on the pool's threads. The queue is guarded by
// the pool's own lock, which no task holds while it runs.
class decodePool
{
public:
    decodePool() = default;
    ~decodePool();
    decodePool(const decodePool &) = delete;
    decodePool &operator=(const decodePool &) = delete;

    // Makes the pool `count` threads large (at least one). A change of size
    // first shuts the old threads down (see shutdown()).
    void resize(int count);
    int size() const { return int(threads.size()); }

    void post(std::function<void()> task);

    // Drops the tasks not yet started, lets the running ones end and joins
    // the threads. Returns as soon as the running tasks return; the load job
    // makes them return promptly by cancelling them.
    void shutdown();

private:
    void serve();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue; // guarded by lock
    bool bStopping = false;                  // guarded by lock
    std::vector<std::thread> threads;        // owning thread only
};

#endif
