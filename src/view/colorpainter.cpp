#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/sortarrangement.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// Side of one map cell in the overview map, in pixels.
int overviewCellSize(int shortSide, int mapSide)
{
    return int(0.2 * shortSide / mapSide);
}
} // namespace

double colorPainter::cornerScale(double, double, double pitch, bool) const
{
    return pitch;
}

void colorPainter::paintBackground(QPainter &painter)
{
    context.widget.setPalette(QPalette(context.backgroundColor));
    painter.setPen(context.widget.palette().color(QPalette::WindowText));
    painter.fillRect(context.widget.rect(), context.backgroundColor);
}

void colorPainter::navigate(double panX, double panY, double zoomShiftX, double zoomShiftY,
                            double pitch)
{
    context.view.colorCenter.rx() -= (panX + zoomShiftX) / pitch;
    context.view.colorCenter.ry() -= (panY + zoomShiftY) / pitch;
}

bool colorPainter::isSeen(int, int) const
{
    return true;
}

bool colorPainter::projectCorners(double pitch, bool bSecondPass, bool bFindFocus, int &minX,
                                  int &minY, QPoint &focusCorner)
{
    imageCollection::lockedView &images = context.images;
    const QPointF centre = context.view.colorCenter;
    const int mapSide = images.mapSide();
    const int corners = mapSide + 2;
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    bool bFound = false;
    const imageEntry *focus = images.resolve(context.view.focusEntry);
    // Map rows and columns not yet wrapped onto the torus.
    const int firstRow = int(std::floor(centre.y() - mapSide / 2.0));
    const int firstColumn = int(std::floor(centre.x() - mapSide / 2.0));
    for (int i = 0; i < corners; ++i) {
        const int row = firstRow + i;
        const int torusRow = sortArrangement::torusIndex(row, mapSide);
        const double dy = row - centre.y();
        for (int j = 0; j < corners; ++j) {
            const int column = firstColumn + j;
            const int torusColumn = sortArrangement::torusIndex(column, mapSide);
            const double dx = column - centre.x();
            const double cornerPitch = cornerScale(dx, dy, pitch, bSecondPass);
            int x, y;
            if (bSecondPass) {
                // floor(v + 0.5) for negative v too, by shifting into the positive range.
                x = int(dx * cornerPitch + widgetWidth / 2 + 10000.5) - 10000;
                y = int(dy * cornerPitch + widgetHeight / 2 + 10000.5) - 10000;
            } else {
                x = int(dx * cornerPitch + widgetWidth + 0.5) - widgetWidth / 2;
                y = int(dy * cornerPitch + widgetHeight + 0.5) - widgetHeight / 2;
            }
            images.screenXGrid().at(j, i) = x;
            images.screenYGrid().at(j, i) = y;
            images.torusColumnGrid().at(j, i) = torusColumn;
            images.torusRowGrid().at(j, i) = torusRow;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            if (bFindFocus && !bFound) {
                const imageEntry *entry = images.positionAt(torusColumn, torusRow);
                if (entry && entry == focus && entry->hasFlag(imageEntry::flagLoaded) &&
                    !entry->hasFlag(imageEntry::flagRemoved)) {
                    focusCorner = QPoint(x, y);
                    bFound = true;
                }
            }
        }
    }
    return bFound;
}

void colorPainter::followGesture(double pitch)
{
    viewState &view = context.view;
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    const int mapSide = context.images.mapSide();
    const int overviewCell = overviewCellSize(std::min(widgetWidth, widgetHeight), mapSide);
    // The overview map's box, its margin included.
    const int overviewExtent = overviewCell * mapSide + 10;

    const QPointF delta = view.dragDelta;
    view.dragDelta = QPointF(0, 0);
    const QPoint mouse = view.mousePos;
    const bool bInOverview = mouse.x() > widgetWidth - overviewExtent && mouse.x() < widgetWidth &&
                             mouse.y() > widgetHeight - overviewExtent && mouse.y() < widgetHeight;
    if (view.bOverviewShown && (view.bOverviewDrag || (view.bLeftDown && bInOverview))) {
        view.bOverviewDrag = true;
        if (overviewCell > 0)
            view.colorCenter += QPointF(delta.x() / overviewCell, delta.y() / overviewCell);
    } else {
        const double zoomStep = view.zoom / view.colorLastZoom - 1;
        navigate(delta.x(), delta.y(), (widgetWidth / 2 - mouse.x()) * zoomStep,
                 (widgetHeight / 2 - mouse.y()) * zoomStep, pitch);
    }
}

void colorPainter::paint(QPainter &painter)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    const int corners = mapSide + 2;
    const int shortSide = std::min(context.widget.width(), context.widget.height());
    if (mapSide <= 0 || images.screenXGrid().count() != uint32_t(corners * corners) ||
        images.positionGrid().size() != mapSide * mapSide || shortSide <= 0) {
        entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
        return;
    }

    bool bRecentre = false;
    const double pitch =
        view.adoptOtherPitch(double(shortSide) / mapSide, view.gridPitch, bRecentre);
    view.colorPitch = pitch;

    QPointF &centre = view.colorCenter;
    if (view.bResetColorView) {
        centre = QPointF(mapSide * 0.5, mapSide * 0.5);
        view.colorLastZoom = view.zoom;
        view.bResetColorView = false;
    }

    paintBackground(painter);
    followGesture(pitch);

    int minX = 1000000;
    int minY = 1000000;
    QPoint focusCorner;
    const bool bFound = projectCorners(pitch, false, bRecentre, minX, minY, focusCorner);
    if (bRecentre && bFound) {
        centre.rx() -= (view.focusScreenPos.x() - focusCorner.x()) / pitch;
        centre.ry() -= (view.focusScreenPos.y() - focusCorner.y()) / pitch;
        // The minima carry on from the first pass.
        projectCorners(pitch, true, false, minX, minY, focusCorner);
    }

    entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
    const int visible = paintCells(painter, pitch, minX, minY);
    view.visibleCellCount = visible;
    entryPainter::paintRubberBand(context, painter);
    paintOverview(painter, visible);
    view.colorLastZoom = view.zoom;
}

