/*
 * Checks the sorting view by what it paints and reports: where pictures land, what a point on
 * screen hits, how zoom and mode switches move things, and which states a load, sort and save pass
 * through. Most tests call makeView() for a fixed size and mode and fillCollection() for ready
 * entries, then grab() to force a paint; positions and hits are read from that paint, so a grab
 * has to come before them. Slots are called by name to stand in for worker signals. The last test
 * runs the real worker on JPEG files, with a cache folder shared by two views in turn.
 */
#include "../pipeline/latchdecoder.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"
#include "view/sortarrangement.h"
#include "pipeline/signalrelay.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <memory>
#include <thread>

using namespace viewTest;

class tst_velumoWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void colourPlaneWindow();
    void colourPlaneOnTallWidget();
    void splashForOneSecondAfterFirstPaint();
    void progressSlots();
    void oneEntryGeometryAndFocusFrame();
    void gridAtZoomOneSitsTopLeft();
    void zoomAboutMouse_data();
    void zoomAboutMouse();
    void zoomStaysWithinBounds();
    void modeSwitchKeepsFocusedImage();
    void sharperPictureWithoutWaiting();
    void overviewWhenNotAllOnScreen_data();
    void overviewWhenNotAllOnScreen();
    void tooManyImagesForTheWidget();
    void smallDrawingsFollowTheThumbnail();
    void focusFrameAroundAFlatPicture();
    void selectionMarkInTheTextColour_data();
    void selectionMarkInTheTextColour();
    void nothingHitBehindAPlaceholder_data();
    void nothingHitBehindAPlaceholder();
    void hideShowAllResort();
    void resortPurgesRemoved();
    void colourSortCompletedAfterHideDoesNotSave();
    void loadSortSaveWithRealWorker();

private:
    std::unique_ptr<QTemporaryDir> cacheDir;
    // Empty after init(): tests differ in size, mode and splash, so each builds its own view. It
    // is destroyed before cacheDir, in which it keeps its cache.
    std::unique_ptr<velumoWidget> view;
    void makeView(int width, int height, int mode);
};

void tst_velumoWidget::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid());
}

void tst_velumoWidget::cleanup()
{
    view.reset();
    cacheDir.reset();
}

void tst_velumoWidget::makeView(int width, int height, int mode)
{
    // The cache folder stays the same for all views built within one test, so a second makeView()
    // finds the arrangement that the first view stored.
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    // The splash would be painted in place of the images during the first second.
    view->bShowSplash = false;
    // Set directly, before the first paint, so the view starts in this mode instead of switching
    // to it from another one.
    view->currentSortMode = view->previousSortMode = mode;
    view->resize(width, height);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void tst_velumoWidget::colourPlaneWindow()
{
    makeView(900, 600, velumoWidget::sortByColor);
    fillCollection(*view, 100);
    QCOMPARE(view->collection.counts().mapSide, 12);
    view->grab();

    // The shorter side sets the pitch: 600 pixels for 12 map cells gives 50. The plane is 600 wide
    // and is centred in the 900, so it starts at x = 150.
    QCOMPARE(view->paintedView().colorPitch, 50.0);
    QCOMPARE(view->paintedView().colorCenter, QPointF(6, 6));
    {
        // The collection stays locked as long as this object lives. The block ends the lock before
        // the helpers further down look into the collection.
        imageCollection::lockedView images = view->collection.locked();
        const Array2D &xs = images.screenXGrid();
        const Array2D &ys = images.screenYGrid();
        QCOMPARE(xs.at(0, 0), 150);
        // 150 + 13 * 50 = 800: the grid reaches one cell beyond the twelve of the map.
        QCOMPARE(xs.at(13, 0), 800);
        QCOMPARE(ys.at(0, 0), 0);
        QCOMPARE(ys.at(0, 13), 650);
    }
    // 12 columns times 13 rows, the thirteenth being the repeated one.
    QCOMPARE(view->paintedView().visibleCellCount, 156);
    QVERIFY(!view->paintedView().bOverviewShown);

    // Cell box 45: the 128 x 96 thumbnail is 45 x 34 at offsets 3, 8.
    imageEntry *topLeft = entryAt(*view, 0);
    QVERIFY(isDrawn(*view, topLeft));
    // 128 x 96 shrunk to 45 wide is 33.75 high, rounded to 34. Centred in the cell that leaves (50
    // - 45) / 2 = 2.5, rounded to 3, and (50 - 34) / 2 = 8.
    QCOMPARE(drawnRect(*view, topLeft), QRect(QPoint(153, 8), QPoint(197, 41)));
    // Row 12 of the window repeats map row 0 just below the bottom edge.
    QVERIFY(isDrawnTwice(*view, topLeft));
    // Twelve rows of 50 further down: 8 + 600 = 608.
    QCOMPARE(secondDrawnRect(*view, topLeft), QRect(QPoint(153, 608), QPoint(197, 641)));
    // Columns 0 to 11 only: map column 11 is drawn once, at the right.
    imageEntry *lastColumn = entryAt(*view, 23);
    QVERIFY(!isDrawnTwice(*view, lastColumn));
    // Index 23 is column 11 of row 1, so its left edge is 150 + 11 * 50 + 3 = 703.
    QCOMPARE(drawnRect(*view, lastColumn).left(), 703);
    QCOMPARE(entryHitAt(*view, QPoint(160, 20)), topLeft);
    // The repeated copy leads to the same entry as the first one.
    QCOMPARE(entryHitAt(*view, QPoint(160, 620)), topLeft);
    QCOMPARE(entryHitAt(*view, QPoint(153, 20)), nullptr); // the picture's first column does not count
    QCOMPARE(entryHitAt(*view, QPoint(100, 20)), nullptr);
}

void tst_velumoWidget::colourPlaneOnTallWidget()
{
    makeView(600, 900, velumoWidget::sortByColor);
    fillCollection(*view, 100);
    view->grab();
    // The row rule: rows 0 to 11 once, columns 0 to 12 with map column 0 repeated at the right.
    QCOMPARE(view->paintedView().colorPitch, 50.0);
    // The same 156 cells as on the wide view, here as 13 columns times 12 rows.
    QCOMPARE(view->paintedView().visibleCellCount, 156);
    imageEntry *firstColumn = entryAt(*view, 12);
    QVERIFY(isDrawnTwice(*view, firstColumn));
    QCOMPARE(secondDrawnRect(*view, firstColumn).left() - drawnRect(*view, firstColumn).left(), 600);
    // Index 97 is in row 8, the last one that 100 images reach. Column 1 keeps it clear of the
    // repeated column 0, so a second copy could only come from a repeated row.
    imageEntry *lastRow = entryAt(*view, 8 * 12 + 1);
    QVERIFY(isDrawn(*view, lastRow));
    QVERIFY(!isDrawnTwice(*view, lastRow));
}

void tst_velumoWidget::splashForOneSecondAfterFirstPaint()
{
    // Built without makeView(), which would switch the splash off.
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    QVERIFY(view->bShowSplash);
    QVERIFY(!view->splashImage.isNull());
    // Half the splash's size: it is shrunk to fit with its aspect ratio.
    view->resize(view->splashImage.size() / 2);
    // This grab is the first paint, from which the splash time runs; hence the splash is still on
    // right after it and gone a little later.
    const QImage shot = view->grab().toImage();
    const QImage expected = view->splashImage.scaled(view->size(), Qt::KeepAspectRatio);
    // Compares only whether the centre differs from the background in both images, not the exact
    // colours.
    QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2).rgb() !=
                 view->backgroundColor.rgb(),
             expected.pixelColor(expected.width() / 2, expected.height() / 2).rgb() !=
                 view->backgroundColor.rgb());
    QVERIFY(view->bShowSplash);
    QTRY_VERIFY_WITH_TIMEOUT(!view->bShowSplash, 3000);
}

