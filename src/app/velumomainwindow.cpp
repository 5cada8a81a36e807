#include "app/velumomainwindow.h"

#include "app/aboutdialog.h"
#include "app/explorerrefresh.h"
#include "app/terminationwatcher.h"
#include "app/vltreeview.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"
#include "viewers/previewcanvas.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>

namespace {

QColor askColorWithDialog(const QColor &initial, QWidget *parent)
{
    return QColorDialog::getColor(initial, parent);
}

const QColor defaultBackground(64, 64, 64);

// Checks a disabled member of an exclusive group and sends its triggered
// signal, so that its slot runs and finds it disabled. QAction::trigger()
// would do nothing here: the toolkit ignores triggers of disabled actions.
void triggerDisabled(QAction *action)
{
    action->setChecked(true);
    emit action->triggered(true);
}

} // namespace

velumoMainWindow::velumoMainWindow(QWidget *parent, const QString &cacheRoot)
    : QMainWindow(parent), colorChooser(askColorWithDialog)
{
    createDocksAndViews(cacheRoot);
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();

    sortWidget->resetVisualization(true);
    syncPlaneOrSphereActions();
    updateActionStates();

    readSettings();

    setMouseTracking(true);
    setWindowTitle(tr("Velumo v2.0"));
    setWindowIcon(QIcon(QStringLiteral(":/velumoIcon")));

    auto *watcher = new terminationWatcher(this);
    connect(watcher, &terminationWatcher::terminationRequested, this, &QWidget::close);
}

velumoMainWindow::~velumoMainWindow()
{
    sortWidget->clearCollection();
    updateActionStates();
    // Normally emptied by closeEvent; a window destroyed without being closed
    // must not leave its viewers behind as orphaned top-level windows.
    qDeleteAll(viewers);
    viewers.clear();
}

void velumoMainWindow::setColorChooser(ColorChooser chooser)
{
    colorChooser = chooser ? std::move(chooser) : ColorChooser(askColorWithDialog);
}

void velumoMainWindow::createDocksAndViews(const QString &cacheRoot)
{
    explorerDock = new QDockWidget(tr("Explorer"), this);
    explorerDock->setObjectName(QStringLiteral("exporerdock"));
    explorerDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    previewDock = new QDockWidget(tr("Preview"), this);
    previewDock->setObjectName(QStringLiteral("previewdock"));
    previewDock->setFeatures(QDockWidget::NoDockWidgetFeatures);

    sortWidget = new velumoWidget(this, cacheRoot);
    sortWidget->setObjectName(QStringLiteral("sortWidget"));

    // Files are matched case-sensitively against the lower-case patterns;
    // folders are always listed.
    dirModel.setReadOnly(true);
    dirModel.setResolveSymlinks(true);
    dirModel.setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    dirModel.setNameFilters(sortWidget->worker.folderSet.nameFilters());
    dirModel.setNameFilterDisables(false);
    dirModel.setRootPath(QDir::rootPath());
    dirModel.sort(0, Qt::AscendingOrder);

    treeView = new VLTreeView(explorerDock);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeView->setModel(&dirModel);
    treeView->header()->hide();
    treeView->setColumnHidden(1, true);
    treeView->setColumnHidden(2, true);
    treeView->setColumnHidden(3, true);
    selectionModel = treeView->selectionModel();
    connect(treeView, &VLTreeView::fileClicked, this, &velumoMainWindow::openInPreview);
    connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
            &velumoMainWindow::selectionChanged);
    explorerDock->setWidget(treeView);
    addDockWidget(Qt::LeftDockWidgetArea, explorerDock);

    previewCanvas = new PreviewCanvas(this);
    previewCanvas->setObjectName(QStringLiteral("previewCanvas"));
    previewDock->setWidget(previewCanvas);
    addDockWidget(Qt::LeftDockWidgetArea, previewDock);

    connect(sortWidget, &velumoWidget::imageClicked, this, &velumoMainWindow::openInPreview);
    connect(sortWidget, &velumoWidget::imageHovered, this, &velumoMainWindow::openInPreview);
    connect(sortWidget, &velumoWidget::stateChanged, this, &velumoMainWindow::sortWidgetStateChanged);
    connect(sortWidget, &velumoWidget::sortModeChanged, this,
            &velumoMainWindow::sortWidgetSortModeChanged);
    connect(sortWidget, &velumoWidget::fileSystemChanged, this, &velumoMainWindow::refreshFileSystem);
    connect(sortWidget, &velumoWidget::openInViewer, this, &velumoMainWindow::openInViewer);
    connect(sortWidget, &velumoWidget::startWorking, this, &velumoMainWindow::showWaitCursor);
    connect(sortWidget, &velumoWidget::stoppedWorking, this, &velumoMainWindow::hideWaitCursor);
    connect(sortWidget, &velumoWidget::imagesHidden, this, &velumoMainWindow::showNumIgnored);
    connect(previewCanvas, &PreviewCanvas::openInViewer, this, &velumoMainWindow::openInViewer);
    connect(previewCanvas, &PreviewCanvas::showImageInfo, this, &velumoMainWindow::showImageInfo);
    setCentralWidget(sortWidget);
}

