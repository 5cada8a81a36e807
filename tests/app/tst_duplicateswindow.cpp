/*
 * Drives the duplicates window inside a real main window. For each test init() opens the main
 * window, redirects the trash and writes a fixed set of pictures; the test then loads them with
 * loadPhotos() and mostly gets a window with a finished search from openFinished(). What the user
 * would be asked is caught by a recording bridge, which also supplies the answer. The checks
 * compare the window's groups, kept and checked paths with the names in the set, and where files
 * move, with the disk as well.
 */
#include "../pipeline/duplicatefixtures.h"
#include "../pipeline/pairfixtures.h"
#include "../view/recordingbridge.h"
#include "apptesthelpers.h"
#include "windowfixture.h"

#include "app/duplicateswindow.h"
#include "viewers/imageviewer.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <thread>

// The window "Find Duplicates" in the program: opened over the images the
// real load loaded, its groups and marks, the similarity switch, the trash
// through the view's file operations, groups following files that leave,
// and a close in the middle of the search.
class tst_duplicatesWindow : public QObject, private apptest::windowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuItemOpensTheWindow();
    void groupsAndDefaultMarks();
    void similaritySwitchRegroups_data();
    void similaritySwitchRegroups();
    void marksChangeable();
    void checkedFilesGoToTheTrash_data();
    void checkedFilesGoToTheTrash();
    void busyViewTrashesNothing();
    void hiddenRawGoesWithItsJpeg();
    void groupsFollowFilesThatLeave_data();
    void groupsFollowFilesThatLeave();
    void filesRemovedOnDiskLeave();
    void sideBySide_data();
    void sideBySide();
    void closingMidSearchAborts_data();
    void closingMidSearchAborts();

private:
    // Valid only while the fixture is open, since the temporary folder belongs to the single test.
    QString folder() const { return dir->filePath(QStringLiteral("photos")); }
    QString photo(const QString &name) const { return QDir(folder()).filePath(name); }
    // Full paths in the order of the names. The order matters, as the groups are compared as lists
    // with the kept file first.
    QStringList photos(const QStringList &names) const;
    QAction *findAction() const { return window->findChild<QAction *>(QStringLiteral("findDuplicatesAction")); }
    // Loads the folder through the tree and the real load.
    void loadPhotos();
    // The menu item's window, with its search finished.
    duplicatesWindow *openFinished();

    // Points into the recorder that the view owns, so it is good only between init() and
    // cleanup().
    recordingBridge *bridge = nullptr;
};

void tst_duplicatesWindow::initTestCase()
{
    // Settings written by the tests go to a private folder and leave those of the user alone.
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
}

void tst_duplicatesWindow::init()
{
    // Comes first because the temporary folder, the main window and the view used below are set up
    // by it.
    QVERIFY(open());
    // The trash on the temporary folder's file system, never the real one.
    const QString data = dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    // The trash for files in the home file system lies below this folder, so the tests can look
    // for trashed files in data/Trash/files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    auto recorder = std::make_unique<recordingBridge>();
    // The plain pointer is taken before the ownership moves to the view; afterwards the unique
    // pointer is empty.
    bridge = recorder.get();
    view->setDesktopBridge(std::move(recorder));
    QVERIFY(QDir().mkpath(folder()));
    QVERIFY(duplicateTest::writeDuplicateSet(folder()));
}

void tst_duplicatesWindow::cleanup()
{
    // Cleared before the fixture closes, so that no pointer is left to a recorder whose owner is
    // going away.
    bridge = nullptr;
    close();
}

QStringList tst_duplicatesWindow::photos(const QStringList &names) const
{
    QStringList paths;
    for (const QString &name : names)
        paths << photo(name);
    return paths;
}

void tst_duplicatesWindow::loadPhotos()
{
    // Selecting in the tree is how the user chooses a folder; load() then takes up that selection.
    tree->selectionModel()->select(model->index(folder()), QItemSelectionModel::Select);
    view->load();
    // All three conditions are needed: a ready view alone could be one that has not begun to load.
    // The count is 8 because the set has the six versions of one photo and two other pictures.
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && view->loadedImageCount() == 8 &&
                                 !view->worker.folderSet.loadedFolders().isEmpty(),
                             apptest::programWait(30000));
    QVERIFY(view->settleWork(std::chrono::milliseconds(apptest::programWait(10000))));
    // Looked at again after settling, so that the test goes on only with a view that is ready for
    // file operations.
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready, apptest::programWait(10000));
}