void tst_velumoWidget::progressSlots()
{
    makeView(400, 300, velumoWidget::sortByName);
    fillCollection(*view, 20);
    QSignalSpy changed(view.get(), &velumoWidget::stateChanged);
    // Called by name, so the slot need not be accessible from here; the result is false if there
    // is no such slot. View and test share a thread, so the call has taken effect when it returns.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "loadingStarted"));
    QCOMPARE(view->workState(), int(velumoWidget::loading));
    QCOMPARE(view->statusText(), QStringLiteral("loading 20 images... Press ESC to abort..."));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "savingStarted"));
    QCOMPARE(view->statusText(), QStringLiteral("saving thumbs database..."));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "saveCompleted"));
    QCOMPARE(view->statusText(), QStringLiteral("Ready..."));
    // One report for each of the three states: loading, saving and ready.
    QCOMPARE(changed.count(), 3);

    // A placement in a grid mode does not touch the map cells.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "newColorSort"));
    imageEntry *first = entryAt(*view, 0);
    QCOMPARE(view->collection.locked().positionAt(0, 0), first);

    // An aborted load waits for the next load with an empty collection.
    QSignalSpy hidden(view.get(), &velumoWidget::imagesHidden);
    QVERIFY(QMetaObject::invokeMethod(view.get(), "loadAborted"));
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    QCOMPARE(view->collection.entryCount(), 0);
    QCOMPARE(view->collection.counts().mapSide, 0);
    QCOMPARE(hidden.count(), 1);
    // Painting must cope with an empty collection, where the map side is 0.
    view->grab();
}

