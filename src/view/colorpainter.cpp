#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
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

double colorPainter::cornerScale(double, double, double p, bool) const
{
    return p;
}

void colorPainter::paintBackground(QPainter &painter)
{
    context.widget.setPalette(QPalette(context.backgroundColor));
    painter.setPen(context.widget.palette().color(QPalette::WindowText));
    painter.fillRect(context.widget.rect(), context.backgroundColor);
}

void colorPainter::navigate(double dx, double dy, double ex, double ey, double p)
{
    context.view.colorCenter.rx() -= (dx + ex) / p;
    context.view.colorCenter.ry() -= (dy + ey) / p;
}

bool colorPainter::isSeen(int, int) const
{
    return true;
}

bool colorPainter::projectCorners(double p, bool bSecondPass, bool bFindFocus, int &minX, int &minY,
                                  QPoint &focusCorner)
{
    imageCollection::lockedView &images = context.images;
    const QPointF centre = context.view.colorCenter;
    const int n = images.mapSide();
    const int corners = n + 2;
    const int W = context.widget.width();
    const int H = context.widget.height();
    bool bFound = false;
    const imageEntry *focus = images.resolve(context.view.focusEntry);
    const int row0 = int(std::floor(centre.y() - n / 2.0));
    const int column0 = int(std::floor(centre.x() - n / 2.0));
    for (int i = 0; i < corners; ++i) {
        const int r = row0 + i;
        const int torusRow = sortArrangement::torusIndex(r, n);
        const double dy = r - centre.y();
        for (int j = 0; j < corners; ++j) {
            const int q = column0 + j;
            const int torusColumn = sortArrangement::torusIndex(q, n);
            const double dx = q - centre.x();
            const double s = cornerScale(dx, dy, p, bSecondPass);
            int x, y;
            if (bSecondPass) {
                // floor(v + 0.5) for negative v too, by shifting into the positive range.
                x = int(dx * s + W / 2 + 10000.5) - 10000;
                y = int(dy * s + H / 2 + 10000.5) - 10000;
            } else {
                x = int(dx * s + W + 0.5) - W / 2;
                y = int(dy * s + H + 0.5) - H / 2;
            }
            images.screenXGrid().at(j, i) = x;
            images.screenYGrid().at(j, i) = y;
            images.torusColumnGrid().at(j, i) = torusColumn;
            images.torusRowGrid().at(j, i) = torusRow;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            if (bFindFocus && !bFound) {
                const imageEntry *entry = images.positionAt(torusColumn, torusRow);
                if (entry && entry == focus && entry->hasFlag(imageEntry::flagLoaded)
                    && !entry->hasFlag(imageEntry::flagRemoved)) {
                    focusCorner = QPoint(x, y);
                    bFound = true;
                }
            }
        }
    }
    return bFound;
}

void colorPainter::paint(QPainter &painter)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int n = images.mapSide();
    const int corners = n + 2;
    const int W = context.widget.width();
    const int H = context.widget.height();
    const int m = std::min(W, H);
    if (n <= 0 || images.screenXGrid().count() != uint32_t(corners * corners)
        || images.positionGrid().size() != n * n || m <= 0) {
        entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
        return;
    }

    const double c = double(m) / n;
    bool bRecentre = false;
    const double p = view.adoptOtherPitch(c, view.gridPitch, bRecentre);
    view.colorPitch = p;

    QPointF &centre = view.colorCenter;
    if (view.bResetColorView) {
        centre = QPointF(n * 0.5, n * 0.5);
        view.colorLastZoom = view.zoom;
        view.bResetColorView = false;
    }

    const int so = int(0.2 * m / n);
    const int z = so * n + 10;

    paintBackground(painter);

    const QPointF delta = view.dragDelta;
    view.dragDelta = QPointF(0, 0);
    const QPoint mouse = view.mousePos;
    const bool bInOverview = mouse.x() > W - z && mouse.x() < W && mouse.y() > H - z && mouse.y() < H;
    if (view.bOverviewShown && (view.bOverviewDrag || (view.bLeftDown && bInOverview))) {
        view.bOverviewDrag = true;
        if (so > 0)
            centre += QPointF(delta.x() / so, delta.y() / so);
    } else {
        const double k = view.zoom / view.colorLastZoom - 1;
        navigate(delta.x(), delta.y(), (W / 2 - mouse.x()) * k, (H / 2 - mouse.y()) * k, p);
    }

    int minX = 1000000;
    int minY = 1000000;
    QPoint focusCorner;
    const bool bFound = projectCorners(p, false, bRecentre, minX, minY, focusCorner);
    if (bRecentre && bFound) {
        centre.rx() -= (view.focusScreenPos.x() - focusCorner.x()) / p;
        centre.ry() -= (view.focusScreenPos.y() - focusCorner.y()) / p;
        // The minima carry on from the first pass.
        projectCorners(p, true, false, minX, minY, focusCorner);
    }

    entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
    const int visible = paintCells(painter, p, minX, minY);
    view.visibleCellCount = visible;
    entryPainter::paintRubberBand(context, painter);
    paintOverview(painter, visible);
    view.colorLastZoom = view.zoom;
}

