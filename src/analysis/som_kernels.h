#ifndef VELUMO_ANALYSIS_SOM_KERNELS_H
#define VELUMO_ANALYSIS_SOM_KERNELS_H

// The packed integer search of the sort map: the tables it reads, the best
// node met so far, and the two kernels (tile bounds, node segments) in scalar,
// SSE2 and AVX2 forms. Internal to SortMap's files; nothing else includes it.
//
// Features of colour-layout vectors are whole numbers within +-4080, so node
// vectors and features pack into 16-bit lanes, two elements to a 32-bit pair,
// and squared distances are exact in integers.
//
// Threads: plain functions; the kernel choice is process-wide (see
// SortMap::useSearchKernel).

#include "analysis/features.h"
#include "analysis/som.h"

#include <cstddef>
#include <cstdint>

namespace sortmapdetail {

constexpr int dims = FeatureVector::size;
constexpr int pairCount = dims / 2;
// OR-ed into the distance of taken and padding nodes: every free node beats it.
constexpr int32_t takenPenalty = 0x7fffffff;
// |value| <= 4095 keeps a difference within 8190: 16 squares stay below 2^31.
constexpr double fastRange = 4095.0;
// The searches bound square tiles of tileSide x tileSide nodes, and groups
// of groupSide x groupSide tiles.
constexpr uint32_t tileSide = 8;
constexpr uint32_t groupSide = 8;

inline int32_t packPair(double first, double second)
{
    const uint32_t low = uint16_t(int16_t(int32_t(first)));
    const uint32_t high = uint16_t(int16_t(int32_t(second)));
    return int32_t(low | (high << 16));
}

inline int32_t pairSquare(int32_t node, int32_t query)
{
    const int32_t lowDifference =
        int32_t(int16_t(uint32_t(node) & 0xffff)) - int32_t(int16_t(uint32_t(query) & 0xffff));
    const int32_t highDifference = int32_t(int16_t(uint32_t(node) >> 16)) - int32_t(int16_t(uint32_t(query) >> 16));
    return lowDifference * lowDifference + highDifference * highDifference;
}

// Pair k of node n lies at pairs[k x stride + n]; penalty[n] is takenPenalty
// for taken and padding nodes, 0 for free ones.
struct PackedNodes {
    const int32_t *pairs;
    uint32_t stride; // padded node count, a multiple of 8, 8 beyond the last node
    const int32_t *penalty;
};

inline int32_t packedDistance(const PackedNodes &nodes, uint32_t node, const int32_t *query)
{
    int32_t sum = 0;
    for (int pair = 0; pair < pairCount; ++pair)
        sum += pairSquare(nodes.pairs[std::size_t(pair) * nodes.stride + node], query[pair]);
    return sum | nodes.penalty[node];
}

// Per tile the element-wise least and greatest node values, packed like the
// nodes. The squared distance from a query to that box is a lower bound,
// exact in integers, of its distance to every node of the tile. Node vectors
// vary smoothly over the map, so the boxes are tight and most tiles are
// passed over after one bound.
struct TileBoxes {
    const int32_t *low;
    const int32_t *high;
    uint32_t stride; // padded tile count, a multiple of 8
};

// The best node met so far. key orders equal distances: the place in the
// visiting order the rules prescribe (the node index for the whole map, the
// window position for the local search), -1 for the start cell, which wins
// every tie. Nodes may then be met in any order.
struct Choice {
    int32_t distance;
    int64_t key;
    uint32_t node;
};

inline void consider(Choice &best, int32_t distance, uint32_t node, int64_t key)
{
    if (distance < best.distance || (distance == best.distance && key < best.key))
        best = Choice{distance, key, node};
}

// The few best free nodes met so far, at most length of them, in (distance,
// key) order; distance is the greatest distance that may still enter: that
// of the last one once the list is full. Taken nodes never enter.
struct Choices {
    static constexpr int shortest = 4;
    static constexpr int capacity = 32;
    int length = shortest; // 1 .. capacity
    int32_t distance = takenPenalty;
    int count = 0;
    Choice item[capacity];
};

inline void consider(Choices &best, int32_t distance, uint32_t node, int64_t key)
{
    if (distance == takenPenalty || distance > best.distance)
        return;
    int at = best.count;
    while (at > 0
           && (distance < best.item[at - 1].distance
               || (distance == best.item[at - 1].distance && key < best.item[at - 1].key)))
        --at;
    if (at == best.length)
        return;
    const int last = best.count < best.length ? best.count : best.length - 1;
    for (int i = last; i > at; --i)
        best.item[i] = best.item[i - 1];
    best.item[at] = Choice{distance, key, node};
    if (best.count < best.length)
        ++best.count;
    if (best.count == best.length)
        best.distance = best.item[best.length - 1].distance;
}

// Writes the lower bound of every one of tiles tiles (a multiple of 8) into bounds.
using TileBoundsKernel = void (*)(const TileBoxes &boxes, uint32_t tiles, const int32_t *query, int32_t *bounds);
// Considers the count (1 .. 8) nodes from first on, keyed from key on.
using SegmentKernel = void (*)(const PackedNodes &nodes, uint32_t first, uint32_t count, const int32_t *query,
                               int64_t key, Choice &best);
using SegmentListKernel = void (*)(const PackedNodes &nodes, uint32_t first, uint32_t count, const int32_t *query,
                                   int64_t key, Choices &best);

struct SearchKernels {
    TileBoundsKernel tileBounds;
    SegmentKernel segment;
    SegmentListKernel segmentList;
};

inline void segment(const SearchKernels &kernels, const PackedNodes &nodes, uint32_t first, uint32_t count,
                    const int32_t *query, int64_t key, Choice &best)
{
    kernels.segment(nodes, first, count, query, key, best);
}

inline void segment(const SearchKernels &kernels, const PackedNodes &nodes, uint32_t first, uint32_t count,
                    const int32_t *query, int64_t key, Choices &best)
{
    kernels.segmentList(nodes, first, count, query, key, best);
}

// The kernels in use: the best this processor runs unless one was forced.
SearchKernels &searchKernels();
// False when this machine cannot run the one asked for; kernels is then unchanged.
bool selectSearchKernels(SearchKernels &kernels, SortMap::SearchKernel kernel);

// The winner of one unit of a search, aligned apart so that units on
// different threads never write one cache line.
struct alignas(64) unitResult {
    Choice best{};
};

// value modulo count, in 0 .. count - 1 also for negative values.
inline int wrapIndex(int value, int count)
{
    value %= count;
    return value < 0 ? value + count : value;
}

} // namespace sortmapdetail

