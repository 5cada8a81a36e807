/*
 * Holds the node tables of a square wrapping grid and trains the grid. initialize() sizes and
 * allocates the tables and seeds the node vectors; train() then repeats one cycle per pass: free
 * all nodes, put the records on nodes one after another, and blur the vectors so that neighbours
 * grow alike. take() is where a placement changes shared state, and smooth() turns those
 * placements into the vectors the next pass searches. When the packed integer path is on, the
 * vectors must be repacked after they change, before the next search reads them. release() returns
 * the object to its unallocated state and may be repeated.
 */
#include "analysis/som.h"

#include "analysis/imageerror.h"
#include "analysis/searchcrew.h"
#include "analysis/som_batch.h"
#include "analysis/som_kernels.h"
#include "analysis/wholenumber.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

// The sort map's tables, its seeding and its training passes. The search for
// each record's node lives in som_search.cpp, its integer kernels in
// som_kernels.cpp. The smoothing runs in double, where sums of whole numbers
// are exact, for both search paths.

using namespace sortmapdetail;

namespace {

// Used both to allocate and to free: an aligned operator new must be matched by a delete with the
// same alignment.
constexpr std::size_t tableAlignment = 64;

// Returns uninitialised storage, or null on failure instead of throwing, so that the caller can
// request many tables and test them together.
template <typename T>
T *allocateTable(std::size_t count)
{
    // Dividing SIZE_MAX keeps count * sizeof(T) below from wrapping round to a small size that
    // would seem to succeed.
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t(tableAlignment), std::nothrow));
}

// Takes the pointer by reference and nulls it, so a second call on the same table does nothing.
template <typename T>
void freeTable(T *&table)
{
    if (table)
        ::operator delete(const_cast<void *>(static_cast<const void *>(table)), std::align_val_t(tableAlignment));
    table = nullptr;
}

} // namespace

// The constructor and destructor are defined here, where searchCrew and BatchSearch are complete
// types; the unique_ptr members could not destroy them from the header's forward declarations.
SortMap::SortMap() = default;

SortMap::~SortMap()
{
    release();
}

void SortMap::setProgressCallback(ProgressCallback callback, void *argument, uint32_t interval)
{
    m_progress = std::move(callback);
    m_progressArgument = argument;
    // train() uses the interval as a divisor, so it must not be zero.
    m_progressInterval = interval == 0 ? 1 : interval;
}

uint32_t SortMap::gridSide(uint32_t count, double cellFactor)
{
    // 1000 records at factor 1.3 need 1300 nodes; the root is 36.06, so the side is 37 and the
    // grid has 1369 nodes. With a factor of 1 or more there are at least as many nodes as records,
    // which a cell per record requires. The test below is written as a negated comparison so that
    // NaN, the root of a negative product, is refused too.
    const double side = std::ceil(std::sqrt(double(count) * cellFactor));
    // A side whose node count would not fit 31 bits cannot be allocated anyway.
    if (!(side >= 0.0) || side > 46340.0)
        return UINT32_MAX;
    return uint32_t(side);
}

int SortMap::smoothingRadius(int pass, uint32_t side)
{
    // For side 37, pass 0 gives 18.5, cut to 18, less 3: radius 15. Pass 9 gives 9.25, so 6. From
    // pass 18 on the product is zero or negative and the floor of 1 applies.
    const int radius = int(truncateWhole((1.0 - pass / 18.0) * side / 2.0)) - 3;
    return radius < 1 ? 1 : radius;
}

int SortMap::searchRadius(uint32_t side)
{
    // Side 37 gives 37 / 10 + 1 = 4.7, so 4; sides below 10 would give 1 and are raised to 2.
    const int radius = int(truncateWhole(side / 2.0 / 5.0 + 1.0));
    return radius < 2 ? 2 : radius;
}

// Works on a partly allocated map as well, since freeTable skips null tables; initialize() relies
// on that when an allocation fails. The crew is kept, so its threads can serve the next
// initialisation.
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
    freeTable(m_tileFree);
    freeTable(m_groupLo);
    freeTable(m_groupHi);
    freeTable(m_groupFree);
    freeTable(m_tileBounds);
    m_width = m_height = 0;
    m_count = 0;
    m_records = nullptr;
    m_paddedNodes = 0;
    m_bFast = false;
    m_initialized = false;
    m_pass = -1;
    // Dropping the callback also frees whatever it captured.
    m_shouldStop = StopCheck();
    m_batches.reset();
    // Assigning a new vector gives the memory back, which clear() would not.
    m_takeLog = std::vector<uint32_t>();
    m_batch = 1;
}

