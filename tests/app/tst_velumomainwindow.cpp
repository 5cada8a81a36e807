/*
 * Drives the main window through its actions, tree, docks, status bar and viewers, and compares
 * what it shows with the state of the view and its worker. The fixture supplies window, view,
 * tree, model and dir; init() opens them and cleanup() closes them again. The load tests write
 * pictures below dir, select the folder in the tree so that the view enters waitingForLoad, start
 * the load by key, action or load(), and then wait for ready. Loads and folder listings arrive
 * through the event loop, so they are polled with the QTRY macros, while selections and triggers
 * are mostly compared at once.
 */
#include "app/aboutdialog.h"
#include "app/commandline.h"
#include "app/velumomainwindow.h"
#include "app/vltreeview.h"
#include "apptesthelpers.h"
#include "view/desktopbridge.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"
#include "viewers/previewcanvas.h"
#include "windowfixture.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QDockWidget>
#include <QFileSystemModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <csignal>

// The window, its view, tree and model come from the fixture, made anew for each test.
class tst_velumoMainWindow : public QObject, private apptest::windowFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, but init() and cleanup() around every data row, so the
    // rows of a table do not share a window either.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data only supplies the rows for the slot of the same name without that
    // ending; it is not run as a test itself.
    void actionStatesPerWorkState_data();
    void actionStatesPerWorkState();
    void treeSelectionChoosesFolders();
    void shiftClickRangeChoosesAtOnceAndLoadsOnce_data();
    void shiftClickRangeChoosesAtOnceAndLoadsOnce();
    void startFoldersLoadInOneLoad_data();
    void startFoldersLoadInOneLoad();
    void loadSortAndSwitchModes();
    void escapeAbortsLoad();
    void folderChangeShownUntilF5Refreshes();
    void otherKeysAreIgnored();
    void waitCursorNeverStacks();

    void formatFileSize_data();
    void formatFileSize();
    void imageInfoReadouts();
    void dateTakenInTheStatusBar();
    void dateTakenActionFollowsSortByDate();
    void hiddenCount();
    void previewTitleFollowsFile();
    void refreshShowsCopiedAndDeletedFiles();
    void refreshAfterMoveAndDeletion_data();
    void refreshAfterMoveAndDeletion();
    void viewOperationsReachTheTree_data();
    void viewOperationsReachTheTree();

    void backgroundColorDialog();
    void viewersOpenEachTimeAndCloseWithWindow();
    void aboutDialog();
    void noPopupMenuAndFixedDocks();
    void titleIsTranslated();
    void terminationSignalClosesInOrder();

    void treeListsEveryCaseAndOpensAtHome();
    void wheelDirectionOption();
    void progressAndSelectionInStatusBar();
    void viewerBrowsesTheArrangement();

private:
    QAction *action(const char *name) const;
    QLabel *label(const char *name) const;
    QModelIndex folderIndex(const QString &path) const;
    QStringList listedFiles(const QString &folder) const;
};

void tst_velumoMainWindow::initTestCase()
{
    // The private folder comes first, before anything opens QSettings. The two names set next
    // decide which store a default-constructed QSettings uses in the tests below.
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
    // The expected size texts group their digits with a comma, as in "1,023 Byte". A fixed default
    // locale keeps them the same on every machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_velumoMainWindow::init()
{
    // When a check in init() fails, Qt Test does not run the test function, so the tests can use
    // the fixture's pointers without checking them.
    QVERIFY(open());
}

void tst_velumoMainWindow::cleanup()
{
    close();
}

// Looks the action up by object name anywhere below the window. An unknown name ends the whole
// program through qFatal(), because QVERIFY returns without a value and does not fit a function
// that must return a pointer. Callers therefore use the result unchecked.
QAction *tst_velumoMainWindow::action(const char *name) const
{
    auto *found = window->findChild<QAction *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no action %s", name);
    return found;
}

QLabel *tst_velumoMainWindow::label(const char *name) const
{
    auto *found = window->findChild<QLabel *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no label %s", name);
    return found;
}

// Looks the index up anew on each call. A plain QModelIndex is only good until the model changes,
// so tests that refresh the model ask again by path instead of keeping one.
QModelIndex tst_velumoMainWindow::folderIndex(const QString &path) const
{
    return model->index(path);
}

// Returns the names of the files the model has listed so far, without subfolders. The model reads
// folders in the background, so callers poll this until the expected names appear. Sorting makes
// the result independent of the order in which the rows stand.
QStringList tst_velumoMainWindow::listedFiles(const QString &folder) const
{
    const QModelIndex parent = folderIndex(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex child = model->index(row, 0, parent);
        if (!model->isDir(child))
            names.append(model->fileName(child));
    }
    names.sort();
    return names;
}

// Each row is one work state with the enabled flags expected in it. nameDateSize covers the four
// sorts other than colour, planeSphere both shapes, viewActions the zoom and background actions,
// and widgets the view, tree and preview together.
void tst_velumoMainWindow::actionStatesPerWorkState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("nameDateSize");
    QTest::addColumn<bool>("color");
    QTest::addColumn<bool>("planeSphere");
    QTest::addColumn<bool>("viewActions");
    QTest::addColumn<bool>("widgets");
    QTest::addColumn<QString>("checkedSort");

    // The checked sort action starts as Sort By Name; only the triggers in
    // waiting and ready/saving move it.
    QTest::newRow("loading") << int(velumoWidget::loading) << false << false << false << false << false
                             << "sortByNameAction";
    // While colours are being sorted another sort mode can be picked, but the view, tree and
    // preview are locked, so neither the folders nor the selection can change under the sort.
    QTest::newRow("colour sorting") << int(velumoWidget::colorSorting) << true << true << false << false
                                    << false << "sortByNameAction";
    // The reverse of the row above: the widgets are open so that folders can be chosen, and of the
    // sort actions only the colour sort is enabled, which here also starts the load.
    QTest::newRow("waiting for load") << int(velumoWidget::waitingForLoad) << false << true << false
                                      << false << true << "sortByNameAction";
    QTest::newRow("ready") << int(velumoWidget::ready) << true << true << true << true << true
                           << "sortByColorAction";
    // Saving differs from ready in the wait cursor only; all actions and widgets stay usable.
    QTest::newRow("saving") << int(velumoWidget::saving) << true << true << true << true << true
                            << "sortByColorAction";
}

