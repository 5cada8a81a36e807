#ifndef VELUMO_VIEW_SORTARRANGEMENT_H
#define VELUMO_VIEW_SORTARRANGEMENT_H

#include "pipeline/imagecollection.h"

#include <QVector>

class imageEntry;

// Where entries lie before they are painted: the cell grid of the name, date
// and size modes, the three orders, and the placement on the toroidal colour
// map. Plain functions over the collection (GUI thread only).
class sortArrangement
{
public:
    struct gridGeometry
    {
        int cell = 0;    // side of a square cell in pixels; 0: no grid fits
        int columns = 0;
        int rows = 0;
        bool isValid() const { return cell > 0; }
    };

    // The largest square cell for which a width x height widget holds
    // count + 2 slots. No grid (cell 0) when even 1-pixel cells do not fit.
    static gridGeometry gridFor(int width, int height, int count);

    static bool nameLess(const imageEntry *first, const imageEntry *second);
    static bool dateLess(const imageEntry *first, const imageEntry *second);
    static bool sizeLess(const imageEntry *first, const imageEntry *second);
    // Sorts each sequence by its comparator; equal entries end in no defined order.
    static void sortSequences(QVector<imageEntry *> &byName, QVector<imageEntry *> &byDate,
                              QVector<imageEntry *> &bySize);
    // Sets byDateTaken to the sorted byName ordered by dateTakenKey, ties in
    // name order.
    static void sortByDateTaken(const QVector<imageEntry *> &byName,
                                QVector<imageEntry *> &byDateTaken);
    // The date taken's instant, or the file's modification time for an
    // entry without one, in milliseconds since the epoch.
    static qint64 dateTakenKey(const imageEntry *entry);

    // i modulo side, made non-negative: the colour map wraps at every edge.
    static int torusIndex(int i, int side)
    {
        const int remainder = i % side;
        return remainder < 0 ? remainder + side : remainder;
    }

    // Provisional placement during a load: empties positionGrid and puts the
    // first `count` entries of byName on it row by row.
    static void placeRowByRow(imageCollection::lockedView &images, int count);
    // Empties positionGrid; with bPlaceEntries puts each entry of visibleList
    // on its cell (gridX, gridY), a later entry winning a shared cell. Cells
    // outside the map are ignored.
    static void placeOnCells(imageCollection::lockedView &images, bool bPlaceEntries);
};

#endif
