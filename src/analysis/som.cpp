#include "analysis/som.h"

#include "analysis/imageerror.h"
#include "analysis/wholenumber.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELUMO_SOM_X86 1
#endif

// Two ways to the same cells. Features of colour-layout vectors are whole
// numbers within +-4080, so the usual run packs node vectors and features
// into 16-bit lanes and searches with exact integer distances, tile bounds
// and SIMD (placeFast). Any other input (out of range, not whole, NaN from a
// damaged cache) takes the plain double path (placeGeneric). The smoothing
// is shared and runs in double, where sums of whole numbers are exact.

namespace {

constexpr int dims = FeatureVector::size;
constexpr int pairCount = dims / 2;
constexpr int32_t takenPenalty = 0x7fffffff;
// |value| <= 4095 keeps a difference within 8190: 16 squares stay below 2^31.
constexpr double fastRange = 4095.0;
constexpr std::size_t tableAlignment = 64;

template <typename T>
T *allocateTable(std::size_t count)
{
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t(tableAlignment), std::nothrow));
}

template <typename T>
void freeTable(T *&table)
{
    if (table)
        ::operator delete(const_cast<void *>(static_cast<const void *>(table)), std::align_val_t(tableAlignment));
    table = nullptr;
}

inline int32_t packPair(double a, double b)
{
    const uint32_t lo = uint16_t(int16_t(int32_t(a)));
    const uint32_t hi = uint16_t(int16_t(int32_t(b)));
    return int32_t(lo | (hi << 16));
}

inline int32_t pairSquare(int32_t node, int32_t query)
{
    const int32_t d0 = int32_t(int16_t(uint32_t(node) & 0xffff)) - int32_t(int16_t(uint32_t(query) & 0xffff));
    const int32_t d1 = int32_t(int16_t(uint32_t(node) >> 16)) - int32_t(int16_t(uint32_t(query) >> 16));
    return d0 * d0 + d1 * d1;
}

// The packed tables the integer search reads.
struct PackedNodes {
    const int32_t *pairs;
    uint32_t stride; // padded node count, a multiple of 8, 8 beyond the last node
    const int32_t *penalty;
};

inline int32_t packedDistance(const PackedNodes &t, uint32_t node, const int32_t *query)
{
    int32_t sum = 0;
    for (int k = 0; k < pairCount; ++k)
        sum += pairSquare(t.pairs[std::size_t(k) * t.stride + node], query[k]);
    return sum | t.penalty[node];
}

// The full search works on square tiles of nodes. Per tile the map keeps the
// element-wise least and greatest node values (packed like the nodes); the
// squared distance from a query to that box is a lower bound, exact in
// integers, of its distance to every node of the tile. Node vectors vary
// smoothly over the map, so the boxes are tight and most tiles are passed
// over after one bound.
constexpr uint32_t tileSide = 8;

struct TileBoxes {
    const int32_t *lo;
    const int32_t *hi;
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

inline void consider(Choice &c, int32_t d, uint32_t node, int64_t key)
{
    if (d < c.distance || (d == c.distance && key < c.key))
        c = Choice{d, key, node};
}

inline int32_t pairGapSquare(int32_t lo, int32_t hi, int32_t query)
{
    int32_t sum = 0;
    for (int half = 0; half < 2; ++half) {
        const int shift = 16 * half;
        const int32_t l = int16_t(uint32_t(lo) >> shift), h = int16_t(uint32_t(hi) >> shift);
        const int32_t q = int16_t(uint32_t(query) >> shift);
        const int32_t gap = q < l ? l - q : q > h ? q - h : 0;
        sum += gap * gap;
    }
    return sum;
}

// Scalar forms of the two kernels, then SSE2 (x86-64 baseline) and AVX2.
void tileBoundsScalar(const TileBoxes &b, uint32_t tiles, const int32_t *query, int32_t *out)
{
    for (uint32_t i = 0; i < tiles; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < pairCount; ++k)
            sum += pairGapSquare(b.lo[std::size_t(k) * b.stride + i], b.hi[std::size_t(k) * b.stride + i], query[k]);
        out[i] = sum;
    }
}