QAction *velumoMainWindow::makeAction(const char *objectName, const QString &text,
                                      const QString &toolTip, const QString &shortcut,
                                      const char *icon)
{
    auto *action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setToolTip(toolTip);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    if (icon)
        action->setIcon(QIcon(QString::fromLatin1(icon)));
    return action;
}

void velumoMainWindow::createActions()
{
    exitAction = makeAction("exitAction", tr("Exit"), tr("Exit Velumo"), tr("Ctrl+Q"), nullptr);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    backgroundColorAction = makeAction("backgroundColorAction", tr("Background Color"),
                                       tr("Change Background Color"), tr("Ctrl+B"),
                                       ":/backgroundColorIcon");
    connect(backgroundColorAction, &QAction::triggered, this,
            &velumoMainWindow::backgroundColorActionTriggered);

    sphereAction = makeAction("sphereAction", tr("Sphere Visualization"), tr("Sphere Visualization"),
                              tr("Ctrl+S"), ":/sphereIcon");
    sphereAction->setCheckable(true);
    connect(sphereAction, &QAction::triggered, this, &velumoMainWindow::planeOrSphereActionTriggered);

    planeAction = makeAction("planeAction", tr("Plane Visualization"), tr("Plane Visualization"),
                             tr("Ctrl+P"), ":/planeIcon");
    planeAction->setCheckable(true);
    planeAction->setChecked(true);
    connect(planeAction, &QAction::triggered, this, &velumoMainWindow::planeOrSphereActionTriggered);

    sortByNameAction = makeAction("sortByNameAction", tr("Sort By Name"), tr("Sort By Name"),
                                  tr("Ctrl+N"), ":/sortByNameIcon");
    sortByNameAction->setCheckable(true);
    sortByNameAction->setChecked(true);
    connect(sortByNameAction, &QAction::triggered, this, &velumoMainWindow::sortByActionTriggered);

    sortBySizeAction = makeAction("sortBySizeAction", tr("Sort By Size"), tr("Sort By Size"),
                                  tr("Ctrl+I"), ":/sortBySizeIcon");
    sortBySizeAction->setCheckable(true);
    connect(sortBySizeAction, &QAction::triggered, this, &velumoMainWindow::sortByActionTriggered);

    sortByDateAction = makeAction("sortByDateAction", tr("Sort By Date"), tr("Sort By Date"),
                                  tr("Ctrl+D"), ":/sortByDateIcon");
    sortByDateAction->setCheckable(true);
    connect(sortByDateAction, &QAction::triggered, this, &velumoMainWindow::sortByActionTriggered);

    sortByColorAction = makeAction("sortByColorAction", tr("Sort By Color"), tr("Sort By Color"),
                                   tr("Ctrl+O"), ":/sortByColorIcon");
    sortByColorAction->setCheckable(true);
    connect(sortByColorAction, &QAction::triggered, this, &velumoMainWindow::sortByActionTriggered);

    resetVisualizationAction = makeAction("resetVisualizationAction", tr("Reset Visualization"),
                                          tr("Reset Visualization"), tr("Ctrl+R"), ":/resetIcon");
    connect(resetVisualizationAction, &QAction::triggered, this,
            qOverload<>(&velumoMainWindow::resetVisualization));

    resetZoomAction = makeAction("resetZoomAction", tr("Reset Zoom"), tr("Reset Zoom"), tr("Ctrl+Z"),
                                 ":/zoomOrigSizeIcon");
    connect(resetZoomAction, &QAction::triggered, sortWidget, [this] { sortWidget->resetZoom(); });

    zoomInAction = makeAction("zoomInAction", tr("Zoom In"), tr("Zoom In"), tr("+"), ":/zoomInIcon");
    connect(zoomInAction, &QAction::triggered, sortWidget, [this] { sortWidget->zoomIn(); });

    zoomOutAction = makeAction("zoomOutAction", tr("Zoom Out"), tr("Zoom Out"), tr("-"),
                               ":/zoomOutIcon");
    connect(zoomOutAction, &QAction::triggered, sortWidget, [this] { sortWidget->zoomOut(); });

    previewOnMouseOverAction = makeAction("previewOnMouseOverAction", tr("Preview on Mouse Over"),
                                          tr("Preview on Mouse Over"), QString(), nullptr);
    previewOnMouseOverAction->setCheckable(true);
    connect(previewOnMouseOverAction, &QAction::toggled, sortWidget,
            &velumoWidget::enablePreviewOnMouseOver);

    highResPreviewAction = makeAction("highResPreviewAction", tr("High Quality Preview"),
                                      tr("High Quality Preview"), QString(), nullptr);
    highResPreviewAction->setCheckable(true);
    connect(highResPreviewAction, &QAction::toggled, previewCanvas,
            &PreviewCanvas::enableHighResPreview);

    resortAction = makeAction("resortAction", tr("Resort on Hide, Move or Delete"),
                              tr("Resort on Hide, Move or Delete"), QString(), nullptr);
    resortAction->setCheckable(true);
    connect(resortAction, &QAction::toggled, sortWidget,
            &velumoWidget::enableResortOnHideMoveDelete);

    aboutAction = makeAction("aboutAction", tr("About"), tr("About"), QString(), nullptr);
    connect(aboutAction, &QAction::triggered, this, &velumoMainWindow::about);
}