int SortMap::suggestedThreadCount(uint32_t images, int cores)
{
    // Below this a search takes a few microseconds, about what handing it
    // to the helpers and back costs.
    constexpr uint32_t fewestImagesForThreads = 4000;
    if (images < fewestImagesForThreads || cores < 2)
        return 1;
    return cores;
}

std::size_t SortMap::tableBytes() const
{
    if (!m_initialized)
        return 0;
    // The sums below mirror the allocations in initialize() and prepareThreads() by hand, so a
    // table added there has to be added here.
    const std::size_t nodes = std::size_t(m_width) * m_height;
    std::size_t bytes = nodes * (sizeof(unsigned char) + 2 * dims * sizeof(double) + sizeof(const double *)
                                 + 2 * sizeof(int32_t));
    bytes += std::size_t(m_paddedNodes) * (pairCount + 1) * sizeof(int32_t);
    bytes += std::size_t(m_count) * pairCount * sizeof(int32_t);
    const std::size_t threads = m_crew ? std::size_t(m_crew->size()) : 1;
    bytes += (std::size_t(m_paddedTiles) + m_paddedGroups) * (2 * pairCount + 1) * sizeof(int32_t);
    bytes += threads * m_boundsStride * sizeof(int32_t);
    bytes += dims * sizeof(double);
    if (m_batches) {
        const std::size_t view = (std::size_t(m_paddedNodes) + m_paddedTiles + m_paddedGroups) * sizeof(int32_t);
        const std::size_t units = std::size_t(m_batch)
            * (sizeof(uint32_t) + sizeof(Choices) + sizeof(int64_t) + sizeof(std::atomic<int>));
        bytes += searchCrew::slots * (view + units) + std::size_t(m_count) * sizeof(uint32_t);
    }
    return bytes;
}