int colorPainter::paintCells(QPainter &painter, double p, int minX, int minY)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int n = images.mapSide();
    const int W = context.widget.width();
    const int H = context.widget.height();
    const Array2D &xs = images.screenXGrid();
    const Array2D &ys = images.screenYGrid();

    // Along the longer side only one copy of each map column (row) is drawn
    // while the map fits, the duplicate dropped where it would show.
    auto span = [&](int minV, int size, int first, int firstBeyond, int &from, int &to) {
        if (n + 1 <= size / p) {
            if (minV < size - firstBeyond) { from = 1; to = n; } else { from = 0; to = n - 1; }
        } else if (minV >= 0) {
            if (first >= size) { from = 0; to = n; } else { from = 0; to = n - 1; }
        } else {
            if (firstBeyond >= size) { from = 0; to = n; } else { from = 1; to = n; }
        }
    };
    int rowFrom = 0, rowTo = n, columnFrom = 0, columnTo = n;
    if (W > H)
        span(minX, W, int(minX + n * p), int(minX + (n + 1) * p), columnFrom, columnTo);
    else if (W < H)
        span(minY, H, int(minY + n * p), int(minY + (n + 1) * p), rowFrom, rowTo);

    view.seenCells.fill(0, n * n);
    int visible = 0;
    const double fill = (100 - context.imageSpacing) / 100.0;
    for (int I = rowFrom; I <= rowTo; ++I) {
        for (int K = columnFrom; K <= columnTo; ++K) {
            const int torusColumn = images.torusColumnGrid().at(K, I);
            const int torusRow = images.torusRowGrid().at(K, I);
            const int L = (xs.at(K, I) + xs.at(K, I + 1)) / 2;
            const int right = (xs.at(K + 1, I) + xs.at(K + 1, I + 1)) / 2;
            const int O = right - L;
            const int M = (ys.at(K, I) + ys.at(K + 1, I)) / 2;
            const int bottom = (ys.at(K, I + 1) + ys.at(K + 1, I + 1)) / 2;
            const int N = bottom - M;
            const int box = int(((N + O) * 0.5 + std::min(N, O)) * 0.5 * fill + 0.5);
            if (box < 1)
                continue;
            const int cx = L + O / 2;
            const int cy = M + N / 2;
            unsigned char &seen = view.seenCells[torusRow * n + torusColumn];
            if (-(O / 2) <= cx && cx <= W + O / 2 && -(N / 2) <= cy && cy <= H + N / 2) {
                ++visible;
                seen = isSeen(cx, cy) ? 1 : 0;
                entryPainter::paint(context, painter, images.positionAt(torusColumn, torusRow), L, M, O, N, box);
            } else {
                seen = 0;
            }
        }
    }
    return visible;
}

void colorPainter::paintOverview(QPainter &painter, int visible)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int n = images.mapSide();
    const int so = int(0.2 * std::min(context.widget.width(), context.widget.height()) / n);
    if (visible >= n * n || so <= 0) {
        view.bOverviewShown = false;
        return;
    }
    view.bOverviewShown = true;
    // Every occupied cell shows its thumbnail, hidden entries too.
    QVector<const imageEntry *> cells(images.positionGrid().begin(), images.positionGrid().end());
    const QPoint origin = context.overview.paint(painter, context.widget.size(), context.backgroundColor, n, n, so,
                                                 so, cells);
    // The seen cells under a half-transparent white veil, one pixel per cell scaled up.
    QImage veil(n, n, QImage::Format_ARGB32_Premultiplied);
    const QRgb white = qPremultiply(qRgba(255, 255, 255, 128));
    for (int r = 0; r < n; ++r) {
        QRgb *line = reinterpret_cast<QRgb *>(veil.scanLine(r));
        for (int q = 0; q < n; ++q)
            line[q] = view.seenCells[r * n + q] ? white : 0;
    }
    painter.drawImage(QRect(origin, QSize(n * so, n * so)), veil);
}
