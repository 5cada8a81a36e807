// velumo-bench-decode CORPUS_FOLDER
// Times, over the same JPEG files with warm file caches and on one core:
// Velumo's JPEG thumbnail path, libjpeg's own 1/8 decode of each file with the
// same settings (the practical floor), and vipsthumbnail -s 128 with one
// thread when it is installed; then the read time of a 10,000-record
// thumbnail table; then the photo formats (formatbench.h), each converted
// from the corpus. Prints each figure as "name: value unit".
#include "formatbench.h"
#include "pipeline/cachestore.h"
#include "pipeline/imageentry.h"
#include "pipeline/thumbnaildecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

// An odd number, so the median is a round that was really measured.
constexpr int rounds = 5;

// Takes a copy, so the caller's values keep their order. values must not be empty; for an even
// number the upper of the two middle ones is returned.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor: read the file into memory, decode at 1/8 with the thumbnail
// path's settings, rows into one scratch row.
bool floorDecode(const QByteArray &path, std::vector<unsigned char> &file,
                 std::vector<unsigned char> &row)
{
    // file and row belong to the caller and are used again for the next picture, so memory is
    // mostly allocated for the first few files and hardly weighs on the floor.
    std::FILE *in = std::fopen(path.constData(), "rb");
    if (!in)
        return false;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    file.resize(std::size_t(size));
    const std::size_t got = std::fread(file.data(), 1, file.size(), in);
    std::fclose(in);
    if (got != file.size())
        return false;

    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_decompress(), which may already
    // report through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    // These settings must come after jpeg_read_header(), which fills in the defaults and would
    // overwrite them, and before jpeg_start_decompress(), which fixes them for the decode.
    info.out_color_space = JCS_RGB;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.dct_method = JDCT_FLOAT;
    // Scaling happens within the inverse transform, where each 8 x 8 block yields one pixel: 4000
    // x 3000 comes out as 500 x 375.
    info.scale_num = 1;
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // The output size is known once decompression has started. There is room for four rows: 500
    // pixels of 3 components make 6000 bytes.
    row.resize(std::size_t(info.output_width) * unsigned(info.output_components) * 4);
    // One call may return fewer rows than asked for, so the loop goes by output_scanline, which
    // the library moves on. Later rows overwrite earlier ones, as the pixels themselves aren't
    // needed.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] =
                row.data() + std::size_t(i) * info.output_width * unsigned(info.output_components);
        // Asks for as many rows as the library likes to hand out at once, held between 1 and the 4
        // that rows can take.
        jpeg_read_scanlines(&info, rows,
                            JDIMENSION(std::max(1, std::min(info.rec_outbuf_height, 4))));
    }
    // Must come after the last row has been read; libjpeg treats an earlier finish as an error.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// One round over the corpus, Velumo's path and the floor on each file in turn
// (the order alternating), so that both see the same machine conditions on
// this shared host. Adds the seconds of each to *velumo and *floor.
void timeRound(const QStringList &files, const QList<QByteArray> &localFiles, double *velumo,
               double *floor, int *decoded)
{
    std::vector<unsigned char> file, row;
    QElapsedTimer timer;
    int ok = 0;
    for (int i = 0; i < files.size(); ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            // For even files Velumo goes first, for odd ones the floor: i = 0 gives Velumo then
            // floor, i = 1 floor then Velumo. So neither always has the advantage of running
            // second on a file just read.
            const bool bVelumo = (pass == 0) == (i % 2 == 0);
            timer.start();
            if (bVelumo) {
                // Creating the entry is timed; destroying it isn't, since the time is added before
                // the scope ends.
                imageEntry entry;
                if (thumbnailDecoder::decodeJpegThumbnail(files.at(i), &entry))
                    ++ok;
                *velumo += timer.nsecsElapsed() / 1e9;
            } else {
                // localFiles must run parallel to files, index by index. Just Velumo's successes
                // are counted, not the floor's.
                floorDecode(localFiles.at(i), file, row);
                *floor += timer.nsecsElapsed() / 1e9;
            }
        }
    }
    *decoded = ok;
}

// Runs vipsthumbnail on 50 files at a time, which keeps the command line short and spreads the
// cost of starting a process. 120 files make three runs, of 50, 50 and 20; the starts are part of
// the time returned.
double timeVips(const QString &vips, const QStringList &files, const QString &outDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < files.size(); first += 50) {
        QProcess process;
        process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("-s"), QStringLiteral("128"), QStringLiteral("-o"),
                         outDir + QStringLiteral("/%s.jpg")};
        args += files.mid(first, 50);
        process.start(vips, args);
        // Waits without a time limit, so the batches run one after another and never compete for
        // the machine.
        process.waitForFinished(-1);
    }
    return timer.nsecsElapsed() / 1e9;
}

