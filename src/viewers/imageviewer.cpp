/*
 * Runs the image window around one asynchronous decode at a time: loadFile empties the canvas and
 * asks the pool for the picture, and pictureDecoded later hands the result, or the failure
 * picture, to the canvas. A nonzero m_ticket marks the decode under way; the show and close
 * handlers use it to postpone the sizing or to drop the decode and owe it to the next show. The
 * fit action's check mark mirrors the canvas's fit mode, so the slots that change one also set the
 * other, and they refresh the zoom label last because it reads the canvas.
 */
#include "viewers/imageviewer.h"

#include "pipeline/loadfailureimage.h"
#include "pipeline/picturepool.h"
#include "viewers/imagecanvas.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPalette>
#include <QStatusBar>
#include <QToolBar>

ImageViewer::ImageViewer(QWidget *parent) : QMainWindow(parent)
{
    // The menus and the tool bar share the action objects made here, so this call comes first.
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();

    m_canvas = new ImageCanvas(this);
    m_canvas->setObjectName(QStringLiteral("imageCanvas"));
    m_canvas->setAutoFillBackground(true);
    m_canvas->setPalette(QPalette(QColor(120, 120, 120)));
    connect(m_canvas, &ImageCanvas::wheelZoomed, this, &ImageViewer::canvasWheelZoomed);
    // The canvas takes every press for panning; its double clicks are watched here.
    m_canvas->installEventFilter(this);
    setCentralWidget(m_canvas);

    setWindowTitle(tr("Velumo - Image Viewer"));
    setWindowIcon(QIcon(QStringLiteral(":/velumoIcon")));
    setWindowModality(Qt::NonModal);

    // Fetched once and kept, so that each failed decode can show it at once.
    m_loadFailureImage = ::loadFailureImage();
}

ImageViewer::~ImageViewer()
{
    // The decode's callback captures this window, so the request is withdrawn before the window
    // goes.
    cancelDecode();
}

void ImageViewer::createActions()
{
    m_exitAction = new QAction(tr("Exit"), this);
    m_exitAction->setObjectName(QStringLiteral("exitAction"));
    m_exitAction->setToolTip(tr("Close ImageViewer"));
    m_exitAction->setShortcut(QKeySequence(tr("Ctrl+Q")));
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);

    struct ViewAction
    {
        QAction **action;
        const char *objectName;
        QString text;
        QString toolTip;
        QString shortcut;
        const char *icon;
        void (ImageViewer::*slot)();
    };
    // Each row holds the address of the member to fill, so one loop can create, connect and store
    // all six actions. A new view action also needs its place in the menu, the tool bar and the
    // list in showEvent that enables them.
    const ViewAction viewActions[] = {
        {&m_zoomInAction, "zoomInAction", tr("Zoom In"), tr("Zoom In (+)"), tr("+"), ":/zoomInIcon",
         &ImageViewer::zoomIn},
        {&m_zoomOutAction, "zoomOutAction", tr("Zoom Out"), tr("Zoom Out (-)"), tr("-"),
         ":/zoomOutIcon", &ImageViewer::zoomOut},
        {&m_originalSizeAction, "originalSizeAction", tr("Original Size"),
         tr("Original Size (Ctrl+O)"), tr("Ctrl+O"), ":/zoomOrigSizeIcon",
         &ImageViewer::originalSize},
        {&m_fitWindowAction, "fitWindowAction", tr("Fit Window"), tr("Fit Window (Ctrl+F)"),
         tr("Ctrl+F"), ":/zoomFitWindowIcon", &ImageViewer::fitToWindow},
        {&m_rotateCWAction, "rotateCWAction", tr("Rotate Clockwise"),
         tr("Rotate Clockwise (Ctrl+L)"), tr("Ctrl+L"), ":/rotateCWIcon", &ImageViewer::rotateCW},
        {&m_rotateCCWAction, "rotateCCWAction", tr("Rotate Counterclockwise"),
         tr("Rotate Counterclockwise (Ctrl+K)"), tr("Ctrl+K"), ":/rotateCCWIcon",
         &ImageViewer::rotateCCW},
    };
    for (const ViewAction &v : viewActions) {
        QAction *action = new QAction(QIcon(QString::fromLatin1(v.icon)), v.text, this);
        action->setObjectName(QString::fromLatin1(v.objectName));
        action->setToolTip(v.toolTip);
        action->setShortcut(QKeySequence(v.shortcut));
        // Nothing to act on until the first show has sized and fitted the image.
        action->setEnabled(false);
        // The signal is triggered, which setChecked does not emit: the other slots can change the
        // fit action's check mark without running fitToWindow and losing their zoom.
        connect(action, &QAction::triggered, this, v.slot);
        *v.action = action;
    }
    m_fitWindowAction->setCheckable(true);
    // Matches the canvas, which starts in fit mode.
    m_fitWindowAction->setChecked(true);

    // A shortcut of the whole window, not a key of the window's own key
    // handler: the menu bar keeps the focus after its menu closed and would
    // swallow the key. It still gets Escape first while one of its menus is
    // open or highlighted.
    m_escapeAction = new QAction(this);
    m_escapeAction->setObjectName(QStringLiteral("escapeAction"));
    m_escapeAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_escapeAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_escapeAction, &QAction::triggered, this, &ImageViewer::leaveFullScreenOrClose);
    addAction(m_escapeAction);
}

