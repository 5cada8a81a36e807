/*
 * Drives an ImageCanvas without a surrounding window: images built in memory go in, calls and
 * hand-made mouse and wheel events act on them, and zoom, pan offset, rotation, cursor and painted
 * pixels are read back. The events are delivered synchronously, so the checks can follow directly;
 * just the repaint test has to show its canvas and wait. Many tests begin from a known fit zoom
 * and take eight steps of 1.1, a factor of 2.14358881, which is where the long decimal
 * expectations come from. Each test builds its own canvas, so none depends on another's state.
 */
#include "viewertestfiles.h"
#include "viewers/imagecanvas.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

using viewerTestFiles::PaintCounter;

namespace {

QImage solidImage(int w, int h)
{
    // A QImage made from a size starts with uninitialised pixels, so it has to be filled before
    // use.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image;
}

// Four quadrants in four colours; they meet at the image's centre.
QImage quadrantImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    // The right and lower rectangles take the remainder, not another half, so odd sizes leave no
    // unpainted strip: a width of 5 splits into 2 and 3.
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// Delivers one mouse event directly to the widget, which therefore need not be shown. The button
// argument is the one that changed, while buttons holds those still down after the event.
void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

void drag(QWidget *w, Qt::MouseButton button, QPoint from, QPoint to)
{
    sendMouse(w, QEvent::MouseButtonPress, from, button, button);
    // A move changes no button and so reports NoButton, with the dragged one in the held set. The
    // release that follows has an empty held set, since its button is already up.
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

void rotate(ImageCanvas &canvas, int quarterTurns)
{
    // The sign picks the direction: at most one of the two loops runs, and 0 turns leaves the
    // canvas untouched.
    for (int i = 0; i < quarterTurns; ++i)
        canvas.rotateClockwise();
    for (int i = 0; i > quarterTurns; --i)
        canvas.rotateCounterclockwise();
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class tst_ImageCanvas : public QObject
{
    Q_OBJECT

private slots:
    void zoomInStepsUpToSixteen();
    void zoomOut_data();
    void zoomOut();
    void fitZoom_data();
    void fitZoom();
    void panLimits_data();
    void panLimits();
    void zoomChangesKeepPanWithinLimits();
    void onlyLeftButtonDrags();
    void wheel_data();
    void wheel();
    void imageCentreFollowsPan_data();
    void imageCentreFollowsPan();
};

// From 1.0 each step multiplies the zoom by 1.1. Step 29 gives about 15.86 and is still a plain
// power; step 30 would give about 17.45, so the zoom stops at 16.
void tst_ImageCanvas::zoomInStepsUpToSixteen()
{
    ImageCanvas canvas;
    canvas.resize(400, 300);
    canvas.setImage(solidImage(200, 100));
    canvas.setFitToWindow(false);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));

    for (int step = 1; step < 30; ++step) {
        canvas.zoomIn();
        QVERIFY2(qFuzzyCompare(canvas.zoom(), std::pow(1.1, step)),
                 qPrintable(QString::number(step)));
    }
    QVERIFY(!canvas.isFitToWindow());
    canvas.zoomIn();
    QCOMPARE(canvas.zoom(), 16.0);

    PaintCounter counter;
    canvas.installEventFilter(&counter);
    // Repaints left over from the earlier steps are flushed before the counter is cleared.
    // Otherwise they would be counted against the zoomIn() that must change nothing and paint
    // nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    counter.paints = 0;
    canvas.zoomIn();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(canvas.zoom(), 16.0);
    QCOMPARE(counter.paints, 0);

    // Shows that the counter does see paints, so the zero above is not merely a filter that
    // receives nothing.
    canvas.zoomOut();
    QTRY_VERIFY(counter.paints > 0);
}

void tst_ImageCanvas::zoomOut_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("canvasSize");
    QTest::addColumn<double>("fittedZoom");
    QTest::addColumn<double>("zoomedOut");

    // Each canvas is sized so that fitting gives the starting zoom, here 130 / 1000 = 0.13. A step
    // of 0.9 would give 0.117, or 117 pixels on the longer side, so the zoom stops at 128 / 1000.
    QTest::newRow("1000x500 at 0.13 stops at 128 pixels")
        << QSize(1000, 500) << QSize(130, 400) << 0.13 << 0.128;
    QTest::newRow("1000x500 at 0.5 shrinks by a tenth")
        << QSize(1000, 500) << QSize(500, 400) << 0.5 << 0.45;
    // The longer side is already below 128 pixels, so the lower limit is the image's own size and
    // the step changes nothing.
    QTest::newRow("100x80 at 1.0 stays at its own size")
        << QSize(100, 80) << QSize(400, 400) << 1.0 << 1.0;
    QTest::newRow("portrait 300x1000 at 0.14 stops at 128 pixels high")
        << QSize(300, 1000) << QSize(400, 140) << 0.14 << 0.128;
}

