// The colour sort (job 1), the restore of a stored arrangement (job 4) and
// its save (job 3). Worker thread; the collection only through a locked view.

#include "pipeline/velumoworker.h"

#include "analysis/imageerror.h"
#include "pipeline/imagecollection.h"

#include <algorithm>
#include <new>

// Trains the map on the images' features and copies the resulting cells to the entries. Record i
// belongs to the image at place i of the by-name list, here and in applyPositions(), so both must
// use the same order.
void velumoWorker::colorSortJob()
{
    emit sortingStarted();

    int interval;
    {
        std::lock_guard<std::mutex> locker(mutex);
        interval = state.progressInterval;
    }
    // Counted before the view below is taken, so the list may differ in length by then; the copy
    // loop stops at the shorter of the two.
    const int n = collection.entryCount();

    try {
        SortMap map;
        map.setCellFactor(std::max(imageCollection::cellsPerImage, 1.0));
        // Training calls back here to show its progress; an interval below 1 is raised to 1.
        map.setProgressCallback([this](void *) { applyPositions(); }, nullptr,
                                uint32_t(std::max(interval, 1)));

        // Records are reused while the image count is the same. With no images none are made,
        // training is skipped and applyPositions() just emits its signal.
        if (sortRecords && sortRecords->count() != uint32_t(n))
            sortRecords.reset();
        if (!sortRecords && n > 0)
            sortRecords = std::make_unique<Array<SortMapRecord>>(uint32_t(n));

        if (sortRecords) {
            // This view must end before training, since the progress callback takes a view of its
            // own.
            imageCollection::lockedView images = collection.locked();
            const QVector<imageEntry *> &byName = images.byName();
            const int count = std::min<int>(n, byName.size());
            for (int i = 0; i < count; ++i)
                (*sortRecords)[uint32_t(i)].features = byName[i]->features;
        }

        if (sortRecords) {
            map.initialize(sortRecords.get(), [this] { return abortRequested(); });
            map.train();
        }
    } catch (const imageError &) {
        // The cells reached so far stay; the closing signal follows as usual.
    } catch (const std::bad_alloc &) {
        // With the records gone, applyPositions() leaves the entries' cells as they are.
        sortRecords.reset();
    }
    // Brings over what training changed after its last progress call.
    applyPositions();
}

void velumoWorker::applyPositions()
{
    if (sortRecords) {
        imageCollection::lockedView images = collection.locked();
        const QVector<imageEntry *> &byName = images.byName();
        const int count = std::min({images.entryCount(), int(byName.size()), int(sortRecords->count())});
        for (int i = 0; i < count; ++i) {
            const SortMapRecord &record = (*sortRecords)[uint32_t(i)];
            byName[i]->gridX = record.gridX;
            byName[i]->gridY = record.gridY;
        }
    }
    emit newSort();
}

// Restores a stored arrangement and returns true only if it covers the collection exactly, with
// the same number of entries and a cell for each path.
bool velumoWorker::cachedSortJob()
{
    if (folderSet.needsLoad())
        return false;
    QString key;
    {
        std::lock_guard<std::mutex> locker(mutex);
        key = collectionKey;
    }
    PositionTable table;
    if (key.isEmpty() || !sortCache.load(key, &table))
        return false;

    imageCollection::lockedView images = collection.locked();
    if (table.size() != images.entryCount())
        return false;
    for (imageEntry &entry : images.visibleList()) {
        auto position = table.constFind(entry.fileInfo.absoluteFilePath());
        // Equal counts do not prove equal files: with one file renamed, the sizes still match but
        // its path is not found.
        if (position == table.constEnd())
            return false;
        entry.gridX = position->column;
        entry.gridY = position->row;
    }
    return true;
}

// Cells are filed by absolute path, the key cachedSortJob() looks up, so the order of the entries
// may change between save and restore.
void velumoWorker::saveJob()
{
    emit savingStarted();

    PositionTable table;
    {
        imageCollection::lockedView images = collection.locked();
        table.reserve(images.entryCount());
        for (const imageEntry &entry : images.visibleList()) {
            CellPosition position;
            position.column = entry.gridX;
            position.row = entry.gridY;
            table.insert(entry.fileInfo.absoluteFilePath(), position);
        }
    }
    QString key;
    {
        // The key is copied under the mutex so that the cache is written without holding it.
        std::lock_guard<std::mutex> locker(mutex);
        key = collectionKey;
    }
    if (!key.isEmpty())
        sortCache.save(key, table);
}
