#include "viewers/previewcanvas.h"

#include "pipeline/loadfailureimage.h"
#include "pipeline/picturepool.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

PreviewCanvas::PreviewCanvas(QWidget *parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    setAutoFillBackground(true);
    setPalette(QPalette(m_backgroundColor));
    m_loadFailureImage = ::loadFailureImage();
}

PreviewCanvas::~PreviewCanvas()
{
    cancelDecode();
}

void PreviewCanvas::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    setPalette(QPalette(color));
}

void PreviewCanvas::setPicturePool(picturePool *pool)
{
    cancelDecode();
    m_pool = pool;
}

void PreviewCanvas::cancelDecode()
{
    if (m_ticket != 0 && m_pool)
        m_pool->cancel(m_ticket);
    m_ticket = 0;
}

int PreviewCanvas::wantedSide() const
{
    // The display's longer side never exceeds the widget's longer side.
    return std::max(1, int(std::ceil(std::max(width(), height()) * devicePixelRatioF())));
}

void PreviewCanvas::requestPicture()
{
    cancelDecode();
    // The shared pool unless one was set (or the one set is gone).
    if (!m_pool)
        m_pool = picturePool::shared();
    m_requestedSide = wantedSide();
    m_ticket = m_pool->request(
        m_fileInfo.absoluteFilePath(), m_requestedSide, this,
        [this](const decodedPicture &picture) { pictureDecoded(picture); }, picturePool::shown);
}

void PreviewCanvas::loadFile(const QFileInfo &fInfo)
{
    // The previous picture goes at once: it is not the file now named.
    m_image = QImage();
    m_scaled = QImage();
    m_fileInfo = fInfo;
    m_loadFailed = false;
    m_bReported = false;
    m_imageWidth = 0;
    m_imageHeight = 0;
    requestPicture();
    repaint();
}

void PreviewCanvas::pictureDecoded(const decodedPicture &picture)
{
    m_ticket = 0;
    if (picture.image.isNull() && !m_image.isNull())
        return; // a sharper copy failed after the first (a file changed meanwhile): keep what is
                // shown
    m_image = picture.image;
    m_scaled = QImage();
    m_loadFailed = m_image.isNull();
    const QSize shown = m_loadFailed ? m_loadFailureImage.size() : picture.fullSize;
    m_imageWidth = shown.width();
    m_imageHeight = shown.height();
    if (!m_bReported) {
        m_bReported = true;
        imageInfo info;
        info.fileInfo = m_fileInfo;
        info.width = unsigned(m_imageWidth);
        info.height = unsigned(m_imageHeight);
        info.bLoadError = m_loadFailed;
        emit showImageInfo(info);
    }
    repaint();
}

void PreviewCanvas::clear()
{
    cancelDecode();
    m_image = QImage();
    m_scaled = QImage();
    m_fileInfo = QFileInfo();
    m_imageWidth = 0;
    m_imageHeight = 0;
    m_loadFailed = false;
    m_bReported = false;
    repaint();
    emit showImageInfo(imageInfo());
}

QSize PreviewCanvas::minimumSizeHint() const
{
    return QSize(50, 50);
}

void PreviewCanvas::enableHighResPreview(bool bEnable)
{
    m_highQuality = bEnable;
    repaint();
}

void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent *)
{
    // Opening the failure picture in a viewer would only show it larger.
    if (!m_image.isNull())
        emit openInViewer(m_fileInfo);
}

void PreviewCanvas::setDragRunner(fileDrag::runner runner)
{
    m_dragRunner = runner ? std::move(runner) : fileDrag::toolkitRunner();
}

void PreviewCanvas::mousePressEvent(QMouseEvent *event)
{
    // Only a picture that was read can be dragged: the failure picture is no file's.
    m_bPressOnPicture = event->button() == Qt::LeftButton && !m_image.isNull()
                        && targetRect().contains(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    if (m_bPressOnPicture)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_bPressOnPicture || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_bPressOnPicture = false;
    dragFileOut();
}

void PreviewCanvas::dragFileOut()
{
    const QString path = m_fileInfo.absoluteFilePath();
    const Qt::DropAction action =
        m_dragRunner(this, fileDrag::mimeDataFor({path}, m_image), fileDrag::iconFor(m_image));
    // A target may report a move it did not make.
    if (action == Qt::MoveAction && !QFile::exists(path) && !QFileInfo(path).isSymLink())
        emit fileMovedAway(path);
}

void PreviewCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A grown dock needs more pixels than the copy has, unless it is whole.
    if (m_image.isNull() || m_ticket != 0 || m_image.size() == QSize(m_imageWidth, m_imageHeight))
        return;
    const int side = wantedSide();
    if (std::max(m_image.width(), m_image.height()) < side && side > m_requestedSide)
        requestPicture();
}

QRect PreviewCanvas::targetRect() const
{
    if ((m_image.isNull() && !m_loadFailed) || m_imageWidth <= 0 || m_imageHeight <= 0)
        return QRect();
    const int W = width();
    const int H = height();
    double s = std::min(double(W) / m_imageWidth, double(H) / m_imageHeight);
    s = std::min(s, 1.0);
    const int displayWidth = int(m_imageWidth * s);
    const int displayHeight = int(m_imageHeight * s);
    return QRect(W / 2 - displayWidth / 2, H / 2 - displayHeight / 2, displayWidth, displayHeight);
}

void PreviewCanvas::paintEvent(QPaintEvent *)
{
    if (m_image.isNull() && !m_loadFailed)
        return;

    const QRect target = targetRect();
    m_displayWidth = target.width();
    m_displayHeight = target.height();
    // A long, thin picture in a small widget can round one side to nothing.
    if (target.isEmpty())
        return;

    const QImage &picture = m_loadFailed ? m_loadFailureImage : m_image;
    QPainter painter(this);
    if (!m_highQuality) {
        painter.drawImage(target, picture, picture.rect());
        return;
    }
    // Smooth scaling is costly; hovering and repaints reuse the copy. The
    // display size already keeps the proportions, so the copy is scaled to
    // exactly that size (the default mode, {}): it fills the target without a
    // further unfiltered stretch by a pixel.
    // On a high-density screen the copy has the display's device pixels.
    const QSize device = (QSizeF(target.size()) * devicePixelRatioF()).toSize();
    if (m_scaled.isNull() || m_scaledFor != device) {
        m_scaled = picture.scaled(device, {}, Qt::SmoothTransformation);
        m_scaledFor = device;
    }
    painter.drawImage(target, m_scaled);
}