// Considers the count (1 .. 8) nodes from first on, keyed from key on.
void segmentScalar(const PackedNodes &t, uint32_t first, uint32_t count, const int32_t *query, int64_t key,
                   Choice &c)
{
    for (uint32_t i = 0; i < count; ++i)
        consider(c, packedDistance(t, first + i, query), first + i, key + i);
}

#ifdef VELUMO_SOM_X86

inline __m128i distanceSse2(const PackedNodes &t, uint32_t n, const __m128i *q)
{
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    for (int k = 0; k < pairCount; k += 2) {
        const int32_t *p0 = t.pairs + std::size_t(k) * t.stride + n;
        const __m128i d0 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p0)), q[k]);
        const __m128i d1 = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + t.stride)), q[k + 1]);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(d0, d0));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(d1, d1));
    }
    const __m128i pen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.penalty + n));
    return _mm_or_si128(_mm_add_epi32(acc0, acc1), pen);
}

void tileBoundsSse2(const TileBoxes &b, uint32_t tiles, const int32_t *query, int32_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < tiles; i += 4) {
        __m128i acc = zero;
        for (int k = 0; k < pairCount; ++k) {
            const __m128i q = _mm_set1_epi32(query[k]);
            const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(b.lo + std::size_t(k) * b.stride + i));
            const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(b.hi + std::size_t(k) * b.stride + i));
            const __m128i gap = _mm_max_epi16(_mm_max_epi16(_mm_sub_epi16(lo, q), _mm_sub_epi16(q, hi)), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(gap, gap));
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(out + i), acc);
    }
}

void segmentSse2(const PackedNodes &t, uint32_t first, uint32_t count, const int32_t *query, int64_t key,
                 Choice &c)
{
    __m128i q[pairCount];
    for (int k = 0; k < pairCount; ++k)
        q[k] = _mm_set1_epi32(query[k]);
    for (uint32_t i = 0; i < count; i += 4) {
        alignas(16) int32_t d[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(d), distanceSse2(t, first + i, q));
        const uint32_t lanes = count - i < 4 ? count - i : 4;
        for (uint32_t l = 0; l < lanes; ++l)
            if (d[l] <= c.distance)
                consider(c, d[l], first + i + l, key + i + l);
    }
}

__attribute__((target("avx2"))) inline __m256i distanceAvx2(const PackedNodes &t, uint32_t n, const __m256i *q)
{
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (int k = 0; k < pairCount; k += 2) {
        const int32_t *p0 = t.pairs + std::size_t(k) * t.stride + n;
        const __m256i d0 = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p0)), q[k]);
        const __m256i d1 = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p0 + t.stride)), q[k + 1]);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(d0, d0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(d1, d1));
    }
    const __m256i pen = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t.penalty + n));
    return _mm256_or_si256(_mm256_add_epi32(acc0, acc1), pen);
}

__attribute__((target("avx2"))) void tileBoundsAvx2(const TileBoxes &b, uint32_t tiles, const int32_t *query, int32_t *out)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i q[pairCount];
    for (int k = 0; k < pairCount; ++k)
        q[k] = _mm256_set1_epi32(query[k]);
    for (uint32_t i = 0; i < tiles; i += 8) {
        __m256i acc = zero;
        for (int k = 0; k < pairCount; ++k) {
            const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.lo + std::size_t(k) * b.stride + i));
            const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.hi + std::size_t(k) * b.stride + i));
            const __m256i gap = _mm256_max_epi16(_mm256_max_epi16(_mm256_sub_epi16(lo, q[k]), _mm256_sub_epi16(q[k], hi)), zero);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(gap, gap));
        }
        _mm256_store_si256(reinterpret_cast<__m256i *>(out + i), acc);
    }
}

__attribute__((target("avx2"))) void segmentAvx2(const PackedNodes &t, uint32_t first, uint32_t count,
                                                 const int32_t *query, int64_t key, Choice &c)
{
    __m256i q[pairCount];
    for (int k = 0; k < pairCount; ++k)
        q[k] = _mm256_set1_epi32(query[k]);
    const __m256i d = distanceAvx2(t, first, q);
    // Lanes at or below the best so far; lanes past count are not this row's.
    uint32_t mask = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(c.distance), _mm256_sub_epi32(d, _mm256_set1_epi32(1))))));
    mask &= (1u << count) - 1u;
    if (!mask)
        return;
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), d);
    for (; mask; mask &= mask - 1) {
        const uint32_t l = uint32_t(__builtin_ctz(mask));
        consider(c, lanes[l], first + l, key + l);
    }
}

