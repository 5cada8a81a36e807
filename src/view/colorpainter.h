#ifndef VELUMO_VIEW_COLORPAINTER_H
#define VELUMO_VIEW_COLORPAINTER_H

#include "view/entrymosaic.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <functional>
#include <vector>

class QPainter;
struct paintContext;

// Paints the colour map flat: the toroidal map around the view centre,
// projected through a window of (mapSide + 2)^2 corners from which every
// cell is derived, with the overview map while not every cell is on screen.
// The sphere painter derives from it and replaces the background, the
// navigation step, the corner scale and the seen test.
// GUI thread, inside a paint.
class colorPainter
{
public:
    explicit colorPainter(paintContext &context) : context(context) {}
    virtual ~colorPainter() = default;

    void paint(QPainter &painter);

protected:
    // Pixels per map cell for a window corner (dx, dy) map cells away from
    // the view centre at plane pitch `pitch`. The second pass is the one that
    // recentres on the focus entry.
    virtual double cornerScale(double dx, double dy, double pitch, bool bSecondPass) const;
    // Fills the widget and leaves the pen for selection marks and the band.
    virtual void paintBackground(QPainter &painter);
    // Moves the centre for a pan step (panX, panY) and the zoom-about-mouse
    // correction (zoomShiftX, zoomShiftY), all in pixels, at plane pitch `pitch`.
    virtual void navigate(double panX, double panY, double zoomShiftX, double zoomShiftY, double pitch);
    // Whether a visible cell centred at (x, y) counts as seen for the overview.
    virtual bool isSeen(int x, int y) const;
    // Before a scaled picture is drawn in the cell (left, top, width, height)
    // at box `box`, and with bWhole false before anything else is drawn:
    // lets a painter lift its clip where the clip cannot cut what is drawn.
    virtual void clipFor(QPainter &, bool /*bWhole*/, int /*left*/, int /*top*/, int /*width*/,
                         int /*height*/, int /*box*/)
    {
    }
    // Where the clip paintBackground set lets every pixel through; none: nowhere known.
    virtual QRect openArea() const { return QRect(); }
    // Whether cornerScale costs enough to share the corners among threads.
    virtual bool hasCostlyCorners() const { return false; }
    // Whether every corner lies at the plane pitch and isSeen holds for every
    // cell: a corner's x then follows from its column alone, its y from its
    // row alone.
    virtual bool hasLatticeCorners() const { return true; }

    paintContext &context;

private:
    // The extent of projected corners: of one corner row within a block
    // column, or of a block of blockSide x blockSide cells with its far corners.
    struct cornerBounds
    {
        int minX, maxX, minY, maxY;
    };
    static constexpr int blockSide = 16;
    // What the projection of a corner row reads, taken on the GUI thread.
    struct cornerWindow
    {
        QPointF centre;
        int mapSide;
        int widgetWidth;
        int widgetHeight;
        int firstRow; // map rows and columns not yet wrapped onto the torus
        int firstColumn;
    };

    // Fills the four work grids for the window around the centre; tracks the
    // minima of x and y. The first pass looks for the focus entry's corner.
    // The rows are projected in bands on several threads, each corner
    // exactly as on one.
    // alongside runs on the GUI thread while helpers project, when any do.
    bool projectCorners(double pitch, bool bSecondPass, bool bFindFocus, int &minX, int &minY, QPoint &focusCorner,
                        const std::function<void()> &alongside = std::function<void()>());
    // One corner row i of the window: the work grids, the row's block bounds, its minima.
    void projectRow(const cornerWindow &window, int i, double pitch, bool bSecondPass, int &minX,
                    int &minY);
    bool findFocusCorner(QPoint &focusCorner);
    // The lattice's corner columns and rows for the window, its minima, and
    // the work grids from them.
    void projectLattice(const cornerWindow &window, double pitch, bool bSecondPass, int &minX, int &minY);
    void boundBlocks();
    // Whether any cell of the block can pass the visibility test of paintCells.
    bool mayShow(const cornerBounds &block) const;
    // Moves the centre for the gesture since the last paint: a drag in the
    // overview map, or a pan and the zoom about the mouse.
    void followGesture(double pitch);
    // The window's cells drawn: rows and columns from .. to.
    struct windowSpan
    {
        int rowFrom, rowTo, columnFrom, columnTo;
    };
    windowSpan spanOf(double pitch, int minX, int minY) const;
    // A window cell's place on screen from its corners, its box at that fill.
    struct cellPlace
    {
        int left, top, width, height, box;
        int centreX, centreY;
        bool bVisible;
    };
    // The two corner rows of a window row in the work grids.
    struct cornerRows
    {
        const int *xTop, *xBottom, *yTop, *yBottom;
    };
    cornerRows cornerRowsOf(int row) const;
    cellPlace placeOf(const cornerRows &corners, int column, double fill) const;
    // The picture box of a cell of that size, at fill.
    static int boxOf(int width, int height, double fill)
    {
        return int(((height + width) * 0.5 + std::min(height, width)) * 0.5 * fill + 0.5);
    }
    // Writes again the seen marks of the cells that may show a map cell twice.
    void replaySeen(const windowSpan &window, double fill);
    // Draws the window cells; returns how many were visible.
    int paintCells(QPainter &painter, double pitch, int minX, int minY);
    // A visible cell whose entry shows, with its entry's mark, and what the
    // paint thread does with it.
    enum class cellKind : unsigned char {
        picture, // a scaled picture, or no mosaic
        focus, // the focus entry's mosaic cell, drawn after the layer is flushed
        mustLook, // a mosaic cell whose look the paint thread takes
        placed, // a mosaic cell whose picture is known
        nothing // a mosaic cell with nothing to write
    };
    struct shownCell
    {
        imageEntry *entry;
        int left, top, width, height;
        int cell; // map row * map side + map column
        int box;
        entryMosaic::placedPicture placed; // while kind is placed
        cellKind kind;
        bool bMarked;
    };
    // What a band of window rows holds, in visiting order, and the rows of
    // the layer its pictures and marks may reach.
    struct cellBand
    {
        std::vector<shownCell> cells;
        int visible = 0;
        int lowestRow = 0, highestRow = -1;
    };
    // What the helpers read of the paint for gatherBand.
    struct bandContext
    {
        const windowSpan &window;
        double fill;
        const imageEntry *focus;
        quint64 generation;
        const entryMosaic *mosaic;
    };
    // The cells of window rows rowFrom .. rowTo into band, and the seen
    // marks of those shown once; any thread, one per band.
    void gatherBand(const bandContext &paint, int rowFrom, int rowTo, cellBand &band) const;
    // Draws the window's cells of a projection that is no lattice, sharing the work with helpers.
    int paintSharedCells(QPainter &painter, const windowSpan &window, double fill);
    class bandRun;
    // As paintCells on a lattice, every cell visited in the same order.
    int paintLatticeCells(QPainter &painter, const windowSpan &window, double fill);
    void paintOverview(QPainter &painter, int visible);

    QSize cellArea; // the widget's size, for the helpers' visibility tests
    std::vector<cellBand> cellBands; // kept between paints for their room
    std::vector<cornerBounds> rowBounds; // per corner row and block column
    std::vector<cornerBounds> blockBounds; // per block row and block column
    int blockColumns = 0;
    std::vector<char> blockShown; // per block: whether mayShow

    // A lattice's corners: per window column (row) its screen x (y) and torus column (row).
    struct latticeLine
    {
        int at;
        int torus;
    };
    std::vector<latticeLine> latticeColumns;
    std::vector<latticeLine> latticeRows;
};

#endif
