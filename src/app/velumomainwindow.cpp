#include "app/velumomainwindow.h"

#include "app/aboutdialog.h"
#include "app/explorerrefresh.h"
#include "app/terminationwatcher.h"
#include "app/vltreeview.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"
#include "viewers/previewcanvas.h"

#include <QAction>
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
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>

#include <initializer_list>
#include <iterator>

namespace {

// Long enough to be read; the load's own texts stay under it meanwhile.
constexpr int missingDecoderShownMs = 15000;

QColor askColorWithDialog(const QColor &initial, QWidget *parent)
{
    return QColorDialog::getColor(initial, parent);
}

// Checks a disabled member of an exclusive group and sends its triggered
// signal, so that its slot runs and finds it disabled. QAction::trigger()
// would do nothing here: the toolkit ignores triggers of disabled actions.
void triggerDisabled(QAction *action)
{
    action->setChecked(true);
    emit action->triggered(true);
}

} // namespace

velumoMainWindow::velumoMainWindow(QWidget *parent, const QString &cacheRoot,
                                   const QStringList &startFolders)
    : QMainWindow(parent), colorChooser(askColorWithDialog), folderChooser(defaultFolderChooser())
{
    // First, so that a SIGTERM during the start-up's load still closes in order.
    auto *watcher = new terminationWatcher(this);
    connect(watcher, &terminationWatcher::terminationRequested, this, &QWidget::close);

    duplicateCacheRoot = cacheRoot;
    createDocksAndViews(cacheRoot);
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();

    sortWidget->resetVisualization(true);
    syncPlaneOrSphereActions();
    updateActionStates();

    readSettings(startFolders);

    setMouseTracking(true);
    setWindowTitle(tr("Velumo v2.0"));
    setWindowIcon(QIcon(QStringLiteral(":/velumoIcon")));
}

velumoMainWindow::~velumoMainWindow()
{
    sortWidget->clearCollection();
    updateActionStates();
    // Normally emptied by closeEvent; a window destroyed without being closed
    // must not leave its viewers behind as orphaned top-level windows.
    const QVector<ImageViewer *> open = viewers;
    viewers.clear();
    qDeleteAll(open);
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

    // Files are matched without regard to case, as folder scanning does:
    // camera files are named IMG_0001.JPG. Folders are always listed.
    dirModel.setReadOnly(true);
    dirModel.setResolveSymlinks(true);
    dirModel.setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    dirModel.setNameFilters(sortWidget->imageNameFilters());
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
    treeSelection = treeView->selectionModel();
    // Queued, so the tree has laid out the change before it is scrolled.
    connect(&dirModel, &QFileSystemModel::directoryLoaded, this, &velumoMainWindow::keepTreeScrolled,
            Qt::QueuedConnection);
    connect(&dirModel, &QAbstractItemModel::layoutChanged, this, &velumoMainWindow::keepTreeScrolled,
            Qt::QueuedConnection);
    connect(&dirModel, &QAbstractItemModel::rowsInserted, this, &velumoMainWindow::keepTreeScrolled,
            Qt::QueuedConnection);
    treeView->viewport()->installEventFilter(this);
    treeView->verticalScrollBar()->installEventFilter(this);
    treeView->installEventFilter(this);
    connect(treeView, &VLTreeView::fileClicked, this, &velumoMainWindow::openInPreview);
    connect(treeSelection, &QItemSelectionModel::selectionChanged, this,
            &velumoMainWindow::selectionChanged);
    explorerDock->setWidget(treeView);
    addDockWidget(Qt::LeftDockWidgetArea, explorerDock);

    previewCanvas = new PreviewCanvas(this);
    previewCanvas->setObjectName(QStringLiteral("previewCanvas"));
    previewDock->setWidget(previewCanvas);
    addDockWidget(Qt::LeftDockWidgetArea, previewDock);
    createInfoDock();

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
    connect(sortWidget, &velumoWidget::selectionChanged, this, &velumoMainWindow::showSelectedCount);
    // The worker's progress, once the view has taken it.
    connect(sortWidget, &velumoWidget::loadAdvanced, this, &velumoMainWindow::loadProgressed);
    connect(sortWidget, &velumoWidget::sortAdvanced, this, &velumoMainWindow::sortPassCompleted);
    // Told at once when ready, else when the running job ends; the next load's states replace it.
    connect(sortWidget, &velumoWidget::loadedFoldersChanged, this, [this] {
        if (sortWidget->workState() == velumoWidget::ready)
            showStatusMessage(tr("folder changed on disk \u2014 F5 to refresh"));
    });
    // Over the work state's text, which changes at every step of the load.
    connect(sortWidget, &velumoWidget::decoderMissing, this, [this](const QString &format) {
        mainStatusBar->showMessage(tr("%1: no decoder installed").arg(format), missingDecoderShownMs);
    });
    connect(previewCanvas, &PreviewCanvas::openInViewer, this, &velumoMainWindow::openInViewer);
    connect(previewCanvas, &PreviewCanvas::showImageInfo, this, &velumoMainWindow::showImageInfo);
    setCentralWidget(sortWidget);
    connect(previewCanvas, &PreviewCanvas::fileMovedAway, sortWidget,
            [this](const QString &path) { sortWidget->filesMovedAway({path}); });
    setAcceptDrops(true);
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

    selectedCountLabel = makeLabel("selectedCountLabel", QFrame::StyledPanel);
    imageCountLabel = makeLabel("imageCountLabel", QFrame::StyledPanel);
    imageCountLabel->setText(sortWidget->countText());
    connect(sortWidget, &velumoWidget::countTextChanged, imageCountLabel, &QLabel::setText);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMaximumWidth(200);

    mainStatusBar->addWidget(messageLabel, 1);
    mainStatusBar->addWidget(imageCountLabel, 0);
    mainStatusBar->addWidget(progressBar, 0);
    mainStatusBar->addPermanentWidget(filePathLabel, 0);
    mainStatusBar->addPermanentWidget(imageSizeLabel, 0);
    mainStatusBar->addPermanentWidget(fileSizeLabel, 0);
    mainStatusBar->addPermanentWidget(fileDateLabel, 0);
    mainStatusBar->addPermanentWidget(numIgnoredLabel, 0);
    mainStatusBar->addPermanentWidget(selectedCountLabel, 0);
    // Both are shown only while there is something to tell.
    progressBar->hide();
    selectedCountLabel->hide();
    setStatusBar(mainStatusBar);
}

