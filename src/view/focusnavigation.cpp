/*
 * Picks the index an arrow, Home/End or Page key moves the focus to, and works out the view centre
 * that brings a cell into sight. Both target functions first make sure a shown image exists,
 * settle first, last and an out-of-range start themselves, and leave the remaining moves to a
 * helper: rowsAway clamps at the ends of the grid, nearestInDirection scores cells round the
 * torus. Nothing is stored between calls, and -1 means the focus stays.
 */
#include "view/focusnavigation.h"

#include "pipeline/imageentry.h"
#include "view/sortarrangement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// The shorter way round from 0 to offset on a torus of that side, without its sign.
int torusGap(int offset, int side)
{
    // With side 10, an offset of -3 wraps to 7, and the shorter way round is 3.
    const int wrapped = sortArrangement::torusIndex(offset, side);
    return std::min(wrapped, side - wrapped);
}
}

bool focusNavigation::isShown(const imageEntry *entry)
{
    return entry && entry->hasFlag(imageEntry::flagLoaded) && !entry->hasFlag(imageEntry::flagHidden)
           && !entry->hasFlag(imageEntry::flagRemoved);
}

int focusNavigation::step(const QVector<imageEntry *> &sequence, int from, int dir)
{
    // The slot at from is not tested itself, so -1 with dir 1 scans from the first slot, and the
    // size with dir -1 from the last.
    for (int j = from + dir; j >= 0 && j < sequence.size(); j += dir) {
        if (isShown(sequence[j]))
            return j;
    }
    return -1;
}

int focusNavigation::gridTarget(const QVector<imageEntry *> &sequence, int columns, int from, move movement, int pageRows)
{
    const int slotCount = int(sequence.size());
    const int firstShown = step(sequence, -1, 1);
    if (firstShown < 0 || columns <= 0)
        return -1;
    int to = -1;
    if (movement == first)
        to = firstShown;
    else if (movement == last)
        to = step(sequence, slotCount, -1);
    else if (from < 0 || from >= slotCount)
        to = firstShown;
    else if (movement == left)
        to = step(sequence, from, -1);
    else if (movement == right)
        to = step(sequence, from, 1);
    else
        to = rowsAway(sequence, columns, from, movement, pageRows);
    return to == from ? -1 : to;
}

int focusNavigation::rowsAway(const QVector<imageEntry *> &sequence, int columns, int from, move movement, int pageRows)
{
    const int slotCount = int(sequence.size());
    const bool bPage = movement == pageUp || movement == pageDown;
    const int dir = (movement == up || movement == pageUp) ? -1 : 1;
    const int aimed = from + dir * (bPage ? std::max(1, pageRows) : 1) * columns;
    // An arrow does not leave the first or last row; a Page key stops at the ends.
    if (!bPage && (aimed < 0 || from / columns == (slotCount - 1) / columns))
        return -1;
    // With 10 slots in 4 columns, Down from slot 7 aims at 11 and clamps to 9, in the shorter last
    // row.
    const int target = std::clamp(aimed, 0, slotCount - 1);
    if (isShown(sequence[target]))
        return target;
    const int beyond = step(sequence, target, dir);
    if (beyond >= 0)
        return beyond;
    // Nothing beyond: the image nearest the target on the way back, in another row.
    for (int j = target - dir; (j - from) * dir > 0; j -= dir) {
        // Without the row test, Down could end on a neighbour in the row it started from.
        if (isShown(sequence[j]) && j / columns != from / columns)
            return j;
    }
    return -1;
}

int focusNavigation::mapTarget(const QVector<imageEntry *> &cells, int side, int from, move movement, int pageRows)
{
    const int count = int(cells.size());
    const int firstShown = step(cells, -1, 1);
    if (firstShown < 0 || side <= 0 || count != side * side)
        return -1;
    int to = -1;
    if (movement == first)
        to = firstShown;
    else if (movement == last)
        to = step(cells, count, -1);
    else if (from < 0 || from >= count)
        to = firstShown;
    else
        to = nearestInDirection(cells, side, from, movement, pageRows);
    return to == from ? -1 : to;
}

int focusNavigation::nearestInDirection(const QVector<imageEntry *> &cells, int side, int from, move movement,
                                        int pageRows)
{
    const bool bPage = movement == pageUp || movement == pageDown;
    // The inner max keeps the upper bound at 1 or more for a side of 1, as std::clamp needs.
    const int reach = bPage ? std::clamp(pageRows, 1, std::max(1, side / 2)) : 1;
    const bool bHorizontal = movement == left || movement == right;
    const int sign = (movement == right || movement == down || movement == pageDown) ? 1 : -1;
    const int fromColumn = from % side;
    const int fromRow = from / side;
    int best = -1;
    int bestScore = 0;
    int bestAcross = 0;
    for (int i = 0; i < cells.size(); ++i) {
        if (i == from || !isShown(cells[i]))
            continue;
        const int dx = i % side - fromColumn;
        const int dy = i / side - fromRow;
        // How far ahead on the way round in the move's direction, and how far off that line.
        const int along = sortArrangement::torusIndex(sign * (bHorizontal ? dx : dy), side);
        const int across = torusGap(bHorizontal ? dy : dx, side);
        if (along == 0 || across > along)
            continue;
        // Each cell off the line costs twice a cell of wrong distance. With reach 1, an image 3
        // ahead on the line and one 1 ahead and 1 across both score 2; the tie goes to the smaller
        // across.
        const int score = std::abs(along - reach) + 2 * across;
        if (best < 0 || score < bestScore || (score == bestScore && across < bestAcross)) {
            best = i;
            bestScore = score;
            bestAcross = across;
        }
    }
    return best;
}

double focusNavigation::centreShowing(double centre, double start, double pitch, int size)
{
    if (pitch >= size)
        return start + 0.5;
    // Pixel position of the cell's leading edge. With pitch 20, size 100, centre 5 and start 8 it
    // is 110; the far edge overshoots by 30, so the centre moves 1.5 cells to 6.5.
    const double near = (start - centre) * pitch + size / 2;
    if (near < 0)
        return centre + near / pitch;
    if (near + pitch > size)
        return centre + (near + pitch - size) / pitch;
    return centre;
}

int focusNavigation::nearestCopy(int index, double centre, int side)
{
    // Rounds to the nearest whole number of turns, so the result may lie outside 0 to side - 1:
    // index 9 with side 10 and centre 0.5 gives -1.
    return index + side * int(std::floor((centre - 0.5 - index) / side + 0.5));
}
