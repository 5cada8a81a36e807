/*
 * Chooses which window cells are drawn, works out each one's rectangle and records for each map
 * cell whether it is seen. paintCells zeroes the seen marks, gets the range of rows and columns
 * from spanOf and passes it to the lattice or the shared painter. A cell's rectangle comes from
 * its four corners in the screen grids, so these must be filled first and reach one line past the
 * last cell. gatherBand turns a run of rows into a list of cells to draw, and leaves the marks of
 * cells shown twice to replaySeen.
 */
#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <limits>

// The window's cells: which of them are drawn and where each lies.

colorPainter::windowSpan colorPainter::spanOf(double pitch, int minX, int minY) const
{
    const int mapSide = context.images.mapSide();
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    // Along the longer side only one copy of each map column (row) is drawn
    // while the map fits, the duplicate dropped where it would show.
    auto span = [&](int minV, int size, int first, int firstBeyond, int &from, int &to) {
        // The window has mapSide + 1 cells each way, the first and last showing the same map line.
        // When all of them fit, the copy on the side with the smaller margin goes: with mapSide
        // 10, pitch 90, size 1000 and minV 2, firstBeyond is 992, so 2 < 8 holds and cells 1 to 10
        // are drawn.
        if (mapSide + 1 <= size / pitch) {
            if (minV < size - firstBeyond) {
                from = 1;
                to = mapSide;
            } else {
                from = 0;
                to = mapSide - 1;
            }
        } else if (minV >= 0) {
            // The last cell starts at or past the edge here, so both ends can stay in the range
            // without the map line showing twice.
            if (first >= size) {
                from = 0;
                to = mapSide;
            } else {
                from = 0;
                to = mapSide - 1;
            }
        } else {
            // Both copies stay while each is cut by an edge. With mapSide 10, pitch 95 and size
            // 1000, minV -20 puts firstBeyond at 1025 and keeps 0 to 10; minV -50 puts it at 995,
            // so the last copy is whole and the cut first one is dropped.
            if (firstBeyond >= size) {
                from = 0;
                to = mapSide;
            } else {
                from = 1;
                to = mapSide;
            }
        }
    };
    // Only the longer side is narrowed; the shorter one, and both sides of a square widget, keep
    // the full 0 to mapSide.
    windowSpan window{0, mapSide, 0, mapSide};
    if (widgetWidth > widgetHeight)
        span(minX, widgetWidth, int(minX + mapSide * pitch), int(minX + (mapSide + 1) * pitch),
             window.columnFrom, window.columnTo);
    else if (widgetWidth < widgetHeight)
        span(minY, widgetHeight, int(minY + mapSide * pitch), int(minY + (mapSide + 1) * pitch),
             window.rowFrom, window.rowTo);
    return window;
}

colorPainter::cornerRows colorPainter::cornerRowsOf(int row) const
{
    // The row's lower corners are grid row + 1, so row mapSide reads grid row mapSide + 1.
    Array2D &cornerX = context.images.screenXGrid();
    Array2D &cornerY = context.images.screenYGrid();
    return cornerRows{&cornerX.at(0, uint32_t(row)), &cornerX.at(0, uint32_t(row + 1)),
                      &cornerY.at(0, uint32_t(row)), &cornerY.at(0, uint32_t(row + 1))};
}

inline colorPainter::cellPlace colorPainter::placeOf(const cornerRows &corners, int column, double fill) const
{
    // The cell between its four corners, each side at the mean of its two.
    cellPlace at;
    at.left = (corners.xTop[column] + corners.xBottom[column]) / 2;
    // This is the same expression that gives the next cell its left side, so neighbours in a row
    // meet without gap or overlap whatever the division drops.
    const int right = (corners.xTop[column + 1] + corners.xBottom[column + 1]) / 2;
    at.width = right - at.left;
    at.top = (corners.yTop[column] + corners.yTop[column + 1]) / 2;
    const int bottom = (corners.yBottom[column] + corners.yBottom[column + 1]) / 2;
    at.height = bottom - at.top;
    at.box = boxOf(at.width, at.height, fill);
    at.centreX = at.left + at.width / 2;
    at.centreY = at.top + at.height / 2;
    // The centre may lie up to half a cell outside the widget. A cell 20 wide at left -20 has its
    // centre at -10 and still counts; at left -21 it does not. cellArea must already be the
    // current widget size.
    at.bVisible = -(at.width / 2) <= at.centreX && at.centreX <= cellArea.width() + at.width / 2 &&
                  -(at.height / 2) <= at.centreY && at.centreY <= cellArea.height() + at.height / 2;
    return at;
}

void colorPainter::replaySeen(const windowSpan &window, double fill)
{
    imageCollection::lockedView &images = context.images;
    const int mapSide = images.mapSide();
    // A map cell shown twice (first and last window row or column) is seen as
    // its last showing says; the stepped-over ones among those count again.
    auto replay = [&](int row, int column) {
        // Runs in window order, so of several showings the last one with a box of at least 1
        // leaves its mark.
        const cellPlace at = placeOf(cornerRowsOf(row), column, fill);
        if (at.box < 1)
            return;
        const int torusColumn = images.torusColumnGrid().at(column, row);
        const int torusRow = images.torusRowGrid().at(column, row);
        context.view.seenCells[torusRow * mapSide + torusColumn] =
            at.bVisible && isSeen(at.centreX, at.centreY) ? 1 : 0;
    };
    for (int row = window.rowFrom; row <= window.rowTo; ++row) {
        if (row == 0 || row == mapSide) {
            for (int column = window.columnFrom; column <= window.columnTo; ++column)
                replay(row, column);
            continue;
        }
        // In the rows between, only the two outermost columns can repeat a map cell, and only
        // those inside the window's range are replayed.
        if (window.columnFrom == 0)
            replay(row, 0);
        if (window.columnTo == mapSide)
            replay(row, mapSide);
    }
}

