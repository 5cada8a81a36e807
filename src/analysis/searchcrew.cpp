#include "analysis/searchcrew.h"

#include <chrono>

namespace {

// The caller's wait for the last units of a task: some tens of microseconds
// of spinning, then yielding.
constexpr int spinRounds = 4000;
// A helper's wait for the next task: about a millisecond of spinning, longer
// than the caller's placements between two batches, far shorter than the
// gap between two passes. Waking a sleeping helper costs far more on a
// virtual machine, whose idle processors the host halts. Counted in time,
// since a pause lasts from a few to some forty nanoseconds by processor.
constexpr std::chrono::microseconds helperSpinTime{1000};
constexpr int roundsPerClockRead = 64;

inline uint32_t generationOf(uint64_t ticket)
{
    return uint32_t(ticket >> 32);
}

} // namespace

searchCrew::searchCrew(int size)
{
    const int count = size > 1 ? size - 1 : 0;
    helpers.reserve(std::size_t(count));
    try {
        for (int worker = 1; worker <= count; ++worker)
            helpers.emplace_back(&searchCrew::helperLoop, this, worker);
    } catch (...) {
        stopHelpers();
        throw;
    }
}

searchCrew::~searchCrew()
{
    drainAll();
    stopHelpers();
}

void searchCrew::stopHelpers()
{
    bStopping.store(true);
    {
        std::lock_guard<std::mutex> locker(sleepLock);
    }
    wake.notify_all();
    for (std::thread &helper : helpers)
        helper.join();
    helpers.clear();
}

void searchCrew::workOn(uint32_t taskGeneration, int worker)
{
    taskSlot &slot = tasks[taskGeneration % slots];
    uint64_t seen = ticket.load(std::memory_order_acquire);
    while (generationOf(seen) == taskGeneration && uint32_t(seen) != 0) {
        if (!ticket.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        slot.task(slot.context, int(uint32_t(seen) - 1), worker);
        slot.finished.fetch_add(1, std::memory_order_release);
        seen = ticket.load(std::memory_order_acquire);
    }
}

void searchCrew::drain(int slotIndex)
{
    const taskSlot &slot = tasks[slotIndex];
    for (int round = 0; slot.finished.load(std::memory_order_acquire) != slot.units; ++round) {
        if (round < spinRounds)
            relax();
        else
            std::this_thread::yield();
    }
}

void searchCrew::drainAll()
{
    for (int slotIndex = 0; slotIndex < slots; ++slotIndex)
        drain(slotIndex);
}

int searchCrew::dispatch(Task task, void *context, int units)
{
    ++generation;
    const int slotIndex = int(generation % slots);
    taskSlot &slot = tasks[slotIndex];
    drain(slotIndex);
    slot.task = task;
    slot.context = context;
    slot.units = units < 0 ? 0 : units;
    slot.finished.store(0, std::memory_order_relaxed);
    if (slot.units == 0)
        return slotIndex;
    if (helpers.empty()) {
        for (int unit = 0; unit < units; ++unit)
            task(context, unit, 0);
        slot.finished.store(units, std::memory_order_relaxed);
        return slotIndex;
    }
    // Sequentially consistent, as is the helpers' count of sleepers: either
    // a helper about to sleep sees the new ticket, or this sees it asleep.
    ticket.store((uint64_t(generation) << 32) | uint32_t(units));
    if (sleepers.load() > 0) {
        { std::lock_guard<std::mutex> locker(sleepLock); }
        wake.notify_all();
    }
    workOn(generation, 0);
    return slotIndex;
}

void searchCrew::run(Task task, void *context, int units)
{
    drain(dispatch(task, context, units));
}

void searchCrew::helperLoop(int worker)
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = generationOf(ticket.load());
        const auto spinEnd = std::chrono::steady_clock::now() + helperSpinTime;
        for (int round = 1; now == seen && !bStopping.load(std::memory_order_relaxed); ++round) {
            relax();
            now = generationOf(ticket.load(std::memory_order_relaxed));
            if (round % roundsPerClockRead == 0 && std::chrono::steady_clock::now() >= spinEnd)
                break;
        }
        if (now == seen) {
            std::unique_lock<std::mutex> locker(sleepLock);
            sleepers.fetch_add(1);
            wake.wait(locker, [&] { return bStopping.load() || generationOf(ticket.load()) != seen; });
            sleepers.fetch_sub(1);
            now = generationOf(ticket.load());
        }
        if (bStopping.load())
            return;
        seen = now;
        workOn(now, worker);
    }
}
