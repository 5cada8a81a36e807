#ifndef VELUMO_VIEWERS_IMAGEVIEWER_H
#define VELUMO_VIEWERS_IMAGEVIEWER_H

#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class ImageCanvas;
class picturePool;
struct decodedPicture;

// A top-level window showing one image file at full resolution, upright.
// Usual order: construct, setBackgroundColor, loadFile, setBrowsingList, show.
// The file is decoded on the picture pool: the window appears at once and
// shows the picture when it arrives. Every show of a decoded picture, and the
// arrival of the first picture in a shown window, sizes the window to the
// image (at most 800 wide for landscape, 600 high for portrait) and fits it.
// A closed window drops a decode still running. The keys browse the list the
// viewer was handed (it knows nothing of how that list was arranged) and
// toggle full screen. GUI thread.
class ImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    explicit ImageViewer(QWidget *parent = nullptr);
    ~ImageViewer() override;

    void setBackgroundColor(const QColor &color);
    void loadFile(const QFileInfo &fInfo);
    // The pool decoding for this window; the shared one unless a test sets its own.
    void setPicturePool(picturePool *pool);
    // A loadFile is waiting for its picture.
    bool isDecoding() const { return m_ticket != 0; }
    // What the canvas shows: the decoded picture, the failure picture, or
    // nothing while decoding.
    const QImage &shownImage() const { return m_image; }
    // Absolute paths to step through with the next/previous keys; the file
    // shown is found in it by its absolute path. Without it there is nothing
    // to step to.
    void setBrowsingList(const QStringList &paths);

public slots:
    // Next or previous file of the browsing list; nothing at either end.
    void showNext();
    void showPrevious();
    void toggleFullScreen();

    // "1023 Bytes", "1.00 kB", "976.56 kB", "1.00 MB".
    static QString fileSizeText(double size);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void originalSize();
    void fitToWindow();
    void rotateCW();
    void rotateCCW();
    void zoomIn();
    void zoomOut();
    void canvasWheelZoomed();
    // Escape, whatever has the focus.
    void leaveFullScreenOrClose();

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void updateZoomLabel();
    void updateReadouts();
    void step(int direction);
    void requestPicture();
    void pictureDecoded(const decodedPicture &picture);
    void cancelDecode();
    // The first showing's sizing: the window to the image, fitted.
    void sizeToImage();

    QFileInfo m_file;
    QImage m_image;
    bool m_loadFailed = false;
    QImage m_loadFailureImage;
    QStringList m_browsingList;
    QPointer<picturePool> m_pool;
    quint64 m_ticket = 0; // the decode running, 0 when none
    // Shown while the decode ran: the window is sized when the picture comes.
    bool m_bSizeOnArrival = false;
    // Closed while the decode ran: the next show decodes again.
    bool m_bDecodeOnShow = false;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QToolBar *m_toolBar = nullptr;

    QLabel *m_spacerLabel = nullptr;
    QLabel *m_dimensionsLabel = nullptr;
    QLabel *m_fileSizeLabel = nullptr;
    QLabel *m_zoomLabel = nullptr;

    ImageCanvas *m_canvas = nullptr;

    QAction *m_exitAction = nullptr;
    QAction *m_zoomInAction = nullptr;
    QAction *m_zoomOutAction = nullptr;
    QAction *m_originalSizeAction = nullptr;
    QAction *m_fitWindowAction = nullptr;
    QAction *m_rotateCWAction = nullptr;
    QAction *m_rotateCCWAction = nullptr;
    QAction *m_escapeAction = nullptr;
};

#endif
