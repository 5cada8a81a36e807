// velumo-corpus-derive OUT_FOLDER COUNT SOURCE...
// Writes COUNT camera-like 4000 x 3000 baseline JPEGs (quality 90) into
// OUT_FOLDER: each a random 4:3 crop of one of the SOURCE photographs, resized,
// with mild sensor-like noise so that it compresses like camera output.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Everything random comes from seed, so the same source and seed give the same picture again.
QImage derive(const QImage &source, quint32 seed)
{
    QRandomGenerator random(seed);
    // The widest 4:3 crop that fits: for 6000 x 4000 that is 5333, as the height is the limit. The
    // crop then takes 60 to 100 % of it; at 70 % it is 3733 x 2799.
    const int maxWidth = std::min(source.width(), source.height() * 4 / 3);
    const int cropWidth = maxWidth * (60 + int(random.bounded(41))) / 100;
    const int cropHeight = cropWidth * 3 / 4;
    // bounded() leaves out its upper end, so the + 1 lets the crop reach the edge and keeps the
    // argument at 1 or more when the crop is as wide as the source.
    const int x = int(random.bounded(source.width() - cropWidth + 1));
    const int y = int(random.bounded(source.height() - cropHeight + 1));
    QImage image = source.copy(x, y, cropWidth, cropHeight)
                       .scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    if (random.bounded(2))
        image = image.mirrored(true, false);
    // Roughly Gaussian noise (sum of three uniforms), a little stronger in blue
    // as in a real sensor.
    quint32 state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return int(state & 0xFF);
    };
    for (int row = 0; row < image.height(); ++row) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            // Three bytes add up to 0 to 765 with a mean of 382.5, so n runs from -20 to 20 and is
            // mostly near 0. Green gets at most 15 of it, blue 25.
            const int n = (next() + next() + next() - 382) / 19;
            const int r = std::clamp(qRed(line[col]) + n, 0, 255);
            const int g = std::clamp(qGreen(line[col]) + n * 3 / 4, 0, 255);
            const int b = std::clamp(qBlue(line[col]) + n * 5 / 4, 0, 255);
            line[col] = qRgb(r, g, b);
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // In megabytes; large source photographs could exceed Qt's default limit and would then fail
    // to load.
    QImageReader::setAllocationLimit(1024);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: velumo-corpus-derive OUT_FOLDER COUNT SOURCE...\n");
        return 2;
    }
    const QDir out(args.at(1));
    const int count = args.at(2).toInt();
    const QStringList sources = args.mid(3);
    QDir().mkpath(out.absolutePath());

    std::atomic<int> nextIndex{0};
    std::atomic<int> written{0};
    auto work = [&] {
        // The atomic increment hands each index to one thread alone, so no two threads write the
        // same file.
        for (int i = nextIndex++; i < count; i = nextIndex++) {
            const QString target =
                out.filePath(QStringLiteral("camera-%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            // Files from an earlier run count as written, so a repeated run makes just the missing
            // ones.
            if (QFile::exists(target)) {
                ++written;
                continue;
            }
            QImage source(sources.at(i % sources.size()));
            // A source that can't be used leaves its index unwritten, which makes the exit status
            // 1 at the end.
            if (source.isNull() || source.width() < 400 || source.height() < 300)
                continue;
            QImageWriter writer(target, "jpeg");
            writer.setQuality(90);
            if (writer.write(derive(source, quint32(i) + 1)))
                ++written;
        }
    };
    const unsigned threads = std::max(1u, std::min(12u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    std::printf("%d files in %s\n", written.load(), qPrintable(out.absolutePath()));
    return written.load() == count ? 0 : 1;
}
