#ifndef VELUMO_PIPELINE_LOADJOB_H
#define VELUMO_PIPELINE_LOADJOB_H

#include "pipeline/cachestore.h"
#include "pipeline/loaddecodes.h"
#include "pipeline/sortstate.h"
#include "pipeline/workerjob.h"

#include <QFileInfoList>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>

// The load of the chosen folders into the collection. It takes one snapshot
// of the folder set when it starts and files the snapshot's key in the sort
// state; unless the collection already holds exactly these folders it
// prepares the collection, then per folder reads the thumbnail table (its
// cached thumbnails decoded on the decode threads), takes cache hits from it,
// has new and changed files decoded on the decode threads a few files ahead,
// appends every entry in listing order and writes the table back when it
// changed. Closes with loadCompleted, or loadAborted when an abort stopped it.
//
// Threads: made on any thread, run on the worker thread. Its decode tasks
// hold only shared batches and the worker's abort check, never the job, so a
// task cut short after the job has gone writes into memory that is still there.
class loadJob : public workerJob
{
public:
    explicit loadJob(std::shared_ptr<sortState> sorting) : sorting(std::move(sorting)) {}

    QString name() const override { return QStringLiteral("load"); }
    jobResult run(jobContext &context) override;
    closingSignalFunction closingSignal(jobResult result) const override;

private:
    enum class folderOutcome {
        unchanged, // every file taken from the table as it was: a stored arrangement still fits
        changed,   // a file new, changed, gone, not cacheable or without a stored cell
        aborted
    };
    folderOutcome loadFolder(jobContext &context, const QString &path, const QFileInfoList &files,
                             PositionTable *positions, bool bFirst);
    QList<currentFile> currentFiles(const QFileInfoList &files, QSet<QString> *keys, bool *bGone);
    // Runs work(0 .. count - 1) in chunks on the decode threads and waits for
    // all of them; false when any call returned false or threw.
    bool runInChunks(int count, const std::function<bool(int index)> &work);

    const std::shared_ptr<sortState> sorting;
    threadPool *decodeThreads = nullptr; // while run() loads
};

#endif
