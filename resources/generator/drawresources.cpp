// Draws every built-in picture of Velumo with QPainter and writes them as PNG files.
//
//   velumo-draw-resources <output folder>
//
// No external assets are used: all shapes are computed here, text uses the default sans
// family. The output is deterministic, so rerunning the program reproduces the committed
// pictures (up to font rasterisation differences between machines).

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Palette shared by the icons.
const QColor kInk(0x2b, 0x2f, 0x38);      // outlines and marks
const QColor kBlue(0x2f, 0x6f, 0xc8);     // arrows and accents
const QColor kLensFill(0xd8, 0xea, 0xfb); // magnifier glass
const QColor kHandle(0x5a, 0x44, 0x30);   // magnifier handle

QImage transparentImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QImage opaqueImage(int w, int h, const QColor &fill)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

void beginPainter(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// A sans font of the default family at a pixel size.
QFont sansFont(int pixelSize, int weight = QFont::Normal)
{
    QFont f;
    f.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// Fills the pixels of a small bitmap given as rows of characters; each character is mapped
// to a colour by `colourOf` (transparent characters are skipped).
template <typename F>
void paintBitmap(QImage &img, int x0, int y0, const std::vector<const char *> &rows, F colourOf)
{
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        const char *row = rows[static_cast<size_t>(y)];
        for (int x = 0; row[x] != '\0'; ++x) {
            QColor c;
            if (!colourOf(row[x], c))
                continue;
            const int px = x0 + x, py = y0 + y;
            if (px >= 0 && py >= 0 && px < img.width() && py < img.height())
                img.setPixelColor(px, py, c);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Magnifier family

// Draws the magnifier with its lens centred on (cx, cy); the handle points to the lower
// right. `r` is the lens radius measured to the middle of its rim.
void drawMagnifier(QPainter &p, double cx, double cy, double r, double rim, double handleEnd)
{
    // handle first, so that the rim covers its start
    QPen handlePen(kHandle, rim * 1.9, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handlePen);
    const double d = r * 0.707;
    p.drawLine(QPointF(cx + d, cy + d), QPointF(handleEnd, handleEnd));

    QRadialGradient glass(QPointF(cx - r * 0.35, cy - r * 0.35), r * 1.3);
    glass.setColorAt(0.0, Qt::white);
    glass.setColorAt(1.0, kLensFill);
    p.setBrush(glass);
    p.setPen(QPen(kInk, rim));
    p.drawEllipse(QPointF(cx, cy), r, r);
}

QImage zoomIcon(char mark)
{
    QImage img = transparentImage(16, 16);
    {
        QPainter p(&img);
        beginPainter(p);
        drawMagnifier(p, 6.5, 6.5, 5.0, 1.3, 14.6);
    }
    // Marks in whole pixels so that they stay sharp at 16 px.
    QPainter p(&img);
    const QColor mc = kInk;
    switch (mark) {
    case '+':
        p.fillRect(4, 6, 5, 1, mc);
        p.fillRect(6, 4, 1, 5, mc);
        break;
    case '-':
        p.fillRect(4, 6, 5, 1, mc);
        break;
    case '1':
        // "1:1"
        p.fillRect(4, 4, 1, 5, mc); // first one
        p.fillRect(3, 5, 1, 1, mc);
        p.fillRect(6, 5, 1, 1, mc); // colon
        p.fillRect(6, 7, 1, 1, mc);
        p.fillRect(9, 4, 1, 5, mc); // second one
        p.fillRect(8, 5, 1, 1, mc);
        break;
    default:
        break;
    }
    return img;
}

QImage zoomFitWindowIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    // Corner brackets of the window frame, in whole pixels.
    const QColor fc = kBlue;
    const int L = 5;
    p.fillRect(0, 0, L, 2, fc);
    p.fillRect(0, 0, 2, L, fc);
    p.fillRect(16 - L, 0, L, 2, fc);
    p.fillRect(14, 0, 2, L, fc);
    p.fillRect(0, 14, L, 2, fc);
    p.fillRect(0, 16 - L, 2, L, fc);
    p.fillRect(16 - L, 14, L, 2, fc);
    p.fillRect(14, 16 - L, 2, L, fc);
    // A small magnifier in the middle.
    beginPainter(p);
    drawMagnifier(p, 7.0, 7.0, 2.9, 1.1, 11.2);
    return img;
}

// ---------------------------------------------------------------------------------------
// Arrows

// A circular arrow around (8, 8) that starts at `startDeg` and turns clockwise by
// `sweepDeg` degrees (angles in the usual mathematical sense: counted anticlockwise from
// three o'clock), with an arrow head of length `headLen` added at its end.
void drawClockwiseArrow(QPainter &p, const QColor &colour, double startDeg, double sweepDeg,
                        double radius, double width, double headLen, double headHalfWidth)
{
    const QPointF c(8.0, 8.0);
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, -sweepDeg);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);

    // Head: its base straddles the end of the arc, its tip follows the clockwise tangent.
    const double e = (startDeg - sweepDeg) * kPi / 180.0;
    const QPointF radial(std::cos(e), -std::sin(e)); // screen y grows downwards
    const QPointF tangent(std::sin(e), std::cos(e)); // clockwise direction on screen
    const QPointF base = c + radial * radius - tangent * 0.3;
    QPolygonF head;
    head << base + radial * headHalfWidth << base + tangent * headLen
         << base - radial * headHalfWidth;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
}

QImage rotateIcon(bool clockwise)
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    if (!clockwise) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    // gap at the upper right; the head ends at the top pointing to the right
    drawClockwiseArrow(p, kBlue, 0.0, 255.0, 5.0, 2.0, 4.6, 3.4);
    return img;
}