void velumoMainWindow::sortWidgetStateChanged()
{
    const int state = sortWidget->workState();
    if (state == velumoWidget::ready && sortWidget->hasFolderChangedOnDisk())
        showStatusMessage(tr("folder changed on disk \u2014 F5 to refresh"));
    else
        showStatusMessage(sortWidget->statusText());
    updateActionStates();
    if (state != velumoWidget::ready && state != velumoWidget::waitingForLoad)
        showWaitCursor();
    else
        hideWaitCursor();
    updateProgress();
    if (state == velumoWidget::ready)
        rememberLoadedFolders();
    // Queued: the view places the loaded images only after it reports ready.
    if (restoredSortMode >= 0 && state == velumoWidget::ready)
        QMetaObject::invokeMethod(this, &velumoMainWindow::applyRestoredArrangement, Qt::QueuedConnection);
}

namespace {

// Which actions each work state enables. Loading leaves nothing to choose;
// a colour sort may be left for another mode but not be looked at; waiting
// for a load offers only the load (Sort By Color).
struct actionStateRow
{
    int state;
    bool bNameDateSize;
    bool bColor;
    bool bPlaneSphere;
    bool bViewActions;
    bool bWidgets;
    // The checks move quietly to Name and Plane (waiting) or to Color
    // (browsing): triggered while disabled, the slots start nothing and only
    // switch the sphere off.
    enum { keepChecks, checkNameAndPlane, checkColor } checks;
};

constexpr actionStateRow actionStateTable[] = {
    {velumoWidget::loading, false, false, false, false, false, actionStateRow::keepChecks},
    {velumoWidget::colorSorting, true, true, false, false, false, actionStateRow::keepChecks},
    {velumoWidget::waitingForLoad, false, true, false, false, true, actionStateRow::checkNameAndPlane},
    {velumoWidget::saving, true, true, true, true, true, actionStateRow::checkColor},
    {velumoWidget::ready, true, true, true, true, true, actionStateRow::checkColor},
};

const actionStateRow &actionStatesFor(int state)
{
    for (const actionStateRow &row : actionStateTable) {
        if (row.state == state)
            return row;
    }
    return actionStateTable[std::size(actionStateTable) - 1];
}

void checkQuietly(QAction *action, bool bEnabledAfter)
{
    action->setEnabled(false);
    triggerDisabled(action);
    action->setEnabled(bEnabledAfter);
}

} // namespace

