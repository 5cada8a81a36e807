#ifndef VELUMO_PIPELINE_IMAGECOLLECTION_H
#define VELUMO_PIPELINE_IMAGECOLLECTION_H

#include "analysis/array.h"
#include "pipeline/imageentry.h"

#include <QMutex>
#include <QVector>

#include <list>
#include <vector>

// An entry of the collection's visibleList named so that it can be kept
// across events and locked views: its place in visibleList and the
// collection's generation when the handle was made. Only a locked view turns
// it back into an entry, and gives null once the lists were rearranged since
// (a load, a clear, entries hidden out or purged), so a kept handle never
// reaches a destroyed or moved entry. Any thread; a plain value.
struct entryHandle
{
    int index = -1;
    quint64 generation = 0;

    bool isNull() const { return index < 0; }
    friend bool operator==(const entryHandle &a, const entryHandle &b)
    {
        return a.index == b.index && a.generation == b.generation;
    }
    friend bool operator!=(const entryHandle &a, const entryHandle &b) { return !(a == b); }
};

// The loaded images of the sorting view: the entries in load order, the ones
// hidden out of the arrangement, the three ordered sequences, the square colour
// map with the painters' work grids, and the counters. The sorting view owns
// one; the worker fills and reads it from the worker thread.
//
// Threads and locks: listLock guards every member below it. Nothing reaches
// them but through a lockedView, which holds listLock for its whole life, or
// through the calls here that take it for one step (entryCount, counts,
// prepareForLoad, appendEntry, clear). listLock is not recursive: while a
// lockedView lives, that thread calls none of those, but asks the view
// (lockedView::entryCount, lockedView::counts). It is never held together
// with the worker's mutex. Either thread may use every call; the worker uses
// prepareForLoad and appendEntry only during a load, the GUI thread clear
// only while the worker is idle.
class imageCollection
{
public:
    // Map cells per image and the longest thumbnail side; fixed, so read
    // without the lock by either thread.
    static constexpr double cellsPerImage = 1.3;
    static constexpr int thumbnailSize = 128;

    // The counters and sizes at one moment.
    struct counters
    {
        int entries = 0;            // size of visibleList
        int hiddenOut = 0;          // size of hiddenList
        int imagesToLoad = 0;       // image files of the running load
        int hiddenInPlaceCount = 0; // entries of visibleList with flagHidden
        int selectedCount = 0;      // entries of visibleList with flagSelected
        int removedCount = 0;       // entries with flagRemoved not yet purged
        int mapSide = 0;
        bool bColorPositionsValid = false;
        int hiddenTotal() const { return hiddenInPlaceCount + hiddenOut; }
    };

    class lockedView;

    imageCollection();
    ~imageCollection();
    imageCollection(const imageCollection &) = delete;
    imageCollection &operator=(const imageCollection &) = delete;

    // Holds listLock until the returned view goes.
    lockedView locked();

    // Size of visibleList, under listLock.
    int entryCount();
    // Every counter, under listLock.
    counters counts();

    // At the start of a load. Under listLock: empties both lists and the
    // sequences, frees the grids, sets imagesToLoad = n and, for n > 0,
    // reserves n places in each sequence and lays out the grids for n.
    void prepareForLoad(unsigned n);

    // During a load. Under listLock: appends a copy of entry to visibleList
    // and its address to byName. True when the number of entries became a
    // multiple of mapSide, i.e. one more row of the map is full.
    bool appendEntry(const imageEntry &entry);

    // Worker idle. Under listLock: empties both lists and the sequences, frees
    // the grids and resets imagesToLoad, hiddenInPlaceCount, selectedCount,
    // removedCount and bColorPositionsValid.
    void clear();

    // ceil(sqrt(count x cellsPerImage)) for count > 0, else 0.
    static int mapSideFor(unsigned count);

private:
    // Both lists, the sequences and the grids; the caller holds listLock.
    void emptyEntries();
    // visibleList's order written into entryAt and every entry's
    // collectionIndex, under a new generation; the caller holds listLock.
    void reindex();
    bool layoutGrids(unsigned count);
    void freeGrids();
    counters currentCounts() const;

