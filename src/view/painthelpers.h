#ifndef VELUMO_VIEW_PAINTHELPERS_H
#define VELUMO_VIEW_PAINTHELPERS_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads kept for the painters' work that splits into bands, so that
// a paint neither starts nor ends threads. One run at a time; any thread
// may run, the GUI thread does inside a paint.
class paintHelpers
{
public:
    // The helpers of the process, started at the first call.
    static paintHelpers &shared();
    ~paintHelpers();

    // Calls work(band) once for every band 0 .. bandCount - 1, band 0 and
    // any band no helper took on the calling thread, and returns when all
    // have returned. What a band wrote is visible to the caller afterwards.
    // With alongside, the calling thread first runs that while the helpers
    // start on the bands, then takes bands too.
    void run(int bandCount, const std::function<void(int)> &work,
             const std::function<void()> &alongside = std::function<void()>());
    // Calls walk(from, to) over parts of 0 .. count and returns the sum of
    // what the walks return: a few parts per thread, none shorter than
    // fewestPerPart, one on the calling thread alone when count is short.
    int sumOverParts(int count, int fewestPerPart, const std::function<int(int from, int to)> &walk);
    // How many threads a run may use, the caller's included.
    int threadCount() const { return int(threads.size()) + 1; }

private:
    explicit paintHelpers(int helperCount);
    void serve();
    // Takes and runs bands of the current run until none is left; lock held on entry and exit.
    void runBands(std::unique_lock<std::mutex> &held);

    std::mutex runLock; // one run at a time
    std::mutex lock; // guards every member below
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void(int)> *work = nullptr;
    int bandCount = 0;
    int nextBand = 0;
    int running = 0; // bands taken and not yet returned
    unsigned long long round = 0;
    bool bStopping = false;
    std::vector<std::thread> threads; // set in the constructor only
};

#endif