void ImageViewer::leaveFullScreenOrClose()
{
    // In full screen the first Escape only restores the window; a second one closes it.
    if (isFullScreen())
        showNormal();
    else
        close();
}

void ImageViewer::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("File"));
    m_fileMenu->addAction(m_exitAction);

    m_viewMenu = menuBar()->addMenu(tr("View"));
    m_viewMenu->addAction(m_zoomInAction);
    m_viewMenu->addAction(m_zoomOutAction);
    m_viewMenu->addAction(m_originalSizeAction);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_fitWindowAction);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_rotateCWAction);
    m_viewMenu->addAction(m_rotateCCWAction);
}

void ImageViewer::createToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("viewerToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setOrientation(Qt::Horizontal);
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->addAction(m_zoomInAction);
    m_toolBar->addAction(m_zoomOutAction);
    m_toolBar->addAction(m_originalSizeAction);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_fitWindowAction);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_rotateCCWAction);
    m_toolBar->addAction(m_rotateCWAction);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void ImageViewer::createStatusBar()
{
    const auto makeLabel = [this](const char *objectName) {
        QLabel *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(objectName));
        label->setContentsMargins(5, 2, 5, 2);
        return label;
    };
    m_spacerLabel = makeLabel("spacerLabel");
    m_dimensionsLabel = makeLabel("dimensionsLabel");
    m_fileSizeLabel = makeLabel("fileSizeLabel");
    m_zoomLabel = makeLabel("zoomLabel");

    // The stretch of 1 gives the empty label all the spare width and pushes the readouts to the
    // right.
    statusBar()->addWidget(m_spacerLabel, 1);
    statusBar()->addWidget(m_dimensionsLabel, 0);
    statusBar()->addWidget(m_fileSizeLabel, 0);
    statusBar()->addWidget(m_zoomLabel, 0);
}

void ImageViewer::setBackgroundColor(const QColor &color)
{
    m_canvas->setPalette(QPalette(color));
}

void ImageViewer::setPicturePool(picturePool *pool)
{
    // The ticket belongs to the old pool, so it is cancelled before the pool is replaced. Call
    // this before loadFile: a decode dropped here is not requested again from the new pool.
    cancelDecode();
    m_pool = pool;
}

void ImageViewer::cancelDecode()
{
    // m_pool is a QPointer and turns null when the pool is destroyed; then there is nobody to
    // cancel with and only the ticket is forgotten.
    if (m_ticket != 0 && m_pool)
        m_pool->cancel(m_ticket);
    m_ticket = 0;
}

void ImageViewer::loadFile(const QFileInfo &fInfo)
{
    // Let go of the previous picture before decoding the next, so that two large
    // photos never have to fit in memory at once.
    m_canvas->setImage(QImage());
    m_image = QImage();
    // Kept by absolute path, the form in which step looks the file up in the browsing list.
    m_file = QFileInfo(fInfo.absoluteFilePath());
    m_loadFailed = false;
    requestPicture();
    setWindowTitle(QStringLiteral("Velumo Viewer - ") + fInfo.fileName());
}

