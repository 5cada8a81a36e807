#ifndef VELUMO_PIPELINE_CACHEDSORTJOB_H
#define VELUMO_PIPELINE_CACHEDSORTJOB_H

#include "pipeline/colorsortjob.h"
#include "pipeline/sortstate.h"
#include "pipeline/workerjob.h"

#include <memory>

// The restore of the arrangement stored for the collection's folders: when
// nothing is hidden in place, the collection is loaded and the sort cache
// holds a cell for exactly its entries, they are placed there (restored,
// closing with loadSortCompleted); otherwise the colour sort runs instead and
// closes as it does.
//
// Threads: made on any thread, run on the worker thread.
class cachedSortJob : public workerJob
{
public:
    cachedSortJob(std::shared_ptr<sortState> sorting, int progressInterval)
        : sorting(sorting), fallback(std::move(sorting), progressInterval)
    {
    }

    QString name() const override { return QStringLiteral("cached sort"); }
    jobResult run(jobContext &context) override;
    closingSignalFunction closingSignal(jobResult result) const override;

private:
    bool restore(jobContext &context);

    const std::shared_ptr<sortState> sorting;
    colorSortJob fallback;
};

#endif