#endif

using TileBoundsFn = void (*)(const TileBoxes &, uint32_t, const int32_t *, int32_t *);
using SegmentFn = void (*)(const PackedNodes &, uint32_t, uint32_t, const int32_t *, int64_t, Choice &);

struct Kernels {
    TileBoundsFn tileBounds = tileBoundsScalar;
    SegmentFn segment = segmentScalar;
};

bool hasAvx2()
{
#ifdef VELUMO_SOM_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool select(Kernels &k, SortMap::SearchKernel kernel)
{
    switch (kernel) {
    case SortMap::SearchKernel::Portable:
        k = Kernels{tileBoundsScalar, segmentScalar};
        return true;
    case SortMap::SearchKernel::Sse2:
#ifdef VELUMO_SOM_X86
        k = Kernels{tileBoundsSse2, segmentSse2};
        return true;
#else
        return false;
#endif
    case SortMap::SearchKernel::Avx2:
#ifdef VELUMO_SOM_X86
        if (!hasAvx2())
            return false;
        k = Kernels{tileBoundsAvx2, segmentAvx2};
        return true;
#else
        return false;
#endif
    case SortMap::SearchKernel::Automatic:
        break;
    }
    return select(k, SortMap::SearchKernel::Avx2) || select(k, SortMap::SearchKernel::Sse2)
        || select(k, SortMap::SearchKernel::Portable);
}

Kernels &kernels()
{
    static Kernels k = [] {
        Kernels chosen;
        select(chosen, SortMap::SearchKernel::Automatic);
        return chosen;
    }();
    return k;
}

inline int wrapIndex(int v, int n)
{
    v %= n;
    return v < 0 ? v + n : v;
}

// Squared distance with early give-up: false as soon as the running sum
// exceeds best; otherwise the full sum is stored in d.
inline bool distanceWithin(const double *a, const double *b, double best, double &d)
{
    double sum = 0.0;
    for (int k = 0; k < dims; ++k) {
        const double diff = a[k] - b[k];
        sum += diff * diff;
        if (sum > best)
            return false;
    }
    d = sum;
    return true;
}

} // namespace

bool SortMap::useSearchKernel(SearchKernel kernel)
{
    Kernels k;
    if (!select(k, kernel))
        return false;
    kernels() = k;
    return true;
}

SortMap::SortMap() = default;

SortMap::~SortMap()
{
    release();
}

void SortMap::setProgressCallback(ProgressCallback callback, void *argument, uint32_t interval)
{
    m_progress = std::move(callback);
    m_progressArgument = argument;
    m_progressInterval = interval == 0 ? 1 : interval;
}

uint32_t SortMap::gridSide(uint32_t count, double cellFactor)
{
    const double side = std::ceil(std::sqrt(double(count) * cellFactor));
    // A side whose node count would not fit 31 bits cannot be allocated anyway.
    if (!(side >= 0.0) || side > 46340.0)
        return UINT32_MAX;
    return uint32_t(side);
}

int SortMap::smoothingRadius(int pass, uint32_t side)
{
    const int r = int(truncateWhole((1.0 - pass / 18.0) * side / 2.0)) - 3;
    return r < 1 ? 1 : r;
}

int SortMap::searchRadius(uint32_t side)
{
    const int r = int(truncateWhole(side / 2.0 / 5.0 + 1.0));
    return r < 2 ? 2 : r;
}

void SortMap::release()
{
    freeTable(m_taken);
    freeTable(m_vectors);
    freeTable(m_sources);
    freeTable(m_accumulators);
    freeTable(m_weights);
    freeTable(m_weightSums);
    freeTable(m_scratch);
    freeTable(m_pairs);
    freeTable(m_penalty);
    freeTable(m_queries);
    freeTable(m_tileLo);
    freeTable(m_tileHi);
    freeTable(m_tileBounds);
    freeTable(m_tileFree);
    m_width = m_height = 0;
    m_halfWidth = 0.0;
    m_count = 0;
    m_records = nullptr;
    m_paddedNodes = 0;
    m_bFast = false;
    m_initialized = false;
    m_pass = -1;
    m_shouldStop = StopCheck();
}

