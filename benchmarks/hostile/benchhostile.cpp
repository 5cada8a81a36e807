// velumo-bench-hostile FOLDER: makes FOLDER/bombs (decompression bombs and a
// file of 2,000 scans, a few hundred bytes each) and FOLDER/long (one
// 8192 x 8192 progressive JPEG of 10,000 scans, about 1 MB), then loads
// FOLDER/long with the real worker and times requestAbort() and stop() once
// the decode is under way. Point velumo-loadbench at FOLDER/bombs for the
// peak memory of a load of the bombs.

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
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace {

QByteArray libjpegBytes(int width, int height, int components, bool bProgressive,
                        const jpeg_scan_info *scans, int scanCount, bool bFlat)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (bProgressive)
        jpeg_simple_progression(&info);
    if (scans) {
        info.scan_info = scans;
        info.num_scans = scanCount;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(components));
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = bFlat ? 128 : JSAMPLE(96 + (i / std::size_t(components) + info.next_scanline) % 64);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    int at = 2;
    while (at + 9 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            jpeg[at + 5] = char(height >> 8);
            jpeg[at + 6] = char(height & 0xFF);
            jpeg[at + 7] = char(width >> 8);
            jpeg[at + 8] = char(width & 0xFF);
            return jpeg;
        }
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    }
    return QByteArray();
}

QByteArray withScans(const QByteArray &jpeg, int scans)
{
    const int last = int(jpeg.lastIndexOf(QByteArray::fromHex("ffda")));
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    QByteArray bytes = jpeg.left(jpeg.size() - 2);
    for (int i = int(jpeg.count(QByteArray::fromHex("ffda"))); i < scans; ++i)
        bytes += scan;
    return bytes + QByteArray::fromHex("ffd9");
}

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

    static const jpeg_scan_info separate[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0},
                                              {1, {2}, 0, 63, 0, 0}};
    const QByteArray progressive = libjpegBytes(64, 48, 3, true, nullptr, 0, false);
    const QByteArray scans = libjpegBytes(64, 48, 3, false, separate, 3, false);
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
          withScans(libjpegBytes(8192, 8192, 1, true, nullptr, 0, true), 10000));

    const QString cache = root.filePath(QStringLiteral("cache"));
    std::printf("requestAbort inside the 10,000-scan file: %.1f ms to loadAborted\n",
                timeEnd(longFolder, cache, false));
    std::printf("stop() inside the 10,000-scan file: %.1f ms\n", timeEnd(longFolder, cache, true));
    return 0;
}