// Forces the view into a state through its test hook, without any load, and checks that the window
// brings actions, widgets, message and cursor in line with it.
void tst_velumoMainWindow::actionStatesPerWorkState()
{
    QFETCH(int, state);
    QFETCH(bool, nameDateSize);
    QFETCH(bool, color);
    QFETCH(bool, planeSphere);
    QFETCH(bool, viewActions);
    QFETCH(bool, widgets);
    QFETCH(QString, checkedSort);

    // Start from the opposite checks so that the triggers are visible.
    action("sortByNameAction")->setChecked(true);
    action("sphereAction")->setChecked(true);
    // Counts every stateChanged, not just loads. It exists before the state is forced, so the
    // count of zero further down covers the test hook as well as the triggers.
    QSignalSpy loads(view, &velumoWidget::stateChanged);

    view->enterWorkStateForTest(state);
    // Called by hand because the hook does not announce the new state in the cases that expect a
    // count of zero; without this call the actions would keep their earlier states.
    window->sortWidgetStateChanged();

    for (const char *name :
         {"sortByNameAction", "sortByDateAction", "sortBySizeAction", "sortByDateTakenAction"})
        QCOMPARE(action(name)->isEnabled(), nameDateSize);
    QCOMPARE(action("sortByColorAction")->isEnabled(), color);
    QCOMPARE(action("sphereAction")->isEnabled(), planeSphere);
    QCOMPARE(action("planeAction")->isEnabled(), planeSphere);
    for (const char *name : {"resetVisualizationAction", "resetZoomAction", "zoomInAction",
                             "zoomOutAction", "backgroundColorAction"})
        QCOMPARE(action(name)->isEnabled(), viewActions);
    // These actions do not depend on the work state, so the table has no column for them.
    for (const char *name : {"exitAction", "aboutAction", "previewOnMouseOverAction",
                             "highResPreviewAction", "resortAction", "zoomInWithWheelUpAction"})
        QVERIFY(action(name)->isEnabled());
    QCOMPARE(view->isEnabled(), widgets);
    QCOMPARE(tree->isEnabled(), widgets);
    QCOMPARE(window->findChild<PreviewCanvas *>()->isEnabled(), widgets);

    // toLatin1() makes a temporary that lives until the end of the whole expression, so the
    // pointer from constData() is still good while action() searches for the name.
    QVERIFY(action(checkedSort.toLatin1().constData())->isChecked());
    if (state == velumoWidget::waitingForLoad || state == velumoWidget::ready
        || state == velumoWidget::saving) {
        // The disabled triggers switch the sphere off and start nothing.
        QVERIFY(action("planeAction")->isChecked());
        QVERIFY(!view->bSphere);
        QCOMPARE(loads.count(), 0);
    }
    QCOMPARE(label("messageLabel")->text(), view->statusText());
    // The busy states are not simply those with locked widgets: saving shows the wait cursor
    // although view and tree stay enabled, and waiting for a load shows none.
    const bool bWait = state == velumoWidget::loading || state == velumoWidget::colorSorting
                       || state == velumoWidget::saving;
    QCOMPARE(QApplication::overrideCursor() != nullptr, bWait);
    if (bWait) {
        // Never more than one override cursor stacked.
        window->showWaitCursor();
        // One restore takes exactly one cursor off the stack. Had the extra showWaitCursor()
        // pushed a second one, a cursor would still be set on the next line.
        QApplication::restoreOverrideCursor();
        QVERIFY(!QApplication::overrideCursor());
    }
    // The view goes back to ready before cleanup() closes the window. The override cursor belongs
    // to the application and not to the window, so it must not be left behind for the next row.
    view->enterWorkStateForTest(velumoWidget::ready);
    window->hideWaitCursor();
}

void tst_velumoMainWindow::treeSelectionChoosesFolders()
{
    const QString a = dir->filePath("a"), b = dir->filePath("b");
    QVERIFY(apptest::writePictures(a, 2));
    QVERIFY(apptest::writePictures(b, 2));
    QItemSelectionModel *selection = tree->selectionModel();
    // Reads the chosen folders straight from the worker's set. The comparisons below do not wait,
    // so a change of the tree selection has to reach the worker before select() returns.
    auto chosen = [this] { return view->worker.folderSet.folders().keys(); };

    selection->select(folderIndex(a), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(chosen(), QStringList({a}));
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));

    // Select adds to the choice as a Ctrl+click does, and Deselect below takes a single folder
    // out. The last step swaps b for a in one change, so both the removal and the addition must be
    // passed on.
    selection->select(folderIndex(b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(chosen(), QStringList({a, b}));

    selection->select(folderIndex(a), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QCOMPARE(chosen(), QStringList({b}));

    selection->select(folderIndex(a), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(chosen(), QStringList({a}));
}

// The large row shows that the number of announcements does not grow with the range; the small one
// is the shortest range that has two ends.
void tst_velumoMainWindow::shiftClickRangeChoosesAtOnceAndLoadsOnce_data()
{
    QTest::addColumn<int>("folders");
    QTest::newRow("200 folders") << 200;
    QTest::newRow("2 folders") << 2;
}

// Chooses a range with a click and a Shift+click, then loads it with F5. However many folders the
// range holds, it must count as one change and lead to one load.
void tst_velumoMainWindow::shiftClickRangeChoosesAtOnceAndLoadsOnce()
{
    QFETCH(int, folders);
    const QString root = dir->filePath(QStringLiteral("range"));
    QStringList paths;
    for (int i = 0; i < folders; ++i) {
        // The number is padded to three digits so that order by name equals order by number: f002
        // comes before f010, whereas f10 would come before f2. The comparison of the rows with
        // paths relies on this.
        paths << root + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(apptest::writePictures(paths.last(), 1, QSize(16, 12)));
    }
    const QModelIndex rootIndex = folderIndex(root);
    // scrollTo() also opens the folders above the index, so the rows of the range folder are
    // really shown once it is expanded itself.
    tree->scrollTo(rootIndex);
    tree->expand(rootIndex);
    // A range runs over the rows as shown: wait until they are listed and sorted.
    auto rowNames = [this, &root] {
        const QModelIndex parent = folderIndex(root);
        QStringList names;
        for (int row = 0; row < model->rowCount(parent); ++row)
            names << model->filePath(model->index(row, 0, parent));
        return names;
    };
    // The model fills the folder in the background. Clicking earlier could select a range from a
    // half-listed or unsorted folder.
    QTRY_COMPARE_WITH_TIMEOUT(rowNames(), paths, 20000);

    int changes = 0;
    int loads = 0;
    connect(view, &velumoWidget::startWorking, this, [&] { ++changes; });
    // stateChanged comes for every state, so only the entries into loading are counted.
    connect(view, &velumoWidget::stateChanged, this, [&] {
        if (view->workState() == velumoWidget::loading)
            ++loads;
    });
    auto clickFolder = [this](const QString &path, Qt::KeyboardModifiers modifiers) {
        // visualRect() is in viewport coordinates and depends on the scroll position. The row is
        // therefore scrolled into view first, and the click is sent to the viewport rather than to
        // the tree.
        const QModelIndex index = folderIndex(path);
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                          tree->visualRect(index).center());
    };
    clickFolder(paths.first(), Qt::NoModifier);
    QCOMPARE(changes, 1);
    clickFolder(paths.last(), Qt::ShiftModifier);
    // The Shift+click adds exactly one change to the one from the first click, even though it
    // selects up to 199 further folders.
    QCOMPARE(changes, 2);
    QCOMPARE(view->worker.folderSet.folders().keys(), paths);
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    // Choosing folders must not load anything yet; only F5 below does.
    QCOMPARE(loads, 0);

    window->activateWindow();
    QTest::keyClick(window, Qt::Key_F5);
    // The number of loaded folders is part of the condition, so ready is accepted only when the
    // whole range is in and not after a part of it.
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready &&
                                 view->worker.folderSet.loadedFolders().size() == folders,
                             60000);
    QCOMPARE(loads, 1);
    // With one picture in each folder, decoded images and written thumbnail tables must both equal
    // the number of folders. A folder that was loaded twice would push either count higher.
    QCOMPARE(view->worker.decodedImageCount(), folders);
    QCOMPARE(view->worker.thumbnailTableWriteCount(), folders);
}

void tst_velumoMainWindow::startFoldersLoadInOneLoad_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("bRemembered"); // from the settings, else as arguments
    QTest::newRow("200 arguments") << 200 << false;
    QTest::newRow("200 remembered folders") << 200 << true;
}

