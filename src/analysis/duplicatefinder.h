#ifndef VELUMO_ANALYSIS_DUPLICATEFINDER_H
#define VELUMO_ANALYSIS_DUPLICATEFINDER_H

// Groups images that show the same photograph, from their signatures alone,
// without comparing every pair: the 64-bit hashes are cut into b bands (four,
// five or six, whichever costs least for the limit and the count), and two
// hashes at most t bits apart agree within floor(t / b) bits on at least one
// band (pigeonhole). Each band is an index from its bits to the images
// holding them, so an image's candidates are the images in the few buckets
// near its own keys. A candidate pair counts when the hashes lie within the
// similarity's bits and the colour features within its distance (the hash
// sees luma only: a grey copy of a colour photo is not the same photograph).
//
// Threads: findDuplicateGroups splits the search over `threads` threads of
// its own and returns the same groups for every thread count.

#include "analysis/features.h"

#include <cstdint>
#include <vector>

enum class duplicateSimilarity { strict, normal, loose };

struct duplicateLimits
{
    int maxHashDistance = 0;       // bits
    double maxFeatureDistance = 0; // Euclidean, in the features' own units
};

duplicateLimits limitsFor(duplicateSimilarity similarity);

struct duplicateSignatureOf
{
    uint64_t hash = 0;
    FeatureVector features{};
};

// True when two signatures count as the same photograph under limits.
bool isDuplicatePair(const duplicateSignatureOf &a, const duplicateSignatureOf &b,
                     const duplicateLimits &limits);

// The groups (two or more images each) of images linked by duplicate pairs,
// transitively. Each group lists indices into signatures in ascending order;
// groups come biggest first, then by their first index.
std::vector<std::vector<int>> findDuplicateGroups(const std::vector<duplicateSignatureOf> &signatures,
                                                  const duplicateLimits &limits, int threads = 1);

#endif
