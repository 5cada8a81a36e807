/*
 * Trains the map and copies its cells to the entries, where training calls the same copy for
 * progress. Record i of the shared sort state stands for the i-th entry in name order, both when
 * features go in and when cells come out. The collection is locked for each copy only.
 */
#include "pipeline/colorsortjob.h"

#include "analysis/imageerror.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

#include <algorithm>
#include <new>

workerJob::closingSignalFunction colorSortJob::closingSignal(jobResult result) const
{
    // A training that ended in an error also closes as completed, since train() catches it.
    return result == jobResult::aborted ? &velumoWorker::sortAborted : &velumoWorker::sortCompleted;
}

jobResult colorSortJob::run(jobContext &context)
{
    emit context.worker().sortingStarted();
    train(context);
    applyPositions(context);
    return context.completedUnlessAborted();
}

void colorSortJob::train(jobContext &context)
{
    const int imageCount = context.collection().entryCount();
    std::unique_ptr<Array<SortMapRecord>> &records = sorting->records;
    try {
        SortMap map;
        map.setCellFactor(std::max(imageCollection::cellsPerImage, 1.0));
        // The load's thread count, so that VELUMO_LOAD_THREADS caps the sort too.
        map.setThreadCount(SortMap::suggestedThreadCount(uint32_t(std::max(imageCount, 0)),
                                                         context.worker().loadThreadCount()));
        map.setProgressCallback([this, &context](void *) { applyPositions(context); }, nullptr,
                                uint32_t(std::max(progressInterval, 1)));

        // With 5 images after a sort of 4, the old array is dropped and a new one made; with none,
        // no array remains.
        if (records && records->count() != uint32_t(imageCount))
            records.reset();
        if (!records && imageCount > 0)
            records = std::make_unique<Array<SortMapRecord>>(uint32_t(imageCount));
        if (!records)
            return;
        {
            // This view must end before training, as the progress callback takes its own.
            imageCollection::lockedView images = context.collection().locked();
            const QVector<imageEntry *> &byName = images.byName();
            // The image count was read before locking, so the list may differ by now.
            const int count = std::min<int>(imageCount, byName.size());
            for (int i = 0; i < count; ++i)
                (*records)[uint32_t(i)].features = byName[i]->features;
        }
        map.initialize(records.get(), [&context] { return context.abortRequested(); });
        map.train();
    } catch (const imageError &) {
        // The cells reached so far stay; the closing signal follows as usual.
    } catch (const std::bad_alloc &) {
        // Without records the final applyPositions() leaves the entries' cells alone, and the next
        // sort allocates afresh.
        records.reset();
    }
}

void colorSortJob::applyPositions(jobContext &context)
{
    if (const std::unique_ptr<Array<SortMapRecord>> &records = sorting->records) {
        imageCollection::lockedView images = context.collection().locked();
        const QVector<imageEntry *> &byName = images.byName();
        const int count = std::min({images.entryCount(), int(byName.size()), int(records->count())});
        for (int i = 0; i < count; ++i) {
            const SortMapRecord &record = (*records)[uint32_t(i)];
            byName[i]->gridX = record.gridX;
            byName[i]->gridY = record.gridY;
        }
    }
    emit context.worker().newSort();
}