QImage resetIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    const QColor green(0x2e, 0x9a, 0x45);
    // two half circles chasing each other: the classic "start again" mark
    drawClockwiseArrow(p, green, 190.0, 120.0, 5.2, 1.8, 3.8, 3.0);
    drawClockwiseArrow(p, green, 10.0, 120.0, 5.2, 1.8, 3.8, 3.0);
    return img;
}

// ---------------------------------------------------------------------------------------
// Visualisation icons

QImage sphereIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    QRadialGradient g(QPointF(5.5, 5.0), 10.5, QPointF(5.0, 4.5));
    g.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
    g.setColorAt(0.25, QColor(0x8c, 0xc4, 0xff));
    g.setColorAt(0.7, QColor(0x24, 0x6c, 0xd0));
    g.setColorAt(1.0, QColor(0x0c, 0x2a, 0x66));
    p.setPen(QPen(QColor(0x10, 0x2c, 0x60), 0.8));
    p.setBrush(g);
    p.drawEllipse(QPointF(8.0, 8.0), 7.0, 7.0);
    // faint meridian and equator
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 80), 0.8));
    p.drawEllipse(QPointF(8.0, 8.0), 3.0, 6.6);
    p.drawEllipse(QPointF(8.0, 8.0), 6.6, 2.4);
    return img;
}

QPointF bilinear(const QPointF quad[4], double u, double v)
{
    // quad: top-left, top-right, bottom-right, bottom-left
    const QPointF top = quad[0] + (quad[1] - quad[0]) * u;
    const QPointF bottom = quad[3] + (quad[2] - quad[3]) * u;
    return top + (bottom - top) * v;
}

QImage planeIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    const QPointF quad[4] = {QPointF(5.0, 3.5), QPointF(15.5, 3.5), QPointF(11.0, 12.5),
                             QPointF(0.5, 12.5)};
    const int n = 3;
    const QColor cells[n][n] = {
        {QColor(0xe5, 0x4b, 0x3c), QColor(0xf0, 0x9a, 0x2a), QColor(0xf3, 0xd2, 0x35)},
        {QColor(0xc0, 0x4f, 0x9a), QColor(0x8a, 0xc9, 0x4b), QColor(0x43, 0xb0, 0x59)},
        {QColor(0x5b, 0x5f, 0xd0), QColor(0x3a, 0x8f, 0xd9), QColor(0x3b, 0xc0, 0xbd)}};
    p.setPen(Qt::NoPen);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            QPolygonF cell;
            cell << bilinear(quad, double(i) / n, double(j) / n)
                 << bilinear(quad, double(i + 1) / n, double(j) / n)
                 << bilinear(quad, double(i + 1) / n, double(j + 1) / n)
                 << bilinear(quad, double(i) / n, double(j + 1) / n);
            p.setBrush(cells[j][i]);
            p.drawPolygon(cell);
        }
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 0.9));
    for (int k = 1; k < n; ++k) {
        p.drawLine(bilinear(quad, double(k) / n, 0), bilinear(quad, double(k) / n, 1));
        p.drawLine(bilinear(quad, 0, double(k) / n), bilinear(quad, 1, double(k) / n));
    }
    p.setPen(QPen(kInk, 1.1));
    QPolygonF outline;
    outline << quad[0] << quad[1] << quad[2] << quad[3];
    p.drawPolygon(outline);
    return img;
}