// The contents are thrown away; reading them brings the files into the system's cache, so that the
// first round doesn't pay for the disk.
void warmCache(const QStringList &files)
{
    for (const QString &path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

void printRate(const char *name, int images, double seconds)
{
    std::printf("%s: %.1f images/s\n", name, images / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() < 2) {
        std::fprintf(stderr, "usage: velumo-bench-decode CORPUS_FOLDER\n");
        return 2;
    }
    const QDir corpus(app.arguments().at(1));
    QStringList files;
    // The name filters ignore case by default, so files ending in .JPG are found too. Sorting by
    // name gives each run the same order.
    for (const QString &name : corpus.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                                QDir::Files, QDir::Name))
        files << corpus.absoluteFilePath(name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", qPrintable(corpus.absolutePath()));
        return 1;
    }
    QList<QByteArray> localFiles;
    qint64 bytes = 0;
    for (const QString &path : files) {
        // Encoded for fopen() beforehand, so the conversion doesn't count in the floor's time.
        localFiles << QFile::encodeName(path);
        bytes += QFileInfo(path).size();
    }
    std::printf("corpus: %lld files\n", static_cast<long long>(files.size()));
    std::printf("corpus mean file size: %.2f MB\n", bytes / 1e6 / files.size());

    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    QTemporaryDir vipsOut;
    warmCache(files);

    std::vector<double> velumo, floor, vipsTimes;
    int decoded = 0;
    for (int round = 0; round < rounds; ++round) {
        double velumoSeconds = 0;
        double floorSeconds = 0;
        // decoded is overwritten each round, so the count printed below is that of the last one.
        timeRound(files, localFiles, &velumoSeconds, &floorSeconds, &decoded);
        velumo.push_back(velumoSeconds);
        floor.push_back(floorSeconds);
        if (!vips.isEmpty())
            vipsTimes.push_back(timeVips(vips, files, vipsOut.path()));
    }
    const int n = int(files.size());
    if (decoded != n)
        std::printf("velumo jpeg path declined: %d files\n", n - decoded);
    printRate("velumo jpeg thumbnails", n, median(velumo));
    printRate("libjpeg 1/8 floor", n, median(floor));
    // Compares times, not rates: 2.2 s against a floor of 2.0 s prints 1.100 x, and nearer to 1 is
    // better.
    std::printf("velumo vs floor time: %.3f x\n", median(velumo) / median(floor));
    if (!vips.isEmpty()) {
        printRate("vipsthumbnail 1 thread", n, median(vipsTimes));
        std::printf("vipsthumbnail vs floor time: %.3f x\n", median(vipsTimes) / median(floor));
    } else {
        std::printf("vipsthumbnail 1 thread: skipped (not installed)\n");
    }

    // A 10,000-record table made of the corpus' own thumbnails, stored as the
    // thumbnail cache stores it, then read back.
    QList<QImage> thumbnails;
    for (int i = 0; i < std::min(n, 50); ++i) {
        imageEntry entry;
        if (thumbnailDecoder::decodeJpegThumbnail(files.at(i), &entry))
            thumbnails << entry.thumbnail;
    }
    ThumbnailTable table;
    for (int i = 0; i < 10000; ++i) {
        imageEntry entry = imageEntry();
        // The thumbnails are used in turn, so with 50 of them record 50 gets the first again.
        // QImage shares its pixels between copies, so the 10,000 records need little memory here.
        entry.thumbnail = thumbnails.at(i % thumbnails.size());
        entry.flags = imageEntry::flagLoaded | imageEntry::flagHasFeatures;
        // Gives the records differing yet repeatable features: for i = 10 and k = 2, 310 + 14 =
        // 324 modulo 255 is 69.
        for (int k = 0; k < FeatureVector::size; ++k)
            entry.features[k] = (i * 31 + k * 7) % 255;
        // The key is path, date and a number run together, both numbers taken from i. Keys must
        // differ, or the table would hold fewer than 10,000 records.
        table.insert(QStringLiteral("/photos/folder/IMG_%1.JPGWed May 20 03:40:13 1998%2")
                         .arg(i, 5, 10, QLatin1Char('0'))
                         .arg(3300000 + i),
                     entry);
    }
    QTemporaryDir cacheRoot;
    CacheStore store;
    store.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot.path());
    QElapsedTimer timer;
    timer.start();
    store.save(QStringLiteral("/photos/folder"), table);
    std::printf("thumbnail table 10000 write: %.3f s\n", timer.nsecsElapsed() / 1e9);
    std::vector<double> reads;
    // Each round loads into a fresh table, so that no round finds records left by the one before.
    for (int round = 0; round < 3; ++round) {
        ThumbnailTable back;
        timer.restart();
        const bool bLoaded = store.load(QStringLiteral("/photos/folder"), &back);
        reads.push_back(timer.nsecsElapsed() / 1e9);
        // A table that comes back with another number of records counts as a failed read, as its
        // time would say nothing about 10,000.
        if (!bLoaded || back.size() != table.size()) {
            std::printf("thumbnail table 10000 read: failed\n");
            return 1;
        }
    }
    std::printf("thumbnail table 10000 read: %.3f s\n", median(reads));
    // The formats below take long to convert, so the figures so far are shown first.
    std::fflush(stdout);

    benchPhotoFormats(files);
    return 0;
}
