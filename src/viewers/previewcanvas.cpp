#include "viewers/previewcanvas.h"

#include "viewers/imagefilereader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

PreviewCanvas::PreviewCanvas(QWidget *parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    setAutoFillBackground(true);
    setPalette(QPalette(m_backgroundColor));
    m_loadFailureImage = ImageFileReader::loadFailureImage();
}

PreviewCanvas::~PreviewCanvas() = default;

void PreviewCanvas::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    setPalette(QPalette(color));
}

void PreviewCanvas::loadFile(const QFileInfo &fInfo)
{
    // The previous picture goes before the next is decoded: one large photo in memory at a time.
    m_image = QImage();
    m_scaled = QImage();
    m_fileInfo = fInfo;
    m_image = ImageFileReader::read(fInfo.absoluteFilePath());
    m_loadFailed = m_image.isNull();
    const QImage &shown = m_loadFailed ? m_loadFailureImage : m_image;
    m_imageWidth = shown.width();
    m_imageHeight = shown.height();

    imageInfo info;
    info.fileInfo = m_fileInfo;
    info.width = unsigned(m_imageWidth);
    info.height = unsigned(m_imageHeight);
    info.bLoadError = m_loadFailed;
    emit showImageInfo(info);

    repaint();
}

void PreviewCanvas::clear()
{
    m_image = QImage();
    m_scaled = QImage();
    m_fileInfo = QFileInfo();
    m_imageWidth = 0;
    m_imageHeight = 0;
    m_loadFailed = false;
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
        painter.drawImage(target, picture, QRect(0, 0, m_imageWidth, m_imageHeight));
        return;
    }
    // Smooth scaling of a large photo is costly; hovering and repaints reuse the copy.
    // The display size already keeps the proportions, so the copy is scaled to exactly
    // that size (the default mode, {}): it fills the target without a further
    // unfiltered stretch by a pixel.
    if (m_scaled.isNull() || m_scaledFor != target.size()) {
        m_scaled = picture.scaled(target.size(), {}, Qt::SmoothTransformation);
        m_scaledFor = target.size();
    }
    painter.drawImage(target, m_scaled);
}