QImage backgroundColorIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    // painter's palette: an oval board with a thumb hole and four paint blobs
    QPainterPath board;
    board.addEllipse(QRectF(0.6, 1.6, 14.8, 12.8));
    QPainterPath hole;
    hole.addEllipse(QRectF(8.6, 9.0, 3.4, 3.0));
    QPainterPath notch;
    notch.addEllipse(QRectF(10.5, 11.5, 6.0, 5.0));
    board = board.subtracted(hole).subtracted(notch);
    p.setPen(QPen(QColor(0x6b, 0x4a, 0x22), 1.0));
    p.setBrush(QColor(0xe9, 0xc8, 0x8e));
    p.drawPath(board);
    struct Blob
    {
        double x, y;
        QColor c;
    };
    const Blob blobs[] = {{4.0, 5.2, QColor(0xe0, 0x2b, 0x2b)},
                          {7.9, 4.4, QColor(0xf2, 0xc6, 0x1f)},
                          {11.8, 5.8, QColor(0x2b, 0x9a, 0x3f)},
                          {4.2, 9.6, QColor(0x25, 0x5f, 0xd8)}};
    p.setPen(Qt::NoPen);
    for (const Blob &b : blobs) {
        p.setBrush(b.c);
        p.drawEllipse(QPointF(b.x, b.y), 1.8, 1.8);
    }
    return img;
}

// ---------------------------------------------------------------------------------------
// Sort icons

QImage sortByNameIcon()
{
    QImage img = transparentImage(16, 16);
    const std::vector<const char *> glyphs = {
        "..#..", // A
        ".#.#.", //
        "#...#", //
        "#####", //
        "#...#", //
        "#...#", //
        ".....", //
        ".....", //
        "#####", // Z
        "...#.", //
        "..#..", //
        ".#...", //
        "#....", //
        "#####",
    };
    paintBitmap(img, 1, 1, glyphs, [](char ch, QColor &c) {
        if (ch != '#')
            return false;
        c = kInk;
        return true;
    });
    QPainter p(&img);
    p.fillRect(10, 1, 2, 10, kBlue);
    beginPainter(p);
    QPolygonF head;
    head << QPointF(7.5, 10.0) << QPointF(14.5, 10.0) << QPointF(11.0, 15.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPolygon(head);
    return img;
}

QImage sortBySizeIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    const int heights[4] = {4, 7, 10, 14};
    for (int i = 0; i < 4; ++i) {
        const int x = i * 4;
        const int h = heights[i];
        const int y = 15 - h;
        p.fillRect(x, y, 3, h, kInk);
        p.fillRect(x + 1, y + 1, 1, h - 1, QColor(0x6f, 0xa8, 0xee).darker(100 + i * 12));
    }
    p.fillRect(0, 15, 16, 1, QColor(kInk.red(), kInk.green(), kInk.blue(), 150));
    return img;
}

QImage sortByDateIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    p.setPen(QPen(kInk, 1.3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8.0, 8.0), 6.8, 6.8);
    // hour ticks
    p.setPen(QPen(kInk, 1.0));
    for (int k = 0; k < 4; ++k) {
        const double a = k * kPi / 2;
        p.drawLine(QPointF(8 + 5.6 * std::cos(a), 8 + 5.6 * std::sin(a)),
                   QPointF(8 + 4.4 * std::cos(a), 8 + 4.4 * std::sin(a)));
    }
    // hands at ten past two... more or less: hour up-right, minute right
    p.setPen(QPen(kInk, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(8, 3.8));
    p.setPen(QPen(kBlue, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(11.4, 9.6));
    return img;
}

// A camera with the date icon's clock as its lens: when the photo was taken.
QImage sortByDateTakenIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    beginPainter(p);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(0xd8, 0xde, 0xe8));
    p.drawRoundedRect(QRectF(0.8, 4.2, 14.4, 10.0), 1.6, 1.6);
    p.setBrush(kInk);
    p.drawRect(QRectF(4.6, 2.2, 4.4, 2.0));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8.0, 9.2), 3.6, 3.6);
    p.setPen(QPen(kInk, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 9.2), QPointF(8, 6.8));
    p.setPen(QPen(kBlue, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 9.2), QPointF(10.0, 10.2));
    return img;
}