void tst_velumoWidget::oneEntryGeometryAndFocusFrame()
{
    makeView(200, 200, velumoWidget::sortByName);
    fillCollection(*view, 1);
    imageEntry *entry = entryAt(*view, 0);
    view->grab();
    focusOn(*view, entry);
    const QImage shot = view->grab().toImage();
    // A single image gets half the shorter side, 200 / 2 = 100, not the whole view.
    QCOMPARE(view->paintedView().gridPitch, 100.0);
    // The box is nine tenths of the cell, 90, and 128 x 96 becomes 90 x 68 in it. The offsets are
    // (100 - 90) / 2 = 5 and (100 - 68) / 2 = 16.
    QCOMPARE(drawnRect(*view, entry), QRect(QPoint(5, 16), QPoint(94, 83)));
    QCOMPARE(view->paintedView().focusScreenPos, QPoint(0, 0));

    // Border 8 around the 90 x 68 picture: black and white stripes above it.
    int dark = 0, light = 0;
    // Row 12 lies in the middle of the border, which covers rows 8 to 15 above the picture. The 70
    // pixels must contain enough of both stripe colours.
    for (int x = 10; x < 80; ++x) {
        const int grey = qGray(shot.pixel(x, 12));
        dark += grey < 40;
        light += grey > 215;
    }
    QVERIFY2(dark > 5 && light > 5, "focus frame stripes missing");
    // A click beside the picture drops the focus: the same place shows the background.
    click(*view, QPoint(150, 150));
    QCOMPARE(focusedEntry(*view), nullptr);
    const QImage plain = view->grab().toImage();
    // This point was part of the frame while the image had the focus.
    QCOMPARE(plain.pixelColor(40, 12), view->backgroundColor);
}

void tst_velumoWidget::gridAtZoomOneSitsTopLeft()
{
    makeView(800, 600, velumoWidget::sortByName);
    fillCollection(*view, 100);
    view->grab();
    // Cell 66, 12 x 9 slots; the 59 x 44 picture at offsets 4, 11.
    QCOMPARE(view->paintedView().gridPitch, 66.0);
    QCOMPARE(drawnRect(*view, entryAt(*view, 0)).topLeft(), QPoint(4, 11));
    // 13 = 12 + 1, the second column of the second row.
    QCOMPARE(drawnRect(*view, entryAt(*view, 13)).topLeft(), QPoint(66 + 4, 66 + 11));
    // 99 = 8 * 12 + 3, so column 3 of row 8.
    QCOMPARE(drawnRect(*view, entryAt(*view, 99)).topLeft(), QPoint(3 * 66 + 4, 8 * 66 + 11));

    drag(*view, QPoint(300, 300), QPoint(340, 325));
    drag(*view, QPoint(300, 300), QPoint(260, 275));
    QCOMPARE(drawnRect(*view, entryAt(*view, 0)).topLeft(), QPoint(4, 11));
}

void tst_velumoWidget::zoomAboutMouse_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QPoint>("mouse");
    // The mouse has to be on a picture. In the colour plane (520 - 100) / 50 puts it in column 8
    // and 230 / 50 in row 4.
    QTest::newRow("colour plane") << int(velumoWidget::sortByColor) << QPoint(520, 230);
    // In the grid 350 / 66 gives column 5 and 300 / 66 gives row 4.
    QTest::newRow("name grid") << int(velumoWidget::sortByName) << QPoint(350, 300);
}

void tst_velumoWidget::zoomAboutMouse()
{
    QFETCH(int, mode);
    QFETCH(QPoint, mouse);
    makeView(800, 600, mode);
    fillCollection(*view, 100);
    // Zooming keeps the point under the mouse in place, so the view must have received a mouse
    // position before the first step.
    hover(*view, mouse);
    view->grab();
    imageEntry *under = entryHitAt(*view, mouse);
    QVERIFY(under);
    const QRect before = drawnRect(*view, under);
    // The mouse position as a fraction of the picture's size. This can be compared across zoom
    // levels, while pixel distances grow with the picture.
    const QPointF relative((mouse.x() - before.left()) / double(before.width()),
                           (mouse.y() - before.top()) / double(before.height()));
    for (int i = 0; i < 12; ++i) {
        view->zoomIn(true);
        QCOMPARE(entryHitAt(*view, mouse), under);
    }
    // Twelve steps of 1.1 give 3.14.
    QVERIFY(view->paintedView().zoom > 3);
    const QRect after = drawnRect(*view, under);
    QVERIFY(after.width() > 3 * before.width());
    // A tenth of the picture is allowed for, since rectangles are rounded to whole pixels at every
    // step.
    QVERIFY(qAbs((mouse.x() - after.left()) / double(after.width()) - relative.x()) < 0.1);
    QVERIFY(qAbs((mouse.y() - after.top()) / double(after.height()) - relative.y()) < 0.1);
}

void tst_velumoWidget::zoomStaysWithinBounds()
{
    makeView(300, 200, velumoWidget::sortByName);
    for (int i = 0; i < 48; ++i)
        view->zoomIn(false);
    // 1.1 to the 48th is about 97. The next step would reach 106.7 and is held at 100.
    QVERIFY(view->paintedView().zoom > 95 && view->paintedView().zoom < 100);
    view->zoomIn(false);
    QCOMPARE(view->paintedView().zoom, 100.0);
    view->zoomIn(false);
    QCOMPARE(view->paintedView().zoom, 100.0);
    view->resetZoom(false);
    view->zoomOut(false);
    // The lower bound is 1, the zoom at which everything fits, so zooming out from there changes
    // nothing.
    QCOMPARE(view->paintedView().zoom, 1.0);
}

