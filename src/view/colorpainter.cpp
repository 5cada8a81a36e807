/*
 * Paints one frame of a square map that wraps around at its edges, and turns mouse movement and
 * zoom into a new view centre first. The path runs from pitch and centre, through the screen
 * position of each window corner, to the drawn cells and then the overview map. Corner positions
 * go into work grids borrowed from the image collection, so a serial number tells whether a
 * projection kept in the view state still matches what they hold. Gesture steps are measured
 * against the previous paint, which makes the order of steps in paint matter: centre, corners,
 * cells, overview, then the remembered zoom.
 */
#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/overviewmap.h"
#include "view/painthelpers.h"
#include "view/paintcontext.h"
#include "view/sortarrangement.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace {
// Counts the projections into any collection's work grids, so that a kept
// projection is trusted only while no other view has projected since.
// GUI thread.
quint64 projectionSerial = 0;

// Side of one map cell in the overview map, in pixels.
int overviewCellSize(int shortSide, int mapSide)
{
    // Truncation makes this zero on large maps: a short side of 1000 gives 6 for a map side of 30
    // but 0 for 300. Callers must test for zero before dividing by it, and must pass a positive
    // map side.
    return int(0.2 * shortSide / mapSide);
}
} // namespace

double colorPainter::cornerScale(double, double, double pitch, bool) const
{
    // The distance from the centre plays no part here, which is what lets hasLatticeCorners return
    // true. An override that uses dx or dy has to override that one as well.
    return pitch;
}

void colorPainter::paintBackground(QPainter &painter)
{
    // The palette is set before the pen is chosen because Qt derives WindowText from the given
    // colour, so text and marks contrast with the background.
    context.widget.setPalette(QPalette(context.backgroundColor));
    painter.setPen(context.widget.palette().color(QPalette::WindowText));
    painter.fillRect(context.widget.rect(), context.backgroundColor);
}

void colorPainter::navigate(double panX, double panY, double zoomShiftX, double zoomShiftY,
                            double pitch)
{
    // Pixels become map cells through the pitch, and the sign is negative because dragging the
    // picture right brings cells from the left to the middle: 30 pixels at pitch 60 lower the
    // centre by 0.5.
    context.view.colorCenter.rx() -= (panX + zoomShiftX) / pitch;
    context.view.colorCenter.ry() -= (panY + zoomShiftY) / pitch;
}

bool colorPainter::isSeen(int, int) const
{
    return true;
}

