// Times colour-layout extraction on generated thumbnails and the sort map on
// their features, on one thread and on several, and checks that the fast map
// gives the plain map's cells and that every thread count gives the same.
// Usage: velumo-bench-analysis [--kernel=portable|sse2|avx2] [--threads T]
//        [--threads-only] [image count ...]
// (default counts 1000 5000 10000 20000, up to 1000000; default kernel the
// best this machine runs; T defaults to every core; --threads-only skips the
// one-thread sort, for counts where it would take hours). The first 20000
// features come from generated thumbnails; further ones are those features
// with a small whole-number jitter, as the photos of a burst or a series.

#include "analysis/colorlayoutextractor.h"
#include "analysis/imagev2.h"
#include "analysis/som.h"
#include "plainsortmap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a long sort can't bend a figure.
double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A 64-bit xorshift generator: a given seed gives the same sequence on each run, so the pictures
// and the jitter can be repeated. A state of zero would stay zero through the shifts, hence the +
// 1, which turns seed 0 into state 1.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // Takes 24 bits and divides by 2^24, so the result is at least 0 and stays below 1.
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
    // Both ends are included: range(0, 5) takes next() modulo 6 and gives 0 to 5. hi must not be
    // below lo.
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

// Cuts the fraction off instead of rounding, so 254.9 becomes 254; values outside the byte range
// stop at 0 or 255.
int clampByte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

// A 128 x 96 32-bit (B, G, R, X) picture in the manner of a photo: a sky or
// wall gradient from a few palettes, a horizon, a handful of soft blobs and
// some texture, so that features vary like those of a real folder.
void generateThumbnail(Rng &rng, unsigned char *bgrx, int w, int h)
{
    static const int palettes[6][2][3] = {
        {{90, 150, 230}, {200, 220, 250}},  // sky
        {{30, 90, 40}, {120, 170, 70}},     // foliage
        {{200, 120, 60}, {250, 210, 150}},  // sunset
        {{40, 40, 50}, {110, 110, 130}},    // night, indoor
        {{180, 170, 150}, {240, 235, 225}}, // snow, paper
        {{150, 60, 50}, {230, 120, 90}},    // brick
    };
    // Upper and lower part draw their palettes separately, so both may get the same one.
    const int p = rng.range(0, 5), q = rng.range(0, 5);
    // Lies from 0.3 to just under 0.8 of the height, for 96 rows between 28.8 and 76.8. Neither
    // part is ever empty, so both divisions for t below have a divisor above zero.
    const double horizon = h * (0.3 + 0.5 * rng.unit());
    struct Blob {
        double x, y, r;
        int c[3];
    } blobs[5];
    // At most 5, the size of blobs; entries from blobCount on stay unset and must not be read.
    const int blobCount = rng.range(0, 5);
    for (int i = 0; i < blobCount; ++i) {
        // A braced list is evaluated from left to right, so the random draws have a fixed order
        // and a seed gives the same blobs with any compiler. The radius runs from 6 to just under
        // 36 pixels.
        blobs[i] = {rng.unit() * w, rng.unit() * h, 6 + rng.unit() * 30, {rng.range(0, 255), rng.range(0, 255), rng.range(0, 255)}};
    }
    const double texture = rng.unit() * 30;
    for (int y = 0; y < h; ++y) {
        const bool upper = y < horizon;
        const int(*pal)[3] = palettes[upper ? p : q];
        // Runs from 0 at the top of each part towards 1 at its bottom, so each part shows its
        // whole gradient whatever its height.
        const double t = upper ? y / horizon : (y - horizon) / (h - horizon);
        for (int x = 0; x < w; ++x) {
            double c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = pal[0][k] + (pal[1][k] - pal[0][k]) * t;
            for (int i = 0; i < blobCount; ++i) {
                const double dx = x - blobs[i].x, dy = y - blobs[i].y;
                // The blob's weight: 1 at its centre, about 0.37 at distance r, then fading out
                // with no edge. Blobs are blended in turn, so a later one covers an earlier one
                // where they overlap.
                const double a = std::exp(-(dx * dx + dy * dy) / (blobs[i].r * blobs[i].r));
                for (int k = 0; k < 3; ++k)
                    c[k] += (blobs[i].c[k] - c[k]) * a;
            }
            // One draw per pixel, added alike to the three channels, so the texture changes
            // brightness and hardly the hue. With texture 30 it runs from -30 to just under 30.
            const double n = (int(rng.next() & 0xFF) - 128) / 128.0 * texture;
            unsigned char *px = bgrx + (std::size_t(y) * w + x) * 4;
            // The palettes are in R, G, B order and the buffer in B, G, R, so the indices run
            // backwards here.
            px[0] = uint8_t(clampByte(c[2] + n));
            px[1] = uint8_t(clampByte(c[1] + n));
            px[2] = uint8_t(clampByte(c[0] + n));
            px[3] = 0xFF;
        }
    }
}