void velumoMainWindow::createMenus()
{
    mainMenuBar = new QMenuBar(this);
    fileMenu = new QMenu(tr("File"), mainMenuBar);
    viewMenu = new QMenu(tr("View"), mainMenuBar);
    optionsMenu = new QMenu(tr("Options"), mainMenuBar);
    infoMenu = new QMenu(tr("Info"), mainMenuBar);
    mainMenuBar->addMenu(fileMenu);
    mainMenuBar->addMenu(viewMenu);
    mainMenuBar->addMenu(optionsMenu);
    mainMenuBar->addMenu(infoMenu);

    sortByGroup = new QActionGroup(this);
    sortByGroup->setExclusive(true);
    sortByGroup->addAction(sortByColorAction);
    sortByGroup->addAction(sortByNameAction);
    sortByGroup->addAction(sortBySizeAction);
    sortByGroup->addAction(sortByDateAction);

    planeOrSphereGroup = new QActionGroup(this);
    planeOrSphereGroup->setExclusive(true);
    planeOrSphereGroup->addAction(planeAction);
    planeOrSphereGroup->addAction(sphereAction);

    fileMenu->addAction(exitAction);

    viewMenu->addActions(sortByGroup->actions());
    viewMenu->addSeparator();
    viewMenu->addActions(planeOrSphereGroup->actions());
    viewMenu->addAction(resetVisualizationAction);
    viewMenu->addSeparator();
    viewMenu->addAction(zoomInAction);
    viewMenu->addAction(zoomOutAction);
    viewMenu->addAction(resetZoomAction);
    viewMenu->addSeparator();
    viewMenu->addAction(backgroundColorAction);

    optionsMenu->addAction(previewOnMouseOverAction);
    optionsMenu->addAction(highResPreviewAction);
    optionsMenu->addAction(resortAction);

    infoMenu->addAction(aboutAction);

    setMenuBar(mainMenuBar);
}