// Starts a second main window that gets its folders when it is made, either as arguments or from
// the settings, and checks that they all go into a single load.
void tst_velumoMainWindow::startFoldersLoadInOneLoad()
{
    QFETCH(int, folders);
    QFETCH(bool, bRemembered);
    // The fixture's window is closed before the settings are cleared, because closing a window
    // writes to them and would put entries back.
    close();
    QTemporaryDir run;
    QStringList paths;
    for (int i = 0; i < folders; ++i) {
        paths << run.filePath(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(apptest::writePictures(paths.last(), 1, QSize(16, 12)));
    }
    QSettings().clear();
    if (bRemembered) {
        QSettings settings;
        settings.setValue(QStringLiteral("Velumo/numFolders"), folders);
        // The folders are remembered backwards: with 200 of them, folder0 holds f199 and folder199
        // holds f000. The load must not rely on the settings being in path order.
        for (int i = 0; i < folders; ++i)
            settings.setValue(QStringLiteral("Velumo/folder%1").arg(i), paths.at(folders - 1 - i));
    }
    // The list is laid out like argv, with the program name first. parse() must leave that entry
    // out, since the parsed folders are compared with paths alone.
    QList<QByteArray> arguments{QByteArray("velumo")};
    for (const QString &path : std::as_const(paths))
        arguments << QFile::encodeName(path);
    const commandLine::request request = commandLine::parse(arguments);
    QCOMPARE(request.folders, paths);

    // In the remembered row the constructor gets an empty list, so the folders can only come from
    // the settings. The caches lie in the temporary folder, which starts empty, so every picture
    // has to be decoded.
    velumoMainWindow started(nullptr, run.filePath(QStringLiteral("caches")),
                             bRemembered ? QStringList() : request.folders);
    auto *startedView = started.findChild<velumoWidget *>(QStringLiteral("sortWidget"));
    QVERIFY(startedView);
    // The load was started while the window was made; the view enters its
    // state when the worker's first report arrives.
    int loads = 0;
    connect(startedView, &velumoWidget::stateChanged, this, [&] {
        if (startedView->workState() == velumoWidget::loading)
            ++loads;
    });
    started.show();
    QTRY_VERIFY_WITH_TIMEOUT(startedView->workState() == velumoWidget::ready &&
                                 startedView->worker.folderSet.loadedFolders().size() == folders,
                             60000);
    QCOMPARE(loads, 1);
    // The set holds exactly the folders given: none is missing and no further one, such as a
    // default, was added.
    QCOMPARE(startedView->worker.folderSet.folderCount(), folders);
    QCOMPARE(startedView->worker.decodedImageCount(), folders);
    QCOMPARE(startedView->worker.thumbnailTableWriteCount(), folders);
    // The fixture's window was closed at the start of this test, so it is opened again for
    // cleanup() to close as after any other test.
    QVERIFY(open());
}

// Loads with Ctrl+O instead of F5, then goes through all sort modes and checks how each affects
// the choice between sphere and plane.
void tst_velumoMainWindow::loadSortAndSwitchModes()
{
    const QString folder = dir->filePath("photos");
    QVERIFY(apptest::writePictures(folder, 9));
    tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    QVERIFY(action("sortByColorAction")->isEnabled());

    // Ctrl+O while waiting loads, like F5.
    QVERIFY(action("sortByColorAction")->shortcut() == QKeySequence(QStringLiteral("Ctrl+O")));
    window->activateWindow();
    // Shortcuts are only matched in the active window, and activation is up to the window system.
    // Without this wait the key could be lost.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    // The mode is set at once by the key; the load it starts is still to come and is awaited
    // below.
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByColor));
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready
                                 && view->worker.folderSet.loadedFolders().contains(folder)
                                 && !view->worker.folderSet.needsLoad(),
                             20000);
    QTRY_COMPARE_WITH_TIMEOUT(view->workState(), int(velumoWidget::ready), 20000);
    QVERIFY(view->isEnabled());
    QVERIFY(action("sphereAction")->isEnabled());
    QVERIFY(action("sortByColorAction")->isChecked());

    // After a sort by name, date or size, Sphere is disabled and Plane checked.
    const struct {
        const char *action;
        int mode;
    } modes[] = {{"sortByNameAction", velumoWidget::sortByName},
                 {"sortByDateAction", velumoWidget::sortByDate},
                 {"sortBySizeAction", velumoWidget::sortBySize},
                 {"sortByDateTakenAction", velumoWidget::sortByDateTaken}};
    for (const auto &m : modes) {
        // Sphere is switched on in every round so that the fall back to plane is a visible change.
        // The colour sort at the end of the round enables Sphere again; otherwise the next trigger
        // would do nothing, as a disabled action ignores trigger().
        action("sphereAction")->trigger();
        QVERIFY(view->bSphere);
        action(m.action)->trigger();
        QCOMPARE(view->currentSortMode, m.mode);
        QVERIFY(!action("sphereAction")->isEnabled());
        QVERIFY(action("planeAction")->isChecked());
        QVERIFY(!view->bSphere);
        action("sortByColorAction")->trigger();
        QCOMPARE(view->currentSortMode, int(velumoWidget::sortByColor));
        QVERIFY(action("sphereAction")->isEnabled());
    }

    // Ctrl+O in ready only sets the colour mode: no new load.
    QList<int> seen;
    connect(view, &velumoWidget::stateChanged, this, [&] { seen << view->workState(); });
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByName));
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByColor));
    // Only loading would mean that the pictures were read again, so other states in the list do
    // not matter.
    QVERIFY(!seen.contains(int(velumoWidget::loading)));
    QCOMPARE(view->workState(), int(velumoWidget::ready));
}

