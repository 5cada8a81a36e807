/*
 * Copies the cell of each visible entry into a table keyed by absolute path, then hands the table
 * to the sort cache.
 */
#include "pipeline/savejob.h"

#include "pipeline/cachestore.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

workerJob::closingSignalFunction saveJob::closingSignal(jobResult) const
{
    return &velumoWorker::saveCompleted;
}

jobResult saveJob::run(jobContext &context)
{
    emit context.worker().savingStarted();

    // Declared outside the block so that the locked view is gone before the cache is written.
    PositionTable table;
    {
        imageCollection::lockedView images = context.collection().locked();
        table.reserve(images.entryCount());
        for (const imageEntry &entry : images.visibleList()) {
            CellPosition position;
            position.column = entry.gridX;
            position.row = entry.gridY;
            table.insert(entry.fileInfo.absoluteFilePath(), position);
        }
    }
    // Without a key there is nothing to file the arrangement under; the job still counts as
    // completed.
    if (!sorting->collectionKey.isEmpty())
        context.sortCache().save(sorting->collectionKey, table);
    return jobResult::completed;
}