QColor hsv(double h, double s, double v)
{
    h = std::fmod(h, 360.0);
    if (h < 0)
        h += 360.0;
    return QColor::fromHsvF(static_cast<float>(h / 360.0), static_cast<float>(s),
                            static_cast<float>(v));
}

QImage sortByColorIcon()
{
    QImage img = transparentImage(16, 16);
    QPainter p(&img);
    // 4 x 4 tiles; the hue turns along the rows, lightness falls downwards: sorted colours
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const double hue = (i + j) * 40.0 - 10.0;
            const QColor c = hsv(hue, 0.55 + 0.12 * j, 1.0 - 0.13 * j);
            p.fillRect(i * 4, j * 4, 3, 3, c);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------
// Application icon

// The 16-pixel design (a 3 x 3 grid of colour tiles on a dark rounded square)
// drawn at any size: at 16 pixels exactly the built-in icon, larger with
// smooth edges and slightly rounded tiles for the desktop's icon theme.
QImage velumoIcon(int size = 16)
{
    QImage img = transparentImage(size, size);
    QPainter p(&img);
    beginPainter(p);
    const double s = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x27, 0x3a));
    p.drawRoundedRect(QRectF(0, 0, size, size), 3.0 * s, 3.0 * s);
    const bool bSmall = size <= 16;
    p.setRenderHint(QPainter::Antialiasing, !bSmall);
    const QColor tiles[3][3] = {
        {QColor(0xff, 0x5a, 0x4e), QColor(0xff, 0xa6, 0x3a), QColor(0xff, 0xdd, 0x45)},
        {QColor(0xe0, 0x5f, 0xc4), QColor(0xf2, 0xf2, 0xf2), QColor(0x7c, 0xd9, 0x5a)},
        {QColor(0x6b, 0x6f, 0xf0), QColor(0x3f, 0xa7, 0xff), QColor(0x35, 0xd0, 0xc0)}};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const QRectF tile((1 + i * 5) * s, (1 + j * 5) * s, 4 * s, 4 * s);
            if (bSmall) {
                p.fillRect(tile, tiles[j][i]);
            } else {
                p.setBrush(tiles[j][i]);
                p.drawRoundedRect(tile, 0.5 * s, 0.5 * s);
            }
        }
    }
    return img;
}

// The sizes of the application icon in the desktop's hicolor theme.
const int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// ---------------------------------------------------------------------------------------
// Cursors

bool cursorColour(char ch, QColor &c)
{
    if (ch == '#') {
        c = QColor(0, 0, 0);
        return true;
    }
    if (ch == '.') {
        c = QColor(255, 255, 255);
        return true;
    }
    return false;
}

QImage handCursor()
{
    QImage img = transparentImage(16, 16);
    const std::vector<const char *> rows = {
        "      ##        ", //
        "     #..###     ", //
        "   ###..#..#    ", //
        "  #..#..#..###  ", //
        "  #..#..#..#..# ", //
        "  #..#..#..#..# ", //
        "  #..#..#..#..# ", //
        "###..#..#..#..# ", //
        "#.#...........# ", //
        "#.............# ", //
        " #............# ", //
        "  #...........# ", //
        "   #.........#  ", //
        "    #.......#   ", //
        "    #.......#   ", //
        "    #########   ",
    };
    paintBitmap(img, 0, 0, rows, cursorColour);
    return img;
}

