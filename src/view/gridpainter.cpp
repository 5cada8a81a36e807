#include "view/gridpainter.h"

#include "pipeline/imagecollection.h"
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
bool isGone(const imageEntry *entry)
{
    return entry->hasFlag(imageEntry::flagHidden) || entry->hasFlag(imageEntry::flagRemoved);
}
}

void gridPainter::paint(QPainter &painter, int sortMode)
{
    viewState &view = context.view;
    imageCollection::lockedView &images = context.images;
    const int count = images.entryCount();
    const int W = context.widget.width();
    const int H = context.widget.height();
    const sortArrangement::gridGeometry grid = sortArrangement::gridFor(W, H, count);
    const QVector<imageEntry *> *sequence = nullptr;
    switch (sortMode) {
    case viewModes::sortByName: sequence = &images.byName(); break;
    case viewModes::sortByDate: sequence = &images.byDate(); break;
    case viewModes::sortBySize: sequence = &images.bySize(); break;
    default: break;
    }
    if (!sequence || !grid.isValid()) {
        // Nothing is drawn, so nothing may be hit.
        entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
        return;
    }
    const int c = grid.cell;
    const int columns = grid.columns;
    const int rows = grid.rows;

    bool bRecentre = false;
    double p = view.adoptOtherPitch(c, view.colorPitch, bRecentre);
    if (view.hasFocus() && view.bModeChanged)
        bRecentre = true;
    view.gridPitch = p;

    QPointF &centre = view.gridCenter;
    if (view.bResetGridView) {
        centre = QPointF(columns * 0.5, rows * 0.5);
        view.bResetGridView = false;
    }

    const int sx = int(0.2 * W / columns);
    const int sy = int(0.2 * H / rows);
    const int zx = sx * columns + 10;
    const int zy = sy * rows + 10;

    const QPointF delta = view.dragDelta;
    view.dragDelta = QPointF(0, 0);
    const QPointF c0 = centre;
    const QPoint mouse = view.mousePos;
    const bool bInOverview = mouse.x() > W - zx && mouse.x() < W && mouse.y() > H - zy && mouse.y() < H;
    if (view.bOverviewShown && (view.bOverviewDrag || (view.bLeftDown && bInOverview))) {
        view.bOverviewDrag = true;
        if (sx > 0)
            centre.rx() += delta.x() / sx;
        if (sy > 0)
            centre.ry() += delta.y() / sy;
    } else {
        const double k = view.zoom / view.gridLastZoom - 1;
        centre.rx() -= ((W / 2 - mouse.x()) * k + delta.x()) / p;
        centre.ry() -= ((H / 2 - mouse.y()) * k + delta.y()) / p;
    }

    auto originX = [&] { return int(W / 2 - centre.x() * p); };
    auto originY = [&] { return int(H / 2 - centre.y() * p); };

    if (view.bLeftDown) {
        const int x0 = originX();
        const int y0 = originY();
        if (x0 > 0 || int(columns * p + x0) < W)
            centre.setX(c0.x());
        if (y0 > 0 || int(rows * p + y0) < H)
            centre.setY(c0.y());
    }

    // Keeps the grid's left and top edges at or left of / above the widget's
    // and its right and bottom edges at least where they are at zoom 1.
    auto clampCentre = [&] {
        const int x0 = originX();
        const int y0 = originY();
        const int right = int(columns * p + x0 + 1);
        const int bottom = int(rows * p + y0 + 1);
        const int gw = columns * c;
        const int gh = rows * c;
        int shiftX = right < gw ? gw - right : 0;
        if (x0 + shiftX > 0)
            shiftX -= x0 + shiftX;
        int shiftY = bottom < gh ? gh - bottom : 0;
        if (y0 + shiftY > 0)
            shiftY -= y0 + shiftY;
        centre.rx() -= shiftX / p;
        centre.ry() -= shiftY / p;
    };
    clampCentre();

    const int n = int(sequence->size());
    int x0 = originX();
    int y0 = originY();
    if (const imageEntry *focus = images.resolve(view.focusEntry); bRecentre && focus) {
        for (int i = 0; i < n; ++i) {
            const imageEntry *entry = (*sequence)[i];
            if (entry != focus || isGone(entry))
                continue;
            const int xi = int((i % columns) * p + x0 + 0.5);
            const int yi = int((i / columns) * p + y0 + 0.5);
            centre.rx() -= (view.focusScreenPos.x() - xi) / p;
            centre.ry() -= (view.focusScreenPos.y() - yi) / p;
            clampCentre();
            x0 = originX();
            y0 = originY();
            break;
        }
    }

    entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);

    const double fill = (100 - context.imageSpacing) / 100.0;
    const int P = int(p + 0.5);
    const int box = int(std::floor(p * fill + 0.5));
    int minColumn = columns;
    int minRow = rows;
    int maxColumn = 0;
    int maxRow = 0;
    for (int i = 0; i < n; ++i) {
        imageEntry *entry = (*sequence)[i];
        if (!entry || isGone(entry) || !entry->hasFlag(imageEntry::flagLoaded))
            continue;
        const int xi = int((i % columns) * p + x0 + 0.5);
        const int yi = int((i / columns) * p + y0 + 0.5);
        if (xi <= -p || xi >= W || yi <= -p || yi >= H)
            continue; // off screen: not drawn, so its sharper picture goes
        const int column = int((xi - x0) / p + 0.5);
        const int row = int((yi - y0) / p + 0.5);
        minColumn = std::min(minColumn, column);
        maxColumn = std::max(maxColumn, column);
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
        entryPainter::paint(context, painter, entry, xi, yi, P, P, box);
    }

    entryPainter::paintRubberBand(context, painter);

    const int visibleColumns = std::max(0, maxColumn - minColumn + 1);
    const int visibleRows = std::max(0, maxRow - minRow + 1);
    const int shown = count - images.counts().hiddenTotal();
    if (visibleColumns * visibleRows < shown && sx > 0 && sy > 0) {
        view.bOverviewShown = true;
        QVector<const imageEntry *> cells(n, nullptr);
        for (int i = 0; i < n; ++i) {
            const imageEntry *entry = (*sequence)[i];
            if (entry && !isGone(entry))
                cells[i] = entry;
        }
        const QPoint origin = context.overview.paint(painter, QSize(W, H), context.backgroundColor, columns, rows,
                                                     sx, sy, cells);
        const QRect area(origin.x() + minColumn * sx, origin.y() + minRow * sy, visibleColumns * sx, visibleRows * sy);
        painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(area);
        painter.fillRect(area, QColor(255, 255, 255, 128));
    } else {
        view.bOverviewShown = false;
    }

    view.gridLastZoom = view.zoom;
}