// Returns null when the window does not appear or the search does not end in time, so callers
// check the result before they use it.
duplicatesWindow *tst_duplicatesWindow::openFinished()
{
    findAction()->trigger();
    // The window is found as a child of the main window, which is also how a second trigger is
    // shown to make no second one.
    auto *found = window->findChild<duplicatesWindow *>(QStringLiteral("duplicatesWindow"));
    if (!found)
        return nullptr;
    // isSearching() is polled while events are processed, because the end of the search reaches
    // the window through the event loop.
    if (!QTest::qWaitFor([found] { return !found->isSearching(); }, apptest::programWait(30000)))
        return nullptr;
    return found;
}

void tst_duplicatesWindow::menuItemOpensTheWindow()
{
    QAction *find = findAction();
    QVERIFY(find);
    QCOMPARE(find->text(), QStringLiteral("Find Duplicates..."));
    QCOMPARE(find->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    QMenu *edit = nullptr;
    // Looks for the menu by its visible title and then checks that it holds the very same action,
    // not just one with the same text.
    for (QAction *menu : window->menuBar()->actions())
        if (menu->text() == QStringLiteral("Edit"))
            edit = menu->menu();
    QVERIFY(edit);
    QVERIFY(edit->actions().contains(find));

    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    QVERIFY(found->isVisible());
    QVERIFY(found->isWindow());
    // The main window must stay usable while this one is open.
    QCOMPARE(found->windowModality(), Qt::NonModal);
    QCOMPARE(found->windowTitle(), QStringLiteral("Find Duplicates"));
    // A second trigger raises the same window.
    find->trigger();
    QCOMPARE(window->findChildren<duplicatesWindow *>().size(), 1);
}

void tst_duplicatesWindow::groupsAndDefaultMarks()
{
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    const QStringList same = photos(duplicateTest::samePhotoInKeepOrder());
    // One group of six out of the eight loaded images; the two others match nothing and appear
    // nowhere.
    QCOMPARE(found->groupPaths(), QVector<QStringList>{same});
    QCOMPARE(found->keptPaths(), QStringList{photo(QStringLiteral("converted.png"))});
    // Everything after the first is checked by default. The first is the one to keep.
    QCOMPARE(found->checkedPaths(), same.mid(1));
    QCOMPARE(found->similarity(), duplicateSimilarity::normal);
    QCOMPARE(found->findChild<QComboBox *>(QStringLiteral("similarityChoice"))->currentText(), QStringLiteral("Normal"));
    QCOMPARE(found->statusText(), QStringLiteral("1 group, 6 images"));
    // Only files with the same content count as identical copies. The recompressed one is in the
    // group because it looks alike, yet it is not marked as such.
    QVERIFY(found->isIdenticalCopy(photo(QStringLiteral("original.jpg"))));
    QVERIFY(found->isIdenticalCopy(photo(QStringLiteral("copy.jpg"))));
    QVERIFY(!found->isIdenticalCopy(photo(QStringLiteral("recompressed.jpg"))));

    // The rows as the user sees them: one group of six, the kept one first and unchecked.
    auto *list = found->findChild<QTreeWidget *>(QStringLiteral("groupList"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem *group = list->topLevelItem(0);
    QCOMPARE(group->childCount(), 6);
    QCOMPARE(group->child(0)->text(1), photo(QStringLiteral("converted.png")));
    QCOMPARE(group->child(0)->text(0), QStringLiteral("Keep"));
    // The kept row offers no check box at all, so the user cannot trash it by a stray click.
    QVERIFY(!(group->child(0)->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!group->child(0)->icon(0).isNull());
    QCOMPARE(group->child(0)->text(2), QStringLiteral("640 x 480"));
    QCOMPARE(group->child(1)->text(1), photo(QStringLiteral("original.jpg")));
    QCOMPARE(group->child(1)->checkState(0), Qt::Checked);
    QCOMPARE(group->child(1)->text(5), QStringLiteral("identical copy"));
    // The last row is the resized picture, at half the width and height of the first.
    QCOMPARE(group->child(5)->text(2), QStringLiteral("320 x 240"));
    QCOMPARE(group->child(5)->text(3),
             velumoMainWindow::formatFileSize(QFileInfo(photo(QStringLiteral("resized.jpg"))).size()));
}

void tst_duplicatesWindow::similaritySwitchRegroups_data()
{
    QTest::addColumn<int>("similarity");
    QTest::newRow("strict") << int(duplicateSimilarity::strict);
    QTest::newRow("loose") << int(duplicateSimilarity::loose);
}

void tst_duplicatesWindow::similaritySwitchRegroups()
{
    QFETCH(int, similarity);
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    // Turns the groups into a set of pairs, which can be compared whatever the order of groups and
    // files. Requiring a < b takes each pair once and leaves out a file with itself: a group of
    // six gives 15 pairs.
    auto pairs = [found] {
        QSet<QString> result;
        for (const QStringList &group : found->groupPaths())
            for (const QString &a : group)
                for (const QString &b : group)
                    if (a < b)
                        result << a + QLatin1Char('|') + b;
        return result;
    };
    const QSet<QString> normal = pairs();
    auto *choice = found->findChild<QComboBox *>(QStringLiteral("similarityChoice"));
    // The values of the similarity serve as positions in the list of choices, so both must keep
    // the same order.
    choice->setCurrentIndex(similarity);
    // At once: no new search.
    QVERIFY(!found->isSearching());
    QCOMPARE(int(found->similarity()), similarity);
    const QSet<QString> other = pairs();
    if (similarity == int(duplicateSimilarity::strict))
        QVERIFY(normal.contains(other));
    else
        QVERIFY(other.contains(normal));
    // Identical files stay together at every setting. The copy is named first since the key has
    // the lesser path in front.
    QVERIFY(other.contains(photo(QStringLiteral("copy.jpg")) + QLatin1Char('|') + photo(QStringLiteral("original.jpg"))));
    // Every group marked afresh: its first kept, the rest checked.
    QStringList checked;
    // Marks are set per group, so with several groups the expected list is the rest of each, one
    // after the other.
    for (const QStringList &group : found->groupPaths())
        checked << group.mid(1);
    QCOMPARE(found->checkedPaths(), checked);
    choice->setCurrentIndex(int(duplicateSimilarity::normal));
    // Going back gives the same pairs as at first, so switching loses nothing of what the search
    // found.
    QCOMPARE(pairs(), normal);
}

void tst_duplicatesWindow::marksChangeable()
{
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    const QString png = photo(QStringLiteral("converted.png"));
    const QString original = photo(QStringLiteral("original.jpg"));
    const QString resized = photo(QStringLiteral("resized.jpg"));
    // setChecked() tells whether the mark was accepted, which the refusal below relies on.
    QVERIFY(found->setChecked(resized, false));
    QVERIFY(!found->checkedPaths().contains(resized));
    // The user keeps the original instead: the PNG stays unchecked.
    found->selectPaths({original});
    found->findChild<QPushButton *>(QStringLiteral("keepButton"))->click();
    QCOMPARE(found->keptPaths(), QStringList{original});
    QVERIFY(!found->checkedPaths().contains(original));
    QVERIFY(!found->checkedPaths().contains(png));
    // The kept file cannot be checked, or a whole group could go to the trash.
    QVERIFY(!found->setChecked(original, true));
    QVERIFY(found->setChecked(png, true));
    // The PNG leads the list because only the kept original stands before it now. The resized
    // picture is missing, as its mark was removed earlier and choosing another file to keep did
    // not bring it back.
    QCOMPARE(found->checkedPaths(),
             photos({"converted.png", "copy.jpg", "recompressed.jpg", "cropped.jpg"}));
    // A click on a row's check box, as the user does it.
    auto *list = found->findChild<QTreeWidget *>(QStringLiteral("groupList"));
    QTreeWidgetItem *group = list->topLevelItem(0);
    // The newly kept file has moved to the top of its group.
    QCOMPARE(group->child(0)->text(1), original);
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->text(1) == png)
            group->child(i)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(found->checkedPaths(), photos({"copy.jpg", "recompressed.jpg", "cropped.jpg"}));
}

void tst_duplicatesWindow::checkedFilesGoToTheTrash_data()
{
    QTest::addColumn<bool>("bYes");
    QTest::newRow("answered Yes") << true;
    QTest::newRow("answered No") << false;
}

// While the view works on its images (a load, a sort), nothing goes.
void tst_duplicatesWindow::busyViewTrashesNothing()
{
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    // Puts the view into a working state without real work, so the refusal does not depend on
    // timing.
    view->enterWorkStateForTest(velumoWidget::colorSorting);
    found->moveCheckedToTrash();
    // A single message, and it is a notice instead of the usual question: the user is not asked
    // about something that cannot be done now.
    QCOMPARE(bridge->asked.size(), 1);
    QVERIFY2(bridge->asked.first().startsWith(QStringLiteral("information|Move to Trash|")), qPrintable(bridge->asked.first()));
    for (const QString &path : photos(duplicateTest::samePhotoInKeepOrder()))
        QVERIFY(QFileInfo::exists(path));
    QCOMPARE(found->groupPaths().first().size(), 6);
    // Set back because no real sort is running that would ever end this state.
    view->enterWorkStateForTest(velumoWidget::ready);
}

void tst_duplicatesWindow::checkedFilesGoToTheTrash()
{
    QFETCH(bool, bYes);
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    // Of the five files checked by default this leaves four, the number that the question must
    // name.
    QVERIFY(found->setChecked(photo(QStringLiteral("original.jpg")), false));
    const QStringList trashed = photos({"copy.jpg", "recompressed.jpg", "cropped.jpg", "resized.jpg"});
    QCOMPARE(found->checkedPaths(), trashed);
    // Must be set before the click, since the question is asked and answered while the click is
    // handled.
    bridge->answer = bYes ? QMessageBox::Yes : QMessageBox::No;
    found->findChild<QPushButton *>(QStringLiteral("trashButton"))->click();
    QCOMPARE(bridge->asked.size() >= 1, true);
    QVERIFY2(bridge->asked.first().startsWith(QStringLiteral("question|Confirm Move to Trash|Move 4 images to the trash?")),
             qPrintable(bridge->asked.first()));
    const QString trashFolder = dir->filePath(QStringLiteral("data/Trash/files"));
    for (const QString &path : trashed) {
        // With the line below, this says that each file is in exactly one place: its folder after
        // No, the trash after Yes.
        QCOMPARE(QFileInfo::exists(path), !bYes);
        QCOMPARE(QFileInfo::exists(QDir(trashFolder).filePath(QFileInfo(path).fileName())), bYes);
    }
    // Nothing deleted for good: every file is where it was or in the trash.
    QVERIFY(QFileInfo::exists(photo(QStringLiteral("converted.png"))));
    QVERIFY(QFileInfo::exists(photo(QStringLiteral("original.jpg"))));
    if (bYes) {
        // Two files are left of the six, which is still a group. The view counts 8 - 4 = 4 images,
        // so it has let go of the trashed files too.
        QCOMPARE(found->groupPaths(), QVector<QStringList>{photos({"converted.png", "original.jpg"})});
        QCOMPARE(found->statusText(), QStringLiteral("1 group, 2 images"));
        QCOMPARE(view->countText(), QStringLiteral("4 images"));
    } else {
        QCOMPARE(found->groupPaths(), QVector<QStringList>{photos(duplicateTest::samePhotoInKeepOrder())});
        QCOMPARE(view->countText(), QStringLiteral("8 images"));
        // After No nothing may follow, neither a second question nor a report.
        QCOMPARE(bridge->asked.size(), 1);
    }
}

void tst_duplicatesWindow::hiddenRawGoesWithItsJpeg()
{
    // Written before the load, so that the load finds the raw file next to the JPEG of the same
    // name. The pair counts as one image: loadPhotos() still waits for 8.
    QVERIFY(pairTest::writeFile(photo(QStringLiteral("copy.CR2"))));
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    // The loop runs over the list as it was at the start, so removing marks on the way does not
    // disturb it.
    for (const QString &path : found->checkedPaths())
        if (!path.endsWith(QLatin1String("/copy.jpg")))
            QVERIFY(found->setChecked(path, false));
    QCOMPARE(found->checkedPaths(), QStringList{photo(QStringLiteral("copy.jpg"))});
    found->moveCheckedToTrash();
    QVERIFY(!bridge->asked.isEmpty());
    // One checked row, but the question counts both files, so the user knows that the raw file
    // goes as well.
    QVERIFY2(bridge->asked.first().contains(QStringLiteral("Move 2 files to the trash?")), qPrintable(bridge->asked.first()));
    QVERIFY(!QFileInfo::exists(photo(QStringLiteral("copy.jpg"))));
    QVERIFY(!QFileInfo::exists(photo(QStringLiteral("copy.CR2"))));
    QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("data/Trash/files/copy.CR2"))));
    // The group shrinks by one row, from 6 to 5, as the raw file never had a row of its own.
    QCOMPARE(found->groupPaths().first().size(), 5);
}

