#ifndef VELUMO_ANALYSIS_SOM_H
#define VELUMO_ANALYSIS_SOM_H

#include "analysis/array.h"
#include "analysis/features.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class searchCrew;
namespace sortmapdetail {
struct Choices;
}

// One image on the sort map: its features go in before a run, its cell comes
// out. Cells start at (0, 0), features at zero.
struct SortMapRecord {
    int32_t gridX = 0; // column, 0 .. width() - 1
    int32_t gridY = 0; // row, 0 .. height() - 1
    FeatureVector features{};
};

// Places every record on its own cell of a square, wrapping grid so that
// records with close features (squared Euclidean distance) lie near each
// other: a self-organising map trained in 25 passes. Each pass places the
// records in array order on the nearest free node (passes 0-14 search the
// whole grid, later passes a window around the previous cell), then smooths
// all node vectors over a shrinking neighbourhood in which placed nodes count
// with their record's features at weight 4.
//
// Threads: every method runs on the calling (worker) thread; the map holds no
// lock. shouldStop and the progress callback are called on that thread from
// inside train(): shouldStop once before every placement (the caller takes its
// own lock inside it, e.g. its job mutex around its abort flag), the progress
// callback after passes whose number is a multiple of the interval (the caller
// copies the cells out under its own collection lock). The records array is
// not owned; nobody else may touch it while train() runs except from within
// the progress callback.
//
// With a thread count above one, the caller and helpers the map starts in
// initialize() (and keeps until it is destroyed) search the best four free
// nodes of each record of a batch at once, against the nodes taken before
// the batch; the caller then places the batch in order on the first of a
// record's four still free (taking nodes only shrinks the choice, so the best
// of them still free is the winner), searching again itself when all four
// were taken by earlier records of the batch. The cells are those of one
// thread, pass by pass. The helpers only read the node tables and the
// records' cells, and write their own guesses, while the caller waits for
// them; they call nothing of the caller's.
class SortMap
{
public:
    using ProgressCallback = std::function<void(void *argument)>;
    using StopCheck = std::function<bool()>;

    static constexpr int passes = 25;
    // Passes before this one search every free node; later ones a window.
    static constexpr int firstWindowedPass = 15;

    SortMap();
    ~SortMap();
    SortMap(const SortMap &) = delete;
    SortMap &operator=(const SortMap &) = delete;

    // Cells per image, 1.3 unless set; set it before initialize().
    void setCellFactor(double factor) { m_cellFactor = factor; }

    // Threads of the searches, the caller included: exactly count (at least
    // one; 1 unless set). Set it before initialize(). Any count gives the same cells.
    void setThreadCount(int count) { m_threads = count < 1 ? 1 : count; }
    int threadCount() const { return m_threads; }
    // How long a placement waits for a helper's guess before it searches
    // itself, in nanoseconds: a few times a search's usual time unless set
    // (-1); 0 never waits, for tests. Any wait gives the same cells.
    void setGuessWait(int64_t nanoseconds) { m_guessWait = nanoseconds; }
    // The thread count worth using for images records on a machine with cores
    // cores: one for small maps, where handing the searches over costs more
    // than it saves; else cores.
    static int suggestedThreadCount(uint32_t images, int cores);
    // Bytes of the tables the map allocated for its records (not the records).
    std::size_t tableBytes() const;

    // An interval of 0 is taken as 1.
    void setProgressCallback(ProgressCallback callback, void *argument, uint32_t interval);

    // Sizes the grid for records->count() images, allocates the node tables
    // and seeds the node vectors with a smooth colour plane. Releases an
    // earlier initialisation first. shouldStop may be empty.
    // Throws 2 (no records), 3 (no storage); the map is left released and
    // train() then changes nothing.
    void initialize(Array<SortMapRecord> *records, StopCheck shouldStop = StopCheck());

