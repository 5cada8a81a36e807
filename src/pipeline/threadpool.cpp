#include "pipeline/threadpool.h"

#include <algorithm>
#include <utility>

threadPool::~threadPool()
{
    shutdown();
}

void threadPool::resize(int count)
{
    count = std::max(count, 1);
    if (count == size())
        return;
    if (!threads.empty())
        shutdown();
    {
        std::lock_guard<std::mutex> locker(lock);
        bStopping = false;
    }
    threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { serve(); });
}

void threadPool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        queue.push_back(std::move(task));
    }
    wake.notify_one();
}

int threadPool::queuedCount() const
{
    std::lock_guard<std::mutex> locker(lock);
    return int(queue.size());
}

void threadPool::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> locker(lock);
        bStopping = true;
        dropped.swap(queue);
    }
    wake.notify_all();
    // What the dropped tasks captured goes outside the lock.
    dropped.clear();
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
}

void threadPool::serve()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> locker(lock);
            wake.wait(locker, [this] { return bStopping || !queue.empty(); });
            if (bStopping)
                return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        try {
            task();
        } catch (...) {
            // The task reports its own failures; one that escapes ends here.
        }
        // Whatever the task captured goes on this thread, before the next one.
        task = nullptr;
    }
}
