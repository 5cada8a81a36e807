/*
 * Checks what the main window stores when it closes and what it makes of a store when it is built.
 * A test fills the store either by closing a window or directly through QSettings, then opens a
 * window and looks at its actions, view, tree and folder set. The store has to be ready before
 * open(), because the constructor reads it and starts loading the saved folders. init() empties
 * the store and makes a new temporary folder; cleanup() deletes the windows, that folder and
 * whatever stands at the path of the store.
 */
#include "app/velumomainwindow.h"
#include "app/vltreeview.h"
#include "apptesthelpers.h"
#include "view/velumowidget.h"
#include "viewers/previewcanvas.h"

#include <QAction>
#include <QFileSystemModel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Settings written by one window and read by the next, in the private config
// folder that the test runner gives this program.
class tst_mainWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunDefaults();
    void roundTripSkipsDeletedFolder();
    void arrangementIsRemembered_data();
    void arrangementIsRemembered();
    void onlyLoadedFoldersAreRemembered();
    void abortedLoadRemembersNoFolder();
    void valuesOfTheWrongType();
    void hugeFolderCountStillStarts();
    void unwritableStoreDoesNotKeepWindowOpen();
    void storeThatIsNoFileIsLeftAlone_data();
    void storeThatIsNoFileIsLeftAlone();
    void startFoldersReplaceSavedOnes();

private:
    // A window with the parts the tests look at. The pointers own nothing and are valid until
    // cleanup() deletes the windows.
    struct Window {
        velumoMainWindow *window = nullptr;
        velumoWidget *view = nullptr;
        VLTreeView *tree = nullptr;
        QFileSystemModel *model = nullptr;
        QAction *action(const char *name) const
        {
            return window->findChild<QAction *>(QString::fromLatin1(name));
        }
    };
    Window open(const QStringList &startFolders = QStringList());
    void chooseAndLoad(const Window &w, const QStringList &folders);
    QStringList savedFolders() const;

    QTemporaryDir *dir = nullptr;
    // Owns the windows made by open(). A closed window stays here until cleanup(), so a test can
    // still ask it about its state.
    QList<velumoMainWindow *> windows;
    QString storePath;
};

void tst_mainWindowSettings::initTestCase()
{
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
    // init() clears this store and cleanup() deletes it, so a path outside the folder named by
    // XDG_CONFIG_HOME stops the run here, before any test.
    QVERIFY(QSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // Taken once: a QSettings made while a FIFO stands there would block.
    storePath = QSettings().fileName();
}

void tst_mainWindowSettings::init()
{
    // Runs before each data row as well, so no row sees what the one before it saved.
    QSettings().clear();
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
}

void tst_mainWindowSettings::cleanup()
{
    // The windows go first, since their cache folder lies inside dir.
    qDeleteAll(windows);
    windows.clear();
    delete dir;
    // A test may have left a plain file, a FIFO or a folder here, and a folder needs its own way
    // of removal. The path comes from storePath, so no QSettings is made while a FIFO may still be
    // there.
    if (QFileInfo(storePath).isDir())
        QDir(storePath).removeRecursively();
    else
        QFile::remove(storePath);
}

// Builds a window on the current store, with its caches in the temporary folder, and finds its
// parts by object name. The window is not shown; tests that need it on screen call show()
// themselves.
tst_mainWindowSettings::Window tst_mainWindowSettings::open(const QStringList &startFolders)
{
    Window w;
    w.window = new velumoMainWindow(nullptr, dir->filePath(QStringLiteral("caches")), startFolders);
    windows << w.window;
    w.view = w.window->findChild<velumoWidget *>(QStringLiteral("sortWidget"));
    w.tree = w.window->findChild<VLTreeView *>(QStringLiteral("treeView"));
    w.model = qobject_cast<QFileSystemModel *>(w.tree->model());
    return w;
}

// Adds the folders to the selection, loads and waits until as many folders are loaded as were
// given, so nothing else may be selected beforehand. A timeout fails the test but returns from
// this helper only; the caller runs on.
void tst_mainWindowSettings::chooseAndLoad(const Window &w, const QStringList &folders)
{
    for (const QString &folder : folders)
        w.tree->selectionModel()->select(w.model->index(folder), QItemSelectionModel::Select);
    w.view->load();
    // A view with nothing chosen is ready too, so the state alone would not prove that the load
    // took place.
    QTRY_VERIFY_WITH_TIMEOUT(w.view->workState() == velumoWidget::ready && !w.view->worker.folderSet.needsLoad()
                                 && w.view->worker.folderSet.loadedFolders().size() == folders.size(),
                             20000);
}

// Reads the list back as it is stored: a count of 2 means the keys folder0 and folder1. A missing
// count reads as 0 and gives an empty list. The result is sorted, so callers compare it with a
// sorted list.
QStringList tst_mainWindowSettings::savedFolders() const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Velumo"));
    QStringList folders;
    const int n = settings.value(QStringLiteral("numFolders")).toInt();
    for (int i = 0; i < n; ++i)
        folders << settings.value(QStringLiteral("folder%1").arg(i)).toString();
    folders.sort();
    return folders;
}

