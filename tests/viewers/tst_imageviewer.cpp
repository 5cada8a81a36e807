/*
 * Runs the whole viewer window the way a user would: files written to a temporary directory are
 * loaded, the window is shown, and keys, menus, wheel and mouse act on it. Results are read from
 * the title, the status bar labels, the actions and the canvas, which are found by object name.
 * Decoding finishes after loadFile() returns, so a test has to wait for the picture before it
 * reads sizes or labels. Two tests put their own decoder into a picture pool, to hold decoding
 * back or to set a flag on its result.
 */
#include "../imageio/orientedjpeg.h"
#include "../pipeline/latchdecoder.h"
#include "pipeline/picturepool.h"
#include "viewers/imagecanvas.h"
#include "viewers/imageviewer.h"
#include "viewertestfiles.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

using namespace viewerTestFiles;

namespace {

// Bitwise CRC-32 as PNG chunks carry it, so that the hand-made file below is rejected for its size
// and not for a broken checksum.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // The cast keeps a byte such as 0x89 from being sign-extended where char is signed, which
        // would flip the upper 24 bits of the sum.
        crc ^= quint8(c);
        // Handles one bit per round. 0 - (crc & 1) is either all ones or zero, so the polynomial
        // is mixed in only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first, whatever the machine's own order: 20000 is
// 0x4E20 and becomes the bytes 00 00 4E 20.
QByteArray bigEndian(quint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// A PNG that announces 20000 x 15000 pixels; its decoded size is above the allocation limit.
QByteArray hugePngHeader()
{
    QByteArray ihdr = QByteArray("IHDR") + bigEndian(20000) + bigEndian(15000);
    ihdr += QByteArray::fromHex("0802000000"); // 8-bit RGB, no interlace
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    // The length counts only the chunk's data, here 4 + 4 + 5 = 13 bytes, while the checksum also
    // covers the four letters of the type. That is why ihdr includes its name.
    png += bigEndian(13) + ihdr + bigEndian(crc32(ihdr));
    // Seven bytes of compressed data that hold no pixels. The announced size is what matters here,
    // so the file stays tiny.
    const QByteArray idat = QByteArray("IDAT") + QByteArray::fromHex("789c0300000001");
    png += bigEndian(7) + idat + bigEndian(crc32(idat));
    return png;
}

// Owns one viewer window for a test and reaches its parts by object name. The window is destroyed
// with this struct, so pointers taken from canvas() or action() must not outlive it.
struct Viewer
{
    std::unique_ptr<ImageViewer> window = std::make_unique<ImageViewer>();
    ImageCanvas *canvas() const
    {
        return window->findChild<ImageCanvas *>(QStringLiteral("imageCanvas"));
    }
    QString label(const char *name) const
    {
        // The result of findChild() is used unchecked, so a misspelt label name crashes the test
        // instead of failing it.
        return window->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    QAction *action(const char *name) const
    {
        // Gives a null pointer when no action has that name.
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }
    // Returns true only once the window is on screen and its picture has arrived. It cannot be
    // used while a test is holding the decoder back, because the wait for the picture would fail.
    bool show(const QString &path)
    {
        window->loadFile(QFileInfo(path));
        window->show();
        return QTest::qWaitForWindowExposed(window.get()) && waitForPicture(*window);
    }
};

// Sends one notch to the middle of the widget, without a gesture phase, as a plain mouse wheel
// does. A negative angle turns towards the user.
void wheel(QWidget *w, int angle)
{
    const QPointF pos(w->width() / 2, w->height() / 2);
    QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

// The tests share nothing but the temporary directory. Each one makes its own window, so zoom, fit
// mode and browsing list start afresh.
class tst_ImageViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void actionsMenusAndToolBar();
    void actionTable_data();
    void actionTable();
    void initialSize_data();
    void initialSize();
    void everyShowResizesAndFitsAgain();
    void fileSizeText_data();
    void fileSizeText();
    void keys();
    void wheelUnchecksFitWindow();
    void badFiles_data();
    void badFiles();
    void browsingKeys_data();
    void browsingKeys();
    void browsingFollowsTitleAndReadouts();
    void fullScreenAndEscape();
    void escapeAfterTheMenu_data();
    void escapeAfterTheMenu();
    void uprightPicture_data();
    void uprightPicture();
    void opensAtOnceAndDropsAClosedDecode();
    void titleSaysWhenNoPreview_data();
    void titleSaysWhenNoPreview();

private:
    // Lives as long as the test object, so files from earlier tests and rows remain in it. Tests
    // use names of their own, and a row that needs the same name writes it again.
    QTemporaryDir m_dir;
};

void tst_ImageViewer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The limit applies to the whole process and is given in megabytes. At four bytes a pixel,
    // 20000x15000 needs about 1144 and is refused, while 16000x16000 needs about 977 and is not.
    QImageReader::setAllocationLimit(1024);
}

void tst_ImageViewer::actionsMenusAndToolBar()
{
    Viewer v;
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo - Image Viewer"));
    QVERIFY(!v.window->windowIcon().isNull());
    QVERIFY(v.action("exitAction")->isEnabled());
    QVERIFY(v.action("fitWindowAction")->isCheckable());
    QVERIFY(v.action("fitWindowAction")->isChecked());
    const char *viewActions[] = {"zoomInAction",    "zoomOutAction",  "originalSizeAction",
                                 "fitWindowAction", "rotateCWAction", "rotateCCWAction"};
    // Without a picture there is nothing to zoom or turn, so these stay disabled until a file is
    // loaded; the same list is checked again after loading.
    for (const char *name : viewActions)
        QVERIFY2(!v.action(name)->isEnabled(), name);
    QCOMPARE(v.action("zoomInAction")->shortcut(), QKeySequence(QStringLiteral("+")));
    QCOMPARE(v.action("rotateCCWAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));

    // Turns a menu or tool bar into a list of texts with "|" for each separator, so that order and
    // grouping are compared in one go.
    const auto names = [](const QList<QAction *> &actions) {
        QStringList list;
        for (const QAction *a : actions)
            list << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return list;
    };
    const QList<QAction *> menus = v.window->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(names(menus.at(0)->menu()->actions()), QStringList{"Exit"});
    QCOMPARE(names(menus.at(1)->menu()->actions()),
             (QStringList{"Zoom In", "Zoom Out", "Original Size", "|", "Fit Window", "|",
                          "Rotate Clockwise", "Rotate Counterclockwise"}));
    QToolBar *toolBar = v.window->findChild<QToolBar *>();
    QVERIFY(!toolBar->isMovable());
    // The tool bar has the two rotations in the opposite order from the menu.
    QCOMPARE(names(toolBar->actions()),
             (QStringList{"Zoom In", "Zoom Out", "Original Size", "|", "Fit Window", "|",
                          "Rotate Counterclockwise", "Rotate Clockwise"}));

    const QString path = writeImage(m_dir, QStringLiteral("shown.png"), QSize(300, 200));
    v.window->setBackgroundColor(QColor(10, 20, 30));
    QVERIFY(v.show(path));
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - shown.png"));
    for (const char *name : viewActions)
        QVERIFY2(v.action(name)->isEnabled(), name);
    // Status bar, left to right: an empty stretching spacer, then the three readouts.
    int previousRight = -1;
    for (const char *name : {"spacerLabel", "dimensionsLabel", "fileSizeLabel", "zoomLabel"}) {
        const QLabel *label = v.window->findChild<QLabel *>(QString::fromLatin1(name));
        QCOMPARE(label->contentsMargins(), QMargins(5, 2, 5, 2));
        // Starting from -1 lets the first label sit at x = 0. After that each label must begin to
        // the right of the previous one's last pixel, so overlapping labels fail too.
        QVERIFY2(label->x() > previousRight, name);
        previousRight = label->geometry().right();
    }
    QVERIFY(v.label("spacerLabel").isEmpty());
    // The picture fills its canvas exactly; shrunk, it shows the chosen colour around it.
    v.action("zoomOutAction")->trigger();
    // At 0.9 the 300x200 picture covers 270x180, which leaves a border of 15 pixels at the sides
    // and 10 above and below. Pixel (1, 1) lies in that border.
    QCOMPARE(v.canvas()->grab().toImage().pixelColor(1, 1), QColor(10, 20, 30));
}

void tst_ImageViewer::actionTable_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QKeySequence>("shortcut");
    // Holds a resource path; an empty string means that the action must have no icon.
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("checkable");

    QTest::newRow("exit") << "exitAction"
                          << "Exit"
                          << "Close ImageViewer" << QKeySequence(Qt::CTRL | Qt::Key_Q) << QString()
                          << false;
    QTest::newRow("zoom in") << "zoomInAction"
                             << "Zoom In"
                             << "Zoom In (+)" << QKeySequence(Qt::Key_Plus) << ":/zoomInIcon"
                             << false;
    QTest::newRow("zoom out") << "zoomOutAction"
                              << "Zoom Out"
                              << "Zoom Out (-)" << QKeySequence(Qt::Key_Minus) << ":/zoomOutIcon"
                              << false;
    QTest::newRow("original size") << "originalSizeAction"
                                   << "Original Size"
                                   << "Original Size (Ctrl+O)" << QKeySequence(Qt::CTRL | Qt::Key_O)
                                   << ":/zoomOrigSizeIcon" << false;
    QTest::newRow("fit window") << "fitWindowAction"
                                << "Fit Window"
                                << "Fit Window (Ctrl+F)" << QKeySequence(Qt::CTRL | Qt::Key_F)
                                << ":/zoomFitWindowIcon" << true;
    QTest::newRow("rotate clockwise")
        << "rotateCWAction"
        << "Rotate Clockwise"
        << "Rotate Clockwise (Ctrl+L)" << QKeySequence(Qt::CTRL | Qt::Key_L) << ":/rotateCWIcon"
        << false;
    QTest::newRow("rotate counterclockwise")
        << "rotateCCWAction"
        << "Rotate Counterclockwise"
        << "Rotate Counterclockwise (Ctrl+K)" << QKeySequence(Qt::CTRL | Qt::Key_K)
        << ":/rotateCCWIcon" << false;
}

void tst_ImageViewer::actionTable()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, icon);
    QFETCH(bool, checkable);

    Viewer v;
    const QAction *action = v.action(qPrintable(objectName));
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->toolTip(), toolTip);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isCheckable(), checkable);
    // Only the exit row has no icon path, and there the absence of an icon is checked.
    if (icon.isEmpty()) {
        QVERIFY(action->icon().isNull());
    } else {
        // Compared premultiplied, as a pixmap holds them: turning
        // semi-transparent pixels back to straight alpha rounds differently
        // on different processors' vector paths.
        const QImage expected = QImage(icon).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A path that does not load gives a null image. Checking this first keeps a wrong resource
        // name apart from a wrong icon.
        QVERIFY(!expected.isNull());
        QCOMPARE(action->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(
                     QImage::Format_ARGB32_Premultiplied),
                 expected);
    }
}

