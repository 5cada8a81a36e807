#ifndef VELUMO_ANALYSIS_SOM_BATCH_H
#define VELUMO_ANALYSIS_SOM_BATCH_H

// One batch of the sort map's threaded passes in flight: what its helpers
// read and write. Internal to SortMap's files.
//
// Threads: the placing thread fills a batch while its crew slot is drained,
// before handing it out; the helpers then read it and write their own
// unit's guess, time and state. A unit's state goes from pending to done
// (its helper, after writing the guess) or to abandoned (the placing thread,
// which then searches itself and never reads that guess), whichever comes
// first.

#include "analysis/som.h"
#include "analysis/som_kernels.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct SortMap::BatchSearch {
    enum : int { pending, done, abandoned };

    const SortMap *map = nullptr;
    int pass = 0;
    uint32_t first = 0;
    int listLength = sortmapdetail::Choices::shortest; // guesses per record
    std::vector<uint32_t> starts; // each record's start cell
    std::vector<sortmapdetail::Choices> guesses;
    std::vector<int64_t> nanos; // how long each guess took
    std::unique_ptr<std::atomic<int>[]> states;
    // The free nodes as the batch's searches see them: the map's own as of
    // the batch's start, of which the first `applied` entries of the take
    // log are in.
    std::vector<int32_t> penalty;
    std::vector<int32_t> tileFree;
    std::vector<int32_t> groupFree;
    std::size_t applied = 0;

    FreeNodes freeNodes() const { return FreeNodes{penalty.data(), tileFree.data(), groupFree.data()}; }
};

#endif