// The worker's steps for one thumbnail.
void extractFeatures(unsigned char *bgrx, int w, int h, FeatureVector &out)
{
    // Image and extractor are built anew on each call, so their set-up is part of the time
    // measured per thumbnail.
    imagev2<unsigned char> image;
    image.create(uint32_t(w), uint32_t(h), 4, 0, 0, 0, true, bgrx);
    image.setTrailingSkip(1);
    image.setChannelLayout(imagev2<unsigned char>::Bgr);
    ColorLayoutExtractor extractor;
    extractor.setImage(&image);
    extractor.extract(out, 4.0);
}

// Seconds: early up to the last pass before SortMap::firstWindowedPass, late the rest, total both
// together.
struct Timing {
    double early = 0, late = 0, total = 0;
};

Timing timeFast(const std::vector<FeatureVector> &features, std::vector<SortMapRecord> &cells, int threads,
                std::size_t *tableBytes = nullptr)
{
    // The features are copied in before the clock starts and the cells are copied out after it
    // stops, so the figures cover the map alone.
    Array<SortMapRecord> records(uint32_t(features.size()));
    for (uint32_t i = 0; i < records.count(); ++i)
        records[i].features = features[i];
    Timing t;
    const Clock::time_point start = Clock::now();
    SortMap map;
    map.setThreadCount(threads);
    // Takes the time while the map reports the last pass before the windowed ones. Should it be
    // called more than once in that pass, the last call counts. The lambda holds t and start by
    // reference, so both must live until train() has returned.
    map.setProgressCallback(
        [&](void *) {
            if (map.currentPass() == SortMap::firstWindowedPass - 1)
                t.early = secondsSince(start);
        },
        nullptr, 1);
    map.initialize(&records);
    // Asked for between initialize() and train(), so the figure describes the tables as they stand
    // before the first pass.
    if (tableBytes)
        *tableBytes = map.tableBytes();
    map.train();
    t.total = secondsSince(start);
    t.late = t.total - t.early;
    cells.assign(records.begin(), records.end());
    return t;
}

Timing timePlain(const std::vector<FeatureVector> &features, std::vector<SortMapRecord> &cells)
{
    // As in timeFast(), filling the records stays outside the clock.
    cells.assign(features.size(), SortMapRecord());
    for (std::size_t i = 0; i < features.size(); ++i)
        cells[i].features = features[i];
    Timing t;
    const Clock::time_point start = Clock::now();
    // The pass count comes from SortMap and 1.3 is the value main() gives to gridSide(). Both runs
    // need the same map and the same passes, or comparing their cells would mean nothing.
    plainsom::run(cells.data(), int(cells.size()), 1.3, SortMap::passes, [&](int p) {
        if (p == SortMap::firstWindowedPass - 1)
            t.early = secondsSince(start);
    });
    t.total = secondsSince(start);
    t.late = t.total - t.early;
    return t;
}

// The pass ranges are fixed text, while the split itself follows SortMap::firstWindowedPass;
// change them together.
void print(const char *prefix, std::size_t n, const Timing &t)
{
    std::printf("%ssort %zu images passes 0-14: %.3f s\n", prefix, n, t.early);
    std::printf("%ssort %zu images passes 15-24: %.3f s\n", prefix, n, t.late);
    std::printf("%ssort %zu images: %.3f s\n", prefix, n, t.total);
}

bool sameCells(const std::vector<SortMapRecord> &a, const std::vector<SortMapRecord> &b)
{
    // Compares grid positions record by record, so both runs must have been given the features in
    // the same order.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].gridX != b[i].gridX || a[i].gridY != b[i].gridY)
            return false;
    return true;
}