void SortMap::initialize(Array<SortMapRecord> *records, StopCheck shouldStop)
{
    if (m_initialized)
        release();
    if (!records || records->count() == 0)
        throw imageError(imageError::BadParameter, "som", __LINE__);

    const uint32_t side = gridSide(records->count(), m_cellFactor);
    if (side == 0)
        throw imageError(imageError::BadParameter, "som", __LINE__, "cell factor gives an empty grid");
    if (side == UINT32_MAX)
        throw imageError(imageError::OutOfMemory, "som", __LINE__, "grid too large");
    const std::size_t nodes = std::size_t(side) * side;
    // Room past the last node: a tile row at the right edge loads 8 lanes.
    const std::size_t padded = (nodes + 15) / 8 * 8;
    const uint32_t tilesAcross = (side + tileSide - 1) / tileSide;
    const std::size_t tiles = std::size_t(tilesAcross) * tilesAcross;
    const std::size_t paddedTiles = (tiles + 7) / 8 * 8;

    m_taken = allocateTable<unsigned char>(nodes);
    m_vectors = allocateTable<double>(nodes * dims);
    m_sources = allocateTable<const double *>(nodes);
    m_accumulators = allocateTable<double>(nodes * dims);
    m_weights = allocateTable<int32_t>(nodes);
    m_weightSums = allocateTable<int32_t>(nodes);
    m_scratch = allocateTable<double>(dims);
    m_pairs = allocateTable<int32_t>(padded * pairCount);
    m_penalty = allocateTable<int32_t>(padded);
    m_queries = allocateTable<int32_t>(std::size_t(records->count()) * pairCount);
    m_tileLo = allocateTable<int32_t>(paddedTiles * pairCount);
    m_tileHi = allocateTable<int32_t>(paddedTiles * pairCount);
    m_tileBounds = allocateTable<int32_t>(paddedTiles);
    m_tileFree = allocateTable<int32_t>(tiles);
    if (!m_tileLo || !m_tileHi || !m_tileBounds || !m_tileFree || !m_taken || !m_vectors || !m_sources || !m_accumulators || !m_weights || !m_weightSums
        || !m_scratch || !m_pairs || !m_penalty || !m_queries) {
        release();
        throw imageError(imageError::OutOfMemory, "som", __LINE__);
    }

    m_width = m_height = side;
    m_halfWidth = side * 0.5;
    m_count = records->count();
    m_records = records->data();
    m_paddedNodes = uint32_t(padded);
    m_tilesAcross = tilesAcross;
    m_paddedTiles = uint32_t(paddedTiles);

    // A smooth colour plane at mid luminance: the weighted red difference
    // grows down the rows, the weighted blue difference across the columns.
    for (uint32_t r = 0; r < m_height; ++r) {
        for (uint32_t c = 0; c < m_width; ++c) {
            double *v = m_vectors + (std::size_t(r) * m_width + c) * dims;
            v[0] = truncateWhole(200.0 * r / m_height - 100.0);
            v[1] = truncateWhole(200.0 * c / m_width - 100.0);
            v[2] = 128.0;
            for (int k = 3; k < dims; ++k)
                v[k] = 0.0;
            m_taken[std::size_t(r) * m_width + c] = 0;
        }
    }
    for (std::size_t n = 0; n < padded; ++n)
        m_penalty[n] = n < nodes ? 0 : takenPenalty;
    for (std::size_t i = 0; i < std::size_t(pairCount) * padded; ++i)
        m_pairs[i] = 0;
    for (std::size_t i = 0; i < std::size_t(pairCount) * paddedTiles; ++i)
        m_tileLo[i] = m_tileHi[i] = 0;

    m_shouldStop = std::move(shouldStop);
    m_pass = -1;
    m_initialized = true;
}

const double *SortMap::nodeVector(uint32_t column, uint32_t row) const
{
    if (!m_initialized || column >= m_width || row >= m_height)
        return nullptr;
    return m_vectors + (std::size_t(row) * m_width + column) * dims;
}

bool SortMap::prepareFastPath()
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const double *f = m_records[i].features.data();
        for (int k = 0; k < dims; ++k)
            if (!(std::fabs(f[k]) <= fastRange) || f[k] != std::trunc(f[k]))
                return false;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        const double *f = m_records[i].features.data();
        for (int k = 0; k < pairCount; ++k)
            m_queries[std::size_t(i) * pairCount + k] = packPair(f[2 * k], f[2 * k + 1]);
    }
    return true;
}