    // Runs all passes. True when complete; false when stopped (records placed
    // in the interrupted pass hold their new cells, the others the cells of
    // the pass before) or when not initialised (nothing changes).
    bool train();

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // The pass train() is in, or last finished; -1 before training.
    int currentPass() const { return m_pass; }
    // Node vector (16 whole numbers) of cell (column, row), for tests and diagnostics.
    const double *nodeVector(uint32_t column, uint32_t row) const;

    // The search code: the best this processor runs, or one forced for tests
    // and benchmarks. Every kernel gives the same cells. False when this
    // machine cannot run the one asked for. Process-wide; call it only while
    // no map trains.
    enum class SearchKernel { Automatic, Portable, Sse2, Avx2 };
    static bool useSearchKernel(SearchKernel kernel);

    // ceil(sqrt(count x cellFactor)), the side of the square grid.
    static uint32_t gridSide(uint32_t count, double cellFactor);
    // trunc((1 - pass / 18) x side / 2) - 3, at least 1.
    static int smoothingRadius(int pass, uint32_t side);
    // trunc(side / 2 / 5 + 1), at least 2.
    static int searchRadius(uint32_t side);

private:
    // Frees the node tables; keeps the settings and the records' cells.
    void release();
    void resetNodes();
    bool prepareFastPath();
    // The node record i goes to, searched from cell start.
    // bounds: room for one query's tile and group bounds (m_boundsStride), the caller's own.
    uint32_t placeFast(int pass, uint32_t start, uint32_t record, int32_t *bounds) const;
    uint32_t placeGeneric(int pass, uint32_t start, uint32_t record) const;
    // The local search of a window of (2 reach + 1)^2 nodes around start, no wider than the map.
    uint32_t searchWindow(const int32_t *query, uint32_t start, int32_t startDistance, int reach,
                          int32_t *bounds) const;
    // Which nodes a search may choose: per node 0 (free) or takenPenalty,
    // and the free counts of the tiles and groups. The map's own, or the
    // copy a batch's helpers read.
    struct FreeNodes {
        const int32_t *penalty;
        const int32_t *tileFree;
        const int32_t *groupFree;
    };
    FreeNodes ownFreeNodes() const { return FreeNodes{m_penalty, m_tileFree, m_groupFree}; }
    bool prepareThreads();
    // The cell record goes to in pass: from its previous cell, (0, 0) in pass 0.
    uint32_t startOf(int pass, uint32_t record) const;
    void take(uint32_t record, uint32_t node);
    // One pass's placements on the crew; false when stopped (som_batches.cpp).
    bool placeInBatches(int pass);
    struct BatchSearch;
    static void guessOne(void *context, int unit, int worker);
    void prepareBatch(BatchSearch &batch, int pass, uint32_t first, uint32_t count);
    // The guessed node of the batch's unit still free, or UINT32_MAX when the
    // placement must search itself; bRanOut tells whether every guess was taken.
    uint32_t guessedNode(BatchSearch &batch, uint32_t unit, bool &bRanOut);
    void smooth(int radius);
    void packNodes();
    // The tile node lies in, and the group a tile lies in; inline in som_kernels.h.
    uint32_t tileOf(uint32_t node) const;
    uint32_t groupOf(uint32_t tile) const;
    // Writes the bounds of group's tiles into bounds (indexed by tile).
    void boundGroupTiles(uint32_t group, const int32_t *query, int32_t *bounds) const;
    // Calls visit(tile) for every tile index of group, in index order, or
    // visit(first) with the first tile of each of its rows of groupSide tiles.
    template <typename Visit>
    void forEachTileOf(uint32_t group, Visit visit) const;
    template <typename Visit>
    void forEachTileRowOf(uint32_t group, Visit visit) const;
    // The free node nearest to record's features over the whole map; ties go
    // to start when it is free, else to the lowest index; start when no node
    // is free.
    uint32_t searchAll(const int32_t *query, uint32_t start, int32_t startDistance, int32_t *bounds) const;
    // The searches into a best node (Choice) or a list of the best few (Choices).
    template <typename Best>
    void scanAll(const int32_t *query, uint32_t start, int32_t *bounds, const FreeNodes &free, Best &best) const;
    template <typename Best>
    void scanWindow(const int32_t *query, uint32_t start, int reach, const FreeNodes &free, Best &best) const;
    // The best few (at most length) free nodes for record, ahead of its
    // placement: empty when the placement must search itself.
    void guessFast(int pass, uint32_t start, uint32_t record, int32_t *bounds, const FreeNodes &free, int length,
                   sortmapdetail::Choices &guess) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    double m_cellFactor = 1.3;
    uint32_t m_count = 0;
    SortMapRecord *m_records = nullptr;

