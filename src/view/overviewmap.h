#ifndef VELUMO_VIEW_OVERVIEWMAP_H
#define VELUMO_VIEW_OVERVIEWMAP_H

#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

class QPainter;
class imageEntry;

// The overview map in the bottom-right corner, shared by both painters: the
// frame in the inverse colour and the thumbnails of every slot, kept as one
// picture that is remade only when what it shows changes. GUI thread.
class overviewMap
{
public:
    // Draws the map for columns x rows cells of cellWidth x cellHeight pixels
    // into a widget of size `widget`, slot i holding cells[i] (null: empty).
    // The frame box ends 10 pixels from the right and bottom edges. Switches
    // clipping off. Returns the top-left of slot 0.
    QPoint paint(QPainter &painter, QSize widget, const QColor &background, int columns, int rows, int cellWidth,
                 int cellHeight, const QVector<const imageEntry *> &cells);
    // Drops the cached picture; call when entries are destroyed.
    void clear();

    // Near-square centre crop of a thumbnail.
    static QRect crop(const QSize &image);

private:
    QImage picture;
    quint64 key = 0;
};

#endif