void tst_velumoWidget::modeSwitchKeepsFocusedImage()
{
    makeView(800, 600, velumoWidget::sortByColor);
    fillCollection(*view, 100);
    // Puts the mouse at the centre of the view, so that the steps below zoom about the centre.
    hover(*view, QPoint(400, 300));
    view->grab();
    for (int i = 0; i < 12; ++i)
        view->zoomIn(true);
    imageEntry *focus = entryAt(*view, 6 * 12 + 6); // the cell at the view centre
    QVERIFY(isDrawn(*view, focus));
    focusOn(*view, focus);
    QCOMPARE(focusedEntry(*view), focus);
    view->grab();
    const QRect inColour = drawnRect(*view, focus);
    // 50 * 3.14, about 157 pixels.
    const double colourPitch = view->paintedView().colorPitch;

    view->setSortMode(velumoWidget::sortByName, true);
    view->grab();
    const QRect inGrid = drawnRect(*view, focus);
    // The grid's own cell is 66 pixels, so its zoom can't stay at 3.14: to keep the pitch of 157
    // it has to become about 2.38. The focused image then keeps its size and place, give or take a
    // pixel of rounding.
    QVERIFY2(qAbs(view->paintedView().gridPitch - colourPitch) < 1e-9,
             "grid pitch should take the colour pitch");
    QVERIFY(qAbs(inGrid.width() - inColour.width()) <= 1);
    QVERIFY(qAbs(inGrid.left() - inColour.left()) <= 1);
    QVERIFY(qAbs(inGrid.top() - inColour.top()) <= 1);

    // And back: the colour painter takes the grid's pitch.
    const QRect back = inGrid;
    view->setSortMode(velumoWidget::sortByColor, true);
    view->grab();
    QVERIFY(qAbs(drawnRect(*view, focus).width() - back.width()) <= 1);
    QVERIFY(qAbs(drawnRect(*view, focus).left() - back.left()) <= 1);
    QVERIFY(qAbs(drawnRect(*view, focus).top() - back.top()) <= 1);
}

void tst_velumoWidget::sharperPictureWithoutWaiting()
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("big.png"));
    QImage file(640, 480, QImage::Format_RGB32);
    // Nearly white, to tell the decoded file from the thumbnail by one pixel.
    file.fill(QColor(250, 250, 250));
    QVERIFY(file.save(path));
    makeView(800, 600, velumoWidget::sortByName);
    // Holds every decode until open() is called, so the test decides when the sharper picture may
    // arrive.
    auto decoder = std::make_shared<latchDecoder>();
    picturePool pool;
    pool.setDecoder(decoder);
    view->sharperPictureCache().setPool(&pool);
    fillCollection(*view, 1, path);
    imageEntry *entry = entryAt(*view, 0);
    QSignalSpy working(view.get(), &velumoWidget::startWorking);

    // Pitch 300, box 270: more than the thumbnail's 128 pixels. The paint
    // returns with the decode held at the latch and the thumbnail drawn.
    QImage shot = view->grab().toImage();
    // Reached only when the paint has really asked for a decode, which is now waiting.
    QVERIFY(decoder->waitForWaiting(1));
    QCOMPARE(shot.pixelColor(drawnRect(*view, entry).center()), entry->smallThumbnail.pixelColor(16, 12));
    // Nor is the collection kept locked meanwhile: another thread reads it.
    int count = -1;
    // If painting or the waiting decode still held the collection's lock, this thread could not
    // finish and join() would hang.
    std::thread reader([&] { count = view->collection.entryCount(); });
    reader.join();
    QCOMPARE(count, 1);
    view->grab();
    // The second paint finds the request still under way and doesn't add another.
    QCOMPARE(decoder->requests().size(), 1);
    QCOMPARE(working.count(), 0); // nothing blocks, so no wait cursor

    decoder->open();
    // The picture is taken over while events are processed, which this macro does as it waits.
    QTRY_VERIFY(view->sharperPictureCache().holds(*entry));
    shot = view->grab().toImage();
    QCOMPARE(shot.pixelColor(drawnRect(*view, entry).center()), QColor(250, 250, 250));

    // Entries that go take their pictures with them.
    view->clearCollection();
    QCOMPARE(view->sharperPictureCache().bytes(), 0);
    // The pool is a local variable and is destroyed when the function returns, while the view
    // lives until cleanup(). The cache must let go of the pool first.
    view->sharperPictureCache().setPool(nullptr);
}

void tst_velumoWidget::overviewWhenNotAllOnScreen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QPoint>("onFrame");
    // The frame's left edge: one pixel left of the map picture at W - z.
    QTest::newRow("colour plane") << int(velumoWidget::sortByColor) << QPoint(800 - 130 - 1, 500);
    QTest::newRow("name grid") << int(velumoWidget::sortByName) << QPoint(800 - 166 - 1, 500);
}