void tst_ImageCanvas::zoomOut()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, canvasSize);
    QFETCH(double, fittedZoom);
    QFETCH(double, zoomedOut);

    ImageCanvas canvas;
    canvas.resize(canvasSize);
    canvas.setImage(solidImage(imageSize.width(), imageSize.height()));
    canvas.setFitToWindow(true);
    QCOMPARE(canvas.zoom(), fittedZoom);

    canvas.zoomOut();
    QCOMPARE(canvas.zoom(), zoomedOut);
    QVERIFY(!canvas.isFitToWindow());
}

void tst_ImageCanvas::fitZoom_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("quarterTurns");
    QTest::addColumn<double>("expected");

    // All in a 1000x800 canvas.
    QTest::newRow("400x300 is never enlarged") << QSize(400, 300) << 0 << 1.0;
    QTest::newRow("400x300 turned clockwise") << QSize(400, 300) << 1 << 1.0;
    QTest::newRow("4000x1000 fits the width") << QSize(4000, 1000) << 0 << 0.25;
    // Turned, the image takes up 1000x4000, so the height decides: min(1000 / 1000, 800 / 4000) =
    // 0.2. Upright it is min(1000 / 4000, 800 / 1000) = 0.25.
    QTest::newRow("4000x1000 turned clockwise fits the height") << QSize(4000, 1000) << 1 << 0.2;
    QTest::newRow("4000x1000 turned counterclockwise") << QSize(4000, 1000) << -1 << 0.2;
    QTest::newRow("4000x1000 upside down") << QSize(4000, 1000) << 2 << 0.25;
}

void tst_ImageCanvas::fitZoom()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, quarterTurns);
    QFETCH(double, expected);

    ImageCanvas canvas;
    canvas.resize(1000, 800);
    canvas.setImage(solidImage(imageSize.width(), imageSize.height()));
    // Zooming in leaves fit mode, so the rows with a turn prove that rotating switches it back on.
    // The row without a turn has to switch it on itself.
    canvas.zoomIn();
    rotate(canvas, quarterTurns);
    if (quarterTurns == 0)
        canvas.setFitToWindow(true);

    QVERIFY(canvas.isFitToWindow());
    // In C++ the remainder of a negative number is negative, hence the added 360: one turn
    // counterclockwise gives -90, then 270.
    QCOMPARE(canvas.rotation(), ((quarterTurns * 90) % 360 + 360) % 360);
    QCOMPARE(canvas.zoom(), expected);

    // A resized window refits only in fit-to-window mode.
    canvas.resize(500, 400);
    canvas.refit();
    // Half the canvas halves a fit zoom below 1.0, for example 0.25 to 0.125. The 400x300 image
    // still fits into 500x400 either way round and stays at 1.0.
    QCOMPARE(canvas.zoom(), expected == 1.0 ? 1.0 : expected / 2);
    canvas.originalSize();
    canvas.resize(1000, 800);
    canvas.refit();
    QCOMPARE(canvas.zoom(), 1.0);
}

void tst_ImageCanvas::panLimits_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("quarterTurns");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<QPointF>("expected");

    // A 1000x800 canvas, zoomed in eight steps from the fit zoom (1.0, or 0.8 turned):
    // 1000x500 at 2.1436 shows 2143.6 x 1071.8, so the offsets stay within +-571.8 / +-135.9.
    QTest::newRow("far right and down stops at the limits")
        << QSize(1000, 500) << 0 << QPoint(2000, 2000) << QPointF(571.794405, 135.8972025);
    QTest::newRow("far left and up stops at the limits")
        << QSize(1000, 500) << 0 << QPoint(-2000, -2000) << QPointF(-571.794405, -135.8972025);
    QTest::newRow("a short drag moves by the mouse distance")
        << QSize(1000, 500) << 0 << QPoint(40, -30) << QPointF(40, -30);
    QTest::newRow("1000x300 shown lower than the canvas pans only sideways")
        << QSize(1000, 300) << 0 << QPoint(2000, 2000) << QPointF(571.794405, 0);
    // Turned, 500x1000 fits at 0.8 and ends at 1.714871. It is then 857 pixels wide, narrower than
    // the canvas, so x stays 0, while y may reach (1714.871 - 800) / 2 = 457.4355.
    QTest::newRow("1000x500 turned clockwise pans only vertically")
        << QSize(1000, 500) << 1 << QPoint(2000, -2000) << QPointF(0, -457.435524);
}

