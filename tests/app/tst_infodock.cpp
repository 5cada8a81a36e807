/*
 * Drives a real main window to check the Info dock: opening it, the fields it shows for the
 * previewed image, its Copy action and its remembered open state. initTestCase() writes the
 * pictures once and tags the first with camera data; init() and cleanup() give every test a fresh
 * window and empty settings. Tests toggle the dock through the View menu and read values through
 * fieldOf(). Since the reading is asynchronous, they wait for the pool's pending count to reach 0
 * or for a field to fill before they compare.
 */
#include "apptesthelpers.h"
#include "windowfixture.h"

#include "pipeline/picturepool.h"
#include "viewers/infopanel.h"

#include <QClipboard>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The Info dock beside the Preview: the fields of the previewed image, read
// on the picture pool's threads, its Copy, and its place among the docks
// saved with the window's state.
class tst_infoDock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openedFromTheViewMenu();
    void followsThePreview_data();
    void followsThePreview();
    void readsOnlyWhileOpen();
    void copiesEveryRow();
    void openStateIsRemembered_data();
    void openStateIsRemembered();

private:
    QDockWidget *dock(velumoMainWindow *window) const
    {
        return window->findChild<QDockWidget *>(QStringLiteral("infodock"));
    }
    infoPanel *panel(velumoMainWindow *window) const
    {
        return window->findChild<infoPanel *>(QStringLiteral("infoPanel"));
    }
    QAction *viewMenuEntry(velumoMainWindow *window) const;
    QString fieldOf(velumoMainWindow *window, const QString &name) const;
    // Names must match those writePictures() gives its files: two digits, then jpg for even and
    // png for odd numbers, so 0 is picture00.jpg and 3 is picture03.png.
    QString picture(int i) const
    {
        return photos.filePath(QStringLiteral("picture%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(
            i % 2 == 0 ? QStringLiteral("jpg") : QStringLiteral("png")));
    }

    QTemporaryDir photos;
    apptest::windowFixture fixture;
};

void tst_infoDock::initTestCase()
{
    apptest::usePrivateConfigFolder();
    // A QSettings made without arguments finds its place from these two names, so they are set
    // before the first window is made; cleanup() clears the same settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    QVERIFY(photos.isValid());
    QVERIFY(apptest::writePictures(photos.path(), 4));
    QProcess exiftool;
    // Only picture 0 gets a camera and a date. Without -overwrite_original, exiftool would leave a
    // backup copy beside it in the folder.
    exiftool.start(QStringLiteral("exiftool"),
                   {"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 80D",
                    "-DateTimeOriginal=2019:07:14 18:02:11", picture(0)});
    QVERIFY(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0);
}

void tst_infoDock::init()
{
    QVERIFY(fixture.open());
    // Both exist from the start, even while the dock is hidden, so tests can ask the panel for its
    // fields without opening it.
    QVERIFY(dock(fixture.window) && panel(fixture.window));
}

void tst_infoDock::cleanup()
{
    fixture.close();
    QSettings().clear();
}

// Finds the entry by its visible texts, View and then Info, and gives nullptr when either is
// missing. Triggering it toggles the dock, so two calls bring it back to where it was.
QAction *tst_infoDock::viewMenuEntry(velumoMainWindow *window) const
{
    for (QAction *top : window->menuBar()->actions())
        if (top->menu() && top->text() == QStringLiteral("View"))
            for (QAction *entry : top->menu()->actions())
                if (entry->text() == QStringLiteral("Info"))
                    return entry;
    return nullptr;
}

// Walks the panel's name and value pairs. An absent field gives an empty string, which is what the
// tests expect for the camera of an untagged picture.
QString tst_infoDock::fieldOf(velumoMainWindow *window, const QString &name) const
{
    for (const auto &field : panel(window)->fields())
        if (field.first == name)
            return field.second;
    return QString();
}

void tst_infoDock::openedFromTheViewMenu()
{
    QDockWidget *info = dock(fixture.window);
    QCOMPARE(info->windowTitle(), QStringLiteral("Info"));
    QVERIFY(info->isHidden());
    QAction *entry = viewMenuEntry(fixture.window);
    QVERIFY(entry);
    QVERIFY(entry->isCheckable() && !entry->isChecked());
    entry->trigger();
    QVERIFY(info->isVisible());
    QCOMPARE(fixture.window->dockWidgetArea(info), Qt::LeftDockWidgetArea);
    // Below the Preview, in the same column.
    QDockWidget *preview = fixture.window->findChild<QDockWidget *>(QStringLiteral("previewdock"));
    QVERIFY(preview);
    // Both rectangles are in window coordinates. bottom() is the last row inside, so a preview at
    // 0 with height 300 has bottom 299.
    QVERIFY(info->geometry().top() >= preview->geometry().bottom());
    entry->trigger();
    QVERIFY(info->isHidden());
}