void tst_velumoWidget::overviewWhenNotAllOnScreen()
{
    QFETCH(int, mode);
    QFETCH(QPoint, onFrame);
    makeView(800, 600, mode);
    fillCollection(*view, 100);
    view->grab();
    // At zoom 1 everything is on screen, so there is no need for an overview.
    QVERIFY(!view->paintedView().bOverviewShown);
    for (int i = 0; i < 12; ++i)
        view->zoomIn(false); // zoom 3.14
    const QImage shot = view->grab().toImage();
    QVERIFY(view->paintedView().bOverviewShown);
    QCOMPARE(shot.pixelColor(onFrame), QColor(248, 248, 248));
    // The overview starts at x = 670 on the colour plane and at x = 634 in the grid, so this point
    // lies inside it in both modes.
    QVERIFY(shot.pixelColor(675, 485) != view->backgroundColor);

    if (mode == velumoWidget::sortByName) {
        // A hidden image leaves its overview slot empty (slot 3, 8; outside the visible area).
        const QPoint slot(800 - 166 + 3 * 13 + 6, 600 - 127 + 8 * 13 + 6);
        // Image 99 is drawn in this slot first; without this check the later comparison with the
        // background would prove little.
        QVERIFY(shot.pixelColor(slot) != view->backgroundColor);
        entryAt(*view, 99)->flags |= imageEntry::flagHidden;
        // The flag was set directly, so the counter is set along with it.
        view->collection.locked().hiddenInPlaceCount() = 1;
        QCOMPARE(view->grab().toImage().pixelColor(slot), view->backgroundColor);
    }
}

void tst_velumoWidget::tooManyImagesForTheWidget()
{
    makeView(50, 50, velumoWidget::sortByName);
    // 50 x 50 is 2500 pixels, fewer than the images, so not even cells of one pixel would do and
    // no image is drawn.
    fillCollection(*view, 2600);
    const QImage shot = view->grab().toImage();
    QVERIFY(!isDrawn(*view, entryAt(*view, 0)));
    QCOMPARE(shot.pixelColor(25, 25), view->backgroundColor);
}

void tst_velumoWidget::smallDrawingsFollowTheThumbnail()
{
    makeView(800, 600, velumoWidget::sortByName);
    fillCollection(*view, 2000); // cell 15, box 14: a reduced copy is drawn
    imageEntry *entry = entryAt(*view, 0);
    QImage split(128, 96, QImage::Format_RGB32);
    split.fill(Qt::red);
    for (int y = 0; y < 96; ++y)
        for (int x = 64; x < 128; ++x)
            split.setPixel(x, y, qRgb(0, 0, 255));
    giveThumbnail(*entry, split);
    QImage shot = view->grab().toImage();
    const QRect r = drawnRect(*view, entry);
    // The box of the 15-pixel cell: 13.5 rounded to 14.
    QCOMPARE(r.width(), 14);
    // One pixel in from each side, away from the picture's edges; red on the left and blue on the
    // right show that the whole width was scaled down and not cut off.
    QCOMPARE(shot.pixelColor(r.left() + 1, r.center().y()), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(r.right() - 1, r.center().y()), QColor(Qt::blue));

    // A new thumbnail on the same entry is drawn, not the old copy.
    QImage green(96, 128, QImage::Format_RGB32);
    green.fill(Qt::green);
    giveThumbnail(*entry, green);
    shot = view->grab().toImage();
    // The rectangle is read again because the new thumbnail is upright and takes up another place
    // in the cell.
    QCOMPARE(shot.pixelColor(drawnRect(*view, entry).center()), QColor(Qt::green));
}

void tst_velumoWidget::focusFrameAroundAFlatPicture()
{
    makeView(800, 600, velumoWidget::sortByName);
    fillCollection(*view, 2000); // cell 15, box 14
    imageEntry *entry = entryAt(*view, 5);
    view->grab();
    // The focus is set while the entry still has its usual thumbnail; the flat one that follows
    // has no rows to click on.
    focusOn(*view, entry);
    // 128 x 4 in box 14 rounds to 14 x 0: no picture rows, but a frame of 3
    // around the empty line at (76, 8) and the slot's place for a relayout.
    QImage flat(128, 4, QImage::Format_RGB32);
    flat.fill(Qt::red);
    giveThumbnail(*entry, flat);
    const QImage shot = view->grab().toImage();
    // Slot 5 of the first row starts at 5 * 15 = 75.
    QCOMPARE(view->paintedView().focusScreenPos, QPoint(75, 0));
    int dark = 0, light = 0;
    // A frame of 3 around an empty line at y = 8 covers rows 5 to 10, three above and three below.
    for (int y = 5; y <= 10; ++y) {
        for (int x = 75; x <= 90; ++x) {
            const int grey = qGray(shot.pixel(x, y));
            dark += grey < 40;
            light += grey > 215;
        }
    }
    QVERIFY2(dark > 5 && light > 5, "focus frame stripes missing");
    // A picture without rows can't be hit, although its frame is visible.
    QCOMPARE(entryHitAt(*view, QPoint(80, 8)), nullptr);
}

void tst_velumoWidget::selectionMarkInTheTextColour_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("onTopEdge");
    // Grid: the 59 x 44 picture at (4, 11), its square of side 59 from (4, 4).
    QTest::newRow("name grid") << int(velumoWidget::sortByName) << QSize(800, 600) << QPoint(30, 4);
    // Colour plane: the 45 x 34 picture at (153, 8), its square of side 45 from (153, 3).
    QTest::newRow("colour plane") << int(velumoWidget::sortByColor) << QSize(900, 600)
                                  << QPoint(170, 3);
}