void velumoMainWindow::updateActionStates()
{
    const actionStateRow &row = actionStatesFor(sortWidget->workState());
    for (QAction *action :
         {sortByNameAction, sortByDateAction, sortBySizeAction, sortByDateTakenAction})
        action->setEnabled(row.bNameDateSize);
    sortByColorAction->setEnabled(row.bColor);
    sphereAction->setEnabled(row.bPlaneSphere);
    planeAction->setEnabled(row.bPlaneSphere);
    for (QAction *action : {resetVisualizationAction, resetZoomAction, zoomInAction, zoomOutAction,
                            backgroundColorAction})
        action->setEnabled(row.bViewActions);
    for (QWidget *widget : std::initializer_list<QWidget *>{sortWidget, treeView, previewCanvas})
        widget->setEnabled(row.bWidgets);

    if (row.checks == actionStateRow::checkNameAndPlane) {
        checkQuietly(sortByNameAction, row.bNameDateSize);
        checkQuietly(planeAction, row.bPlaneSphere);
    } else if (row.checks == actionStateRow::checkColor) {
        checkQuietly(sortByColorAction, row.bColor);
        // The trigger switched the sphere off; keep the check on what is shown.
        syncPlaneOrSphereActions();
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
    case velumoWidget::sortByDateTaken:
        sortByDateTakenAction->setChecked(true);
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
        if (sortWidget->workState() == velumoWidget::waitingForLoad)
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
    else if (sortByDateTakenAction->isChecked())
        sortWidget->setSortMode(velumoWidget::sortByDateTaken, true);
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

void velumoMainWindow::openInViewer(const QFileInfo &file)
{
    openViewer(file, browsingListFor(file.absoluteFilePath()));
}

ImageViewer *velumoMainWindow::openViewer(const QFileInfo &file, const QStringList &browsingList)
{
    auto *viewer = new ImageViewer();
    // A closed viewer holds its full-size picture; it goes at once, and
    // leaves the list as it goes.
    viewer->setAttribute(Qt::WA_DeleteOnClose, true);
    viewers.append(viewer);
    connect(viewer, &QObject::destroyed, this, [this, viewer] {
        viewers.removeOne(viewer);
        viewersToCentre.remove(viewer);
    });
    viewer->setBackgroundColor(sortWidget->backgroundColor);
    viewer->loadFile(file);
    viewer->setBrowsingList(browsingList);
    // On the main window's screen, not wherever the window system puts it;
    // centred again once it has sized itself to its picture.
    viewer->setScreen(screen());
    centreViewer(viewer);
    viewersToCentre.insert(viewer);
    viewer->installEventFilter(this);
    viewer->show();
    return viewer;
}

void velumoMainWindow::centreViewer(ImageViewer *viewer)
{
    const QRect available = screen()->availableGeometry();
    const QSize frame = viewer->frameGeometry().size();
    viewer->move(available.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void velumoMainWindow::openImages(const QStringList &images)
{
    if (images.isEmpty())
        return;
    // One viewer however many images were given; the others are browsed in it.
    QStringList browsingList = browsingListFor(images.first());
    QSet<QString> listed(browsingList.cbegin(), browsingList.cend());
    for (const QString &image : images) {
        if (!listed.contains(image)) {
            listed.insert(image);
            browsingList << image;
        }
    }
    openViewer(QFileInfo(images.first()), browsingList);
}

void velumoMainWindow::openInPreview(const QFileInfo &file)
{
    QFileInfo info(file);
    info.refresh();
    if (!file.filePath().isEmpty() && info.exists() && info.isFile()) {
        previewDock->setWindowTitle(info.absoluteFilePath());
        previewCanvas->loadFile(info);
        showInfoOf(info.absoluteFilePath());
    } else {
        previewDock->setWindowTitle(tr("Preview"));
        previewCanvas->clear();
        showInfoOf(QString());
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
        const takenDate taken = sortWidget->dateTakenOf(file);
        fileDateLabel->setText(
            taken.isValid()
                ? taken.text()
                : file.lastModified().toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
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

void velumoMainWindow::showNumIgnored(unsigned hidden)
{
    if (hidden == 0)
        numIgnoredLabel->clear();
    else
        numIgnoredLabel->setText(QString::number(hidden) + tr(" images hidden"));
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
    // A range comes as one change: its folders go to the view at once.
    auto paths = [this](const QItemSelection &selection) {
        QStringList list;
        for (const QModelIndex &index : selection.indexes())
            list << dirModel.fileInfo(index).absoluteFilePath();
        return list;
    };
    const QStringList added = paths(selected);
    if (!added.isEmpty())
        sortWidget->addDirs(added);
    const QStringList removed = paths(deselected);
    if (!removed.isEmpty())
        sortWidget->removeDirs(removed);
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
        sortWidget->loadOrRefresh();
        event->accept();
    } else {
        event->ignore();
    }
}

void velumoMainWindow::closeEvent(QCloseEvent *event)
{
    writeSettings();
    const QVector<ImageViewer *> open = viewers;
    viewers.clear();
    qDeleteAll(open);
    // A colour sort writes nothing and is dropped, and a load stops at its
    // next file. A save, or a thumbnail table being written, rewrites an
    // entry file in place, so the program waits for it to end rather than
    // cut it: almost always within closeWait, and then the caches are whole.
    bWorkSettled = sortWidget->settleWork(closeWait);
    if (!bWorkSettled)
        sortWidget->settleWork(std::chrono::hours(1));
    event->accept();
}

QMenu *velumoMainWindow::createPopupMenu()
{
    return nullptr;
}
