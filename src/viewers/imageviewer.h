#ifndef VELUMO_VIEWERS_IMAGEVIEWER_H
#define VELUMO_VIEWERS_IMAGEVIEWER_H

#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class ImageCanvas;

// A top-level window showing one image file at full resolution. Usual order:
// construct, setBackgroundColor, loadFile, setBrowsingList, show. Every show
// sizes the window to the image (at most 800 wide for landscape, 600 high for
// portrait) and fits it. The keys of a viewer browse the list it was handed
// (it knows nothing of how that list was arranged) and toggle full screen.
class ImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    explicit ImageViewer(QWidget *parent = nullptr);
    ~ImageViewer() override;

    void setBackgroundColor(const QColor &color);
    void loadFile(const QFileInfo &fInfo);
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
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void originalSize();
    void fitToWindow();
    void rotateCW();
    void rotateCCW();
    void zoomIn();
    void zoomOut();
    void canvasWheelZoomed();

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void updateZoomLabel();
    void updateReadouts();
    void step(int direction);

    QFileInfo m_file;
    QImage m_image;
    bool m_loadFailed = false;
    QImage m_loadFailureImage;
    QStringList m_browsingList;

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
};

#endif