void tst_velumoMainWindow::escapeAbortsLoad()
{
    // Big enough that the load is still at its first files when Escape arrives.
    const QString folder = dir->filePath("photos");
    QVERIFY(apptest::writePictures(folder, 40, QSize(1024, 768)));
    tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::ClearAndSelect);
    QList<int> seen;
    // Connected before the keys are sent, so that the short stay in loading is recorded even
    // though it is over by the time the test looks.
    connect(view, &velumoWidget::stateChanged, this, [&] { seen << view->workState(); });

    QTest::keyClick(window, Qt::Key_F5);
    QTest::keyClick(window, Qt::Key_Escape);
    // Having seen loading is part of the condition because the view is already in waitingForLoad
    // before F5. Without it the wait would be over before the load had begun.
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(int(velumoWidget::loading))
                                 && view->workState() == velumoWidget::waitingForLoad,
                             20000);
    // An aborted load leaves nothing half done: the wait cursor is gone, no folder counts as
    // loaded, and the tree takes a new choice.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(view->worker.folderSet.loadedFolders().isEmpty());
    QVERIFY(tree->isEnabled());
}

void tst_velumoMainWindow::folderChangeShownUntilF5Refreshes()
{
    const QString folder = dir->filePath("photos");
    QVERIFY(apptest::writePictures(folder, 4));
    tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::ClearAndSelect);
    QList<int> seen;
    connect(view, &velumoWidget::stateChanged, this, [&] { seen << view->workState(); });
    // A finished load ends with saving and then ready. The last two states are compared with this
    // pair; while fewer than two have been seen, mid() returns a shorter list that does not match
    // yet.
    const QList<int> settled{velumoWidget::saving, velumoWidget::ready};
    QTest::keyClick(window, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(seen.mid(seen.size() - 2), settled, apptest::programWait(20000));
    QCOMPARE(view->loadedImageCount(), 4);

    const QString changed = QString::fromUtf8("folder changed on disk \u2014 F5 to refresh");
    // The copy is made behind the program's back. No signal is sent by hand here, so the message
    // can only appear if the program notices the change itself.
    QVERIFY(QFile::copy(QDir(folder).filePath("picture00.jpg"), QDir(folder).filePath("copy.jpg")));
    QTRY_COMPARE_WITH_TIMEOUT(label("messageLabel")->text(), changed, apptest::programWait(10000));

    // The old entries end with the very pair that is awaited, so without clearing them the wait
    // after F5 would succeed at once.
    seen.clear();
    QTest::keyClick(window, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(seen.mid(seen.size() - 2), settled, apptest::programWait(20000));
    // Four pictures were written and one copied, so the refresh must find five. The message then
    // goes back to the view's own status text.
    QCOMPARE(view->loadedImageCount(), 5);
    QCOMPARE(label("messageLabel")->text(), view->statusText());
}

void tst_velumoMainWindow::otherKeysAreIgnored()
{
    for (int key : {int(Qt::Key_A), int(Qt::Key_Space), int(Qt::Key_F4)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // The event is marked as accepted beforehand, so a cleared mark afterwards shows that the
        // window really passed the key on.
        press.setAccepted(true);
        QApplication::sendEvent(window, &press);
        QVERIFY2(!press.isAccepted(), qPrintable(QString::number(key)));
    }
}

void tst_velumoMainWindow::waitCursorNeverStacks()
{
    // The signals are emitted by hand in place of real work. Two starts in a row followed by one
    // restore must leave no cursor.
    emit view->startWorking();
    emit view->startWorking();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(!QApplication::overrideCursor());

    // Someone else's override cursor goes too.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    emit view->startWorking();
    emit view->stoppedWorking();
    QVERIFY(!QApplication::overrideCursor());
}

void tst_velumoMainWindow::formatFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 Byte";
    // Bytes change to KByte at 1024, so 1023 is still shown in full; the step from KByte to MByte
    // in the rows below lies at 1000 and not at 1024.
    QTest::newRow("just under a kilobyte") << qint64(1023) << "1,023 Byte";
    QTest::newRow("one kilobyte") << qint64(1024) << "1 KByte";
    // 1023999 / 1024 is 999.999, which rounds to 1,000. The unit is chosen before rounding, so it
    // stays KByte although the text already reads 1,000.
    QTest::newRow("just under 1000 KByte rounds up, stays in KByte") << qint64(1023999) << "1,000 KByte";
    // 1024000 / 1024 is exactly 1000 and moves on to MByte, where 1024000 / 1048576 is about 0.98
    // and is rounded to 1.
    QTest::newRow("exactly 1000 KByte") << qint64(1024000) << "1 MByte";
    // There is no unit above MByte, so 5 * 1024 gives 5,120. The first factor is a qint64 because
    // the product, 5368709120, does not fit into a 32-bit int.
    QTest::newRow("five gigabytes") << qint64(5) * 1024 * 1024 * 1024 << "5,120 MByte";
}

void tst_velumoMainWindow::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(velumoMainWindow::formatFileSize(bytes), text);
}

void tst_velumoMainWindow::imageInfoReadouts()
{
    const QString folder = dir->filePath("info");
    QVERIFY(apptest::writePictures(folder, 1));
    const QString path = QDir(folder).filePath("picture00.jpg");
    QFile file(path);
    // Day, month, hour and minute all have one digit, so the expected text 07.03.2024 09:05 also
    // checks the leading zeros and the order of day before month.
    const QDateTime stamp(QDate(2024, 3, 7), QTime(9, 5));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // setFileTime() needs an open file, which is why the picture is opened although nothing is
    // written to it.
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    // Created only after the time was set, because QFileInfo keeps what it has once read.
    const QFileInfo info(path);

    // The record is filled in by hand. Its 1920 * 1080 is not the size of the picture on disk, so
    // the readout must take width and height from the record.
    imageInfo shown;
    shown.fileInfo = info;
    shown.width = 1920;
    shown.height = 1080;
    window->showImageInfo(shown);
    QCOMPARE(label("filePathLabel")->text(), info.absoluteFilePath());
    QCOMPARE(label("imageSizeLabel")->text(), QStringLiteral("1920 * 1080 Pixel"));
    QCOMPARE(label("fileSizeLabel")->text(), velumoMainWindow::formatFileSize(info.size()));
    QCOMPARE(label("fileDateLabel")->text(), QStringLiteral("07.03.2024 09:05"));

    // On a load error the size in the record is not the image's own, so the text replaces 128 *
    // 128 while the path stays readable.
    shown.bLoadError = true;
    shown.width = shown.height = 128;
    window->showImageInfo(shown);
    QCOMPARE(label("imageSizeLabel")->text(), QStringLiteral("load error"));
    QCOMPARE(label("filePathLabel")->text(), info.absoluteFilePath());

    // The same record after the file was deleted clears every readout.
    QVERIFY(QFile::remove(path));
    // The record still carries the same QFileInfo, which may remember the file as present, so the
    // window has to ask the disk again to notice the deletion.
    window->showImageInfo(shown);
    for (const char *name : {"filePathLabel", "imageSizeLabel", "fileSizeLabel", "fileDateLabel"})
        QVERIFY2(label(name)->text().isEmpty(), name);

    window->showImageInfo(imageInfo());
    QVERIFY(label("filePathLabel")->text().isEmpty());
}

