#include "loaddriver.h"

#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>

loadDriver::loadDriver(const QString &cacheRoot, QObject *parent) : QObject(parent)
{
    worker.attach(&collection, cacheRoot);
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
    connect(&worker, &velumoWorker::saveCompleted, this, &loadDriver::saveCompleted, Qt::QueuedConnection);
}

loadDriver::~loadDriver()
{
    worker.stop();
}

void loadDriver::run(const QStringList &folders)
{
    for (const QString &folder : folders)
        worker.folderSet.addFolder(folder);
    clock.start();
    worker.startLoad();
    if (worker.folderSet.folderCount() == 0)
        emit finished();
}

void loadDriver::sortSequences()
{
    // What the view does when a load completes: the three ordered sequences.
    QMutexLocker locker(&collection.listLock);
    collection.byDate = collection.byName;
    collection.bySize = collection.byName;
    std::stable_sort(collection.byName.begin(), collection.byName.end(), [](imageEntry *a, imageEntry *b) {
        return a->fileInfo.fileName() < b->fileInfo.fileName();
    });
    std::stable_sort(collection.byDate.begin(), collection.byDate.end(), [](imageEntry *a, imageEntry *b) {
        return a->fileInfo.lastModified() < b->fileInfo.lastModified();
    });
    std::stable_sort(collection.bySize.begin(), collection.bySize.end(), [](imageEntry *a, imageEntry *b) {
        return a->fileInfo.size() < b->fileInfo.size();
    });
}

void loadDriver::loadCompleted()
{
    images = collection.entryCount();
    sortSequences();
    if (collection.bColorPositionsValid) {
        // Placing the images on their stored cells ends the cached path.
        QMutexLocker locker(&collection.listLock);
        for (imageEntry &entry : collection.visibleList) {
            if (entry.gridX >= 0 && entry.gridX < collection.mapSide && entry.gridY >= 0
                && entry.gridY < collection.mapSide)
                collection.positionAt(entry.gridX, entry.gridY) = &entry;
        }
        locker.unlock();
        loadTime = clock.nsecsElapsed() / 1e9;
        bRestored = true;
        emit finished();
        return;
    }
    loadTime = clock.nsecsElapsed() / 1e9;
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