void velumoMainWindow::createToolBar()
{
    mainToolBar = new QToolBar(this);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setMovable(false);
    mainToolBar->setOrientation(Qt::Horizontal);
    mainToolBar->setIconSize(QSize(18, 18));
    mainToolBar->addAction(sortByColorAction);
    mainToolBar->addAction(sortByNameAction);
    mainToolBar->addAction(sortBySizeAction);
    mainToolBar->addAction(sortByDateAction);
    mainToolBar->addSeparator();
    mainToolBar->addAction(planeAction);
    mainToolBar->addAction(sphereAction);
    mainToolBar->addAction(resetVisualizationAction);
    mainToolBar->addSeparator();
    mainToolBar->addAction(zoomInAction);
    mainToolBar->addAction(zoomOutAction);
    mainToolBar->addAction(resetZoomAction);
    mainToolBar->addSeparator();
    mainToolBar->addAction(backgroundColorAction);
    addToolBar(Qt::TopToolBarArea, mainToolBar);
}

void velumoMainWindow::createStatusBar()
{
    mainStatusBar = new QStatusBar(this);
    auto makeLabel = [this](const char *name, int frameStyle) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setFrameStyle(frameStyle);
        return label;
    };
    messageLabel = makeLabel("messageLabel", QFrame::Panel);
    numIgnoredLabel = makeLabel("numIgnoredLabel", QFrame::StyledPanel);
    fileSizeLabel = makeLabel("fileSizeLabel", QFrame::StyledPanel);
    imageSizeLabel = makeLabel("imageSizeLabel", QFrame::StyledPanel);
    filePathLabel = makeLabel("filePathLabel", QFrame::StyledPanel);
    fileDateLabel = makeLabel("fileDateLabel", QFrame::StyledPanel);

    mainStatusBar->addWidget(messageLabel, 1);
    mainStatusBar->addPermanentWidget(filePathLabel, 0);
    mainStatusBar->addPermanentWidget(imageSizeLabel, 0);
    mainStatusBar->addPermanentWidget(fileSizeLabel, 0);
    mainStatusBar->addPermanentWidget(fileDateLabel, 0);
    mainStatusBar->addPermanentWidget(numIgnoredLabel, 0);
    setStatusBar(mainStatusBar);
}

void velumoMainWindow::sortWidgetStateChanged()
{
    showStatusMessage(sortWidget->statusText);
    updateActionStates();
    const int state = sortWidget->state;
    if (state != velumoWidget::ready && state != velumoWidget::waitingForLoad)
        showWaitCursor();
    else
        hideWaitCursor();
}