void tst_mainWindowSettings::firstRunDefaults()
{
    Window w = open();
    // Most of the screen, centred on it.
    const QRect available = w.window->screen()->availableGeometry();
    // Each side is scaled and rounded by itself: 1920 x 1080 available gives 1536 x 864.
    QCOMPARE(w.window->size(), available.size() * 0.8);
    QVERIFY((w.window->frameGeometry().center() - available.center()).manhattanLength() <= 2);
    // Kept to compare with the position stored on closing.
    const QPoint firstPos = w.window->pos();
    QCOMPARE(w.view->backgroundColor, QColor(64, 64, 64));
    for (const char *name : {"previewOnMouseOverAction", "highResPreviewAction", "resortAction",
                             "zoomInWithWheelUpAction"})
        QVERIFY2(!w.action(name)->isChecked(), name);
    QVERIFY(!w.view->bPreviewOnMouseOver);
    QVERIFY(!w.view->bResortOnHideMoveDelete);
    QVERIFY(!w.view->bZoomInWithWheelUp);
    QVERIFY(!w.tree->selectionModel()->hasSelection());
    QCOMPARE(w.view->workState(), int(velumoWidget::ready));
    QCOMPARE(w.view->worker.folderSet.folderCount(), 0);

    // Closing is what writes the store, so the values are read after it. The defaults are written
    // too, though nobody chose them.
    QVERIFY(w.window->close());
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("Velumo/imageSpace")).toInt(), 10);
    QCOMPARE(settings.value(QStringLiteral("Velumo/numFolders")).toInt(), 0);
    QCOMPARE(settings.value(QStringLiteral("MainWindow/windowPos")).toPoint(), firstPos);
}

void tst_mainWindowSettings::arrangementIsRemembered_data()
{
    // The object name of the action to trigger, whether the sphere is chosen after it, and the
    // sort mode the view must then report.
    QTest::addColumn<QString>("modeAction");
    QTest::addColumn<bool>("bSphere");
    QTest::addColumn<int>("mode");
    QTest::newRow("name") << "sortByNameAction" << false << int(velumoWidget::sortByName);
    QTest::newRow("date") << "sortByDateAction" << false << int(velumoWidget::sortByDate);
    QTest::newRow("size") << "sortBySizeAction" << false << int(velumoWidget::sortBySize);
    QTest::newRow("date taken") << "sortByDateTakenAction" << false
                                << int(velumoWidget::sortByDateTaken);
    QTest::newRow("colour on the plane") << "sortByColorAction" << false << int(velumoWidget::sortByColor);
    QTest::newRow("colour on the sphere") << "sortByColorAction" << true << int(velumoWidget::sortByColor);
}

