#ifndef VELUMO_VIEW_ENTRYMOSAIC_H
#define VELUMO_VIEW_ENTRYMOSAIC_H

#include "analysis/features.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/viewstate.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <vector>

class QPainter;
struct paintContext;

// The small drawings of a paint: every entry whose box is at most
// largestBox pixels is written as its mean colour, in its picture's place
// and shape, straight into one layer picture, which is then drawn in one
// step, instead of one scaled picture per entry. Its selection mark is
// written the same way; the drawings are recorded for hit testing exactly as
// entryPainter records them; the focused entry is left to entryPainter, in
// its place among the others, so that its frame looks as at every size.
//
// An entry's look (mean colour from its features, or from its small copy
// when it has none; picture size) is taken once per entry and
// collection generation and kept, by entry and by map cell, so a paint reads
// no picture; which entry lies on a cell, and its flags and marks, are read
// at every paint, so moves, hides and selections show at once. GUI thread,
// inside a paint.
class entryMosaic
{
public:
    // The largest box drawn from the mosaic; larger ones as pictures.
    static constexpr int largestBox = 5;

    // Starts a paint on a widget of that size.
    void begin(QSize widgetSize);
    // As entryPainter::paint for a box of at most largestBox, for the entry
    // in cell `cell` (a map cell row-major, or a grid slot). Selection marks
    // take markColour.
    inline void paint(paintContext &context, QPainter &painter, int cell, imageEntry *entry, int left,
                      int top, int width, int height, int box, QRgb markColour);
    // As paint for an entry known to show (loaded, neither hidden nor
    // removed) and to be marked or not: a caller that read its flags
    // already spares the paint thread the wait for the entry.
    inline void paintShown(paintContext &context, QPainter &painter, int cell, imageEntry *entry, int left,
                           int top, int width, int height, int box, QRgb markColour, bool bMarked);
    // Asks for the layer's lines under a cell a mosaic paint will soon write.
    void prepare(int left, int top, int width, int height) const
    {
        if (left < 0 || top < 0 || left + width > layerWidth || top + height > layerHeight || height > largestBox + 1)
            return;
        const uchar *line = layerBits + std::ptrdiff_t(top) * layerStride + std::ptrdiff_t(left) * 4;
        for (int i = 0; i < height; ++i, line += layerStride)
            __builtin_prefetch(line, 1);
    }
    // Draws what the layer holds; at the end of the cells and before any
    // drawing in between that later ones may cover.
    void flush(QPainter &painter);
    void finish(QPainter &painter);
    // As finish where the painter clips: within `open` the clip lets every
    // pixel through, and that part is drawn with clipping off, which costs less.
    void finish(QPainter &painter, const QRect &open);
    // Forgets every look; call when entries are destroyed.
    void clear();

    // The mean colour of a picture, premultiplied.
    static QRgb meanColour(const QImage &picture);
    // The mean colour an image's colour-layout features describe, opaque.
    static QRgb featureColour(const FeatureVector &features);

private:
    // paint for every case the inline part does not take.
    void paintLooked(paintContext &context, QPainter &painter, int cell, imageEntry *entry, int left,
                     int top, int width, int height, int box, QRgb markColour, bool bMarked);
    struct look
    {
        quint64 generation = 0; // 0: not taken yet
        QRgb colour = 0;
        QSize size;
    };
    const look &lookOf(paintContext &context, const imageEntry &entry, entryHandle handle);
    void fill(const QRect &rect, QRgb colour);
    // The one-pixel square ring of side + 1 pixels from corner, as four fills.
    inline void outline(QPoint corner, int side, QRgb colour);
    // The part of the layer written in this paint.
    QRect touched() const;

    std::vector<look> looks; // by collection index
    // The last entry met in each cell, its handle's index and its look:
    // read in cell order, so a paint reaches no table at random.
    struct cellLook
    {
        const imageEntry *entry = nullptr;
        quint64 generation = 0;
        int index = -1;
        QRgb colour = 0;
        QSize size;
        // The picture's size at each box 1 .. largestBox, kept small so that
        // the cells stream through the cache in fewer lines.
        qint8 laidWidths[largestBox] = {};
        qint8 laidHeights[largestBox] = {};
    };
    std::vector<cellLook> cells;
    // The picture of onCell's entry, of that size, centred in the cell at (left, top), and its mark.
    inline void draw(viewState &view, const cellLook &onCell, int left, int top, QSize picture, int width,
                     int height, QRgb markColour, bool bMarked);
    QImage layer;
    // The layer's pixels for this paint, taken once: scanLine checks for sharing on every call.
    uchar *layerBits = nullptr;
    qsizetype layerStride = 0;
    int layerWidth = 0;
    int layerHeight = 0;
    int touchedLeft = 0, touchedTop = 0, touchedRight = -1, touchedBottom = -1;
};