void velumoMainWindow::updateActionStates()
{
    const int state = sortWidget->state;
    const QList<QAction *> viewActions = {resetVisualizationAction, resetZoomAction, zoomInAction,
                                          zoomOutAction, backgroundColorAction};
    auto setViewActions = [&](bool bEnable) {
        for (QAction *action : viewActions)
            action->setEnabled(bEnable);
    };
    auto setWidgets = [&](bool bEnable) {
        sortWidget->setEnabled(bEnable);
        treeView->setEnabled(bEnable);
        previewCanvas->setEnabled(bEnable);
    };

    if (state == velumoWidget::loading) {
        sortByNameAction->setEnabled(false);
        sortByDateAction->setEnabled(false);
        sortBySizeAction->setEnabled(false);
        sortByColorAction->setEnabled(false);
        sphereAction->setEnabled(false);
        planeAction->setEnabled(false);
        setViewActions(false);
        setWidgets(false);
    } else if (state == velumoWidget::colorSorting) {
        sortByNameAction->setEnabled(true);
        sortByDateAction->setEnabled(true);
        sortBySizeAction->setEnabled(true);
        sortByColorAction->setEnabled(true);
        sphereAction->setEnabled(false);
        planeAction->setEnabled(false);
        setViewActions(false);
        setWidgets(false);
    } else if (state == velumoWidget::waitingForLoad) {
        // The triggered slots find these actions disabled and start nothing:
        // they only move the checks to Name and Plane and the sphere off.
        sortByNameAction->setEnabled(false);
        triggerDisabled(sortByNameAction);
        sortByDateAction->setEnabled(false);
        sortBySizeAction->setEnabled(false);
        sortByColorAction->setEnabled(true);
        sphereAction->setEnabled(false);
        planeAction->setEnabled(false);
        triggerDisabled(planeAction);
        setViewActions(false);
        setWidgets(true);
    } else {
        sortByColorAction->setEnabled(false);
        triggerDisabled(sortByColorAction);
        sortByColorAction->setEnabled(true);
        sortByNameAction->setEnabled(true);
        sortByDateAction->setEnabled(true);
        sortBySizeAction->setEnabled(true);
        sphereAction->setEnabled(true);
        planeAction->setEnabled(true);
        // The trigger above switched the sphere off; keep the check on what is shown.
        syncPlaneOrSphereActions();
        setViewActions(true);
        setWidgets(true);
        sortWidget->setFocus();
    }
}

void velumoMainWindow::sortWidgetSortModeChanged()
{
    switch (sortWidget->currentSortMode) {
    case velumoWidget::sortByName:
        sortByNameAction->setChecked(true);
        sphereAction->setEnabled(false);
        planeAction->setChecked(true);
        break;
    case velumoWidget::sortByDate:
        sortByDateAction->setChecked(true);
        sphereAction->setEnabled(false);
        planeAction->setChecked(true);
        break;
    case velumoWidget::sortBySize:
        sortBySizeAction->setChecked(true);
        sphereAction->setEnabled(false);
        planeAction->setChecked(true);
        break;
    case velumoWidget::sortByColor:
        sortByColorAction->setChecked(true);
        sphereAction->setEnabled(true);
        break;
    default:
        break;
    }
}

void velumoMainWindow::sortByActionTriggered()
{
    if (sortByColorAction->isChecked() && sortByColorAction->isEnabled()) {
        if (sortWidget->state == velumoWidget::waitingForLoad)
            sortWidget->load();
        else
            sortWidget->setSortMode(velumoWidget::sortByColor, true);
        return;
    }
    sortWidget->enableSphere(false, false);
    if (sortByNameAction->isChecked() && sortByNameAction->isEnabled())
        sortWidget->setSortMode(velumoWidget::sortByName, true);
    else if (sortByDateAction->isChecked())
        sortWidget->setSortMode(velumoWidget::sortByDate, true);
    else if (sortBySizeAction->isChecked())
        sortWidget->setSortMode(velumoWidget::sortBySize, true);
}

void velumoMainWindow::planeOrSphereActionTriggered()
{
    if (planeAction->isChecked() && planeAction->isEnabled())
        sortWidget->enableSphere(false, true);
    else if (sphereAction->isChecked() && sphereAction->isEnabled())
        sortWidget->enableSphere(true, true);
}

void velumoMainWindow::syncPlaneOrSphereActions()
{
    if (sortWidget->bSphere) {
        if (!sphereAction->isChecked())
            sphereAction->setChecked(true);
    } else if (!planeAction->isChecked()) {
        planeAction->setChecked(true);
    }
}

void velumoMainWindow::resetVisualization(bool)
{
    sortWidget->resetVisualization(true);
    syncPlaneOrSphereActions();
}

void velumoMainWindow::resetVisualization()
{
    resetVisualization(true);
}