void tst_velumoWidget::selectionMarkInTheTextColour()
{
    QFETCH(int, mode);
    QFETCH(QSize, size);
    QFETCH(QPoint, onTopEdge);
    makeView(size.width(), size.height(), mode);
    fillCollection(*view, 100);
    view->setBackgroundColor(QColor(200, 40, 40));
    // Checks first that the point shows the background: it lies above the picture, so only the
    // mark can change it.
    QCOMPARE(view->grab().toImage().pixelColor(onTopEdge), QColor(200, 40, 40));
    entryAt(*view, 0)->flags |= imageEntry::flagSelected;
    view->collection.locked().selectedCount() = 1;
    const QImage shot = view->grab().toImage();
    // The mark takes the text colour Qt derives for this background, which is why the expected
    // value comes from a palette and is not written down.
    QCOMPARE(shot.pixelColor(onTopEdge), QPalette(QColor(200, 40, 40)).color(QPalette::WindowText));
    // A pending deselection hides the mark.
    entryAt(*view, 0)->flags |= imageEntry::flagPendingDeselect;
    QCOMPARE(view->grab().toImage().pixelColor(onTopEdge), QColor(200, 40, 40));
}

void tst_velumoWidget::nothingHitBehindAPlaceholder_data()
{
    QTest::addColumn<bool>("bHideAll");
    QTest::newRow("every image hidden in place") << true;
    QTest::newRow("other folders chosen, not yet loaded") << false;
}

void tst_velumoWidget::nothingHitBehindAPlaceholder()
{
    QFETCH(bool, bHideAll);
    QTemporaryDir otherFolder;
    makeView(400, 300, velumoWidget::sortByName);
    fillCollection(*view, 4);
    view->grab();
    // Taken from a paint that really showed the image, so the point is known to hit it before the
    // placeholder appears.
    const QPoint onFirst = drawnRect(*view, entryAt(*view, 0)).center();
    QCOMPARE(entryHitAt(*view, onFirst), entryAt(*view, 0));
    if (bHideAll) {
        for (imageEntry &entry : visibleEntries(*view))
            entry.flags |= imageEntry::flagHidden;
        view->collection.locked().hiddenInPlaceCount() = 4;
    } else {
        // Choosing a folder only makes the view wait for a load. The next paint shows the
        // placeholder, and from then on the places of the earlier paint must no longer count.
        view->addDir(otherFolder.path());
        QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    }
    view->grab(); // the placeholder
    QCOMPARE(entryHitAt(*view, onFirst), nullptr);
}

void tst_velumoWidget::hideShowAllResort()
{
    makeView(800, 600, velumoWidget::sortByName);
    fillCollection(*view, 100);
    view->grab();
    const QRect fifth = drawnRect(*view, entryAt(*view, 5));
    const QRect third = drawnRect(*view, entryAt(*view, 3));
    imageEntry *hidden3 = entryAt(*view, 3);
    imageEntry *hidden4 = entryAt(*view, 4);
    hidden3->flags |= imageEntry::flagSelected;
    hidden4->flags |= imageEntry::flagSelected;
    // The counter goes with the two flags set above by hand.
    view->collection.locked().selectedCount() = 2;

    QSignalSpy hiddenSpy(view.get(), &velumoWidget::imagesHidden);
    QVERIFY(QMetaObject::invokeMethod(view.get(), "hideSelected"));
    QCOMPARE(hiddenSpy.count(), 1);
    QCOMPARE(hiddenSpy.at(0).at(0).toUInt(), 2u);
    QCOMPARE(view->collection.counts().hiddenInPlaceCount, 2);
    QCOMPARE(view->collection.counts().selectedCount, 0);
    view->grab();
    // The others keep their places; the hidden leave gaps.
    QCOMPARE(drawnRect(*view, entryAt(*view, 5)), fifth);
    QVERIFY(!isDrawn(*view, hidden3));
    QCOMPARE(entryHitAt(*view, third.center()), nullptr);

    // Show all restores them in place, selected.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "showAll"));
    QCOMPARE(view->collection.counts().hiddenInPlaceCount, 0);
    // The images come back selected, so hiding once more takes the same two; the next step of this
    // test builds on that.
    QCOMPARE(view->collection.counts().selectedCount, 2);
    QVERIFY(hidden3->hasFlag(imageEntry::flagSelected) && !hidden3->hasFlag(imageEntry::flagHidden));
    view->grab();
    QCOMPARE(drawnRect(*view, hidden3), third);

    // Hide again and resort: the hidden move out and the rest closes the gaps.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "hideSelected"));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "resort"));
    // Only the resort takes hidden images out of the collection; until then they were counted and
    // kept their slots.
    QCOMPARE(view->collection.entryCount(), 98);
    QCOMPARE(view->collection.counts().hiddenOut, 2);
    QCOMPARE(view->collection.locked().byName().size(), 98);
    QCOMPARE(view->collection.counts().mapSide, 12);
    // The view shows names, so the colour sort for the smaller set is noted and left until colour
    // mode is chosen.
    QVERIFY(view->workStates().isColorSortPending());
    view->grab();
    // With img0003 and img0004 gone, slot 3 is taken by the next in order: 0, 1, 2, 5.
    QCOMPARE(entryHitAt(*view, third.center())->fileInfo.fileName(), QStringLiteral("img0005.jpg"));

    // Show all returns them at the end of the load order, selected; sequences sorted again.
    hiddenSpy.clear();
    QVERIFY(QMetaObject::invokeMethod(view.get(), "showAll"));
    QCOMPARE(view->collection.entryCount(), 100);
    QCOMPARE(view->collection.counts().hiddenOut, 0);
    QCOMPARE(view->collection.counts().selectedCount, 2);
    QCOMPARE(hiddenSpy.count(), 1);
    // The signal carries the number of images now hidden, so 0 means that all are back.
    QCOMPARE(hiddenSpy.at(0).at(0).toUInt(), 0u);
    QCOMPARE(view->collection.locked().visibleList().back().fileInfo.fileName(), QStringLiteral("img0004.jpg"));
    // The entry is near the end of the load order but at index 3 by name again, as the sequences
    // were sorted after its return.
    QCOMPARE(entryAt(*view, 3), hidden3);
    // The collection is complete again, so an arrangement stored for the whole set fits it.
    QVERIFY(view->workStates().mayReuseCachedSort());
}

