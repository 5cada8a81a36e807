#include "view/spherepainter.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <cmath>
#include <memory>

using namespace viewTest;

// The sphere: its fisheye arithmetic, its disc and clip, its halved pan, and
// the way back to the plane.
class tst_spherePainter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void radialDistance_data();
    void radialDistance();
    void cornersOnScreen_data();
    void cornersOnScreen();
    void clipsOnlyWhileSmall_data();
    void clipsOnlyWhileSmall();
    void blackOutsideTheDisc();
    void dragMovesHalfAsFar();
    void planeAgainWithSameCentreAndZoom();
    void seenOnlyInsideTheDisc();

private:
    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<velumoWidget> view;
    // A colour-mode view of `count` images; 300 give a map of side 20.
    void makeView(QSize size, int count = 300);
};

void tst_spherePainter::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid());
}

void tst_spherePainter::cleanup()
{
    view.reset();
    cacheDir.reset();
}

void tst_spherePainter::makeView(QSize size, int count)
{
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    QVERIFY(QMetaObject::invokeMethod(view.get(), "splashWindowShown"));
    view->resize(size);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    fillCollection(*view, count);
    view->setSortMode(velumoWidget::sortByColor, true);
}

void tst_spherePainter::radialDistance_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<bool>("bSecondPass");
    QTest::addColumn<double>("pixels");
    // n 20, p 25 (D 500): the plane would put r cells at 25 r pixels.
    QTest::newRow("r 1") << 1.0 << false << 63.9;
    QTest::newRow("r 2") << 2.0 << false << 124.3;
    QTest::newRow("r 5") << 5.0 << false << 235.3;
    QTest::newRow("r 9") << 9.0 << false << 274.6;
    QTest::newRow("r 10") << 10.0 << false << 277.1;
    QTest::newRow("r 1, recentring pass") << 1.0 << true << 54.8;
    QTest::newRow("r 5, recentring pass") << 5.0 << true << 232.3;
}

void tst_spherePainter::radialDistance()
{
    QFETCH(double, r);
    QFETCH(bool, bSecondPass);
    QFETCH(double, pixels);
    // Along a diagonal too: the distance depends on r only.
    const double along = r * spherePainter::scale(r, 0, 20, 25, bSecondPass);
    const double diagonal = r * spherePainter::scale(r / std::sqrt(2.0), r / std::sqrt(2.0), 20, 25, bSecondPass);
    QVERIFY2(qAbs(along - pixels) < 0.05, qPrintable(QString::number(along)));
    QVERIFY(qAbs(diagonal - along) < 1e-9);
    QCOMPARE(spherePainter::scale(0, 0, 20, 25, bSecondPass), 0.0);
}

void tst_spherePainter::cornersOnScreen_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("x");
    // In a 500 x 500 widget the centre (10, 10) is corner (10, 10) of the
    // window; corner 10 + r of that row lies r cells to the right.
    QTest::newRow("r 0, the widget centre") << 10 << 250;
    QTest::newRow("r 1") << 11 << 250 + 64;
    QTest::newRow("r 5") << 15 << 250 + 235;
    QTest::newRow("r 9") << 19 << 250 + 275;
    QTest::newRow("r 10") << 20 << 250 + 277;
    QTest::newRow("r 1 left") << 9 << 250 - 64;
}

void tst_spherePainter::cornersOnScreen()
{
    QFETCH(int, column);
    QFETCH(int, x);
    makeView(QSize(500, 500));
    QCOMPARE(view->collection.counts().mapSide, 20);
    view->enableSphere(true, true);
    view->grab();
    imageCollection::lockedView images = view->collection.locked();
    QCOMPARE(images.screenXGrid().at(column, 10), x);
    QCOMPARE(images.screenYGrid().at(column, 10), 250);
}

void tst_spherePainter::clipsOnlyWhileSmall_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("stepsIn");
    QTest::addColumn<bool>("bClips");
    QTest::newRow("square, zoom 1") << QSize(500, 500) << 0 << true;
    QTest::newRow("square, zoom 1.95") << QSize(500, 500) << 7 << true;
    QTest::newRow("square, zoom 2.14") << QSize(500, 500) << 8 << false;
    QTest::newRow("wide, zoom 2.14") << QSize(1000, 500) << 8 << true;
    QTest::newRow("wide, zoom 4.18") << QSize(1000, 500) << 15 << false;
}

