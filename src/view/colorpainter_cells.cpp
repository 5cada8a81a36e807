#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/painthelpers.h"
#include "view/paintcontext.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

// The window's cells: which of them are drawn, where each lies, and the
// drawing of them on a projection that is no lattice.

colorPainter::windowSpan colorPainter::spanOf(double pitch, int minX, int minY) const
{
    const int mapSide = context.images.mapSide();
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    // Along the longer side only one copy of each map column (row) is drawn
    // while the map fits, the duplicate dropped where it would show.
    auto span = [&](int minV, int size, int first, int firstBeyond, int &from, int &to) {
        if (mapSide + 1 <= size / pitch) {
            if (minV < size - firstBeyond) {
                from = 1;
                to = mapSide;
            } else {
                from = 0;
                to = mapSide - 1;
            }
        } else if (minV >= 0) {
            if (first >= size) {
                from = 0;
                to = mapSide;
            } else {
                from = 0;
                to = mapSide - 1;
            }
        } else {
            if (firstBeyond >= size) {
                from = 0;
                to = mapSide;
            } else {
                from = 1;
                to = mapSide;
            }
        }
    };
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
    const int right = (corners.xTop[column + 1] + corners.xBottom[column + 1]) / 2;
    at.width = right - at.left;
    at.top = (corners.yTop[column] + corners.yTop[column + 1]) / 2;
    const int bottom = (corners.yBottom[column] + corners.yBottom[column + 1]) / 2;
    at.height = bottom - at.top;
    at.box = int(((at.height + at.width) * 0.5 + std::min(at.height, at.width)) * 0.5 * fill + 0.5);
    at.centreX = at.left + at.width / 2;
    at.centreY = at.top + at.height / 2;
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
        if (window.columnFrom == 0)
            replay(row, 0);
        if (window.columnTo == mapSide)
            replay(row, mapSide);
    }
}

int colorPainter::paintCells(QPainter &painter, double pitch, int minX, int minY)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    cellArea = context.widget.size();
    const windowSpan window = spanOf(pitch, minX, minY);
    view.seenCells.fill(0, mapSide * mapSide);
    const double fill = (100 - context.imageSpacing) / 100.0;
    if (hasLatticeCorners())
        return paintLatticeCells(painter, window, fill);
    entryMosaic *mosaic = context.mosaic;
    const QRgb markColour = painter.pen().color().rgba();
    if (mosaic)
        mosaic->begin(context.widget.size());
    const imageEntry *focus = images.resolve(view.focusEntry);

    // Helpers find the bands' visible cells, their seen marks and which of
    // their entries show; this thread draws the bands in order as they come.
    constexpr int rowsPerBand = 8;
    const int rows = window.rowTo - window.rowFrom + 1;
    const int bandCount = std::clamp(rows / rowsPerBand, 1, 6 * paintHelpers::shared().threadCount());
    if (int(cellBands.size()) < bandCount)
        cellBands.resize(std::size_t(bandCount));
    std::unique_ptr<std::atomic<int>[]> states(new std::atomic<int>[std::size_t(bandCount)]);
    enum { untaken, taken, found };
    for (int band = 0; band < bandCount; ++band)
        states[std::size_t(band)].store(untaken, std::memory_order_relaxed);
    auto take = [&](int band) {
        int expected = untaken;
        return states[std::size_t(band)].compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
    };
    auto gather = [&](int band) {
        gatherBand(window, fill, window.rowFrom + rows * band / bandCount,
                   window.rowFrom + rows * (band + 1) / bandCount - 1, cellBands[std::size_t(band)]);
        states[std::size_t(band)].store(found, std::memory_order_release);
    };
    int visible = 0;
    auto drawBands = [&] {
        for (int band = 0; band < bandCount; ++band) {
            if (take(band))
                gather(band);
            for (int spins = 0; states[std::size_t(band)].load(std::memory_order_acquire) != found; ++spins) {
                if (spins > 64)
                    std::this_thread::yield();
            }
            const cellBand &cells = cellBands[std::size_t(band)];
            visible += cells.visible;
            constexpr std::size_t prepareDistance = 12;
            const std::size_t count = cells.cells.size();
            for (std::size_t i = 0; i < count; ++i) {
                const shownCell &cell = cells.cells[i];
                if (mosaic && i + prepareDistance < count) {
                    const shownCell &ahead = cells.cells[i + prepareDistance];
                    mosaic->prepare(ahead.left, ahead.top, ahead.width, ahead.height);
                }
                if (mosaic && cell.box <= entryMosaic::largestBox) {
                    // The focus entry's drawing draws the layer first.
                    if (cell.entry == focus)
                        clipFor(painter, false, 0, 0, 0, 0, 0);
                    mosaic->paintShown(context, painter, cell.cell, cell.entry, cell.left, cell.top, cell.width,
                                       cell.height, cell.box, markColour, cell.bMarked);
                } else {
                    clipFor(painter, cell.entry != focus, cell.left, cell.top, cell.width, cell.height, cell.box);
                    entryPainter::paint(context, painter, cell.entry, cell.left, cell.top, cell.width, cell.height,
                                        cell.box);
                }
            }
        }
    };
    if (bandCount == 1)
        drawBands();
    else
        paintHelpers::shared().run(bandCount, [&](int band) { if (take(band)) gather(band); }, drawBands);
    clipFor(painter, false, 0, 0, 0, 0, 0);
    replaySeen(window, fill);
    if (mosaic)
        mosaic->finish(painter, openArea());
    return visible;
}

