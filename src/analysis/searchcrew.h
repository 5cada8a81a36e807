#ifndef VELUMO_ANALYSIS_SEARCHCREW_H
#define VELUMO_ANALYSIS_SEARCHCREW_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// A fixed set of helper threads that run the units of one short task
// together with the caller, many thousand tasks a second: the sort map hands
// each image's search to it. Units are claimed one at a time by whoever is
// free, so a helper the system has not scheduled holds nothing up: the caller
// does the units nobody claimed. Helpers spin for about a millisecond
// between tasks, where the next one comes within microseconds, and sleep on
// a condition variable otherwise (between passes, between sorts).
//
// Threads: made, run and destroyed on one owning thread. run() calls
// task(context, unit, worker) once for every unit 0 .. units - 1, on the caller or a
// helper, and returns when all have returned; everything the caller wrote
// before run() is visible to the units, and everything the units wrote is
// visible to the caller after it. dispatch() returns as soon as every unit
// is claimed, so that a helper the system stopped halfway through a unit
// holds nobody up; the task then tells the caller itself when a unit is
// done, and its context must stay untouched until drained. Units must not
// throw, and must write only what is theirs alone.
class searchCrew
{
public:
    // worker is 0 on the caller, 1 .. size() - 1 on the helpers: an index
    // for scratch memory of the thread running the unit.
    using Task = void (*)(void *context, int unit, int worker);

    // size threads in all, the caller included; at least one. Throws
    // std::system_error when a thread cannot be started (none is left running).
    explicit searchCrew(int size);
    ~searchCrew();
    searchCrew(const searchCrew &) = delete;
    searchCrew &operator=(const searchCrew &) = delete;

    // Tasks whose units may run at once: dispatch() first waits for the
    // units of the task it handed out this many tasks earlier.
    static constexpr int slots = 4;

    // One round of a spin-wait: lets the core's other hardware thread run.
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }

    int size() const { return int(helpers.size()) + 1; }
    void run(Task task, void *context, int units);
    // The slot the next dispatch() or run() takes.
    int nextSlot() const { return int((generation + 1) % slots); }
    // Hands out the units, runs those no helper claims, and returns once
    // every unit is claimed. Returns the slot (0 .. slots - 1) the task
    // took, which is free again once drained.
    int dispatch(Task task, void *context, int units);
    // Waits until every unit of the task in slot has returned.
    void drain(int slot);
    // Waits until every unit handed out has returned.
    void drainAll();

private:
    // One task in flight. Its task, context and unit count are written by
    // the caller only while the slot is drained, and read by a helper only
    // after it claimed one of its units.
    struct alignas(64) taskSlot
    {
        Task task = nullptr;
        void *context = nullptr;
        int units = 0;
        std::atomic<int> finished{0};
    };

    void helperLoop(int worker);
    // Claims and runs units of the task published as generation.
    void workOn(uint32_t generation, int worker);
    void stopHelpers();

    std::vector<std::thread> helpers;
    taskSlot tasks[slots];
    // The task's generation (high half) and the count of units not yet
    // claimed (low half); units are claimed from the last one down. The
    // task of generation g lies in tasks[g % slots]. On a cache line of
    // its own: every claim writes it.
    alignas(64) std::atomic<uint64_t> ticket{0};
    alignas(64) std::atomic<int> sleepers{0};
    std::atomic<bool> bStopping{false};
    uint32_t generation = 0; // the caller's
    std::mutex sleepLock;    // guards nothing but the wait for work
    std::condition_variable wake;
};

#endif
