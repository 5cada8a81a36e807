#include "analysis/duplicatefinder.h"

#include "analysis/duplicatesignature.h"

#include <algorithm>
#include <numeric>
#include <thread>
#include <utility>

namespace {

constexpr int bandCount = 4;
constexpr int bandBits = 16;
constexpr uint32_t bandKeys = 1u << bandBits;

uint32_t bandKey(uint64_t hash, int band)
{
    return uint32_t(hash >> (band * bandBits)) & (bandKeys - 1);
}

// Every 16-bit mask of at most `radius` set bits, fewest bits first.
std::vector<uint32_t> masksWithin(int radius)
{
    std::vector<uint32_t> masks;
    for (uint32_t mask = 0; mask < bandKeys; ++mask)
        if (__builtin_popcount(mask) <= radius)
            masks.push_back(mask);
    std::stable_sort(masks.begin(), masks.end(), [](uint32_t a, uint32_t b) {
        return __builtin_popcount(a) < __builtin_popcount(b);
    });
    return masks;
}

// One band's index: the images of each key, contiguous.
struct bandIndex
{
    std::vector<uint32_t> starts; // bandKeys + 1 offsets into images
    std::vector<int> images;
};

bandIndex indexBand(const std::vector<duplicateSignatureOf> &signatures, int band)
{
    bandIndex index;
    index.starts.assign(bandKeys + 1, 0);
    for (const duplicateSignatureOf &signature : signatures)
        ++index.starts[bandKey(signature.hash, band) + 1];
    std::partial_sum(index.starts.begin(), index.starts.end(), index.starts.begin());
    index.images.resize(signatures.size());
    std::vector<uint32_t> next(index.starts.begin(), index.starts.end() - 1);
    for (int i = 0; i < int(signatures.size()); ++i)
        index.images[next[bandKey(signatures[std::size_t(i)].hash, band)]++] = i;
    return index;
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
        return {18, 400.0};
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
    const int radius = std::min(limits.maxHashDistance / bandCount, bandBits);
    const std::vector<uint32_t> masks = masksWithin(radius);
    std::vector<bandIndex> bands;
    for (int band = 0; band < bandCount; ++band)
        bands.push_back(indexBand(signatures, band));

    // A pair near on several bands is tested on the first of them only.
    auto isFirstNearBand = [&](uint64_t a, uint64_t b, int band) {
        for (int earlier = 0; earlier < band; ++earlier)
            if (__builtin_popcount(bandKey(a, earlier) ^ bandKey(b, earlier)) <= radius)
                return false;
        return true;
    };
    auto searchShare = [&](int first, int step, std::vector<std::pair<int, int>> *pairs) {
        for (int i = first; i < count; i += step) {
            const duplicateSignatureOf &signature = signatures[std::size_t(i)];
            for (int band = 0; band < bandCount; ++band) {
                const bandIndex &index = bands[std::size_t(band)];
                const uint32_t key = bandKey(signature.hash, band);
                for (const uint32_t mask : masks) {
                    const uint32_t bucket = key ^ mask;
                    for (uint32_t k = index.starts[bucket]; k < index.starts[bucket + 1]; ++k) {
                        const int j = index.images[k];
                        if (j <= i)
                            continue;
                        const duplicateSignatureOf &other = signatures[std::size_t(j)];
                        if (isFirstNearBand(signature.hash, other.hash, band) &&
                            isDuplicatePair(signature, other, limits))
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