void velumoMainWindow::refreshFileSystem()
{
    explorerRefresh::refresh(dirModel, *treeView);
}

void velumoMainWindow::openInViewer(const QFileInfo &fInfo)
{
    auto *viewer = new ImageViewer();
    // Closing a viewer only hides it, so the pointer kept here stays valid.
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    viewers.append(viewer);
    viewer->setBackgroundColor(sortWidget->backgroundColor);
    viewer->loadFile(fInfo);
    viewer->show();
}

void velumoMainWindow::openInPreview(const QFileInfo &fInfo)
{
    QFileInfo info(fInfo);
    info.refresh();
    if (!fInfo.filePath().isEmpty() && info.exists() && info.isFile()) {
        previewDock->setWindowTitle(info.absoluteFilePath());
        previewCanvas->loadFile(info);
    } else {
        previewDock->setWindowTitle(tr("Preview"));
        previewCanvas->clear();
    }
}

void velumoMainWindow::showWaitCursor()
{
    hideWaitCursor();
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void velumoMainWindow::hideWaitCursor()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void velumoMainWindow::showImageInfo(const imageInfo &info)
{
    QFileInfo file(info.fileInfo);
    file.refresh();
    if (!info.fileInfo.filePath().isEmpty() && file.exists() && file.isFile()) {
        filePathLabel->setText(file.absoluteFilePath());
        if (info.bLoadError)
            imageSizeLabel->setText(tr("load error"));
        else
            imageSizeLabel->setText(QString::number(info.width) + QStringLiteral(" * ")
                                    + QString::number(info.height) + tr(" Pixel"));
        fileSizeLabel->setText(formatFileSize(file.size()));
        fileDateLabel->setText(
            file.lastModified().toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    } else {
        filePathLabel->clear();
        imageSizeLabel->clear();
        fileSizeLabel->clear();
        fileDateLabel->clear();
    }
    mainStatusBar->repaint();
}

QString velumoMainWindow::formatFileSize(qint64 size)
{
    // The test against 1000 KByte comes before rounding, so 1,023,999 bytes read
    // as "1,000 KByte" rather than "1 MByte".
    double x = double(size);
    const QString pattern = QStringLiteral("%L1");
    if (x < 1024.0)
        return pattern.arg(x, 0, 'f', 0) + QStringLiteral(" Byte");
    x /= 1024.0;
    if (x < 1000.0)
        return pattern.arg(x, 0, 'f', 0) + QStringLiteral(" KByte");
    x /= 1024.0;
    return pattern.arg(x, 0, 'f', 0) + QStringLiteral(" MByte");
}

void velumoMainWindow::showNumIgnored(unsigned n)
{
    if (n == 0)
        numIgnoredLabel->clear();
    else
        numIgnoredLabel->setText(QString::number(n) + tr(" images hidden"));
    mainStatusBar->repaint();
}

void velumoMainWindow::about()
{
    auto *dialog = new AboutDialog(this);
    dialog->show();
}

void velumoMainWindow::dockFloatStateChanged(bool)
{
    sortWidget->repaint();
}

void velumoMainWindow::backgroundColorActionTriggered()
{
    const QColor initial = sortWidget->backgroundColor;
    QColorDialog::setStandardColor(0, QColor::fromRgba(0xff787878));
    const QColor color = colorChooser(initial, this);
    if (!color.isValid())
        return;
    sortWidget->setBackgroundColor(color);
    previewCanvas->setBackgroundColor(color);
}

void velumoMainWindow::selectionChanged(const QItemSelection &selected,
                                        const QItemSelection &deselected)
{
    // One index per column of a selected row, so a path may come more than
    // once; the sorting view ignores folders it already has or does not have.
    const QModelIndexList added = selected.indexes();
    for (const QModelIndex &index : added)
        sortWidget->addDir(dirModel.fileInfo(index).absoluteFilePath());
    const QModelIndexList removed = deselected.indexes();
    for (const QModelIndex &index : removed)
        sortWidget->removeDir(dirModel.fileInfo(index).absoluteFilePath());
}

void velumoMainWindow::showStatusMessage(const QString &text)
{
    messageLabel->setText(text);
}

void velumoMainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        sortWidget->abortLoadOrSort();
        event->accept();
    } else if (event->key() == Qt::Key_F5) {
        sortWidget->load();
        event->accept();
    } else {
        event->ignore();
    }
}

