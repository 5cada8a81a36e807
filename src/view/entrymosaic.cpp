#include "view/entrymosaic.h"

#include "pipeline/imageentry.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/thumbnaillevels.h"
#include "view/viewstate.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

QRgb entryMosaic::meanColour(const QImage &picture)
{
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
            sum[0] += bOpaque ? 255 : qAlpha(line[x]);
            sum[1] += qRed(line[x]);
            sum[2] += qGreen(line[x]);
            sum[3] += qBlue(line[x]);
        }
    }
    const quint64 count = quint64(pixels.width()) * quint64(pixels.height());
    auto mean = [count](quint64 total) { return int((total + count / 2) / count); };
    return qRgba(mean(sum[1]), mean(sum[2]), mean(sum[3]), mean(sum[0]));
}

void entryMosaic::clear()
{
    looks.clear();
}

void entryMosaic::begin(QSize widgetSize)
{
    if (layer.size() != widgetSize) {
        layer = QImage(widgetSize, QImage::Format_ARGB32_Premultiplied);
        layer.fill(0);
    } else if (!touched.isEmpty()) {
        for (int y = touched.top(); y <= touched.bottom(); ++y)
            std::memset(reinterpret_cast<QRgb *>(layer.scanLine(y)) + touched.left(), 0,
                        std::size_t(touched.width()) * sizeof(QRgb));
    }
    touched = QRect();
    focusCell = cell();
}

const entryMosaic::look &entryMosaic::lookOf(paintContext &context, const imageEntry &entry, entryHandle handle)
{
    const std::size_t index = std::size_t(handle.index);
    if (index >= looks.size())
        looks.resize(std::max(index + 1, std::size_t(context.images.entryCount())));
    look &taken = looks[index];
    if (taken.generation != handle.generation) {
        taken.generation = handle.generation;
        taken.size = entryPainter::pictureSize(entry);
        taken.colour = meanColour(context.thumbnailCopies.pictureFor(entry, largestBox));
    }
    return taken;
}

void entryMosaic::fill(const QRect &rect, QRgb colour)
{
    const QRect clipped = rect.intersected(layer.rect());
    if (clipped.isEmpty())
        return;
    touched |= clipped;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(layer.scanLine(y));
        std::fill(line + clipped.left(), line + clipped.right() + 1, colour);
    }
}

void entryMosaic::paint(paintContext &context, imageEntry *entry, int left, int top, int width, int height,
                        int box, QRgb markColour)
{
    if (!entry || entry->hasFlag(imageEntry::flagHidden) || entry->hasFlag(imageEntry::flagRemoved) ||
        !entry->hasFlag(imageEntry::flagLoaded))
        return;
    const entryHandle handle = context.images.handleOf(entry);
    if (handle.isNull())
        return;
    if (handle == context.view.focusEntry) {
        focusCell = cell{entry, left, top, width, height, box};
        return;
    }
    const look &entryLook = lookOf(context, *entry, handle);
    if (entryLook.size.isEmpty())
        return;
    const QRect picture = entryPainter::pictureRect(entryLook.size, width, height, box).translated(left, top);
    fill(picture, entryLook.colour);
    context.view.drawn.add(handle, QRect(picture.topLeft(), picture.bottomRight()));
    if (!entryPainter::isMarked(*entry))
        return;
    // The outline as a one-pixel pen draws it: side + 1 pixels across.
    const int x = picture.x();
    const int y = picture.y();
    const int side = std::max(picture.width(), picture.height());
    const QPoint corner = picture.width() > picture.height()
                              ? QPoint(x, y - (picture.width() - picture.height()) / 2)
                              : QPoint(x - (picture.height() - picture.width()) / 2, y);
    const QRgb mark = markColour | 0xff000000u;
    fill(QRect(corner, QSize(side + 1, 1)), mark);
    fill(QRect(corner + QPoint(0, side), QSize(side + 1, 1)), mark);
    fill(QRect(corner, QSize(1, side + 1)), mark);
    fill(QRect(corner + QPoint(side, 0), QSize(1, side + 1)), mark);
}

void entryMosaic::finish(paintContext &context, QPainter &painter)
{
    if (!touched.isEmpty())
        painter.drawImage(touched.topLeft(), layer, touched);
    if (focusCell.entry)
        entryPainter::paint(context, painter, focusCell.entry, focusCell.left, focusCell.top, focusCell.width,
                            focusCell.height, focusCell.box);
    focusCell = cell();
}