void tst_duplicatesWindow::groupsFollowFilesThatLeave_data()
{
    QTest::addColumn<QStringList>("leaving");
    // In keep order: the first is expected to be kept and the others checked.
    QTest::addColumn<QStringList>("expected"); // the one group left, or empty
    QTest::addColumn<QString>("status");
    QTest::newRow("one copy") << QStringList{"copy.jpg"}
                              << QStringList{"converted.png", "original.jpg", "recompressed.jpg", "cropped.jpg", "resized.jpg"}
                              << "1 group, 5 images";
    // When the kept file leaves, the next in order takes its place and loses its check mark, so
    // the group always has one file that stays.
    QTest::newRow("the kept one") << QStringList{"converted.png"}
                                  << QStringList{"original.jpg", "copy.jpg", "recompressed.jpg", "cropped.jpg", "resized.jpg"}
                                  << "1 group, 5 images";
    // A single file is no duplicate of anything, so the whole group disappears with its last
    // partner.
    QTest::newRow("all but one") << QStringList{"converted.png", "copy.jpg", "recompressed.jpg", "cropped.jpg", "resized.jpg"}
                                 << QStringList() << "No duplicates found";
    QTest::newRow("a file in no group") << QStringList{"mirrored.jpg"}
                                        << duplicateTest::samePhotoInKeepOrder() << "1 group, 6 images";
}