void tst_infoDock::followsThePreview_data()
{
    QTest::addColumn<QList<int>>("previewed"); // in turn, quickly; -1 clears the preview
    QTest::addColumn<int>("shown");            // -1: nothing
    QTest::newRow("one camera photo") << QList<int>{0} << 0;
    QTest::newRow("a plain picture") << QList<int>{1} << 1;
    QTest::newRow("the last of several") << QList<int>{0, 1, 2, 3, 0, 1} << 1;
    QTest::newRow("back to the first") << QList<int>{1, 2, 0} << 0;
    QTest::newRow("preview cleared") << QList<int>{0, -1} << -1;
}

void tst_infoDock::followsThePreview()
{
    QFETCH(QList<int>, previewed);
    QFETCH(int, shown);
    viewMenuEntry(fixture.window)->trigger();
    // The loop does not wait between images, so reads for earlier ones may still be running when
    // the last is asked for. With 0, 1, 2, 3, 0, 1 the panel must end on 1, whatever order the
    // reads finish in.
    for (int i : previewed)
        fixture.window->openInPreview(i >= 0 ? QFileInfo(picture(i)) : QFileInfo());
    QTRY_COMPARE_WITH_TIMEOUT(picturePool::shared()->pendingCount(), 0, 30000);
    if (shown < 0) {
        // A read begun for picture 0 must not fill the panel after the preview was cleared.
        QVERIFY(panel(fixture.window)->fields().isEmpty());
        return;
    }
    QCOMPARE(fieldOf(fixture.window, "file name"), QFileInfo(picture(shown)).fileName());
    QCOMPARE(fieldOf(fixture.window, "folder"), photos.path());
    QCOMPARE(fieldOf(fixture.window, "format"), shown % 2 == 0 ? QStringLiteral("JPEG")
                                                               : QStringLiteral("PNG"));
    QCOMPARE(fieldOf(fixture.window, "pixel size"), QStringLiteral("96 x 64"));
    QCOMPARE(fieldOf(fixture.window, "camera"),
             shown == 0 ? QStringLiteral("Canon EOS 80D") : QString());
    QCOMPARE(fieldOf(fixture.window, "date taken"),
             shown == 0 ? QStringLiteral("2019-07-14 18:02:11") : QString());
}

void tst_infoDock::readsOnlyWhileOpen()
{
    fixture.window->openInPreview(QFileInfo(picture(0)));
    // Counted straight after the call, before this test waits on anything; a read for the closed
    // dock would add to the count.
    QCOMPARE(picturePool::shared()->pendingCount(), 1); // the preview's picture alone
    QTRY_COMPARE_WITH_TIMEOUT(picturePool::shared()->pendingCount(), 0, 30000);
    QVERIFY(panel(fixture.window)->fields().isEmpty());
    // Opening the dock must read the image already in the preview, without another
    // openInPreview().
    viewMenuEntry(fixture.window)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fieldOf(fixture.window, "camera"), QStringLiteral("Canon EOS 80D"),
                              30000);
    // Closed and opened again on the same image: nothing to read again.
    viewMenuEntry(fixture.window)->trigger();
    viewMenuEntry(fixture.window)->trigger();
    QCOMPARE(picturePool::shared()->pendingCount(), 0);
    QCOMPARE(fieldOf(fixture.window, "camera"), QStringLiteral("Canon EOS 80D"));
}

void tst_infoDock::copiesEveryRow()
{
    viewMenuEntry(fixture.window)->trigger();
    fixture.window->openInPreview(QFileInfo(picture(0)));
    QTRY_VERIFY_WITH_TIMEOUT(!fieldOf(fixture.window, "camera").isEmpty(), 30000);
    QGuiApplication::clipboard()->clear();
    panel(fixture.window)->copyAction()->trigger();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("file name: picture00.jpg")));
    QVERIFY(lines.contains(QStringLiteral("camera: Canon EOS 80D")));
    QVERIFY(lines.contains(QStringLiteral("pixel size: 96 x 64")));
    QCOMPARE(lines.first(), QStringLiteral("file name: picture00.jpg"));
}

void tst_infoDock::openStateIsRemembered_data()
{
    QTest::addColumn<bool>("bOpen");
    QTest::newRow("left open") << true;
    QTest::newRow("left closed") << false;
}

void tst_infoDock::openStateIsRemembered()
{
    QFETCH(bool, bOpen);
    if (bOpen)
        viewMenuEntry(fixture.window)->trigger();
    QCOMPARE(dock(fixture.window)->isVisible(), bOpen);
    // Closing has to leave the dock state stored, as the window is deleted before the second one
    // is made. The pointer is then cleared so that the fixture does not hold a deleted window in
    // cleanup().
    QVERIFY(fixture.window->close());
    delete fixture.window;
    fixture.window = nullptr;

    velumoMainWindow second(nullptr, fixture.dir->filePath(QStringLiteral("caches")));
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(dock(&second)->isVisible(), bOpen);
    QCOMPARE(viewMenuEntry(&second)->isChecked(), bOpen);
    // Opened by the saved state, it follows the preview as when opened by hand.
    second.openInPreview(QFileInfo(picture(0)));
    if (bOpen)
        QTRY_COMPARE_WITH_TIMEOUT(fieldOf(&second, "camera"), QStringLiteral("Canon EOS 80D"),
                                  30000);
    QVERIFY(second.close());
}

QTEST_MAIN(tst_infoDock)
#include "tst_infodock.moc"