void tst_ImageViewer::initialSize_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("sized");
    QTest::addColumn<QString>("zoomText");

    QTest::newRow("landscape 4000x3000 is 800 wide")
        << QSize(4000, 3000) << QSize(800, 600) << "Zoom: 20%";
    QTest::newRow("portrait 1000x2000 is 600 high")
        << QSize(1000, 2000) << QSize(300, 600) << "Zoom: 30%";
    // Only a picture higher than it is wide is held to 600 pixels high. A square one goes by
    // width, so it becomes 800x800 at 0.667, shown as 67%.
    QTest::newRow("square 1200x1200 is 800 wide")
        << QSize(1200, 1200) << QSize(800, 800) << "Zoom: 67%";
    QTest::newRow("640x480 opens at its own size")
        << QSize(640, 480) << QSize(640, 480) << "Zoom: 100%";
    QTest::newRow("portrait exactly 600 high keeps its size")
        << QSize(450, 600) << QSize(450, 600) << "Zoom: 100%";
    QTest::newRow("landscape exactly 800 wide keeps its size")
        << QSize(800, 300) << QSize(800, 300) << "Zoom: 100%";
}

void tst_ImageViewer::initialSize()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, sized);
    QFETCH(QString, zoomText);

    const QString path = writeImage(m_dir, QStringLiteral("size.png"), imageSize);
    Viewer v;
    QVERIFY(v.show(path));

    // The window holds the menu, tool and status bars around a canvas of the sized
    // picture; whatever the frame height adds beyond the window itself is not canvas.
    const int decorations = v.window->frameGeometry().height() - v.canvas()->height();
    // Subtracting this from decorations cancels the window frame and leaves the height of the bars
    // alone, which is what the window needs beyond the sized picture.
    const int frameOnly = v.window->frameGeometry().height() - v.window->height();
    QCOMPARE(v.window->width(), sized.width());
    QCOMPARE(v.window->height(), sized.height() + decorations - frameOnly);
    QCOMPARE(v.canvas()->size(), sized);
    QCOMPARE(v.label("zoomLabel"), zoomText);
    QCOMPARE(v.label("dimensionsLabel"),
             QStringLiteral("%1 x %2").arg(imageSize.width()).arg(imageSize.height()));
    QCOMPARE(v.label("fileSizeLabel"), ImageViewer::fileSizeText(QFileInfo(path).size()));

    // Fitted to the canvas it ends up with, and the readout says so.
    QVERIFY(v.canvas()->isFitToWindow());
    // The fit is worked out anew from the canvas's real size and capped at 1.0, so small pictures
    // are not enlarged.
    const double fit = qMin(1.0, qMin(double(v.canvas()->width()) / imageSize.width(),
                                      double(v.canvas()->height()) / imageSize.height()));
    QCOMPARE(v.canvas()->zoom(), fit);
    QCOMPARE(v.label("zoomLabel"), QString::asprintf("Zoom: %.0f%%", fit * 100));
}

