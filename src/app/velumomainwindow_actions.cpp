/*
 * Builds the main window's commands, connects each to the slot or child widget that carries it
 * out, and places the same QAction objects in the menus and the tool bar, so both show one checked
 * and enabled state. The order of calls matters: sortWidget and previewCanvas must exist before
 * createActions(), infoDock before createMenus(), and the actions before createMenus() and
 * createToolBar(). At run time the duplicates command opens a search window over the loaded
 * images, using a signature cache the main window keeps between openings. That window's requests
 * come back here as a pair of viewers, or go to the sorting view as files to trash.
 */
#include "app/velumomainwindow.h"

#include "app/duplicateswindow.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"
#include "viewers/previewcanvas.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>

// The window's actions with their connections, its menus and its tool bar.

QAction *velumoMainWindow::makeAction(const char *objectName, const QString &text,
                                      const QString &toolTip, const QString &shortcut,
                                      const char *icon)
{
    // The window is the parent and deletes the action, so callers keep plain pointers. Callers
    // translate text, tip and shortcut themselves; objectName stays untranslated, so a lookup by
    // name works in any language.
    auto *action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setToolTip(toolTip);
    // An empty shortcut leaves the action without a key, as the option actions and About do.
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    // A null icon is meant for actions that appear in menus alone. Each action createToolBar()
    // takes passes one; a tool button without an icon would show its text instead.
    if (icon)
        action->setIcon(QIcon(QString::fromLatin1(icon)));
    return action;
}

// Runs once sortWidget and previewCanvas exist, because they are receivers here and in
// createOptionActions(). A connection to a null receiver fails with just a runtime warning, and
// the command would then do nothing.
void velumoMainWindow::createActions()
{
    exitAction = makeAction("exitAction", tr("Exit"), tr("Exit Velumo"), tr("Ctrl+Q"), nullptr);
    // Goes through close() rather than quitting the application, so closeEvent() runs and the
    // settings are written as with the close box.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    // Ctrl+O belongs to sortByColorAction and Ctrl+D to sortByDateAction, so this action and
    // findDuplicatesAction add Shift. Keep shortcuts distinct, in translations too: when two
    // enabled actions of a window share a key, Qt reports it as ambiguous and triggers neither.
    openFolderAction = makeAction("openFolderAction", tr("Open Folder..."), tr("Open a Folder"),
                                  tr("Ctrl+Shift+O"), nullptr);
    connect(openFolderAction, &QAction::triggered, this, &velumoMainWindow::openFolderActionTriggered);

    backgroundColorAction = makeAction("backgroundColorAction", tr("Background Color"),
                                       tr("Change Background Color"), tr("Ctrl+B"),
                                       ":/backgroundColorIcon");
    connect(backgroundColorAction, &QAction::triggered, this,
            &velumoMainWindow::backgroundColorActionTriggered);

    createArrangementActions();

    resetVisualizationAction = makeAction("resetVisualizationAction", tr("Reset Visualization"),
                                          tr("Reset Visualization"), tr("Ctrl+R"), ":/resetIcon");
    // qOverload<>() picks the slot without arguments. The bool overload would also fit
    // triggered(bool), and would then receive the action's checked flag, false for this
    // uncheckable action, as bRedraw.
    connect(resetVisualizationAction, &QAction::triggered, this,
            qOverload<>(&velumoMainWindow::resetVisualization));

    resetZoomAction = makeAction("resetZoomAction", tr("Reset Zoom"), tr("Reset Zoom"), tr("Ctrl+Z"),
                                 ":/zoomOrigSizeIcon");
    // The lambda drops the checked flag that triggered() carries. Naming sortWidget as context
    // ends the connection when the view is destroyed, so the lambda can't run on a dead view.
    connect(resetZoomAction, &QAction::triggered, sortWidget, [this] { sortWidget->resetZoom(); });

    zoomInAction = makeAction("zoomInAction", tr("Zoom In"), tr("Zoom In"), tr("+"), ":/zoomInIcon");
    connect(zoomInAction, &QAction::triggered, sortWidget, [this] { sortWidget->zoomIn(); });

    zoomOutAction = makeAction("zoomOutAction", tr("Zoom Out"), tr("Zoom Out"), tr("-"),
                               ":/zoomOutIcon");
    connect(zoomOutAction, &QAction::triggered, sortWidget, [this] { sortWidget->zoomOut(); });

    createOptionActions();

    findDuplicatesAction = makeAction("findDuplicatesAction", tr("Find Duplicates..."),
                                      tr("Find Duplicates Among the Loaded Images"), tr("Ctrl+Shift+D"), nullptr);
    connect(findDuplicatesAction, &QAction::triggered, this, &velumoMainWindow::openDuplicatesWindow);

    aboutAction = makeAction("aboutAction", tr("About"), tr("About"), QString(), nullptr);
    connect(aboutAction, &QAction::triggered, this, &velumoMainWindow::about);
}