void velumoMainWindow::closeEvent(QCloseEvent *event)
{
    writeSettings();
    for (ImageViewer *viewer : std::as_const(viewers)) {
        viewer->close();
        delete viewer;
    }
    viewers.clear();
    event->accept();
}

QMenu *velumoMainWindow::createPopupMenu()
{
    return nullptr;
}

void velumoMainWindow::readSettings()
{
    QSettings settings;

    settings.beginGroup(QStringLiteral("MainWindow"));
    move(settings.value(QStringLiteral("windowPos"), QPoint(100, 100)).toPoint());
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(800, 600);
    restoreState(settings.value(QStringLiteral("state")).toByteArray(), 0);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Velumo"));
    sortWidget->setBackgroundColor(
        settings.value(QStringLiteral("bgColor"), defaultBackground).value<QColor>());
    previewCanvas->setBackgroundColor(
        settings.value(QStringLiteral("bgColor"), defaultBackground).value<QColor>());

    // Setting the check emits toggled only on a change; the explicit call makes
    // sure the receiver holds the value in every case.
    previewOnMouseOverAction->setChecked(
        settings.value(QStringLiteral("previewOnMouseOver"), false).toBool());
    sortWidget->enablePreviewOnMouseOver(previewOnMouseOverAction->isChecked());
    highResPreviewAction->setChecked(settings.value(QStringLiteral("highResPreview"), false).toBool());
    previewCanvas->enableHighResPreview(highResPreviewAction->isChecked());
    resortAction->setChecked(settings.value(QStringLiteral("resortOnHideMoveDelete"), false).toBool());
    sortWidget->enableResortOnHideMoveDelete(resortAction->isChecked());

    // A damaged count (say two billion) must not make the start-up walk that
    // many missing keys; there cannot be more folders than keys in the group.
    const int numFolders = std::min(settings.value(QStringLiteral("numFolders"), 0).toInt(),
                                    int(settings.childKeys().size()));
    bool bRestored = false;
    for (int i = 0; i < numFolders; ++i) {
        const QString path = settings.value(QStringLiteral("folder") + QString::number(i)).toString();
        if (path.isEmpty())
            continue;
        const QModelIndex index = dirModel.index(path);
        if (!index.isValid())
            continue;
        for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent())
            treeView->expand(ancestor);
        selectionModel->select(index, QItemSelectionModel::Select);
        bRestored = true;
    }
    if (bRestored)
        sortWidget->load();
    settings.endGroup();
}

void velumoMainWindow::writeSettings()
{
    QSettings settings;

    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("windowPos"), pos());
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Velumo"));
    settings.setValue(QStringLiteral("bgColor"), sortWidget->backgroundColor);
    settings.setValue(QStringLiteral("imageSpace"), sortWidget->imageSpacing);
    settings.setValue(QStringLiteral("previewOnMouseOver"), previewOnMouseOverAction->isChecked());
    settings.setValue(QStringLiteral("highResPreview"), highResPreviewAction->isChecked());
    settings.setValue(QStringLiteral("resortOnHideMoveDelete"), resortAction->isChecked());
    const QSet<QString> loaded = sortWidget->worker.folderSet.loadedFolders();
    settings.setValue(QStringLiteral("numFolders"), unsigned(loaded.size()));
    int i = 0;
    for (const QString &folder : loaded)
        settings.setValue(QStringLiteral("folder") + QString::number(i++), folder);
    settings.endGroup();
    // A store that cannot be written (read-only file, full disk) is not a
    // reason to keep the window open; the settings of this run are then lost.
    settings.sync();
}