void SortMap::packNodes()
{
    const std::size_t nodes = std::size_t(m_width) * m_height;
    for (std::size_t n = 0; n < nodes; ++n) {
        const double *v = m_vectors + n * dims;
        for (int k = 0; k < pairCount; ++k)
            m_pairs[std::size_t(k) * m_paddedNodes + n] = packPair(v[2 * k], v[2 * k + 1]);
    }
    for (uint32_t ty = 0; ty < m_tilesAcross; ++ty)
        for (uint32_t tx = 0; tx < m_tilesAcross; ++tx) {
            double lo[dims], hi[dims];
            for (int k = 0; k < dims; ++k) {
                lo[k] = DBL_MAX;
                hi[k] = -DBL_MAX;
            }
            const uint32_t y1 = std::min(m_height, (ty + 1) * tileSide), x1 = std::min(m_width, (tx + 1) * tileSide);
            for (uint32_t y = ty * tileSide; y < y1; ++y)
                for (uint32_t x = tx * tileSide; x < x1; ++x) {
                    const double *v = m_vectors + (std::size_t(y) * m_width + x) * dims;
                    for (int k = 0; k < dims; ++k) {
                        lo[k] = std::min(lo[k], v[k]);
                        hi[k] = std::max(hi[k], v[k]);
                    }
                }
            const std::size_t tile = std::size_t(ty) * m_tilesAcross + tx;
            for (int k = 0; k < pairCount; ++k) {
                m_tileLo[std::size_t(k) * m_paddedTiles + tile] = packPair(lo[2 * k], lo[2 * k + 1]);
                m_tileHi[std::size_t(k) * m_paddedTiles + tile] = packPair(hi[2 * k], hi[2 * k + 1]);
            }
        }
}

uint32_t SortMap::tileOf(uint32_t node) const
{
    return (node / m_width / tileSide) * m_tilesAcross + (node % m_width) / tileSide;
}

uint32_t SortMap::searchAll(uint32_t record, uint32_t start, int32_t startDistance) const
{
    const PackedNodes t{m_pairs, m_paddedNodes, m_penalty};
    const Kernels &k = kernels();
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    const uint32_t tiles = m_tilesAcross * m_tilesAcross;
    k.tileBounds(TileBoxes{m_tileLo, m_tileHi, m_paddedTiles}, m_paddedTiles, query, m_tileBounds);

    // Visiting order does not matter: ties go by node index, and the start
    // cell (key -1) wins them all. A taken start cell has takenPenalty, which
    // every free node beats.
    Choice c{startDistance, -1, start};
    auto visit = [&](uint32_t tile) {
        if (m_tileFree[tile] == 0 || m_tileBounds[tile] > c.distance)
            return;
        const uint32_t ty = tile / m_tilesAcross, tx = tile % m_tilesAcross;
        const uint32_t x0 = tx * tileSide, y1 = std::min(m_height, (ty + 1) * tileSide);
        const uint32_t count = std::min(m_width - x0, tileSide);
        for (uint32_t y = ty * tileSide; y < y1; ++y)
            k.segment(t, y * m_width + x0, count, query, int64_t(y) * m_width + x0, c);
    };
    const uint32_t first = tileOf(start);
    visit(first);
    for (uint32_t tile = 0; tile < tiles; ++tile)
        if (tile != first)
            visit(tile);
    return c.node;
}

void SortMap::resetNodes()
{
    const std::size_t nodes = std::size_t(m_width) * m_height;
    for (std::size_t n = 0; n < nodes; ++n) {
        m_taken[n] = 0;
        m_sources[n] = m_vectors + n * dims;
        m_weights[n] = 1;
        m_weightSums[n] = 0;
        m_penalty[n] = 0;
    }
    for (uint32_t tile = 0; tile < m_tilesAcross * m_tilesAcross; ++tile) {
        const uint32_t tx = tile % m_tilesAcross, ty = tile / m_tilesAcross;
        m_tileFree[tile] = int32_t(std::min(m_width - tx * tileSide, tileSide) * std::min(m_height - ty * tileSide, tileSide));
    }
    for (std::size_t i = 0; i < nodes * dims; ++i)
        m_accumulators[i] = 0.0;
}

