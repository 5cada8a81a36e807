#ifndef VELUMO_PIPELINE_COLORSORTJOB_H
#define VELUMO_PIPELINE_COLORSORTJOB_H

#include "pipeline/sortstate.h"
#include "pipeline/workerjob.h"

#include <memory>

// The colour sort: trains the self-organising map on the entries' features
// in name order, copying the cells into the entries after every
// `progressInterval` passes and once at the end (newSort each time). The map
// records stay in the sort state for the next sort while the number of
// images stays the same. Closes with sortCompleted, or sortAborted when an
// abort stopped the training.
//
// Threads: made on any thread, run on the worker thread; the collection only
// through a locked view. The map's searches run on as many threads as the
// load decodes on (one per core, capped by VELUMO_LOAD_THREADS), one for
// small collections; the map's helper threads live for the job's run.
class colorSortJob : public workerJob
{
public:
    colorSortJob(std::shared_ptr<sortState> sorting, int progressInterval)
        : sorting(std::move(sorting)), progressInterval(progressInterval)
    {
    }

    QString name() const override { return QStringLiteral("colour sort"); }
    jobResult run(jobContext &context) override;
    closingSignalFunction closingSignal(jobResult result) const override;

private:
    void train(jobContext &context);
    // Copies the records' cells into the entries, then newSort.
    void applyPositions(jobContext &context);

    const std::shared_ptr<sortState> sorting;
    const int progressInterval;
};

#endif