// Shows the same record twice, before and after the image is focused in the view. Only the second
// time does the date field give the time the picture was taken.
void tst_velumoMainWindow::dateTakenInTheStatusBar()
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    const QString folder = dir->filePath("taken");
    QVERIFY(apptest::writePictures(folder, 1));
    const QString path = QDir(folder).filePath("picture00.jpg");
    QProcess exiftool;
    // EXIF keeps the time and its offset from UTC in two separate tags, and the expected readout
    // joins them. With -overwrite_original, exiftool leaves no backup file beside the picture.
    exiftool.start(QStringLiteral("exiftool"),
                   {"-q", "-overwrite_original", "-DateTimeOriginal=2019:07:14 18:02:11",
                    "-OffsetTimeOriginal=+02:00", path});
    // waitForFinished() also returns false when the process could not be started, so the exit code
    // is read only for a run that ended.
    QVERIFY(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0);
    view->addDir(folder);
    view->load();
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready
                                 && !view->worker.folderSet.needsLoad()
                                 && view->loadedImageCount() == 1,
                             20000);
    action("sortByDateTakenAction")->trigger();
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByDateTaken));

    imageInfo shown;
    shown.fileInfo = QFileInfo(path);
    shown.width = 96;
    shown.height = 64;
    // Before the image is shown by the view, the readout is the file's date.
    window->showImageInfo(shown);
    const QString fileDate =
        QFileInfo(path).lastModified().toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    QCOMPARE(label("fileDateLabel")->text(), fileDate);
    // Focused (as a click would), the image shows when it was taken.
    QTest::keyClick(view, Qt::Key_Home);
    // Nothing in the record has changed, so the new text must come from the image focused in the
    // view. It also has another form: year first, with seconds and offset.
    window->showImageInfo(shown);
    QCOMPARE(label("fileDateLabel")->text(), QStringLiteral("2019-07-14 18:02:11 +02:00"));
}

void tst_velumoMainWindow::dateTakenActionFollowsSortByDate()
{
    QAction *date = action("sortByDateAction");
    QAction *taken = action("sortByDateTakenAction");
    QCOMPARE(taken->text(), QStringLiteral("Sort By Date Taken"));
    QVERIFY(taken->shortcut() == QKeySequence(QStringLiteral("Ctrl+T")));
    QVERIFY(taken->isCheckable());
    QVERIFY(!taken->icon().isNull());
    QVERIFY(taken->actionGroup() && taken->actionGroup() == date->actionGroup());
    QVERIFY(taken->actionGroup()->isExclusive());
    const QList<QAction *> group = taken->actionGroup()->actions();
    // Date taken must stand directly behind date in the action group, the tool bar and the menu.
    // The index of date is read each time, so further actions before it do not matter.
    QCOMPARE(group.indexOf(taken), group.indexOf(date) + 1);
    auto *toolBar = window->findChild<QToolBar *>();
    QCOMPARE(toolBar->actions().indexOf(taken), toolBar->actions().indexOf(date) + 1);
    QMenu *viewMenu = nullptr;
    // The menu is found by an action it contains and not by its title, so the wording of the title
    // is of no concern.
    for (QMenu *menu : window->findChildren<QMenu *>())
        if (menu->actions().contains(date))
            viewMenu = menu;
    QVERIFY(viewMenu);
    QCOMPARE(viewMenu->actions().indexOf(taken), viewMenu->actions().indexOf(date) + 1);
}

void tst_velumoMainWindow::hiddenCount()
{
    window->showNumIgnored(3);
    QCOMPARE(label("numIgnoredLabel")->text(), QStringLiteral("3 images hidden"));
    // A count of zero empties the label instead of reading "0 images hidden".
    window->showNumIgnored(0);
    QVERIFY(label("numIgnoredLabel")->text().isEmpty());
}

void tst_velumoMainWindow::previewTitleFollowsFile()
{
    const QString folder = dir->filePath("preview");
    QVERIFY(apptest::writePictures(folder, 2));
    const QFileInfo info(QDir(folder).filePath("picture01.png"));
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("previewdock"));
    QVERIFY(dock);

    // The spy is set up before the file is opened so that no report can be missed.
    QSignalSpy infos(window->findChild<PreviewCanvas *>(), &PreviewCanvas::showImageInfo);
    window->openInPreview(info);
    QCOMPARE(dock->windowTitle(), info.absoluteFilePath());
    // The title changes at once, but the image's details arrive by signal when the canvas has read
    // the picture. The size label is therefore compared only after this wait.
    QTRY_COMPARE(infos.count(), 1);
    QCOMPARE(label("imageSizeLabel")->text(), QStringLiteral("96 * 64 Pixel"));

    // A folder cannot be previewed: title and readouts go back to empty instead of keeping the
    // previous file. An empty QFileInfo from the tree does the same below.
    window->openInPreview(QFileInfo(folder));
    QCOMPARE(dock->windowTitle(), QStringLiteral("Preview"));
    QVERIFY(label("filePathLabel")->text().isEmpty());

    // A file clicked in the tree reaches the preview the same way.
    emit tree->fileClicked(info);
    QCOMPARE(dock->windowTitle(), info.absoluteFilePath());
    emit tree->fileClicked(QFileInfo());
    QCOMPARE(dock->windowTitle(), QStringLiteral("Preview"));
}

void tst_velumoMainWindow::refreshShowsCopiedAndDeletedFiles()
{
    const QString folder = dir->filePath("listed");
    QVERIFY(apptest::writePictures(folder, 2));
    const QModelIndex index = folderIndex(folder);
    // Opens the folder and everything above it up to the root, because the model lists the
    // contents of a folder when a view asks for them.
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        tree->expand(up);
    QTRY_COMPARE(model->rowCount(index), 2);

    const QString copy = QDir(folder).filePath("copy.jpg");
    QVERIFY(QFile::copy(QDir(folder).filePath("picture00.jpg"), copy));
    // Sent by hand in place of a file operation in the view. The window answers this signal by
    // refreshing the model.
    emit view->fileSystemChanged();
    QTRY_COMPARE(model->rowCount(index), 3);
    QVERIFY(folderIndex(copy).isValid());

    QVERIFY(QFile::remove(QDir(folder).filePath("picture01.png")));
    emit view->fileSystemChanged();
    QTRY_COMPARE(model->rowCount(index), 2);
}

// Crosses three file operations with the model's own watcher on and off, which gives six rows.
void tst_velumoMainWindow::refreshAfterMoveAndDeletion_data()
{
    QTest::addColumn<bool>("bWatching");
    QTest::addColumn<QString>("operation");
    for (bool bWatching : {true, false}) {
        // Without its watcher the model learns of changes only from the refresh.
        const char *how = bWatching ? "watched" : "unwatched";
        QTest::addRow("move, %s", how) << bWatching << QStringLiteral("move");
        QTest::addRow("delete, %s", how) << bWatching << QStringLiteral("delete");
        QTest::addRow("copy, %s", how) << bWatching << QStringLiteral("copy");
    }
}