void tst_spherePainter::clipsOnlyWhileSmall()
{
    QFETCH(QSize, size);
    QFETCH(int, stepsIn);
    QFETCH(bool, bClips);
    double zoom = 1;
    for (int i = 0; i < stepsIn; ++i)
        zoom *= 1.1;
    QCOMPARE(spherePainter::clipsToDisc(size, zoom), bClips);
    QCOMPARE(spherePainter::diameter(size, zoom), int(std::min(size.width(), size.height()) * zoom));
}

void tst_spherePainter::blackOutsideTheDisc()
{
    makeView(QSize(900, 500));
    view->setBackgroundColor(QColor(30, 90, 150));
    view->enableSphere(true, true);
    const QImage shot = view->grab().toImage();
    // The disc of diameter 500 from (200, 0): black beside it and in the corners.
    QCOMPARE(shot.pixelColor(100, 250), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(215, 15), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(800, 250), QColor(Qt::black));
    // The widget centre is a corner where four cells meet: the gap shows the disc.
    QCOMPARE(shot.pixelColor(450, 250), QColor(30, 90, 150));
    // Thumbnails near the rim are clipped to the disc.
    QCOMPARE(shot.pixelColor(201, 250 - 200), QColor(Qt::black));

    // Back on the plane the same pixels show the map again.
    view->enableSphere(false, true);
    const QImage plane = view->grab().toImage();
    QVERIFY(plane.pixelColor(100, 250) != QColor(Qt::black));
}

void tst_spherePainter::dragMovesHalfAsFar()
{
    makeView(QSize(500, 500));
    view->grab();
    const QPointF start = view->paintedView().colorCenter;
    drag(*view, QPoint(250, 250), QPoint(290, 270));
    const QPointF onPlane = view->paintedView().colorCenter - start;
    QVERIFY(qAbs(onPlane.x() + 40 / 25.0) < 1e-9);
    QVERIFY(qAbs(onPlane.y() + 20 / 25.0) < 1e-9);

    view->enableSphere(true, true);
    const QPointF before = view->paintedView().colorCenter;
    drag(*view, QPoint(250, 250), QPoint(290, 270));
    const QPointF onSphere = view->paintedView().colorCenter - before;
    QVERIFY(qAbs(onSphere.x() - onPlane.x() / 2) < 1e-9);
    QVERIFY(qAbs(onSphere.y() - onPlane.y() / 2) < 1e-9);
}

void tst_spherePainter::planeAgainWithSameCentreAndZoom()
{
    makeView(QSize(600, 500));
    view->grab();
    drag(*view, QPoint(300, 250), QPoint(340, 230));
    for (int i = 0; i < 3; ++i)
        view->zoomIn(true);
    const QPointF centre = view->paintedView().colorCenter;
    const double zoom = view->paintedView().zoom;
    const QImage planeBefore = view->grab().toImage();

    view->enableSphere(true, true);
    QCOMPARE(view->paintedView().colorCenter, centre);
    view->enableSphere(false, true);
    QCOMPARE(view->paintedView().colorCenter, centre);
    QCOMPARE(view->paintedView().zoom, zoom);
    QCOMPARE(view->grab().toImage(), planeBefore);
}

void tst_spherePainter::seenOnlyInsideTheDisc()
{
    makeView(QSize(900, 500));
    view->enableSphere(true, true);
    view->grab();
    // Map cell (0, 0), the window's top-left cell about 13 cells out, is
    // squeezed just outside the rim: drawn (the clip hides it) but not seen.
    // The cell at the centre is seen.
    const viewState &state = view->paintedView();
    QVERIFY(state.bOverviewShown);
    QVERIFY(isDrawn(*view, entryAt(*view, 0)));
    QCOMPARE(int(state.seenCells.at(0)), 0);
    QCOMPARE(int(state.seenCells.at(10 * 20 + 10)), 1);
    view->enableSphere(false, true);
    QCOMPARE(int(view->paintedView().seenCells.at(0)), 1);
}

QTEST_MAIN(tst_spherePainter)
#include "tst_spherepainter.moc"
