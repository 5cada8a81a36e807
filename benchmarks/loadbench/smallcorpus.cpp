// velumo-small-corpus OUT_FOLDER COUNT SOURCE_FOLDER
// Writes COUNT small JPEGs (480 x 360, quality 90) into OUT_FOLDER, each a
// different crop of one of the JPEG photographs in SOURCE_FOLDER, for the warm
// load of many cached images. Sources are read once at a reduced size.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool bNumber = false;
    const int count = arguments.size() == 4 ? arguments.at(2).toInt(&bNumber) : 0;
    if (!bNumber || count < 1) {
        std::fprintf(stderr, "usage: velumo-small-corpus OUT_FOLDER COUNT SOURCE_FOLDER\n");
        return 2;
    }
    const QString out = arguments.at(1);
    const QFileInfoList sources =
        QDir(arguments.at(3)).entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files, QDir::Name);
    if (sources.isEmpty() || !QDir().mkpath(out)) {
        std::fprintf(stderr, "velumo-small-corpus: no sources or no output folder\n");
        return 1;
    }
    // Rounded up so that the sources together cover COUNT: 10 images from 4 sources give 3 each,
    // and the last source stops after index 9.
    const int perSource = (count + int(sources.size()) - 1) / int(sources.size());
    std::atomic<int> nextSource{0};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    const int threadCount = std::max(1, int(std::thread::hardware_concurrency()));
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            // Each source goes to one thread, which decodes it once and cuts all its crops from
            // that copy.
            for (int s = nextSource++; s < sources.size(); s = nextSource++) {
                QImageReader reader(sources.at(s).absoluteFilePath());
                const QSize full = reader.size();
                // Fits the picture into 1600 x 1200 with its shape kept: 4000 x 3000 becomes 1600
                // x 1200, and 3000 x 4000 becomes 900 x 1200.
                reader.setScaledSize(full.scaled(1600, 1200, Qt::KeepAspectRatio));
                const QImage source = reader.read();
                // An unreadable source leaves its share of the indexes unwritten; no other source
                // fills them, so the program then returns 1.
                if (source.isNull())
                    continue;
                // Seeded from the source's index alone, so the crops do not depend on which thread
                // takes the source or on the thread count.
                QRandomGenerator random(quint32(s) * 7919u + 17u);
                for (int k = 0; k < perSource; ++k) {
                    // Derived from the source and crop numbers, so threads never write the same
                    // file name.
                    const int index = s * perSource + k;
                    if (index >= count)
                        break;
                    // The crop is 480 to 1179 pixels wide and three quarters as high, each side
                    // cut down to what the source has. A width of 800 gives a height of 600.
                    const int width = std::min(source.width(), 480 + int(random.bounded(700)));
                    const int height = std::min(source.height(), width * 3 / 4);
                    // bounded() excludes its upper limit, so the + 1 allows the rightmost position
                    // and keeps the limit at 1 when the crop is as wide as the source.
                    const int x = int(random.bounded(source.width() - width + 1));
                    const int y = int(random.bounded(source.height() - height + 1));
                    const QImage small = source.copy(x, y, width, height)
                                             .scaled(480, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                    const QString name = QStringLiteral("%1/small-%2.jpg").arg(out).arg(index, 5, 10, QLatin1Char('0'));
                    if (small.save(name, "JPG", 90))
                        ++written;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::printf("written: %d images\n", written.load());
    return written.load() == count ? 0 : 1;
}
