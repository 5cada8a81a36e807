#ifndef VELUMO_VIEW_COLORPAINTER_H
#define VELUMO_VIEW_COLORPAINTER_H

#include <QPoint>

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
    // Pixels per map cell for a window corner d (map cells) away from the
    // view centre; p is the plane pitch. The second pass is the one that
    // recentres on the focus entry.
    virtual double cornerScale(double dx, double dy, double p, bool bSecondPass) const;
    // Fills the widget and leaves the pen for selection marks and the band.
    virtual void paintBackground(QPainter &painter);
    // Moves the centre for a pan step (dx, dy) and the zoom-about-mouse
    // correction (ex, ey), all in pixels; p is the plane pitch.
    virtual void navigate(double dx, double dy, double ex, double ey, double p);
    // Whether a visible cell centred at (x, y) counts as seen for the overview.
    virtual bool isSeen(int x, int y) const;

    paintContext &context;

private:
    // Fills the four work grids for the window around the centre; tracks the
    // minima of x and y. The first pass looks for the focus entry's corner.
    bool projectCorners(double p, bool bSecondPass, bool bFindFocus, int &minX, int &minY, QPoint &focusCorner);
    // Draws the window cells; returns how many were visible.
    int paintCells(QPainter &painter, double p, int minX, int minY);
    void paintOverview(QPainter &painter, int visible);
};

#endif
