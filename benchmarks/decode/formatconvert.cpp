#include "formatconvert.h"

#include "../../tests/imageio/rawfixtures.h"

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Phones embed a thumbnail of a few hundred pixels beside the primary image.
constexpr int heicThumbnailSide = 320;
// Encoders started at once: other work shares the machine.
constexpr int parallelEncoders = 4;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the encoder jobs a few at a time; false when any failed.
bool runEncoders(const std::vector<std::pair<QString, QStringList>> &jobs)
{
    bool bAllDone = true;
    for (std::size_t first = 0; first < jobs.size(); first += parallelEncoders) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (std::size_t i = first; i < std::min(jobs.size(), first + parallelEncoders); ++i) {
            running.push_back(std::make_unique<QProcess>());
            running.back()->setProcessChannelMode(QProcess::MergedChannels);
            running.back()->start(jobs[i].first, jobs[i].second);
        }
        for (const auto &process : running) {
            process->waitForFinished(-1);
            if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(process->program()),
                             process->readAll().constData());
                bAllDone = false;
            }
        }
    }
    return bAllDone;
}

// A DNG as cameras write it: the JPEG itself as the full-size embedded
// preview, a camera-size 12-bit mosaic as the raw data.
bool writeCameraDng(const QString &jpeg, const QString &target)
{
    QImageReader reader(jpeg);
    const QSize size = reader.size();
    if (!size.isValid())
        return false;
    rawFixtures::dngSpec spec;
    spec.previewJpeg = readFile(jpeg);
    // Only the preview's sides are taken from this picture.
    spec.preview = QImage(size, QImage::Format_RGB32);
    spec.rawSize = QSize(size.width() & ~1, size.height() & ~1);
    return !spec.preview.isNull() && rawFixtures::writeDng(target, spec);
}

} // namespace

QStringList convertJpegs(const QString &suffix, const QStringList &jpegs, const QDir &folder,
                         const QString &baseName)
{
    QStringList targets;
    std::vector<std::pair<QString, QStringList>> jobs;
    for (int i = 0; i < jpegs.size(); ++i) {
        const QString target =
            folder.filePath(baseName.arg(i, 4, 10, QLatin1Char('0')) + QLatin1Char('.') + suffix);
        targets << target;
        const QString &source = jpegs.at(i);
        if (suffix == QLatin1String("heic"))
            jobs.push_back(
                {QStringLiteral("heif-enc"),
                 {QStringLiteral("-q"), QStringLiteral("80"), QStringLiteral("-t"),
                  QString::number(heicThumbnailSide), QStringLiteral("-o"), target, source}});
        else if (suffix == QLatin1String("avif"))
            jobs.push_back({QStringLiteral("avifenc"),
                            {QStringLiteral("-s"), QStringLiteral("8"), source, target}});
        else if (suffix == QLatin1String("webp"))
            jobs.push_back({QStringLiteral("cwebp"),
                            {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("80"),
                             source, QStringLiteral("-o"), target}});
        // Pixels encoded, as a camera or an editor writes JPEG XL, not a
        // lossless transcode of the JPEG's coefficients.
        else if (suffix == QLatin1String("jxl"))
            jobs.push_back({QStringLiteral("cjxl"),
                            {source, target, QStringLiteral("--lossless_jpeg=0"),
                             QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-e"),
                             QStringLiteral("4"), QStringLiteral("--quiet")}});
        else if (suffix == QLatin1String("dng") && !writeCameraDng(source, target))
            return {};
    }
    if (!jobs.empty()) {
        if (QStandardPaths::findExecutable(jobs.front().first).isEmpty()) {
            std::printf("%s: skipped (%s not installed)\n", qPrintable(suffix),
                        qPrintable(jobs.front().first));
            return {};
        }
        if (!runEncoders(jobs))
            return {};
    }
    return targets;
}
