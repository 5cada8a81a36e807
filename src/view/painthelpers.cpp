/*
 * Shares numbered bands of work between a fixed set of waiting threads and the caller. A run
 * publishes its job under the lock and raises the round number, which wakes the helpers; they and
 * the caller then draw band numbers from one counter until it runs out. The caller leaves only
 * when no band is still running.
 */
#include "view/painthelpers.h"

#include <algorithm>
#include <numeric>
#include <system_error>

namespace {
constexpr int largestHelperCount = 7;
}

paintHelpers &paintHelpers::shared()
{
    // An unknown processor count is reported as 0 and clamps to no helpers; the caller then runs
    // every band.
    static paintHelpers helpers(
        std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, largestHelperCount));
    return helpers;
}

paintHelpers::paintHelpers(int helperCount)
{
    for (int i = 0; i < helperCount; ++i) {
        try {
            threads.emplace_back(&paintHelpers::serve, this);
        } catch (const std::system_error &) {
            // Fewer helpers: the caller runs the bands none of them takes.
            break;
        }
    }
}

paintHelpers::~paintHelpers()
{
    {
        std::lock_guard<std::mutex> held(lock);
        bStopping = true;
    }
    wake.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

void paintHelpers::runBands(std::unique_lock<std::mutex> &held)
{
    // The lock covers taking the number, so no band runs twice, and is released while the job
    // works.
    while (work && nextBand < bandCount) {
        const int band = nextBand++;
        ++running;
        const std::function<void(int)> *job = work;
        held.unlock();
        (*job)(band);
        held.lock();
        if (--running == 0 && nextBand >= bandCount)
            finished.notify_all();
    }
}

void paintHelpers::serve()
{
    std::unique_lock<std::mutex> held(lock);
    // A helper starting in mid-run sits that round out.
    unsigned long long seen = round;
    for (;;) {
        wake.wait(held, [&] { return bStopping || round != seen; });
        if (bStopping)
            return;
        seen = round;
        runBands(held);
    }
}

void paintHelpers::run(int count, const std::function<void(int)> &job, const std::function<void()> &alongside)
{
    if (count <= 0) {
        if (alongside)
            alongside();
        return;
    }
    // Held until the run ends, so a job must not call run itself.
    std::lock_guard<std::mutex> oneRun(runLock);
    std::unique_lock<std::mutex> held(lock);
    work = &job;
    bandCount = count;
    // Band 0 is this thread's, unless it has other work first.
    nextBand = alongside ? 0 : 1;
    running = alongside ? 0 : 1;
    ++round;
    held.unlock();
    if (count > 1 || alongside)
        wake.notify_all();
    if (alongside) {
        alongside();
    } else {
        job(0);
        held.lock();
        --running;
        held.unlock();
    }
    held.lock();
    runBands(held);
    finished.wait(held, [&] { return running == 0 && nextBand >= bandCount; });
    // Cleared under the lock, so a helper waking late finds no work instead of a job that is gone.
    work = nullptr;
}

int paintHelpers::sumOverParts(int count, int fewestPerPart, const std::function<int(int, int)> &walk)
{
    constexpr int partsPerThread = 4;
    // Rounds up: with fewestPerPart 8192, 8192 items make one part and 8193 two.
    const int parts = std::min(partsPerThread * threadCount(), (count + fewestPerPart - 1) / fewestPerPart);
    if (parts <= 1)
        return walk(0, count);
    std::vector<int> sums(static_cast<std::size_t>(parts), 0);
    run(parts, [&](int part) {
        // The wider type keeps the product from overflowing; 10 items in 3 parts split at 3 and 6.
        const long long length = count;
        sums[std::size_t(part)] = walk(int(length * part / parts), int(length * (part + 1) / parts));
    });
    return std::accumulate(sums.begin(), sums.end(), 0);
}
