#ifndef VELUMO_VIEW_ENTRYPAINTER_H
#define VELUMO_VIEW_ENTRYPAINTER_H

#include <QColor>
#include <QRect>
#include <QSize>

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"

class QImage;
class QPainter;
class imageEntry;
struct paintContext;
struct viewState;

// Painting of one entry into a cell box, shared by the grid and the colour
// painter: picture size and offsets, level of detail (a sharper picture for
// drawings with more device pixels than the thumbnail, asked for near the
// middle), focus frame, the record of what was drawn where, and the selection mark. GUI thread,
// inside a paint event; never waits for a decode.
class entryPainter
{
public:
    // The picture of an image of size `image` drawn with its longer side `box`
    // and centred in a cell of width x height: offsets and size within the cell.
    static QRect pictureRect(const QSize &image, int width, int height, int box);
    // Width of the striped frame around the focused picture, 3 to 8 pixels.
    static int focusBorder(int pictureWidth, int pictureHeight);
    // Each of red, green, blue plus 128 modulo 256.
    static QColor inverseColor(const QColor &color);
    // The size the entry's picture is laid out by at every box.
    static QSize pictureSize(const imageEntry &entry);
    // Whether the entry shows the selection mark: selected and not about
    // to be deselected, or about to be selected.
    static bool isMarked(const imageEntry &entry)
    {
        return (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagPendingDeselect)) ||
               entry.hasFlag(imageEntry::flagPendingSelect);
    }

    // Paints entry into the cell (left, top, width, height) with box size
    // `box`; skips null, hidden, removed and not loaded entries. Selection
    // marks are drawn with the painter's current pen.
    static void paint(paintContext &context, QPainter &painter, imageEntry *entry, int left, int top,
                      int width, int height, int box);

    // Forgets what earlier paints drew unless a load runs
    // (bKeepEarlierDrawings: its paints keep the rectangles of earlier ones).
    static void forgetDrawn(viewState &view, bool bKeepEarlierDrawings);
    // The rubber band, if any, outlined with the painter's current pen.
    static void paintRubberBand(paintContext &context, QPainter &painter);
};

#endif
