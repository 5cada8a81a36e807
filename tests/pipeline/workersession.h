#ifndef VELUMO_TESTS_WORKERSESSION_H
#define VELUMO_TESTS_WORKERSESSION_H

// One run of the program for the worker's tests: a collection and its worker
// with the signals recorded as the sorting view gets them, and the fixtures
// the tests make folders and read caches with.

#include "pipeline/cachestore.h"
#include "pipeline/imagecollection.h"
#include "pipeline/signalrelay.h"
#include "pipeline/velumoworker.h"
#include "pipeline/workerjob.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>

// How long a worker may take to settle after its job ended or was aborted:
// ample for any machine, short enough that a job ignoring an abort fails
// the test within seconds instead of running into ctest's time-out.
constexpr std::chrono::milliseconds settleLimit(5000 * VELUMO_WAIT_FACTOR);

inline QString resultText(jobResult result)
{
    switch (result) {
    case jobResult::completed:
        return QStringLiteral("completed");
    case jobResult::aborted:
        return QStringLiteral("aborted");
    case jobResult::restored:
        return QStringLiteral("restored");
    }
    return QString();
}

// Camera-like enough for the JPEG path (larger than a thumbnail), small enough
// that a folder of a hundred is made in a moment. Every image differs in colour.
inline void writeJpeg(const QString &path, int index, int width = 320, int height = 240)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QColor base = QColor::fromHsv((index * 37) % 360, 80 + (index * 13) % 170, 90 + (index * 7) % 160);
    image.fill(base);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 3, base.darker(150 + index % 50));
    painter.end();
    QVERIFY(image.save(path, "JPG", 90));
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

inline QStringList makeFolder(const QString &path, int count, int firstIndex = 0)
{
    QDir().mkpath(path);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = path + QStringLiteral("/img%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        writeJpeg(file, firstIndex + i);
        files << file;
    }
    return files;
}

// One run of the program: a collection and its worker, with the worker's
// signals recorded through a relay to this thread, as the sorting view gets them.
struct Session {
    imageCollection collection;
    signalRelay relay; // before the worker, which is gone before it
    std::unique_ptr<velumoWorker> worker;
    QStringList events;
    QStringList closes; // jobClosed, as "name: result"

    explicit Session(const QString &cacheRoot) : worker(std::make_unique<velumoWorker>(collection, cacheRoot))
    {
        const auto record = [this](void (velumoWorker::*signal)(), const char *name) {
            QObject::connect(worker.get(), signal, &relay,
                             [this, name] { relay.post([this, name] { events << QLatin1String(name); }); },
                             Qt::DirectConnection);
        };
        record(&velumoWorker::lineLoaded, "lineLoaded");
        record(&velumoWorker::loadingStarted, "loadingStarted");
        record(&velumoWorker::loadingThumbsDBStarted, "loadingThumbsDBStarted");
        record(&velumoWorker::loadingThumbsDBCompleted, "loadingThumbsDBCompleted");
        record(&velumoWorker::loadAborted, "loadAborted");
        record(&velumoWorker::loadCompleted, "loadCompleted");
        record(&velumoWorker::sortingStarted, "sortingStarted");
        record(&velumoWorker::newSort, "newSort");
        record(&velumoWorker::sortAborted, "sortAborted");
        record(&velumoWorker::sortCompleted, "sortCompleted");
        record(&velumoWorker::loadSortCompleted, "loadSortCompleted");
        record(&velumoWorker::savingStarted, "savingStarted");
        record(&velumoWorker::saveCompleted, "saveCompleted");
        QObject::connect(worker.get(), &velumoWorker::jobClosed, &relay,
                         [this](const QString &name, jobResult result) {
                             relay.post([this, name, result] {
                                 closes << name + QStringLiteral(": ") + resultText(result);
                             });
                         }, Qt::DirectConnection);
    }

    // A worker whose job ignores the abort would hang stop() in the
    // worker's destructor: the run ends here instead, at once.
    ~Session()
    {
        if (!worker)
            return;
        worker->abortSilently();
        if (!worker->waitUntilIdle(settleLimit))
            qFatal("the worker did not settle after a silent abort");
    }

