#include "app/velumomainwindow.h"
#include "app/vltreeview.h"
#include "apptesthelpers.h"
#include "view/velumowidget.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Closing the window while the start-up's work still runs: the colour sort
// is dropped, a save finishes or is cut, and the caches stay readable for the
// next run. How long the close took is reported, not asserted.
class tst_closePromptly : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeDuringWork_data();
    void closeDuringWork();

private:
    QTemporaryDir root;
    QString photos;
};

namespace {

enum closeWay { exitAction, closeBox, terminationSignal };

velumoWidget *viewOf(velumoMainWindow *window)
{
    return window->findChild<velumoWidget *>(QStringLiteral("sortWidget"));
}

void chooseAndLoad(velumoMainWindow *window, const QString &folder)
{
    auto *tree = window->findChild<VLTreeView *>(QStringLiteral("treeView"));
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    tree->selectionModel()->select(model->index(folder), QItemSelectionModel::ClearAndSelect);
    viewOf(window)->load();
}

} // namespace

void tst_closePromptly::initTestCase()
{
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
    QVERIFY(root.isValid());
    photos = root.filePath(QStringLiteral("photos"));
    QVERIFY(apptest::writePictures(photos, 400, QSize(64, 48)));
}

void tst_closePromptly::closeDuringWork_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("closeInState");
    QTest::addColumn<bool>("bCachedBefore"); // an arrangement is stored before the run
    const struct { const char *name; int way; } ways[] = {
        {"Ctrl+Q", exitAction}, {"close box", closeBox}, {"SIGTERM", terminationSignal}};
    for (const auto &way : ways) {
        QTest::addRow("%s while sorting", way.name) << way.way << int(velumoWidget::colorSorting) << false;
        QTest::addRow("%s while saving", way.name) << way.way << int(velumoWidget::saving) << false;
        QTest::addRow("%s while saving over a stored arrangement", way.name)
            << way.way << int(velumoWidget::saving) << true;
    }
}

void tst_closePromptly::closeDuringWork()
{
    QFETCH(int, way);
    QFETCH(int, closeInState);
    QFETCH(bool, bCachedBefore);
    QSettings().clear();
    QTemporaryDir caches;
    QVERIFY(caches.isValid());

    if (bCachedBefore) {
        // A complete run stores an arrangement under another key (fewer images).
        const QString fewer = root.filePath(QStringLiteral("fewer"));
        QVERIFY(apptest::writePictures(fewer, 20, QSize(64, 48)));
        velumoMainWindow earlier(nullptr, caches.path());
        chooseAndLoad(&earlier, fewer);
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(&earlier)->workState() == velumoWidget::ready
                                     && viewOf(&earlier)->loadedImageCount() == 20,
                                 apptest::programWait(30000));
        earlier.close();
    }

    auto *window = new velumoMainWindow(nullptr, caches.path());
    QPointer<velumoMainWindow> alive = window;
    velumoWidget *view = viewOf(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QElapsedTimer clock;
    bool bClosing = false;
    // Synchronous with the view's report, so the work of that state is surely running.
    connect(view, &velumoWidget::stateChanged, window, [&] {
        if (bClosing || view->workState() != closeInState)
            return;
        bClosing = true;
        clock.start();
        if (way == exitAction)
            window->findChild<QAction *>(QStringLiteral("exitAction"))->trigger();
        else if (way == closeBox)
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        else
            ::raise(SIGTERM);
    });
    chooseAndLoad(window, photos);
    QTRY_VERIFY_WITH_TIMEOUT(bClosing && !window->isVisible(), apptest::programWait(30000));
    const qint64 hidden = clock.elapsed();
    const bool bSettled = window->isWorkSettled();
    // The program itself ends here without the destructors; the test frees the window.
    delete window;
    const qint64 gone = clock.elapsed();
    QVERIFY(!alive);
    qDebug("closed %lld ms (worker %s), freed %lld ms after the request", hidden,
           bSettled ? "idle" : "still busy", gone);

    // The next run finds the caches readable: the load completes and places every image.
    velumoMainWindow next(nullptr, caches.path());
    chooseAndLoad(&next, photos);
    QTRY_VERIFY_WITH_TIMEOUT(viewOf(&next)->workState() == velumoWidget::ready
                                 && viewOf(&next)->loadedImageCount() == 400,
                             apptest::programWait(60000));
    QCOMPARE(viewOf(&next)->orderedPaths().size(), 400);
    next.close();
}

QTEST_MAIN(tst_closePromptly)
#include "tst_closepromptly.moc"