void tst_ImageViewer::everyShowResizesAndFitsAgain()
{
    const QString path = writeImage(m_dir, QStringLiteral("again.png"), QSize(4000, 3000));
    Viewer v;
    QVERIFY(v.show(path));
    // The size after the first show is the reference: the second show must give it again, although
    // the window was resized to 500x500 and had left fit mode in between.
    const QSize first = v.window->size();

    v.action("zoomInAction")->trigger();
    QVERIFY(!v.canvas()->isFitToWindow());
    v.window->close();
    v.window->resize(500, 500);
    QVERIFY(v.show(path));
    QCOMPARE(v.window->size(), first);
    QVERIFY(v.canvas()->isFitToWindow());
    QVERIFY(v.action("fitWindowAction")->isChecked());

    // A resize in fit mode refits.
    const double fitted = v.canvas()->zoom();
    // Only the width is halved, which is enough because the smaller ratio decides: at 400x600 the
    // fit falls from 0.2 to 400 / 4000 = 0.1.
    v.window->resize(first.width() / 2, first.height());
    // The wait allows for a resize that reaches the canvas only after the event loop has run.
    QTRY_VERIFY(v.canvas()->zoom() < fitted);
    QCOMPARE(v.label("zoomLabel"), QString::asprintf("Zoom: %.0f%%", v.canvas()->zoom() * 100));
}

