#ifndef VELUMO_VIEWERS_PREVIEWCANVAS_H
#define VELUMO_VIEWERS_PREVIEWCANVAS_H

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QWidget>

#include "viewers/imageinfo.h"

// The preview dock's surface: one image file, decoded in full on the GUI
// thread, drawn centred and scaled down to fit (never enlarged).
class PreviewCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewCanvas(QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~PreviewCanvas() override;

    void setBackgroundColor(const QColor &color);
    void loadFile(const QFileInfo &fInfo);
    void clear();

    // Where the picture is drawn at the current widget size; empty when nothing is shown.
    QRect targetRect() const;

    QSize minimumSizeHint() const override;

signals:
    void openInViewer(QFileInfo fInfo);
    void showImageInfo(imageInfo iInfo);

public slots:
    void enableHighResPreview(bool bEnable);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor = Qt::white;
    QFileInfo m_fileInfo;
    QImage m_image;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    bool m_highQuality = false;
    bool m_loadFailed = false;
    QImage m_loadFailureImage;
    // Smoothly scaled copy for the high-quality mode, kept while the display size holds.
    QImage m_scaled;
    QSize m_scaledFor;
};

#endif
