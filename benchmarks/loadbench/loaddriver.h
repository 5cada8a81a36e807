#ifndef VELUMO_BENCHMARKS_LOADDRIVER_H
#define VELUMO_BENCHMARKS_LOADDRIVER_H

#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

// Stands in for the sorting view without painting: owns a collection and its
// worker, receives the worker's signals through queued connections and chains
// the jobs as the view does (load, then the stored arrangement or a colour
// sort, then the save). Emits finished() when the chain is over.
// GUI (main) thread only.
class loadDriver : public QObject
{
    Q_OBJECT

public:
    // cacheRoot empty: the caches where the program keeps them.
    explicit loadDriver(const QString &cacheRoot = QString(), QObject *parent = nullptr);
    ~loadDriver() override;

    void run(const QStringList &folders);

    int imageCount() const { return images; }
    bool restored() const { return bRestored; }
    bool aborted() const { return bAborted; }
    double loadSeconds() const { return loadTime; }
    double sortSeconds() const { return sortTime; }
    double saveSeconds() const { return saveTime; }
    // Reading the first folder's thumbnail table, as the GUI thread saw it.
    double tableReadSeconds() const { return tableReadTime; }
    // GUI-thread work after the worker's loadCompleted arrived.
    double completionSeconds() const { return completionTime; }
    int decodedImages() const { return worker.decodedImageCount(); }
    // Entries that got the load-failure picture. Locks the collection.
    int loadFailures();
    QString thumbnailCacheFolder() const { return worker.thumbnailCacheFolder(); }

signals:
    void finished();

private:
    void loadCompleted();
    void sortCompleted();
    void saveCompleted();
    void sortSequences();
    // With stored positions: every entry on its cell, true. Locks the collection.
    bool placeOnStoredCells();

    imageCollection collection;
    velumoWorker worker;
    QElapsedTimer clock;
    int images = 0;
    bool bRestored = false;
    bool bAborted = false;
    double loadTime = 0.0;
    double sortTime = 0.0;
    double saveTime = 0.0;
    double tableReadStart = 0.0;
    double tableReadTime = 0.0;
    double completionTime = 0.0;
};

#endif