void tst_duplicatesWindow::groupsFollowFilesThatLeave()
{
    QFETCH(QStringList, leaving);
    QFETCH(QStringList, expected);
    QFETCH(QString, status);
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    // Tells the window directly and leaves the files on disk. This tests the window's own
    // bookkeeping without the trash or the folder watch.
    found->filesLeft(photos(leaving));
    QCOMPARE(found->groupPaths(),
             expected.isEmpty() ? QVector<QStringList>() : QVector<QStringList>{photos(expected)});
    QCOMPARE(found->statusText(), status);
    if (!expected.isEmpty()) {
        QCOMPARE(found->keptPaths(), QStringList{photo(expected.first())});
        QCOMPARE(found->checkedPaths(), photos(expected.mid(1)));
    }
}

void tst_duplicatesWindow::filesRemovedOnDiskLeave()
{
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    QVERIFY(QFile::remove(photo(QStringLiteral("recompressed.jpg"))));
    QVERIFY(QFile::remove(photo(QStringLiteral("cropped.jpg"))));
    // The folder watch of the view tells the window.
    QTRY_COMPARE_WITH_TIMEOUT(found->groupPaths(),
                              QVector<QStringList>{photos({"converted.png", "original.jpg", "copy.jpg", "resized.jpg"})},
                              apptest::programWait(20000));
}