void tst_ImageCanvas::panLimits()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, quarterTurns);
    QFETCH(QPoint, move);
    QFETCH(QPointF, expected);

    ImageCanvas canvas;
    canvas.resize(1000, 800);
    canvas.setImage(solidImage(imageSize.width(), imageSize.height()));
    canvas.setFitToWindow(true);
    rotate(canvas, quarterTurns);
    for (int i = 0; i < 8; ++i)
        canvas.zoomIn();

    const QPoint start(500, 400);
    drag(&canvas, Qt::LeftButton, start, start + move);
    QCOMPARE(canvas.panOffset().x(), expected.x());
    QCOMPARE(canvas.panOffset().y(), expected.y());
}

// A zoom change has to pull an existing pan back inside the new limits, or the image would stay
// pushed away from the canvas edge after shrinking.
void tst_ImageCanvas::zoomChangesKeepPanWithinLimits()
{
    ImageCanvas canvas;
    canvas.resize(1000, 800);
    canvas.setImage(solidImage(1000, 500));
    canvas.setFitToWindow(true);
    for (int i = 0; i < 8; ++i)
        canvas.zoomIn();
    drag(&canvas, Qt::LeftButton, QPoint(500, 400), QPoint(2500, 2400));
    QCOMPARE(canvas.panOffset(), QPointF(571.794405, 135.8972025));

    // 1.9292 shows 1929.2 x 964.6.
    canvas.zoomOut();
    // The limits shrink with the zoom: (1929.229929 - 1000) / 2 and (964.614965 - 800) / 2.
    QCOMPARE(canvas.panOffset(), QPointF(464.6149645, 82.30748225));

    // At its own size the image is exactly as wide as the canvas and lower than it.
    canvas.originalSize();
    QCOMPARE(canvas.zoom(), 1.0);
    QCOMPARE(canvas.panOffset(), QPointF(0, 0));

    for (int i = 0; i < 8; ++i)
        canvas.zoomIn();
    // This pan of (-200, -100) lies within the limits, so its return to zero comes from leaving
    // fit mode and not from clamping at the edge.
    drag(&canvas, Qt::LeftButton, QPoint(500, 400), QPoint(300, 300));
    canvas.setFitToWindow(false);
    QCOMPARE(canvas.panOffset(), QPointF(0, 0));
}

void tst_ImageCanvas::onlyLeftButtonDrags()
{
    ImageCanvas canvas;
    canvas.resize(1000, 800);
    canvas.setImage(solidImage(1000, 500));
    for (int i = 0; i < 8; ++i)
        canvas.zoomIn();
    // The two hand cursors are told apart by pixmap size alone, 16x16 open and 15x15 grabbing.
    const QSize openHand = canvas.cursor().pixmap().size();

    drag(&canvas, Qt::RightButton, QPoint(500, 400), QPoint(600, 450));
    QCOMPARE(canvas.panOffset(), QPointF(0, 0));
    drag(&canvas, Qt::MiddleButton, QPoint(500, 400), QPoint(600, 450));
    QCOMPARE(canvas.panOffset(), QPointF(0, 0));

    // The grabbing hand shows from the left press to its release.
    sendMouse(&canvas, QEvent::MouseButtonPress, QPoint(500, 400), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(canvas.cursor().pixmap().size(), QSize(15, 15));
    sendMouse(&canvas, QEvent::MouseMove, QPoint(510, 390), Qt::NoButton, Qt::LeftButton);
    // A second button held as well stops the drag from moving.
    sendMouse(&canvas, QEvent::MouseMove, QPoint(560, 350), Qt::NoButton,
              Qt::LeftButton | Qt::RightButton);
    // Only the first move counts, (510, 390) - (500, 400). The move to (560, 350) came with two
    // buttons held.
    QCOMPARE(canvas.panOffset(), QPointF(10, -10));
    sendMouse(&canvas, QEvent::MouseButtonRelease, QPoint(560, 350), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas.cursor().pixmap().size(), openHand);
    QCOMPARE(openHand, QSize(16, 16));

    // Moving without a button after the release pans nothing.
    sendMouse(&canvas, QEvent::MouseMove, QPoint(700, 500), Qt::NoButton, Qt::NoButton);
    QCOMPARE(canvas.panOffset(), QPointF(10, -10));
}

void tst_ImageCanvas::wheel_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<Qt::ScrollPhase>("phase");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("zoomed");

    // A 1000x500 image fitted at 1.0 in a 1000x800 canvas.
    QTest::newRow("towards the user zooms in")
        << QPoint(0, -120) << Qt::NoScrollPhase << 1.1 << true;
    QTest::newRow("away from the user zooms out")
        << QPoint(0, 120) << Qt::NoScrollPhase << 0.9 << true;
    // The size of the delta does not scale the step: -15 zooms by the same 1.1 as a full -120
    // notch. Only its sign matters.
    QTest::newRow("a small touchpad step towards the user zooms in")
        << QPoint(0, -15) << Qt::ScrollUpdate << 1.1 << true;
    QTest::newRow("a horizontal scroll leaves the zoom alone")
        << QPoint(120, 0) << Qt::NoScrollPhase << 1.0 << false;
    QTest::newRow("the end of a touchpad gesture leaves the zoom alone")
        << QPoint(0, 0) << Qt::ScrollEnd << 1.0 << false;
}

