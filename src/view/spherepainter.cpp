/*
 * Bends the flat colour map into a disc and keeps drawing inside it. paintBackground has to run
 * first in a paint: it stores the widget size, the disc's diameter and the clip state that isSeen,
 * openArea and clipFor rely on. cornerScale supplies the fisheye factor for the cell corners, and
 * clipFor switches the disc clip off and on between cells as they lie well inside or near the rim.
 */
#include "view/spherepainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrypainter.h"
#include "view/paintcontext.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// The fisheye's curve, see scale().
constexpr double radiusFactor = 2.8;
constexpr double offset = 0.02;
constexpr double exponent = 1.3;
constexpr double falloff = -2.8;
constexpr double rimFactor = 1.5707;
// The zoom-about-mouse correction is weaker on the sphere.
constexpr double zoomCorrectionDivisor = 1.8;
}

// The factor times the distance levels off at rimFactor * pitch * mapSide / radiusFactor, which
// keeps far cells within a fixed radius. With mapSide 100 and pitch 10 that limit is about 561
// pixels; a corner 50 cells out gets a factor of about 11.08 and lands at about 554.
double spherePainter::scale(double dx, double dy, int mapSide, double pitch, bool bSecondPass)
{
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double reach = radiusFactor * distance / mapSide;
    // The centre itself stays put; going on would divide by zero.
    if (reach == 0)
        return 0;
    // Without the offset the factor sinks towards zero near the centre; with it, corners close to
    // the centre are pushed outwards instead.
    const double base = bSecondPass ? reach : reach + offset;
    return (1 - std::exp(falloff * std::pow(base, exponent))) * pitch * rimFactor / reach;
}

int spherePainter::diameter(QSize widget, double zoom)
{
    return int(std::min(widget.width(), widget.height()) * zoom);
}

bool spherePainter::clipsToDisc(QSize widget, double zoom)
{
    // At twice the longer side the disc reaches past the widget's corners, so a clip would cut
    // nothing. An 800 x 600 widget clips at zoom 2 (1200 is below 1600) but not at zoom 3 (1800).
    const int sphereDiameter = diameter(widget, zoom);
    return sphereDiameter < 2 * widget.width() || sphereDiameter < 2 * widget.height();
}

double spherePainter::cornerScale(double dx, double dy, double pitch, bool bSecondPass) const
{
    return scale(dx, dy, context.images.mapSide(), pitch, bSecondPass);
}

void spherePainter::paintBackground(QPainter &painter)
{
    QWidget &widget = context.widget;
    widgetWidth = widget.width();
    widgetHeight = widget.height();
    discDiameter = diameter(widget.size(), context.view.zoom);
    widget.setPalette(QPalette(QColor(Qt::black)));
    // The palette takes effect from the next paint; this one is filled here.
    painter.fillRect(widget.rect(), Qt::black);
    const QRect disc = discRect();
    painter.setBrush(context.backgroundColor);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(disc);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(entryPainter::inverseColor(context.backgroundColor), 1.0, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    bClipsToDisc = clipsToDisc(widget.size(), context.view.zoom);
    // Must match the painter, whose clip has just been set: clipFor compares against this flag to
    // decide whether to touch the painter.
    bClipLifted = false;
    if (bClipsToDisc) {
        viewState &view = context.view;
        // The elliptical region is built anew only when the disc has moved or changed size.
        if (view.discClipRect != disc || view.discClip.isEmpty()) {
            view.discClip = QRegion(disc, QRegion::Ellipse);
            view.discClipRect = disc;
        }
        painter.setClipRegion(view.discClip);
    }
}

QRect spherePainter::discRect() const
{
    return QRect(widgetWidth / 2 - discDiameter / 2, widgetHeight / 2 - discDiameter / 2, discDiameter,
                 discDiameter);
}

QRect spherePainter::openArea() const
{
    // An empty rectangle means that there is no disc clip, or that the disc is too small to hold a
    // square. A diameter of 600 gives a half side of 210.
    if (!bClipsToDisc)
        return QRect();
    // The square inscribed in the disc, held a few pixels off the rim.
    const int half = int((discDiameter / 2.0 - 3) / std::sqrt(2.0));
    if (half <= 0)
        return QRect();
    const QPoint centre = discRect().topLeft() + QPoint(discDiameter / 2, discDiameter / 2);
    return QRect(centre - QPoint(half, half), centre + QPoint(half, half));
}

void spherePainter::clipFor(QPainter &painter, bool bWhole, int left, int top, int width, int height, int box)
{
    if (!bClipsToDisc)
        return;
    bool bInside = false;
    if (bWhole) {
        // A square about the cell that holds its picture, the picture's
        // selection mark and focus frame, held a few pixels off the rim.
        const double reach = std::max({width, height, box}) / 2.0 + 12;
        const QRect disc = discRect();
        const double centreX = left + width / 2.0 - (disc.left() + discDiameter / 2.0);
        const double centreY = top + height / 2.0 - (disc.top() + discDiameter / 2.0);
        const double farX = std::abs(centreX) + reach;
        const double farY = std::abs(centreY) + reach;
        const double radius = discDiameter / 2.0 - 3;
        // Tests the square's farthest corner; if that is inside, so is the rest. In a disc of 600,
        // a 40-pixel cell centred 200 to the right reaches (232, 32), within the radius of 297,
        // and is drawn unclipped; centred 280 to the right it keeps the clip.
        bInside = radius > 0 && farX * farX + farY * farY <= radius * radius;
    }
    // The painter is touched only when the state changes, so a run of inner cells costs one
    // switch.
    if (bInside == bClipLifted)
        return;
    painter.setClipping(!bInside);
    bClipLifted = bInside;
}

void spherePainter::navigate(double panX, double panY, double zoomShiftX, double zoomShiftY, double pitch)
{
    colorPainter::navigate(panX * 0.5, panY * 0.5, zoomShiftX / zoomCorrectionDivisor,
                           zoomShiftY / zoomCorrectionDivisor, pitch);
}

bool spherePainter::isSeen(int x, int y) const
{
    // Widened to 64 bits before squaring, as a large zoom could overflow an int. The test is
    // against the disc alone: a point outside the widget but within the disc still counts as seen.
    const qint64 fromCentreX = x - widgetWidth / 2;
    const qint64 fromCentreY = y - widgetHeight / 2;
    return fromCentreY * fromCentreY + fromCentreX * fromCentreX <= qint64(discDiameter) * discDiameter / 4;
}
