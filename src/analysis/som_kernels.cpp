/*
 * Measures squared distances from a packed query to packed map nodes, and to the boxes around
 * tiles, one, four or eight at a time. The bounds functions write a lower bound per tile; the
 * segment functions pass distances with node and key to consider, which updates the caller's best.
 * selectSearchKernels fills a table with a matching set of these functions, and searchKernels
 * holds the table the whole process uses, built on the first call. The vector forms rely on values
 * within fastRange and on padded arrays.
 */
#include "analysis/som_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELUMO_SOM_X86 1
#endif

namespace sortmapdetail {

namespace {

// Squares how far each 16-bit half of the query lies outside its low..high range; a half inside
// the range adds 0. With low 10 and high 20, a query half of 25 adds 5 x 5 = 25, 4 adds 36 and 15
// adds 0.
inline int32_t pairGapSquare(int32_t low, int32_t high, int32_t query)
{
    int32_t sum = 0;
    for (int half = 0; half < 2; ++half) {
        const int shift = 16 * half;
        const int32_t least = int16_t(uint32_t(low) >> shift), greatest = int16_t(uint32_t(high) >> shift);
        const int32_t value = int16_t(uint32_t(query) >> shift);
        const int32_t gap = value < least ? least - value : value > greatest ? value - greatest : 0;
        sum += gap * gap;
    }
    return sum;
}

// Scalar forms of the two kernels, then SSE2 (x86-64 baseline) and AVX2.
void tileBoundsScalar(const TileBoxes &boxes, uint32_t tiles, const int32_t *query, int32_t *bounds)
{
    for (uint32_t i = 0; i < tiles; ++i) {
        int32_t sum = 0;
        for (int pair = 0; pair < pairCount; ++pair) {
            const std::size_t at = std::size_t(pair) * boxes.stride + i;
            sum += pairGapSquare(boxes.low[at], boxes.high[at], query[pair]);
        }
        bounds[i] = sum;
    }
}

template <typename Best>
void segmentScalar(const PackedNodes &nodes, uint32_t first, uint32_t count, const int32_t *query, int64_t key,
                   Best &best)
{
    for (uint32_t i = 0; i < count; ++i)
        consider(best, packedDistance(nodes, first + i, query), first + i, key + i);
}

#ifdef VELUMO_SOM_X86

// Distances of the four nodes from node on; queryLanes holds each pair of the
// query in every lane.
inline __m128i distanceSse2(const PackedNodes &nodes, uint32_t node, const __m128i *queryLanes)
{
    __m128i evenSum = _mm_setzero_si128();
    __m128i oddSum = _mm_setzero_si128();
    for (int pair = 0; pair < pairCount; pair += 2) {
        const int32_t *pairs = nodes.pairs + std::size_t(pair) * nodes.stride + node;
        // The load is unaligned because a segment may start at any column. Values within fastRange
        // keep the 16-bit difference within 8190, so it cannot wrap.
        const __m128i evenDifference =
            _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs)), queryLanes[pair]);
        const __m128i oddDifference = _mm_sub_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + nodes.stride)), queryLanes[pair + 1]);
        // madd squares the two 16-bit differences of a lane and adds them into one 32-bit sum: 3
        // and -4 give 9 + 16 = 25.
        evenSum = _mm_add_epi32(evenSum, _mm_madd_epi16(evenDifference, evenDifference));
        oddSum = _mm_add_epi32(oddSum, _mm_madd_epi16(oddDifference, oddDifference));
    }
    // OR leaves a free node's sum as it is and turns a taken one's into exactly takenPenalty;
    // adding the penalty could overflow.
    const __m128i penalty = _mm_loadu_si128(reinterpret_cast<const __m128i *>(nodes.penalty + node));
    return _mm_or_si128(_mm_add_epi32(evenSum, oddSum), penalty);
}

// Takes four tiles a turn with aligned loads and stores, so the box arrays and bounds need 16-byte
// alignment and tiles has to be a multiple of 4.
void tileBoundsSse2(const TileBoxes &boxes, uint32_t tiles, const int32_t *query, int32_t *bounds)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < tiles; i += 4) {
        __m128i sum = zero;
        for (int pair = 0; pair < pairCount; ++pair) {
            const __m128i value = _mm_set1_epi32(query[pair]);
            const std::size_t at = std::size_t(pair) * boxes.stride + i;
            const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i *>(boxes.low + at));
            const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i *>(boxes.high + at));
            // With low <= high at most one difference is positive, and the maximum with zero
            // covers a value inside the box. For low 10, high 20 and value 25 they are -15 and 5,
            // so the gap is 5.
            const __m128i gap =
                _mm_max_epi16(_mm_max_epi16(_mm_sub_epi16(low, value), _mm_sub_epi16(value, high)), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(gap, gap));
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(bounds + i), sum);
    }
}

template <typename Best>
void segmentSse2(const PackedNodes &nodes, uint32_t first, uint32_t count, const int32_t *query, int64_t key,
                 Best &best)
{
    __m128i queryLanes[pairCount];
    for (int pair = 0; pair < pairCount; ++pair)
        queryLanes[pair] = _mm_set1_epi32(query[pair]);
    for (uint32_t i = 0; i < count; i += 4) {
        alignas(16) int32_t distances[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(distances), distanceSse2(nodes, first + i, queryLanes));
        // A count of 6 uses four lanes, then two. The second load still reads four nodes, which
        // the padding behind the last node allows.
        const uint32_t lanes = count - i < 4 ? count - i : 4;
        for (uint32_t lane = 0; lane < lanes; ++lane)
            if (distances[lane] <= best.distance)
                consider(best, distances[lane], first + i + lane, key + i + lane);
    }
}