void tst_velumoMainWindow::refreshAfterMoveAndDeletion()
{
    QFETCH(bool, bWatching);
    QFETCH(QString, operation);
    // The option is phrased as a negative, hence the negation: it is set when the row is not to
    // watch.
    model->setOption(QFileSystemModel::DontWatchForChanges, !bWatching);
    const QString from = dir->filePath("from");
    const QString to = dir->filePath("to");
    QVERIFY(apptest::writePictures(from, 3));
    QVERIFY(apptest::writePictures(to, 1));
    for (const QString &folder : {from, to}) {
        for (QModelIndex up = folderIndex(folder); up.isValid(); up = up.parent())
            tree->expand(up);
    }
    const QStringList three{"picture00.jpg", "picture01.png", "picture02.jpg"};
    QTRY_COMPARE(listedFiles(from), three);
    QTRY_COMPARE(listedFiles(to), QStringList{"picture00.jpg"});
    tree->selectionModel()->select(folderIndex(from), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(view->worker.folderSet.folders().keys(), QStringList{from});

    // The two lists start out as after a deletion: picture01.png has gone from the first folder
    // and the second is unchanged. A move adds it to the second; a copy does so too and gives the
    // first all three back.
    QStringList fromAfter{"picture00.jpg", "picture02.jpg"};
    QStringList toAfter{"picture00.jpg"};
    const QString moved = QDir(from).filePath("picture01.png");
    if (operation == QLatin1String("move")) {
        QVERIFY(QFile::rename(moved, QDir(to).filePath("picture01.png")));
        toAfter.append("picture01.png");
    } else if (operation == QLatin1String("delete")) {
        QVERIFY(QFile::remove(moved));
    } else {
        QVERIFY(QFile::copy(moved, QDir(to).filePath("picture01.png")));
        fromAfter = three;
        toAfter.append("picture01.png");
    }
    emit view->fileSystemChanged();
    QTRY_COMPARE(listedFiles(from), fromAfter);
    QTRY_COMPARE(listedFiles(to), toAfter);
    // The folders stay open and chosen as the user left them.
    QCOMPARE(view->worker.folderSet.folders().keys(), QStringList{from});
    // Checked after the new listing has arrived, because a refresh that rebuilt the folders could
    // lose their open state at that point.
    QVERIFY(tree->isExpanded(folderIndex(from)));
    QVERIFY(tree->isExpanded(folderIndex(to)));
}

// entry is the text of a menu action in the view. bArrives tells whether the picture turns up in
// the target folder, which is true only for the move.
void tst_velumoMainWindow::viewOperationsReachTheTree_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("bArrives");
    QTest::newRow("move") << QStringLiteral("Move selected images") << true;
    QTest::newRow("delete") << QStringLiteral("Delete selected images") << false;
    QTest::newRow("trash") << QStringLiteral("Move selected images to trash") << false;
}

void tst_velumoMainWindow::viewOperationsReachTheTree()
{
    QFETCH(QString, entry);
    QFETCH(bool, bArrives);
    // Stands in for the desktop's dialogs, which would stop the test until somebody answers: every
    // question gets a yes, and the folder prompt returns a fixed path.
    struct answers : desktopBridge {
        QString folder;
        QMessageBox::StandardButton question(QWidget *, const QString &, const QString &, const QString &,
                                             QMessageBox::StandardButton) override
        {
            return QMessageBox::Yes;
        }
        QString existingDirectory(QWidget *, const QString &, const QString &) override { return folder; }
    };
    auto bridge = std::make_unique<answers>();
    // The folder is set before the bridge is handed over, since std::move leaves the local pointer
    // null.
    bridge->folder = dir->filePath("to");
    view->setDesktopBridge(std::move(bridge));
    QVERIFY(QDir().mkpath(dir->filePath("data")));
    // On a freedesktop.org system the home trash lies below XDG_DATA_HOME, so this leads the
    // trashed picture into the test's own folder and not into the user's trash.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir->filePath("data")));
    // Only the refresh can tell the model: its watcher is off.
    model->setOption(QFileSystemModel::DontWatchForChanges, true);

    const QString from = dir->filePath("from");
    const QString to = dir->filePath("to");
    QVERIFY(apptest::writePictures(from, 3));
    QVERIFY(QDir().mkpath(to));
    for (const QString &folder : {from, to}) {
        for (QModelIndex up = folderIndex(folder); up.isValid(); up = up.parent())
            tree->expand(up);
    }
    QTRY_COMPARE(listedFiles(from).size(), 3);
    tree->selectionModel()->select(folderIndex(from), QItemSelectionModel::ClearAndSelect);
    view->load();
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && !view->worker.folderSet.needsLoad()
                                 && view->isEnabled(), 20000);
    // The places of the images are read from what the view has painted, so the splash is switched
    // off and the order by name is set before painting.
    view->bShowSplash = false;
    view->setSortMode(velumoWidget::sortByName, true);
    // grab() paints the view at once, without waiting for the window system, and so fills the
    // drawn places searched below.
    view->grab();
    const drawnEntries::drawing *picked = nullptr;
    {
        // The lock lives only in this block. It has to be gone before the click, because the click
        // changes the selection in the same collection.
        imageCollection::lockedView images = view->collection.locked();
        for (const imageEntry &candidate : images.visibleList()) {
            // The entry is looked up by file name and then by its handle among the drawn ones.
            // picked stays null if it was not painted, which is checked before it is used.
            if (candidate.fileInfo.fileName() == QLatin1String("picture01.png"))
                picked = view->paintedView().drawn.find(images.handleOf(&candidate));
        }
    }
    QVERIFY(picked);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, picked->first.center());
    QCOMPARE(view->collection.counts().selectedCount, 1);

    QAction *menuEntry = nullptr;
    // The action is taken from the view's children by its text and triggered directly, so no popup
    // menu has to be opened.
    for (QAction *candidate : view->findChildren<QAction *>()) {
        if (candidate->text() == entry)
            menuEntry = candidate;
    }
    QVERIFY(menuEntry);
    menuEntry->trigger();
    // The collection counts the removal at once, while the tree shows it only after the refresh
    // and is therefore polled.
    QCOMPARE(view->collection.counts().removedCount, 1);
    QTRY_COMPARE(listedFiles(from), (QStringList{"picture00.jpg", "picture02.jpg"}));
    QTRY_COMPARE(listedFiles(to), bArrives ? QStringList{"picture01.png"} : QStringList());
}

void tst_velumoMainWindow::backgroundColorDialog()
{
    const QColor before = view->backgroundColor;
    QColor offered;
    // Replaces the modal colour dialog, which would block the test. The chooser notes the colour
    // it was offered and returns an invalid QColor, which stands for cancelling.
    window->setColorChooser([&](const QColor &initial, QWidget *) {
        offered = initial;
        return QColor(); // cancelled
    });
    action("backgroundColorAction")->trigger();
    QCOMPARE(offered, before);
    QCOMPARE(QColorDialog::standardColor(0), QColor(120, 120, 120));
    // An invalid colour must leave the background as it was; only the valid one from the second
    // chooser is taken over.
    QCOMPARE(view->backgroundColor, before);

    window->setColorChooser([](const QColor &, QWidget *) { return QColor(10, 200, 30); });
    action("backgroundColorAction")->trigger();
    QCOMPARE(view->backgroundColor, QColor(10, 200, 30));
}

