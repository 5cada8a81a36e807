#ifndef VELUMO_VIEW_SPHEREPAINTER_H
#define VELUMO_VIEW_SPHEREPAINTER_H

#include "view/colorpainter.h"

#include <QSize>

// Paints the colour map on the sphere: a radial fisheye that magnifies the
// cells around the view centre and squeezes the far ones towards the rim of
// a disc in the background colour on a black widget. Pans move the view half
// as far as on the plane. GUI thread, inside a paint.
class spherePainter : public colorPainter
{
public:
    explicit spherePainter(paintContext &context) : colorPainter(context) {}

    // Pixels per map cell at (dx, dy) cells from the view centre on a map of
    // side mapSide with plane pitch `pitch`. The recentring pass leaves out
    // the small offset of the first pass, so it places the corners slightly
    // closer in.
    static double scale(double dx, double dy, int mapSide, double pitch, bool bSecondPass);
    // The sphere's diameter in a widget of that size at that zoom.
    static int diameter(QSize widget, double zoom);
    // Whether drawing is clipped to the disc: only while the sphere is
    // smaller than twice the widget in either direction.
    static bool clipsToDisc(QSize widget, double zoom);

protected:
    double cornerScale(double dx, double dy, double pitch, bool bSecondPass) const override;
    void paintBackground(QPainter &painter) override;
    void navigate(double panX, double panY, double zoomShiftX, double zoomShiftY, double pitch) override;
    bool isSeen(int x, int y) const override;
    bool hasCostlyCorners() const override { return true; }
    bool hasLatticeCorners() const override { return false; }
    void clipFor(QPainter &painter, bool bWhole, int left, int top, int width, int height, int box) override;
    QRect openArea() const override;

private:
    // The disc's square in the widget.
    QRect discRect() const;
    // The disc of this paint, set by paintBackground.
    int discDiameter = 0;
    int widgetWidth = 0;
    int widgetHeight = 0;
    bool bClipsToDisc = false;
    bool bClipLifted = false;
};

#endif
