#ifndef VELUMO_VIEWERS_IMAGEVIEWER_H
#define VELUMO_VIEWERS_IMAGEVIEWER_H

#include <QFileInfo>
#include <QImage>
#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class ImageCanvas;

// A top-level window showing one image file at full resolution. Usual order:
// construct, setBackgroundColor, loadFile, show. Every show sizes the window to
// the image (at most 800 wide for landscape, 600 high for portrait) and fits it.
class ImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    explicit ImageViewer(QWidget *parent = nullptr);
    ~ImageViewer() override;

    void setBackgroundColor(const QColor &color);
    void loadFile(const QFileInfo &fInfo);

    // "1023 Bytes", "1.00 kB", "976.56 kB", "1.00 MB".
    static QString fileSizeText(double size);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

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

    QFileInfo m_file;
    QImage m_image;
    bool m_loadFailed = false;
    QImage m_loadFailureImage;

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