void tst_duplicatesWindow::sideBySide_data()
{
    QTest::addColumn<QStringList>("selected");
    // The titles expected from left to right; empty when there is nothing to compare.
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("two rows") << QStringList{"original.jpg", "resized.jpg"}
                              << QStringList{"original.jpg", "resized.jpg"};
    // A single selected row is compared with the kept file of its group, which goes on the left.
    QTest::newRow("one beside the kept one") << QStringList{"cropped.jpg"}
                                             << QStringList{"converted.png", "cropped.jpg"};
    // The kept file has no counterpart when it alone is selected, so the button is off.
    QTest::newRow("the kept one alone") << QStringList{"converted.png"} << QStringList();
}

void tst_duplicatesWindow::sideBySide()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, opened);
    loadPhotos();
    duplicatesWindow *found = openFinished();
    QVERIFY(found);
    found->selectPaths(photos(selected));
    auto *button = found->findChild<QPushButton *>(QStringLiteral("sideBySideButton"));
    QCOMPARE(button->isEnabled(), !opened.isEmpty());
    // Called directly and not through the button, so that the last row also shows that the call
    // itself opens no viewer.
    found->openSideBySide();
    QCOMPARE(window->viewerWindows().size(), opened.size());
    for (int i = 0; i < opened.size(); ++i)
        QCOMPARE(window->viewerWindows().at(i)->windowTitle(), QStringLiteral("Velumo Viewer - ") + opened.at(i));
    // Comparing the centres is enough to prove the order and does not depend on the size of the
    // screen.
    if (opened.size() == 2)
        QVERIFY(window->viewerWindows().at(0)->geometry().center().x() <
                window->viewerWindows().at(1)->geometry().center().x());
}