void tst_ImageViewer::fileSizeText_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty file") << 0.0 << "0 Bytes";
    QTest::newRow("largest in bytes") << 1023.0 << "1023 Bytes";
    QTest::newRow("one kilobyte") << 1024.0 << "1.00 kB";
    QTest::newRow("a million bytes") << 1000000.0 << "976.56 kB";
    // 1048575 / 1024 is 1023.999, which two decimals would round to 1024.00 kB, so the text moves
    // on to megabytes just before the exact boundary.
    QTest::newRow("just under 1024 kB reads as megabytes") << 1048575.0 << "1.00 MB";
    // Megabytes are the largest unit: 5368709120 / 1048576 = 5120.
    QTest::newRow("five gigabytes") << 5368709120.0 << "5120.00 MB";
}

void tst_ImageViewer::fileSizeText()
{
    QFETCH(double, size);
    QFETCH(QString, text);
    QCOMPARE(ImageViewer::fileSizeText(size), text);
}

void tst_ImageViewer::keys()
{
    const QString path = writeImage(m_dir, QStringLiteral("keys.png"), QSize(4000, 3000));
    Viewer v;
    QVERIFY(v.show(path));
    ImageCanvas *canvas = v.canvas();
    const double fitted = canvas->zoom();
    QVERIFY(fitted < 1.0);

    QTest::keyClick(v.window.get(), Qt::Key_Plus);
    QVERIFY(qFuzzyCompare(canvas->zoom(), fitted * 1.1));
    QVERIFY(!v.action("fitWindowAction")->isChecked());
    QTest::keyClick(v.window.get(), Qt::Key_Minus);
    // A step out does not undo a step in, because 1.1 * 0.9 = 0.99. From 0.2 the zoom goes to 0.22
    // and then to 0.198.
    QVERIFY(qFuzzyCompare(canvas->zoom(), fitted * 1.1 * 0.9));

    // F with Fit Window unchecked: own size, pan reset; the action stays unchecked.
    QTest::keyClick(v.window.get(), Qt::Key_Plus);
    // The extra step in is needed for the drag to do anything. At 0.198 the picture is 792x594 and
    // lies inside the 800x600 canvas; at 0.2178 it is about 871x653 and can be panned.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas, QPoint(140, 130));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(140, 130));
    // Only a pan other than zero is asked for, since the drag of (40, 30) goes beyond the limits
    // of about 36 and 27 and is cut short.
    QVERIFY(canvas->panOffset() != QPointF(0, 0));
    QTest::keyClick(v.window.get(), Qt::Key_F);
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(canvas->panOffset(), QPointF(0, 0));
    QVERIFY(!canvas->isFitToWindow());
    QVERIFY(!v.action("fitWindowAction")->isChecked());
    QCOMPARE(v.label("zoomLabel"), QStringLiteral("Zoom: 100%"));

    // F with Fit Window checked refits.
    v.action("fitWindowAction")->setChecked(true);
    // F follows the state of the action and does not toggle it: the same key gave 100% above with
    // the action unchecked.
    QTest::keyClick(v.window.get(), Qt::Key_F);
    QCOMPARE(canvas->zoom(), fitted);
    QVERIFY(canvas->isFitToWindow());

    // The plain letter works like the Ctrl+O shortcut of the action, and it also unchecks Fit
    // Window.
    QTest::keyClick(v.window.get(), Qt::Key_O);
    QCOMPARE(canvas->zoom(), 1.0);
    QVERIFY(!v.action("fitWindowAction")->isChecked());
    QCOMPARE(v.label("zoomLabel"), QStringLiteral("Zoom: 100%"));

    // Rotation turns fitting back on.
    v.action("rotateCWAction")->trigger();
    QVERIFY(v.action("fitWindowAction")->isChecked());
    QCOMPARE(canvas->rotation(), 90);
    QVERIFY(canvas->isFitToWindow());
    v.action("rotateCCWAction")->trigger();
    QCOMPARE(canvas->rotation(), 0);
    QCOMPARE(canvas->zoom(), fitted);

    // Unchecking Fit Window shows the image at its own size.
    v.action("fitWindowAction")->trigger();
    QVERIFY(!v.action("fitWindowAction")->isChecked());
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(v.label("zoomLabel"), QStringLiteral("Zoom: 100%"));
}