int colorPainter::paintCells(QPainter &painter, double pitch, int minX, int minY)
{
    const int mapSide = context.images.mapSide();
    // placeOf tests visibility against this size, so it is set before any cell is placed.
    cellArea = context.widget.size();
    const windowSpan window = spanOf(pitch, minX, minY);
    // One byte per map cell, row by row. Everything starts unseen because the painters step over
    // whole rows or blocks without writing their marks.
    context.view.seenCells.fill(0, mapSide * mapSide);
    // The spacing is a percentage of the cell: 10 gives a fill of 0.9.
    const double fill = (100 - context.imageSpacing) / 100.0;
    if (hasLatticeCorners())
        return paintLatticeCells(painter, window, fill);
    return paintSharedCells(painter, window, fill);
}

void colorPainter::gatherBand(const bandContext &paint, int rowFrom, int rowTo, cellBand &band) const
{
    imageCollection::lockedView &images = context.images;
    const int mapSide = images.mapSide();
    const windowSpan &window = paint.window;
    band.cells.clear();
    band.visible = 0;
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    // The entries lie apart in memory; asking for one a few cells ahead
    // overlaps the waits for them.
    constexpr int prefetchDistance = 16;
    // Masking with all three and comparing with flagLoaded passes an entry that is loaded and
    // neither hidden nor removed.
    constexpr quint32 shownFlags = imageEntry::flagHidden | imageEntry::flagRemoved | imageEntry::flagLoaded;
    unsigned char *seenCells = context.view.seenCells.data();
    // Indexed below as row * mapSide + column, which relies on the positions lying row by row
    // without gaps.
    imageEntry *const *positions = &images.positionAt(0, 0);
    for (int row = rowFrom; row <= rowTo; ++row) {
        // Blocks no cell of which can be visible are stepped over.
        const char *shownInRow = &blockShown[std::size_t(row / blockSide) * std::size_t(blockColumns)];
        const cornerRows corners = cornerRowsOf(row);
        const int *torusColumns = &images.torusColumnGrid().at(0, uint32_t(row));
        const int *torusRows = &images.torusRowGrid().at(0, uint32_t(row));
        // The window's first and last rows and columns show map cells twice:
        // replaySeen marks those, and only the paint thread reads their looks.
        const bool bEdgeRow = row == 0 || row == mapSide;
        for (int column = window.columnFrom; column <= window.columnTo; ++column) {
            if (!shownInRow[column / blockSide]) {
                // Moves to the block's last column, and the loop's increment enters the next
                // block. With a blockSide of 8, column 1 becomes 7 and then 8.
                column = (column / blockSide + 1) * blockSide - 1;
                continue;
            }
            if (column + prefetchDistance <= window.columnTo) {
                const imageEntry *ahead = positions[torusRows[column + prefetchDistance] * mapSide +
                                                    torusColumns[column + prefetchDistance]];
                if (ahead)
                    __builtin_prefetch(&ahead->flags);
            }
            const cellPlace at = placeOf(corners, column, paint.fill);
            if (at.box < 1)
                continue;
            const int cell = torusRows[column] * mapSide + torusColumns[column];
            const bool bEdge = bEdgeRow || column == 0 || column == mapSide;
            if (!at.bVisible) {
                if (!bEdge)
                    seenCells[cell] = 0;
                continue;
            }
            // Counts visible cells before looking at the entry, so empty positions and entries not
            // shown are included.
            ++band.visible;
            if (!bEdge)
                seenCells[cell] = isSeen(at.centreX, at.centreY) ? 1 : 0;
            imageEntry *entry = positions[cell];
            if (!entry || (entry->flags & shownFlags) != imageEntry::flagLoaded)
                continue;
            shownCell shown{entry, at.left, at.top, at.width, at.height, cell, at.box, {}, cellKind::picture,
                            entryPainter::isMarked(*entry)};
            if (paint.mosaic && at.box <= entryMosaic::largestBox) {
                // mustLook stands unless something better is known: the focus entry gets its own
                // kind, and edge cells keep mustLook because placedFor is not asked about them.
                shown.kind = cellKind::mustLook;
                if (entry == paint.focus) {
                    shown.kind = cellKind::focus;
                } else if (!bEdge) {
                    switch (paint.mosaic->placedFor(cell, entry, paint.generation, context.view.focusEntry, at.left,
                                                    at.top, at.width, at.height, at.box, shown.placed)) {
                    case entryMosaic::placing::placed:
                        shown.kind = cellKind::placed;
                        break;
                    case entryMosaic::placing::nothing:
                        shown.kind = cellKind::nothing;
                        break;
                    case entryMosaic::placing::mustLook:
                        break;
                    }
                }
                // Only cells meant for the mosaic widen the range of pixel rows; larger pictures
                // do not touch it.
                lowest = std::min(lowest, at.top);
                highest = std::max(highest, at.top + at.height);
            }
            band.cells.push_back(shown);
        }
    }
    // A picture centred in its cell and its mark reach a few pixels beyond it.
    constexpr int reach = 2 * entryMosaic::largestBox + 2;
    // A band without mosaic cells gets 0 to -1, an empty range.
    band.lowestRow = lowest == std::numeric_limits<int>::max() ? 0 : lowest - reach;
    band.highestRow = highest == std::numeric_limits<int>::min() ? -1 : highest + reach;
}
