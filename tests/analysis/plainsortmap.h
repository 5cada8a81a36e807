#ifndef VELUMO_TESTS_ANALYSIS_PLAINSORTMAP_H
#define VELUMO_TESTS_ANALYSIS_PLAINSORTMAP_H

// The sort map's rules written out as plainly as possible, with none of the
// fast map's tricks (no integer distances, no SIMD, no running windows, no
// early give-up): the yardstick the fast map's cells are compared with.
// Header-only so that the benchmark can time it beside the fast map.

#include "analysis/som.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plainsom {

inline double truncWhole(double v)
{
    const double n = std::round(v);
    if (std::fabs(v - n) <= 1e-9)
        v = n;
    return std::trunc(v) + 0.0;
}

inline int side(int count, double cellFactor)
{
    return int(std::ceil(std::sqrt(double(count) * cellFactor)));
}

inline int smoothingRadius(int pass, int w)
{
    const int r = int(truncWhole((1.0 - pass / 18.0) * w / 2.0)) - 3;
    return r < 1 ? 1 : r;
}

inline int searchRadius(int w)
{
    const int r = int(truncWhole(w / 2.0 / 5.0 + 1.0));
    return r < 2 ? 2 : r;
}

inline double distance(const double *a, const double *b)
{
    double sum = 0.0;
    for (int k = 0; k < 16; ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

inline int wrap(int v, int n)
{
    return ((v % n) + n) % n;
}

// What a run exercised, so that a test can show its fixture reaches the
// interesting branches of the local search.
struct Stats {
    int wrappedWindows = 0; // windows that crossed an edge of the grid
    int fallbacks = 0;      // windows without a free node
};

// Runs passes [0, passCount) over the records; returns the grid side.
// afterPass(p) is called after every pass.
template <typename AfterPass>
int run(SortMapRecord *records, int count, double cellFactor, int passCount, AfterPass afterPass,
        Stats *stats = nullptr)
{
    const int w = side(count, cellFactor);
    const int h = w;
    const int nodes = w * h;
    std::vector<double> vec(std::size_t(nodes) * 16, 0.0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double *v = &vec[std::size_t(r * w + c) * 16];
            v[0] = truncWhole(200.0 * r / h - 100.0);
            v[1] = truncWhole(200.0 * c / w - 100.0);
            v[2] = 128.0;
        }

    std::vector<char> taken(nodes);
    std::vector<const double *> source(nodes);
    std::vector<int> weight(nodes);
    for (int p = 0; p < passCount; ++p) {
        for (int n = 0; n < nodes; ++n) {
            taken[n] = 0;
            source[n] = &vec[std::size_t(n) * 16];
            weight[n] = 1;
        }
        const int r1 = smoothingRadius(p, w);
        const int r2 = searchRadius(w);

        for (int i = 0; i < count; ++i) {
            SortMapRecord &rec = records[i];
            const double *f = rec.features.data();
            const int s = p == 0 ? 0 : rec.gridY * w + rec.gridX;
            double best = DBL_MAX;
            int chosen = s;
            bool found = false;
            if (!taken[s]) {
                best = distance(f, &vec[std::size_t(s) * 16]);
                found = true;
            }
            auto consider = [&](int n) {
                if (taken[n])
                    return;
                const double d = distance(f, &vec[std::size_t(n) * 16]);
                if (d < best) {
                    best = d;
                    chosen = n;
                    found = true;
                }
            };
            if (p < 15) {
                for (int n = 0; n < nodes; ++n)
                    consider(n);
            } else {
                const int sr = s / w, sc = s % w;
                if (stats && (sr - r2 < 0 || sc - r2 < 0 || sr + r2 >= h || sc + r2 >= w))
                    ++stats->wrappedWindows;
                for (int y = sr - r2; y <= sr + r2; ++y)
                    for (int x = sc - r2; x <= sc + r2; ++x)
                        consider(wrap(y, h) * w + wrap(x, w));
                if (!found && stats)
                    ++stats->fallbacks;
                if (!found)
                    for (int n = 0; n < nodes; ++n)
                        consider(n);
            }
            taken[chosen] = 1;
            source[chosen] = f;
            weight[chosen] = 4;
            rec.gridX = chosen % w;
            rec.gridY = chosen / w;
        }

        // Every node from the sources as they were before this smoothing.
        std::vector<double> next(vec.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s[16] = {};
                double t = 0.0;
                for (int dy = -r1; dy <= r1; ++dy)
                    for (int dx = -r1; dx <= r1; ++dx) {
                        const int n = wrap(y + dy, h) * w + wrap(x + dx, w);
                        for (int k = 0; k < 16; ++k)
                            s[k] += weight[n] * source[n][k];
                        t += weight[n];
                    }
                const double inv = 1.0 / t;
                for (int k = 0; k < 16; ++k)
                    next[std::size_t(y * w + x) * 16 + k] = truncWhole(s[k] * inv);
            }
        vec.swap(next);
        afterPass(p);
    }
    return w;
}

inline int run(SortMapRecord *records, int count, double cellFactor = 1.3)
{
    return run(records, count, cellFactor, 25, [](int) {});
}

} // namespace plainsom

#endif