void tst_ImageViewer::wheelUnchecksFitWindow()
{
    const QString path = writeImage(m_dir, QStringLiteral("wheel.png"), QSize(4000, 3000));
    Viewer v;
    QVERIFY(v.show(path));
    const double fitted = v.canvas()->zoom();
    QVERIFY(v.action("fitWindowAction")->isChecked());

    // Towards the user zooms in.
    wheel(v.canvas(), -120);
    QVERIFY(!v.action("fitWindowAction")->isChecked());
    QVERIFY(qFuzzyCompare(v.canvas()->zoom(), fitted * 1.1));
    // fitted * 110 is the zoom after one step of 1.1, as a percentage: 0.2 gives 22%.
    QCOMPARE(v.label("zoomLabel"), QString::asprintf("Zoom: %.0f%%", fitted * 110));

    wheel(v.canvas(), 120);
    wheel(v.canvas(), 120);
    // Two steps out multiply by 0.9 * 0.9 = 0.81, so 0.2 ends at 0.1782, shown as 18%.
    QVERIFY(qFuzzyCompare(v.canvas()->zoom(), fitted * 1.1 * 0.81));
    QCOMPARE(v.label("zoomLabel"), QString::asprintf("Zoom: %.0f%%", v.canvas()->zoom() * 100));
}

void tst_ImageViewer::badFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("sizeText");

    QByteArray truncatedPng;
    {
        // The inner block destroys the buffer, which holds a pointer to the byte array, before the
        // array is cut in half.
        QBuffer buffer(&truncatedPng);
        buffer.open(QIODevice::WriteOnly);
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(&buffer, "PNG");
    }
    // The first half keeps the PNG signature and header, so the file is recognised as an image and
    // decoding breaks off only in the data.
    truncatedPng.truncate(truncatedPng.size() / 2);

    // A null byte array means: no file at all.
    QTest::newRow("missing file") << "missing.png" << QByteArray() << true << "0 Bytes";
    QTest::newRow("zero bytes") << "empty.png" << QByteArray("") << true << "0 Bytes";
    QTest::newRow("text named like an image")
        << "notes.jpg" << QByteArray(1023, 'x') << true << "1023 Bytes";
    QTest::newRow("truncated png")
        << "cut.png" << truncatedPng << true << ImageViewer::fileSizeText(truncatedPng.size());
    // Being unable to read the content does not hide the size, so the readout still shows the 2048
    // bytes as 2.00 kB.
    QTest::newRow("no read permission")
        << "locked.png" << QByteArray(2048, 'x') << false << "2.00 kB";
    QTest::newRow("huge 20000x15000 png") << "huge.png" << hugePngHeader() << true
                                          << ImageViewer::fileSizeText(hugePngHeader().size());
    // The toolkit would take it: its output stays below the allocation limit.
    const QByteArray bomb = progressiveBomb(16000, 16000);
    QTest::newRow("progressive jpeg bomb 16000x16000 named .png")
        << "bomb.png" << bomb << true << ImageViewer::fileSizeText(bomb.size());
}