QImage handGrabCursor()
{
    QImage img = transparentImage(15, 15);
    const std::vector<const char *> rows = {
        "               ", //
        "               ", //
        "               ", //
        "     ## ##     ", //
        "  ###..#..###  ", //
        " #..#..#..#..# ", //
        " #..#..#..#..# ", //
        " ####........# ", //
        " #...#.......# ", //
        " #...........# ", //
        "  #.........#  ", //
        "   #.......#   ", //
        "   #.......#   ", //
        "   #########   ", //
        "               ",
    };
    paintBitmap(img, 0, 0, rows, cursorColour);
    return img;
}

// ---------------------------------------------------------------------------------------
// Load failure picture

QImage loadFailureImage()
{
    QImage img = opaqueImage(128, 128, QColor(0x80, 0x80, 0x80));
    QPainter p(&img);
    beginPainter(p);
    p.setPen(QColor(0x26, 0x26, 0x26));
    p.setFont(sansFont(96, QFont::Bold));
    p.drawText(QRect(0, 0, 128, 128), Qt::AlignCenter, QStringLiteral("?"));
    return img;
}

// ---------------------------------------------------------------------------------------
// Splash and about pictures

// Small deterministic pseudo-random numbers in [0, 1).
class Lcg
{
public:
    explicit Lcg(unsigned seed) : state(seed) {}
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    }

private:
    unsigned state;
};

void paintBackdrop(QPainter &p, int w, int h)
{
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0.0, QColor(0x18, 0x22, 0x38));
    bg.setColorAt(1.0, QColor(0x0b, 0x10, 0x1c));
    p.fillRect(QRect(0, 0, w, h), bg);
}

// A tile that looks a little like a thumbnail: a colour with a lighter sky and a darker
// ground, inside a thin frame.
void paintTile(QPainter &p, const QPolygonF &quad, const QColor &base, double shade)
{
    const QColor c = base.darker(static_cast<int>(100 + (1.0 - shade) * 120));
    QLinearGradient g(quad[0], quad[3]);
    g.setColorAt(0.0, c.lighter(125));
    g.setColorAt(0.55, c);
    g.setColorAt(1.0, c.darker(135));
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.8));
    p.drawPolygon(quad);
}

// Colour of a tile in a map that is sorted by colour: hue turns around the map's centre,
// saturation grows outwards, with a little noise so that it looks like real photos.
QColor mapColour(double u, double v, Lcg &rnd)
{
    const double dx = u - 0.5, dy = v - 0.5;
    const double hue = std::atan2(dy, dx) * 180.0 / kPi + 360.0 + (rnd.next() - 0.5) * 30.0;
    const double rad = std::min(1.0, std::hypot(dx, dy) * 1.8);
    const double sat = 0.15 + 0.7 * rad + (rnd.next() - 0.5) * 0.1;
    const double val = 0.75 + 0.2 * rnd.next();
    return hsv(hue, std::clamp(sat, 0.0, 1.0), std::clamp(val, 0.0, 1.0));
}