void tst_mainWindowSettings::arrangementIsRemembered()
{
    QFETCH(QString, modeAction);
    QFETCH(bool, bSphere);
    QFETCH(int, mode);
    const QString folder = dir->filePath("photos");
    QVERIFY(apptest::writePictures(folder, 4));

    Window first = open();
    // Waits for the load to end, so the actions below work on loaded pictures.
    chooseAndLoad(first, {folder});
    first.action(qPrintable(modeAction))->trigger();
    if (bSphere)
        first.action("sphereAction")->trigger();
    QCOMPARE(first.view->currentSortMode, mode);
    QCOMPARE(first.view->bSphere, bSphere);
    QVERIFY(first.window->close());

    // The saved folder loads again (its arrangement from the cache), then
    // shows the way it was left.
    Window second = open();
    QTRY_VERIFY_WITH_TIMEOUT(second.view->workState() == velumoWidget::ready
                                 && !second.view->worker.folderSet.needsLoad(),
                             20000);
    // Waited for, because the saved arrangement may be applied only after the view has reported
    // that it is ready.
    QTRY_COMPARE(second.view->currentSortMode, mode);
    QTRY_COMPARE(second.view->bSphere, bSphere);
    QVERIFY(second.action(qPrintable(modeAction))->isChecked());
    QCOMPARE(second.action("sphereAction")->isChecked(), bSphere);
    // Plane and sphere exclude each other, so exactly one of the two actions is checked.
    QCOMPARE(second.action("planeAction")->isChecked(), !bSphere);

    // Closed before anything else was chosen, it keeps what it was given.
    QVERIFY(second.window->close());
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("Velumo/sortMode")).toInt(), mode);
    QCOMPARE(settings.value(QStringLiteral("Velumo/sphere")).toBool(), bSphere);
}

