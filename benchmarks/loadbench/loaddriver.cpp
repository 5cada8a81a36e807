/*
 * Runs the worker's load, colour sort and save one after another and times each on a single clock.
 * run() starts the load, and each completion handler stores its time, restarts the clock and
 * starts the next job. A collection with stored colour positions ends after the load, without sort
 * or save. An abort of the load or the sort sets bAborted and ends the chain through the same
 * finished() signal.
 */
#include "loaddriver.h"

#include "view/sortarrangement.h"

loadDriver::loadDriver(const QString &cacheRoot, QObject *parent)
    : QObject(parent), worker(collection, cacheRoot)
{
    connect(&worker, &velumoWorker::loadCompleted, this, &loadDriver::loadCompleted, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::loadAborted, this, [this] {
        bAborted = true;
        emit finished();
    }, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::sortCompleted, this, &loadDriver::sortCompleted, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::sortAborted, this, [this] {
        bAborted = true;
        emit finished();
    }, Qt::QueuedConnection);
    // Start and end are both offsets on the clock that run() started, so it must not be restarted
    // before the load completes.
    connect(&worker, &velumoWorker::loadingThumbsDBStarted, this,
            [this] { tableReadStart = clock.nsecsElapsed() / 1e9; }, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::loadingThumbsDBCompleted, this,
            [this] { tableReadTime = clock.nsecsElapsed() / 1e9 - tableReadStart; }, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::saveCompleted, this, &loadDriver::saveCompleted, Qt::QueuedConnection);
}

loadDriver::~loadDriver()
{
    // Stops the worker while the collection it refers to and the members its handlers write still
    // exist.
    worker.stop();
}

void loadDriver::run(const QStringList &folders)
{
    for (const QString &folder : folders)
        worker.folderSet.addFolder(folder);
    clock.start();
    worker.startLoad();
    // With no folder accepted, the chain is ended here so that a caller waiting for finished() is
    // not left hanging.
    if (worker.folderSet.folderCount() == 0)
        emit finished();
}

void loadDriver::sortSequences()
{
    // What the view does when a load completes, by the view's own code.
    imageCollection::lockedView locked = collection.locked();
    // The date and size sequences get their entries from the name sequence, so this has to come
    // before the sort of all three.
    locked.byDate() += locked.byName();
    locked.bySize() += locked.byName();
    sortArrangement::sortSequences(locked.byName(), locked.byDate(), locked.bySize());
}

int loadDriver::loadFailures()
{
    imageCollection::lockedView locked = collection.locked();
    int failures = 0;
    for (const imageEntry &entry : locked.visibleList())
        failures += (entry.flags & imageEntry::flagLoadFailed) ? 1 : 0;
    return failures;
}

bool loadDriver::placeOnStoredCells()
{
    imageCollection::lockedView locked = collection.locked();
    if (!locked.bColorPositionsValid())
        return false;
    // Placing the images on their stored cells ends the cached path.
    sortArrangement::placeOnCells(locked, true);
    return true;
}

void loadDriver::loadCompleted()
{
    // Taken before any work here: if the signal arrives at 2.0 s and the sequences and cells are
    // done at 2.3 s, completionTime is 0.3 and loadTime 2.3.
    const double arrived = clock.nsecsElapsed() / 1e9;
    images = collection.entryCount();
    sortSequences();
    // On this path sortTime and saveTime keep their initial 0.
    if (placeOnStoredCells()) {
        loadTime = clock.nsecsElapsed() / 1e9;
        completionTime = loadTime - arrived;
        bRestored = true;
        emit finished();
        return;
    }
    loadTime = clock.nsecsElapsed() / 1e9;
    completionTime = loadTime - arrived;
    // Restarted only after loadTime is stored, so that sortTime counts from zero.
    clock.restart();
    worker.startColorSort(1);
}

void loadDriver::sortCompleted()
{
    sortTime = clock.nsecsElapsed() / 1e9;
    clock.restart();
    worker.startSave();
}

void loadDriver::saveCompleted()
{
    saveTime = clock.nsecsElapsed() / 1e9;
    emit finished();
}
