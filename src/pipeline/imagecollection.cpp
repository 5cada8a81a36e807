/*
 * Keeps the entry lists, the pointers into them and the map grids in step under listLock. A load
 * begins with prepareForLoad, which empties everything and sizes the grids, and goes on with one
 * appendEntry per image; a lockedView gives longer access. The private helpers take no lock,
 * because their callers already hold it and it is not recursive. Entries are numbered through
 * entryAt, and each rebuild of it raises the generation, which makes older handles resolve to
 * null.
 */
#include "pipeline/imagecollection.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Every use of listLock goes through this guard, so that the thread
// checker's self-test can build this file without the lock
// (VELUMO_UNLOCKED_COLLECTION) and show that the checker then reports the
// worker's appends against the GUI thread's reads.
class listLocker
{
public:
    explicit listLocker(QMutex &lock) : lock(lock) { take(lock); }
    ~listLocker() { release(lock); }
    listLocker(const listLocker &) = delete;
    listLocker &operator=(const listLocker &) = delete;

#ifdef VELUMO_UNLOCKED_COLLECTION
    static void take(QMutex &) {}
    static void release(QMutex &) {}
#else
    static void take(QMutex &lock) { lock.lock(); }
    static void release(QMutex &lock) { lock.unlock(); }
#endif

private:
    QMutex &lock;
};

} // namespace

imageCollection::imageCollection() = default;

imageCollection::~imageCollection() = default;

// The view can be neither copied nor moved, so it is built directly in the caller's scope, and the
// lock is taken and released once.
imageCollection::lockedView imageCollection::locked()
{
    return lockedView(*this);
}

int imageCollection::entryCount()
{
    listLocker locker(listLock);
    return int(visibleList.size());
}

imageCollection::counters imageCollection::counts()
{
    listLocker locker(listLock);
    return currentCounts();
}

imageCollection::counters imageCollection::currentCounts() const
{
    counters c;
    c.entries = int(visibleList.size());
    c.hiddenOut = int(hiddenList.size());
    c.imagesToLoad = imagesToLoad;
    c.hiddenInPlaceCount = hiddenInPlaceCount;
    c.selectedCount = selectedCount;
    c.removedCount = removedCount;
    c.mapSide = mapSide;
    c.bColorPositionsValid = bColorPositionsValid;
    return c;
}

void imageCollection::emptyEntries()
{
    visibleList.clear();
    hiddenList.clear();
    byName.clear();
    byDate.clear();
    bySize.clear();
    byDateTaken.clear();
    freeGrids();
    // Has to follow the clearing of visibleList: it drops the pointers to the destroyed entries
    // from entryAt and makes handles to them stale.
    reindex();
}

void imageCollection::reindex()
{
    ++generation;
    entryAt.clear();
    entryAt.reserve(visibleList.size());
    for (imageEntry &entry : visibleList) {
        entry.collectionIndex = qint32(entryAt.size());
        entryAt.push_back(&entry);
    }
}

void imageCollection::prepareForLoad(unsigned n)
{
    listLocker locker(listLock);
    emptyEntries();
    imagesToLoad = int(n);
    if (n > 0) {
        byName.reserve(int(n));
        byDate.reserve(int(n));
        bySize.reserve(int(n));
        byDateTaken.reserve(int(n));
        layoutGrids(n);
    }
}

// Rounds up so that the square has at least 1.3 cells per image: 100 images need 130 cells, the
// root is about 11.4, and the side becomes 12 with 144 cells.
int imageCollection::mapSideFor(unsigned count)
{
    if (count == 0)
        return 0;
    return int(std::ceil(std::sqrt(double(count) * cellsPerImage)));
}

bool imageCollection::layoutGrids(unsigned count)
{
    freeGrids();
    if (count == 0)
        return true;
    const int side = mapSideFor(count);
    // The work grids are two cells wider and higher than the map: a side of 12 gives 14 x 14.
    const uint32_t workSide = uint32_t(side) + 2;
    try {
        screenXGrid = Array2D(workSide, workSide);
        screenYGrid = Array2D(workSide, workSide);
        torusColumnGrid = Array2D(workSide, workSide);
        torusRowGrid = Array2D(workSide, workSide);
        positionGrid.fill(nullptr, side * side);
    } catch (const imageError &) {
        freeGrids();
        return false;
    } catch (const std::bad_alloc &) {
        freeGrids();
        return false;
    }
    // Set last, so a nonzero mapSide means that all five grids exist.
    mapSide = side;
    return true;
}

void imageCollection::freeGrids()
{
    positionGrid = QVector<imageEntry *>();
    screenXGrid = Array2D();
    screenYGrid = Array2D();
    torusColumnGrid = Array2D();
    torusRowGrid = Array2D();
    mapSide = 0;
}

bool imageCollection::appendEntry(const imageEntry &entry)
{
    listLocker locker(listLock);
    visibleList.push_back(entry);
    imageEntry &appended = visibleList.back();
    // The index is the size before the push, which keeps entryAt[i]->collectionIndex == i. The
    // generation stays, so handles made earlier in the load still resolve.
    appended.collectionIndex = qint32(entryAt.size());
    entryAt.push_back(&appended);
    byName.append(&appended);
    // With a mapSide of 12 this is true at 12, 24, 36 entries and so on. The test for 0 avoids a
    // division by zero when no grids are laid out.
    return mapSide > 0 && visibleList.size() % unsigned(mapSide) == 0;
}

void imageCollection::clear()
{
    listLocker locker(listLock);
    emptyEntries();
    imagesToLoad = 0;
    hiddenInPlaceCount = 0;
    selectedCount = 0;
    removedCount = 0;
    bColorPositionsValid = false;
}

// ---------------------------------------------------------------- lockedView

imageCollection::lockedView::lockedView(imageCollection &collection) : images(collection)
{
    listLocker::take(images.listLock);
}

imageCollection::lockedView::~lockedView()
{
    listLocker::release(images.listLock);
}

entryHandle imageCollection::lockedView::handleOf(const imageEntry *entry) const
{
    // An entry moved to hiddenList, or a copy of one, can carry an index that is in range, so the
    // address is compared too. The entry is read here and must still be alive.
    if (!entry || entry->collectionIndex < 0 || std::size_t(entry->collectionIndex) >= images.entryAt.size()
        || images.entryAt[std::size_t(entry->collectionIndex)] != entry)
        return entryHandle();
    return entryHandle{entry->collectionIndex, images.generation};
}

imageEntry *imageCollection::lockedView::resolve(entryHandle handle) const
{
    if (handle.isNull() || handle.generation != images.generation
        || std::size_t(handle.index) >= images.entryAt.size())
        return nullptr;
    return images.entryAt[std::size_t(handle.index)];
}

void imageCollection::lockedView::clearPositions()
{
    // Only the contents change; the grid keeps its mapSide x mapSide size, so positionAt stays
    // usable.
    std::fill(images.positionGrid.begin(), images.positionGrid.end(), nullptr);
}