void ImageViewer::requestPicture()
{
    // At most one decode runs for this window, so an earlier file's picture cannot arrive over a
    // later one.
    cancelDecode();
    // The shared pool unless one was set (or the one set is gone).
    if (!m_pool)
        m_pool = picturePool::shared();
    // This request settles the decode owed since a close.
    m_bDecodeOnShow = false;
    // The ticket is stored when request returns, so the callback has to come after that: run from
    // inside request, it would clear m_ticket first and this assignment would leave isDecoding
    // true for good.
    m_ticket = m_pool->request(
        m_file.absoluteFilePath(), 0, this,
        [this](const decodedPicture &picture) { pictureDecoded(picture); }, picturePool::shown);
}

void ImageViewer::pictureDecoded(const decodedPicture &picture)
{
    // The request is finished: a later close must neither cancel it nor owe a new decode.
    m_ticket = 0;
    m_image = picture.image;
    // A null image means failure. The failure picture then takes its place in m_image, so sizing
    // and readouts treat it like any other picture.
    m_loadFailed = m_image.isNull();
    if (m_loadFailed)
        m_image = m_loadFailureImage;
    // The canvas needs the image before the fitting below, because the fit zoom is computed from
    // it.
    m_canvas->setImage(m_image);
    if (picture.bNoPreview)
        setWindowTitle(QStringLiteral("Velumo Viewer - ") + m_file.fileName() +
                       tr(" (no embedded preview)"));
    // Only a picture awaited since a show sizes the window. sizeToImage also fits the picture and
    // updates the readouts, hence the return.
    if (m_bSizeOnArrival && isVisible()) {
        m_bSizeOnArrival = false;
        sizeToImage();
        return;
    }
    // Browsing keeps the window's size; the new picture is fitted into it.
    m_canvas->setFitToWindow(m_fitWindowAction->isChecked());
    updateReadouts();
}

void ImageViewer::setBrowsingList(const QStringList &paths)
{
    m_browsingList = paths;
}

void ImageViewer::showNext()
{
    step(1);
}

void ImageViewer::showPrevious()
{
    step(-1);
}

void ImageViewer::step(int direction)
{
    // The match is by exact string, and a file outside the list gives -1 and stays shown. The list
    // should hold each path once, since indexOf finds the first: in a, b, a, a step on from the
    // last a would lead to b again.
    const int position = m_browsingList.indexOf(m_file.absoluteFilePath());
    if (position < 0)
        return;
    const int next = position + direction;
    // No wrapping round: at index 2 of three files, a step forward gives 3 and nothing happens.
    if (next < 0 || next >= m_browsingList.size())
        return;
    loadFile(QFileInfo(m_browsingList.at(next)));
    // The window keeps its size; the new picture is fitted into it on arrival.
    m_fitWindowAction->setChecked(true);
    // Shows the new file's size at once; the dimensions stay blank until its picture arrives.
    updateReadouts();
}

void ImageViewer::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

QString ImageViewer::fileSizeText(double size)
{
    if (size < 1024)
        return QString::asprintf("%.0f %s", size, "Bytes");
    const double k = size / 1024;
    // The switch to MB comes at 1000 kB, though the divisor is 1024: 1,024,000 bytes give k = 1000
    // and read "0.98 MB".
    if (k < 1000)
        return QString::asprintf("%.2f %s", k, "kB");
    return QString::asprintf("%.2f %s", k / 1024, "MB");
}

void ImageViewer::updateZoomLabel()
{
    m_zoomLabel->setText(tr("Zoom: %1%").arg(QString::asprintf("%.0f", m_canvas->zoom() * 100)));
}

void ImageViewer::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_F:
        // Applies the current mode again instead of toggling it: checked fits the picture,
        // unchecked returns it to 100% and the centre.
        m_canvas->setFitToWindow(m_fitWindowAction->isChecked());
        updateZoomLabel();
        break;
    case Qt::Key_O:
        originalSize();
        break;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        showNext();
        break;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
    case Qt::Key_Backspace:
        showPrevious();
        break;
    case Qt::Key_F11:
        toggleFullScreen();
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void ImageViewer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The canvas handles no resize itself, so its fitted zoom follows the window only through this
    // call.
    m_canvas->refit();
    updateZoomLabel();
}

void ImageViewer::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Must precede the ticket test: requestPicture sets the ticket, and the sizing then waits for
    // the picture instead of measuring an empty image.
    if (m_bDecodeOnShow)
        requestPicture();
    if (m_ticket != 0)
        m_bSizeOnArrival = true;
    else
        sizeToImage();

    for (QAction *action : {m_zoomInAction, m_zoomOutAction, m_originalSizeAction,
                            m_fitWindowAction, m_rotateCWAction, m_rotateCCWAction})
        action->setEnabled(true);
}

