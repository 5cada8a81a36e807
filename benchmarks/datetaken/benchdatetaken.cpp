// What the date taken costs the load: every file of a folder read once into
// memory, then its thumbnail decoded by the decoding core with and without
// the date, alternately, on one thread, so that the machine's other work
// weighs on both alike.

#include "imageio/imagedecoding.h"
#include "imageio/photometadata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

double decodeSeconds(const std::vector<QByteArray> &files, bool bDateTaken, int *withDate)
{
    decodeRequest request;
    request.longSide = 128;
    request.minSide = 8;
    request.bThumbnail = true;
    request.bDateTaken = bDateTaken;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &bytes : files) {
        const decodeOutcome outcome = imageDecoding::decodeBytes(bytes, request);
        if (!outcome.dateTaken.isEmpty())
            ++*withDate;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// readPhotoMetadata alone, as the core calls it for the readers that keep
// no metadata (its JPEG part walks the markers once more).
double metadataSeconds(const std::vector<QByteArray> &files)
{
    QElapsedTimer timer;
    timer.start();
    int found = 0;
    for (const QByteArray &bytes : files)
        found += readPhotoMetadata(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                   std::size_t(bytes.size()), QStringLiteral("JPEG"))
                     .hasDateTaken();
    return found >= 0 ? double(timer.nsecsElapsed()) / 1e9 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 2) {
        QTextStream(stderr) << "usage: velumo-bench-datetaken CORPUS_FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    std::vector<QByteArray> files;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        QByteArray bytes;
        if (imageDecoding::readFile(folder.filePath(name), &bytes))
            files.push_back(bytes);
    }
    if (files.empty()) {
        QTextStream(stderr) << "velumo-bench-datetaken: no readable file\n";
        return 1;
    }
    constexpr int rounds = 5;
    std::vector<double> without, with, alone;
    int dated = 0;
    for (int round = 0; round < rounds; ++round) {
        int ignored = 0;
        without.push_back(decodeSeconds(files, false, &ignored));
        dated = 0;
        with.push_back(decodeSeconds(files, true, &dated));
        alone.push_back(metadataSeconds(files));
    }
    // The fastest round of each: the one least disturbed.
    const double plain = *std::min_element(without.begin(), without.end());
    const double dating = *std::min_element(with.begin(), with.end());
    const double count = double(files.size());
    out << "files: " << files.size() << " (" << dated << " with a date taken)\n";
    out << "thumbnail decode: " << QString::number(plain / count * 1000, 'f', 3) << " ms/image\n";
    out << "with the date taken: " << QString::number(dating / count * 1000, 'f', 3)
        << " ms/image\n";
    out << "date taken adds: " << QString::number((dating - plain) / count * 1e6, 'f', 1)
        << " us/image (" << QString::number((dating / plain - 1) * 100, 'f', 2) << " %)\n";
    out << "metadata read alone (JPEG): "
        << QString::number(*std::min_element(alone.begin(), alone.end()) / count * 1e6, 'f', 1)
        << " us/image\n";
    out << "speed kept: " << QString::number(plain / dating, 'f', 4) << "x\n";
    return 0;
}