void tst_duplicatesWindow::closingMidSearchAborts_data()
{
    QTest::addColumn<bool>("bHeldBack"); // the search's first candidate waits for the abort
    QTest::newRow("search held back") << true;
    QTest::newRow("closed at once") << false;
}

void tst_duplicatesWindow::closingMidSearchAborts()
{
    QFETCH(bool, bHeldBack);
    loadPhotos();
    // Atomic because the hook sets both flags from the search while the test's thread reads them.
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bSawAbort{false};
    QPointer<duplicatesWindow> found;
    if (bHeldBack) {
        // Made by hand instead of through the menu, because the hook has to be in place before the
        // search starts.
        found = new duplicatesWindow(window);
        // Closing must destroy the window, as the checks below wait for the pointer to become
        // null.
        found->setAttribute(Qt::WA_DeleteOnClose, true);
        found->searcher().setCandidateHook([&](const std::function<bool()> &aborted) {
            // Only the first candidate waits. Later calls find the flag already set and return at
            // once.
            if (bEntered.exchange(true))
                return;
            // Holds the search open until the abort arrives, so the close certainly falls in the
            // middle of it. Without an abort this would never end.
            while (!aborted())
                std::this_thread::yield();
            bSawAbort = true;
        });
        QSignalSpy finished(&found->searcher(), &duplicateSearch::finished);
        found->search(view->duplicateCandidates());
        found->show();
        // Waits until the hook has been entered; closing earlier could miss the search altogether.
        QTRY_VERIFY(bEntered.load());
        QVERIFY(found->isSearching());
        QVERIFY(found->close());
        // Deletion on close happens later, through the event loop, so the pointer is polled
        // instead of checked once.
        QTRY_VERIFY(!found);
        // Once the window is gone the hook must have seen the abort. It uses variables of this
        // function, so the search must not outlive them.
        QVERIFY(bSawAbort.load());
        // An aborted search does not report an end, so no half-made result can reach a window that
        // is closing.
        QCOMPARE(finished.count(), 0);
    } else {
        // Here nothing holds the search, so the close may meet it at whatever point it has
        // reached; no particular one is expected.
        findAction()->trigger();
        found = window->findChild<duplicatesWindow *>(QStringLiteral("duplicatesWindow"));
        QVERIFY(found);
        QVERIFY(found->close());
        QTRY_VERIFY(!found);
    }
    // The program goes on: a new window searches to its end.
    duplicatesWindow *again = openFinished();
    QVERIFY(again);
    QCOMPARE(again->groupPaths().size(), 1);
}

QTEST_MAIN(tst_duplicatesWindow)
#include "tst_duplicateswindow.moc"
