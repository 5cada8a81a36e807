/*
 * Lays out and paints single entries, each into its cell. Every drawing starts from the stored
 * thumbnail size, which pictureRect scales to the box and centres; a sharper picture takes the
 * thumbnail's place when one is ready. The focus frame, the picture and the selection mark are
 * then painted in that order, since later steps draw over earlier ones. Each paint also leaves its
 * traces in the view state: the rectangle drawn for the entry and, for the focused one, the corner
 * of its cell.
 */
#include "view/entrypainter.h"

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/paintcontext.h"
#include "view/sharperpictures.h"
#include "view/thumbnaillevels.h"
#include "view/viewstate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The longer side becomes exactly box, also for smaller images, and the shorter one is rounded to
// the nearest pixel. An image of 300 x 200 with box 100 in a cell of 110 x 110 gives 100 x 67 at
// (5, 22). entryMosaic::placedIn repeats the centring, so the two must change together.
QRect entryPainter::pictureRect(const QSize &image, int width, int height, int box)
{
    const int longerSide = std::max(image.width(), image.height());
    if (longerSide <= 0)
        return QRect();
    const int pictureWidth = int(double(image.width()) * box / longerSide + 0.5);
    const int pictureHeight = int(double(image.height()) * box / longerSide + 0.5);
    return QRect((width - pictureWidth + 1) / 2, (height - pictureHeight + 1) / 2, pictureWidth, pictureHeight);
}

// A tenth of the longer side, cut to whole pixels and held in range: 65 pixels give 6, 20 give 3
// and 200 give 8.
int entryPainter::focusBorder(int pictureWidth, int pictureHeight)
{
    const int border = std::max(int(0.1 * pictureWidth), int(0.1 * pictureHeight));
    return std::clamp(border, 3, 8);
}

// Adding half the range keeps mid-grey distinct: 128 becomes 0, where 255 - 128 would give a
// nearly equal 127. Applied twice it gives the first colour back, but without its alpha.
QColor entryPainter::inverseColor(const QColor &color)
{
    return QColor((color.red() + 128) % 256, (color.green() + 128) % 256,
                  (color.blue() + 128) % 256);
}

QSize entryPainter::pictureSize(const imageEntry &entry)
{
    return entry.thumbnailSize;
}

void entryPainter::forgetDrawn(viewState &view, bool bKeepEarlierDrawings)
{
    if (!bKeepEarlierDrawings)
        view.drawn.clear();
}

void entryPainter::paintRubberBand(paintContext &context, QPainter &painter)
{
    const viewState &view = context.view;
    if (!view.hasRubberBand())
        return;
    const QRect band = view.rubberBand;
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(band.left(), band.top(), band.right() - band.left() + 1,
                           band.bottom() - band.top() + 1));
}

void entryPainter::paint(paintContext &context, QPainter &painter, imageEntry *entry, int left,
                         int top, int width, int height, int box)
{
    if (!entry || entry->hasFlag(imageEntry::flagHidden) ||
        entry->hasFlag(imageEntry::flagRemoved) || !entry->hasFlag(imageEntry::flagLoaded))
        return;

    // A picture flatter than one pixel still gets its focus frame and its
    // place; only an image without pixels has no size to scale.
    const QSize laidOut = pictureSize(*entry);
    if (laidOut.isEmpty())
        return;
    const QImage *image = &context.thumbnailCopies.pictureFor(*entry, box);
    QRect picture = pictureRect(laidOut, width, height, box);

    // Level of detail: a drawing with more device pixels than the thumbnail
    // has is drawn from a sharper picture once one has arrived.
    const int thumbnailSide = std::max(entry->thumbnailSize.width(), entry->thumbnailSize.height());
    // Rounded up, so a fraction of a device pixel already counts: box 75 at ratio 1.5 asks for
    // 113.
    const int deviceSide = int(std::ceil(box * context.devicePixelRatio));
    if (context.sharper && deviceSide > thumbnailSide &&
        !entry->hasFlag(imageEntry::flagLoadFailed)) {
        const QRect drawing = picture.translated(left, top);
        const QRect widget = context.widget.rect();
        // Every drawing the widget shows asks; the nearest to the middle are decoded first.
        const bool bShown = drawing.intersects(widget);
        const QPoint offset = drawing.center() - widget.center();
        // The squared distance is enough for ordering; 64 bits keep the squares of far-off
        // drawings from overflowing.
        const qint64 centreDistance =
            qint64(offset.x()) * offset.x() + qint64(offset.y()) * offset.y();
        if (const QImage *sharp =
                context.sharper->pictureFor(*entry, deviceSide, bShown, centreDistance)) {
            image = sharp;
            // Laid out anew by the sharper picture's own proportions, which may round differently
            // from the thumbnail's.
            picture = pictureRect(image->size(), width, height, box);
        }
    }

    const int x = left + picture.x();
    const int y = top + picture.y();
    const int pictureWidth = picture.width();
    const int pictureHeight = picture.height();

    const entryHandle handle = context.images.handleOf(entry);
    if (!handle.isNull() && handle == context.view.focusEntry) {
        const int border = focusBorder(pictureWidth, pictureHeight);
        // A tiny reflected gradient gives fine diagonal black-and-white stripes.
        QLinearGradient stripes(0, 0, 2, 2);
        stripes.setColorAt(0, Qt::black);
        stripes.setColorAt(1, Qt::white);
        stripes.setSpread(QGradient::ReflectSpread);
        // Filled before the picture is drawn, which then covers the middle and leaves only the
        // border striped.
        painter.fillRect(QRect(x - border, y - border, pictureWidth + 2 * border, pictureHeight + 2 * border),
                         QBrush(stripes));
        context.view.focusScreenPos = QPoint(left, top);
    }

    painter.drawImage(QRect(x, y, pictureWidth, pictureHeight), *image);

    context.view.drawn.add(handle, QRect(QPoint(x, y), QPoint(x + pictureWidth - 1, y + pictureHeight - 1)));

    if (isMarked(*entry)) {
        const int side = std::max(pictureWidth, pictureHeight);
        // The mark is a square centred on the picture: one of 100 x 60 at (10, 30) gets its corner
        // at (10, 10) and a side of 100. entryMosaic::write draws the same ring by hand.
        const QPoint corner = pictureWidth > pictureHeight ? QPoint(x, y - (pictureWidth - pictureHeight) / 2)
                                                           : QPoint(x - (pictureHeight - pictureWidth) / 2, y);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(corner, QSize(side, side)));
    }
}
