#ifndef VELUMO_VIEW_GRIDPAINTER_H
#define VELUMO_VIEW_GRIDPAINTER_H

class QPainter;
struct paintContext;

// Paints the name, date and size modes: the sequence of sortMode on the cell
// grid, zoomed about the mouse, panned and clamped so that no blank space is
// pulled into view, recentred on the focus entry after a change of mode, with
// the overview map when not every slot is on screen.
// GUI thread, inside a paint.
class gridPainter
{
public:
    explicit gridPainter(paintContext &context) : context(context) {}
    // sortMode: one of velumoWidget's name, date and size modes (any other
    // paints nothing).
    void paint(QPainter &painter, int sortMode);

private:
    paintContext &context;
};

#endif