    // The worker is idle with nothing queued, and the signals it sent have
    // arrived; false when it did not settle in time.
    bool settle()
    {
        const bool bSettled = worker->waitUntilIdle(settleLimit);
        // Every signal of the jobs that ran was posted before the thread
        // went idle.
        relay.deliverPending();
        return bSettled;
    }

    // Waits until `name` has arrived `times` times in total.
    bool waitFor(const char *name, int times = 1)
    {
        return QTest::qWaitFor([&] { return events.count(QLatin1String(name)) >= times; }, 60000);
    }

    bool waitForAny(const QStringList &names)
    {
        return QTest::qWaitFor([&] {
            return std::any_of(names.begin(), names.end(), [&](const QString &n) { return events.contains(n); });
        }, 60000);
    }

    // Chooses the folders and runs one load to its completion.
    bool load(const QStringList &folders)
    {
        for (const QString &folder : folders)
            worker->folderSet.addFolder(folder);
        const int loads = events.count(QLatin1String("loadCompleted"));
        worker->startLoad();
        return waitFor("loadCompleted", loads + 1);
    }

    // Load, then restore or colour sort and save, as the sorting view chains them.
    // Returns true when the arrangement was restored from the cache.
    bool loadSortAndSave(const QStringList &folders)
    {
        if (!load(folders))
            return false;
        if (positionsValid())
            return true;
        const int sorts = events.count(QLatin1String("sortCompleted"));
        worker->startColorSort(1);
        if (!waitFor("sortCompleted", sorts + 1))
            return false;
        const int saves = events.count(QLatin1String("saveCompleted"));
        worker->startSave();
        waitFor("saveCompleted", saves + 1);
        return false;
    }

    bool positionsValid() { return collection.counts().bColorPositionsValid; }
    int mapSide() { return collection.counts().mapSide; }

    // Everything a load leaves in the collection, in collection order.
    struct Snapshot
    {
        QStringList paths;
        QStringList byName;
        QList<quint32> flags;
        QList<QList<double>> features;
        QList<QImage> thumbnails;
        QList<QPoint> cells;
    };

    Snapshot snapshot()
    {
        Snapshot result;
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            result.paths << entry.fileInfo.absoluteFilePath();
            result.flags << entry.flags;
            result.features << QList<double>(entry.features.values, entry.features.values + FeatureVector::size);
            result.thumbnails << decodeThumbnailBytes(entry.jpegData) << entry.smallThumbnail;
            result.cells << QPoint(entry.gridX, entry.gridY);
        }
        for (const imageEntry *entry : images.byName())
            result.byName << entry->fileInfo.absoluteFilePath();
        return result;
    }

    QHash<QString, QPoint> cells()
    {
        QHash<QString, QPoint> result;
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList())
            result.insert(entry.fileInfo.fileName() + entry.fileInfo.absolutePath(), QPoint(entry.gridX, entry.gridY));
        return result;
    }
};

inline CacheStore openThumbsCache(const QString &root)
{
    CacheStore store;
    store.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), root);
    return store;
}

inline int storedRecords(const QString &root, const QString &folder)
{
    CacheStore store = openThumbsCache(root);
    ThumbnailTable table;
    return store.load(folder, &table) ? table.size() : -1;
}

inline void copyFolder(const QString &from, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    for (const QFileInfo &info : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir())
            copyFolder(info.absoluteFilePath(), to + QLatin1Char('/') + info.fileName());
        else
            QVERIFY(QFile::copy(info.absoluteFilePath(), to + QLatin1Char('/') + info.fileName()));
    }
}

// The bytes of the thumbnail table stored for folder.
inline QByteArray storedTableBytes(const QString &root, const QString &folder)
{
    CacheStore store = openThumbsCache(root);
    if (!store.contains(folder))
        return QByteArray();
    QFile file(store.cacheFolderPath() + store.entryFileName(store.record(folder).id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

#endif
