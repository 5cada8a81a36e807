#ifndef VELUMO_PIPELINE_SAVEJOB_H
#define VELUMO_PIPELINE_SAVEJOB_H

#include "pipeline/sortstate.h"
#include "pipeline/workerjob.h"

#include <memory>

// Stores the collection's arrangement (every entry's cell) in the sort cache
// under the key of the folders it was loaded from. It has no checkpoint, so
// it always completes and closes with saveCompleted.
//
// Threads: made on any thread, run on the worker thread; reads the
// collection through a locked view.
class saveJob : public workerJob
{
public:
    explicit saveJob(std::shared_ptr<sortState> sorting) : sorting(std::move(sorting)) {}

    QString name() const override { return QStringLiteral("save"); }
    jobResult run(jobContext &context) override;
    closingSignalFunction closingSignal(jobResult result) const override;

private:
    const std::shared_ptr<sortState> sorting;
};

#endif
