#ifndef VELUMO_PIPELINE_IMAGECOLLECTION_H
#define VELUMO_PIPELINE_IMAGECOLLECTION_H

#include "analysis/array.h"
#include "pipeline/imageentry.h"

#include <QMutex>
#include <QVector>

#include <list>

// The loaded images of the sorting view: the entries in load order, the ones
// hidden out of the arrangement, the three ordered sequences, the square colour
// map with the painters' work grids, and the counters. The sorting view owns
// one and reads and writes its members directly; the worker fills and reads it
// from the worker thread.
//
// Threads and locks:
// - listLock guards visibleList, byName and the entries' gridX and gridY. The
//   worker holds it for every append (appendEntry), every copy of map cells,
//   every read of the collection and for setting bColorPositionsValid and
//   hiddenInPlaceCount at the end of a load. The GUI thread holds it for every
//   read that can overlap a running load or sort (painting, lineLoaded,
//   placement by map positions). It is never held together with the worker's
//   mutex, and it is not recursive: entryCount(), appendEntry(), prepareForLoad()
//   and clear() take it themselves, so never call them while holding it.
// - Everything else (hiddenList, byDate, bySize, the grids, mapSide and the
//   counters) belongs to the GUI thread while the worker is idle; the worker
//   writes mapSide and the grids only inside prepareForLoad (under listLock)
//   and reads cellsPerImage and thumbnailSize, which do not change.
class imageCollection
{
public:
    imageCollection();
    ~imageCollection();
    imageCollection(const imageCollection &) = delete;
    imageCollection &operator=(const imageCollection &) = delete;

    // Node-based, so entry addresses stay valid while entries are appended
    // and while the sequences point into the lists.
    std::list<imageEntry> visibleList;
    std::list<imageEntry> hiddenList;
    // Addresses of entries of visibleList, in name, date and size order.
    QVector<imageEntry *> byName;
    QVector<imageEntry *> byDate;
    QVector<imageEntry *> bySize;

    // Side of the square colour map: ceil(sqrt(count x cellsPerImage)), 0 when
    // no grids are laid out.
    int mapSide = 0;
    double cellsPerImage = 1.3;
    // mapSide x mapSide entry pointers, row-major like an Array2D: the entry on
    // cell (column, row) is positionGrid[row * mapSide + column], null when empty.
    QVector<imageEntry *> positionGrid;
    // (mapSide + 2) x (mapSide + 2) per-paint work grids of the colour painter.
    Array2D screenXGrid;
    Array2D screenYGrid;
    Array2D torusColumnGrid;
    Array2D torusRowGrid;

    int imagesToLoad = 0;        // image files of the running load
    int thumbnailSize = 128;     // longest thumbnail side, read by the decoders
    int hiddenInPlaceCount = 0;  // entries of visibleList with flagHidden
    int selectedCount = 0;       // entries of visibleList with flagSelected
    int removedCount = 0;        // entries with flagRemoved not yet purged
    bool bColorPositionsValid = false; // cells come from a finished, aborted or cached colour sort

    QMutex listLock;

    // Size of visibleList, read under listLock. Either thread.
    int entryCount();

    // Worker thread, at the start of a load. Under listLock: empties both
    // lists and the sequences, frees the grids, sets imagesToLoad = n and, for
    // n > 0, reserves n places in each sequence and lays out the grids for n.
    void prepareForLoad(unsigned n);

    // Frees the grids; for count > 0 sets mapSide and allocates the four work
    // grids and an all-null positionGrid. Takes no lock: the caller holds
    // listLock or the worker is idle. False, with the grids freed and mapSide
    // 0, when they cannot be allocated.
    bool layoutGrids(unsigned count);
    // Frees positionGrid and the work grids; mapSide becomes 0. No lock, as layoutGrids.
    void freeGrids();

    // ceil(sqrt(count x cellsPerImage)) for count > 0, else 0.
    int mapSideFor(unsigned count) const;

    // The entry on cell (column, row) of positionGrid; both in 0 .. mapSide - 1.
    imageEntry *&positionAt(int column, int row) { return positionGrid[row * mapSide + column]; }
    imageEntry *positionAt(int column, int row) const { return positionGrid[row * mapSide + column]; }

    // Worker thread, during a load. Under listLock: appends a copy of entry to
    // visibleList and its address to byName. True when the number of entries
    // became a multiple of mapSide, i.e. one more row of the map is full.
    bool appendEntry(const imageEntry &entry);

    // GUI thread, worker idle. Under listLock: empties both lists and the
    // sequences, frees the grids and resets imagesToLoad, hiddenInPlaceCount,
    // selectedCount, removedCount and bColorPositionsValid.
    void clear();

private:
    // Both lists, the sequences and the grids; the caller holds listLock.
    void emptyEntries();
};

#endif