// Whatever the reason a file cannot be decoded, the viewer opens normally and shows a 128x128
// failure picture, with the file's own name and size beside it.
void tst_ImageViewer::badFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, sizeText);

    QString path;
    // Some users, such as root, can read a file regardless of its permissions. The row would then
    // test nothing, so it is skipped.
    if (!writeBadFile(m_dir, fileName, bytes, readable, &path))
        QSKIP("this user reads files without read permission");

    Viewer v;
    QVERIFY(v.show(path));
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - ") + fileName);
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("128 x 128"));
    QCOMPARE(v.label("fileSizeLabel"), sizeText);
    // The window is sized to the failure picture, which therefore fits unscaled.
    QCOMPARE(v.canvas()->height(), 128);
    QCOMPARE(v.canvas()->zoom(), 1.0);
    QCOMPARE(v.label("zoomLabel"), QStringLiteral("Zoom: 100%"));

    // Loading a good file afterwards replaces the failure picture.
    v.window->close();
    // The same window is used again on purpose, so that anything left over from the failed load
    // would show up here.
    v.window->loadFile(QFileInfo(writeImage(m_dir, QStringLiteral("good.png"), QSize(200, 100))));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(waitForPicture(*v.window));
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("200 x 100"));
}

void tst_ImageViewer::browsingKeys_data()
{
    // From the middle of three files, a list of keys and the file shown after each.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("right stops at the last")
        << QList<int>{Qt::Key_Right, Qt::Key_Right} << QStringList{"c.png", "c.png"};
    QTest::newRow("left stops at the first")
        << QList<int>{Qt::Key_Left, Qt::Key_Left} << QStringList{"a.png", "a.png"};
    QTest::newRow("page down and page up")
        << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp}
        << QStringList{"c.png", "b.png", "a.png"};
    // Starting from b.png, Backspace steps back to a.png, and two presses of Space lead forward to
    // b.png and c.png.
    QTest::newRow("space and backspace")
        << QList<int>{Qt::Key_Backspace, Qt::Key_Space, Qt::Key_Space}
        << QStringList{"a.png", "b.png", "c.png"};
}

void tst_ImageViewer::browsingKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, shown);
    QStringList list;
    for (const char *name : {"a.png", "b.png", "c.png"})
        list << writeImage(m_dir, QString::fromLatin1(name), QSize(64, 48));
    Viewer v;
    // The file is loaded before the list is set; browsingFollowsTitleAndReadouts does it the other
    // way round. Either order has to find the file's place in the list.
    v.window->loadFile(QFileInfo(list.at(1)));
    v.window->setBrowsingList(list);
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    for (int i = 0; i < keys.size(); ++i) {
        QTest::keyClick(v.window.get(), Qt::Key(keys.at(i)));
        // Nothing waits between the key and this check, so the title has to change with the key
        // press itself and not when the new picture has been decoded.
        QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - ") + shown.at(i));
    }
}

void tst_ImageViewer::browsingFollowsTitleAndReadouts()
{
    const QString wide = writeImage(m_dir, QStringLiteral("wide.png"), QSize(300, 100));
    const QString bad = writeBytes(m_dir, QStringLiteral("bad.png"), QByteArray("not a picture"));
    const QString tall = writeImage(m_dir, QStringLiteral("tall.png"), QSize(100, 300));
    Viewer v;
    // The undecodable file sits in the middle, so stepping has to pass through it to reach
    // tall.png.
    v.window->setBrowsingList({wide, bad, tall});
    QVERIFY(v.show(wide));
    const QSize windowSize = v.window->size();
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("300 x 100"));

    // A file that does not decode is shown as the failure picture, not skipped.
    v.window->showNext();
    QVERIFY(waitForPicture(*v.window));
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - bad.png"));
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("128 x 128"));
    QCOMPARE(v.label("fileSizeLabel"), QStringLiteral("13 Bytes"));

    // Leaves fit mode first, so that the checks below prove that stepping to another file switches
    // it back on.
    v.action("zoomInAction")->trigger();
    v.window->showNext();
    QVERIFY(waitForPicture(*v.window));
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - tall.png"));
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("100 x 300"));
    // The window keeps its size and fits the new picture into it.
    QCOMPARE(v.window->size(), windowSize);
    QVERIFY(v.action("fitWindowAction")->isChecked());
    QVERIFY(v.canvas()->isFitToWindow());

    // A file not in the list has nothing to step to.
    const QString alone = writeImage(m_dir, QStringLiteral("alone.png"), QSize(50, 50));
    v.window->loadFile(QFileInfo(alone));
    // Both directions are tried because a failed lookup must not be taken for a position in the
    // list, from which one of the two steps could land on a real file.
    v.window->showNext();
    v.window->showPrevious();
    QCOMPARE(v.window->windowTitle(), QStringLiteral("Velumo Viewer - alone.png"));
}

