// The sort map's passes on several threads. The helpers search the best few
// free nodes of each record of a batch at once, against a copy of the free
// nodes as they were when the batch started; the placing thread then takes
// the records in order, each on the first of its guesses still free (taking
// nodes only shrinks the choice, so the best of them still free is the
// winner), and searches again itself when all were taken by earlier records.
// Where many records of a batch find all their guesses taken (a series of
// similar photos in a row wants the same nodes), the next batches ask for
// longer lists, so that the k-th of a run still finds its node in the list.
// A guess a helper is slow to deliver (the system stopped it halfway) is
// abandoned and searched by the placing thread too, so that a stopped helper
// holds up nobody: the crew's slots keep up to four batches in flight, each
// with its own copy, and the copy of a batch is brought up to date only once
// every helper has left it.

#include "analysis/searchcrew.h"
#include "analysis/som.h"
#include "analysis/som_batch.h"
#include "analysis/som_kernels.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace sortmapdetail;

namespace {

using steadyClock = std::chrono::steady_clock;

// A placement waits this many times a guess's usual time, plus the margin,
// before it gives the guess up: far less than the time slice the system
// takes from a stopped helper, far more than a search takes.
constexpr double patienceFactor = 4.0;
constexpr double patienceMarginNanos = 50000.0;
// The usual time before any was measured, and the weight of a new one.
constexpr double firstUnitNanos = 20000.0;
constexpr double unitWeight = 1.0 / 64;
constexpr int roundsPerClockRead = 16;
// Lists grow when more than one record in growAt of a batch ran out of
// guesses, and shrink back when fewer than one in shrinkAt did.
constexpr uint32_t growAt = 4;
constexpr uint32_t shrinkAt = 32;

} // namespace

void SortMap::guessOne(void *context, int unit, int worker)
{
    BatchSearch &batch = *static_cast<BatchSearch *>(context);
    const SortMap &map = *batch.map;
    const steadyClock::time_point begin = steadyClock::now();
    // Built on the stack: the slots of units on other threads share cache lines.
    Choices guess;
    map.guessFast(batch.pass, batch.starts[std::size_t(unit)], batch.first + uint32_t(unit),
                  map.m_tileBounds + std::size_t(worker) * map.m_boundsStride, batch.freeNodes(), batch.listLength,
                  guess);
    batch.guesses[std::size_t(unit)] = guess;
    batch.nanos[std::size_t(unit)] = std::chrono::duration_cast<std::chrono::nanoseconds>(steadyClock::now() - begin).count();
    int expected = BatchSearch::pending;
    batch.states[std::size_t(unit)].compare_exchange_strong(expected, BatchSearch::done, std::memory_order_acq_rel);
}

void SortMap::prepareBatch(BatchSearch &batch, int pass, uint32_t first, uint32_t count)
{
    batch.pass = pass;
    batch.first = first;
    for (uint32_t unit = 0; unit < count; ++unit) {
        batch.starts[unit] = startOf(pass, first + unit);
        batch.states[unit].store(BatchSearch::pending, std::memory_order_relaxed);
    }
    if (batch.applied > m_takeLog.size()) {
        // A new pass: every node free again.
        std::memcpy(batch.penalty.data(), m_penalty, batch.penalty.size() * sizeof(int32_t));
        std::memcpy(batch.tileFree.data(), m_tileFree, batch.tileFree.size() * sizeof(int32_t));
        std::memcpy(batch.groupFree.data(), m_groupFree, batch.groupFree.size() * sizeof(int32_t));
        batch.applied = m_takeLog.size();
        return;
    }
    for (; batch.applied < m_takeLog.size(); ++batch.applied) {
        const uint32_t node = m_takeLog[batch.applied];
        const uint32_t tile = tileOf(node);
        batch.penalty[node] = takenPenalty;
        --batch.tileFree[tile];
        --batch.groupFree[groupOf(tile)];
    }
}

uint32_t SortMap::guessedNode(BatchSearch &batch, uint32_t unit, bool &bRanOut)
{
    bRanOut = false;
    std::atomic<int> &state = batch.states[unit];
    int now = state.load(std::memory_order_acquire);
    if (now == BatchSearch::pending) {
        const int64_t wait =
            m_guessWait >= 0 ? m_guessWait : int64_t(patienceFactor * m_unitNanos + patienceMarginNanos);
        const steadyClock::time_point deadline = steadyClock::now() + std::chrono::nanoseconds(wait);
        for (int round = 1; now == BatchSearch::pending; ++round) {
            if ((wait == 0 || round % roundsPerClockRead == 0) && steadyClock::now() >= deadline) {
                if (state.compare_exchange_strong(now, BatchSearch::abandoned, std::memory_order_acq_rel))
                    return UINT32_MAX;
                break; // done meanwhile
            }
            searchCrew::relax();
            now = state.load(std::memory_order_acquire);
        }
    }
    m_unitNanos += (double(batch.nanos[unit]) - m_unitNanos) * unitWeight;
    // The first of the best few still free; none: search again.
    const Choices &guess = batch.guesses[unit];
    for (int at = 0; at < guess.count; ++at)
        if (!m_taken[guess.item[at].node])
            return guess.item[at].node;
    bRanOut = true;
    return UINT32_MAX;
}

bool SortMap::placeInBatches(int pass)
{
    m_takeLog.clear();
    for (int slot = 0; slot < searchCrew::slots; ++slot)
        m_batches[slot].applied = SIZE_MAX; // copied afresh when next used
    if (pass == 0)
        m_unitNanos = firstUnitNanos;
    bool bComplete = true;
    int listLength = Choices::shortest;
    for (uint32_t first = 0; first < m_count && bComplete; first += m_batch) {
        const uint32_t count = std::min(m_batch, m_count - first);
        const int slot = m_crew->nextSlot();
        m_crew->drain(slot);
        BatchSearch &batch = m_batches[slot];
        prepareBatch(batch, pass, first, count);
        batch.listLength = listLength;
        m_crew->dispatch(&SortMap::guessOne, &batch, int(count));
        uint32_t ranOut = 0;
        for (uint32_t unit = 0; unit < count; ++unit) {
            if (m_shouldStop && m_shouldStop()) {
                bComplete = false;
                break;
            }
            const uint32_t record = first + unit;
            bool bRanOut = false;
            uint32_t node = guessedNode(batch, unit, bRanOut);
            if (node == UINT32_MAX)
                node = placeFast(pass, batch.starts[unit], record, m_tileBounds);
            take(record, node);
            m_takeLog.push_back(node);
            ranOut += bRanOut ? 1 : 0;
        }
        if (ranOut * growAt > count)
            listLength = std::min(2 * listLength, int(Choices::capacity));
        else if (ranOut * shrinkAt < count)
            listLength = std::max(listLength / 2, int(Choices::shortest));
    }
    // Smoothing rewrites the tables the helpers read.
    m_crew->drainAll();
    return bComplete;
}
