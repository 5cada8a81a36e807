#ifndef VELUMO_VIEWERS_PREVIEWCANVAS_H
#define VELUMO_VIEWERS_PREVIEWCANVAS_H

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "pipeline/filedrag.h"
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

    // Replaces the drag loop of the picture dragged out (tests answer at
    // once); null restores the toolkit's.
    void setDragRunner(fileDrag::runner runner);

signals:
    void openInViewer(QFileInfo fInfo);
    // The picture was dragged out, the target reported a move, and the file
    // is no longer at path.
    void fileMovedAway(const QString &path);
    void showImageInfo(imageInfo iInfo);

public slots:
    void enableHighResPreview(bool bEnable);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The longer side, in device pixels, that a decode for this widget must reach.
    int wantedSide() const;
    void requestPicture();
    void pictureDecoded(const decodedPicture &picture);
    void cancelDecode();
    // The file shown dragged out, with the picture decoded for the dock.
    void dragFileOut();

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
    fileDrag::runner m_dragRunner = fileDrag::toolkitRunner();
    // A left press on the picture: where it was, until the drag starts or the button goes.
    bool m_bPressOnPicture = false;
    QPoint m_pressPos;
};

#endif