void tst_ImageViewer::fullScreenAndEscape()
{
    const QString path = writeImage(m_dir, QStringLiteral("full.png"), QSize(64, 48));
    Viewer v;
    QVERIFY(v.show(path));
    QTest::keyClick(v.window.get(), Qt::Key_F11);
    // The window system may apply a change to or from full screen later, so these checks retry.
    QTRY_VERIFY(v.window->isFullScreen());
    QTest::keyClick(v.window.get(), Qt::Key_F11);
    QTRY_VERIFY(!v.window->isFullScreen());

    QTest::mouseDClick(v.canvas(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(v.window->isFullScreen());
    // Escape first leaves full screen, then closes the window.
    QTest::keyClick(v.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!v.window->isFullScreen());
    QVERIFY(v.window->isVisible());
    QTest::keyClick(v.window.get(), Qt::Key_Escape);
    QVERIFY(!v.window->isVisible());
}

// Two ways for the keyboard focus to end up on the menu bar. In both, F11 and Escape must still
// reach the viewer.
void tst_ImageViewer::escapeAfterTheMenu_data()
{
    QTest::addColumn<bool>("bPopup");
    QTest::newRow("File menu popped up and closed with Escape") << true;
    QTest::newRow("focus on the menu bar") << false;
}

void tst_ImageViewer::escapeAfterTheMenu()
{
    QFETCH(bool, bPopup);
    const QString path = writeImage(m_dir, QStringLiteral("menu.png"), QSize(64, 48));
    Viewer v;
    QVERIFY(v.show(path));
    // QApplication::focusWidget() gives a widget only while the window is active, and the keys
    // below are sent to that widget.
    QApplication::setActiveWindow(v.window.get());
    QVERIFY(QTest::qWaitForWindowActive(v.window.get()));
    QMenuBar *menuBar = v.window->menuBar();
    if (bPopup) {
        QMenu *fileMenu = v.window->menuBar()->actions().at(0)->menu();
        // The click goes to the middle of the menu's title, in the menu bar's own coordinates, and
        // opens the popup as a user would.
        QTest::mouseClick(menuBar, Qt::LeftButton, {},
                          menuBar->actionGeometry(fileMenu->menuAction()).center());
        // The cast gives both sides the same type, which the comparison macro requires.
        QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget *>(fileMenu));
        // The first Escape closes the menu, the second leaves the menu bar.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Both went to the menu, not to the window.
        QVERIFY(v.window->isVisible());
    } else {
        menuBar->setFocus();
    }
    // Keys go where the keyboard would send them: to whatever has focus.
    QVERIFY(QApplication::focusWidget());
    // Sending the key to the window itself would bypass the focus widget and miss a menu bar that
    // swallows it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    QTRY_VERIFY(v.window->isFullScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!v.window->isFullScreen());
    QVERIFY(v.window->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!v.window->isVisible());
}

void tst_ImageViewer::uprightPicture_data()
{
    QTest::addColumn<int>("orientation");
    // Runs through all eight values that the EXIF orientation tag defines.
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d", orientation) << orientation;
}

void tst_ImageViewer::uprightPicture()
{
    QFETCH(int, orientation);
    const QString path = m_dir.filePath(QStringLiteral("turned%1.jpg").arg(orientation));
    QVERIFY(
        orientedJpeg::writeFile(path, orientedJpeg::jpegBytes(orientedJpeg::quadrants(400, 200),
                                                              orientation, orientation % 2 == 0)));
    Viewer v;
    QVERIFY(v.show(path));
    // Orientations 5 to 8 include a quarter turn, so the stored 400x200 is shown as 200x400.
    // Values 1 to 4 keep the proportions.
    const QSize shown = orientation >= 5 ? QSize(200, 400) : QSize(400, 200);
    QCOMPARE(v.window->shownImage().size(), shown);
    QCOMPARE(v.label("dimensionsLabel"),
             QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height()));
    const QColor corner = v.window->shownImage().pixelColor(4, 4);
    // JPEG changes colours slightly, so the corner is compared with a tolerance. It is sampled a
    // few pixels inside the picture, well away from the other quadrants.
    QVERIFY2(orientedJpeg::near(corner, orientedJpeg::uprightTopLeft(orientation)),
             qPrintable(corner.name()));
    // The window is sized to the upright picture.
    QCOMPARE(v.canvas()->size(), shown);
}

