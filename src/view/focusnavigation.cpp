#include "view/focusnavigation.h"

#include "pipeline/imageentry.h"
#include "view/sortarrangement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// The shorter way round from 0 to d on a torus of that side, without its sign.
int torusGap(int d, int side)
{
    const int r = sortArrangement::torusIndex(d, side);
    return std::min(r, side - r);
}
}

bool focusNavigation::isShown(const imageEntry *entry)
{
    return entry && entry->hasFlag(imageEntry::flagLoaded) && !entry->hasFlag(imageEntry::flagHidden)
           && !entry->hasFlag(imageEntry::flagRemoved);
}

int focusNavigation::step(const QVector<imageEntry *> &sequence, int from, int dir)
{
    for (int j = from + dir; j >= 0 && j < sequence.size(); j += dir) {
        if (isShown(sequence[j]))
            return j;
    }
    return -1;
}

int focusNavigation::gridTarget(const QVector<imageEntry *> &sequence, int columns, int from, move m, int pageRows)
{
    const int n = int(sequence.size());
    const int firstShown = step(sequence, -1, 1);
    if (firstShown < 0 || columns <= 0)
        return -1;
    int to = -1;
    if (m == first)
        to = firstShown;
    else if (m == last)
        to = step(sequence, n, -1);
    else if (from < 0 || from >= n)
        to = firstShown;
    else if (m == left)
        to = step(sequence, from, -1);
    else if (m == right)
        to = step(sequence, from, 1);
    else
        to = rowsAway(sequence, columns, from, m, pageRows);
    return to == from ? -1 : to;
}

int focusNavigation::rowsAway(const QVector<imageEntry *> &sequence, int columns, int from, move m, int pageRows)
{
    const int n = int(sequence.size());
    const bool bPage = m == pageUp || m == pageDown;
    const int dir = (m == up || m == pageUp) ? -1 : 1;
    const int t = from + dir * (bPage ? std::max(1, pageRows) : 1) * columns;
    // An arrow does not leave the first or last row; a Page key stops at the ends.
    if (!bPage && (t < 0 || from / columns == (n - 1) / columns))
        return -1;
    const int target = std::clamp(t, 0, n - 1);
    if (isShown(sequence[target]))
        return target;
    const int beyond = step(sequence, target, dir);
    if (beyond >= 0)
        return beyond;
    // Nothing beyond: the image nearest the target on the way back, in another row.
    for (int j = target - dir; (j - from) * dir > 0; j -= dir) {
        if (isShown(sequence[j]) && j / columns != from / columns)
            return j;
    }
    return -1;
}

int focusNavigation::mapTarget(const QVector<imageEntry *> &cells, int side, int from, move m, int pageRows)
{
    const int count = int(cells.size());
    const int firstShown = step(cells, -1, 1);
    if (firstShown < 0 || side <= 0 || count != side * side)
        return -1;
    int to = -1;
    if (m == first)
        to = firstShown;
    else if (m == last)
        to = step(cells, count, -1);
    else if (from < 0 || from >= count)
        to = firstShown;
    else
        to = nearestInDirection(cells, side, from, m, pageRows);
    return to == from ? -1 : to;
}

int focusNavigation::nearestInDirection(const QVector<imageEntry *> &cells, int side, int from, move m,
                                        int pageRows)
{
    const bool bPage = m == pageUp || m == pageDown;
    const int reach = bPage ? std::clamp(pageRows, 1, std::max(1, side / 2)) : 1;
    const bool bHorizontal = m == left || m == right;
    const int sign = (m == right || m == down || m == pageDown) ? 1 : -1;
    const int fx = from % side;
    const int fy = from / side;
    int best = -1;
    int bestScore = 0;
    int bestAcross = 0;
    for (int i = 0; i < cells.size(); ++i) {
        if (i == from || !isShown(cells[i]))
            continue;
        const int dx = i % side - fx;
        const int dy = i / side - fy;
        // How far ahead on the way round in the move's direction, and how far off that line.
        const int along = sortArrangement::torusIndex(sign * (bHorizontal ? dx : dy), side);
        const int across = torusGap(bHorizontal ? dy : dx, side);
        if (along == 0 || across > along)
            continue;
        const int score = std::abs(along - reach) + 2 * across;
        if (best < 0 || score < bestScore || (score == bestScore && across < bestAcross)) {
            best = i;
            bestScore = score;
            bestAcross = across;
        }
    }
    return best;
}

double focusNavigation::centreShowing(double centre, double start, double p, int size)
{
    if (p >= size)
        return start + 0.5;
    const double near = (start - centre) * p + size / 2;
    if (near < 0)
        return centre + near / p;
    if (near + p > size)
        return centre + (near + p - size) / p;
    return centre;
}

int focusNavigation::nearestCopy(int index, double centre, int side)
{
    return index + side * int(std::floor((centre - 0.5 - index) / side + 0.5));
}
