/*
 * Draws the entries of one sort order as a grid of square cells, entry i in column i % columns and
 * row i / columns. The view is held as a centre in cell units and a pitch in pixels, and the
 * grid's left and top edges are worked out from these two. One paint settles the geometry, moves
 * the centre for the gesture, clamps it, recentres it on the focus entry if asked, and only then
 * draws cells, rubber band and overview map. The centre, last zoom and overview flags stay in the
 * view state for the next paint.
 */
#include "view/gridpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/sortarrangement.h"
#include "view/viewmodes.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// Dereferences entry, so callers rule out null first.
bool isGone(const imageEntry *entry)
{
    return entry->hasFlag(imageEntry::flagHidden) || entry->hasFlag(imageEntry::flagRemoved);
}
} // namespace

// Points into the collection's own order instead of copying it, so the result is good only while
// the collection stays locked.
const QVector<imageEntry *> *gridPainter::sequenceFor(int sortMode) const
{
    imageCollection::lockedView &images = context.images;
    switch (sortMode) {
    case viewModes::sortByName:
        return &images.byName();
    case viewModes::sortByDate:
        return &images.byDate();
    case viewModes::sortBySize:
        return &images.bySize();
    case viewModes::sortByDateTaken:
        return &images.byDateTaken();
    default:
        return nullptr;
    }
}

void gridPainter::paint(QPainter &painter, int sortMode)
{
    viewState &view = context.view;
    layout grid;
    grid.widgetWidth = context.widget.width();
    grid.widgetHeight = context.widget.height();
    const sortArrangement::gridGeometry geometry =
        sortArrangement::gridFor(grid.widgetWidth, grid.widgetHeight, context.images.entryCount());
    const QVector<imageEntry *> *sequence = sequenceFor(sortMode);
    if (!sequence || !geometry.isValid()) {
        // Nothing is drawn, so nothing may be hit.
        entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
        return;
    }
    grid.cellSize = geometry.cell;
    grid.columns = geometry.columns;
    grid.rows = geometry.rows;

    bool bRecentre = false;
    grid.pitch = view.adoptOtherPitch(grid.cellSize, view.colorPitch, bRecentre);
    if (view.hasFocus() && view.bModeChanged)
        bRecentre = true;
    view.gridPitch = grid.pitch;

    // The centre counts cells, not pixels: a grid of 10 x 6 gets (5, 3), which puts its middle in
    // the middle of the widget at any pitch.
    if (view.bResetGridView) {
        view.gridCenter = QPointF(grid.columns * 0.5, grid.rows * 0.5);
        view.bResetGridView = false;
    }

    // The map takes at most a fifth of the widget each way. 30 columns in 1000 pixels give
    // int(6.67) = 6 pixels a cell; 250 columns give 0, and paintOverview then leaves the map out.
    grid.overviewCellWidth = int(0.2 * grid.widgetWidth / grid.columns);
    grid.overviewCellHeight = int(0.2 * grid.widgetHeight / grid.rows);

    // The order matters: the clamp has to see the centre the gesture left, and recentring clamps
    // again itself. Drawing comes after all three because cell positions follow from the centre.
    followGesture(grid);
    clampCentre(grid);
    if (bRecentre)
        recentreOnFocus(grid, *sequence);

    entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
    const cellRange drawnCells = paintCells(painter, grid, *sequence);
    entryPainter::paintRubberBand(context, painter);
    paintOverview(painter, grid, *sequence, drawnCells);

    // Stored last, as followGesture measures the zoom step against it; left stale, the same step
    // would be applied again at the next paint.
    view.gridLastZoom = view.zoom;
}

