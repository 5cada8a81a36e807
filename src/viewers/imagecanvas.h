#ifndef VELUMO_VIEWERS_IMAGECANVAS_H
#define VELUMO_VIEWERS_IMAGECANVAS_H

#include <QCursor>
#include <QImage>
#include <QPointF>
#include <QWidget>

// Draws one image centred, zoomed, rotated in quarter turns and panned by
// dragging with the left button. The image is shared with the owning viewer
// (QImage is implicitly shared), so the viewer may replace its own copy at will.
class ImageCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit ImageCanvas(QWidget *parent = nullptr);
    ~ImageCanvas() override;

    void setImage(const QImage &image);

    void zoomIn();
    void zoomOut();
    void originalSize();
    void setFitToWindow(bool on);
    void refit();
    void rotateClockwise();
    void rotateCounterclockwise();

    double zoom() const { return m_zoom; }
    bool isFitToWindow() const { return m_fitToWindow; }
    int rotation() const { return m_rotation; }
    QPointF panOffset() const { return QPointF(m_offsetX, m_offsetY); }

    QSize minimumSizeHint() const override;

signals:
    // A wheel step changed the zoom; the window resynchronises its fit-to-window
    // action and zoom readout.
    void wheelZoomed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double fitZoom() const;
    double displayedWidth() const;
    double displayedHeight() const;
    void limitPanOffsets();

    QImage m_image;
    double m_zoom = 1.0;
    int m_rotation = 0;
    bool m_fitToWindow = true;
    bool m_dragging = false;
    QCursor m_handCursor;
    QCursor m_grabCursor;
    int m_lastX = 0;
    int m_lastY = 0;
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
};

#endif
