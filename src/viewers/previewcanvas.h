#ifndef VELUMO_VIEWERS_PREVIEWCANVAS_H
#define VELUMO_VIEWERS_PREVIEWCANVAS_H

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "viewers/imageinfo.h"

class picturePool;
struct decodedPicture;

// The preview dock's surface: one image file, drawn centred and scaled down
// to fit (never enlarged). The file is decoded on the picture pool at the
// widget's size (again when the widget grows), upright; until it arrives
// nothing is drawn, and showImageInfo reports the file when it has.
// GUI thread.
class PreviewCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewCanvas(QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~PreviewCanvas() override;

    void setBackgroundColor(const QColor &color);
    // Starts decoding the file; a decode still running for an earlier file is
    // cancelled, so its picture never shows.
    void loadFile(const QFileInfo &fInfo);
    void clear();
    // The pool decoding for this canvas; the shared one unless a test sets its own.
    void setPicturePool(picturePool *pool);
    // A loadFile is waiting for its picture.
    bool isDecoding() const { return m_ticket != 0 && !m_bReported; }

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
    void resizeEvent(QResizeEvent *event) override;

private:
    // The longer side, in device pixels, that a decode for this widget must reach.
    int wantedSide() const;
    void requestPicture();
    void pictureDecoded(const decodedPicture &picture);
    void cancelDecode();

    QColor m_backgroundColor = Qt::white;
    QFileInfo m_fileInfo;
    // The decoded copy, possibly smaller than the file's picture.
    QImage m_image;
    // The file's picture, upright: the size reported and laid out.
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    QPointer<picturePool> m_pool;
    quint64 m_ticket = 0;     // the decode running, 0 when none
    int m_requestedSide = 0;  // longer side the running or last decode was asked for
    bool m_bReported = false; // showImageInfo went out for this file
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    bool m_highQuality = false;
    bool m_loadFailed = false;
    QImage m_loadFailureImage;
    // Smoothly scaled copy for the high-quality mode, kept while the display
    // size holds; dropped wherever m_image changes.
    QImage m_scaled;
    QSize m_scaledFor;
};

#endif
