#ifndef VELUMO_TESTS_ORIENTEDJPEG_H
#define VELUMO_TESTS_ORIENTEDJPEG_H

// JPEG fixtures for the orientation tests: a picture of four coloured
// quadrants, whose upright top-left colour tells how it was turned, written
// as a JPEG with an EXIF orientation tag in an APP1 segment after the SOI.

#include "exifsegment.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QtGlobal>

namespace orientedJpeg {

inline QColor topLeft()
{
    return QColor(220, 30, 30);
}
inline QColor topRight()
{
    return QColor(30, 200, 40);
}
inline QColor bottomLeft()
{
    return QColor(30, 40, 220);
}
inline QColor bottomRight()
{
    return QColor(230, 220, 30);
}

// The stored picture: one colour per quadrant.
inline QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, topLeft());
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, topRight());
    painter.fillRect(0, height / 2, width / 2, height - height / 2, bottomLeft());
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, bottomRight());
    return image;
}

// The colour of the stored quadrant that lands at the upright top-left corner.
inline QColor uprightTopLeft(int orientation)
{
    switch (orientation) {
    case 2:
    case 8:
        return topRight();
    case 3:
    case 7:
        return bottomRight();
    case 4:
    case 6:
        return bottomLeft();
    default:
        return topLeft();
    }
}

// JPEG bytes of image; orientation 0 writes no APP1 segment at all.
inline QByteArray jpegBytes(const QImage &image, int orientation, bool bBigEndian = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 90))
        qFatal("cannot encode a JPEG");
    if (orientation == 0)
        return bytes;
    const std::vector<unsigned char> segment =
        exifSegment::withOrientation(bBigEndian, uint16_t(orientation));
    QByteArray app1("\xFF\xE1", 2);
    const int length = int(segment.size()) + 2;
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append(reinterpret_cast<const char *>(segment.data()), qsizetype(segment.size()));
    bytes.insert(2, app1);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// True when two colours differ by at most tolerance in each channel (JPEG
// changes flat colours a little).
inline bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace orientedJpeg

#endif