void tst_ImageViewer::opensAtOnceAndDropsAClosedDecode()
{
    const QString path = writeImage(m_dir, QStringLiteral("later.png"), QSize(640, 480));
    auto decoder = std::make_shared<latchDecoder>();
    // Declared before both viewers, so it is destroyed after them. That also holds when a failed
    // check returns before the pool is taken away from the windows at the end.
    picturePool pool;
    pool.setDecoder(decoder);

    Viewer v;
    v.window->setPicturePool(&pool);
    v.window->loadFile(QFileInfo(path));
    // Viewer::show() would wait for the picture, which cannot come while the decoder is held, so
    // the steps are done one by one here.
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(decoder->waitForWaiting(1));
    QVERIFY(v.window->isDecoding());
    // The window is already on screen while its decode is still waiting, and the dimensions stay
    // blank until the picture is there.
    QVERIFY(v.label("dimensionsLabel").isEmpty());

    // A window closed before its picture came never takes it.
    Viewer closed;
    closed.window->setPicturePool(&pool);
    closed.window->loadFile(QFileInfo(path));
    closed.window->show();
    // The second window must have a decode of its own under way before it is closed, otherwise
    // there would be no late result to refuse.
    QVERIFY(decoder->waitForWaiting(2));
    closed.window->close();

    decoder->open();
    QVERIFY(waitForPicture(*v.window));
    // Waits until the closed window's decode is finished as well. Without this the null check
    // below could pass merely because the result had not arrived yet.
    QTRY_COMPARE(pool.pendingCount(), 0);
    QCOMPARE(v.window->shownImage().size(), QSize(640, 480));
    QCOMPARE(v.label("dimensionsLabel"), QStringLiteral("640 x 480"));
    QCOMPARE(v.canvas()->size(), QSize(640, 480)); // sized on arrival as at a first show
    QVERIFY(closed.window->shownImage().isNull());
    // Both windows let go of the pool, which is local to this test, before it is destroyed.
    v.window->setPicturePool(nullptr);
    closed.window->setPicturePool(nullptr);
}

namespace {

// The file's picture as the real decoder makes it, flagged as a RAW file's
// without an embedded preview when asked to.
class noPreviewDecoder : public pictureDecoder
{
public:
    explicit noPreviewDecoder(bool bNoPreview) : bNoPreview(bNoPreview) {}
    decodedPicture decode(const QString &path, int longSide,
                          const std::function<bool()> &abortCheck) const override
    {
        // The real decoding is left to the base class, so sizes and pixels are genuine and only
        // the flag differs.
        decodedPicture picture = pictureDecoder::decode(path, longSide, abortCheck);
        // Overwrites the flag in both directions, so the row with a preview does not depend on
        // what the base class reports for a PNG.
        picture.bNoPreview = bNoPreview;
        return picture;
    }

private:
    // Set once in the constructor and only read afterwards, as decode() is const.
    const bool bNoPreview;
};

} // namespace

void tst_ImageViewer::titleSaysWhenNoPreview_data()
{
    QTest::addColumn<bool>("bNoPreview");
    QTest::addColumn<QString>("title");
    QTest::newRow("with a preview") << false << QStringLiteral("Velumo Viewer - raw.png");
    QTest::newRow("without a preview")
        << true << QStringLiteral("Velumo Viewer - raw.png (no embedded preview)");
}

void tst_ImageViewer::titleSaysWhenNoPreview()
{
    QFETCH(bool, bNoPreview);
    QFETCH(QString, title);
    // Despite its name this is an ordinary PNG; the suffix in the title can come only from the
    // flag on the decoded picture, not from the file type.
    const QString path = writeImage(m_dir, QStringLiteral("raw.png"), QSize(320, 240));
    picturePool pool;
    pool.setDecoder(std::make_shared<noPreviewDecoder>(bNoPreview));
    Viewer v;
    v.window->setPicturePool(&pool);
    // Waits for the picture before the title is compared, since the flag is not known until
    // decoding is done.
    QVERIFY(v.show(path));
    QCOMPARE(v.window->shownImage().size(), QSize(320, 240));
    QCOMPARE(v.window->windowTitle(), title);
    // The pool is a local of this test, so the window is detached from it before both go out of
    // scope.
    v.window->setPicturePool(nullptr);
}

QTEST_MAIN(tst_ImageViewer)
#include "tst_imageviewer.moc"
