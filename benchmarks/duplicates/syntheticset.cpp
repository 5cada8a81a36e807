/*
 * Measures a duplicate search on made-up photos, once before and once after its signatures have
 * been cached. The photos are written to disk by several threads, loaded through the worker into a
 * collection, and reduced to a list of candidates. That same list is then searched twice with one
 * cache folder, so the order of the two searches decides which is cold and which is warm. The
 * timings go to standard output and a summary to standard error.
 */
#include "syntheticset.h"

#include "../../tests/pipeline/duplicatefixtures.h"

#include "pipeline/duplicatecache.h"
#include "pipeline/duplicatesearch.h"
#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int perFolder = 1000;
constexpr int copyEvery = 20; // 5 % planted duplicates

// Photo 2345 lies in f0002, since the division drops the remainder.
QString folderOf(const QString &workFolder, int i)
{
    return workFolder + QStringLiteral("/f%1").arg(i / perFolder, 4, 10, QLatin1Char('0'));
}

// The folders are made before the threads start, so the writers only add files. A failed save is
// remembered and the rest are still written.
bool writeSet(int count, const QString &workFolder, int threads)
{
    for (int f = 0; f * perFolder < count; ++f)
        if (!QDir().mkpath(folderOf(workFolder, f * perFolder)))
            return false;
    std::atomic<int> next{0};
    std::atomic<bool> bFailed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            // Each thread draws the next free index from the shared counter, so every photo is
            // written exactly once, whichever thread is faster.
            for (int i = next++; i < count; i = next++) {
                // Photo 19 repeats the seed of 18, and 39 that of 38. The one before is never a
                // copy itself, so the planted duplicates form separate pairs.
                const bool bCopy = i % copyEvery == copyEvery - 1;
                const int seed = bCopy ? i - 1 : i;
                QImage image = duplicateTest::photoLike(seed + 1000, QSize(160, 120));
                if (bCopy)
                    image = image.scaled(128, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                const QString path = folderOf(workFolder, i) +
                                     QStringLiteral("/p%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
                if (!image.save(path, "JPEG", bCopy ? 70 : 90))
                    bFailed = true;
            }
        });
    // The writers use this function's variables by reference, so all must have ended before it
    // returns.
    for (std::thread &writer : writers)
        writer.join();
    return !bFailed;
}

// One search's seconds, with the cache read from cacheRoot.
double timedSearch(const QVector<duplicateCandidate> &candidates, const QString &cacheRoot,
                   int threads, int *groups)
{
    QElapsedTimer timer;
    timer.start();
    // A new cache object for every search, so a warm one gets its signatures from cacheRoot and
    // not from memory. Setting it up counts towards the time.
    auto cache = std::make_shared<duplicateCache>();
    cache->setUp(cacheRoot);
    duplicateSearch search;
    search.setThreadCount(threads);
    search.setCache(cache);
    QEventLoop loop;
    // Connected before the start, as the loop below ends only through this signal.
    QObject::connect(&search, &duplicateSearch::finished, &loop, &QEventLoop::quit);
    search.start(candidates);
    loop.exec();
    *groups = int(search.results().groupsFor(duplicateSimilarity::normal).size());
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int runSyntheticSet(int count, const QString &workFolder, int threads)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString photos = workFolder + QStringLiteral("/photos");
    const QString cacheRoot = workFolder + QStringLiteral("/caches");
    if (!writeSet(count, photos, threads)) {
        err << "cannot write the synthetic photos into " << photos << "\n";
        return 1;
    }
    imageCollection collection;
    QVector<duplicateCandidate> candidates;
    {
        // The view is declared after the worker, so the lock is released first and the worker is
        // gone before any search is timed.
        velumoWorker worker(collection, cacheRoot);
        for (int f = 0; f * perFolder < count; ++f)
            worker.folderSet.addFolder(folderOf(photos, f * perFolder));
        worker.startLoad();
        // The candidates are read from the collection, so loading has to be over by then.
        worker.waitUntilIdle();
        imageCollection::lockedView images = collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
    }
    int groups = 0;
    // Has to come first: this search fills the cache that the second one reads.
    const double cold = timedSearch(candidates, cacheRoot, threads, &groups);
    out << "find duplicates " << count << " images cold: " << QString::number(cold, 'f', 3)
        << " s\n";
    out.flush();
    const double warm = timedSearch(candidates, cacheRoot, threads, &groups);
    out << "find duplicates " << count << " images warm: " << QString::number(warm, 'f', 3)
        << " s\n";
    err << candidates.size() << " images loaded, " << groups << " groups at normal, "
        << count / copyEvery << " planted, " << threads << " threads\n";
    return 0;
}