// A sphere covered with tiles, centred at c with radius r.
void paintTileSphere(QPainter &p, QPointF c, double r, unsigned seed)
{
    struct Tile
    {
        QPolygonF quad;
        double depth;
        QColor colour;
        double shade;
    };
    std::vector<Tile> tiles;
    Lcg rnd(seed);
    const int latSteps = 12, lonSteps = 24;
    const double tilt = 0.35, spin = 0.4;
    auto project = [&](double lat, double lon, double &z) {
        double x = std::cos(lat) * std::sin(lon + spin);
        double y = std::sin(lat);
        double zz = std::cos(lat) * std::cos(lon + spin);
        // tilt around the x axis
        const double y2 = y * std::cos(tilt) - zz * std::sin(tilt);
        const double z2 = y * std::sin(tilt) + zz * std::cos(tilt);
        z = z2;
        return QPointF(c.x() + x * r, c.y() - y2 * r);
    };
    for (int a = 0; a < latSteps; ++a) {
        const double lat0 = -kPi / 2 + kPi * (a + 0.08) / latSteps;
        const double lat1 = -kPi / 2 + kPi * (a + 0.92) / latSteps;
        for (int b = 0; b < lonSteps; ++b) {
            const double lon0 = 2 * kPi * (b + 0.08) / lonSteps;
            const double lon1 = 2 * kPi * (b + 0.92) / lonSteps;
            double z0, z1, z2, z3;
            QPolygonF q;
            q << project(lat1, lon0, z0) << project(lat1, lon1, z1) << project(lat0, lon1, z2)
              << project(lat0, lon0, z3);
            const double depth = (z0 + z1 + z2 + z3) / 4;
            const QColor col = mapColour(double(b) / lonSteps, double(a) / latSteps, rnd);
            if (depth <= 0.05 || a == 0 || a == latSteps - 1)
                continue;
            tiles.push_back({q, depth, col, 0.35 + 0.65 * depth});
        }
    }
    std::sort(tiles.begin(), tiles.end(),
              [](const Tile &x, const Tile &y) { return x.depth < y.depth; });
    // soft glow behind the sphere
    QRadialGradient glow(c, r * 1.35);
    glow.setColorAt(0.0, QColor(0x4a, 0x80, 0xd0, 90));
    glow.setColorAt(1.0, QColor(0x4a, 0x80, 0xd0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r * 1.35, r * 1.35);
    for (const Tile &t : tiles)
        paintTile(p, t.quad, t.colour, t.shade);
}

// A flat field of tiles seen at a slant from above, filling the rectangle `area`.
void paintTilePlane(QPainter &p, const QRectF &area, int cols, int rows, unsigned seed)
{
    Lcg rnd(seed);
    const double nearZ = 1.0, farZ = 2.6;
    auto project = [&](double u, double v) {
        // u across [0, 1], v from far (0) to near (1)
        const double z = farZ + (nearZ - farZ) * v;
        const double x = (u - 0.5) * 2.0 / z;
        const double y = 1.0 / z;
        const double yFar = 1.0 / farZ, yNear = 1.0 / nearZ;
        const double sy = (y - yFar) / (yNear - yFar);
        return QPointF(area.center().x() + x * area.width() * 0.5, area.top() + sy * area.height());
    };
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            const double g = 0.08;
            const double u0 = (i + g) / cols, u1 = (i + 1 - g) / cols;
            const double v0 = (j + g) / rows, v1 = (j + 1 - g) / rows;
            QPolygonF q;
            q << project(u0, v0) << project(u1, v0) << project(u1, v1) << project(u0, v1);
            const QColor col = mapColour(double(i) / cols, double(j) / rows, rnd);
            paintTile(p, q, col, 0.55 + 0.45 * double(j) / rows);
        }
    }
}

void paintTitle(QPainter &p, const QRect &box, int size)
{
    // the largest size up to `size` at which the name fits into the box
    QFont f = sansFont(size, QFont::Bold);
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    while (size > 8 &&
           QFontMetrics(f).horizontalAdvance(QStringLiteral("Velumo")) > box.width() - 4) {
        f.setPixelSize(--size);
    }
    p.setFont(f);
    // shadow, then the name
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(box.translated(2, 3), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velumo"));
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0.2, QColor(0xff, 0xff, 0xff));
    g.setColorAt(0.9, QColor(0xb8, 0xd4, 0xff));
    p.setPen(QPen(QBrush(g), 1));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velumo"));
}