// These actions connect to triggered(), which fires when the user picks one but not on
// setChecked(). Code can therefore bring the check marks in line with the view without starting
// another sort or switch. They become mutually exclusive only in createMenus(), where the groups
// are made.
void velumoMainWindow::createArrangementActions()
{
    sphereAction = makeAction("sphereAction", tr("Sphere Visualization"), tr("Sphere Visualization"),
                              tr("Ctrl+S"), ":/sphereIcon");
    sphereAction->setCheckable(true);
    connect(sphereAction, &QAction::triggered, this, &velumoMainWindow::planeOrSphereActionTriggered);

    planeAction = makeAction("planeAction", tr("Plane Visualization"), tr("Plane Visualization"),
                             tr("Ctrl+P"), ":/planeIcon");
    planeAction->setCheckable(true);
    // Checked before planeOrSphereGroup exists; the group takes an already checked action as its
    // current one when it is added. Only one action of a group may start checked.
    planeAction->setChecked(true);
    connect(planeAction, &QAction::triggered, this, &velumoMainWindow::planeOrSphereActionTriggered);

    sortByNameAction = makeAction("sortByNameAction", tr("Sort By Name"), tr("Sort By Name"),
                                  tr("Ctrl+N"), ":/sortByNameIcon");
    sortByNameAction->setCheckable(true);
    // The starting choice of sortByGroup, on the same terms as planeAction.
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

    sortByDateTakenAction =
        makeAction("sortByDateTakenAction", tr("Sort By Date Taken"), tr("Sort By Date Taken"),
                   tr("Ctrl+T"), ":/sortByDateTakenIcon");
    sortByDateTakenAction->setCheckable(true);
    connect(sortByDateTakenAction, &QAction::triggered, this,
            &velumoMainWindow::sortByActionTriggered);

    sortByColorAction = makeAction("sortByColorAction", tr("Sort By Color"), tr("Sort By Color"),
                                   tr("Ctrl+O"), ":/sortByColorIcon");
    sortByColorAction->setCheckable(true);
    connect(sortByColorAction, &QAction::triggered, this, &velumoMainWindow::sortByActionTriggered);
}

// Options connect to toggled(), unlike the arrangement actions, so setChecked() from code reaches
// the view just as a click does. toggled() fires on a change only: setting an option that is
// already off to off tells the receiver nothing, so a receiver's own default has to match the
// unchecked start.
void velumoMainWindow::createOptionActions()
{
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

    zoomInWithWheelUpAction = makeAction("zoomInWithWheelUpAction", tr("Zoom In With Wheel Up"),
                                         tr("Zoom In With Wheel Up"), QString(), nullptr);
    zoomInWithWheelUpAction->setCheckable(true);
    connect(zoomInWithWheelUpAction, &QAction::toggled, sortWidget,
            &velumoWidget::enableZoomInWithWheelUp);

    showRawBesideJpegAction =
        makeAction("showRawBesideJpegAction", tr("Show RAW Files Beside Their JPEGs"),
                   tr("Show RAW Files Beside Their JPEGs"), QString(), nullptr);
    showRawBesideJpegAction->setCheckable(true);
    connect(showRawBesideJpegAction, &QAction::toggled, sortWidget,
            &velumoWidget::showRawBesideJpeg);
}