void gridPainter::followGesture(const layout &grid)
{
    viewState &view = context.view;
    QPointF &centre = view.gridCenter;
    const int widgetWidth = grid.widgetWidth;
    const int widgetHeight = grid.widgetHeight;
    const double pitch = grid.pitch;
    // The overview map's box, its margin included.
    const int overviewWidth = grid.overviewCellWidth * grid.columns + 10;
    const int overviewHeight = grid.overviewCellHeight * grid.rows + 10;

    // Taken and zeroed at once, so a repaint without new mouse movement does not pan a second
    // time.
    const QPointF delta = view.dragDelta;
    view.dragDelta = QPointF(0, 0);
    const QPointF centreBefore = centre;
    const QPoint mouse = view.mousePos;
    const bool bInOverview = mouse.x() > widgetWidth - overviewWidth && mouse.x() < widgetWidth &&
                             mouse.y() > widgetHeight - overviewHeight && mouse.y() < widgetHeight;
    // Once begun inside the map, bOverviewDrag keeps the drag going when the mouse leaves the box.
    // bOverviewShown still tells what the previous paint did, since paintOverview runs later.
    if (view.bOverviewShown && (view.bOverviewDrag || (view.bLeftDown && bInOverview))) {
        view.bOverviewDrag = true;
        // In the map the centre moves with the mouse, in the grid against it: 12 pixels at 6 per
        // cell are 2 cells.
        if (grid.overviewCellWidth > 0)
            centre.rx() += delta.x() / grid.overviewCellWidth;
        if (grid.overviewCellHeight > 0)
            centre.ry() += delta.y() / grid.overviewCellHeight;
    } else {
        // Keeps the cell under the mouse in place. Width 1000, mouse at 700, zoom 1 to 2 and pitch
        // 100 to 200: the step is 1 and the centre gains 200 / 200 = 1 cell. The mouse was 2 cells
        // right of the centre and is now 1, so it points at the same spot.
        const double zoomStep = view.zoom / view.gridLastZoom - 1;
        centre.rx() -= ((widgetWidth / 2 - mouse.x()) * zoomStep + delta.x()) / pitch;
        centre.ry() -= ((widgetHeight / 2 - mouse.y()) * zoomStep + delta.y()) / pitch;
    }

    if (view.bLeftDown) {
        // Measured with the centre already moved. Each axis is undone by itself, so a drag blocked
        // sideways can still move up or down.
        const int left = gridLeft(grid);
        const int top = gridTop(grid);
        if (left > 0 || int(grid.columns * pitch + left) < widgetWidth)
            centre.setX(centreBefore.x());
        if (top > 0 || int(grid.rows * pitch + top) < widgetHeight)
            centre.setY(centreBefore.y());
    }
}

int gridPainter::gridLeft(const layout &grid) const
{
    // With width 800, centre 5 and pitch 100 the edge lies at 400 - 500 = -100, one cell beyond
    // the widget's left side.
    return int(grid.widgetWidth / 2 - context.view.gridCenter.x() * grid.pitch);
}

int gridPainter::gridTop(const layout &grid) const
{
    return int(grid.widgetHeight / 2 - context.view.gridCenter.y() * grid.pitch);
}

void gridPainter::clampCentre(const layout &grid)
{
    QPointF &centre = context.view.gridCenter;
    const double pitch = grid.pitch;
    const int left = gridLeft(grid);
    const int top = gridTop(grid);
    const int right = int(grid.columns * pitch + left + 1);
    const int bottom = int(grid.rows * pitch + top + 1);
    const int widthAtZoomOne = grid.columns * grid.cellSize;
    const int heightAtZoomOne = grid.rows * grid.cellSize;
    // First pushes the right edge out to its place at zoom 1, then lets the left edge win. 10
    // columns of 100 at pitch 50 with left 100: right is 601, the shift 399, left would be 499, so
    // the shift ends at -100 and left at 0.
    int shiftX = right < widthAtZoomOne ? widthAtZoomOne - right : 0;
    if (left + shiftX > 0)
        shiftX -= left + shiftX;
    int shiftY = bottom < heightAtZoomOne ? heightAtZoomOne - bottom : 0;
    if (top + shiftY > 0)
        shiftY -= top + shiftY;
    // Subtracted because a smaller centre moves the grid right and down.
    centre.rx() -= shiftX / pitch;
    centre.ry() -= shiftY / pitch;
}

void gridPainter::recentreOnFocus(const layout &grid, const QVector<imageEntry *> &sequence)
{
    viewState &view = context.view;
    const imageEntry *focus = context.images.resolve(view.focusEntry);
    if (!focus)
        return;
    const double pitch = grid.pitch;
    const int slotCount = int(sequence.size());
    for (int i = 0; i < slotCount; ++i) {
        const imageEntry *entry = sequence[i];
        if (entry != focus || isGone(entry))
            continue;
        // Must round as paintCells does, so that this is the pixel the cell would be drawn at.
        const int cellX = int((i % grid.columns) * pitch + gridLeft(grid) + 0.5);
        const int cellY = int((i / grid.columns) * pitch + gridTop(grid) + 0.5);
        // A cell at 300 that belongs at 500 with pitch 100 lowers the centre by 2, moving the grid
        // 200 pixels right. The clamp afterwards may keep it from getting all the way.
        view.gridCenter.rx() -= (view.focusScreenPos.x() - cellX) / pitch;
        view.gridCenter.ry() -= (view.focusScreenPos.y() - cellY) / pitch;
        clampCentre(grid);
        return;
    }
}

