#ifndef VELUMO_BENCHMARKS_SYNTHETICENTRIES_H
#define VELUMO_BENCHMARKS_SYNTHETICENTRIES_H

#include "pipeline/imageentry.h"

#include <vector>

// Loaded entries of solid colours, landscape and portrait, with features
// whose colour terms match their colour. bDistinct: a thumbnail of its own
// per entry, as after a real load; otherwise the entries share a palette of
// thumbnails, so that a million of them fit in memory.
std::vector<imageEntry> syntheticEntries(int count, bool bDistinct);

// Resident memory of the process in bytes.
qint64 residentBytes();

#endif
