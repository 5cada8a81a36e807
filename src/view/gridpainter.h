#ifndef VELUMO_VIEW_GRIDPAINTER_H
#define VELUMO_VIEW_GRIDPAINTER_H

#include <QVector>

class QPainter;
class imageEntry;
struct paintContext;

// Paints the name, date, size and date taken modes: the sequence of sortMode on the cell
// grid, zoomed about the mouse, panned and clamped so that no blank space is
// pulled into view, recentred on the focus entry after a change of mode, with
// the overview map when not every slot is on screen.
// GUI thread, inside a paint.
class gridPainter
{
public:
    explicit gridPainter(paintContext &context) : context(context) {}
    // sortMode: one of velumoWidget's name, date, size and date taken modes (any other
    // paints nothing).
    void paint(QPainter &painter, int sortMode);

private:
    // The geometry of one paint.
    struct layout
    {
        int widgetWidth = 0;
        int widgetHeight = 0;
        int cellSize = 0; // side of a cell at zoom 1
        int columns = 0;
        int rows = 0;
        double pitch = 0; // side of a cell on screen
        int overviewCellWidth = 0;
        int overviewCellHeight = 0;
    };
    // The cells the drawn entries occupy.
    struct cellRange
    {
        int minColumn = 0;
        int minRow = 0;
        int maxColumn = 0;
        int maxRow = 0;
    };

    const QVector<imageEntry *> *sequenceFor(int sortMode) const;
    // Moves the centre for the gesture since the last paint: a drag in the
    // overview map, or a pan and the zoom about the mouse; a pan with the
    // left button held stops where the grid's edge would come into view.
    void followGesture(const layout &grid);
    // Widget position of the grid's left and top edges.
    int gridLeft(const layout &grid) const;
    int gridTop(const layout &grid) const;
    // Keeps the grid's left and top edges at or left of / above the widget's
    // and its right and bottom edges at least where they are at zoom 1.
    void clampCentre(const layout &grid);
    // Moves the centre so that the focus entry's cell lands where it was drawn last.
    void recentreOnFocus(const layout &grid, const QVector<imageEntry *> &sequence);
    cellRange paintCells(QPainter &painter, const layout &grid,
                         const QVector<imageEntry *> &sequence);
    // The overview map with the drawn cells framed, while not every shown entry is drawn.
    void paintOverview(QPainter &painter, const layout &grid, const QVector<imageEntry *> &sequence,
                       const cellRange &drawnCells);

    paintContext &context;
};

#endif