uint32_t SortMap::placeFast(int pass, uint32_t start, uint32_t record) const
{
    const PackedNodes t{m_pairs, m_paddedNodes, m_penalty};
    const Kernels &k = kernels();
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    const int32_t startDistance = packedDistance(t, start, query);

    if (pass < firstWindowedPass)
        return searchAll(record, start, startDistance);

    const int w = int(m_width), h = int(m_height);
    const int r2 = searchRadius(m_width);
    const int span = 2 * r2 + 1;
    const int sr = int(start / m_width), sc = int(start % m_width);
    if (span <= w) {
        // The window row by row, each row split where it wraps and at tile
        // borders; pieces in tiles whose bound exceeds the best are passed
        // over. Keys are window positions, the order the rules visit.
        k.tileBounds(TileBoxes{m_tileLo, m_tileHi, m_paddedTiles}, m_paddedTiles, query, m_tileBounds);
        Choice c{startDistance, -1, start};
        const uint32_t c0 = uint32_t(wrapIndex(sc - r2, w));
        for (int dy = 0; dy < span; ++dy) {
            const uint32_t y = uint32_t(wrapIndex(sr - r2 + dy, h));
            const uint32_t tileRow = (y / tileSide) * m_tilesAcross;
            uint32_t x = c0;
            for (uint32_t dx = 0; dx < uint32_t(span);) {
                const uint32_t toEdge = m_width - x, toTile = tileSide - x % tileSide;
                const uint32_t n = std::min({uint32_t(span) - dx, toEdge, toTile});
                const uint32_t tile = tileRow + x / tileSide;
                if (m_tileFree[tile] != 0 && m_tileBounds[tile] <= c.distance)
                    k.segment(t, y * m_width + x, n, query, int64_t(dy) * span + dx, c);
                dx += n;
                x = x + n == m_width ? 0 : x + n;
            }
        }
        // No free node in the window and a taken start cell: the whole map.
        return c.distance == takenPenalty ? searchAll(record, start, takenPenalty) : c.node;
    }

    // A window wider than the grid visits some nodes twice; keep the order.
    int32_t best = startDistance; // takenPenalty when the start cell is taken
    uint32_t pick = start;
    for (int y = sr - r2; y <= sr + r2; ++y)
        for (int x = sc - r2; x <= sc + r2; ++x) {
            const uint32_t n = uint32_t(wrapIndex(y, h)) * m_width + uint32_t(wrapIndex(x, w));
            const int32_t d = packedDistance(t, n, query);
            if (d < best) {
                best = d;
                pick = n;
            }
        }
    return best == takenPenalty ? searchAll(record, start, takenPenalty) : pick;
}

uint32_t SortMap::placeGeneric(int pass, uint32_t start, uint32_t record) const
{
    const double *f = m_records[record].features.data();
    const std::size_t nodes = std::size_t(m_width) * m_height;
    double best = DBL_MAX;
    uint32_t pick = start;
    bool bFound = false;
    if (!m_taken[start]) {
        double d = 0.0;
        for (int k = 0; k < dims; ++k)
            d += (f[k] - m_vectors[std::size_t(start) * dims + k]) * (f[k] - m_vectors[std::size_t(start) * dims + k]);
        best = d;
        bFound = true;
    }
    auto visit = [&](uint32_t n) {
        double d;
        if (!m_taken[n] && distanceWithin(f, m_vectors + std::size_t(n) * dims, best, d) && d < best) {
            best = d;
            pick = n;
            bFound = true;
        }
    };
    if (pass >= firstWindowedPass) {
        const int w = int(m_width), h = int(m_height);
        const int r2 = searchRadius(m_width);
        const int sr = int(start / m_width), sc = int(start % m_width);
        for (int y = sr - r2; y <= sr + r2; ++y)
            for (int x = sc - r2; x <= sc + r2; ++x)
                visit(uint32_t(wrapIndex(y, h)) * m_width + uint32_t(wrapIndex(x, w)));
    }
    if (pass < firstWindowedPass || !bFound)
        for (uint32_t n = 0; n < nodes; ++n)
            visit(n);
    return pick;
}

