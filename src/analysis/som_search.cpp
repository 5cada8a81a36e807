// The sort map's search for the node a record goes to. Two ways to the same
// node: the usual run packs node vectors and features into 16-bit lanes and
// searches with exact integer distances, tile bounds and SIMD (placeFast).
// Any other input (out of range, not whole, NaN from a damaged cache) takes
// the plain double path (placeGeneric).

#include "analysis/som.h"
#include "analysis/som_kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace sortmapdetail;

namespace {

// Squared distance with early give-up: false as soon as the running sum
// exceeds best; otherwise the full sum is stored in distance.
inline bool distanceWithin(const double *features, const double *node, double best, double &distance)
{
    double sum = 0.0;
    for (int element = 0; element < dims; ++element) {
        const double difference = features[element] - node[element];
        sum += difference * difference;
        if (sum > best)
            return false;
    }
    distance = sum;
    return true;
}

} // namespace

bool SortMap::useSearchKernel(SearchKernel kernel)
{
    SearchKernels chosen;
    if (!selectSearchKernels(chosen, kernel))
        return false;
    searchKernels() = chosen;
    return true;
}

bool SortMap::prepareFastPath()
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const double *features = m_records[i].features.data();
        for (int element = 0; element < dims; ++element)
            if (!(std::fabs(features[element]) <= fastRange) || features[element] != std::trunc(features[element]))
                return false;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        const double *features = m_records[i].features.data();
        for (int pair = 0; pair < pairCount; ++pair)
            m_queries[std::size_t(i) * pairCount + pair] = packPair(features[2 * pair], features[2 * pair + 1]);
    }
    return true;
}

void SortMap::packNodes()
{
    const std::size_t nodes = std::size_t(m_width) * m_height;
    for (std::size_t node = 0; node < nodes; ++node) {
        const double *vector = m_vectors + node * dims;
        for (int pair = 0; pair < pairCount; ++pair)
            m_pairs[std::size_t(pair) * m_paddedNodes + node] = packPair(vector[2 * pair], vector[2 * pair + 1]);
    }
    for (uint32_t tileRow = 0; tileRow < m_tilesAcross; ++tileRow)
        for (uint32_t tileColumn = 0; tileColumn < m_tilesAcross; ++tileColumn) {
            double least[dims], greatest[dims];
            for (int element = 0; element < dims; ++element) {
                least[element] = DBL_MAX;
                greatest[element] = -DBL_MAX;
            }
            const uint32_t endY = std::min(m_height, (tileRow + 1) * tileSide);
            const uint32_t endX = std::min(m_width, (tileColumn + 1) * tileSide);
            for (uint32_t y = tileRow * tileSide; y < endY; ++y)
                for (uint32_t x = tileColumn * tileSide; x < endX; ++x) {
                    const double *vector = m_vectors + (std::size_t(y) * m_width + x) * dims;
                    for (int element = 0; element < dims; ++element) {
                        least[element] = std::min(least[element], vector[element]);
                        greatest[element] = std::max(greatest[element], vector[element]);
                    }
                }
            const std::size_t tile = std::size_t(tileRow) * m_tilesAcross + tileColumn;
            for (int pair = 0; pair < pairCount; ++pair) {
                const std::size_t at = std::size_t(pair) * m_paddedTiles + tile;
                m_tileLo[at] = packPair(least[2 * pair], least[2 * pair + 1]);
                m_tileHi[at] = packPair(greatest[2 * pair], greatest[2 * pair + 1]);
            }
        }
}

namespace {

// The least (distance, visiting order) of the units' winners and first: what
// one thread visiting every node in that order keeps.
Choice mergeUnits(Choice best, const unitResult *units, int count)
{
    for (int unit = 0; unit < count; ++unit)
        consider(best, units[unit].best.distance, units[unit].best.node, units[unit].best.key);
    return best;
}

// The bounds of the tiles of one tile row that a unit needs, eight tiles
// (one kernel call) at a time, computed when first asked for.
class rowBounds
{
public:
    rowBounds(const TileBoxes &boxes, const int32_t *query) : boxes(boxes), query(query) {}
    void startRow(uint32_t tileRowStart)
    {
        if (tileRowStart != row) {
            row = tileRowStart;
            count = 0;
        }
    }
    int32_t of(uint32_t tile)
    {
        const uint32_t chunk = tile / 8;
        for (int i = 0; i < count; ++i)
            if (chunks[i] == chunk)
                return bounds[i][tile % 8];
        if (count == capacity)
            count = 0;
        searchKernels().tileBounds(TileBoxes{boxes.low + chunk * 8, boxes.high + chunk * 8, boxes.stride}, 8, query,
                                   bounds[count]);
        chunks[count] = chunk;
        return bounds[count++][tile % 8];
    }

private:
    static constexpr int capacity = 8;
    const TileBoxes boxes;
    const int32_t *const query;
    uint32_t row = UINT32_MAX;
    int count = 0;
    uint32_t chunks[capacity];
    alignas(32) int32_t bounds[capacity][8];
};

} // namespace

