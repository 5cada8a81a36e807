/*
 * Paints a small picture of the whole grid into the widget's bottom-right corner. Each paint draws
 * the frame anew and hashes the geometry, background and thumbnails; only a changed hash or a
 * missing picture makes it compose the thumbnails again. The returned origin lets the caller place
 * its own marks on the map.
 */
#include "view/overviewmap.h"

#include "pipeline/imageentry.h"
#include "view/entrypainter.h"

#include <QPainter>
#include <QPen>

namespace {
// Step of a 64-bit FNV-1a hash over what the picture shows.
quint64 hashStep(quint64 hash, quint64 value)
{
    return (hash ^ value) * 1099511628211ull;
}
constexpr quint64 hashStart = 14695981039346656037ull;
}

QRect overviewMap::crop(const QSize &image)
{
    const int width = image.width();
    const int height = image.height();
    // 160 x 120 gives x = int(42 * 0.5) = 21 and width 118, which leaves 21 pixels on either side.
    if (width > height)
        return QRect(int((width - height + 2) * 0.5), 0, height - 2, height);
    return QRect(0, int((height - width + 2) * 0.5), width, width - 2);
}

void overviewMap::clear()
{
    // The null picture is what forces the next paint to rebuild, whatever hash it computes.
    picture = QImage();
    key = 0;
}

QPoint overviewMap::paint(QPainter &painter, QSize widget, const QColor &background, int columns, int rows,
                          int cellWidth, int cellHeight, const QVector<const imageEntry *> &cells)
{
    // The box with its margin to the widget's edges.
    const int boxWidth = cellWidth * columns + 10;
    const int boxHeight = cellHeight * rows + 10;
    const QPoint origin(widget.width() - boxWidth, widget.height() - boxHeight);

    painter.setClipping(false);
    painter.setPen(QPen(entryPainter::inverseColor(background), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The outline runs one pixel outside the picture on every side.
    const QRect frame(origin.x() - 1, origin.y() - 1, boxWidth - 9, boxHeight - 9);
    painter.fillRect(frame, background);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);

    quint64 next = hashStart;
    next = hashStep(next, quint64(cellWidth) << 32 | quint64(cellHeight));
    next = hashStep(next, quint64(columns) << 32 | quint64(rows));
    next = hashStep(next, background.rgba());
    for (const imageEntry *entry : cells) {
        const bool bShown = entry && !entry->smallThumbnail.isNull();
        // An empty slot still adds its zeros, so an entry moving to another slot changes the hash.
        next = hashStep(next, bShown ? quintptr(entry) : 0);
        next = hashStep(next, bShown ? quint64(entry->smallThumbnail.cacheKey()) : 0);
    }
    if (next != key || picture.isNull()) {
        QImage image(columns * cellWidth, rows * cellHeight, QImage::Format_RGB32);
        image.fill(background);
        QPainter overview(&image);
        for (int i = 0; i < cells.size() && i < columns * rows; ++i) {
            const imageEntry *entry = cells[i];
            if (!entry || entry->smallThumbnail.isNull())
                continue;
            const QRect target((i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight);
            overview.drawImage(target, entry->smallThumbnail, crop(entry->smallThumbnail.size()));
        }
        // Ended before the assignment, since Qt deep-copies an image that is still being painted
        // on.
        overview.end();
        picture = image;
        key = next;
    }
    painter.drawImage(origin, picture);
    return origin;
}