// The target attribute allows AVX2 instructions in this function alone, so it may run only on a
// processor that has them; selectSearchKernels tests that before it hands out the AVX2 set.
__attribute__((target("avx2"))) inline __m256i distanceAvx2(const PackedNodes &nodes, uint32_t node,
                                                            const __m256i *queryLanes)
{
    __m256i evenSum = _mm256_setzero_si256();
    __m256i oddSum = _mm256_setzero_si256();
    for (int pair = 0; pair < pairCount; pair += 2) {
        const int32_t *pairs = nodes.pairs + std::size_t(pair) * nodes.stride + node;
        const __m256i evenDifference =
            _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pairs)), queryLanes[pair]);
        const __m256i oddDifference = _mm256_sub_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pairs + nodes.stride)), queryLanes[pair + 1]);
        evenSum = _mm256_add_epi32(evenSum, _mm256_madd_epi16(evenDifference, evenDifference));
        oddSum = _mm256_add_epi32(oddSum, _mm256_madd_epi16(oddDifference, oddDifference));
    }
    const __m256i penalty = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(nodes.penalty + node));
    return _mm256_or_si256(_mm256_add_epi32(evenSum, oddSum), penalty);
}

__attribute__((target("avx2"))) void tileBoundsAvx2(const TileBoxes &boxes, uint32_t tiles, const int32_t *query,
                                                    int32_t *bounds)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i queryLanes[pairCount];
    for (int pair = 0; pair < pairCount; ++pair)
        queryLanes[pair] = _mm256_set1_epi32(query[pair]);
    for (uint32_t i = 0; i < tiles; i += 8) {
        __m256i sum = zero;
        for (int pair = 0; pair < pairCount; ++pair) {
            const std::size_t at = std::size_t(pair) * boxes.stride + i;
            const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i *>(boxes.low + at));
            const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i *>(boxes.high + at));
            const __m256i gap = _mm256_max_epi16(
                _mm256_max_epi16(_mm256_sub_epi16(low, queryLanes[pair]), _mm256_sub_epi16(queryLanes[pair], high)),
                zero);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(gap, gap));
        }
        _mm256_store_si256(reinterpret_cast<__m256i *>(bounds + i), sum);
    }
}

template <typename Best>
__attribute__((target("avx2"))) void segmentAvx2(const PackedNodes &nodes, uint32_t first, uint32_t count,
                                                 const int32_t *query, int64_t key, Best &best)
{
    __m256i queryLanes[pairCount];
    for (int pair = 0; pair < pairCount; ++pair)
        queryLanes[pair] = _mm256_set1_epi32(query[pair]);
    // One vector holds the whole segment, so count must not exceed 8. The compare below is strict,
    // hence distance - 1: best > distance - 1 means distance <= best. Adding 1 to the best instead
    // would overflow when it is takenPenalty.
    const __m256i distances = distanceAvx2(nodes, first, queryLanes);
    // Lanes at or below the best so far; lanes past count are not this row's.
    uint32_t mask = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(
        _mm256_set1_epi32(best.distance), _mm256_sub_epi32(distances, _mm256_set1_epi32(1))))));
    mask &= (1u << count) - 1u;
    if (!mask)
        return;
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), distances);
    // Clears the lowest set bit each turn, so a mask of 20 visits lanes 2 and 4. The mask reflects
    // the best at entry; consider compares again with the current one.
    for (; mask; mask &= mask - 1) {
        const uint32_t lane = uint32_t(__builtin_ctz(mask));
        consider(best, lanes[lane], first + lane, key + lane);
    }
}

#endif

bool hasAvx2()
{
#ifdef VELUMO_SOM_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

bool selectSearchKernels(SearchKernels &kernels, SortMap::SearchKernel kernel)
{
    switch (kernel) {
    case SortMap::SearchKernel::Portable:
        kernels = SearchKernels{tileBoundsScalar, segmentScalar<Choice>, segmentScalar<Choices>};
        return true;
    case SortMap::SearchKernel::Sse2:
#ifdef VELUMO_SOM_X86
        kernels = SearchKernels{tileBoundsSse2, segmentSse2<Choice>, segmentSse2<Choices>};
        return true;
#else
        return false;
#endif
    case SortMap::SearchKernel::Avx2:
#ifdef VELUMO_SOM_X86
        // The test has to come before the assignment: a refusal must leave kernels unchanged, and
        // AVX2 code on a processor without it would stop the program.
        if (!hasAvx2())
            return false;
        kernels = SearchKernels{tileBoundsAvx2, segmentAvx2<Choice>, segmentAvx2<Choices>};
        return true;
#else
        return false;
#endif
    case SortMap::SearchKernel::Automatic:
        break;
    }
    // Tries the widest set first. The recursion ends after one level because each call names a
    // definite kernel, and Portable cannot fail.
    return selectSearchKernels(kernels, SortMap::SearchKernel::Avx2)
        || selectSearchKernels(kernels, SortMap::SearchKernel::Sse2)
        || selectSearchKernels(kernels, SortMap::SearchKernel::Portable);
}

SearchKernels &searchKernels()
{
    static SearchKernels inUse = [] {
        SearchKernels best{tileBoundsScalar, segmentScalar<Choice>, segmentScalar<Choices>};
        selectSearchKernels(best, SortMap::SearchKernel::Automatic);
        return best;
    }();
    return inUse;
}

} // namespace sortmapdetail