gridPainter::cellRange gridPainter::paintCells(QPainter &painter, const layout &grid,
                                               const QVector<imageEntry *> &sequence)
{
    const double pitch = grid.pitch;
    const int left = gridLeft(grid);
    const int top = gridTop(grid);
    const double fill = (100 - context.imageSpacing) / 100.0;
    const int cellPixels = int(pitch + 0.5);
    const int box = int(std::floor(pitch * fill + 0.5));
    // Starts inverted, minimum above maximum, so the first drawn cell sets all four bounds and a
    // paint that draws nothing yields zero visible columns and rows.
    cellRange drawnCells{grid.columns, grid.rows, 0, 0};
    // Small boxes go through the mosaic when there is one; its begin and finish must enclose the
    // whole loop.
    entryMosaic *mosaic = box <= entryMosaic::largestBox ? context.mosaic : nullptr;
    const QRgb markColour = painter.pen().color().rgba();
    if (mosaic)
        mosaic->begin(context.widget.size());
    const int slotCount = int(sequence.size());
    for (int i = 0; i < slotCount; ++i) {
        imageEntry *entry = sequence[i];
        // A skipped entry leaves its cell empty; the position comes from i, so later entries do
        // not move up.
        if (!entry || isGone(entry) || !entry->hasFlag(imageEntry::flagLoaded))
            continue;
        const int cellX = int((i % grid.columns) * pitch + left + 0.5);
        const int cellY = int((i / grid.columns) * pitch + top + 0.5);
        if (cellX <= -pitch || cellX >= grid.widgetWidth || cellY <= -pitch ||
            cellY >= grid.widgetHeight)
            continue; // off screen: not drawn, so its sharper picture goes
        // Undoes the pixel rounding: at pitch 33.3 and left 0, column 2 is drawn at 67, and 67 /
        // 33.3 + 0.5 = 2.51 gives 2 again.
        const int column = int((cellX - left) / pitch + 0.5);
        const int row = int((cellY - top) / pitch + 0.5);
        drawnCells.minColumn = std::min(drawnCells.minColumn, column);
        drawnCells.maxColumn = std::max(drawnCells.maxColumn, column);
        drawnCells.minRow = std::min(drawnCells.minRow, row);
        drawnCells.maxRow = std::max(drawnCells.maxRow, row);
        if (mosaic)
            mosaic->paint(context, painter, i, entry, cellX, cellY, cellPixels, cellPixels, box, markColour);
        else
            entryPainter::paint(context, painter, entry, cellX, cellY, cellPixels, cellPixels, box);
    }
    if (mosaic)
        mosaic->finish(painter);
    return drawnCells;
}

void gridPainter::paintOverview(QPainter &painter, const layout &grid,
                                const QVector<imageEntry *> &sequence, const cellRange &drawnCells)
{
    viewState &view = context.view;
    const int visibleColumns = std::max(0, drawnCells.maxColumn - drawnCells.minColumn + 1);
    const int visibleRows = std::max(0, drawnCells.maxRow - drawnCells.minRow + 1);
    const int shown = context.images.entryCount() - context.images.counts().hiddenTotal();
    const int cellWidth = grid.overviewCellWidth;
    const int cellHeight = grid.overviewCellHeight;
    // The cells of the drawn rectangle are compared with the number of shown entries, so empty
    // cells inside it count too.
    if (visibleColumns * visibleRows >= shown || cellWidth <= 0 || cellHeight <= 0) {
        view.bOverviewShown = false;
        return;
    }
    view.bOverviewShown = true;
    const int slotCount = int(sequence.size());
    // Gone entries stay null instead of being left out, which keeps slot numbers equal to those of
    // the grid.
    QVector<const imageEntry *> cells(slotCount, nullptr);
    for (int i = 0; i < slotCount; ++i) {
        const imageEntry *entry = sequence[i];
        if (entry && !isGone(entry))
            cells[i] = entry;
    }
    const QPoint origin = context.overview.paint(
        painter, QSize(grid.widgetWidth, grid.widgetHeight), context.backgroundColor, grid.columns,
        grid.rows, cellWidth, cellHeight, cells);
    const QRect area(origin.x() + drawnCells.minColumn * cellWidth,
                     origin.y() + drawnCells.minRow * cellHeight, visibleColumns * cellWidth,
                     visibleRows * cellHeight);
    // Set after the map is painted, because that sets a pen of its own. It also leaves no brush,
    // so drawRect gives just the outline.
    painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(area);
    painter.fillRect(area, QColor(255, 255, 255, 128));
}