void colorPainter::gatherBand(const windowSpan &window, double fill, int rowFrom, int rowTo, cellBand &band) const
{
    imageCollection::lockedView &images = context.images;
    const int mapSide = images.mapSide();
    band.cells.clear();
    band.visible = 0;
    // The entries lie apart in memory; asking for one a few cells ahead
    // overlaps the waits for them.
    constexpr int prefetchDistance = 16;
    constexpr quint32 shownFlags = imageEntry::flagHidden | imageEntry::flagRemoved | imageEntry::flagLoaded;
    unsigned char *seenCells = context.view.seenCells.data();
    imageEntry *const *positions = &images.positionAt(0, 0);
    for (int row = rowFrom; row <= rowTo; ++row) {
        // Blocks no cell of which can be visible are stepped over.
        const char *shownInRow = &blockShown[std::size_t(row / blockSide) * std::size_t(blockColumns)];
        const cornerRows corners = cornerRowsOf(row);
        const int *torusColumns = &images.torusColumnGrid().at(0, uint32_t(row));
        const int *torusRows = &images.torusRowGrid().at(0, uint32_t(row));
        // The window's first and last rows and columns show map cells twice:
        // replaySeen marks those, here they would race between bands.
        const bool bEdgeRow = row == 0 || row == mapSide;
        for (int column = window.columnFrom; column <= window.columnTo; ++column) {
            if (!shownInRow[column / blockSide]) {
                column = (column / blockSide + 1) * blockSide - 1;
                continue;
            }
            if (column + prefetchDistance <= window.columnTo) {
                const imageEntry *ahead = positions[torusRows[column + prefetchDistance] * mapSide +
                                                    torusColumns[column + prefetchDistance]];
                if (ahead)
                    __builtin_prefetch(&ahead->flags);
            }
            const cellPlace at = placeOf(corners, column, fill);
            if (at.box < 1)
                continue;
            const int cell = torusRows[column] * mapSide + torusColumns[column];
            const bool bEdge = bEdgeRow || column == 0 || column == mapSide;
            if (!at.bVisible) {
                if (!bEdge)
                    seenCells[cell] = 0;
                continue;
            }
            ++band.visible;
            if (!bEdge)
                seenCells[cell] = isSeen(at.centreX, at.centreY) ? 1 : 0;
            imageEntry *entry = positions[cell];
            if (!entry || (entry->flags & shownFlags) != imageEntry::flagLoaded)
                continue;
            band.cells.push_back(shownCell{entry, at.left, at.top, at.width, at.height, cell, at.box,
                                           entryPainter::isMarked(*entry)});
        }
    }
}
