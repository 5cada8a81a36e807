/*
 * Runs a duplicate search without a window, in two phases. A worker first loads the folders into
 * the collection, and the candidates are copied out of it; the search then runs under a local
 * event loop until it reports that it has finished. Its groups are written to standard output.
 */
#include "app/duplicatescommand.h"

#include "app/applicationsetup.h"
#include "pipeline/duplicatecache.h"
#include "pipeline/duplicatesearch.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>

int duplicatesCommand::run(int argc, char **argv, const QStringList &folders, int similarity)
{
    // Only the program's name reaches the toolkit, as for the window.
    int toolkitArgc = std::min(argc, 1);
    // QCoreApplication keeps a reference to the count, so toolkitArgc must be a variable that
    // outlives app.
    QCoreApplication app(toolkitArgc, argv);
    applicationSetup::setIdentity();
    applicationSetup::setPluginPath(QCoreApplication::applicationDirPath());
    applicationSetup::raiseImageAllocationLimit();

    imageCollection collection;
    QVector<duplicateCandidate> candidates;
    {
        // The window's caches: the worker's default location.
        velumoWorker worker(collection, QString());
        for (const QString &folder : folders)
            worker.folderSet.addFolder(folder);
        worker.startLoad();
        // The candidates must be taken after loading has ended. Leaving the block gives up the
        // lock first, then destroys the worker, both before the search starts.
        worker.waitUntilIdle();
        imageCollection::lockedView images = collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
    }

    auto cache = std::make_shared<duplicateCache>();
    cache->setUp(QString());
    duplicateSearch search;
    search.setCache(cache);
    QEventLoop loop;
    // Connected before start, so that the signal ending the loop has its receiver in place.
    QObject::connect(&search, &duplicateSearch::finished, &loop, &QEventLoop::quit);
    search.start(candidates);
    loop.exec();

    const duplicateResults &results = search.results();
    for (const QVector<int> &group : results.groupsFor(duplicateSimilarity(similarity))) {
        QByteArray line;
        for (int member : group) {
            if (!line.isEmpty())
                line += '\t';
            // Paths are written in the file system's own encoding, so other programs can open them
            // as printed.
            line += QFile::encodeName(results.images.at(member).path);
        }
        line += '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }
    std::fflush(stdout);
    return 0;
}