QImage splashImage()
{
    const int w = 532, h = 345;
    QImage img = opaqueImage(w, h, Qt::black);
    QPainter p(&img);
    beginPainter(p);
    paintBackdrop(p, w, h);
    paintTileSphere(p, QPointF(148, 172), 120, 7u);

    paintTitle(p, QRect(288, 105, 236, 90), 64);
    p.setPen(QColor(0xc9, 0xd6, 0xea));
    p.setFont(sansFont(18));
    p.drawText(QRect(292, 192, 236, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Image browser"));
    p.setPen(QColor(0x8f, 0xa3, 0xc2));
    p.setFont(sansFont(14));
    p.drawText(QRect(292, 218, 236, 44), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("thumbnails arranged by colour"));
    return img;
}

QImage aboutImage()
{
    const int w = 570, h = 345;
    QImage img = opaqueImage(w, h, Qt::black);
    QPainter p(&img);
    beginPainter(p);
    paintBackdrop(p, w, h);
    // a field of tiles across the top, fading into the backdrop
    paintTilePlane(p, QRectF(-60, 16, w + 120, 150), 17, 6, 11u);
    QLinearGradient fade(0, 18, 0, 175);
    fade.setColorAt(0.0, QColor(0x18, 0x22, 0x38, 235));
    fade.setColorAt(0.55, QColor(0x16, 0x1f, 0x33, 60));
    fade.setColorAt(1.0, QColor(0x14, 0x1d, 0x30, 0));
    p.fillRect(QRect(0, 0, w, 175), fade);

    paintTitle(p, QRect(40, 170, 400, 80), 60);
    p.setPen(QColor(0xdd, 0xe6, 0xf4));
    p.setFont(sansFont(20));
    p.drawText(QRect(44, 244, 400, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Version 2.0"));
    p.setPen(QColor(0x9c, 0xae, 0xcb));
    p.setFont(sansFont(15));
    p.drawText(QRect(44, 274, 480, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Image browser \u2013 thumbnails arranged by colour"));
    // the lower right stays plain: the dialog's Close button sits just below it
    return img;
}

// ---------------------------------------------------------------------------------------

struct Output
{
    const char *file;
    QImage image;
    int width, height;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: velumo-draw-resources <output folder>\n");
        return 2;
    }
    const QDir out(args.at(1));
    if (!out.exists()) {
        std::fprintf(stderr, "velumo-draw-resources: folder %s does not exist\n",
                     qPrintable(args.at(1)));
        return 1;
    }

    const std::vector<Output> outputs = {
        {"velumoIcon.png", velumoIcon(), 16, 16},
        {"about2.png", aboutImage(), 570, 345},
        {"splash.png", splashImage(), 532, 345},
        {"loadFailureImage.png", loadFailureImage(), 128, 128},
        {"handCursor.png", handCursor(), 16, 16},
        {"handGrabCursor.png", handGrabCursor(), 15, 15},
        {"backgroundColorIcon.png", backgroundColorIcon(), 16, 16},
        {"sphereIcon.png", sphereIcon(), 16, 16},
        {"planeIcon.png", planeIcon(), 16, 16},
        {"sortByNameIcon.png", sortByNameIcon(), 16, 16},
        {"sortBySizeIcon.png", sortBySizeIcon(), 16, 16},
        {"sortByDateIcon.png", sortByDateIcon(), 16, 16},
        {"sortByDateTakenIcon.png", sortByDateTakenIcon(), 16, 16},
        {"sortByColorIcon.png", sortByColorIcon(), 16, 16},
        {"resetIcon.png", resetIcon(), 16, 16},
        {"zoomOrigSizeIcon.png", zoomIcon('1'), 16, 16},
        {"zoomInIcon.png", zoomIcon('+'), 16, 16},
        {"zoomOutIcon.png", zoomIcon('-'), 16, 16},
        {"zoomFitWindowIcon.png", zoomFitWindowIcon(), 16, 16},
        {"rotateCWIcon.png", rotateIcon(true), 16, 16},
        {"rotateCCWIcon.png", rotateIcon(false), 16, 16},
    };

    std::vector<Output> all = outputs;
    // Holds the names the theme icons' outputs point into; reserved, so they stay put.
    std::vector<QByteArray> themeFiles;
    themeFiles.reserve(std::size(kThemeIconSizes));
    for (const int size : kThemeIconSizes) {
        const QString file = QStringLiteral("icons/hicolor/%1x%1/apps/velumo.png").arg(size);
        themeFiles.push_back(file.toLatin1());
        if (!out.mkpath(QFileInfo(file).path())) {
            std::fprintf(stderr, "%s: cannot make its folder\n", themeFiles.back().constData());
            return 1;
        }
        all.push_back({themeFiles.back().constData(), velumoIcon(size), size, size});
    }

    int failures = 0;
    for (const Output &o : all) {
        const QString path = out.filePath(QString::fromLatin1(o.file));
        if (o.image.width() != o.width || o.image.height() != o.height) {
            std::fprintf(stderr, "%s: drawn at the wrong size\n", o.file);
            ++failures;
            continue;
        }
        // Pictures without any transparent pixel are stored without alpha.
        bool opaque = true;
        for (int y = 0; y < o.image.height() && opaque; ++y)
            for (int x = 0; x < o.image.width() && opaque; ++x)
                opaque = qAlpha(o.image.pixel(x, y)) == 255;
        const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32;
        if (!o.image.convertToFormat(format).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
