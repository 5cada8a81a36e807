#ifndef VELUMO_VIEW_FOCUSNAVIGATION_H
#define VELUMO_VIEW_FOCUSNAVIGATION_H

#include <QVector>

class imageEntry;

// Where a key moves the focus image: the arithmetic behind the sorting view's
// arrow, Home/End and Page keys, over the slots of the grid modes and the cells
// of the toroidal colour map. Only shown images (loaded, neither hidden nor
// removed) can take the focus; the focus may start on any slot, shown or not.
// Plain functions over sequences the caller keeps locked (GUI thread).
class focusNavigation
{
public:
    enum move { left, right, up, down, first, last, pageUp, pageDown };

    static bool isShown(const imageEntry *entry);

    // The slot of `sequence` (a grid of `columns` filled row by row) that the
    // move lands on from slot `from` (-1: nothing focused, which lands on the
    // first image), or -1 when the focus stays. Left and right go through the
    // images in reading order; up and down go one row, the Page keys
    // pageRows rows, to the slot there or, when it is empty, the next image
    // beyond it, at most to the first or last image.
    static int gridTarget(const QVector<imageEntry *> &sequence, int columns, int from, move movement, int pageRows);

    // The cell (row * side + column) of the side x side map `cells` that the
    // move lands on from cell `from` (-1 as above), or -1. First and last are
    // the first and last image in reading order; the others take the nearest
    // image in that direction on the torus, within a quarter turn of it,
    // straight ahead preferred. The Page keys aim pageRows rows away, at most
    // half the map, since anything farther is nearer the other way round.
    static int mapTarget(const QVector<imageEntry *> &cells, int side, int from, move movement, int pageRows);

    // The view centre (in cells, along one axis) that shows the whole cell
    // starting at `start` with pitch `pitch` in a widget of `size` pixels,
    // moving the centre as little as possible; a cell larger than the widget
    // is centred.
    static double centreShowing(double centre, double start, double pitch, int size);
    // The copy of torus index `index` whose cell lies nearest to `centre`.
    static int nearestCopy(int index, double centre, int side);

private:
    // The next shown slot after `from` in steps of dir, or -1.
    static int step(const QVector<imageEntry *> &sequence, int from, int dir);
    // gridTarget's up, down and Page moves.
    static int rowsAway(const QVector<imageEntry *> &sequence, int columns, int from, move movement, int pageRows);
    // mapTarget's arrow and Page moves.
    static int nearestInDirection(const QVector<imageEntry *> &cells, int side, int from, move movement,
                                  int pageRows);
};

#endif