void SortMap::smooth(int radius)
{
    const int w = int(m_width), h = int(m_height);
    double run[dims];

    // Along each row into the accumulators and weight sums.
    for (int y = 0; y < h; ++y) {
        const std::size_t rowBase = std::size_t(y) * m_width;
        for (int k = 0; k < dims; ++k)
            run[k] = 0.0;
        int32_t runWeight = 0;
        for (int dx = -radius; dx <= radius; ++dx) {
            const std::size_t n = rowBase + std::size_t(wrapIndex(dx, w));
            const double weight = m_weights[n];
            for (int k = 0; k < dims; ++k)
                run[k] += weight * m_sources[n][k];
            runWeight += m_weights[n];
        }
        for (int x = 0;; ++x) {
            double *acc = m_accumulators + (rowBase + std::size_t(x)) * dims;
            for (int k = 0; k < dims; ++k)
                acc[k] = run[k];
            m_weightSums[rowBase + std::size_t(x)] = runWeight;
            if (x + 1 == w)
                break;
            const std::size_t leaving = rowBase + std::size_t(wrapIndex(x - radius, w));
            const std::size_t entering = rowBase + std::size_t(wrapIndex(x + 1 + radius, w));
            const double wl = m_weights[leaving], we = m_weights[entering];
            const double *sl = m_sources[leaving], *se = m_sources[entering];
            for (int k = 0; k < dims; ++k)
                run[k] = run[k] - wl * sl[k] + we * se[k];
            runWeight += m_weights[entering] - m_weights[leaving];
        }
    }

    // Down each column over the accumulators; every source has been read by
    // now, so the node vectors can be overwritten in place.
    double *s = m_scratch;
    for (int x = 0; x < w; ++x) {
        for (int k = 0; k < dims; ++k)
            s[k] = 0.0;
        int64_t total = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
            const std::size_t n = std::size_t(wrapIndex(dy, h)) * m_width + std::size_t(x);
            for (int k = 0; k < dims; ++k)
                s[k] += m_accumulators[n * dims + k];
            total += m_weightSums[n];
        }
        for (int y = 0;; ++y) {
            const std::size_t node = std::size_t(y) * m_width + std::size_t(x);
            const double inverse = 1.0 / double(total);
            double *v = m_vectors + node * dims;
            for (int k = 0; k < dims; ++k)
                v[k] = truncateWhole(s[k] * inverse);
            if (y + 1 == h)
                break;
            const std::size_t leaving = std::size_t(wrapIndex(y - radius, h)) * m_width + std::size_t(x);
            const std::size_t entering = std::size_t(wrapIndex(y + 1 + radius, h)) * m_width + std::size_t(x);
            for (int k = 0; k < dims; ++k)
                s[k] = s[k] - m_accumulators[leaving * dims + k] + m_accumulators[entering * dims + k];
            total += int64_t(m_weightSums[entering]) - m_weightSums[leaving];
        }
    }
}

bool SortMap::train()
{
    if (!m_initialized)
        return false;
    m_bFast = prepareFastPath();
    if (m_bFast)
        packNodes();

    for (int pass = 0; pass < passes; ++pass) {
        m_pass = pass;
        resetNodes();
        const int r1 = smoothingRadius(pass, m_width);

        for (uint32_t i = 0; i < m_count; ++i) {
            if (m_shouldStop && m_shouldStop())
                return false;
            SortMapRecord &rec = m_records[i];
            uint32_t start = 0;
            if (pass > 0 && rec.gridX >= 0 && uint32_t(rec.gridX) < m_width && rec.gridY >= 0
                && uint32_t(rec.gridY) < m_height)
                start = uint32_t(rec.gridY) * m_width + uint32_t(rec.gridX);
            const uint32_t chosen = m_bFast ? placeFast(pass, start, i) : placeGeneric(pass, start, i);
            m_taken[chosen] = 1;
            m_penalty[chosen] = takenPenalty;
            --m_tileFree[tileOf(chosen)];
            m_sources[chosen] = rec.features.data();
            m_weights[chosen] = 4;
            rec.gridX = int32_t(chosen % m_width);
            rec.gridY = int32_t(chosen / m_width);
        }

        smooth(r1);
        if (m_bFast)
            packNodes();
        if (m_progress && pass % int(m_progressInterval) == 0)
            m_progress(m_progressArgument);
    }
    return true;
}
