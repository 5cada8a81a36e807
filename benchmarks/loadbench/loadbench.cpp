// velumo-loadbench FOLDER...: the worker's load, colour sort and save on real
// folders, with the caches where the program keeps them. A second run on the
// same folders takes the cached path. With --floor first, libjpeg's 1/8 decode
// of the same JPEG files is timed too, on one thread and on the load's thread
// count, for comparison with the cold load. --threads N caps the load's
// decoding threads (default: one per core) through VELUMO_LOAD_THREADS.
// --cache DIR keeps the caches in DIR instead (an empty DIR: a cold load).

#include "jpegfloor.h"
#include "loaddriver.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long residentKilobytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList jpegFiles(const QStringList &folders)
{
    QStringList files;
    for (const QString &folder : folders) {
        const QFileInfoList list = QDir(folder).entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                                             QDir::Files, QDir::Name);
        for (const QFileInfo &info : list)
            files << info.absoluteFilePath();
    }
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(1024);

    QStringList arguments = app.arguments().mid(1);
    const bool bFloor = arguments.removeAll(QStringLiteral("--floor")) > 0;
    int threads = std::max(1, QThread::idealThreadCount());
    const int threadsAt = arguments.indexOf(QStringLiteral("--threads"));
    if (threadsAt >= 0) {
        bool bNumber = false;
        threads = threadsAt + 1 < arguments.size() ? arguments.at(threadsAt + 1).toInt(&bNumber) : 0;
        if (!bNumber || threads < 1) {
            QTextStream(stderr) << "velumo-loadbench: --threads needs a positive number\n";
            return 2;
        }
        arguments.remove(threadsAt, 2);
    }
    QString cacheRoot;
    const int cacheAt = arguments.indexOf(QStringLiteral("--cache"));
    if (cacheAt >= 0) {
        cacheRoot = cacheAt + 1 < arguments.size() ? arguments.at(cacheAt + 1) : QString();
        if (cacheRoot.isEmpty()) {
            QTextStream(stderr) << "velumo-loadbench: --cache needs a folder\n";
            return 2;
        }
        arguments.remove(cacheAt, 2);
    }
    qputenv("VELUMO_LOAD_THREADS", QByteArray::number(threads));
    QStringList folders;
    for (const QString &argument : arguments)
        folders << QDir(argument).absolutePath();
    QTextStream out(stdout);
    if (folders.isEmpty()) {
        QTextStream(stderr) << "usage: velumo-loadbench [--floor] [--threads N] [--cache DIR] FOLDER...\n";
        return 2;
    }

    out << "threads: " << threads << "\n";
    if (bFloor) {
        const QStringList files = jpegFiles(folders);
        int decoded = 0;
        const double rate = jpegFloorImagesPerSecond(files, &decoded);
        out << "libjpeg floor: " << QString::number(rate, 'f', 1) << " images/s\n";
        out << "libjpeg floor images: " << decoded << " images\n";
        const double parallelRate = jpegFloorImagesPerSecond(files, &decoded, threads);
        out << "libjpeg parallel floor: " << QString::number(parallelRate, 'f', 1) << " images/s\n";
        out.flush();
    }

    const long baseline = residentKilobytes();
    loadDriver driver(cacheRoot);
    QObject::connect(&driver, &loadDriver::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    driver.run(folders);
    app.exec();

    const int n = driver.imageCount();
    const long peak = peakResidentKilobytes();
    out << "images: " << n << " images\n";
    out << "decoded: " << driver.decodedImages() << " images\n";
    out << "load failures: " << driver.loadFailures() << " images\n";
    out << "arrangement: " << (driver.restored() ? "restored" : "colour sorted") << "\n";
    out << "load: " << QString::number(driver.loadSeconds() > 0 ? n / driver.loadSeconds() : 0.0, 'f', 1)
        << " images/s\n";
    out << "load seconds: " << QString::number(driver.loadSeconds(), 'f', 3) << " s\n";
    out << "thumbnail table read seconds: " << QString::number(driver.tableReadSeconds(), 'f', 3) << " s\n";
    out << "load completion seconds: " << QString::number(driver.completionSeconds(), 'f', 3) << " s\n";
    out << "colour sort seconds: " << QString::number(driver.sortSeconds(), 'f', 3) << " s\n";
    out << "save seconds: " << QString::number(driver.saveSeconds(), 'f', 3) << " s\n";
    out << "peak memory: " << peak << " KB\n";
    out << "baseline memory: " << baseline << " KB\n";
    // Above what the process held before the load, so that the toolkit's own
    // footprint does not swamp small corpora.
    out << "peak memory per image: " << (n > 0 ? (peak - baseline) / n : 0) << " KB\n";
    out << "thumbnail cache: " << driver.thumbnailCacheFolder() << "\n";
    return driver.aborted() ? 1 : 0;
}
