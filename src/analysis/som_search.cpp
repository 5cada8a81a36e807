// The sort map's search for the node a record goes to. Two ways to the same
// node: the usual run packs node vectors and features into 16-bit lanes and
// searches with exact integer distances, tile bounds and SIMD (placeFast).
// Any other input (out of range, not whole, NaN from a damaged cache) takes
// the plain double path (placeGeneric).

#include "analysis/som.h"
#include "analysis/som_kernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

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
        // A NaN sum is never greater than best, so it runs to the end and is stored;
        // placeGeneric's own distance < bestDistance then turns it down.
        if (sum > best)
            return false;
    }
    distance = sum;
    return true;
}

} // namespace

// Fills a local table first, so a refused kernel leaves the one in use untouched. The change
// reaches every SortMap in the process and nothing here locks it, so it must not overlap a running
// search.
bool SortMap::useSearchKernel(SearchKernel kernel)
{
    SearchKernels chosen;
    if (!selectSearchKernels(chosen, kernel))
        return false;
    searchKernels() = chosen;
    return true;
}

// Checks all records before packing any: a single unfit value returns false with m_queries still
// unwritten. With no records it returns true.
bool SortMap::prepareFastPath()
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const double *features = m_records[i].features.data();
        // The negated comparison also turns down NaN, for which <= is false. 4095.5 fails the
        // range test, 12.5 passes it but fails the one for whole numbers.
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

// Rebuilds the packed nodes, the tile boxes and the group boxes from m_vectors. The fast searches
// read only these copies, so it has to run again after node vectors change and before the next
// such search.
void SortMap::packNodes()
{
    const std::size_t nodes = std::size_t(m_width) * m_height;
    for (std::size_t node = 0; node < nodes; ++node) {
        const double *vector = m_vectors + node * dims;
        // The same pair of neighbouring nodes lies side by side, so one vector load in the segment
        // kernels fetches it for four or eight nodes.
        for (int pair = 0; pair < pairCount; ++pair)
            m_pairs[std::size_t(pair) * m_paddedNodes + node] = packPair(vector[2 * pair], vector[2 * pair + 1]);
    }
    // packPair cuts off fractions, which never reverses the order of two values, so a box found in
    // doubles still encloses the packed nodes.
    auto store = [](int32_t *low, int32_t *high, uint32_t stride, std::size_t box, const double *least,
                    const double *greatest) {
        for (int pair = 0; pair < pairCount; ++pair) {
            const std::size_t at = std::size_t(pair) * stride + box;
            low[at] = packPair(least[2 * pair], least[2 * pair + 1]);
            high[at] = packPair(greatest[2 * pair], greatest[2 * pair + 1]);
        }
    };
    std::vector<double> groupLeast(std::size_t(m_paddedGroups) * dims, DBL_MAX);
    std::vector<double> groupGreatest(std::size_t(m_paddedGroups) * dims, -DBL_MAX);
    for (uint32_t tileRow = 0; tileRow < m_tilesAcross; ++tileRow)
        for (uint32_t tileColumn = 0; tileColumn < m_tilesAcross; ++tileColumn) {
            double least[dims], greatest[dims];
            for (int element = 0; element < dims; ++element) {
                least[element] = DBL_MAX;
                greatest[element] = -DBL_MAX;
            }
            // Tiles at the lower and right borders may be partial: with a width of 20 the third
            // tile column covers x = 16 to 19.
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
            const uint32_t tile = tileRow * m_tileStride + tileColumn;
            store(m_tileLo, m_tileHi, m_paddedTiles, tile, least, greatest);
            // A group's box encloses the boxes of its tiles, so its bound is never above theirs.
            // scanAll depends on this when it drops a whole group after one comparison.
            double *groupLow = &groupLeast[std::size_t(groupOf(tile)) * dims];
            double *groupHigh = &groupGreatest[std::size_t(groupOf(tile)) * dims];
            for (int element = 0; element < dims; ++element) {
                groupLow[element] = std::min(groupLow[element], least[element]);
                groupHigh[element] = std::max(groupHigh[element], greatest[element]);
            }
        }
    // A group that received no tile still has its least value above its greatest. It is left out,
    // as DBL_MAX does not fit the integer conversion in packPair.
    for (uint32_t group = 0; group < m_groupRows * m_groupsAcross; ++group)
        if (groupLeast[std::size_t(group) * dims] <= groupGreatest[std::size_t(group) * dims])
            store(m_groupLo, m_groupHi, m_paddedGroups, group, &groupLeast[std::size_t(group) * dims],
                  &groupGreatest[std::size_t(group) * dims]);
}