    // Node tables, index row x width + column, allocated once in initialize().
    unsigned char *m_taken = nullptr;
    double *m_vectors = nullptr;        // 16 per node
    const double **m_sources = nullptr; // own vector, or the placed record's features
    double *m_accumulators = nullptr;   // 16 per node, row sums of the smoothing
    int32_t *m_weights = nullptr;
    int32_t *m_weightSums = nullptr;
    double *m_scratch = nullptr;        // 16

    // The integer search: when every feature is a whole number of magnitude
    // at most 4095, node vectors and features fit 16-bit lanes and a squared
    // distance fits 31 bits exactly, so the search runs on packed integers.
    // Pair k of every node (elements 2k, 2k+1 as two int16) lies in
    // m_pairs[k x m_paddedNodes + node]; m_penalty is 0x7fffffff for taken
    // and padding nodes and 0 for free ones, OR-ed into the distance.
    bool m_bFast = false;
    uint32_t m_paddedNodes = 0;
    int32_t *m_pairs = nullptr;
    int32_t *m_penalty = nullptr;
    int32_t *m_queries = nullptr; // 8 packed pairs per record
    // Square tiles of tileSide x tileSide nodes for the searches: per tile the
    // least and greatest node value of every element (packed pairs,
    // m_tileLo[k x m_paddedTiles + tile]) and its free node count. Tile
    // (column, row) has index row x m_tileStride + column; the stride, a
    // multiple of 8, lets a kernel bound 8 tiles of a row from one aligned
    // place, and the tiles past m_tilesAcross in a row hold no node.
    // Groups of groupSide x groupSide tiles have boxes and free counts alike,
    // so a full search bounds the tiles only of the groups that may hold a
    // nearer node. Each thread has room for one query's bounds of every
    // tile and group (m_boundsStride apiece).
    uint32_t m_tilesAcross = 0;
    uint32_t m_tileStride = 0;
    uint32_t m_paddedTiles = 0;
    int32_t *m_tileLo = nullptr;
    int32_t *m_tileHi = nullptr;
    int32_t *m_tileFree = nullptr;
    uint32_t m_groupsAcross = 0;
    uint32_t m_groupRows = 0;
    uint32_t m_paddedGroups = 0;
    int32_t *m_groupLo = nullptr;
    int32_t *m_groupHi = nullptr;
    int32_t *m_groupFree = nullptr;
    uint32_t m_boundsStride = 0;
    int32_t *m_tileBounds = nullptr;

    // The threads of the searches, and one batch in flight for each of the
    // crew's slots, with the nodes taken in this pass in order.
    int m_threads = 1;
    std::unique_ptr<searchCrew> m_crew;
    uint32_t m_batch = 1;
    std::unique_ptr<BatchSearch[]> m_batches;
    std::vector<uint32_t> m_takeLog;
    double m_unitNanos = 0; // a guess's usual time, for how long a placement waits for one
    int64_t m_guessWait = -1;

    bool m_initialized = false;
    int m_pass = -1;

    ProgressCallback m_progress;
    void *m_progressArgument = nullptr;
    uint32_t m_progressInterval = 1;
    StopCheck m_shouldStop;
};

#endif
