/*
 * Paints one image around the centre of the widget from three values: a zoom factor, a rotation in
 * quarter turns and a pan offset in screen pixels. The zoom, fit and rotate calls and the mouse
 * handlers change these values and schedule a repaint, and paintEvent only reads them. In fit mode
 * the zoom is derived from the widget's size; a manual zoom leaves that mode and limits the pan
 * again, since the pan's range depends on the displayed size.
 */
#include "viewers/imagecanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>

namespace {

const double maxZoom = 16.0;
const double zoomInFactor = 1.1;
const double zoomOutFactor = 0.9;
// Zooming out stops once the larger side would shrink below this many pixels.
const int minDisplayedSide = 128;

// Keeps the picture's edge from being dragged inside the canvas: 1000 pixels displayed in an
// extent of 600 may move 200 either way. A picture that fits has nothing to pan and stays centred.
double limited(double offset, double displayed, double extent)
{
    if (displayed <= extent)
        return 0.0;
    const double limit = (displayed - extent) / 2.0;
    return std::clamp(offset, -limit, limit);
}

} // namespace

ImageCanvas::ImageCanvas(QWidget *parent)
    : QWidget(parent), m_handCursor(QPixmap(QStringLiteral(":/handCursor"))),
      m_grabCursor(QPixmap(QStringLiteral(":/handGrabCursor")))
{
    setMouseTracking(true);
    setCursor(m_handCursor);
}

ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::setImage(const QImage &image)
{
    // Zoom, rotation and pan are kept from the previous image, so a caller that wants the new one
    // fitted calls setFitToWindow afterwards.
    m_image = image;
    update();
}

void ImageCanvas::zoomIn()
{
    m_fitToWindow = false;
    // The exact comparison holds because std::min below stores maxZoom itself at the limit.
    if (m_zoom == maxZoom)
        return;
    m_zoom = std::min(m_zoom * zoomInFactor, maxZoom);
    limitPanOffsets();
    update();
}

void ImageCanvas::zoomOut()
{
    m_fitToWindow = false;
    m_zoom *= zoomOutFactor;
    // A side of 1000 at zoom 0.117 would show 117 pixels, so the zoom becomes 0.128. An image of
    // 100 stops at 1.0 instead, yet may pass through 108 on its way down from an enlargement. A
    // null image has side 0, fails the second test and never reaches the division.
    const int largerSide = std::max(m_image.width(), m_image.height());
    const int displayedSide = int(largerSide * m_zoom);
    if (displayedSide < minDisplayedSide && displayedSide < largerSide)
        m_zoom = largerSide >= minDisplayedSide ? double(minDisplayedSide) / largerSide : 1.0;
    limitPanOffsets();
    update();
}

void ImageCanvas::originalSize()
{
    m_fitToWindow = false;
    m_zoom = 1.0;
    // Keep the part the user panned to in view where the new zoom allows it.
    limitPanOffsets();
    update();
}

void ImageCanvas::setFitToWindow(bool on)
{
    m_offsetX = 0.0;
    m_offsetY = 0.0;
    m_fitToWindow = on;
    m_zoom = on ? fitZoom() : 1.0;
    update();
}

void ImageCanvas::refit()
{
    // A zoom chosen by hand survives a resize; only a fitted picture follows the new size.
    if (!m_fitToWindow)
        return;
    m_zoom = fitZoom();
    update();
}

void ImageCanvas::rotateClockwise()
{
    m_offsetX = 0.0;
    m_offsetY = 0.0;
    m_fitToWindow = true;
    m_rotation = (m_rotation + 90) % 360;
    m_zoom = fitZoom();
    update();
}

void ImageCanvas::rotateCounterclockwise()
{
    m_offsetX = 0.0;
    m_offsetY = 0.0;
    m_fitToWindow = true;
    // Adding 270 is a turn back by 90 that never goes negative: 0 becomes 270. The rotation thus
    // stays one of the four values paintEvent tells apart.
    m_rotation = (m_rotation + 270) % 360;
    m_zoom = fitZoom();
    update();
}

QSize ImageCanvas::minimumSizeHint() const
{
    return QSize(100, 100);
}

