#include "analysis/duplicatefinder.h"

#include "analysis/duplicatesignature.h"

#include <algorithm>
#include <numeric>
#include <thread>
#include <utility>

namespace {

// How the 64 bits are cut into bands. Wider bands mean fewer images per
// bucket but many more buckets to probe within a radius; the layout with the
// least expected work for the limit and the image count is chosen.
struct bandLayout
{
    std::vector<int> offsets; // band b holds bits offsets[b] .. offsets[b + 1] - 1

    int count() const { return int(offsets.size()) - 1; }
    int width(int band) const { return offsets[std::size_t(band) + 1] - offsets[std::size_t(band)]; }
    uint32_t key(uint64_t hash, int band) const
    {
        return uint32_t(hash >> offsets[std::size_t(band)]) & ((1u << width(band)) - 1);
    }
};

// Masks of `width` bits with at most `radius` set: C(width, 0) + ... + C(width, radius).
double masksCount(int width, int radius)
{
    double total = 0;
    double term = 1;
    for (int k = 0; k <= radius && k <= width; ++k) {
        total += term;
        term = term * (width - k) / (k + 1);
    }
    return total;
}

bandLayout layoutFor(int maxHashDistance, int count)
{
    const std::vector<std::vector<int>> layouts = {
        {0, 16, 32, 48, 64},
        {0, 13, 26, 39, 52, 64},
        {0, 11, 22, 33, 44, 54, 64},
    };
    bandLayout best;
    double bestCost = 0;
    for (const std::vector<int> &offsets : layouts) {
        bandLayout layout{offsets};
        const int radius = maxHashDistance / layout.count();
        double cost = 0;
        for (int band = 0; band < layout.count(); ++band) {
            const int width = layout.width(band);
            // Each probe costs a bucket visit, each image in it a hash test.
            cost += masksCount(width, radius) * (1.0 + double(count) / double(1u << width));
        }
        if (best.offsets.empty() || cost < bestCost) {
            best = layout;
            bestCost = cost;
        }
    }
    return best;
}

// Every mask of `width` bits with at most `radius` of them set, fewest first.
std::vector<uint32_t> masksWithin(int width, int radius)
{
    std::vector<uint32_t> masks;
    for (uint32_t mask = 0; mask < (1u << width); ++mask)
        if (__builtin_popcount(mask) <= radius)
            masks.push_back(mask);
    std::stable_sort(masks.begin(), masks.end(), [](uint32_t a, uint32_t b) {
        return __builtin_popcount(a) < __builtin_popcount(b);
    });
    return masks;
}

// One band's index: the images of each key, contiguous, each with its whole
// hash beside it, so that a bucket's candidates are tested without touching
// the signatures (most fail on the hash).
struct bandIndex
{
    std::vector<uint32_t> starts; // per key + 1: offsets into images and hashes
    std::vector<int> images;
    std::vector<uint64_t> hashes;
};

bandIndex indexBand(const std::vector<duplicateSignatureOf> &signatures, const bandLayout &layout,
                    int band)
{
    bandIndex index;
    index.starts.assign((std::size_t(1) << layout.width(band)) + 1, 0);
    for (const duplicateSignatureOf &signature : signatures)
        ++index.starts[layout.key(signature.hash, band) + 1];
    std::partial_sum(index.starts.begin(), index.starts.end(), index.starts.begin());
    index.images.resize(signatures.size());
    index.hashes.resize(signatures.size());
    std::vector<uint32_t> next(index.starts.begin(), index.starts.end() - 1);
    for (int i = 0; i < int(signatures.size()); ++i) {
        const uint64_t hash = signatures[std::size_t(i)].hash;
        const uint32_t at = next[layout.key(hash, band)]++;
        index.images[at] = i;
        index.hashes[at] = hash;
    }
    return index;
}

// Where share `share` of `shares` equal parts of count items begins.
long long shareStart(int count, int share, int shares)
{
    return (long long)count * share / shares;
}

int find(std::vector<int> &parents, int i)
{
    while (parents[std::size_t(i)] != i) {
        parents[std::size_t(i)] = parents[std::size_t(parents[std::size_t(i)])];
        i = parents[std::size_t(i)];
    }
    return i;
}

} // namespace

duplicateLimits limitsFor(duplicateSimilarity similarity)
{
    switch (similarity) {
    // Measured on copies of real photos (velumo-bench-duplicates --labelled):
    // normal keeps pair precision near 0.995 at a recall near 0.975.
    case duplicateSimilarity::strict:
        return {8, 250.0};
    case duplicateSimilarity::loose:
        return {16, 400.0};
    case duplicateSimilarity::normal:
        break;
    }
    return {14, 350.0};
}