void colorPainter::projectRow(const cornerWindow &window, int i, double pitch, bool bSecondPass,
                              int &minX, int &minY)
{
    imageCollection::lockedView &images = context.images;
    const QPointF centre = window.centre;
    const int mapSide = window.mapSide;
    const int corners = mapSide + 2;
    const int widgetWidth = window.widgetWidth;
    const int widgetHeight = window.widgetHeight;
    const int row = window.firstRow + i;
    const int firstColumn = window.firstColumn;
    // The window has two more corners than the map has cells per side, so its last rows and
    // columns wrap to indices already used, and one map cell can appear twice.
    const int torusRow = sortArrangement::torusIndex(row, mapSide);
    const double dy = row - centre.y();
    // Each corner row has its own slice of rowBounds, so bands on different threads never write
    // the same element.
    cornerBounds *bounds = &rowBounds[std::size_t(i) * std::size_t(blockColumns)];
    // The bounds start inverted, minimum above maximum, so that the first corner widened into a
    // block replaces both.
    for (int block = 0; block < blockColumns; ++block)
        bounds[block] = cornerBounds{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    auto widen = [](cornerBounds &bound, int x, int y) {
        bound.minX = std::min(bound.minX, x);
        bound.maxX = std::max(bound.maxX, x);
        bound.minY = std::min(bound.minY, y);
        bound.maxY = std::max(bound.maxY, y);
    };
    Array2D &cornerX = images.screenXGrid();
    Array2D &cornerY = images.screenYGrid();
    Array2D &torusColumns = images.torusColumnGrid();
    Array2D &torusRows = images.torusRowGrid();
    // Kept here, not in the caller's minima, which other threads' minima lie beside.
    int rowMinX = minX;
    int rowMinY = minY;
    for (int j = 0; j < corners; ++j) {
        const int column = firstColumn + j;
        const double dx = column - centre.x();
        const double cornerPitch = cornerScale(dx, dy, pitch, bSecondPass);
        int x, y;
        if (bSecondPass) {
            // floor(v + 0.5) for negative v too, by shifting into the positive range.
            x = int(dx * cornerPitch + widgetWidth / 2 + 10000.5) - 10000;
            y = int(dy * cornerPitch + widgetHeight / 2 + 10000.5) - 10000;
        } else {
            // Adding the whole width before the cast keeps the value positive for corners up to
            // one width left of the centre, where truncation equals floor. With width 800 and an
            // offset of -300.7, int(499.8) is 499, and taking off 400 gives 99.
            x = int(dx * cornerPitch + widgetWidth + 0.5) - widgetWidth / 2;
            y = int(dy * cornerPitch + widgetHeight + 0.5) - widgetHeight / 2;
        }
        cornerX.at(uint32_t(j), uint32_t(i)) = x;
        cornerY.at(uint32_t(j), uint32_t(i)) = y;
        torusColumns.at(uint32_t(j), uint32_t(i)) = sortArrangement::torusIndex(column, mapSide);
        torusRows.at(uint32_t(j), uint32_t(i)) = torusRow;
        rowMinX = std::min(rowMinX, x);
        rowMinY = std::min(rowMinY, y);
        // A block's cells reach the first corner of the next block.
        const int block = j / blockSide;
        // The last corner may have no block of its own. With a map side of 31 there are 33 corners
        // and 2 block columns, so corner 32 falls in block 2 and is counted only for block 1
        // below.
        if (block < blockColumns)
            widen(bounds[block], x, y);
        if (j % blockSide == 0 && block > 0)
            widen(bounds[block - 1], x, y);
    }
    minX = rowMinX;
    minY = rowMinY;
}

bool colorPainter::findFocusCorner(QPoint &focusCorner)
{
    imageCollection::lockedView &images = context.images;
    const imageEntry *focus = images.resolve(context.view.focusEntry);
    // An entry that is gone, not loaded or removed has no corner to hold on to, so the caller
    // skips recentring.
    if (!focus || !focus->hasFlag(imageEntry::flagLoaded) || focus->hasFlag(imageEntry::flagRemoved))
        return false;
    const uint32_t corners = uint32_t(images.mapSide() + 2);
    // The lattice lines must already describe the current window; projectCorners calls this only
    // after projecting. If the entry appears twice, the first match in row order wins, here and in
    // the grid search below.
    if (hasLatticeCorners()) {
        for (const latticeLine &row : latticeRows) {
            for (const latticeLine &column : latticeColumns) {
                if (images.positionAt(column.torus, row.torus) == focus) {
                    focusCorner = QPoint(column.at, row.at);
                    return true;
                }
            }
        }
        return false;
    }
    for (uint32_t i = 0; i < corners; ++i) {
        for (uint32_t j = 0; j < corners; ++j) {
            if (images.positionAt(images.torusColumnGrid().at(j, i), images.torusRowGrid().at(j, i)) ==
                focus) {
                focusCorner = QPoint(images.screenXGrid().at(j, i), images.screenYGrid().at(j, i));
                return true;
            }
        }
    }
    return false;
}

void colorPainter::boundBlocks()
{
    const int corners = context.images.mapSide() + 2;
    blockBounds.assign(std::size_t(blockColumns) * std::size_t(blockColumns),
                       cornerBounds{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
    for (int i = 0; i < corners; ++i) {
        const int block = i / blockSide;
        // A corner row on a block edge counts for two block rows: row 16 opens block 1 and closes
        // block 0. Row 0 yields -1 for the block above, which is skipped like a block past the
        // end.
        for (const int blockRow : {block, i % blockSide == 0 ? block - 1 : -1}) {
            if (blockRow < 0 || blockRow >= blockColumns)
                continue;
            for (int column = 0; column < blockColumns; ++column) {
                const cornerBounds &row = rowBounds[std::size_t(i) * std::size_t(blockColumns) + std::size_t(column)];
                cornerBounds &bound = blockBounds[std::size_t(blockRow) * std::size_t(blockColumns) + std::size_t(column)];
                bound.minX = std::min(bound.minX, row.minX);
                bound.maxX = std::max(bound.maxX, row.maxX);
                bound.minY = std::min(bound.minY, row.minY);
                bound.maxY = std::max(bound.maxY, row.maxY);
            }
        }
    }
}

bool colorPainter::mayShow(const cornerBounds &block) const
{
    // A cell's sides and centre lie within its corners' extent and its size
    // is at most that extent, so a visible cell's centre is within half the
    // extent of the widget.
    const qint64 spreadX = qint64(block.maxX) - block.minX;
    const qint64 spreadY = qint64(block.maxY) - block.minY;
    // Both sides are doubled to avoid halving the extent, and 64 bits keep far-off corners from
    // overflowing. A block from -130 to -50 has extent 80, and -100 is below -80, so it is
    // skipped; one from -130 to -30 passes with -60 against -100.
    return 2 * qint64(block.maxX) >= -spreadX &&
           2 * qint64(block.minX) <= 2 * qint64(context.widget.width()) + spreadX &&
           2 * qint64(block.maxY) >= -spreadY &&
           2 * qint64(block.minY) <= 2 * qint64(context.widget.height()) + spreadY;
}

bool colorPainter::projectCorners(double pitch, bool bSecondPass, bool bFindFocus, int &minX,
                                  int &minY, QPoint &focusCorner, const std::function<void()> &alongside)
{
    const QPointF centre = context.view.colorCenter;
    const int mapSide = context.images.mapSide();
    // Rounding down puts the first corner at or before the left and top edge of the map-sized area
    // around the centre. For a centre of 12.7 and a map side of 20 it is 2, and the 22 corners 2
    // to 23 cover 2.7 to 22.7.
    const cornerWindow window{centre,
                              mapSide,
                              context.widget.width(),
                              context.widget.height(),
                              int(std::floor(centre.y() - mapSide / 2.0)),
                              int(std::floor(centre.x() - mapSide / 2.0))};
    viewState::cornerProjection &kept = context.view.projected;
    if (hasLatticeCorners()) {
        if (alongside)
            alongside();
        // A lattice costs less to project than to compare with a kept one.
        kept.painterKind = nullptr;
        // The work grids are about to be overwritten, so raising the serial invalidates
        // projections kept by other views too.
        ++projectionSerial;
        projectLattice(window, pitch, bSecondPass, minX, minY);
        return bFindFocus && findFocusCorner(focusCorner);
    }
    const int corners = mapSide + 2;
    imageCollection::lockedView &images = context.images;
    viewState::cornerProjection wanted;
    // The runtime type belongs to the key because a derived painter places the same centre and
    // pitch differently.
    wanted.painterKind = &typeid(*this);
    wanted.centre = centre;
    wanted.pitch = pitch;
    wanted.widgetWidth = window.widgetWidth;
    wanted.widgetHeight = window.widgetHeight;
    wanted.mapSide = mapSide;
    wanted.grids = &images.screenXGrid().at(0, 0);
    wanted.generation = images.generation();
    // The plain first pass of a paint alone is kept: the recentring one
    // carries minima over and looks for the focus.
    const bool bPlain = !bSecondPass && !bFindFocus;
    // Matching inputs are not enough: an equal serial shows that nobody has projected into the
    // shared grids since. The grids are then reused as they stand, and only the minima and block
    // data are copied back.
    if (bPlain && kept.holds(wanted) && kept.serial == projectionSerial) {
        if (alongside)
            alongside();
        minX = std::min(minX, kept.minX);
        minY = std::min(minY, kept.minY);
        blockColumns = kept.blockColumns;
        blockShown = kept.blockShown;
        return false;
    }
    // The kept projection is dropped before its grids are overwritten. A pass that is not plain
    // leaves it dropped, so the next paint projects anew.
    kept.painterKind = nullptr;
    wanted.serial = ++projectionSerial;
    // Blocks of cells 0 .. mapSide.
    blockColumns = (corners - 1 + blockSide - 1) / blockSide;
    rowBounds.resize(std::size_t(corners) * std::size_t(blockColumns));
    // The sphere's projection costs a power and an exponential per corner;
    // a few threads share the rows, each writing rows of its own. A few
    // bands per thread, so that a thread the machine holds up delays less.
    constexpr int bandsPerThread = 3;
    constexpr int fewestRowsPerBand = 16;
    // With 130 corners and 4 threads this gives 8 bands, as 130 / 16 is below the limit of 12.
    // Cheap corners stay in a single band.
    const int bandCount =
        hasCostlyCorners()
            ? std::clamp(corners / fewestRowsPerBand, 1, bandsPerThread * paintHelpers::shared().threadCount())
            : 1;
    // The alignment gives each band's minima a cache line of its own, so threads do not slow each
    // other down by writing neighbouring values.
    struct alignas(64) minima
    {
        int x, y;
    };
    std::vector<minima> bandMinima(std::size_t(bandCount), minima{minX, minY});
    auto projectBand = [&](int band) {
        minima &least = bandMinima[std::size_t(band)];
        // Computing both ends with the same formula leaves no gap or overlap: 130 corners in 8
        // bands give rows 0 to 15, then 16 to 31, and so on.
        for (int i = corners * band / bandCount; i < corners * (band + 1) / bandCount; ++i)
            projectRow(window, i, pitch, bSecondPass, least.x, least.y);
    };
    // Everything below reads what the bands wrote, so all of them must be complete when this call
    // returns.
    paintHelpers::shared().run(bandCount, projectBand, alongside);
    for (const minima &least : bandMinima) {
        minX = std::min(minX, least.x);
        minY = std::min(minY, least.y);
    }
    boundBlocks();
    blockShown.resize(blockBounds.size());
    for (std::size_t i = 0; i < blockBounds.size(); ++i)
        blockShown[i] = mayShow(blockBounds[i]) ? 1 : 0;
    if (bPlain) {
        wanted.minX = minX;
        wanted.minY = minY;
        wanted.blockColumns = blockColumns;
        wanted.blockShown = blockShown;
        kept = std::move(wanted);
    }
    return bFindFocus && findFocusCorner(focusCorner);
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
    // The drag is consumed here; leaving it set would apply the same movement again at the next
    // paint.
    view.dragDelta = QPointF(0, 0);
    const QPoint mouse = view.mousePos;
    const bool bInOverview = mouse.x() > widgetWidth - overviewExtent && mouse.x() < widgetWidth &&
                             mouse.y() > widgetHeight - overviewExtent && mouse.y() < widgetHeight;
    // Once begun, an overview drag goes on while the overview is shown, even when the mouse leaves
    // the box. bOverviewShown still holds the previous paint's result at this point.
    if (view.bOverviewShown && (view.bOverviewDrag || (view.bLeftDown && bInOverview))) {
        view.bOverviewDrag = true;
        if (overviewCell > 0)
            view.colorCenter += QPointF(delta.x() / overviewCell, delta.y() / overviewCell);
    } else {
        // The zoom change since the last paint, as a fraction: from 1.0 to 1.2 gives 0.2. A mouse
        // 100 pixels right of the middle then yields a shift of -20 pixels, which moves the centre
        // right, towards the cell under the mouse.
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
    // Work grids or positions that do not fit the map side would be indexed out of range, so
    // nothing is painted, not even the background, and the record of drawn entries is still
    // dropped.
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
        // Taking over the current zoom makes the zoom step in followGesture zero, so the fresh
        // centre is not shifted by an old zoom change.
        view.colorLastZoom = view.zoom;
        view.bResetColorView = false;
    }

    followGesture(pitch);

    // The starting value lies above ordinary screen coordinates, so the first corners replace it.
    int minX = 1000000;
    int minY = 1000000;
    QPoint focusCorner;
    // The background is painted while the helpers project the corners.
    const bool bFound = projectCorners(pitch, false, bRecentre, minX, minY, focusCorner,
                                       [&] { paintBackground(painter); });
    if (bRecentre && bFound) {
        // Moves the centre so that the focus entry returns to its remembered screen position. If
        // that is x 500 and the corner came out at 440 with pitch 30, the centre drops by 2 cells
        // and the picture moves 60 pixels right.
        centre.rx() -= (view.focusScreenPos.x() - focusCorner.x()) / pitch;
        centre.ry() -= (view.focusScreenPos.y() - focusCorner.y()) / pitch;
        // The minima carry on from the first pass.
        projectCorners(pitch, true, false, minX, minY, focusCorner);
    }

    // The old record goes before paintCells, which records this paint's drawings.
    entryPainter::forgetDrawn(context.view, context.bKeepEarlierDrawings);
    const int visible = paintCells(painter, pitch, minX, minY);
    view.visibleCellCount = visible;
    entryPainter::paintRubberBand(context, painter);
    // This comes after the cells because it lies on top of them and needs their visible count and
    // seen marks.
    paintOverview(painter, visible);
    // Stored last, since followGesture needs the previous paint's value.
    view.colorLastZoom = view.zoom;
}

void colorPainter::paintOverview(QPainter &painter, int visible)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    const int overviewCell =
        overviewCellSize(std::min(context.widget.width(), context.widget.height()), mapSide);
    // The flag is cleared along with the early return, so that the next gesture in that corner
    // pans the map instead of dragging an overview that is not there.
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
    // The image format expects colours already multiplied by their alpha, so white at alpha 128 is
    // stored as 128 in each channel.
    const QRgb white = qPremultiply(qRgba(255, 255, 255, 128));
    // A new QImage has undefined contents, so the loop writes each pixel, zero for cells not seen.
    for (int row = 0; row < mapSide; ++row) {
        QRgb *line = reinterpret_cast<QRgb *>(veil.scanLine(row));
        for (int column = 0; column < mapSide; ++column)
            line[column] = view.seenCells[row * mapSide + column] ? white : 0;
    }
    painter.drawImage(QRect(origin, QSize(mapSide * overviewCell, mapSide * overviewCell)), veil);
}