// The start tile is searched first, by the caller (a good bound at once);
// unit u of U takes the other tiles of every U-th group of eight. A unit
// passes over a tile only when the tile's bound exceeds the unit's own best,
// which is never below the overall winner's distance, so no unit misses a
// node that could win.
struct SortMap::FullSearch {
    const SortMap *map;
    const int32_t *query;
    Choice first;
    uint32_t startTile;
    int units;
};

namespace {

void visitTile(const SortMap &map, uint32_t tile, uint32_t tilesAcross, uint32_t width, uint32_t height,
               const int32_t *query, const PackedNodes &nodes, Choice &best)
{
    (void)map;
    const SearchKernels &kernels = searchKernels();
    const uint32_t tileRow = tile / tilesAcross, tileColumn = tile % tilesAcross;
    const uint32_t firstX = tileColumn * tileSide, endY = std::min(height, (tileRow + 1) * tileSide);
    const uint32_t count = std::min(width - firstX, tileSide);
    for (uint32_t y = tileRow * tileSide; y < endY; ++y)
        kernels.segment(nodes, y * width + firstX, count, query, int64_t(y) * width + firstX, best);
}

} // namespace

void SortMap::searchAllUnit(void *context, int unit)
{
    const FullSearch &search = *static_cast<const FullSearch *>(context);
    const SortMap &map = *search.map;
    const PackedNodes nodes{map.m_pairs, map.m_paddedNodes, map.m_penalty};
    const SearchKernels &kernels = searchKernels();
    const uint32_t tiles = map.m_tilesAcross * map.m_tilesAcross;
    const uint32_t step = uint32_t(search.units) * 8;

    Choice best = search.first;
    for (uint32_t first = uint32_t(unit) * 8; first < tiles; first += step) {
        alignas(32) int32_t bounds[8];
        kernels.tileBounds(TileBoxes{map.m_tileLo + first, map.m_tileHi + first, map.m_paddedTiles}, 8, search.query,
                           bounds);
        const uint32_t end = std::min(tiles, first + 8);
        for (uint32_t tile = first; tile < end; ++tile)
            if (tile != search.startTile && map.m_tileFree[tile] != 0 && bounds[tile - first] <= best.distance)
                visitTile(map, tile, map.m_tilesAcross, map.m_width, map.m_height, search.query, nodes, best);
    }
    map.m_units[unit].best = best;
}

uint32_t SortMap::searchAll(uint32_t record, uint32_t start, int32_t startDistance)
{
    const PackedNodes nodes{m_pairs, m_paddedNodes, m_penalty};
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    // The start cell (key -1) wins every tie.
    Choice first{startDistance, -1, start};
    const uint32_t startTile = tileOf(start);
    if (m_tileFree[startTile] != 0)
        visitTile(*this, startTile, m_tilesAcross, m_width, m_height, query, nodes, first);
    const int units = m_crew ? m_fullSearchUnits : 1;
    FullSearch search{this, query, first, startTile, units};
    runUnits(&SortMap::searchAllUnit, &search, units);
    return mergeUnits(first, m_units.get(), units).node;
}

// The window row by row, each row split where it wraps and at tile borders;
// pieces in tiles whose bound exceeds the best are passed over. Keys are
// window positions, the order the rules visit. Unit u takes the window rows
// from bandStarts[u] to bandStarts[u + 1].
struct SortMap::WindowSearch {
    const SortMap *map;
    const int32_t *query;
    Choice first;
    int reach;
    const int *bandStarts;
};

void SortMap::searchWindowUnit(void *context, int unit)
{
    const WindowSearch &search = *static_cast<const WindowSearch *>(context);
    const SortMap &map = *search.map;
    const PackedNodes nodes{map.m_pairs, map.m_paddedNodes, map.m_penalty};
    const SearchKernels &kernels = searchKernels();
    const int columns = int(map.m_width), rows = int(map.m_height);
    const int span = 2 * search.reach + 1;
    const uint32_t start = search.first.node;
    const int startRow = int(start / map.m_width), startColumn = int(start % map.m_width);
    rowBounds bounds(TileBoxes{map.m_tileLo, map.m_tileHi, map.m_paddedTiles}, search.query);

    Choice best = search.first;
    const uint32_t firstX = uint32_t(wrapIndex(startColumn - search.reach, columns));
    for (int windowRow = search.bandStarts[unit]; windowRow < search.bandStarts[unit + 1]; ++windowRow) {
        const uint32_t y = uint32_t(wrapIndex(startRow - search.reach + windowRow, rows));
        const uint32_t tileRowStart = (y / tileSide) * map.m_tilesAcross;
        bounds.startRow(tileRowStart);
        uint32_t x = firstX;
        for (uint32_t windowColumn = 0; windowColumn < uint32_t(span);) {
            const uint32_t toEdge = map.m_width - x, toTile = tileSide - x % tileSide;
            const uint32_t piece = std::min({uint32_t(span) - windowColumn, toEdge, toTile});
            const uint32_t tile = tileRowStart + x / tileSide;
            if (map.m_tileFree[tile] != 0 && bounds.of(tile) <= best.distance)
                kernels.segment(nodes, y * map.m_width + x, piece, search.query,
                                int64_t(windowRow) * span + windowColumn, best);
            windowColumn += piece;
            x = x + piece == map.m_width ? 0 : x + piece;
        }
    }
    map.m_units[unit].best = best;
}

