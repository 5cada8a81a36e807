#include "analysis/duplicatesignature.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int side = duplicateSignature::gridSide;
constexpr int rows = 8;    // vertical frequencies kept
constexpr int columns = 9; // horizontal ones, the ninth standing in for (0, 0)

// cos((2x + 1) u pi / 2N) for the kept frequencies, computed once.
struct cosineTable
{
    std::array<std::array<double, side>, columns> values{};
    cosineTable()
    {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < columns; ++u)
            for (int x = 0; x < side; ++x)
                values[u][x] = std::cos((2 * x + 1) * u * pi / (2.0 * side));
    }
};

const cosineTable &cosines()
{
    static const cosineTable table;
    return table;
}

} // namespace

uint64_t duplicateSignature::dctHash(const float *luma)
{
    const auto &cosine = cosines().values;
    // Rows first: each row's kept horizontal frequencies.
    std::array<std::array<double, columns>, side> rowTerms{};
    for (int y = 0; y < side; ++y) {
        const float *row = luma + y * side;
        for (int u = 0; u < columns; ++u) {
            double sum = 0;
            for (int x = 0; x < side; ++x)
                sum += row[x] * cosine[u][x];
            rowTerms[y][u] = sum;
        }
    }
    std::array<double, 64> terms{};
    for (int v = 0; v < rows; ++v)
        for (int u = 0; u < rows; ++u) {
            // The mean says nothing about the picture's shape: its place goes
            // to the ninth horizontal frequency.
            const int column = (u == 0 && v == 0) ? columns - 1 : u;
            double sum = 0;
            for (int y = 0; y < side; ++y)
                sum += rowTerms[y][column] * cosine[v][y];
            terms[std::size_t(v * rows + u)] = sum;
        }
    std::array<double, 64> sorted = terms;
    std::nth_element(sorted.begin(), sorted.begin() + 32, sorted.end());
    const double upper = sorted[32];
    const double lower = *std::max_element(sorted.begin(), sorted.begin() + 32);
    const double median = (upper + lower) / 2;
    // Rounding noise of a flat grid must not decide bits.
    const double noise = 1e-9 * (std::fabs(upper) + std::fabs(lower) + 1.0);
    uint64_t hash = 0;
    for (int i = 0; i < 64; ++i)
        if (terms[std::size_t(i)] > median + noise)
            hash |= uint64_t(1) << i;
    return hash;
}