void tst_ImageCanvas::wheel()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(Qt::ScrollPhase, phase);
    QFETCH(double, expected);
    QFETCH(bool, zoomed);

    ImageCanvas canvas;
    canvas.resize(1000, 800);
    canvas.setImage(solidImage(1000, 500));
    canvas.setFitToWindow(true);
    QSignalSpy spy(&canvas, &ImageCanvas::wheelZoomed);

    const QPointF pos(500, 400);
    QWheelEvent event(pos, canvas.mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QCoreApplication::sendEvent(&canvas, &event);

    QVERIFY(qFuzzyCompare(canvas.zoom(), expected));
    // A wheel step that zooms must also leave fit mode and emit the signal exactly once. One that
    // does not must do neither.
    QCOMPARE(canvas.isFitToWindow(), !zoomed);
    QCOMPARE(spy.size(), zoomed ? 1 : 0);
}

void tst_ImageCanvas::imageCentreFollowsPan_data()
{
    QTest::addColumn<int>("quarterTurns");

    QTest::newRow("upright") << 0;
    QTest::newRow("turned clockwise") << 1;
    QTest::newRow("upside down") << 2;
    QTest::newRow("turned counterclockwise") << -1;
}

void tst_ImageCanvas::imageCentreFollowsPan()
{
    QFETCH(int, quarterTurns);

    ImageCanvas canvas;
    canvas.resize(300, 300);
    canvas.setImage(quadrantImage(240, 160));
    rotate(canvas, quarterTurns);
    canvas.setFitToWindow(true);
    // 2.14 shows 514 x 343 (or 343 x 514 turned): larger than the canvas on both axes.
    for (int i = 0; i < 8; ++i)
        canvas.zoomIn();
    // The drag of (30, -15) stays within the limits of about 107 and 21 pixels, or 21 and 107 when
    // turned, so the pan is not clamped.
    drag(&canvas, Qt::LeftButton, QPoint(150, 150), QPoint(180, 135));
    const QPointF pan = canvas.panOffset();
    QVERIFY(pan.x() != 0 && pan.y() != 0);

    const QImage shot = canvas.grab().toImage();
    const QPointF centre = QPointF(150, 150) + pan;
    const int angle = ((quarterTurns * 90) % 360 + 360) % 360;
    // Turns a step on screen back into the image's own axes. After one clockwise turn the step (6,
    // -6), up and to the right, maps to (-6, -6), the top left quadrant, so red is expected there.
    const QTransform toImage = QTransform().rotate(-angle);
    for (const QPoint step : {QPoint(-6, -6), QPoint(6, -6), QPoint(-6, 6), QPoint(6, 6)}) {
        const QPointF inImage = toImage.map(QPointF(step));
        const bool right = inImage.x() > 0;
        const bool below = inImage.y() > 0;
        const QColor expected =
            below ? (right ? Qt::yellow : Qt::blue) : (right ? Qt::green : Qt::red);
        // Six pixels from the centre keeps the samples off the seam, where scaling may blend two
        // colours, yet close enough to notice a centre that is misplaced by more than that.
        const QPoint at = (centre + QPointF(step)).toPoint();
        QCOMPARE(shot.pixelColor(at), expected);
    }
}

// Supplies main() with the application object that widgets need. The .moc include has to come
// after the class, because Q_OBJECT is used in a source file here.
QTEST_MAIN(tst_ImageCanvas)
#include "tst_imagecanvas.moc"
