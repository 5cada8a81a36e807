/*
 * Reads the stored cells under collectionKey and writes them into the entries' grid fields;
 * whenever that is refused, run passes the job to fallback, and closingSignal follows the result
 * it is given.
 */
#include "pipeline/cachedsortjob.h"

#include "pipeline/cachestore.h"
#include "pipeline/folderset.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

workerJob::closingSignalFunction cachedSortJob::closingSignal(jobResult result) const
{
    return result == jobResult::restored ? &velumoWorker::loadSortCompleted
                                         : fallback.closingSignal(result);
}

jobResult cachedSortJob::run(jobContext &context)
{
    if (context.collection().counts().hiddenInPlaceCount == 0 && restore(context))
        return jobResult::restored;
    return fallback.run(context);
}

bool cachedSortJob::restore(jobContext &context)
{
    if (context.folderSet().needsLoad())
        return false;
    // An empty key is never looked up.
    const QString &key = sorting->collectionKey;
    PositionTable table;
    if (key.isEmpty() || !context.sortCache().load(key, &table))
        return false;

    imageCollection::lockedView images = context.collection().locked();
    // Equal counts do not prove equal files, so each visible path is still looked up below; one
    // missing path refuses the table.
    if (table.size() != images.entryCount())
        return false;
    for (imageEntry &entry : images.visibleList()) {
        auto position = table.constFind(entry.fileInfo.absoluteFilePath());
        if (position == table.constEnd())
            return false;
        entry.gridX = position->column;
        entry.gridY = position->row;
    }
    return true;
}
