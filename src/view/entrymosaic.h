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

#include <algorithm>
#include <limits>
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
// inside a paint, but for the parts marked for helpers: helpers may find the
// pictures of cells met before while the GUI thread keeps to the ordered
// work, and then write placed pictures, each into rows of its own.
class entryMosaic
{
public:
    // The largest box drawn from the mosaic; larger ones as pictures.
    static constexpr int largestBox = 5;

    // Where a cell's picture goes, its colour, and its entry's handle index.
    struct placedPicture
    {
        int x, y, width, height;
        QRgb colour;
        int index;
    };
    // A part of the layer written, left > right when none.
    struct writtenArea
    {
        int left, top, right, bottom;
        static writtenArea none();
    };
    // What a cell's look gives: only the GUI thread can take it, no picture, or a placed one.
    enum class placing { mustLook, nothing, placed };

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

    // Makes room for the looks of cells 0 .. count - 1; before helpers call placedFor.
    void holdCells(std::size_t count);
    // For helpers, reading only: the picture of a cell (below holdCells'
    // count) met before with the same entry in this generation, outside the
    // focus; mustLook when only the GUI thread's lookFor can tell.
    inline placing placedFor(int cell, const imageEntry *entry, quint64 generation, const entryHandle &focus,
                             int left, int top, int width, int height, int box, placedPicture &placed) const;
    // The GUI thread's placedFor for any cell but the focus entry's, taking the look first.
    placing lookFor(paintContext &context, int cell, imageEntry *entry, int left, int top, int width, int height,
                    int box, placedPicture &placed);
    // Writes the picture and, when bMarked, its selection mark where they
    // fall within layer rows fromRow .. toRow, widening area by what it
    // wrote. Threads may write at once into rows apart.
    inline void write(const placedPicture &placed, bool bMarked, QRgb markColour, int fromRow, int toRow,
                      writtenArea &area) const;
    // Counts an area filled by write into what flush and finish draw.
    void addWritten(const writtenArea &area);
    int height() const { return layerHeight; }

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
    // The rectangle's part within the layer and rows fromRow .. toRow, filled.
    inline void fill(int left, int top, int width, int height, QRgb colour, int fromRow, int toRow,
                     writtenArea &area) const;
    // The part of the layer written in this paint.
    QRect touched() const;
    void clearTouched();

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
    // The look of the cell holding entry, taken again when it changed; null
    // for an entry not of the view.
    const cellLook *lookedCell(paintContext &context, int cell, imageEntry *entry);
    // The size of onCell's picture in a box.
    static QSize pictureAt(const cellLook &onCell, int box);
    // onCell's picture of that size, centred in the cell at (left, top).
    static placedPicture placedIn(const cellLook &onCell, int left, int top, QSize picture, int width, int height)
    {
        // As entryPainter::pictureRect places it.
        return placedPicture{left + (width - picture.width() + 1) / 2, top + (height - picture.height() + 1) / 2,
                             picture.width(), picture.height(), onCell.colour, onCell.index};
    }
    // The picture and its mark written, and the drawing recorded.
    inline void draw(viewState &view, const placedPicture &placed, quint64 generation, QRgb markColour,
                     bool bMarked);
    QImage layer;
    // The layer's pixels for this paint, taken once: scanLine checks for sharing on every call.
    uchar *layerBits = nullptr;
    qsizetype layerStride = 0;
    int layerWidth = 0;
    int layerHeight = 0;
    writtenArea touchedArea = writtenArea::none();
};

