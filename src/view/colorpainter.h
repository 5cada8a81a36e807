#ifndef VELUMO_VIEW_COLORPAINTER_H
#define VELUMO_VIEW_COLORPAINTER_H

class QPainter;
class velumoWidget;

// Paints the colour map flat: the toroidal map around the view centre,
// projected through a window of (mapSide + 2)^2 corners from which every
// cell is derived, with the overview map while not every cell is on screen.
// A sphere painter derives from it and replaces the background, the
// navigation step, the corner scale and the seen test.
// GUI thread, inside velumoWidget's paint event, with listLock held.
class colorPainter
{
public:
    explicit colorPainter(velumoWidget &view) : view(view) {}
    virtual ~colorPainter() = default;

    void paint(QPainter &painter);

protected:
    // Pixels per map cell for a window corner d (map cells) away from the
    // view centre; p is the plane pitch. The second pass is the one that
    // recentres on the focus entry.
    virtual double cornerScale(double dx, double dy, double p, bool bSecondPass) const;
    virtual void paintBackground(QPainter &painter);
    // Moves the centre for a pan step and the zoom about the mouse.
    virtual void navigate(double dx, double dy, double ex, double ey, double p);
    // Whether a visible cell centred at (x, y) counts as seen for the overview.
    virtual bool isSeen(int x, int y) const;

    velumoWidget &view;
};

#endif