double ImageCanvas::fitZoom() const
{
    if (m_image.isNull())
        return 1.0;
    const bool quarterTurn = m_rotation == 90 || m_rotation == 270;
    const double rotatedWidth = quarterTurn ? m_image.height() : m_image.width();
    const double rotatedHeight = quarterTurn ? m_image.width() : m_image.height();
    // The 1.0 keeps small images from being enlarged. For 4000 x 3000 in a canvas of 800 x 600
    // this gives 0.2, and after a quarter turn min(800/3000, 600/4000) = 0.15.
    return std::min({width() / rotatedWidth, height() / rotatedHeight, 1.0});
}

double ImageCanvas::displayedWidth() const
{
    const bool quarterTurn = m_rotation == 90 || m_rotation == 270;
    return (quarterTurn ? m_image.height() : m_image.width()) * m_zoom;
}

double ImageCanvas::displayedHeight() const
{
    const bool quarterTurn = m_rotation == 90 || m_rotation == 270;
    return (quarterTurn ? m_image.width() : m_image.height()) * m_zoom;
}

void ImageCanvas::limitPanOffsets()
{
    m_offsetX = limited(m_offsetX, displayedWidth(), width());
    m_offsetY = limited(m_offsetY, displayedHeight(), height());
}

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!m_dragging) {
        m_dragging = true;
        const QPoint pos = event->position().toPoint();
        m_lastX = pos.x();
        m_lastY = pos.y();
        setCursor(m_grabCursor);
    }
    event->accept();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = false;
    setCursor(m_handCursor);
    event->accept();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking also delivers moves without a button; these, and moves with a further button
    // held, end here.
    if (event->buttons() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (!m_dragging)
        return;

    const QPoint pos = event->position().toPoint();
    if (displayedWidth() > width()) {
        // The last position advances even when the offset is held at its limit, so the picture
        // moves as soon as the pointer turns back.
        m_offsetX = limited(m_offsetX + (pos.x() - m_lastX), displayedWidth(), width());
        m_lastX = pos.x();
    } else {
        m_offsetX = 0.0;
    }
    if (displayedHeight() > height()) {
        m_offsetY = limited(m_offsetY + (pos.y() - m_lastY), displayedHeight(), height());
        m_lastY = pos.y();
    } else {
        m_offsetY = 0.0;
    }
    update();
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    // A horizontal scroll, or the start or end of a touchpad gesture, turns no
    // vertical wheel; zooming out on it would shrink the picture unasked.
    if (event->angleDelta().y() == 0) {
        event->ignore();
        return;
    }
    // Each event is one zoom step, whatever the size of its delta.
    if (event->angleDelta().y() < 0)
        zoomIn();
    else
        zoomOut();
    emit wheelZoomed();
    event->accept();
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    // A canvas not laid out yet can have a fit zoom of 0; nothing sensible to draw.
    if (m_image.isNull() || m_zoom <= 0.0)
        return;

    QPainter painter(this);
    // The painter applies these to the image in reverse order: its centre goes to the origin, then
    // it is scaled, rotated and moved to the canvas centre. Another order would turn it about a
    // corner.
    painter.translate(width() / 2, height() / 2);
    painter.rotate(m_rotation);
    painter.scale(m_zoom, m_zoom);
    painter.translate(-(m_image.width() / 2), -(m_image.height() / 2));

    // The pan offset is in screen pixels; undo zoom and rotation to move the
    // image within its own frame, so that its centre follows the offset on screen.
    const double ox = m_offsetX / m_zoom;
    const double oy = m_offsetY / m_zoom;
    QPointF offset(ox, oy);
    // At 90 degrees a pan of 50 pixels to the right at zoom 0.5 becomes (0, -100) in the image's
    // frame, which the painter turns and scales back to 50 to the right.
    switch (m_rotation) {
    case 90:
        offset = QPointF(oy, -ox);
        break;
    case 180:
        offset = QPointF(-ox, -oy);
        break;
    case 270:
        offset = QPointF(-oy, ox);
        break;
    default:
        break;
    }

    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(offset, m_image);
}