void tst_velumoMainWindow::viewersOpenEachTimeAndCloseWithWindow()
{
    const QString folder = dir->filePath("viewers");
    QVERIFY(apptest::writePictures(folder, 1));
    const QFileInfo info(QDir(folder).filePath("picture00.jpg"));

    window->openInViewer(info);
    window->openInViewer(info);
    // Opening the same file again makes another viewer rather than bringing the first one forward.
    QCOMPARE(window->viewerWindows().size(), 2);
    // A QPointer turns null when its object is deleted, so the viewers can be checked after
    // closing without touching freed memory.
    QPointer<ImageViewer> first = window->viewerWindows().at(0);
    QPointer<ImageViewer> second = window->viewerWindows().at(1);
    QVERIFY(first != second);
    QVERIFY(first->isVisible() && second->isVisible());

    // The window closes the viewers still open with it.
    QVERIFY(window->close());
    // The event loop does not get a turn between close() and these checks, so the viewers must
    // already be deleted when close() returns.
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY(window->viewerWindows().isEmpty());
}

void tst_velumoMainWindow::aboutDialog()
{
    action("aboutAction")->trigger();
    // This second trigger can only run because the first dialog does not block. Every trigger
    // makes a new dialog.
    action("aboutAction")->trigger();
    const QList<AboutDialog *> dialogs = window->findChildren<AboutDialog *>();
    QCOMPARE(dialogs.size(), 2);
    AboutDialog *dialog = dialogs.first();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Velumo"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->size(), QSize(572, 380));
    // Equal minimum and maximum sizes keep the user from resizing the dialog, so the fixed
    // positions checked below always fit.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    auto *button = dialog->findChild<QPushButton *>();
    QVERIFY(button);
    // The button ends at 488 + 80 = 568 and 350 + 25 = 375, just inside the 572 by 380 dialog, and
    // starts five pixels below the label, which is 345 high.
    QCOMPARE(button->geometry(), QRect(488, 350, 80, 25));
    QCOMPARE(dialog->findChild<QLabel *>()->geometry(), QRect(0, 0, 616, 345));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // Hidden, not deleted.
    QCOMPARE(window->findChildren<AboutDialog *>().size(), 2);
}

void tst_velumoMainWindow::noPopupMenuAndFixedDocks()
{
    // QMainWindow asks createPopupMenu() for the context menu that shows or hides docks and tool
    // bars. A null result means that no such menu opens.
    QVERIFY(!window->createPopupMenu());
    // Object names are matched letter by letter, so they are written here exactly as the window
    // sets them.
    for (const char *name : {"exporerdock", "previewdock"}) {
        auto *dock = window->findChild<QDockWidget *>(QString::fromLatin1(name));
        QVERIFY2(dock, name);
        QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        QCOMPARE(window->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    }
    auto *toolBar = window->findChild<QToolBar *>();
    QVERIFY(!toolBar->isMovable());
    QCOMPARE(toolBar->iconSize(), QSize(18, 18));
    QCOMPARE(window->windowTitle(), QStringLiteral("Velumo v2.0"));
}

void tst_velumoMainWindow::titleIsTranslated()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(VELUMO_TEST_DATA_DIR "/translation/velumo_test.qm")));
    // The translator has to be in place before the window is made, since the title is looked up
    // during construction.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    velumoMainWindow translated(nullptr, dir->filePath(QStringLiteral("caches2")));
    // Removed before the comparison so that it cannot carry over into later tests if the check
    // fails. The title set earlier must outlast the removal.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(translated.windowTitle(), QStringLiteral("Velumo Testsprache"));
}

void tst_velumoMainWindow::terminationSignalClosesInOrder()
{
    // An empty QFileInfo still opens a viewer, which is enough here because only its deletion is
    // checked.
    window->openInViewer(QFileInfo());
    QPointer<ImageViewer> viewer = window->viewerWindows().at(0);
    // The geometry must not be stored yet, or finding it at the end would prove nothing. Left
    // unhandled, the signal raised next would end the test program itself.
    QVERIFY(!QSettings().contains(QStringLiteral("MainWindow/geometry")));
    ::raise(SIGTERM);
    // The close may reach the window through the event loop, so it is awaited here. The viewer and
    // the settings are checked only after it.
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!viewer);
    QVERIFY(QSettings().contains(QStringLiteral("MainWindow/geometry")));
}

void tst_velumoMainWindow::treeListsEveryCaseAndOpensAtHome()
{
    // No saved folders (init empties the store): the tree opens at home, in
    // sight once the folders above it are listed.
    for (QModelIndex up = folderIndex(QDir::homePath()); up.isValid(); up = up.parent())
        QVERIFY2(tree->isExpanded(up), qPrintable(model->filePath(up)));
    // A row that is not laid out yet has an empty rectangle, which counts as not in sight.
    // Otherwise the whole row must lie within the viewport.
    auto homeInSight = [&] {
        const QRect row = tree->visualRect(folderIndex(QDir::homePath()));
        return !row.isEmpty() && tree->viewport()->rect().contains(row);
    };
    QTRY_VERIFY(homeInSight());
    // Folders that are listed late can insert rows above home and push it away, so its place is
    // checked once more after a pause.
    QTest::qWait(200);
    QVERIFY(homeInSight());

    const QString folder = dir->filePath("camera");
    QVERIFY(QDir().mkpath(folder));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // The extensions come in upper, mixed and lower case. The filter must accept all three and
    // still leave out notes.txt.
    QVERIFY(picture.save(QDir(folder).filePath("IMG_0001.JPG"), "JPEG"));
    QVERIFY(picture.save(QDir(folder).filePath("Mixed.Png"), "PNG"));
    QVERIFY(picture.save(QDir(folder).filePath("small.png"), "PNG"));
    QFile text(QDir(folder).filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    const QModelIndex index = folderIndex(folder);
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        tree->expand(up);
    // Unlike listedFiles(), this keeps the model's own order and does not skip folders, so the
    // comparison also covers the sorting.
    auto listed = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(index); ++row)
            names << model->fileName(model->index(row, 0, index));
        return names;
    };
    QTRY_COMPARE(listed(), QStringList({"IMG_0001.JPG", "Mixed.Png", "small.png"}));
}

void tst_velumoMainWindow::wheelDirectionOption()
{
    auto wheel = [this](int angle) {
        const QPointF pos(view->width() / 2, view->height() / 2);
        // The angle is given in eighths of a degree, so 120 is one notch of a common wheel; the
        // sign gives the direction. The event is aimed at the middle of the view.
        QWheelEvent event(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &event);
    };
    const struct {
        bool bOption;
        int angle;
        // With the option off, rolling down zooms in from 1.0 to 1.1; with it on, rolling up does.
        // The opposite direction leaves the zoom at 1.0, so it does not go below that value.
        double zoom;
    } rows[] = {{false, -120, 1.1}, {false, 120, 1.0}, {true, 120, 1.1}, {true, -120, 1.0}};
    for (const auto &row : rows) {
        action("zoomInWithWheelUpAction")->setChecked(row.bOption);
        QCOMPARE(view->bZoomInWithWheelUp, row.bOption);
        // Every row starts from a reset zoom, so the steps of earlier rows do not add up.
        view->resetZoom();
        wheel(row.angle);
        // 1.1 has no exact binary form, so the values are compared with a tolerance.
        QVERIFY2(qFuzzyCompare(view->paintedView().zoom, row.zoom), qPrintable(QString::number(row.angle)));
    }
}