uint32_t SortMap::searchWindow(uint32_t record, uint32_t start, int32_t startDistance, int reach)
{
    const int span = 2 * reach + 1;
    int units = 1;
    m_bandStarts[0] = 0;
    if (m_crew) {
        // A band ends where the window reaches a new tile row.
        const int rows = int(m_height), firstY = int(start / m_width) - reach;
        for (int windowRow = 1; windowRow < span && units < m_unitCapacity; ++windowRow)
            if (wrapIndex(firstY + windowRow, rows) % int(tileSide) == 0)
                m_bandStarts[units++] = windowRow;
    }
    m_bandStarts[units] = span;
    const Choice first{startDistance, -1, start};
    WindowSearch search{this, m_queries + std::size_t(record) * pairCount, first, reach, m_bandStarts.get()};
    runUnits(&SortMap::searchWindowUnit, &search, units);
    const Choice best = mergeUnits(first, m_units.get(), units);
    // No free node in the window and a taken start cell: the whole map.
    return best.distance == takenPenalty ? searchAll(record, start, takenPenalty) : best.node;
}

uint32_t SortMap::placeFast(int pass, uint32_t start, uint32_t record)
{
    const PackedNodes nodes{m_pairs, m_paddedNodes, m_penalty};
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    const int32_t startDistance = packedDistance(nodes, start, query);

    if (pass < firstWindowedPass)
        return searchAll(record, start, startDistance);

    const int columns = int(m_width), rows = int(m_height);
    const int reach = searchRadius(m_width);
    const int span = 2 * reach + 1;
    if (span <= columns)
        return searchWindow(record, start, startDistance, reach);

    // A window wider than the grid visits some nodes twice; keep the order.
    const int startRow = int(start / m_width), startColumn = int(start % m_width);
    int32_t bestDistance = startDistance; // takenPenalty when the start cell is taken
    uint32_t pick = start;
    for (int y = startRow - reach; y <= startRow + reach; ++y)
        for (int x = startColumn - reach; x <= startColumn + reach; ++x) {
            const uint32_t node = uint32_t(wrapIndex(y, rows)) * m_width + uint32_t(wrapIndex(x, columns));
            const int32_t distance = packedDistance(nodes, node, query);
            if (distance < bestDistance) {
                bestDistance = distance;
                pick = node;
            }
        }
    return bestDistance == takenPenalty ? searchAll(record, start, takenPenalty) : pick;
}

uint32_t SortMap::placeGeneric(int pass, uint32_t start, uint32_t record) const
{
    const double *features = m_records[record].features.data();
    const std::size_t nodes = std::size_t(m_width) * m_height;
    double bestDistance = DBL_MAX;
    uint32_t pick = start;
    bool bFound = false;
    if (!m_taken[start]) {
        const double *startVector = m_vectors + std::size_t(start) * dims;
        double distance = 0.0;
        for (int element = 0; element < dims; ++element)
            distance += (features[element] - startVector[element]) * (features[element] - startVector[element]);
        bestDistance = distance;
        bFound = true;
    }
    auto visit = [&](uint32_t node) {
        double distance;
        if (!m_taken[node] && distanceWithin(features, m_vectors + std::size_t(node) * dims, bestDistance, distance)
            && distance < bestDistance) {
            bestDistance = distance;
            pick = node;
            bFound = true;
        }
    };
    if (pass >= firstWindowedPass) {
        const int columns = int(m_width), rows = int(m_height);
        const int reach = searchRadius(m_width);
        const int startRow = int(start / m_width), startColumn = int(start % m_width);
        for (int y = startRow - reach; y <= startRow + reach; ++y)
            for (int x = startColumn - reach; x <= startColumn + reach; ++x)
                visit(uint32_t(wrapIndex(y, rows)) * m_width + uint32_t(wrapIndex(x, columns)));
    }
    if (pass < firstWindowedPass || !bFound)
        for (uint32_t node = 0; node < nodes; ++node)
            visit(node);
    return pick;
}
