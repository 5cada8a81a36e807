// Times colour-layout extraction on generated thumbnails and the sort map on
// their features, and checks that the fast map gives the plain map's cells.
// Usage: velumo-bench-analysis [--kernel=portable|sse2|avx2] [image count ...]
// (default counts 1000 5000 10000 20000; default kernel the best this machine runs)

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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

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
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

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
    const int p = rng.range(0, 5), q = rng.range(0, 5);
    const double horizon = h * (0.3 + 0.5 * rng.unit());
    struct Blob {
        double x, y, r;
        int c[3];
    } blobs[5];
    const int blobCount = rng.range(0, 5);
    for (int i = 0; i < blobCount; ++i) {
        blobs[i] = {rng.unit() * w, rng.unit() * h, 6 + rng.unit() * 30, {rng.range(0, 255), rng.range(0, 255), rng.range(0, 255)}};
    }
    const double texture = rng.unit() * 30;
    for (int y = 0; y < h; ++y) {
        const bool upper = y < horizon;
        const int(*pal)[3] = palettes[upper ? p : q];
        const double t = upper ? y / horizon : (y - horizon) / (h - horizon);
        for (int x = 0; x < w; ++x) {
            double c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = pal[0][k] + (pal[1][k] - pal[0][k]) * t;
            for (int i = 0; i < blobCount; ++i) {
                const double dx = x - blobs[i].x, dy = y - blobs[i].y;
                const double a = std::exp(-(dx * dx + dy * dy) / (blobs[i].r * blobs[i].r));
                for (int k = 0; k < 3; ++k)
                    c[k] += (blobs[i].c[k] - c[k]) * a;
            }
            const double n = (int(rng.next() & 0xFF) - 128) / 128.0 * texture;
            unsigned char *px = bgrx + (std::size_t(y) * w + x) * 4;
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
    imagev2<unsigned char> image;
    image.create(uint32_t(w), uint32_t(h), 4, 0, 0, 0, true, bgrx);
    image.setTrailingSkip(1);
    image.setChannelLayout(imagev2<unsigned char>::Bgr);
    ColorLayoutExtractor extractor;
    extractor.setImage(&image);
    extractor.extract(out, 4.0);
}

struct Timing {
    double early = 0, late = 0, total = 0;
};

Timing timeFast(const std::vector<FeatureVector> &features, std::vector<SortMapRecord> &cells)
{
    Array<SortMapRecord> records(uint32_t(features.size()));
    for (uint32_t i = 0; i < records.count(); ++i)
        records[i].features = features[i];
    Timing t;
    const Clock::time_point start = Clock::now();
    SortMap map;
    map.setProgressCallback(
        [&](void *) {
            if (map.currentPass() == SortMap::firstWindowedPass - 1)
                t.early = secondsSince(start);
        },
        nullptr, 1);
    map.initialize(&records);
    map.train();
    t.total = secondsSince(start);
    t.late = t.total - t.early;
    cells.assign(records.begin(), records.end());
    return t;
}

Timing timePlain(const std::vector<FeatureVector> &features, std::vector<SortMapRecord> &cells)
{
    cells.assign(features.size(), SortMapRecord());
    for (std::size_t i = 0; i < features.size(); ++i)
        cells[i].features = features[i];
    Timing t;
    const Clock::time_point start = Clock::now();
    plainsom::run(cells.data(), int(cells.size()), 1.3, SortMap::passes, [&](int p) {
        if (p == SortMap::firstWindowedPass - 1)
            t.early = secondsSince(start);
    });
    t.total = secondsSince(start);
    t.late = t.total - t.early;
    return t;
}

void print(const char *prefix, std::size_t n, const Timing &t)
{
    std::printf("%ssort %zu images passes 0-14: %.3f s\n", prefix, n, t.early);
    std::printf("%ssort %zu images passes 15-24: %.3f s\n", prefix, n, t.late);
    std::printf("%ssort %zu images: %.3f s\n", prefix, n, t.total);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--kernel=", 0) == 0) {
            const std::string name = arg.substr(9);
            const SortMap::SearchKernel kernel = name == "portable" ? SortMap::SearchKernel::Portable
                : name == "sse2"                                    ? SortMap::SearchKernel::Sse2
                : name == "avx2"                                    ? SortMap::SearchKernel::Avx2
                                                                    : SortMap::SearchKernel::Automatic;
            if (!SortMap::useSearchKernel(kernel)) {
                std::fprintf(stderr, "this machine cannot run the %s search\n", name.c_str());
                return 1;
            }
            std::printf("search kernel: %s\n", name.c_str());
            continue;
        }
        sizes.push_back(std::size_t(std::strtoul(argv[i], nullptr, 10)));
    }
    if (sizes.empty())
        sizes = {1000, 5000, 10000, 20000};
    const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
    const std::size_t plainLimit = 5000;

    const int w = 128, h = 96;
    std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
    std::vector<FeatureVector> features(largest);
    Rng rng(2026);
    double extractSeconds = 0;
    for (std::size_t i = 0; i < largest; ++i) {
        generateThumbnail(rng, pixels.data(), w, h);
        const Clock::time_point t = Clock::now();
        extractFeatures(pixels.data(), w, h, features[i]);
        extractSeconds += secondsSince(t);
    }
    // A steady-state figure as well: the same thumbnail in a tight loop.
    const int rounds = 20000;
    FeatureVector sink{};
    const Clock::time_point loop = Clock::now();
    for (int i = 0; i < rounds; ++i)
        extractFeatures(pixels.data(), w, h, sink);
    const double loopSeconds = secondsSince(loop);
    std::printf("features per thumbnail: %.2f us\n", extractSeconds / double(largest) * 1e6);
    std::printf("features per thumbnail, warm loop: %.2f us\n", loopSeconds / rounds * 1e6);

    for (std::size_t n : sizes) {
        const std::vector<FeatureVector> subset(features.begin(), features.begin() + long(n));
        std::vector<SortMapRecord> fastCells;
        const Timing fast = timeFast(subset, fastCells);
        print("", n, fast);
        if (n <= plainLimit) {
            std::vector<SortMapRecord> plainCells;
            const Timing plain = timePlain(subset, plainCells);
            print("plain ", n, plain);
            bool same = true;
            for (std::size_t i = 0; i < n; ++i)
                same = same && plainCells[i].gridX == fastCells[i].gridX && plainCells[i].gridY == fastCells[i].gridY;
            std::printf("cells identical to plain, %zu images: %s\n", n, same ? "yes" : "NO");
        }
        std::fflush(stdout);
    }
    return 0;
}