// Needs m_count, the padded sizes and m_boundsStride, so initialize() calls it after setting them.
// False means the bounds or the batch storage could not be allocated; having no helpers is not a
// failure.
bool SortMap::prepareThreads()
{
    if (m_threads > 1) {
        try {
            // A crew of the right size is reused, which saves stopping and restarting its threads.
            if (!m_crew || m_crew->size() != m_threads)
                m_crew = std::make_unique<searchCrew>(m_threads);
        } catch (const std::system_error &) {
            // No helper could be started: the one thread gives the same cells.
            m_crew.reset();
        }
    } else {
        m_crew.reset();
    }
    const std::size_t threads = m_crew ? std::size_t(m_crew->size()) : 1;
    // A few records per thread and batch. Records of one batch that want
    // the same nodes search again on the caller alone, and their number
    // grows faster than the batch (in the first passes, where similar images
    // crowd the same corner, 64 a thread had three in four search again,
    // 8 a thread one in twenty); each hand-over costs a few microseconds
    // while the helpers spin between batches.
    m_batch = m_crew ? uint32_t(8 * threads) : 1;
    // One stretch of m_boundsStride per thread: guessOne() offsets by its worker number, so
    // concurrent searches do not overwrite each other's bounds. The placing thread uses the first
    // stretch.
    m_tileBounds = allocateTable<int32_t>(threads * m_boundsStride);
    if (!m_tileBounds)
        return false;
    // Without a crew train() places records one by one and never touches the batches.
    if (!m_crew)
        return true;
    try {
        m_batches = std::make_unique<BatchSearch[]>(searchCrew::slots);
        for (int slot = 0; slot < searchCrew::slots; ++slot) {
            BatchSearch &batch = m_batches[slot];
            batch.map = this;
            batch.starts.resize(m_batch);
            batch.guesses.resize(m_batch);
            batch.nanos.resize(m_batch);
            batch.states = std::make_unique<std::atomic<int>[]>(m_batch);
            // These copies have the padded sizes of the map's own tables, because prepareBatch()
            // copies them whole, by the copy's size.
            batch.penalty.resize(m_paddedNodes);
            batch.tileFree.resize(m_paddedTiles);
            batch.groupFree.resize(m_paddedGroups);
        }
        // A pass takes one node per record, so the log never has to grow while records are being
        // placed.
        m_takeLog.reserve(m_count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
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
    // Tiles cut by the right or bottom edge count as whole ones here. The stride is rounded up to
    // full groups, so a tile row divides evenly into groupsAcross groups; the number of tile rows
    // is not rounded, so the last row of groups may hold fewer.
    const uint32_t tilesAcross = (side + tileSide - 1) / tileSide;
    const uint32_t tileStride = (tilesAcross + groupSide - 1) / groupSide * groupSide;
    const uint32_t groupRows = (tilesAcross + groupSide - 1) / groupSide;
    const uint32_t groupsAcross = tileStride / groupSide;
    // Whole runs of sixteen tiles and groups, a cache line of bounds each.
    const std::size_t paddedTiles = (std::size_t(tileStride) * tilesAcross + 15) / 16 * 16;
    const std::size_t paddedGroups = (std::size_t(groupsAcross) * groupRows + 15) / 16 * 16;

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
    m_tileFree = allocateTable<int32_t>(paddedTiles);
    m_groupLo = allocateTable<int32_t>(paddedGroups * pairCount);
    m_groupHi = allocateTable<int32_t>(paddedGroups * pairCount);
    m_groupFree = allocateTable<int32_t>(paddedGroups);
    // One test covers all the tables; release() then frees those that were obtained before the
    // exception leaves.
    if (!m_groupLo || !m_groupHi || !m_groupFree || !m_tileLo || !m_tileHi || !m_tileFree || !m_taken || !m_vectors || !m_sources || !m_accumulators || !m_weights || !m_weightSums
        || !m_scratch || !m_pairs || !m_penalty || !m_queries) {
        release();
        throw imageError(imageError::OutOfMemory, "som", __LINE__);
    }

    // The sizes are stored only once all tables exist, and before prepareThreads(), which reads
    // them.
    m_width = m_height = side;
    m_count = records->count();
    m_records = records->data();
    m_paddedNodes = uint32_t(padded);
    m_tilesAcross = tilesAcross;
    m_tileStride = tileStride;
    m_paddedTiles = uint32_t(paddedTiles);
    m_groupsAcross = groupsAcross;
    m_groupRows = groupRows;
    m_paddedGroups = uint32_t(paddedGroups);
    m_boundsStride = uint32_t(paddedTiles + paddedGroups);
    if (!prepareThreads()) {
        release();
        throw imageError(imageError::OutOfMemory, "som", __LINE__);
    }

    // A smooth colour plane at mid luminance: the weighted red difference
    // grows down the rows, the weighted blue difference across the columns.
    for (uint32_t row = 0; row < m_height; ++row) {
        for (uint32_t column = 0; column < m_width; ++column) {
            double *vector = m_vectors + (std::size_t(row) * m_width + column) * dims;
            // Side 37 runs from -100 in row 0 to 94 in row 36 (7200 / 37 - 100 = 94.59,
            // truncated). Whole numbers from the start let the vectors be packed as integers.
            vector[0] = truncateWhole(200.0 * row / m_height - 100.0);
            vector[1] = truncateWhole(200.0 * column / m_width - 100.0);
            vector[2] = 128.0;
            for (int element = 3; element < dims; ++element)
                vector[element] = 0.0;
            m_taken[std::size_t(row) * m_width + column] = 0;
        }
    }
    // Padding is 8 to 15 entries, 1369 nodes becoming 1384. Those entries are marked taken for
    // good, so a kernel that loads past the last node cannot choose one; resetNodes() leaves them
    // alone.
    for (std::size_t node = 0; node < padded; ++node)
        m_penalty[node] = node < nodes ? 0 : takenPenalty;
    // The storage came uninitialised, so lanes past the last node get a defined value here.
    for (std::size_t i = 0; i < std::size_t(pairCount) * padded; ++i)
        m_pairs[i] = 0;
    for (std::size_t i = 0; i < std::size_t(pairCount) * paddedTiles; ++i)
        m_tileLo[i] = m_tileHi[i] = 0;
    for (std::size_t i = 0; i < std::size_t(pairCount) * paddedGroups; ++i)
        m_groupLo[i] = m_groupHi[i] = 0;

    m_shouldStop = std::move(shouldStop);
    m_pass = -1;
    // Set last, so that an exception above leaves a map that train() refuses.
    m_initialized = true;
}

// Null outside the grid or before initialisation. The pointer is valid until the tables are
// released, but smooth() rewrites the values behind it in every completed pass.
const double *SortMap::nodeVector(uint32_t column, uint32_t row) const
{
    if (!m_initialized || column >= m_width || row >= m_height)
        return nullptr;
    return m_vectors + (std::size_t(row) * m_width + column) * dims;
}

// Starts a pass with all nodes free. The node vectors themselves are kept, as they carry what
// earlier passes learned.
void SortMap::resetNodes()
{
    const std::size_t nodes = std::size_t(m_width) * m_height;
    for (std::size_t node = 0; node < nodes; ++node) {
        m_taken[node] = 0;
        // A free node contributes its own vector at weight 1 to the smoothing; take() replaces
        // both source and weight.
        m_sources[node] = m_vectors + node * dims;
        m_weights[node] = 1;
        m_weightSums[node] = 0;
        m_penalty[node] = 0;
    }
    // Cleared before the tile loop, which adds each tile's count to its group.
    for (uint32_t group = 0; group < m_paddedGroups; ++group)
        m_groupFree[group] = 0;
    for (uint32_t tile = 0; tile < m_paddedTiles; ++tile) {
        const uint32_t tileColumn = tile % m_tileStride, tileRow = tile / m_tileStride;
        // Tiles that exist only through padding hold no node; a count of 0 marks them as having
        // nothing to offer.
        if (tileColumn >= m_tilesAcross || tileRow >= m_tilesAcross) {
            m_tileFree[tile] = 0;
            continue;
        }
        // An edge tile counts only the nodes it covers: with 5 columns left and a wider tileSide,
        // its width is 5.
        m_tileFree[tile] = int32_t(std::min(m_width - tileColumn * tileSide, tileSide)
                                   * std::min(m_height - tileRow * tileSide, tileSide));
        m_groupFree[groupOf(tile)] += m_tileFree[tile];
    }
    for (std::size_t i = 0; i < nodes * dims; ++i)
        m_accumulators[i] = 0.0;
}

// Sets each node to the weighted mean of the (2 radius + 1)^2 square around it, by a row pass and
// a column pass with sliding sums, so the cost hardly depends on the radius. With radius 1, eight
// free nodes at 10 and one placed record at 41, an element becomes (8 * 10 + 4 * 41) / 12 = 20.33,
// stored as 20.
void SortMap::smooth(int radius)
{
    const int columns = int(m_width), rows = int(m_height);
    double run[dims];

    // Along each row into the accumulators and weight sums.
    for (int y = 0; y < rows; ++y) {
        const std::size_t rowBase = std::size_t(y) * m_width;
        for (int element = 0; element < dims; ++element)
            run[element] = 0.0;
        int32_t runWeight = 0;
        // The first window is summed in full; offsets beyond an edge wrap to the other side. On a
        // side of 1 or 2 a node is met more than once, but its value and its weight are both
        // repeated, so the mean stays consistent.
        for (int offset = -radius; offset <= radius; ++offset) {
            const std::size_t node = rowBase + std::size_t(wrapIndex(offset, columns));
            const double weight = m_weights[node];
            for (int element = 0; element < dims; ++element)
                run[element] += weight * m_sources[node][element];
            runWeight += m_weights[node];
        }
        for (int x = 0;; ++x) {
            double *rowSum = m_accumulators + (rowBase + std::size_t(x)) * dims;
            for (int element = 0; element < dims; ++element)
                rowSum[element] = run[element];
            m_weightSums[rowBase + std::size_t(x)] = runWeight;
            // Leaves before sliding past the last column, for which no sum is needed.
            if (x + 1 == columns)
                break;
            // With 10 columns and radius 2, moving from x = 0 to 1 drops column 8 and adds column
            // 3. Because the sums are of whole numbers, subtracting what was added earlier leaves
            // no rounding drift.
            const std::size_t leaving = rowBase + std::size_t(wrapIndex(x - radius, columns));
            const std::size_t entering = rowBase + std::size_t(wrapIndex(x + 1 + radius, columns));
            const double leavingWeight = m_weights[leaving], enteringWeight = m_weights[entering];
            const double *leavingSource = m_sources[leaving], *enteringSource = m_sources[entering];
            for (int element = 0; element < dims; ++element)
                run[element] = run[element] - leavingWeight * leavingSource[element]
                    + enteringWeight * enteringSource[element];
            runWeight += m_weights[entering] - m_weights[leaving];
        }
    }

    // Down each column over the accumulators. The row pass has read every
    // source, so the node vectors are overwritten in place.
    double *columnSum = m_scratch;
    for (int x = 0; x < columns; ++x) {
        for (int element = 0; element < dims; ++element)
            columnSum[element] = 0.0;
        int64_t totalWeight = 0;
        for (int offset = -radius; offset <= radius; ++offset) {
            const std::size_t node = std::size_t(wrapIndex(offset, rows)) * m_width + std::size_t(x);
            // The row sums already include the weights, so they are added as they are.
            for (int element = 0; element < dims; ++element)
                columnSum[element] += m_accumulators[node * dims + element];
            totalWeight += m_weightSums[node];
        }
        for (int y = 0;; ++y) {
            const std::size_t node = std::size_t(y) * m_width + std::size_t(x);
            // Never a division by zero: weights are 1 or 4 and the window spans at least 3 by 3
            // positions.
            const double inverse = 1.0 / double(totalWeight);
            double *vector = m_vectors + node * dims;
            // Truncating keeps the vectors whole, as both the exact sums of the next pass and the
            // packed search need.
            for (int element = 0; element < dims; ++element)
                vector[element] = truncateWhole(columnSum[element] * inverse);
            if (y + 1 == rows)
                break;
            const std::size_t leaving = std::size_t(wrapIndex(y - radius, rows)) * m_width + std::size_t(x);
            const std::size_t entering = std::size_t(wrapIndex(y + 1 + radius, rows)) * m_width + std::size_t(x);
            for (int element = 0; element < dims; ++element)
                columnSum[element] = columnSum[element] - m_accumulators[leaving * dims + element]
                    + m_accumulators[entering * dims + element];
            totalWeight += int64_t(m_weightSums[entering]) - m_weightSums[leaving];
        }
    }
}

// Pass 0 ignores whatever cells the records hold. Later the cell is range-checked, since the
// records belong to the caller, and node 0 stands in for one off the grid. It must be read before
// take() overwrites the record's cell.
uint32_t SortMap::startOf(int pass, uint32_t record) const
{
    const SortMapRecord &cell = m_records[record];
    if (pass > 0 && cell.gridX >= 0 && uint32_t(cell.gridX) < m_width && cell.gridY >= 0
        && uint32_t(cell.gridY) < m_height)
        return uint32_t(cell.gridY) * m_width + uint32_t(cell.gridX);
    return 0;
}

// Must be called once at most for a node in a pass: the flag, the penalty and both free counts
// have to stay in step, and a second call would lower the counts again.
void SortMap::take(uint32_t record, uint32_t node)
{
    m_taken[node] = 1;
    m_penalty[node] = takenPenalty;
    const uint32_t tile = tileOf(node);
    --m_tileFree[tile];
    --m_groupFree[groupOf(tile)];
    // Points into the caller's record instead of copying, so the records must stay in place and
    // unchanged until smooth() has read them.
    m_sources[node] = m_records[record].features.data();
    m_weights[node] = 4;
    // On a map 37 wide, node 80 becomes column 6, row 2; startOf() reverses this as 2 * 37 + 6.
    m_records[record].gridX = int32_t(node % m_width);
    m_records[record].gridY = int32_t(node / m_width);
}

bool SortMap::train()
{
    if (!m_initialized)
        return false;
    // Decided anew for each run, because the caller may have changed the features since the last
    // one.
    m_bFast = prepareFastPath();
    if (m_bFast)
        packNodes();

    for (int pass = 0; pass < passes; ++pass) {
        m_pass = pass;
        resetNodes();
        const int smoothing = smoothingRadius(pass, m_width);

        // Batches need the integer path; without it even a map with a crew places records on this
        // thread alone.
        if (m_bFast && m_crew) {
            if (!placeInBatches(pass))
                return false;
        } else {
            for (uint32_t i = 0; i < m_count; ++i) {
                // Stopping here skips the smoothing, so the node vectors remain those of the last
                // completed pass.
                if (m_shouldStop && m_shouldStop())
                    return false;
                const uint32_t start = startOf(pass, i);
                take(i, m_bFast ? placeFast(pass, start, i, m_tileBounds) : placeGeneric(pass, start, i));
            }
        }

        // Runs only after all placements, as they must be searched against unchanged vectors.
        smooth(smoothing);
        if (m_bFast)
            packNodes();
        // An interval of 10 reports after passes 0, 10 and 20. The cells of the pass are final by
        // now.
        if (m_progress && pass % int(m_progressInterval) == 0)
            m_progress(m_progressArgument);
    }
    return true;
}
