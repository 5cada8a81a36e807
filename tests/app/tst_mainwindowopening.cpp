/*
 * Drives a real main window through its actions and public calls, then checks which viewers exist,
 * which folders are loaded and what the recent folders menu shows. Loading runs while the event
 * loop turns, so the tests trigger something and then wait for the view's state and its set of
 * loaded folders together. Pictures are written below the fixture's temporary folder. The
 * application names are set once, before the first window, because QSettings picks its file by
 * them.
 */
#include "app/velumomainwindow.h"
#include "app/vltreeview.h"
#include "apptesthelpers.h"
#include "windowfixture.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"

#include <QAction>
#include <QFileSystemModel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// What the main window opens: viewers (freed when closed, one for many
// images given) and folders (the folder dialog, the recent folders).
// The window, its view, tree and model come from the fixture, made anew for each test.
class tst_mainWindowOpening : public QObject, private apptest::windowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closedViewersAreFreed();
    void manyImagesOpenOneViewer();
    void openFolderAsksAndLoads();
    void recentFoldersLoadAgain();

private:
    QAction *action(const char *name) const
    {
        // Looks the action up by object name and gives null for an unknown name.
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }
    QModelIndex folderIndex(const QString &path) const { return model->index(path); }
};

void tst_mainWindowOpening::initTestCase()
{
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
}

void tst_mainWindowOpening::init()
{
    // A failed check here keeps the test function from running, so the tests use window, view,
    // tree and model without checking them.
    QVERIFY(open());
}

void tst_mainWindowOpening::cleanup()
{
    close();
}

void tst_mainWindowOpening::closedViewersAreFreed()
{
    const QString folder = dir->filePath("viewers");
    QVERIFY(apptest::writePictures(folder, 2));
    // QPointer turns null by itself when its viewer is destroyed, so the test can watch for the
    // deletion without touching freed memory.
    QList<QPointer<ImageViewer>> opened;
    // Each round opens two viewers and closes the second, so one more stays open each time: 1, 2,
    // then 3 of the 6 opened.
    for (int round = 0; round < 3; ++round) {
        for (const char *name : {"picture00.jpg", "picture01.png"}) {
            window->openInViewer(QFileInfo(QDir(folder).filePath(QString::fromLatin1(name))));
            // Relies on viewerWindows() having the newest viewer at its end.
            opened << window->viewerWindows().last();
        }
        // Closed by the user, each viewer goes, and the window forgets it.
        opened.last()->close();
        // Waited for, since the deletion may come only when the event loop runs.
        QTRY_VERIFY(!opened.last());
        QCOMPARE(window->viewerWindows().size(), round + 1);
    }
    for (const QPointer<ImageViewer> &viewer : std::as_const(opened)) {
        // The three viewers closed in the rounds are null by now; the other three are closed here.
        if (viewer)
            viewer->close();
    }
    QTRY_VERIFY(std::none_of(opened.cbegin(), opened.cend(),
                             [](const QPointer<ImageViewer> &viewer) { return !viewer.isNull(); }));
    QVERIFY(window->viewerWindows().isEmpty());
    // Closing the last viewer must not take the main window with it.
    QVERIFY(window->isVisible());
}

void tst_mainWindowOpening::manyImagesOpenOneViewer()
{
    const QString folder = dir->filePath("given"), other = dir->filePath("other");
    QVERIFY(apptest::writePictures(folder, 3));
    QVERIFY(apptest::writePictures(other, 1));
    // Two images that exist, in different folders, followed by 10000 paths to files that were
    // never written. The first one decides the title and the folder that is walked through.
    QStringList images{QDir(folder).filePath("picture01.png"), QDir(other).filePath("picture00.jpg")};
    for (int i = 0; i < 10000; ++i)
        images << dir->filePath(QStringLiteral("gone/missing%1.jpg").arg(i));
    window->openImages(images);
    QCOMPARE(window->viewerWindows().size(), 1);
    ImageViewer *viewer = window->viewerWindows().first();
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture01.png"));
    // Centred on the main window's screen.
    QCOMPARE(viewer->screen(), window->screen());
    // Still centred once it has sized itself to the 96 x 64 picture.
    QTRY_VERIFY(viewer->width() < 150);
    // Centres are rounded to whole pixels, so a difference of two, x and y added together, is
    // accepted.
    QVERIFY((viewer->frameGeometry().center() - window->screen()->availableGeometry().center())
                .manhattanLength() <= 2);
    // Its own folder by name, then the other images given.
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture02.jpg"));
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture00.jpg"));
    // Back from other/picture00.jpg over picture02 and picture01 to given/picture00.jpg. Both ends
    // of the walk have the same title, so it is the number of steps that tells them apart.
    QTest::keyClick(viewer, Qt::Key_Left);
    QTest::keyClick(viewer, Qt::Key_Left);
    QTest::keyClick(viewer, Qt::Key_Left);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Velumo Viewer - picture00.jpg"));
    QCOMPARE(window->viewerWindows().size(), 1);
}