void tst_mainWindowSettings::roundTripSkipsDeletedFolder()
{
    // Listed in sorted order, as savedFolders() returns them.
    const QStringList folders = {dir->filePath("photos/a"), dir->filePath("photos/b"),
                                 dir->filePath("photos/c")};
    for (const QString &folder : folders)
        QVERIFY(apptest::writePictures(folder, 3));

    Window first = open();
    first.window->show();
    // This size, the checked options and the colour all differ from the first-run defaults, so
    // finding them in the second window proves that they were restored.
    first.window->resize(900, 700);
    first.action("previewOnMouseOverAction")->setChecked(true);
    first.action("highResPreviewAction")->setChecked(true);
    first.action("resortAction")->setChecked(true);
    first.action("zoomInWithWheelUpAction")->setChecked(true);
    first.view->setBackgroundColor(QColor(200, 10, 10));
    chooseAndLoad(first, folders);
    QVERIFY(first.window->close());
    QCOMPARE(savedFolders(), folders);

    // Deleted between the two windows: the store still names three folders, and the second window
    // has to pass over the middle one.
    QVERIFY(QDir(folders.at(1)).removeRecursively());

    Window second = open();
    QCOMPARE(second.window->size(), QSize(900, 700));
    QCOMPARE(second.view->backgroundColor, QColor(200, 10, 10));
    QVERIFY(second.action("previewOnMouseOverAction")->isChecked());
    QVERIFY(second.action("highResPreviewAction")->isChecked());
    QVERIFY(second.action("resortAction")->isChecked());
    QVERIFY(second.view->bPreviewOnMouseOver);
    QVERIFY(second.view->bResortOnHideMoveDelete);
    QVERIFY(second.action("zoomInWithWheelUpAction")->isChecked());
    QVERIFY(second.view->bZoomInWithWheelUp);

    // Checked without waiting, so the selection must be restored by the time the constructor
    // returns.
    QStringList selected;
    for (const QModelIndex &index : second.tree->selectionModel()->selectedIndexes())
        selected << second.model->filePath(index);
    selected.sort();
    const QStringList expected = {folders.at(0), folders.at(2)};
    QCOMPARE(selected, expected);
    for (const QString &folder : expected) {
        const QModelIndex index = second.model->index(folder);
        QVERIFY(!second.tree->isExpanded(index));
        // The folders above a restored one are expanded up to the root, so that it can be seen,
        // while the folder itself stays collapsed. The walk ends at the invalid index above the
        // topmost folder.
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            QVERIFY2(second.tree->isExpanded(up), qPrintable(second.model->filePath(up)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(second.view->workState() == velumoWidget::ready
                                 && second.view->worker.folderSet.loadedFolders().size() == 2,
                             20000);
}

void tst_mainWindowSettings::onlyLoadedFoldersAreRemembered()
{
    const QString loaded = dir->filePath("loaded"), chosen = dir->filePath("chosen");
    QVERIFY(apptest::writePictures(loaded, 2));
    QVERIFY(apptest::writePictures(chosen, 2));
    Window w = open();
    chooseAndLoad(w, {loaded});
    // Selected but not loaded: the view now waits for a load, and closing in this state must store
    // the loaded folder alone.
    w.tree->selectionModel()->select(w.model->index(chosen), QItemSelectionModel::Select);
    QCOMPARE(w.view->workState(), int(velumoWidget::waitingForLoad));
    QVERIFY(w.window->close());
    QCOMPARE(savedFolders(), QStringList({loaded}));
}

void tst_mainWindowSettings::abortedLoadRemembersNoFolder()
{
    // Big enough that the load is still at its first files when the abort,
    // given right after construction, arrives.
    const QString folder = dir->filePath("aborted");
    QVERIFY(apptest::writePictures(folder, 40, QSize(1024, 768)));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Velumo/numFolders"), 1);
        settings.setValue(QStringLiteral("Velumo/folder0"), folder);
    }
    // The saved folder starts loading during construction.
    Window w = open();
    // Collects the states from here on. No event loop has run since the window was built, so the
    // change to loading can still be seen.
    QList<int> seen;
    connect(w.view, &velumoWidget::stateChanged, this, [&] { seen << w.view->workState(); });
    w.view->abortLoadOrSort();
    // A view that has not begun its load may be waiting for it as well, so loading must have been
    // seen before waitingForLoad counts as the result of the abort.
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(int(velumoWidget::loading))
                                 && w.view->workState() == velumoWidget::waitingForLoad,
                             20000);
    QVERIFY(w.window->close());
    QSettings settings;
    // The store said 1 before; a folder whose load was aborted does not count as loaded, so
    // closing writes 0.
    QCOMPARE(settings.value(QStringLiteral("Velumo/numFolders")).toInt(), 0);
}

void tst_mainWindowSettings::valuesOfTheWrongType()
{
    const QString folder = dir->filePath("unused");
    QVERIFY(apptest::writePictures(folder, 1));
    {
        QSettings settings;
        // Text where a position, a geometry and a colour belong, and a number for the window
        // state. The strings for the options follow QVariant's rules: "false" and the empty string
        // read as false, "1" as true. "many" reads as the number 0, so folder0 is not looked at.
        settings.setValue(QStringLiteral("MainWindow/windowPos"), QStringLiteral("left"));
        settings.setValue(QStringLiteral("MainWindow/geometry"), QStringLiteral("tall"));
        settings.setValue(QStringLiteral("MainWindow/state"), 42);
        settings.setValue(QStringLiteral("Velumo/bgColor"), QStringLiteral("no colour"));
        settings.setValue(QStringLiteral("Velumo/previewOnMouseOver"), QStringLiteral("false"));
        settings.setValue(QStringLiteral("Velumo/highResPreview"), QString());
        settings.setValue(QStringLiteral("Velumo/resortOnHideMoveDelete"), QStringLiteral("1"));
        settings.setValue(QStringLiteral("Velumo/numFolders"), QStringLiteral("many"));
        settings.setValue(QStringLiteral("Velumo/folder0"), folder);
    }
    Window w = open();
    QCOMPARE(w.window->size(), w.window->screen()->availableGeometry().size() * 0.8);
    // Text that names no colour becomes an invalid QColor, not the default grey.
    QVERIFY(!w.view->backgroundColor.isValid());
    QVERIFY(!w.action("previewOnMouseOverAction")->isChecked());
    QVERIFY(!w.action("highResPreviewAction")->isChecked());
    QVERIFY(w.action("resortAction")->isChecked());
    QCOMPARE(w.view->worker.folderSet.folderCount(), 0);
    QCOMPARE(w.view->workState(), int(velumoWidget::ready));
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    QVERIFY(w.window->close());
}

void tst_mainWindowSettings::hugeFolderCountStillStarts()
{
    const QString folder = dir->filePath("only");
    QVERIFY(apptest::writePictures(folder, 2));
    {
        QSettings settings;
        // Two billion still fits an int, so the count is read back as it stands although folder0
        // is the only entry. A start that went through all of them, or made room for them, would
        // not end in reasonable time or memory.
        settings.setValue(QStringLiteral("Velumo/numFolders"), 2000000000);
        settings.setValue(QStringLiteral("Velumo/folder0"), folder);
    }
    Window w = open();
    QCOMPARE(w.view->worker.folderSet.folders().keys(), QStringList({folder}));
    QTRY_VERIFY_WITH_TIMEOUT(w.view->workState() == velumoWidget::ready
                                 && w.view->worker.folderSet.loadedFolders().contains(folder),
                             20000);
}

void tst_mainWindowSettings::unwritableStoreDoesNotKeepWindowOpen()
{
    // Opened while the store is still in order, so it is the write on closing that meets the
    // folder.
    Window w = open();
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    // A folder where the settings file should be: no write can succeed.
    const QString store = QSettings().fileName();
    QFile::remove(store);
    QVERIFY(QDir().mkpath(store));
    // close() returns true only if the window accepted it, so a failed save must not refuse the
    // closing.
    QVERIFY(w.window->close());
    QVERIFY(!w.window->isVisible());
}

void tst_mainWindowSettings::storeThatIsNoFileIsLeftAlone_data()
{
    QTest::addColumn<bool>("bFifo");
    QTest::newRow("FIFO") << true;
    QTest::newRow("folder") << false;
}

void tst_mainWindowSettings::storeThatIsNoFileIsLeftAlone()
{
    QFETCH(bool, bFifo);
    const QString store = storePath;
    // mkfifo() fails if something already stands at the path.
    QFile::remove(store);
    if (bFifo)
        QVERIFY(::mkfifo(QFile::encodeName(store).constData(), 0600) == 0);
    else
        QVERIFY(QDir().mkpath(store));
    // Reading a FIFO would block here for ever.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^velumo: settings not read, starting with "
                                                           "defaults: not a regular file: .*\\.conf$")));
    Window w = open();
    QCOMPARE(w.view->backgroundColor, QColor(64, 64, 64));
    QCOMPARE(w.view->worker.folderSet.folderCount(), 0);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    // Opening a FIFO to write would block as well; nothing may touch it.
    QVERIFY(w.window->close());
    struct stat st;
    // lstat() looks at the entry without opening it, so it does not block on the FIFO, and it
    // would show a plain file put in its place.
    QVERIFY(::lstat(QFile::encodeName(store).constData(), &st) == 0);
    QVERIFY(bFifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    // Nothing may have been written inside the folder either.
    if (!bFifo)
        QVERIFY(QDir(store).isEmpty());
}

