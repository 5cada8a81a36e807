#include "loaddriver.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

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
    connect(&worker, &velumoWorker::loadingThumbsDBStarted, this,
            [this] { tableReadStart = clock.nsecsElapsed() / 1e9; }, Qt::QueuedConnection);
    connect(&worker, &velumoWorker::loadingThumbsDBCompleted, this,
            [this] { tableReadTime = clock.nsecsElapsed() / 1e9 - tableReadStart; }, Qt::QueuedConnection);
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
    // The keys are taken once per entry: every QFileInfo::lastModified() call
    // converts to local time, which costs a time-zone lookup each.
    imageCollection::lockedView locked = collection.locked();
    struct keyed {
        imageEntry *entry;
        QString name;
        qint64 date;
        qint64 size;
    };
    std::vector<keyed> keys;
    keys.reserve(locked.byName().size());
    for (imageEntry *entry : std::as_const(locked.byName()))
        keys.push_back({entry, entry->fileInfo.fileName(), entry->fileInfo.lastModified().toMSecsSinceEpoch(),
                        entry->fileInfo.size()});
    const auto fill = [&keys](QVector<imageEntry *> &sequence) {
        sequence.resize(int(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i)
            sequence[int(i)] = keys[i].entry;
    };
    std::stable_sort(keys.begin(), keys.end(), [](const keyed &a, const keyed &b) { return a.size < b.size; });
    fill(locked.bySize());
    std::stable_sort(keys.begin(), keys.end(), [](const keyed &a, const keyed &b) { return a.date < b.date; });
    fill(locked.byDate());
    std::stable_sort(keys.begin(), keys.end(), [](const keyed &a, const keyed &b) { return a.name < b.name; });
    fill(locked.byName());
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
    const int side = locked.mapSide();
    for (imageEntry &entry : locked.visibleList()) {
        if (entry.gridX >= 0 && entry.gridX < side && entry.gridY >= 0 && entry.gridY < side)
            locked.positionAt(entry.gridX, entry.gridY) = &entry;
    }
    return true;
}

void loadDriver::loadCompleted()
{
    const double arrived = clock.nsecsElapsed() / 1e9;
    images = collection.entryCount();
    sortSequences();
    if (placeOnStoredCells()) {
        loadTime = clock.nsecsElapsed() / 1e9;
        completionTime = loadTime - arrived;
        bRestored = true;
        emit finished();
        return;
    }
    loadTime = clock.nsecsElapsed() / 1e9;
    completionTime = loadTime - arrived;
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