void tst_velumoMainWindow::progressAndSelectionInStatusBar()
{
    const QString folder = dir->filePath("progress");
    QVERIFY(apptest::writePictures(folder, 12));
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());

    // What the bar shows when each state begins, and the furthest it got in it.
    struct Seen {
        int state;
        bool bVisible;
        int maximum;
        int furthest;
    };
    QList<Seen> seen;
    // Qt calls slots in the order they were connected. Handlers the window connected when it was
    // made have thus run already, and the bar is read as they left it.
    connect(view, &velumoWidget::stateChanged, this,
            [&] { seen << Seen{view->workState(), bar->isVisible(), bar->maximum(), bar->value()}; });
    // Each value is credited to the state entered last. The maximum is kept because the bar may be
    // set back before the next state begins.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        if (!seen.isEmpty())
            seen.last().furthest = std::max(seen.last().furthest, value);
    });
    tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::ClearAndSelect);
    view->load();
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && !seen.isEmpty()
                                 && seen.last().state == velumoWidget::ready,
                             20000);
    QVERIFY(!bar->isVisible());
    bool bLoading = false, bSorting = false;
    for (const Seen &s : std::as_const(seen)) {
        if (s.state == velumoWidget::loading) {
            bLoading = true;
            QVERIFY(s.bVisible);
            // The bar counts one step for each of the 12 pictures and has to reach the end.
            QCOMPARE(s.maximum, 12);
            QCOMPARE(s.furthest, 12);
        } else if (s.state == velumoWidget::colorSorting) {
            bSorting = true;
            QVERIFY(s.bVisible);
            QCOMPARE(s.maximum, 25);
            QCOMPARE(s.furthest, 25);
        } else {
            QVERIFY(!s.bVisible);
        }
    }
    // The loop above would also pass if one of these states had never occurred, so their presence
    // is checked separately.
    QVERIFY(bLoading && bSorting);
    QCOMPARE(label("messageLabel")->text(), QStringLiteral("Ready..."));

    QLabel *selected = label("selectedCountLabel");
    QLabel *counted = label("imageCountLabel");
    QCOMPARE(counted->text(), QStringLiteral("12 images"));
    QVERIFY(!selected->isVisible());
    // invokeMethod() calls the slot by its name and returns false if there is none. Nothing was
    // selected before, so inverting selects all 12.
    QVERIFY(QMetaObject::invokeMethod(view, "invertSelection"));
    QCOMPARE(selected->text(), QStringLiteral("12 images selected"));
    QCOMPARE(counted->text(), QStringLiteral("12 images, 12 selected"));
    QVERIFY(selected->isVisible());
    QVERIFY(QMetaObject::invokeMethod(view, "undoSelection"));
    // With nothing selected the label is hidden rather than showing a zero, and the total loses
    // its second part.
    QVERIFY(!selected->isVisible());
    QCOMPARE(counted->text(), QStringLiteral("12 images"));
}

void tst_velumoMainWindow::viewerBrowsesTheArrangement()
{
    const QString folder = dir->filePath("browse");
    QVERIFY(apptest::writePictures(folder, 6));
    tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::ClearAndSelect);
    view->load();
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && !view->worker.folderSet.needsLoad(), 20000);

    QStringList byName;
    // Rebuilds the names the helper gives its pictures: even numbers are jpg and odd ones png, so
    // picture00.jpg is followed by picture01.png.
    for (int i = 0; i < 6; ++i)
        byName << QDir(folder).filePath(QStringLiteral("picture%1.%2").arg(i, 2, 10, QLatin1Char('0'))
                                            .arg(i % 2 == 0 ? "jpg" : "png"));
    // The colour map in reading order: every image once, row by row.
    const QStringList byColour = view->orderedPaths();
    QCOMPARE(byColour.size(), 6);
    {
        // Sorted, the paths must equal the list by name, which shows that each picture occurs
        // exactly once whatever its place in the colour map.
        QStringList sorted = byColour;
        sorted.sort();
        QCOMPARE(sorted, byName);
        // Locked only within this block. orderedPaths() is called before it and the next sort is
        // triggered after it, so neither runs while the test holds the collection.
        imageCollection::lockedView images = view->collection.locked();
        const std::list<imageEntry> &visible = images.visibleList();
        // Lies before every real cell, so the first picture passes the comparison even at (0, 0).
        QPoint previous(-1, -1);
        for (const QString &path : byColour) {
            const auto entry = std::find_if(visible.begin(), visible.end(),
                                            [&](const imageEntry &e) { return e.fileInfo.absoluteFilePath() == path; });
            QVERIFY(entry != visible.end());
            const QPoint cell(entry->gridX, entry->gridY);
            // Strictly rising in reading order: after (3, 0) comes (4, 0) or (0, 1), but not (2,
            // 0). As equal cells fail too, no two pictures can share one.
            QVERIFY(cell.y() > previous.y() || (cell.y() == previous.y() && cell.x() > previous.x()));
            previous = cell;
        }
    }

    action("sortByNameAction")->trigger();
    QCOMPARE(view->orderedPaths(), byName);
    // Index 4 is picture04.jpg, the last but one, so the first Right reaches picture05.png and the
    // second finds the end. Browsing stops there and does not wrap round to the start.
    window->openInViewer(QFileInfo(byName.at(4)));
    ImageViewer *viewer = window->viewerWindows().last();
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture05.png"));
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture05.png"));

    // Hidden images are not browsed.
    imageEntry &first = view->collection.locked().visibleList().front();
    first.flags |= imageEntry::flagHidden;
    const QString hidden = first.fileInfo.absoluteFilePath();
    QVERIFY(!view->orderedPaths().contains(hidden));
    QCOMPARE(view->orderedPaths().size(), 5);
    first.flags &= ~imageEntry::flagHidden;

    // An image outside the arrangement browses its own folder by name.
    const QString other = dir->filePath("other");
    QVERIFY(apptest::writePictures(other, 3));
    // This folder was never chosen, so its pictures are not among the view's paths. The viewer has
    // to list the folder itself, and Space then goes on to the next name.
    window->openInViewer(QFileInfo(QDir(other).filePath("picture00.jpg")));
    viewer = window->viewerWindows().last();
    QTest::keyClick(viewer, Qt::Key_Space);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture01.png"));
}

// Supplies main() with a QApplication and runs the slots. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_velumoMainWindow)
#include "tst_velumomainwindow.moc"