int colorPainter::paintCells(QPainter &painter, double pitch, int minX, int minY)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    const Array2D &cornerX = images.screenXGrid();
    const Array2D &cornerY = images.screenYGrid();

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
    int rowFrom = 0, rowTo = mapSide, columnFrom = 0, columnTo = mapSide;
    if (widgetWidth > widgetHeight)
        span(minX, widgetWidth, int(minX + mapSide * pitch), int(minX + (mapSide + 1) * pitch),
             columnFrom, columnTo);
    else if (widgetWidth < widgetHeight)
        span(minY, widgetHeight, int(minY + mapSide * pitch), int(minY + (mapSide + 1) * pitch),
             rowFrom, rowTo);

    view.seenCells.fill(0, mapSide * mapSide);
    entryMosaic *mosaic = context.mosaic;
    const QRgb markColour = painter.pen().color().rgba();
    if (mosaic)
        mosaic->begin(context.widget.size());
    int visible = 0;
    const double fill = (100 - context.imageSpacing) / 100.0;
    // The entries lie apart in memory; asking for one a few cells ahead
    // overlaps the waits for them.
    constexpr int prefetchDistance = 8;
    for (int row = rowFrom; row <= rowTo; ++row) {
        for (int column = columnFrom; column <= columnTo; ++column) {
            if (column + prefetchDistance <= columnTo) {
                const imageEntry *ahead =
                    images.positionAt(images.torusColumnGrid().at(column + prefetchDistance, row),
                                      images.torusRowGrid().at(column + prefetchDistance, row));
                if (ahead)
                    __builtin_prefetch(&ahead->flags);
            }
            const int torusColumn = images.torusColumnGrid().at(column, row);
            const int torusRow = images.torusRowGrid().at(column, row);
            // The cell between its four corners, each side at the mean of its two.
            const int left = (cornerX.at(column, row) + cornerX.at(column, row + 1)) / 2;
            const int right = (cornerX.at(column + 1, row) + cornerX.at(column + 1, row + 1)) / 2;
            const int cellWidth = right - left;
            const int top = (cornerY.at(column, row) + cornerY.at(column + 1, row)) / 2;
            const int bottom = (cornerY.at(column, row + 1) + cornerY.at(column + 1, row + 1)) / 2;
            const int cellHeight = bottom - top;
            const int box = int(((cellHeight + cellWidth) * 0.5 + std::min(cellHeight, cellWidth)) *
                                    0.5 * fill +
                                0.5);
            if (box < 1)
                continue;
            const int centreX = left + cellWidth / 2;
            const int centreY = top + cellHeight / 2;
            unsigned char &seen = view.seenCells[torusRow * mapSide + torusColumn];
            if (-(cellWidth / 2) <= centreX && centreX <= widgetWidth + cellWidth / 2 &&
                -(cellHeight / 2) <= centreY && centreY <= widgetHeight + cellHeight / 2) {
                ++visible;
                seen = isSeen(centreX, centreY) ? 1 : 0;
                imageEntry *entry = images.positionAt(torusColumn, torusRow);
                if (mosaic && box <= entryMosaic::largestBox)
                    mosaic->paint(context, painter, torusRow * mapSide + torusColumn, entry, left, top, cellWidth, cellHeight, box, markColour);
                else
                    entryPainter::paint(context, painter, entry, left, top, cellWidth, cellHeight, box);
            } else {
                seen = 0;
            }
        }
    }
    if (mosaic)
        mosaic->finish(painter);
    return visible;
}

void colorPainter::paintOverview(QPainter &painter, int visible)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    const int overviewCell =
        overviewCellSize(std::min(context.widget.width(), context.widget.height()), mapSide);
    if (visible >= mapSide * mapSide || overviewCell <= 0) {
        view.bOverviewShown = false;
        return;
    }
    view.bOverviewShown = true;
    // Every occupied cell shows its thumbnail, hidden entries too.
    QVector<const imageEntry *> cells(images.positionGrid().begin(), images.positionGrid().end());
    const QPoint origin =
        context.overview.paint(painter, context.widget.size(), context.backgroundColor, mapSide,
                               mapSide, overviewCell, overviewCell, cells);
    // The seen cells under a half-transparent white veil, one pixel per cell scaled up.
    QImage veil(mapSide, mapSide, QImage::Format_ARGB32_Premultiplied);
    const QRgb white = qPremultiply(qRgba(255, 255, 255, 128));
    for (int row = 0; row < mapSide; ++row) {
        QRgb *line = reinterpret_cast<QRgb *>(veil.scanLine(row));
        for (int column = 0; column < mapSide; ++column)
            line[column] = view.seenCells[row * mapSide + column] ? white : 0;
    }
    painter.drawImage(QRect(origin, QSize(mapSide * overviewCell, mapSide * overviewCell)), veil);
}