void ImageViewer::closeEvent(QCloseEvent *event)
{
    // Nobody is looking any more: the decode's result would only take memory.
    if (m_ticket != 0) {
        cancelDecode();
        // m_file still names the file, so the next show can ask for it again. A picture that had
        // already arrived is kept and needs no new decode.
        m_bDecodeOnShow = true;
    }
    QMainWindow::closeEvent(event);
}

void ImageViewer::sizeToImage()
{
    int w = m_image.width();
    int h = m_image.height();
    // Only the longer side is limited, and a square counts as landscape: 1600 x 1200 becomes 800 x
    // 600, 900 x 1200 becomes 450 x 600, and 1000 x 1000 becomes 800 x 800. Smaller pictures keep
    // their size.
    if (w < h && h > 600) {
        // The width is scaled first, as the ratio needs the old height.
        w = int(600.0 / h * w);
        h = 600;
    } else if (w >= h && w > 800) {
        h = int(800.0 / w * h);
        w = 800;
    }
    const int decorations = frameGeometry().height() - m_canvas->height();
    // The frame height counts a title bar and borders only once the window system
    // has framed the window (on X11 not before the first mapping), so take off what
    // it actually counts rather than a fixed title-bar height: the canvas then gets
    // exactly h pixels and a picture that fits opens at 100%.
    const int frameOnly = frameGeometry().height() - height();
    // The frame cancels out, leaving the height of the menu, tool and status bars. With a frame of
    // 510, a window of 480 and a canvas of 400, 110 - 30 = 80 is added to h. The width needs no
    // such allowance, since no bar stands beside the canvas.
    resize(w, h + decorations - frameOnly);

    // With fit mode on, resizeEvent fits the picture again should the window end up another size.
    m_canvas->setFitToWindow(true);
    // A show after the user zoomed (a reopened or restored window) fits again;
    // the action must not go on claiming otherwise.
    m_fitWindowAction->setChecked(true);
    updateReadouts();
}

// The file size is read through a new QFileInfo because m_file may hold cached values from an
// earlier look at the disk.
void ImageViewer::updateReadouts()
{
    // Nothing to measure while the picture is decoded.
    m_dimensionsLabel->setText(
        m_image.isNull() ? QString()
                         : QStringLiteral("%1 x %2").arg(m_image.width()).arg(m_image.height()));
    // A missing file has size 0.
    m_fileSizeLabel->setText(fileSizeText(double(QFileInfo(m_file.absoluteFilePath()).size())));
    updateZoomLabel();
}

bool ImageViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_canvas && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        toggleFullScreen();
        // The canvas must not see the double click: QWidget's default handler would treat it as a
        // press and start a drag.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void ImageViewer::originalSize()
{
    // The canvas's originalSize keeps the panned part in view where it can, unlike unchecking the
    // fit action, which also goes to 100% but centres the picture.
    m_fitWindowAction->setChecked(false);
    m_canvas->originalSize();
    updateZoomLabel();
}

void ImageViewer::fitToWindow()
{
    // The action has already flipped its check mark when triggered arrives, so this reads the mode
    // the user has just chosen.
    m_canvas->setFitToWindow(m_fitWindowAction->isChecked());
    updateZoomLabel();
}

void ImageViewer::rotateCW()
{
    // The canvas goes back to fit mode with each rotation, even after a manual zoom, and the check
    // mark has to follow.
    m_fitWindowAction->setChecked(true);
    m_canvas->rotateClockwise();
    updateZoomLabel();
}

void ImageViewer::rotateCCW()
{
    m_fitWindowAction->setChecked(true);
    m_canvas->rotateCounterclockwise();
    updateZoomLabel();
}

void ImageViewer::zoomIn()
{
    m_fitWindowAction->setChecked(false);
    m_canvas->zoomIn();
    updateZoomLabel();
}

void ImageViewer::zoomOut()
{
    m_fitWindowAction->setChecked(false);
    m_canvas->zoomOut();
    updateZoomLabel();
}

void ImageViewer::canvasWheelZoomed()
{
    // Here the canvas has already changed its own zoom, so the action takes its state from the
    // canvas, not the other way round as in the slots above.
    m_fitWindowAction->setChecked(m_canvas->isFitToWindow());
    updateZoomLabel();
}
