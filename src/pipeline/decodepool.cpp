/*
 * Threads sleep until the queue has a task or a stop is flagged. A change of size goes through a
 * full shutdown, which also drops tasks posted before it. After a shutdown, only resize() lets
 * tasks run again.
 */
#include "pipeline/decodepool.h"

#include <algorithm>
#include <utility>

decodePool::~decodePool()
{
    shutdown();
}

void decodePool::resize(int count)
{
    count = std::max(count, 1);
    if (count == size())
        return;
    shutdown();
    {
        std::lock_guard<std::mutex> locker(lock);
        // Were this still true, each new thread would return at its first wait.
        bStopping = false;
    }
    threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { serve(); });
}

void decodePool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        queue.push_back(std::move(task));
    }
    wake.notify_one();
}

void decodePool::shutdown()
{
    {
        std::lock_guard<std::mutex> locker(lock);
        // Set under the lock, so no thread can miss the wake-up between its check and its sleep.
        bStopping = true;
        queue.clear();
    }
    wake.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
}

void decodePool::serve()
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
    }
}
