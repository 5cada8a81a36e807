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
constexpr double radiusFactor = 2.8;
constexpr double offset = 0.02;
constexpr double exponent = 1.3;
constexpr double falloff = -2.8;
constexpr double rimFactor = 1.5707;
// The zoom-about-mouse correction is weaker on the sphere.
constexpr double zoomCorrectionDivisor = 1.8;
}

double spherePainter::scale(double dx, double dy, int n, double p, bool bSecondPass)
{
    const double r = std::sqrt(dx * dx + dy * dy);
    const double E = radiusFactor * r / n;
    if (E == 0)
        return 0;
    const double base = bSecondPass ? E : E + offset;
    return (1 - std::exp(falloff * std::pow(base, exponent))) * p * rimFactor / E;
}

int spherePainter::diameter(QSize widget, double zoom)
{
    return int(std::min(widget.width(), widget.height()) * zoom);
}

bool spherePainter::clipsToDisc(QSize widget, double zoom)
{
    const int d = diameter(widget, zoom);
    return d < 2 * widget.width() || d < 2 * widget.height();
}

double spherePainter::cornerScale(double dx, double dy, double p, bool bSecondPass) const
{
    return scale(dx, dy, context.images.mapSide(), p, bSecondPass);
}

void spherePainter::paintBackground(QPainter &painter)
{
    QWidget &widget = context.widget;
    W = widget.width();
    H = widget.height();
    D = diameter(widget.size(), context.view.zoom);
    widget.setPalette(QPalette(QColor(Qt::black)));
    // The palette takes effect from the next paint; this one is filled here.
    painter.fillRect(widget.rect(), Qt::black);
    const QRect disc(W / 2 - D / 2, H / 2 - D / 2, D, D);
    painter.setBrush(context.backgroundColor);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(disc);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(entryPainter::inverseColor(context.backgroundColor), 1.0, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    if (clipsToDisc(widget.size(), context.view.zoom))
        painter.setClipRegion(QRegion(disc, QRegion::Ellipse));
}

void spherePainter::navigate(double dx, double dy, double ex, double ey, double p)
{
    colorPainter::navigate(dx * 0.5, dy * 0.5, ex / zoomCorrectionDivisor, ey / zoomCorrectionDivisor, p);
}

bool spherePainter::isSeen(int x, int y) const
{
    const qint64 cx = x - W / 2;
    const qint64 cy = y - H / 2;
    return cy * cy + cx * cx <= qint64(D) * D / 4;
}
