/*
 * Places and paints the cells when the corners form a regular lattice. projectLattice computes one
 * position and one torus index per column line and per row line, and copies them into the shared
 * grids. paintLatticeCells then builds each cell from a column part and a row part, so it must run
 * after projectLattice for the same window. Small pictures go through the mosaic, if there is one,
 * and larger ones straight to entryPainter; on the way each map cell's seen mark is written.
 */
#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/sortarrangement.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

// The flat painter's corners and cells: every corner at the plane pitch, so
// a corner's x follows from its column alone and its y from its row alone.

void colorPainter::projectLattice(const cornerWindow &window, double pitch, bool bSecondPass,
                                  int &minX, int &minY)
{
    // The mapSide + 1 cells of the window need one more line than there are cells, as each takes
    // its far side from the next line.
    const int corners = window.mapSide + 2;
    // The same arithmetic as projectRow's at cornerScale == pitch.
    auto place = [&](int line, double centre, int size) {
        const double distance = line - centre;
        // A cast to int cuts toward zero, so the sum is shifted to be positive first and the shift
        // taken off afterwards. For -70.3 the second pass gets int(9930.2) - 10000 = -70, where
        // int(-70.3 + 0.5) would give -69.
        return bSecondPass ? int(distance * pitch + size / 2 + 10000.5) - 10000
                           : int(distance * pitch + size + 0.5) - size / 2;
    };
    latticeColumns.resize(std::size_t(corners));
    latticeRows.resize(std::size_t(corners));
    for (int j = 0; j < corners; ++j) {
        const int column = window.firstColumn + j;
        latticeColumns[std::size_t(j)] = latticeLine{place(column, window.centre.x(), window.widgetWidth),
                                                     sortArrangement::torusIndex(column, window.mapSide)};
        // minX and minY are only ever lowered here, so the caller must pass in starting values
        // that are high enough.
        minX = std::min(minX, latticeColumns[std::size_t(j)].at);
    }
    for (int i = 0; i < corners; ++i) {
        const int row = window.firstRow + i;
        latticeRows[std::size_t(i)] = latticeLine{place(row, window.centre.y(), window.widgetHeight),
                                                  sortArrangement::torusIndex(row, window.mapSide)};
        minY = std::min(minY, latticeRows[std::size_t(i)].at);
    }
    // The grids get the same values as the two tables, so code that reads corners through
    // cornerRowsOf finds this lattice too. The x values and torus columns are alike in every row
    // and are laid out once, then copied.
    imageCollection::lockedView &images = context.images;
    std::vector<int> xs(static_cast<std::size_t>(corners));
    std::vector<int> torusColumns(static_cast<std::size_t>(corners));
    for (int j = 0; j < corners; ++j) {
        xs[std::size_t(j)] = latticeColumns[std::size_t(j)].at;
        torusColumns[std::size_t(j)] = latticeColumns[std::size_t(j)].torus;
    }
    for (int i = 0; i < corners; ++i) {
        const uint32_t row = uint32_t(i);
        std::copy(xs.begin(), xs.end(), &images.screenXGrid().at(0, row));
        std::copy(torusColumns.begin(), torusColumns.end(), &images.torusColumnGrid().at(0, row));
        std::fill_n(&images.screenYGrid().at(0, row), corners, latticeRows[std::size_t(i)].at);
        std::fill_n(&images.torusRowGrid().at(0, row), corners, latticeRows[std::size_t(i)].torus);
    }
}

int colorPainter::paintLatticeCells(QPainter &painter, const windowSpan &window, double fill)
{
    imageCollection::lockedView &images = context.images;
    const int mapSide = images.mapSide();
    const int widgetWidth = context.widget.width();
    const int widgetHeight = context.widget.height();
    // A cell's place splits into its column's part and its row's part, the
    // sides of a lattice cell being its corners' own.
    struct linePlace
    {
        int from, size, centre, torus;
        bool bVisible;
    };
    auto placeLine = [](const std::vector<latticeLine> &lines, int i, int widgetSize) {
        linePlace at;
        at.from = lines[std::size_t(i)].at;
        // Reads the line after i, so i may be at most mapSide. Lines at 100 and 117 give size 17
        // and centre 108.
        at.size = lines[std::size_t(i) + 1].at - at.from;
        at.centre = at.from + at.size / 2;
        at.torus = lines[std::size_t(i)].torus;
        // The same half-cell margin as in placeOf, tested for one direction; a cell is visible
        // when both its parts are.
        at.bVisible = -(at.size / 2) <= at.centre && at.centre <= widgetSize + at.size / 2;
        return at;
    };
    std::vector<linePlace> columns;
    columns.reserve(std::size_t(window.columnTo - window.columnFrom + 1));
    for (int column = window.columnFrom; column <= window.columnTo; ++column)
        columns.push_back(placeLine(latticeColumns, column, widgetWidth));
    entryMosaic *mosaic = context.mosaic;
    const QRgb markColour = painter.pen().color().rgba();
    // begin readies the layer that the mosaic's paint calls write to, and finish below puts it on
    // the widget. Both must enclose the loop.
    if (mosaic)
        mosaic->begin(context.widget.size());
    unsigned char *seenCells = context.view.seenCells.data();
    int visible = 0;
    constexpr int prefetchDistance = 16;
    for (int row = window.rowFrom; row <= window.rowTo; ++row) {
        const linePlace down = placeLine(latticeRows, row, widgetHeight);
        // Elsewhere than on the window's first and last row a map cell is met
        // once in a row, so an invisible row leaves its cells unseen as they are.
        if (!down.bVisible && row != 0 && row != mapSide)
            continue;
        // Points at the first position of the map row, so the loop can index it by torus column
        // alone.
        imageEntry *const *entriesInRow = &images.positionAt(0, down.torus);
        unsigned char *seenInRow = seenCells + std::ptrdiff_t(down.torus) * mapSide;
        const int count = int(columns.size());
        for (int i = 0; i < count; ++i) {
            const linePlace &across = columns[std::size_t(i)];
            if (i + prefetchDistance < count) {
                if (const imageEntry *ahead = entriesInRow[columns[std::size_t(i + prefetchDistance)].torus])
                    __builtin_prefetch(&ahead->flags);
            }
            const int box = boxOf(across.size, down.size, fill);
            if (box < 1)
                continue;
            if (!down.bVisible || !across.bVisible) {
                // An outermost row or column may have been marked seen at its first showing;
                // writing 0 lets the later showing decide, as replaySeen does.
                seenInRow[across.torus] = 0;
                continue;
            }
            ++visible;
            // The mark and the count depend on the place alone, so a position without an entry
            // gets them too.
            seenInRow[across.torus] = 1;
            imageEntry *entry = entriesInRow[across.torus];
            if (mosaic && box <= entryMosaic::largestBox)
                mosaic->paint(context, painter, down.torus * mapSide + across.torus, entry, across.from, down.from,
                              across.size, down.size, box, markColour);
            else
                entryPainter::paint(context, painter, entry, across.from, down.from, across.size, down.size, box);
        }
    }
    if (mosaic)
        mosaic->finish(painter);
    return visible;
}