void tst_mainWindowOpening::openFolderAsksAndLoads()
{
    // The chooser answers with this absolute path, while the checks below compare canonical paths,
    // so links in the path of the temporary folder do not matter.
    const QString folder = QDir(dir->filePath("chosen")).absolutePath();
    QVERIFY(apptest::writePictures(folder, 3));
    QAction *open = action("openFolderAction");
    QCOMPARE(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    QStringList starts;
    QString answer;
    // Stands in for the folder dialog, which would wait for a user. Both variables are captured by
    // reference: starts collects where each dialog would open, and answer can be changed between
    // triggers, empty meaning cancelled.
    window->setFolderChooser([&](const QString &start, QWidget *) {
        starts << start;
        return answer;
    });

    // Cancelled: nothing is chosen or loaded.
    open->trigger();
    QCOMPARE(starts, QStringList{QDir::homePath()});
    QCOMPARE(view->worker.folderSet.folderCount(), 0);
    QVERIFY(!tree->selectionModel()->hasSelection());

    answer = folder;
    open->trigger();
    // The view was ready before the load as well, so the loaded folder has to be part of the
    // condition.
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready
                                 && view->loadedFolders() == QSet<QString>{QDir(folder).canonicalPath()},
                             20000);
    QCOMPARE(view->loadedImageCount(), 3);
    QVERIFY(tree->selectionModel()->isSelected(folderIndex(QDir(folder).canonicalPath())));

    // The next dialog opens where the loaded folder is.
    answer.clear();
    open->trigger();
    QCOMPARE(starts.last(), QDir(folder).canonicalPath());
}

void tst_mainWindowOpening::recentFoldersLoadAgain()
{
    QStringList folders;
    for (const char *name : {"a", "b", "c"}) {
        QVERIFY(apptest::writePictures(dir->filePath(QString::fromLatin1(name)), 2));
        // canonicalPath() is empty for a folder that does not exist, so the pictures are written
        // first.
        folders << QDir(dir->filePath(QString::fromLatin1(name))).canonicalPath();
    }
    auto *recent = window->findChild<QMenu *>(QStringLiteral("recentFoldersMenu"));
    QVERIFY(recent);
    QVERIFY(!recent->isEnabled());
    // Replaces the selection, loads it and tells whether exactly these folders were loaded in
    // time. Without the clearing, the folders of the load before would stay selected and be loaded
    // too.
    auto loadNow = [&](const QStringList &chosen) {
        tree->selectionModel()->clearSelection();
        for (const QString &folder : chosen)
            tree->selectionModel()->select(folderIndex(folder), QItemSelectionModel::Select);
        view->load();
        return QTest::qWaitFor([&] {
            return view->workState() == velumoWidget::ready
                   && view->loadedFolders() == QSet<QString>(chosen.cbegin(), chosen.cend());
        }, 20000);
    };
    QVERIFY(loadNow({folders.at(0)}));
    QVERIFY(loadNow({folders.at(1), folders.at(2)}));
    QVERIFY(loadNow({folders.at(0)}));
    // The last loaded first, each combination once.
    QVERIFY(recent->isEnabled());
    QStringList texts;
    for (QAction *entry : recent->actions())
        texts << entry->text();
    // Three loads leave two entries: a, then b and c, then a again, which moves to the front
    // instead of being added twice.
    QCOMPARE(texts, QStringList({folders.at(0), folders.at(1) + "; " + folders.at(2)}));

    // Loads b and c together, 2 + 2 pictures, and moves their entry to the front.
    recent->actions().at(1)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready
                                 && view->loadedFolders() == QSet<QString>({folders.at(1), folders.at(2)}),
                             20000);
    QCOMPARE(view->loadedImageCount(), 4);
    QCOMPARE(recent->actions().first()->text(), folders.at(1) + "; " + folders.at(2));

    // Remembered by the next window, at most ten.
    QVERIFY(window->close());
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("Velumo"));
        settings.beginWriteArray(QStringLiteral("recentFolders"));
        // Indexes 2 to 13 follow the two entries the closed window saved at 0 and 1. That makes
        // 14, four more than the menu takes. None of these twelve folders exists, yet they are
        // listed.
        for (int i = 2; i < 14; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("folders"), QStringList{dir->filePath(QString::number(i))});
        }
        settings.endArray();
    }
    velumoMainWindow next(nullptr, dir->filePath(QStringLiteral("caches")));
    auto *nextRecent = next.findChild<QMenu *>(QStringLiteral("recentFoldersMenu"));
    QCOMPARE(nextRecent->actions().size(), 10);
    QCOMPARE(nextRecent->actions().at(0)->text(), folders.at(1) + "; " + folders.at(2));
    QCOMPARE(nextRecent->actions().at(1)->text(), folders.at(0));
    QCOMPARE(nextRecent->actions().at(2)->text(), dir->filePath(QStringLiteral("2")));
}

QTEST_MAIN(tst_mainWindowOpening)
#include "tst_mainwindowopening.moc"
