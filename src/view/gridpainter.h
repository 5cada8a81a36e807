#ifndef VELUMO_VIEW_GRIDPAINTER_H
#define VELUMO_VIEW_GRIDPAINTER_H

class QPainter;
class velumoWidget;

// Paints the name, date and size modes: the sequence of the current mode on
// the cell grid, zoomed about the mouse, panned and clamped so that no blank
// space is pulled into view, recentred on the focus entry after a change of
// mode, with the overview map when not every slot is on screen.
// GUI thread, inside velumoWidget's paint event, with listLock held.
class gridPainter
{
public:
    explicit gridPainter(velumoWidget &view) : view(view) {}
    // count: entries of visibleList (read under the held lock).
    void paint(QPainter &painter, int count);

private:
    velumoWidget &view;
};

#endif
