// velumo-bench-hostile FOLDER: makes FOLDER/bombs (decompression bombs and a
// file of 2,000 scans, a few hundred bytes each) and FOLDER/long (one
// 8192 x 8192 progressive JPEG of 10,000 scans, about 1 MB), then loads
// FOLDER/long with the real worker and times requestAbort() and stop() once
// the decode is under way. Point velumo-loadbench at FOLDER/bombs for the
// peak memory of a load of the bombs.

#include "hostilejpeg.h"

#include "pipeline/imagecollection.h"
#include "pipeline/velumoworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <unistd.h>

#include <cstdio>

namespace {

using hostileJpeg::progressiveJpeg;
using hostileJpeg::singleComponentScansJpeg;
using hostileJpeg::withClaimedSize;
using hostileJpeg::withScans;

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::printf("%-40s %8lld bytes\n", qPrintable(QFileInfo(path).fileName()),
                static_cast<long long>(bytes.size()));
}

long residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * sysconf(_SC_PAGESIZE) / (1024 * 1024) : 0;
}

// Loads the long folder, waits until the decode holds its coefficients, then
// ends it with `end` and returns the milliseconds `end` took to return.
double timeEnd(const QString &folder, const QString &cacheRoot, bool bStop)
{
    imageCollection collection;
    velumoWorker worker(collection, cacheRoot);
    bool bAborted = false;
    QObject::connect(&worker, &velumoWorker::loadAborted, &worker, [&] { bAborted = true; },
                     Qt::QueuedConnection);
    worker.folderSet.addFolder(folder);
    const long before = residentMb();
    worker.startLoad();
    QElapsedTimer waited;
    waited.start();
    while (residentMb() - before < 100 && waited.elapsed() < 30000)
        QThread::msleep(5);
    QThread::msleep(500); // well inside the scans
    QElapsedTimer timer;
    timer.start();
    if (bStop) {
        worker.stop();
    } else {
        worker.requestAbort();
        while (!bAborted && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velumo-bench-hostile FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(root.filePath(QStringLiteral("bombs")));
    QDir().mkpath(root.filePath(QStringLiteral("long")));
    QDir().mkpath(root.filePath(QStringLiteral("cache")));

    const QByteArray progressive = progressiveJpeg(64, 48, 3);
    const QByteArray scans = singleComponentScansJpeg(64, 48);
    const QString bombs = root.filePath(QStringLiteral("bombs/"));
    write(bombs + QStringLiteral("progressive-12000.jpg"), withClaimedSize(progressive, 12000, 12000));
    write(bombs + QStringLiteral("progressive-16000.jpg"), withClaimedSize(progressive, 16000, 16000));
    write(bombs + QStringLiteral("progressive-65500.jpg"), withClaimedSize(progressive, 65500, 65500));
    write(bombs + QStringLiteral("scans-64358x59392.jpg"), withClaimedSize(scans, 64358, 59392));
    write(bombs + QStringLiteral("progressive-12000.png"), withClaimedSize(progressive, 12000, 12000));
    write(bombs + QStringLiteral("scans-64358x59392.png"), withClaimedSize(scans, 64358, 59392));
    write(bombs + QStringLiteral("scans-2000.jpg"), withScans(progressive, 2000));

    const QString longFolder = root.filePath(QStringLiteral("long"));
    write(longFolder + QStringLiteral("/scans-10000-8192.jpg"),
          withScans(progressiveJpeg(8192, 8192, 1, true), 10000));

    const QString cache = root.filePath(QStringLiteral("cache"));
    std::printf("requestAbort inside the 10,000-scan file: %.1f ms to loadAborted\n",
                timeEnd(longFolder, cache, false));
    std::printf("stop() inside the 10,000-scan file: %.1f ms\n", timeEnd(longFolder, cache, true));
    return 0;
}