inline void entryMosaic::paint(paintContext &context, QPainter &painter, int cell, imageEntry *entry,
                               int left, int top, int width, int height, int box, QRgb markColour)
{
    constexpr quint32 shownFlags = imageEntry::flagHidden | imageEntry::flagRemoved | imageEntry::flagLoaded;
    if (!entry || (entry->flags & shownFlags) != imageEntry::flagLoaded)
        return;
    paintShown(context, painter, cell, entry, left, top, width, height, box, markColour,
               entryPainter::isMarked(*entry));
}

// The cell met at an earlier paint with the same entry, outside the focus:
// the common case, kept in line with the painters' cell loops.
inline void entryMosaic::paintShown(paintContext &context, QPainter &painter, int cell, imageEntry *entry,
                                    int left, int top, int width, int height, int box, QRgb markColour,
                                    bool bMarked)
{
    if (std::size_t(cell) < cells.size()) {
        const cellLook &onCell = cells[std::size_t(cell)];
        const quint64 generation = context.images.generation();
        const entryHandle &focus = context.view.focusEntry;
        if (onCell.entry == entry && onCell.generation == generation && box >= 1 && box <= largestBox &&
            (onCell.index != focus.index || generation != focus.generation)) {
            if (onCell.size.isEmpty())
                return;
            draw(context.view, onCell, left, top, QSize(onCell.laidWidths[box - 1], onCell.laidHeights[box - 1]),
                 width, height, markColour, bMarked);
            return;
        }
    }
    paintLooked(context, painter, cell, entry, left, top, width, height, box, markColour, bMarked);
}

inline void entryMosaic::draw(viewState &view, const cellLook &onCell, int left, int top, QSize picture, int width,
                              int height, QRgb markColour, bool bMarked)
{
    // As entryPainter::pictureRect places it.
    const int x = left + (width - picture.width() + 1) / 2;
    const int y = top + (height - picture.height() + 1) / 2;
    const int pictureWidth = picture.width();
    const int pictureHeight = picture.height();
    if (pictureWidth > 0 && pictureHeight > 0 && x >= 0 && y >= 0 && x + pictureWidth <= layerWidth &&
        y + pictureHeight <= layerHeight) {
        touchedLeft = std::min(touchedLeft, x);
        touchedRight = std::max(touchedRight, x + pictureWidth - 1);
        touchedTop = std::min(touchedTop, y);
        touchedBottom = std::max(touchedBottom, y + pictureHeight - 1);
        uchar *line = layerBits + std::ptrdiff_t(y) * layerStride;
        for (int i = 0; i < pictureHeight; ++i, line += layerStride) {
            QRgb *pixels = reinterpret_cast<QRgb *>(line) + x;
            for (int j = 0; j < pictureWidth; ++j)
                pixels[j] = onCell.colour;
        }
    } else {
        fill(QRect(x, y, pictureWidth, pictureHeight), onCell.colour);
    }
    view.drawn.add(entryHandle{onCell.index, onCell.generation}, QRect(x, y, pictureWidth, pictureHeight));
    if (!bMarked)
        return;
    // The outline as a one-pixel pen draws it: side + 1 pixels across.
    const int side = std::max(pictureWidth, pictureHeight);
    const QPoint corner = pictureWidth > pictureHeight ? QPoint(x, y - (pictureWidth - pictureHeight) / 2)
                                                       : QPoint(x - (pictureHeight - pictureWidth) / 2, y);
    outline(corner, side, markColour | 0xff000000u);
}

inline void entryMosaic::outline(QPoint corner, int side, QRgb colour)
{
    const int left = corner.x();
    const int top = corner.y();
    const int right = left + side;
    const int bottom = top + side;
    if (left < 0 || top < 0 || right >= layerWidth || bottom >= layerHeight) {
        fill(QRect(corner, QSize(side + 1, 1)), colour);
        fill(QRect(corner + QPoint(0, side), QSize(side + 1, 1)), colour);
        fill(QRect(corner, QSize(1, side + 1)), colour);
        fill(QRect(corner + QPoint(side, 0), QSize(1, side + 1)), colour);
        return;
    }
    touchedLeft = std::min(touchedLeft, left);
    touchedRight = std::max(touchedRight, right);
    touchedTop = std::min(touchedTop, top);
    touchedBottom = std::max(touchedBottom, bottom);
    auto line = [this](int y) { return reinterpret_cast<QRgb *>(layerBits + std::ptrdiff_t(y) * layerStride); };
    std::fill(line(top) + left, line(top) + right + 1, colour);
    for (int y = top + 1; y < bottom; ++y) {
        QRgb *pixels = line(y);
        pixels[left] = colour;
        pixels[right] = colour;
    }
    std::fill(line(bottom) + left, line(bottom) + right + 1, colour);
}

#endif