    QMutex listLock;

    // Node-based, so entry addresses stay valid while entries are appended
    // and while the sequences point into the lists.
    std::list<imageEntry> visibleList;
    std::list<imageEntry> hiddenList;
    // Addresses of entries of visibleList, in name, date, size and date
    // taken order.
    QVector<imageEntry *> byName;
    QVector<imageEntry *> byDate;
    QVector<imageEntry *> bySize;
    QVector<imageEntry *> byDateTaken;
    // visibleList in list order, for handles: entryAt[i]->collectionIndex == i.
    std::vector<imageEntry *> entryAt;
    // Changes whenever entryAt is rebuilt, so older handles resolve to null.
    quint64 generation = 1;

    // Side of the square colour map, 0 when no grids are laid out.
    int mapSide = 0;
    // mapSide x mapSide entry pointers, row-major like an Array2D: the entry on
    // cell (column, row) is positionGrid[row * mapSide + column], null when empty.
    QVector<imageEntry *> positionGrid;
    // (mapSide + 2) x (mapSide + 2) per-paint work grids of the colour painter.
    Array2D screenXGrid;
    Array2D screenYGrid;
    Array2D torusColumnGrid;
    Array2D torusRowGrid;

    int imagesToLoad = 0;
    int hiddenInPlaceCount = 0;
    int selectedCount = 0;
    int removedCount = 0;
    bool bColorPositionsValid = false; // cells come from a finished, aborted or cached colour sort
};

// The collection's guarded members, reachable only while listLock is held:
// it is taken when the view is made and released when it goes. References
// taken from a view must not outlive it. Neither copied nor moved, so a view
// always belongs to the scope that made it.
class imageCollection::lockedView
{
public:
    explicit lockedView(imageCollection &collection);
    ~lockedView();
    lockedView(const lockedView &) = delete;
    lockedView &operator=(const lockedView &) = delete;

    std::list<imageEntry> &visibleList() { return images.visibleList; }
    std::list<imageEntry> &hiddenList() { return images.hiddenList; }
    QVector<imageEntry *> &byName() { return images.byName; }
    QVector<imageEntry *> &byDate() { return images.byDate; }
    QVector<imageEntry *> &bySize() { return images.bySize; }
    QVector<imageEntry *> &byDateTaken() { return images.byDateTaken; }

    int entryCount() const { return int(images.visibleList.size()); }
    counters counts() const { return images.currentCounts(); }

    // Handles (see entryHandle). handleOf: null for null or an entry not
    // in visibleList. resolve: the entry, or null for a null or stale handle.
    entryHandle handleOf(const imageEntry *entry) const;
    imageEntry *resolve(entryHandle handle) const;
    quint64 generation() const { return images.generation; }
    // After entries were moved between the lists or removed from
    // visibleList: renumbers them under a new generation.
    void entriesRearranged() { images.reindex(); }
    int &imagesToLoad() { return images.imagesToLoad; }
    int &hiddenInPlaceCount() { return images.hiddenInPlaceCount; }
    int &selectedCount() { return images.selectedCount; }
    int &removedCount() { return images.removedCount; }
    bool &bColorPositionsValid() { return images.bColorPositionsValid; }

    int mapSide() const { return images.mapSide; }
    // Frees the grids; for count > 0 sets mapSide and allocates the four work
    // grids and an all-null positionGrid. False, with the grids freed and
    // mapSide 0, when they cannot be allocated.
    bool layoutGrids(unsigned count) { return images.layoutGrids(count); }
    const QVector<imageEntry *> &positionGrid() const { return images.positionGrid; }
    // The entry on cell (column, row); both in 0 .. mapSide - 1.
    imageEntry *&positionAt(int column, int row) { return images.positionGrid[row * images.mapSide + column]; }
    // Every cell of positionGrid empty.
    void clearPositions();
    Array2D &screenXGrid() { return images.screenXGrid; }
    Array2D &screenYGrid() { return images.screenYGrid; }
    Array2D &torusColumnGrid() { return images.torusColumnGrid; }
    Array2D &torusRowGrid() { return images.torusRowGrid; }

private:
    imageCollection &images;
};

#endif