bool isDuplicatePair(const duplicateSignatureOf &a, const duplicateSignatureOf &b,
                     const duplicateLimits &limits)
{
    if (duplicateSignature::distance(a.hash, b.hash) > limits.maxHashDistance)
        return false;
    double sum = 0;
    for (int i = 0; i < FeatureVector::size; ++i) {
        const double difference = a.features[i] - b.features[i];
        sum += difference * difference;
    }
    return sum <= limits.maxFeatureDistance * limits.maxFeatureDistance;
}

std::vector<std::vector<int>> findDuplicateGroups(const std::vector<duplicateSignatureOf> &signatures,
                                                  const duplicateLimits &limits, int threads)
{
    const int count = int(signatures.size());
    if (count < 2 || limits.maxHashDistance < 0)
        return {};
    const bandLayout layout = layoutFor(limits.maxHashDistance, count);
    const int bandCount = layout.count();
    const int radius = limits.maxHashDistance / bandCount;
    std::vector<std::vector<uint32_t>> masksOf;
    for (int band = 0; band < bandCount; ++band)
        masksOf.push_back(masksWithin(layout.width(band), radius));
    std::vector<bandIndex> bands;
    for (int band = 0; band < bandCount; ++band)
        bands.push_back(indexBand(signatures, layout, band));

    // A pair near on several bands is tested on the first of them only.
    auto isFirstNearBand = [&](uint64_t a, uint64_t b, int band) {
        for (int earlier = 0; earlier < band; ++earlier)
            if (__builtin_popcount(layout.key(a, earlier) ^ layout.key(b, earlier)) <= radius)
                return false;
        return true;
    };
    // Each band's images are visited in the order of their keys: neighbours
    // probe neighbouring buckets, which keeps the probes in cache. A thread
    // takes one contiguous share of every band.
    auto searchShare = [&](int share, int shares, std::vector<std::pair<int, int>> *pairs) {
        for (int band = 0; band < bandCount; ++band) {
            const bandIndex &index = bands[std::size_t(band)];
            const int first = int(shareStart(count, share, shares));
            const int last = int(shareStart(count, share + 1, shares));
            for (int position = first; position < last; ++position) {
                const int i = index.images[std::size_t(position)];
                const uint64_t hash = index.hashes[std::size_t(position)];
                const uint32_t key = layout.key(hash, band);
                for (const uint32_t mask : masksOf[std::size_t(band)]) {
                    const uint32_t bucket = key ^ mask;
                    for (uint32_t k = index.starts[bucket]; k < index.starts[bucket + 1]; ++k) {
                        const uint64_t otherHash = index.hashes[k];
                        if (duplicateSignature::distance(hash, otherHash) > limits.maxHashDistance)
                            continue;
                        const int j = index.images[k];
                        if (j <= i || !isFirstNearBand(hash, otherHash, band))
                            continue;
                        if (isDuplicatePair(signatures[std::size_t(i)], signatures[std::size_t(j)],
                                            limits))
                            pairs->emplace_back(i, j);
                    }
                }
            }
        }
    };

    const int threadCount = std::max(1, std::min(threads, count / 256 + 1));
    std::vector<std::vector<std::pair<int, int>>> pairsOf(static_cast<std::size_t>(threadCount));
    std::vector<std::thread> workers;
    for (int t = 1; t < threadCount; ++t)
        workers.emplace_back(searchShare, t, threadCount, &pairsOf[std::size_t(t)]);
    searchShare(0, threadCount, &pairsOf[0]);
    for (std::thread &worker : workers)
        worker.join();

    std::vector<int> parents(static_cast<std::size_t>(count));
    std::iota(parents.begin(), parents.end(), 0);
    for (const auto &pairs : pairsOf)
        for (const auto &pair : pairs) {
            const int a = find(parents, pair.first);
            const int b = find(parents, pair.second);
            if (a != b)
                parents[std::size_t(std::max(a, b))] = std::min(a, b);
        }
    std::vector<std::vector<int>> members(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        members[std::size_t(find(parents, i))].push_back(i);
    std::vector<std::vector<int>> groups;
    for (auto &group : members)
        if (group.size() >= 2)
            groups.push_back(std::move(group));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const std::vector<int> &a, const std::vector<int> &b) {
                         return a.size() > b.size();
                     });
    return groups;
}