inline entryMosaic::writtenArea entryMosaic::writtenArea::none()
{
    return writtenArea{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                       std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
}

Q_ALWAYS_INLINE void entryMosaic::paint(paintContext &context, QPainter &painter, int cell, imageEntry *entry,
                               int left, int top, int width, int height, int box, QRgb markColour)
{
    constexpr quint32 shownFlags = imageEntry::flagHidden | imageEntry::flagRemoved | imageEntry::flagLoaded;
    if (!entry || (entry->flags & shownFlags) != imageEntry::flagLoaded)
        return;
    paintShown(context, painter, cell, entry, left, top, width, height, box, markColour,
               entryPainter::isMarked(*entry));
}

Q_ALWAYS_INLINE entryMosaic::placing entryMosaic::placedFor(int cell, const imageEntry *entry, quint64 generation,
                                                   const entryHandle &focus, int left, int top, int width,
                                                   int height, int box, placedPicture &placed) const
{
    if (std::size_t(cell) >= cells.size())
        return placing::mustLook;
    const cellLook &onCell = cells[std::size_t(cell)];
    if (onCell.entry != entry || onCell.generation != generation || box < 1 || box > largestBox ||
        (onCell.index == focus.index && generation == focus.generation))
        return placing::mustLook;
    if (onCell.size.isEmpty())
        return placing::nothing;
    placed = placedIn(onCell, left, top, QSize(onCell.laidWidths[box - 1], onCell.laidHeights[box - 1]), width,
                      height);
    return placing::placed;
}

// The cell met at an earlier paint with the same entry, outside the focus:
// the common case, kept in line with the painters' cell loops.
Q_ALWAYS_INLINE void entryMosaic::paintShown(paintContext &context, QPainter &painter, int cell, imageEntry *entry,
                                    int left, int top, int width, int height, int box, QRgb markColour,
                                    bool bMarked)
{
    const quint64 generation = context.images.generation();
    placedPicture placed;
    switch (placedFor(cell, entry, generation, context.view.focusEntry, left, top, width, height, box, placed)) {
    case placing::placed:
        draw(context.view, placed, generation, markColour, bMarked);
        return;
    case placing::nothing:
        return;
    case placing::mustLook:
        break;
    }
    paintLooked(context, painter, cell, entry, left, top, width, height, box, markColour, bMarked);
}

Q_ALWAYS_INLINE void entryMosaic::draw(viewState &view, const placedPicture &placed, quint64 generation, QRgb markColour,
                              bool bMarked)
{
    write(placed, bMarked, markColour, 0, layerHeight - 1, touchedArea);
    view.drawn.add(entryHandle{placed.index, generation}, QRect(placed.x, placed.y, placed.width, placed.height));
}

Q_ALWAYS_INLINE void entryMosaic::fill(int left, int top, int width, int height, QRgb colour, int fromRow, int toRow,
                              writtenArea &area) const
{
    const int firstColumn = std::max(left, 0);
    const int lastColumn = std::min(left + width - 1, layerWidth - 1);
    const int firstRow = std::max({top, fromRow, 0});
    const int lastRow = std::min({top + height - 1, toRow, layerHeight - 1});
    if (firstColumn > lastColumn || firstRow > lastRow)
        return;
    area.left = std::min(area.left, firstColumn);
    area.right = std::max(area.right, lastColumn);
    area.top = std::min(area.top, firstRow);
    area.bottom = std::max(area.bottom, lastRow);
    uchar *line = layerBits + std::ptrdiff_t(firstRow) * layerStride;
    for (int y = firstRow; y <= lastRow; ++y, line += layerStride) {
        QRgb *pixels = reinterpret_cast<QRgb *>(line);
        for (int x = firstColumn; x <= lastColumn; ++x)
            pixels[x] = colour;
    }
}

Q_ALWAYS_INLINE void entryMosaic::write(const placedPicture &placed, bool bMarked, QRgb markColour, int fromRow, int toRow,
                               writtenArea &area) const
{
    if (!bMarked) {
        if (placed.width > 0 && placed.height > 0)
            fill(placed.x, placed.y, placed.width, placed.height, placed.colour, fromRow, toRow, area);
        return;
    }
    // The outline as a one-pixel pen draws it: a square ring side + 1 pixels
    // across, about the picture.
    const int side = std::max(placed.width, placed.height);
    const int left = placed.width > placed.height ? placed.x : placed.x - (placed.height - placed.width) / 2;
    const int top = placed.width > placed.height ? placed.y - (placed.width - placed.height) / 2 : placed.y;
    const int right = left + side;
    const int bottom = top + side;
    const QRgb colour = markColour | 0xff000000u;
    if (left >= 0 && top >= std::max(fromRow, 0) && right < layerWidth && bottom <= std::min(toRow, layerHeight - 1)) {
        // Wholly inside, as when everything is selected: no clipping.
        area.left = std::min(area.left, left);
        area.right = std::max(area.right, right);
        area.top = std::min(area.top, top);
        area.bottom = std::max(area.bottom, bottom);
        auto line = [this](int y) { return reinterpret_cast<QRgb *>(layerBits + std::ptrdiff_t(y) * layerStride); };
        for (int y = placed.y; y < placed.y + placed.height; ++y) {
            QRgb *pixels = line(y);
            for (int x = placed.x; x < placed.x + placed.width; ++x)
                pixels[x] = placed.colour;
        }
        std::fill(line(top) + left, line(top) + right + 1, colour);
        for (int y = top + 1; y < bottom; ++y) {
            QRgb *pixels = line(y);
            pixels[left] = colour;
            pixels[right] = colour;
        }
        std::fill(line(bottom) + left, line(bottom) + right + 1, colour);
        return;
    }
    if (placed.width > 0 && placed.height > 0)
        fill(placed.x, placed.y, placed.width, placed.height, placed.colour, fromRow, toRow, area);
    fill(left, top, side + 1, 1, colour, fromRow, toRow, area);
    fill(left, top + side, side + 1, 1, colour, fromRow, toRow, area);
    fill(left, top, 1, side + 1, colour, fromRow, toRow, area);
    fill(left + side, top, 1, side + 1, colour, fromRow, toRow, area);
}

#endif