void velumoMainWindow::createMenus()
{
    mainMenuBar = new QMenuBar(this);
    fileMenu = new QMenu(tr("File"), mainMenuBar);
    editMenu = new QMenu(tr("Edit"), mainMenuBar);
    viewMenu = new QMenu(tr("View"), mainMenuBar);
    optionsMenu = new QMenu(tr("Options"), mainMenuBar);
    infoMenu = new QMenu(tr("Info"), mainMenuBar);
    mainMenuBar->addMenu(fileMenu);
    mainMenuBar->addMenu(editMenu);
    mainMenuBar->addMenu(viewMenu);
    mainMenuBar->addMenu(optionsMenu);
    mainMenuBar->addMenu(infoMenu);

    // An exclusive group unchecks the previous mode when another is picked, and a click on the
    // current mode can't uncheck it.
    sortByGroup = new QActionGroup(this);
    sortByGroup->setExclusive(true);
    sortByGroup->addAction(sortByColorAction);
    sortByGroup->addAction(sortByNameAction);
    sortByGroup->addAction(sortBySizeAction);
    sortByGroup->addAction(sortByDateAction);
    sortByGroup->addAction(sortByDateTakenAction);

    planeOrSphereGroup = new QActionGroup(this);
    planeOrSphereGroup->setExclusive(true);
    planeOrSphereGroup->addAction(planeAction);
    planeOrSphereGroup->addAction(sphereAction);

    fileMenu->addAction(openFolderAction);
    recentFoldersMenu = fileMenu->addMenu(tr("Recent Folders"));
    recentFoldersMenu->setObjectName(QStringLiteral("recentFoldersMenu"));
    // Greyed out while it has no entries.
    recentFoldersMenu->setEnabled(false);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    editMenu->addAction(findDuplicatesAction);

    // The group returns its actions in the order they were added, so the addAction() calls above
    // also set the menu order: color, name, size, date, date taken. createToolBar() lists its
    // buttons itself, so a new sort mode has to be added there as well.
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
    viewMenu->addSeparator();
    // The dock owns this action and keeps its check mark in step with its own visibility, so no
    // slot is needed. infoDock is dereferenced here and must already be created.
    viewMenu->addAction(infoDock->toggleViewAction());

    optionsMenu->addAction(previewOnMouseOverAction);
    optionsMenu->addAction(highResPreviewAction);
    optionsMenu->addAction(resortAction);
    optionsMenu->addAction(zoomInWithWheelUpAction);
    optionsMenu->addAction(showRawBesideJpegAction);

    infoMenu->addAction(aboutAction);

    // The main window takes ownership of the bar, and the menus go with it as its children.
    setMenuBar(mainMenuBar);
}

void velumoMainWindow::createToolBar()
{
    mainToolBar = new QToolBar(this);
    // QMainWindow::saveState() and restoreState() identify tool bars by object name; renaming it
    // would detach the bar from a layout saved earlier.
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setMovable(false);
    mainToolBar->setOrientation(Qt::Horizontal);
    mainToolBar->setIconSize(QSize(18, 18));
    mainToolBar->addAction(sortByColorAction);
    mainToolBar->addAction(sortByNameAction);
    mainToolBar->addAction(sortBySizeAction);
    mainToolBar->addAction(sortByDateAction);
    mainToolBar->addAction(sortByDateTakenAction);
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

// Raises the window if one is showing, without a new search, so images loaded since then are not
// added by this command. Otherwise it builds a window, connects it, gives it the cache and starts
// the search before showing it.
void velumoMainWindow::openDuplicatesWindow()
{
    // A closed window is hidden at once but remains a child until its deferred deletion runs.
    // Without the visibility test, reopening right after closing could raise a window about to
    // vanish.
    if (auto *open = findChild<duplicatesWindow *>(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto *window = new duplicatesWindow(this);
    window->setObjectName(QStringLiteral("duplicatesWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    connect(window, &duplicatesWindow::sideBySideRequested, this, &velumoMainWindow::openSideBySide);
    // The request goes straight to the sorting view, which holds the arrangement the files belong
    // to.
    connect(window, &duplicatesWindow::trashRequested, sortWidget, &velumoWidget::trashFiles);
    // Files that left through the view or on disk leave the groups.
    connect(sortWidget, &velumoWidget::fileSystemChanged, window, &duplicatesWindow::dropMissingFiles);
    connect(sortWidget, &velumoWidget::loadedFoldersChanged, window, &duplicatesWindow::dropMissingFiles);
    // Created at the first opening and kept in the member, so later windows share the same
    // signatures. setUp() runs this once, so a change to duplicateCacheRoot afterwards has no
    // effect.
    if (!duplicateSignatures) {
        duplicateSignatures = std::make_shared<duplicateCache>();
        duplicateSignatures->setUp(duplicateCacheRoot);
    }
    // Handed over before search(), so the search has the cache from its start.
    window->searcher().setCache(duplicateSignatures);
    window->search(sortWidget->duplicateCandidates());
    window->show();
}

// Opens both files of a pair in viewers, the first in the left half of the screen and the second
// in the right. Each viewer gets the pair as its browsing list in place of the arrangement.
void velumoMainWindow::openSideBySide(const QString &first, const QString &second)
{
    const QStringList pair{first, second};
    // The screen this window is on, less the space the desktop reserves for panels. With 1920 by
    // 1040 available, each half is 960 wide and 1040 high; an odd width rounds down.
    const QRect available = screen()->availableGeometry();
    const QRect halves[] = {QRect(available.topLeft(), QSize(available.width() / 2, available.height())),
                            QRect(QPoint(available.center().x(), available.top()),
                                  QSize(available.width() / 2, available.height()))};
    for (int i = 0; i < 2; ++i) {
        ImageViewer *viewer = openViewer(QFileInfo(pair.at(i)), pair);
        // Side by side, not centred over each other.
        viewersToCentre.remove(viewer);
        // Comes after the removal from viewersToCentre, since this resize could otherwise lead to
        // the viewer being centred again.
        viewer->setGeometry(halves[i]);
    }
}
