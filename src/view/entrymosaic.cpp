/*
 * Paints small pictures into an image layer and puts the layer on the widget in a few large draws.
 * begin must come first: it sizes the layer and takes the pointers to its pixels. Each cell's
 * colour and laid-out sizes are kept from paint to paint, looked up by cell, entry pointer and
 * generation, with looks holding the same per entry index. touchedArea bounds the pixels written,
 * so that flush and clearing handle only those, and finish ends the paint.
 */
#include "view/entrymosaic.h"

#include "pipeline/imageentry.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/thumbnaillevels.h"
#include "view/viewstate.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <limits>

QRgb entryMosaic::meanColour(const QImage &picture)
{
    // A null picture gives a transparent colour, and the early return keeps count below from being
    // 0.
    if (picture.isNull())
        return 0;
    const QImage pixels = picture.format() == QImage::Format_RGB32 ||
                                  picture.format() == QImage::Format_ARGB32_Premultiplied
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool bOpaque = pixels.format() == QImage::Format_RGB32;
    quint64 sum[4] = {0, 0, 0, 0};
    for (int y = 0; y < pixels.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // RGB32 does not define its alpha byte, so 255 is counted instead. In the other format
            // the colours are premultiplied, and so is their mean.
            sum[0] += bOpaque ? 255 : qAlpha(line[x]);
            sum[1] += qRed(line[x]);
            sum[2] += qGreen(line[x]);
            sum[3] += qBlue(line[x]);
        }
    }
    const quint64 count = quint64(pixels.width()) * quint64(pixels.height());
    // Adding half the count rounds to the nearest: a total of 10 over 4 pixels gives 12 / 4 = 3.
    auto mean = [count](quint64 total) { return int((total + count / 2) / count); };
    return qRgba(mean(sum[1]), mean(sum[2]), mean(sum[3]), mean(sum[0]));
}

QRgb entryMosaic::featureColour(const FeatureVector &features)
{
    // Element 2 is Y(0,0), 1 and 0 are 4 x Cb(0,0) and 4 x Cr(0,0) of the
    // orthonormal 8 x 8 transform of the block means: eight times their mean.
    const double luma = features[2] / 8.0;
    const double blueDifference = features[1] / 32.0;
    const double redDifference = features[0] / 32.0;
    // Strong colours can leave the range. With features[2] at 1024, features[0] at 3200 and
    // features[1] at 0, luma is 128 and the red difference 100: red comes to 268 and is cut to
    // 255, green is 57 and blue 128.
    auto channel = [](double value) { return std::clamp(int(value + 0.5), 0, 255); };
    return qRgb(channel(luma + 1.402 * redDifference),
                channel(luma - 0.344136 * blueDifference - 0.714136 * redDifference),
                channel(luma + 1.772 * blueDifference));
}

void entryMosaic::clear()
{
    // The two go together, because cells hold copies of the colour and size in looks and would go
    // on answering with the old ones.
    looks.clear();
    cells.clear();
}

QRect entryMosaic::touched() const
{
    // Both edges are inclusive, so left beyond right, or top beyond bottom, means that nothing was
    // written.
    if (touchedArea.left > touchedArea.right || touchedArea.top > touchedArea.bottom)
        return QRect();
    return QRect(QPoint(touchedArea.left, touchedArea.top), QPoint(touchedArea.right, touchedArea.bottom));
}

void entryMosaic::clearTouched()
{
    // Zero is a transparent pixel in the layer's format. Only the touched part of each row is
    // wiped: columns 10 to 19 take 40 bytes.
    const QRect written = touched();
    if (!written.isEmpty()) {
        for (int y = written.top(); y <= written.bottom(); ++y)
            std::memset(reinterpret_cast<QRgb *>(layerBits + std::ptrdiff_t(y) * layerStride) + written.left(), 0,
                        std::size_t(written.width()) * sizeof(QRgb));
    }
    touchedArea = writtenArea::none();
}

void entryMosaic::addWritten(const writtenArea &area)
{
    touchedArea.left = std::min(touchedArea.left, area.left);
    touchedArea.right = std::max(touchedArea.right, area.right);
    touchedArea.top = std::min(touchedArea.top, area.top);
    touchedArea.bottom = std::max(touchedArea.bottom, area.bottom);
}

void entryMosaic::holdCells(std::size_t count)
{
    // Only grows. Growing moves the cells, so a pointer from lookedCell does not outlast it.
    if (cells.size() < count)
        cells.resize(count);
}

void entryMosaic::begin(QSize widgetSize)
{
    // The old touched area belongs to the old image and may reach outside the new one, so it is
    // dropped with it.
    if (layer.size() != widgetSize) {
        layer = QImage(widgetSize, QImage::Format_ARGB32_Premultiplied);
        layer.fill(0);
        touchedArea = writtenArea::none();
    }
    // The pointers are taken after a possible new image and before clearTouched, which writes
    // through them.
    layerBits = layer.bits();
    layerStride = layer.bytesPerLine();
    layerWidth = layer.width();
    layerHeight = layer.height();
    // What an unfinished paint wrote.
    clearTouched();
}

const entryMosaic::look &entryMosaic::lookOf(paintContext &context, const imageEntry &entry,
                                             entryHandle handle)
{
    const std::size_t index = std::size_t(handle.index);
    // Grows to the full entry count at once, so that a first paint does not resize for each new
    // index.
    if (index >= looks.size())
        looks.resize(std::max(index + 1, std::size_t(context.images.entryCount())));
    look &taken = looks[index];
    if (taken.generation != handle.generation) {
        taken.generation = handle.generation;
        taken.size = entryPainter::pictureSize(entry);
        // The features hold the mean colour already; a picture is read only
        // for an image without them, or one that shows the load-failure picture.
        taken.colour =
            entry.hasFlag(imageEntry::flagHasFeatures) && !entry.hasFlag(imageEntry::flagLoadFailed)
                ? featureColour(entry.features)
                : meanColour(context.thumbnailCopies.pictureFor(entry, largestBox));
    }
    return taken;
}

