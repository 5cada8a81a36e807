// velumo-bench-duplicatesearch [N]
//   N loaded images (default 10000) with 5 % planted re-compressed copies:
//   the time to take the candidates under the collection's lock, the search
//   (thumbnail bytes decoded, signatures, groups, member files), and one
//   grouping per similarity as a regroup would cost.

#include "pipeline/duplicatesearch.h"
#include "pipeline/imageentry.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// Random light over a coarse grid, smoothly enlarged: its low frequencies,
// which the hash reads, differ from one seed to the next as photographs do.
QImage syntheticPhoto(int seed)
{
    // Thirty random colours make the whole picture, and smooth scaling turns them into soft
    // patches of light.
    QImage grid(6, 5, QImage::Format_RGB32);
    // The product wraps at 32 bits. As the factor is odd, different seeds still give different
    // starting values, and the same seed always gives the same picture, which the planted copies
    // depend on.
    std::mt19937 random{unsigned(seed) * 2654435761u + 1u};
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < grid.height(); ++y)
        for (int x = 0; x < grid.width(); ++x)
            grid.setPixel(x, y, qRgb(byte(random), byte(random), byte(random)));
    return grid.scaled(128, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Encodes in memory, since this benchmark writes no image files.
QByteArray jpegOf(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

} // namespace

// Builds the entries by hand instead of loading them, then times three steps one after the other:
// taking the candidates, the full search, and grouping alone.
int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    // Text that is not a number reads as 0 and is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int planted = count / 20;
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));

    // Given its full size before the threads start, so no entry moves while they write.
    std::vector<imageEntry> entries(static_cast<std::size_t>(count));
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t)
        makers.emplace_back([&, t] {
            // Thread t takes t, t + threads, t + 2 * threads and so on. No entry belongs to two
            // threads, so no lock is needed.
            for (int i = t; i < count; i += threads) {
                imageEntry &entry = entries[std::size_t(i)];
                // The copies come last: with 10000 images there are 500, and entries 9500 to 9999
                // repeat pictures 0 to 499. Below 20 images there are none.
                const bool bCopy = i >= count - planted;
                const int source = bCopy ? i - (count - planted) : i;
                // A copy shows the same picture as its source at another JPEG quality, so the
                // bytes differ while the content matches.
                entry.jpegData = jpegOf(syntheticPhoto(source), bCopy ? 60 : 30);
                entry.fileInfo = QFileInfo(QStringLiteral("/bench/%1.jpg").arg(i));
                // Seeded by the source, not by the entry's own index, so a copy has exactly the
                // features of its original.
                std::mt19937 random{unsigned(source) + 7u};
                std::uniform_int_distribution<int> value(-400, 400);
                for (int f = 0; f < FeatureVector::size; ++f)
                    entry.features[f] = double(value(random));
                entry.flags = imageEntry::flagLoaded | imageEntry::flagHasFeatures;
            }
        });
    for (std::thread &maker : makers)
        maker.join();

    imageCollection collection;
    collection.prepareForLoad(unsigned(count));
    for (const imageEntry &entry : entries)
        collection.appendEntry(entry);
    entries.clear();

    QElapsedTimer timer;
    timer.start();
    QVector<duplicateCandidate> candidates;
    {
        // The view lives only in this block, so the lock is not held during the search.
        imageCollection::lockedView images = collection.locked();
        candidates = duplicateSearch::candidatesFrom(images);
    }
    const qint64 takeMs = timer.elapsed();

    duplicateSearch search;
    QEventLoop loop;
    QObject::connect(&search, &duplicateSearch::finished, &loop, &QEventLoop::quit);
    timer.restart();
    search.start(candidates);
    loop.exec();
    const qint64 searchMs = timer.elapsed();

    // The signatures the search has already worked out are used again, so the times below leave
    // out decoding.
    std::vector<duplicateSignatureOf> signatures;
    for (const duplicateImage &image : search.results().images)
        signatures.push_back(image.signature);
    out << "duplicate search " << count << " images, " << threads << " threads\n";
    out << "  candidates taken under the lock: " << takeMs << " ms\n";
    out << "  search (signatures, groups, members): " << searchMs << " ms\n";
    // Must follow the order of duplicateSimilarity, because the loop turns its index into that
    // type.
    const char *names[] = {"strict", "normal", "loose"};
    for (int s = 0; s < 3; ++s) {
        timer.restart();
        const auto groups = findDuplicateGroups(signatures, limitsFor(duplicateSimilarity(s)), threads);
        const qint64 groupMs = timer.elapsed();
        int members = 0;
        // Counted from the search's own results; the number of groups comes from the regroup just
        // timed.
        for (const auto &group : search.results().groups[std::size_t(s)])
            members += int(group.size());
        out << "  regroup " << names[s] << ": " << groupMs << " ms, " << groups.size() << " groups, " << members
            << " images (" << planted << " planted copies)\n";
    }
    return 0;
}