// Each kernel call covers one tile row of the group, eight tiles wide. Moving low, high and bounds
// by first while keeping the stride puts each result at its tile's own index. Tiles of other
// groups keep whatever bounds held before, and padding tiles are written too, so bounds needs room
// for m_paddedTiles entries.
void SortMap::boundGroupTiles(uint32_t group, const int32_t *query, int32_t *bounds) const
{
    forEachTileRowOf(group, [&](uint32_t first) {
        searchKernels().tileBounds(TileBoxes{m_tileLo + first, m_tileHi + first, m_paddedTiles}, groupSide, query,
                                   bounds + first);
    });
}

namespace {

// The bounds of the tiles of one tile row that a window search needs, eight
// tiles (one kernel call) at a time, computed when first asked for.
class rowBounds
{
public:
    rowBounds(const TileBoxes &boxes, const int32_t *query) : boxes(boxes), query(query) {}
    // Node rows in the same tile row share their bounds: y = 8 to 15 give one tileRowStart, so
    // what was computed for the first of them serves the rest. Call this before of whenever the
    // row changes.
    void startRow(uint32_t tileRowStart)
    {
        if (tileRowStart != row) {
            row = tileRowStart;
            count = 0;
        }
    }
    // Tile 19 belongs to chunk 2 at place 3. A chunk not held yet costs one kernel call, which
    // bounds all eight of its tiles.
    int32_t of(uint32_t tile)
    {
        const uint32_t chunk = tile / 8;
        for (int i = 0; i < count; ++i)
            if (chunks[i] == chunk)
                return bounds[i][tile % 8];
        // A full store is simply emptied; bounds dropped this way are computed again if asked for,
        // so this costs time but never changes a result.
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
    // The AVX2 kernel stores with 32-byte alignment, and each inner array is exactly 32 bytes, so
    // aligning the first aligns them all.
    alignas(32) int32_t bounds[capacity][8];
};

// Offers the tile's nodes row by row with the node index as key, so equal distances go to the
// lowest index. The tile must start inside the map, or width - firstX would wrap around.
template <typename Best>
void visitTile(uint32_t tile, uint32_t tileStride, uint32_t width, uint32_t height, const int32_t *query,
               const PackedNodes &nodes, Best &best)
{
    const SearchKernels &kernels = searchKernels();
    const uint32_t tileRow = tile / tileStride, tileColumn = tile % tileStride;
    const uint32_t firstX = tileColumn * tileSide, endY = std::min(height, (tileRow + 1) * tileSide);
    const uint32_t count = std::min(width - firstX, tileSide);
    for (uint32_t y = tileRow * tileSide; y < endY; ++y)
        segment(kernels, nodes, y * width + firstX, count, query, int64_t(y) * width + firstX, best);
}

} // namespace

// Expects best to hold the start cell already if that is free. Bounds are compared with <=
// throughout, because a node at an equal distance can still win by its key.
template <typename Best>
void SortMap::scanAll(const int32_t *query, uint32_t start, int32_t *bounds, const FreeNodes &free,
                      Best &best) const
{
    const PackedNodes nodes{m_pairs, m_paddedNodes, free.penalty};
    const uint32_t groups = m_groupRows * m_groupsAcross;
    // The buffer holds m_paddedTiles tile bounds followed by m_paddedGroups group bounds, so it
    // needs room for both.
    int32_t *groupBounds = bounds + m_paddedTiles;
    searchKernels().tileBounds(TileBoxes{m_groupLo, m_groupHi, m_paddedGroups}, m_paddedGroups, query, groupBounds);
    auto visit = [&](uint32_t tile) { visitTile(tile, m_tileStride, m_width, m_height, query, nodes, best); };

    // Visiting order does not matter: ties go by node index, and the start
    // cell (key -1) wins them all. A taken start cell has takenPenalty, which
    // every free node beats. The start tile and the tile of least bound in
    // the group of least bound come first, for a close best that passes over
    // most other groups and tiles at once.
    const uint32_t startTile = tileOf(start);
    if (free.tileFree[startTile] != 0)
        visit(startTile);
    uint32_t nearestGroup = groups;
    int32_t nearestGroupBound = INT32_MAX;
    for (uint32_t group = 0; group < groups; ++group)
        if (groupBounds[group] < nearestGroupBound && free.groupFree[group] != 0) {
            nearestGroupBound = groupBounds[group];
            nearestGroup = group;
        }
    // startTile here means that no second tile was visited; the last loop leaves out both tiles,
    // so the default needs no case of its own.
    uint32_t nearest = startTile;
    if (nearestGroup != groups && nearestGroupBound <= best.distance) {
        boundGroupTiles(nearestGroup, query, bounds);
        int32_t nearestBound = INT32_MAX;
        forEachTileOf(nearestGroup, [&](uint32_t tile) {
            if (bounds[tile] < nearestBound && free.tileFree[tile] != 0 && tile != startTile) {
                nearestBound = bounds[tile];
                nearest = tile;
            }
        });
        if (nearest != startTile && nearestBound <= best.distance)
            visit(nearest);
    }
    for (uint32_t group = 0; group < groups; ++group) {
        if (free.groupFree[group] == 0 || groupBounds[group] > best.distance)
            continue;
        // The nearest group's tile bounds are already in place. Had its bound been too large to
        // compute them above, the test before this one skips it, since best.distance only ever
        // falls.
        if (group != nearestGroup)
            boundGroupTiles(group, query, bounds);
        forEachTileOf(group, [&](uint32_t tile) {
            // The two tiles visited first are left out because a second visit would enter their
            // nodes in a Choices list twice. best.distance is read anew for each tile, so every
            // improvement passes over more of them.
            if (free.tileFree[tile] != 0 && bounds[tile] <= best.distance && tile != startTile && tile != nearest)
                visit(tile);
        });
    }
}

// The window must not be wider than the map, or columns would be visited twice under different
// keys; callers compare the span with m_width first. It wraps around at all four borders.
template <typename Best>
void SortMap::scanWindow(const int32_t *query, uint32_t start, int reach, const FreeNodes &free,
                         Best &best) const
{
    // The window row by row, each row split where it wraps and at tile
    // borders; pieces in tiles whose bound exceeds the best are passed over.
    // Keys are window positions, the order the rules visit, so the rows may
    // be taken in any order.
    const PackedNodes nodes{m_pairs, m_paddedNodes, free.penalty};
    const SearchKernels &kernels = searchKernels();
    const int columns = int(m_width), rows = int(m_height);
    const int span = 2 * reach + 1;
    const int startRow = int(start / m_width), startColumn = int(start % m_width);
    rowBounds rowBound(TileBoxes{m_tileLo, m_tileHi, m_paddedTiles}, query);

    // The three rows through the start cell first: near nodes give a close
    // best early, which passes over more of the other pieces.
    const uint32_t firstX = uint32_t(wrapIndex(startColumn - reach, columns));
    for (int step = 0; step < span; ++step) {
        // For reach 3 the window has rows 0 to 6, taken in the order 2, 3, 4, 0, 1, 5, 6. The
        // formula needs a reach of at least 1.
        const int windowRow = step < 3 ? reach - 1 + step : step - 3 < reach - 1 ? step - 3 : step;
        const uint32_t y = uint32_t(wrapIndex(startRow - reach + windowRow, rows));
        const uint32_t tileRowStart = (y / tileSide) * m_tileStride;
        rowBound.startRow(tileRowStart);
        uint32_t x = firstX;
        for (uint32_t windowColumn = 0; windowColumn < uint32_t(span);) {
            const uint32_t toEdge = m_width - x, toTile = tileSide - x % tileSide;
            // With width 20, x = 18 and 7 columns left, the edge allows 2 and the tile 6, so the
            // piece is 2; the next starts at x = 0 and takes 5. No piece exceeds tileSide, the
            // most a segment kernel accepts.
            const uint32_t piece = std::min({uint32_t(span) - windowColumn, toEdge, toTile});
            const uint32_t tile = tileRowStart + x / tileSide;
            // tileFree comes first so that no bound is computed for a tile without free nodes.
            if (free.tileFree[tile] != 0 && rowBound.of(tile) <= best.distance)
                segment(kernels, nodes, y * m_width + x, piece, query, int64_t(windowRow) * span + windowColumn,
                        best);
            windowColumn += piece;
            x = x + piece == m_width ? 0 : x + piece;
        }
    }
}

// When nothing is free, startDistance is takenPenalty and start itself comes back: taken nodes tie
// with it, but their keys are not below -1.
uint32_t SortMap::searchAll(const int32_t *query, uint32_t start, int32_t startDistance, int32_t *bounds) const
{
    Choice best{startDistance, -1, start};
    scanAll(query, start, bounds, ownFreeNodes(), best);
    return best.node;
}

uint32_t SortMap::searchWindow(const int32_t *query, uint32_t start, int32_t startDistance, int reach,
                               int32_t *bounds) const
{
    Choice best{startDistance, -1, start};
    scanWindow(query, start, reach, ownFreeNodes(), best);
    // No free node in the window and a taken start cell: the whole map.
    return best.distance == takenPenalty ? searchAll(query, start, takenPenalty, bounds) : best.node;
}

// Collects up to length candidates for a record against the free nodes passed in, following the
// same choice of window or whole map as placeFast. length must lie in 1 .. Choices::capacity.
void SortMap::guessFast(int pass, uint32_t start, uint32_t record, int32_t *bounds, const FreeNodes &free,
                        int length, Choices &guess) const
{
    const PackedNodes nodes{m_pairs, m_paddedNodes, free.penalty};
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    guess = Choices{};
    guess.length = length;
    // A taken start cell is turned down by consider itself, so the list may still be empty after
    // this.
    consider(guess, packedDistance(nodes, start, query), start, -1);
    if (pass < firstWindowedPass) {
        scanAll(query, start, bounds, free, guess);
        return;
    }
    const int reach = searchRadius(m_width);
    if (2 * reach + 1 > int(m_width)) {
        // The search that visits nodes twice is left to the placement.
        guess = Choices{};
        return;
    }
    scanWindow(query, start, reach, free, guess);
    // An empty list means that neither the start cell nor the window offered a free node, as any
    // free one would have entered.
    if (guess.count == 0)
        scanAll(query, start, bounds, free, guess);
}

// Chooses a node by the map's present m_penalty: early passes search everything, later ones a
// window around start, and the whole map again if that window has no free node.
uint32_t SortMap::placeFast(int pass, uint32_t start, uint32_t record, int32_t *bounds) const
{
    const PackedNodes nodes{m_pairs, m_paddedNodes, m_penalty};
    const int32_t *query = m_queries + std::size_t(record) * pairCount;
    const int32_t startDistance = packedDistance(nodes, start, query);

    if (pass < firstWindowedPass)
        return searchAll(query, start, startDistance, bounds);

    const int columns = int(m_width), rows = int(m_height);
    const int reach = searchRadius(m_width);
    const int span = 2 * reach + 1;
    if (span <= columns)
        return searchWindow(query, start, startDistance, reach, bounds);

    // A window wider than the grid visits some nodes twice; keep the order.
    const int startRow = int(start / m_width), startColumn = int(start % m_width);
    int32_t bestDistance = startDistance; // takenPenalty when the start cell is taken
    uint32_t pick = start;
    for (int y = startRow - reach; y <= startRow + reach; ++y)
        for (int x = startColumn - reach; x <= startColumn + reach; ++x) {
            // With 5 columns, start column 0 and reach 3, x runs from -3 to 3 and meets columns 2,
            // 3, 4, 0, 1, 2, 3. The strict comparison below keeps the first of equal nodes, so
            // repeats change nothing.
            const uint32_t node = uint32_t(wrapIndex(y, rows)) * m_width + uint32_t(wrapIndex(x, columns));
            const int32_t distance = packedDistance(nodes, node, query);
            if (distance < bestDistance) {
                bestDistance = distance;
                pick = node;
            }
        }
    return bestDistance == takenPenalty ? searchAll(query, start, takenPenalty, bounds) : pick;
}

// Follows the rules of placeFast in doubles, reading m_vectors and m_taken directly and using none
// of the packed tables or bounds.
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
        // If this distance is NaN, no later comparison with it succeeds and the start cell is
        // kept.
        bestDistance = distance;
        bFound = true;
    }
    auto visit = [&](uint32_t node) {
        double distance;
        // The order of the tests matters: distance has a value only once distanceWithin has
        // returned true. The strict comparison lets the start cell and earlier nodes win ties.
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
    // Going up by index gives ties to the lowest node, as the keys do in scanAll. After a window
    // search this runs only if nothing was found.
    if (pass < firstWindowedPass || !bFound)
        for (uint32_t node = 0; node < nodes; ++node)
            visit(node);
    return pick;
}