inline uint32_t SortMap::tileOf(uint32_t node) const
{
    using sortmapdetail::tileSide;
    return (node / m_width / tileSide) * m_tileStride + (node % m_width) / tileSide;
}

template <typename Visit>
inline void SortMap::forEachTileRowOf(uint32_t group, Visit visit) const
{
    using sortmapdetail::groupSide;
    const uint32_t firstRow = group / m_groupsAcross * groupSide;
    const uint32_t endRow = firstRow + groupSide < m_tilesAcross ? firstRow + groupSide : m_tilesAcross;
    const uint32_t firstColumn = group % m_groupsAcross * groupSide;
    for (uint32_t tileRow = firstRow; tileRow < endRow; ++tileRow)
        visit(tileRow * m_tileStride + firstColumn);
}

template <typename Visit>
inline void SortMap::forEachTileOf(uint32_t group, Visit visit) const
{
    forEachTileRowOf(group, [&](uint32_t first) {
        for (uint32_t tile = first; tile < first + sortmapdetail::groupSide; ++tile)
            visit(tile);
    });
}

inline uint32_t SortMap::groupOf(uint32_t tile) const
{
    using sortmapdetail::groupSide;
    return (tile / m_tileStride / groupSide) * m_groupsAcross + (tile % m_tileStride) / groupSide;
}

#endif