void tst_mainWindowSettings::startFoldersReplaceSavedOnes()
{
    // The given folder lies one level deeper, so there is a parent of its own to expand. It has 3
    // pictures and the saved one 2, so the entry count below tells which was loaded.
    const QString saved = dir->filePath("saved"), given = dir->filePath("given/deep");
    QVERIFY(apptest::writePictures(saved, 2));
    QVERIFY(apptest::writePictures(given, 3));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Velumo/numFolders"), 1);
        settings.setValue(QStringLiteral("Velumo/folder0"), saved);
    }
    Window w = open({given});
    QCOMPARE(w.view->worker.folderSet.folders().keys(), QStringList({given}));
    const QModelIndex index = w.model->index(given);
    QVERIFY(w.tree->selectionModel()->isSelected(index));
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        QVERIFY(w.tree->isExpanded(up));
    QTRY_VERIFY_WITH_TIMEOUT(w.view->workState() == velumoWidget::ready
                                 && w.view->worker.folderSet.loadedFolders() == QSet<QString>({given}),
                             20000);
    QCOMPARE(w.view->collection.entryCount(), 3);
    QVERIFY(w.window->close());
    // The given folder is the loaded one, so closing puts it in the store in place of the saved
    // one.
    QCOMPARE(savedFolders(), QStringList({given}));
}

QTEST_MAIN(tst_mainWindowSettings)
#include "tst_mainwindowsettings.moc"