const entryMosaic::cellLook *entryMosaic::lookedCell(paintContext &context, int cell, imageEntry *entry)
{
    // Within one generation an entry keeps its place in visibleList, so a
    // cell that still holds the same entry keeps its handle and look.
    const quint64 generation = context.images.generation();
    // The cells are made before the reference is taken, as a resize would leave it dangling.
    holdCells(std::size_t(cell) + 1);
    cellLook &onCell = cells[std::size_t(cell)];
    if (onCell.entry == entry && onCell.generation == generation)
        return &onCell;
    const entryHandle handle = context.images.handleOf(entry);
    if (handle.isNull())
        return nullptr;
    const look &entryLook = lookOf(context, *entry, handle);
    // Starting from an empty look clears the sizes of the entry that was here before, as they are
    // not written when the new picture has no size.
    onCell = cellLook();
    onCell.entry = entry;
    onCell.generation = generation;
    onCell.index = handle.index;
    onCell.colour = entryLook.colour;
    onCell.size = entryLook.size;
    if (!onCell.size.isEmpty()) {
        for (int laidBox = 1; laidBox <= largestBox; ++laidBox) {
            const QRect laidOut = entryPainter::pictureRect(onCell.size, 0, 0, laidBox);
            // Box b lies at index b - 1, where pictureAt reads it. A side is held in a qint8,
            // which ends at 127, and that limits largestBox.
            onCell.laidWidths[laidBox - 1] = qint8(laidOut.width());
            onCell.laidHeights[laidBox - 1] = qint8(laidOut.height());
        }
    }
    return &onCell;
}

QSize entryMosaic::pictureAt(const cellLook &onCell, int box)
{
    return box >= 1 && box <= largestBox ? QSize(onCell.laidWidths[box - 1], onCell.laidHeights[box - 1])
                                         : entryPainter::pictureRect(onCell.size, 0, 0, box).size();
}

entryMosaic::placing entryMosaic::lookFor(paintContext &context, int cell, imageEntry *entry, int left, int top,
                                          int width, int height, int box, placedPicture &placed)
{
    const cellLook *onCell = lookedCell(context, cell, entry);
    // An entry without a handle and a picture without a size both draw nothing; placed is then
    // left as it was.
    if (!onCell || onCell->size.isEmpty())
        return placing::nothing;
    placed = placedIn(*onCell, left, top, pictureAt(*onCell, box), width, height);
    return placing::placed;
}

void entryMosaic::paintLooked(paintContext &context, QPainter &painter, int cell, imageEntry *entry,
                              int left, int top, int width, int height, int box, QRgb markColour, bool bMarked)
{
    const cellLook *onCell = lookedCell(context, cell, entry);
    if (!onCell)
        return;
    const quint64 generation = context.images.generation();
    // Tested before the size, so the focus entry reaches entryPainter even when its picture has
    // none. The flush puts earlier cells beneath it, and later ones go into the emptied layer and
    // end up above.
    if (entryHandle{onCell->index, generation} == context.view.focusEntry) {
        // In its place among the others, which overlap its frame as they do at every size.
        flush(painter);
        entryPainter::paint(context, painter, entry, left, top, width, height, box);
        return;
    }
    if (onCell->size.isEmpty())
        return;
    draw(context.view, placedIn(*onCell, left, top, pictureAt(*onCell, box), width, height), generation,
         markColour, bMarked);
}

void entryMosaic::flush(QPainter &painter)
{
    const QRect written = touched();
    if (written.isEmpty())
        return;
    painter.drawImage(written.topLeft(), layer, written);
    // Pixels left in the layer would be blended a second time by the next flush.
    clearTouched();
}

void entryMosaic::finish(QPainter &painter)
{
    flush(painter);
}

void entryMosaic::finish(QPainter &painter, const QRect &open)
{
    const QRect written = touched();
    // Inside open the clip is switched off for the draw, so the caller must pass an area the clip
    // leaves whole. With no overlap or no clip there is nothing to gain, and a plain flush does.
    const QRect inner = written & open;
    if (inner.isEmpty() || !painter.hasClipping()) {
        flush(painter);
        return;
    }
    // Each pixel blends on its own, so the parts may go in any order.
    painter.setClipping(false);
    painter.drawImage(inner.topLeft(), layer, inner);
    painter.setClipping(true);
    // The four parts surround inner without overlap, since a translucent pixel drawn twice would
    // come out too strong. With written at 0 to 99 and inner at 20 to 79 both ways, rows 0 to 19
    // and 80 to 99 go at full width, then columns 0 to 19 and 80 to 99 of the rows between. Where
    // inner reaches the edge of written, that part is empty and skipped.
    const QRect parts[] = {
        QRect(QPoint(written.left(), written.top()), QPoint(written.right(), inner.top() - 1)),
        QRect(QPoint(written.left(), inner.bottom() + 1), QPoint(written.right(), written.bottom())),
        QRect(QPoint(written.left(), inner.top()), QPoint(inner.left() - 1, inner.bottom())),
        QRect(QPoint(inner.right() + 1, inner.top()), QPoint(written.right(), inner.bottom())),
    };
    for (const QRect &part : parts)
        if (!part.isEmpty())
            painter.drawImage(part.topLeft(), layer, part);
    clearTouched();
}
