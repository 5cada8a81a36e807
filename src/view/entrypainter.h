#ifndef VELUMO_VIEW_ENTRYPAINTER_H
#define VELUMO_VIEW_ENTRYPAINTER_H

#include <QColor>
#include <QRect>
#include <QSize>

class QImage;
class QPainter;
class imageEntry;
class velumoWidget;

// Painting of one entry into a cell box, shared by the grid and the colour
// painter: picture size and offsets, level of detail (full image for drawings
// above 300 pixels near the middle), focus frame, draw rectangles and
// selection mark. GUI thread, inside a paint event, with listLock held.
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
    // Near-square centre crop of a thumbnail for the overview maps.
    static QRect overviewCrop(const QSize &image);

    // Step of a 64-bit FNV-1a hash, for the overview caches' keys.
    static quint64 hashStep(quint64 hash, quint64 value)
    {
        return (hash ^ value) * 1099511628211ull;
    }
    static constexpr quint64 hashStart = 14695981039346656037ull;

    // Paints entry into the cell (left, top, width, height) with box size
    // `box`; skips null, hidden, removed and not loaded entries.
    static void paint(velumoWidget &view, QPainter &painter, imageEntry *entry, int left, int top,
                      int width, int height, int box);
};

#endif
