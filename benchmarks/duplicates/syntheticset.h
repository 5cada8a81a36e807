#ifndef VELUMO_BENCHMARKS_SYNTHETICSET_H
#define VELUMO_BENCHMARKS_SYNTHETICSET_H

#include <QString>

// Writes count small synthetic photos into workFolder (a thousand per
// folder), every twentieth a resized, re-compressed copy of the one before,
// loads them through the worker, then times the duplicate search with an
// empty signature cache (cold) and with the one it filled (warm). 0 when it ran.
int runSyntheticSet(int count, const QString &workFolder, int threads);

#endif
