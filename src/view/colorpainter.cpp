#include "view/colorpainter.h"

#include "view/entrypainter.h"
#include "view/sortarrangement.h"
#include "view/velumowidget.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

double colorPainter::cornerScale(double, double, double p, bool) const
{
    return p;
}

void colorPainter::paintBackground(QPainter &painter)
{
    view.setPalette(QPalette(view.backgroundColor));
    painter.setPen(view.palette().color(QPalette::WindowText));
    painter.fillRect(view.rect(), view.backgroundColor);
}

void colorPainter::navigate(double dx, double dy, double ex, double ey, double p)
{
    view.colorCenter.rx() -= (dx + ex) / p;
    view.colorCenter.ry() -= (dy + ey) / p;
}

bool colorPainter::isSeen(int, int) const
{
    return true;
}

void colorPainter::paint(QPainter &painter)
{
    imageCollection &collection = view.collection;
    const int n = collection.mapSide;
    const int corners = n + 2;
    if (n <= 0 || collection.screenXGrid.count() != uint32_t(corners * corners)
        || collection.positionGrid.size() != n * n || std::min(view.width(), view.height()) <= 0) {
        view.clearDrawnFlags();
        return;
    }
    const int W = view.width();
    const int H = view.height();
    const int m = std::min(W, H);

    const double c = double(m) / n;
    bool bRecentre = false;
    double p = view.adoptOtherPitch(c, view.gridPitch, bRecentre);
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

    Array2D &xs = collection.screenXGrid;
    Array2D &ys = collection.screenYGrid;
    Array2D &columnsOf = collection.torusColumnGrid;
    Array2D &rowsOf = collection.torusRowGrid;

    int minX = 1000000;
    int minY = 1000000;
    bool bFound = false;
    QPoint focusCorner;
    {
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
                const double s = cornerScale(dx, dy, p, false);
                const int x = int(dx * s + W + 0.5) - W / 2;
                const int y = int(dy * s + H + 0.5) - H / 2;
                xs.at(j, i) = x;
                ys.at(j, i) = y;
                columnsOf.at(j, i) = torusColumn;
                rowsOf.at(j, i) = torusRow;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                if (bRecentre && !bFound) {
                    const imageEntry *entry = collection.positionAt(torusColumn, torusRow);
                    if (entry && entry == view.focusEntry && entry->hasFlag(imageEntry::flagLoaded)
                        && !entry->hasFlag(imageEntry::flagRemoved)) {
                        focusCorner = QPoint(x, y);
                        bFound = true;
                    }
                }
            }
        }
    }
    if (bRecentre && bFound) {
        centre.rx() -= (view.focusScreenPos.x() - focusCorner.x()) / p;
        centre.ry() -= (view.focusScreenPos.y() - focusCorner.y()) / p;
        const int row0 = int(std::floor(centre.y() - n / 2.0));
        const int column0 = int(std::floor(centre.x() - n / 2.0));
        for (int i = 0; i < corners; ++i) {
            const int r = row0 + i;
            const double dy = r - centre.y();
            for (int j = 0; j < corners; ++j) {
                const int q = column0 + j;
                const double dx = q - centre.x();
                const double s = cornerScale(dx, dy, p, true);
                // floor(v + 0.5) for negative v too, by shifting into the positive range.
                const int x = int(dx * s + W / 2 + 10000.5) - 10000;
                const int y = int(dy * s + H / 2 + 10000.5) - 10000;
                xs.at(j, i) = x;
                ys.at(j, i) = y;
                columnsOf.at(j, i) = sortArrangement::torusIndex(q, n);
                rowsOf.at(j, i) = sortArrangement::torusIndex(r, n);
                minX = std::min(minX, x);
                minY = std::min(minY, y);
            }
        }
    }

    view.clearDrawnFlags();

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
    const double fill = (100 - view.imageSpacing) / 100.0;
    for (int I = rowFrom; I <= rowTo; ++I) {
        for (int K = columnFrom; K <= columnTo; ++K) {
            const int torusColumn = columnsOf.at(K, I);
            const int torusRow = rowsOf.at(K, I);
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
                entryPainter::paint(view, painter, collection.positionAt(torusColumn, torusRow), L, M, O, N, box);
            } else {
                seen = 0;
            }
        }
    }
    view.visibleCellCount = visible;

    const QRect band = view.rubberBand;
    if (band.left() <= band.right() && band.top() <= band.bottom()) {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(band.left(), band.top(), band.right() - band.left() + 1, band.bottom() - band.top() + 1));
    }

    if (view.bOverviewEnabled && visible < n * n && so > 0) {
        painter.setClipping(false);
        view.bOverviewShown = true;
        painter.setPen(QPen(entryPainter::inverseColor(view.backgroundColor), 1.0, Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin));
        const QRect frame(W - z - 1, H - z - 1, z - 9, z - 9);
        painter.fillRect(frame, view.backgroundColor);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
        quint64 key = entryPainter::hashStart;
        key = entryPainter::hashStep(key, quint64(n) << 32 | quint64(so));
        key = entryPainter::hashStep(key, view.backgroundColor.rgba());
        for (const imageEntry *entry : collection.positionGrid) {
            const bool bShown = entry && !entry->thumbnail.isNull();
            key = entryPainter::hashStep(key, bShown ? quintptr(entry) : 0);
            key = entryPainter::hashStep(key, bShown ? quint64(entry->thumbnail.cacheKey()) : 0);
        }
        if (key != view.colorOverviewKey || view.colorOverviewImage.isNull()) {
            QImage image(n * so, n * so, QImage::Format_RGB32);
            image.fill(view.backgroundColor);
            QPainter overview(&image);
            for (int r = 0; r < n; ++r) {
                for (int q = 0; q < n; ++q) {
                    const imageEntry *entry = collection.positionAt(q, r);
                    if (entry && !entry->thumbnail.isNull())
                        overview.drawImage(QRect(q * so, r * so, so, so), entry->thumbnail,
                                           entryPainter::overviewCrop(entry->thumbnail.size()));
                }
            }
            overview.end();
            view.colorOverviewImage = image;
            view.colorOverviewKey = key;
        }
        painter.drawImage(W - z, H - z, view.colorOverviewImage);
        // The seen cells under a half-transparent white veil, one pixel per cell scaled up.
        QImage veil(n, n, QImage::Format_ARGB32_Premultiplied);
        const QRgb white = qPremultiply(qRgba(255, 255, 255, 128));
        for (int r = 0; r < n; ++r) {
            QRgb *line = reinterpret_cast<QRgb *>(veil.scanLine(r));
            for (int q = 0; q < n; ++q)
                line[q] = view.seenCells[r * n + q] ? white : 0;
        }
        painter.drawImage(QRect(W - z, H - z, n * so, n * so), veil);
    } else {
        view.bOverviewShown = false;
    }

    view.colorLastZoom = view.zoom;
}