// Feature i beyond the generated ones: a generated one with each element
// moved a little, whole numbers within the colour-layout range.
void jitterFeatures(std::vector<FeatureVector> &features, std::size_t generated)
{
    Rng rng(7);
    for (std::size_t i = generated; i < features.size(); ++i) {
        // Draws from the first generated entries alone, so jitter isn't piled upon jitter.
        // generated must be above zero for the modulo; main() sees to that by refusing a count of
        // 0.
        const FeatureVector &base = features[rng.next() % generated];
        for (int k = 0; k < FeatureVector::size; ++k) {
            // The first three elements may move by up to 40 either way, the others by up to 12.
            const int reach = k < 3 ? 40 : 12;
            const double value = base[k] + rng.range(-reach, reach);
            // Keeps the result in range: a base of 4070 moved by 25 would be 4095 and is stored as
            // 4080.
            features[i][k] = std::max(-4080.0, std::min(4080.0, value));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::size_t> sizes;
    // hardware_concurrency() may return 0 when the number isn't known, hence at least 1.
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    bool bThreadsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Without a value after it, --threads falls through to the count check below and ends the
        // program there as a bad number.
        if (arg == "--threads" && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (arg == "--threads-only") {
            bThreadsOnly = true;
            continue;
        }
        if (arg.rfind("--kernel=", 0) == 0) {
            const std::string name = arg.substr(9);
            const SortMap::SearchKernel kernel = name == "portable" ? SortMap::SearchKernel::Portable
                : name == "sse2"                                    ? SortMap::SearchKernel::Sse2
                : name == "avx2"                                    ? SortMap::SearchKernel::Avx2
                                                                    : SortMap::SearchKernel::Automatic;
            // The choice is static and so holds for the sorts that follow; a kernel the machine
            // can't run ends the program before any work is done.
            if (!SortMap::useSearchKernel(kernel)) {
                std::fprintf(stderr, "this machine cannot run the %s search\n", name.c_str());
                return 1;
            }
            std::printf("search kernel: %s\n", name.c_str());
            continue;
        }
        // strtoul gives 0 for text without a leading number, so a mistyped option is refused here
        // as well. A negative count wraps round to a huge one and fails the upper limit.
        const std::size_t count = std::size_t(std::strtoul(argv[i], nullptr, 10));
        if (count < 1 || count > 1000000) {
            std::fprintf(stderr, "image counts go from 1 to 1000000: %s\n", argv[i]);
            return 1;
        }
        sizes.push_back(count);
    }
    if (sizes.empty())
        sizes = {1000, 5000, 10000, 20000};
    // One set of features serves all the counts: each sort takes the first n of them, so a smaller
    // run sorts a part of what a larger one does.
    const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
    const std::size_t generated = std::min<std::size_t>(largest, 20000);
    const std::size_t plainLimit = 5000;

    const int w = 128, h = 96;
    std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
    std::vector<FeatureVector> features(largest);
    Rng rng(2026);
    double extractSeconds = 0;
    for (std::size_t i = 0; i < generated; ++i) {
        generateThumbnail(rng, pixels.data(), w, h);
        // The clock starts after the picture is drawn, as drawing takes time that has nothing to
        // do with extraction.
        const Clock::time_point t = Clock::now();
        extractFeatures(pixels.data(), w, h, features[i]);
        extractSeconds += secondsSince(t);
    }
    jitterFeatures(features, generated);
    // A steady-state figure as well: the same thumbnail in a tight loop.
    const int rounds = 20000;
    FeatureVector sink{};
    const Clock::time_point loop = Clock::now();
    // pixels still holds the last generated thumbnail, so this loop works on the same memory
    // throughout.
    for (int i = 0; i < rounds; ++i)
        extractFeatures(pixels.data(), w, h, sink);
    const double loopSeconds = secondsSince(loop);
    std::printf("features per thumbnail: %.2f us\n", extractSeconds / double(generated) * 1e6);
    std::printf("features per thumbnail, warm loop: %.2f us\n", loopSeconds / rounds * 1e6);

    for (std::size_t n : sizes) {
        const std::vector<FeatureVector> subset(features.begin(), features.begin() + long(n));
        std::vector<SortMapRecord> fastCells, threadCells;
        std::size_t tableBytes = 0;
        if (!bThreadsOnly) {
            const Timing fast = timeFast(subset, fastCells, 1, &tableBytes);
            print("", n, fast);
        }
        // With one thread this run would repeat the one above, so it is left out unless
        // --threads-only has skipped that one.
        if (threads > 1 || bThreadsOnly) {
            const Timing spread = timeFast(subset, threadCells, threads, &tableBytes);
            const std::string prefix = std::to_string(threads) + (threads == 1 ? " thread " : " threads ");
            print(prefix.c_str(), n, spread);
            // With --threads-only there is no one-thread result to compare with; the cells of this
            // run then stand in for it in the plain comparison further down.
            if (!bThreadsOnly)
                std::printf("cells identical on %d threads, %zu images: %s\n", threads, n,
                            sameCells(fastCells, threadCells) ? "yes" : "NO");
            else
                fastCells = threadCells;
        }
        const uint32_t side = SortMap::gridSide(uint32_t(n), 1.3);
        std::printf("map %zu images: side %u, %u nodes, tables %.0f bytes per image (%.1f MB), records %zu bytes "
                    "per image\n",
                    n, side, side * side, double(tableBytes) / double(n), double(tableBytes) / 1e6,
                    sizeof(SortMapRecord));
        // The plain map is run for small counts alone, up to plainLimit; larger ones get no such
        // check.
        if (n <= plainLimit) {
            std::vector<SortMapRecord> plainCells;
            const Timing plain = timePlain(subset, plainCells);
            print("plain ", n, plain);
            bool same = true;
            for (std::size_t i = 0; i < n; ++i)
                same = same && plainCells[i].gridX == fastCells[i].gridX && plainCells[i].gridY == fastCells[i].gridY;
            std::printf("cells identical to plain, %zu images: %s\n", n, same ? "yes" : "NO");
        }
        // Large counts take long, so each result is pushed out before the next sort begins, also
        // when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    return 0;
}