void tst_velumoWidget::resortPurgesRemoved()
{
    makeView(800, 600, velumoWidget::sortByName);
    fillCollection(*view, 100);
    imageEntry *removed = entryAt(*view, 7);
    view->grab();
    // Focuses the image that is about to go, to see that the resort drops the focus with it.
    focusOn(*view, removed);
    removed->flags |= imageEntry::flagRemoved;
    view->collection.locked().removedCount() = 1;
    view->grab();
    // Marking an image as removed takes it off the screen at once, but its entry remains until the
    // resort.
    QVERIFY(!isDrawn(*view, removed));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "resort"));
    QCOMPARE(view->collection.entryCount(), 99);
    QCOMPARE(view->collection.counts().removedCount, 0);
    QCOMPARE(view->collection.counts().imagesToLoad, 99);
    QCOMPARE(view->collection.locked().byName().size(), 99);
    // The sequences refer to the entries, so each has to lose the purged one too; a leftover would
    // point to an entry that no longer exists.
    QCOMPARE(view->collection.locked().bySize().size(), 99);
    QCOMPARE(focusedEntry(*view), nullptr);
    // Everything after the gap moves up by one, so index 7 now holds the former index 8.
    QCOMPARE(entryAt(*view, 7)->fileInfo.fileName(), QStringLiteral("img0008.jpg"));
    view->grab();
}

void tst_velumoWidget::colourSortCompletedAfterHideDoesNotSave()
{
    makeView(400, 300, velumoWidget::sortByColor);
    fillCollection(*view, 20);
    entryAt(*view, 2)->flags |= imageEntry::flagHidden;
    view->collection.locked().hiddenInPlaceCount() = 1;
    QList<int> states;
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    QVERIFY(QMetaObject::invokeMethod(view.get(), "colorSortStarted"));
    QCOMPARE(view->statusText(),
             QStringLiteral("sorting 20 images by color... (1 hidden)  Press ESC to abort..."));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "colorSortCompleted"));
    // An arrangement made while an image is hidden doesn't stand for the whole folder, so the view
    // goes straight to ready.
    QCOMPARE(view->workState(), int(velumoWidget::ready));
    QCOMPARE(view->statusText(), QStringLiteral("Ready..."));
    // No job was given: the worker thread, never used in this test, did not start.
    QVERIFY(!view->worker.isRunning());

    // With nothing hidden the same completion stores the arrangement.
    entryAt(*view, 2)->flags &= ~imageEntry::flagHidden;
    view->collection.locked().hiddenInPlaceCount() = 0;
    states.clear();
    QVERIFY(QMetaObject::invokeMethod(view.get(), "colorSortCompleted"));
    // The sort's completion reports ready first and then hands the save to the worker. The second
    // ready comes when the worker is done, hence the wait.
    const QList<int> saved{velumoWidget::ready, velumoWidget::saving, velumoWidget::ready};
    QTRY_COMPARE_WITH_TIMEOUT(states, saved, 10000);
}

void tst_velumoWidget::loadSortSaveWithRealWorker()
{
    QTemporaryDir photos;
    writeJpegs(photos.path(), 30);
    makeView(600, 600, velumoWidget::sortByName);

    QList<int> states;
    QStringList texts;
    connect(view.get(), &velumoWidget::stateChanged, this, [&] {
        states.append(view->workState());
        texts.append(view->statusText());
    });
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    QSignalSpy modes(view.get(), &velumoWidget::sortModeChanged);

    view->addDir(photos.path());
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    QCOMPARE(view->statusText(), QStringLiteral("Double click main area or press F5 to load..."));
    view->load();
    // The load clears the preview by sending an empty QFileInfo.
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!clicked.at(0).at(0).value<QFileInfo>().exists());
    // Loading switches to colour mode even though this view started with names.
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByColor));
    QVERIFY(modes.count() >= 1);

    // Ready appears between sorting and saving as well as at the end, so images can be used before
    // the arrangement is stored.
    const QList<int> expected{velumoWidget::waitingForLoad, velumoWidget::loading,
                              velumoWidget::colorSorting,   velumoWidget::ready,
                              velumoWidget::saving,         velumoWidget::ready};
    QTRY_COMPARE_WITH_TIMEOUT(states, expected, 30000);
    QCOMPARE(texts.at(1), QStringLiteral("loading 30 images... Press ESC to abort..."));
    QCOMPARE(texts.at(2), QStringLiteral("sorting 30 images by color... Press ESC to abort..."));
    QCOMPARE(texts.at(4), QStringLiteral("saving thumbs database..."));
    QCOMPARE(view->collection.entryCount(), 30);
    QVERIFY(view->collection.counts().bColorPositionsValid);

    // Every image is on its own cell and painted on the plane at zoom 1.
    view->grab();
    // A set keeps equal cells only once: 30 cells for 30 images mean that no two share one.
    QSet<QPair<int, int>> cells;
    for (const imageEntry &entry : visibleEntries(*view)) {
        cells.insert(qMakePair(entry.gridX, entry.gridY));
        QVERIFY(isDrawn(*view, &entry));
    }
    QCOMPARE(cells.size(), 30);

    // Hide one image, resort in name mode: the colour sort waits for colour
    // mode and then runs without saving, since an image is hidden.
    view->setSortMode(velumoWidget::sortByName, true);
    imageEntry *chosen = entryAt(*view, 4);
    chosen->flags |= imageEntry::flagSelected;
    view->collection.locked().selectedCount() = 1;
    QVERIFY(QMetaObject::invokeMethod(view.get(), "hideSelected"));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "resort"));
    QVERIFY(view->workStates().isColorSortPending());
    // 29 images get a map of 7 x 7, with cells left free.
    QCOMPARE(view->collection.counts().mapSide, 7);
    states.clear();
    view->setSortMode(velumoWidget::sortByColor, true);
    // The switch to colour mode starts the postponed sort and clears the mark, so it won't run a
    // second time.
    QVERIFY(!view->workStates().isColorSortPending());
    // No saving state this time, as one image is still hidden.
    const QList<int> resorted{velumoWidget::colorSorting, velumoWidget::ready};
    QTRY_COMPARE_WITH_TIMEOUT(states, resorted, 30000);
    QCOMPARE(texts.last(), QStringLiteral("Ready..."));
    // The texts were not cleared together with the states, so the sorting text is found by
    // counting back from the end.
    QCOMPARE(texts.at(texts.size() - 2),
             QStringLiteral("sorting 29 images by color... (1 hidden)  Press ESC to abort..."));

    // Show all in colour mode takes the stored arrangement of all 30 or sorts again.
    // Counted in this thread, through a relay: the worker emits from its own.
    int finished = 0;
    signalRelay relay;
    const auto count = [&] { ++finished; };
    // The direct connection runs the lambda in the worker's thread, where it only posts. The
    // counting itself happens in this thread, so finished needs no lock.
    connect(&view->worker, &velumoWorker::loadSortCompleted, &relay, [&] { relay.post(count); }, Qt::DirectConnection);
    connect(&view->worker, &velumoWorker::sortCompleted, &relay, [&] { relay.post(count); }, Qt::DirectConnection);
    QVERIFY(QMetaObject::invokeMethod(view.get(), "showAll"));
    QCOMPARE(view->collection.entryCount(), 30);
    QCOMPARE(view->collection.counts().selectedCount, 1);
    // Just one of the two signals is expected, depending on which way was taken.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 30000);
    QTRY_COMPARE(view->workState(), int(velumoWidget::ready));
    view->grab();
    int drawn = 0;
    for (const imageEntry &entry : visibleEntries(*view))
        drawn += isDrawn(*view, &entry);
    QCOMPARE(drawn, 30);

    // The same folders again in a fresh view: the stored arrangement, no sort.
    QHash<QString, QPair<int, int>> placed;
    // Names and cells are copied because the entries go with the view that is reset next.
    for (const imageEntry &entry : visibleEntries(*view))
        placed.insert(entry.fileInfo.fileName(), qMakePair(entry.gridX, entry.gridY));
    view.reset();
    makeView(600, 600, velumoWidget::sortByName);
    states.clear();
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    view->addDir(photos.path());
    view->load();
    // Neither sorting nor saving: the cells come from the arrangement that the first view stored
    // in the same cache folder.
    const QList<int> cached{velumoWidget::waitingForLoad, velumoWidget::loading,
                            velumoWidget::ready};
    QTRY_COMPARE_WITH_TIMEOUT(states, cached, 30000);
    for (const imageEntry &entry : visibleEntries(*view))
        QCOMPARE(qMakePair(entry.gridX, entry.gridY), placed.value(entry.fileInfo.fileName()));

    // Choosing no folder and loading empties the view.
    view->removeDir(photos.path());
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    view->load();
    // Can be checked at once, without waiting: with no folder chosen, load() itself empties the
    // collection.
    QCOMPARE(view->collection.entryCount(), 0);
}

QTEST_MAIN(tst_velumoWidget)
#include "tst_velumowidget.moc"
