/*
 * Loads, clears, resizes and double clicks a preview canvas, and compares its target rectangle,
 * grabbed pixels and signals with worked-out values. A picture arrives some time after loadFile()
 * returns, so the tests write a file into the shared temporary directory, load it and call
 * waitForPicture() before they look at the result. The two tests about decoding give the canvas a
 * pool with a latchDecoder, which holds decodes back until opened and keeps a list of the sizes
 * asked for. They take the pool away from the canvas as their last step.
 */
#include "../imageio/orientedjpeg.h"
#include "../pipeline/latchdecoder.h"
#include "pipeline/picturedecoder.h"
#include "pipeline/picturepool.h"
#include "viewers/previewcanvas.h"
#include "viewertestfiles.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using viewerTestFiles::PaintCounter;
using viewerTestFiles::waitForPicture;
using viewerTestFiles::writeBadFile;
using viewerTestFiles::writeBytes;

namespace {

QString writeImage(const QTemporaryDir &dir, const QString &name, QSize size,
                   QColor colour = Qt::red)
{
    return viewerTestFiles::writeImage(dir, name, size, colour);
}

// Needs at least one recorded signal, because last() must not be called on an empty list.
imageInfo lastInfo(const QSignalSpy &spy)
{
    return spy.last().at(0).value<imageInfo>();
}

} // namespace

class tst_PreviewCanvas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drawnCentredNeverEnlarged_data();
    void drawnCentredNeverEnlarged();
    void reportsLoadedImage();
    void clearReportsNothing();
    void doubleClickOpensOnlyLoadedImages();
    void badFiles_data();
    void badFiles();
    void highQualityRepaintsAtOnce();
    void drawingQuality_data();
    void drawingQuality();
    void uprightAndReportedAsShown_data();
    void uprightAndReportedAsShown();
    void hoverNeverWaitsAndDropsTheFileLeft();
    void largerDockDecodesAgain();

private:
    // Shared by all tests and their data rows, so a row that writes geometry.png or stripes.png
    // replaces the file of the row before it.
    QTemporaryDir m_dir;
};

void tst_PreviewCanvas::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The limit is in megabytes and holds for the whole process. At four bytes a pixel the
    // 20000x15000 file of badFiles() needs 1,200,000,000 bytes, about 1144 MB, and is refused,
    // while a 4000x3000 picture needs about 46 MB and passes.
    QImageReader::setAllocationLimit(1024);
}

void tst_PreviewCanvas::drawnCentredNeverEnlarged_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<bool>("highQuality");
    QTest::addColumn<QRect>("target");

    // All in a 400x400 canvas.
    QTest::newRow("4000x3000 scaled to the width")
        << QSize(4000, 3000) << false << QRect(0, 50, 400, 300);
    QTest::newRow("4000x3000 smooth") << QSize(4000, 3000) << true << QRect(0, 50, 400, 300);
    QTest::newRow("100x50 at its own size") << QSize(100, 50) << false << QRect(150, 175, 100, 50);
    QTest::newRow("100x50 smooth") << QSize(100, 50) << true << QRect(150, 175, 100, 50);
    // Each half is rounded down before the subtraction. The height limits the scale, so the width
    // is 300 * 400 / 900 = 133 and the left edge is 200 - 66 = 134; halving the free space of 267
    // would give 133 instead. In the same way the 101x51 row starts at 200 - 50 = 150 and 200 - 25
    // = 175.
    QTest::newRow("portrait 300x900 scaled to the height")
        << QSize(300, 900) << false << QRect(134, 0, 133, 400);
    QTest::newRow("odd 101x51 halves drop the remainder")
        << QSize(101, 51) << false << QRect(150, 175, 101, 51);
}

void tst_PreviewCanvas::drawnCentredNeverEnlarged()
{
    QFETCH(QSize, imageSize);
    QFETCH(bool, highQuality);
    QFETCH(QRect, target);

    const QString path = writeImage(m_dir, QStringLiteral("geometry.png"), imageSize);
    PreviewCanvas canvas;
    canvas.resize(400, 400);
    canvas.enableHighResPreview(highQuality);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    QCOMPARE(canvas.targetRect(), target);

    const QImage shot = canvas.grab().toImage();
    QCOMPARE(shot.pixelColor(target.topLeft()), QColor(Qt::red));
    // bottomRight() is the last pixel inside the rectangle, (399, 349) for QRect(0, 50, 400, 300),
    // so it must still be red and the next one out must be white.
    QCOMPARE(shot.pixelColor(target.bottomRight()), QColor(Qt::red));
    // The conditions keep the neighbouring pixel inside the 400x400 shot; a picture that touches
    // an edge has no background on that side to look at.
    if (target.left() > 0)
        QCOMPARE(shot.pixelColor(target.left() - 1, target.center().y()), QColor(Qt::white));
    if (target.top() > 0)
        QCOMPARE(shot.pixelColor(target.center().x(), target.top() - 1), QColor(Qt::white));
    if (target.bottom() < 399)
        QCOMPARE(shot.pixelColor(target.center().x(), target.bottom() + 1), QColor(Qt::white));

    // A smaller dock shrinks the picture at the next paint, without reloading.
    canvas.resize(200, 200);
    const QRect smaller = canvas.targetRect();
    QVERIFY(smaller.width() <= 200 && smaller.height() <= 200);
    // Either one side fills the dock, as 300x900 does with a height of 200, or the picture already
    // fits and keeps its own size, as 100x50 does.
    QVERIFY(smaller.width() == 200 || smaller.height() == 200 || smaller.size() == imageSize);
    QCOMPARE(canvas.grab().toImage().pixelColor(smaller.center()), QColor(Qt::red));
}

void tst_PreviewCanvas::reportsLoadedImage()
{
    const QString path = writeImage(m_dir, QStringLiteral("report.png"), QSize(640, 480));
    PreviewCanvas canvas;
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    QCOMPARE(spy.size(), 1);
    const imageInfo info = lastInfo(spy);
    QCOMPARE(info.fileInfo.absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    QCOMPARE(info.width, 640u);
    QCOMPARE(info.height, 480u);
    QCOMPARE(info.bLoadError, false);

    // The record also crosses queued connections.
    QObject receiver;
    // Connected after the first load, so only the second one can set this. The queued call runs
    // from the event loop, which QTRY_COMPARE below keeps turning until the value arrives or the
    // time is up.
    unsigned queuedWidth = 0;
    connect(
        &canvas, &PreviewCanvas::showImageInfo, &receiver,
        [&queuedWidth](const imageInfo &iInfo) { queuedWidth = iInfo.width; },
        Qt::QueuedConnection);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    QTRY_COMPARE(queuedWidth, 640u);
}

void tst_PreviewCanvas::clearReportsNothing()
{
    PreviewCanvas canvas;
    canvas.resize(300, 300);
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);

    // Even with nothing shown.
    canvas.clear();
    QCOMPARE(spy.size(), 1);
    QVERIFY(lastInfo(spy).fileInfo.filePath().isEmpty());
    QCOMPARE(lastInfo(spy).width, 0u);
    QCOMPARE(lastInfo(spy).height, 0u);
    QCOMPARE(lastInfo(spy).bLoadError, false);

    canvas.loadFile(QFileInfo(m_dir.filePath(QStringLiteral("absent.png"))));
    QVERIFY(waitForPicture(canvas));
    QVERIFY(lastInfo(spy).bLoadError);
    canvas.clear();
    // One signal each for the first clear(), the failed load and the second clear(): a failure is
    // reported like a picture, and clearing always adds an empty record of its own.
    QCOMPARE(spy.size(), 3);
    QVERIFY(lastInfo(spy).fileInfo.filePath().isEmpty());
    QCOMPARE(lastInfo(spy).width, 0u);
    QCOMPARE(lastInfo(spy).bLoadError, false);
    QVERIFY(canvas.targetRect().isNull());

    canvas.setBackgroundColor(QColor(0, 128, 0));
    const QImage shot = canvas.grab().toImage();
    QCOMPARE(shot.pixelColor(150, 150), QColor(0, 128, 0));
}

void tst_PreviewCanvas::doubleClickOpensOnlyLoadedImages()
{
    const QString good = writeImage(m_dir, QStringLiteral("open.png"), QSize(100, 80));
    const QString bad = writeBytes(m_dir, QStringLiteral("bad.png"), QByteArray(100, 'x'));
    PreviewCanvas canvas;
    canvas.resize(300, 300);
    QSignalSpy spy(&canvas, &PreviewCanvas::openInViewer);

    // Nothing has been loaded yet, so the click has no file to open.
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(150, 150));
    QCOMPARE(spy.size(), 0);

    canvas.loadFile(QFileInfo(good));
    QVERIFY(waitForPicture(canvas));
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(150, 150));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.last().at(0).value<QFileInfo>().absoluteFilePath(),
             QFileInfo(good).absoluteFilePath());

    canvas.loadFile(QFileInfo(bad));
    QVERIFY(waitForPicture(canvas));
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(150, 150));
    // Still the one signal from the good file: a failed load must neither open the bad file nor
    // fall back to the good one shown before it.
    QCOMPARE(spy.size(), 1);

    // Loading the good file again puts the canvas back in a state that would open, so the
    // unchanged count below is due to clear() alone.
    canvas.loadFile(QFileInfo(good));
    QVERIFY(waitForPicture(canvas));
    canvas.clear();
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(150, 150));
    QCOMPARE(spy.size(), 1);
}

void tst_PreviewCanvas::badFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");

    // A null byte array means: no file at all.
    QTest::newRow("missing file") << "missing.png" << QByteArray() << true;
    QTest::newRow("zero bytes") << "empty.png" << QByteArray("") << true;
    QTest::newRow("text named like an image") << "notes.jpg" << QByteArray("not a picture") << true;
    QTest::newRow("no read permission") << "locked.png" << QByteArray(64, 'x') << false;
    // Announces 20000 x 15000 pixels, more than the allocation limit lets through.
    QTest::newRow("huge 20000x15000 ppm")
        << "huge.ppm" << QByteArray("P6\n20000 15000\n255\n") + QByteArray(300, '\x7f') << true;
}

void tst_PreviewCanvas::badFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);

    QString path;
    // Some users, such as root, read a file whatever its permissions say. The row is then skipped,
    // since the missing permission would not be what stops the load.
    if (!writeBadFile(m_dir, fileName, bytes, readable, &path))
        QSKIP("this user reads files without read permission");

    PreviewCanvas canvas;
    canvas.resize(400, 300);
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    QCOMPARE(spy.size(), 1);
    const imageInfo info = lastInfo(spy);
    QCOMPARE(info.fileInfo.fileName(), fileName);
    // These are the measures of the failure picture and not of the file, so a receiver has to look
    // at bLoadError to tell the two apart.
    QCOMPARE(info.width, 128u);
    QCOMPARE(info.height, 128u);
    QCOMPARE(info.bLoadError, true);

    // The failure picture is drawn centred, and shrunk in a small dock.
    QCOMPARE(canvas.targetRect(), QRect(136, 86, 128, 128));
    QVERIFY(canvas.grab().toImage().pixelColor(200, 150) != QColor(Qt::white));
    canvas.resize(64, 100);
    QCOMPARE(canvas.targetRect(), QRect(0, 18, 64, 64));
}

void tst_PreviewCanvas::highQualityRepaintsAtOnce()
{
    const QString path = writeImage(m_dir, QStringLiteral("quality.png"), QSize(800, 600));
    PreviewCanvas canvas;
    canvas.resize(400, 400);
    canvas.show();
    // The window has to be on screen, because a hidden widget gets no paint events and the counts
    // below would stay at zero.
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    const QRect fast = canvas.targetRect();

    PaintCounter counter;
    // Installed only after the picture is there, so the paints caused by showing and loading are
    // not counted.
    canvas.installEventFilter(&counter);
    canvas.enableHighResPreview(true);
    // No event loop runs between the call and this check, so the paint must happen inside
    // enableHighResPreview(). A paint merely scheduled with update() would leave the count at 0.
    QCOMPARE(counter.paints, 1);
    QCOMPARE(canvas.targetRect(), fast);
    canvas.enableHighResPreview(false);
    QCOMPARE(counter.paints, 2);
}

void tst_PreviewCanvas::drawingQuality_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<bool>("highQuality");

    // In a 400x400 canvas. 1000x333 is drawn 400x133, one pixel wider than a copy
    // scaled within 400x133 with its proportions kept would be.
    QTest::newRow("1000x333 fast") << QSize(1000, 333) << false;
    QTest::newRow("1000x333 smooth fills its rectangle") << QSize(1000, 333) << true;
    QTest::newRow("4000x3000 smooth") << QSize(4000, 3000) << true;
    QTest::newRow("100x50 smooth at its own size") << QSize(100, 50) << true;
}

void tst_PreviewCanvas::drawingQuality()
{
    QFETCH(QSize, imageSize);
    QFETCH(bool, highQuality);

    // Fine stripes: fast and filtered scaling give visibly different pixels.
    QImage image(imageSize, QImage::Format_RGB32);
    // The mask wraps the values, so neighbours differ sharply: red is 222 at x = 6 and 259 & 255 =
    // 3 at x = 7.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37) & 255, (y * 53) & 255, ((x + y) * 11) & 255));
    const QString path = m_dir.filePath(QStringLiteral("stripes.png"));
    QVERIFY(image.save(path));

    PreviewCanvas canvas;
    canvas.resize(400, 400);
    canvas.enableHighResPreview(highQuality);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    const QRect target = canvas.targetRect();
    // boundedTo() undoes any enlargement: 100x50 scales up to 400x200 and is cut back to 100x50,
    // while 1000x333 becomes 400x133 and stays so.
    QCOMPARE(target.size(), imageSize.scaled(400, 400, Qt::KeepAspectRatio).boundedTo(imageSize));

    // The canvas draws from its copy decoded for the widget's size, scaled once more.
    const QImage decoded = pictureDecoder().decode(path, 400, {}).image;
    // The copy may be larger than asked for but not smaller, unless the file itself is smaller;
    // otherwise the canvas would have to enlarge it.
    QVERIFY(std::max(decoded.width(), decoded.height()) >= 400 || decoded.size() == imageSize);
    QImage expected(400, 400, QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        // The two branches have to scale exactly as the canvas does, since the result is compared
        // pixel by pixel. The empty braces select IgnoreAspectRatio, so the smooth copy takes the
        // full target size.
        if (highQuality)
            painter.drawImage(target.topLeft(),
                              decoded.scaled(target.size(), {}, Qt::SmoothTransformation));
        else
            painter.drawImage(target, decoded, decoded.rect());
    }
    // Both images need the same pixel format, as the comparison would otherwise fail on the format
    // and not on the pixels.
    const QImage shot = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.copy(target), expected.copy(target));
}

void tst_PreviewCanvas::uprightAndReportedAsShown_data()
{
    QTest::addColumn<int>("orientation");
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d", orientation) << orientation;
}

void tst_PreviewCanvas::uprightAndReportedAsShown()
{
    QFETCH(int, orientation);
    const QString path = m_dir.filePath(QStringLiteral("turned%1.jpg").arg(orientation));
    QVERIFY(orientedJpeg::writeFile(
        path, orientedJpeg::jpegBytes(orientedJpeg::quadrants(400, 200), orientation)));
    PreviewCanvas canvas;
    canvas.resize(300, 300);
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    QCOMPARE(spy.size(), 1);
    // Orientations 5 to 8 include a quarter turn, so the stored 400x200 is shown and reported as
    // 200x400. In the 300x300 canvas that gives 150x300 in place of 300x150.
    const QSize shown = orientation >= 5 ? QSize(200, 400) : QSize(400, 200);
    QCOMPARE(QSize(int(lastInfo(spy).width), int(lastInfo(spy).height)), shown);
    const QRect target = canvas.targetRect();
    QCOMPARE(target.size(), shown.scaled(300, 300, Qt::KeepAspectRatio));
    // Taken four pixels inside the corner, away from the picture's edge. The colour is compared
    // with near() because JPEG does not keep colours exactly.
    const QColor corner = canvas.grab().toImage().pixelColor(target.topLeft() + QPoint(4, 4));
    QVERIFY2(orientedJpeg::near(corner, orientedJpeg::uprightTopLeft(orientation)),
             qPrintable(corner.name()));
}

void tst_PreviewCanvas::hoverNeverWaitsAndDropsTheFileLeft()
{
    const QString first = writeImage(m_dir, QStringLiteral("first.png"), QSize(300, 200), Qt::red);
    const QString second =
        writeImage(m_dir, QStringLiteral("second.png"), QSize(200, 300), Qt::blue);
    // Shared with the pool, so the test can still open the latch while the pool is decoding with
    // it.
    auto decoder = std::make_shared<latchDecoder>();
    picturePool pool;
    pool.setDecoder(decoder);
    PreviewCanvas canvas;
    canvas.setPicturePool(&pool);
    canvas.resize(400, 400);
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);

    // Hovering returns at once and paints nothing of a file not yet decoded.
    canvas.loadFile(QFileInfo(first));
    QVERIFY(decoder->waitForWaiting(1));
    QVERIFY(canvas.isDecoding());
    QCOMPARE(canvas.grab().toImage().pixelColor(200, 200), QColor(Qt::white));
    // The second file is asked for while the first is still held back, so the first result can
    // only come after the pointer has moved on.
    canvas.loadFile(QFileInfo(second));
    decoder->open();
    QVERIFY(waitForPicture(canvas));
    // Waits for the first file's decode too. Without this a late report of the file left behind
    // could arrive after the checks and go unseen.
    QTRY_COMPARE(pool.pendingCount(), 0);
    // Only the file still hovered is reported and drawn.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(lastInfo(spy).fileInfo.fileName(), QStringLiteral("second.png"));
    QCOMPARE(canvas.grab().toImage().pixelColor(200, 200), QColor(Qt::blue));
    canvas.setPicturePool(nullptr);
}

void tst_PreviewCanvas::largerDockDecodesAgain()
{
    const QString path = m_dir.filePath(QStringLiteral("camera.jpg"));
    QVERIFY(orientedJpeg::writeFile(
        path, orientedJpeg::jpegBytes(orientedJpeg::quadrants(1600, 1200), 0)));
    auto decoder = std::make_shared<latchDecoder>();
    // Opened from the start, so nothing is held back here and the decoder serves only as a record
    // of the requests.
    decoder->open();
    picturePool pool;
    pool.setDecoder(decoder);
    PreviewCanvas canvas;
    canvas.setPicturePool(&pool);
    canvas.resize(200, 200);
    // Shown before the resizing, because a hidden widget does not get its resize events until it
    // is shown.
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QSignalSpy spy(&canvas, &PreviewCanvas::showImageInfo);
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
    canvas.resize(150, 150); // smaller: the copy suffices
    canvas.resize(800, 800);
    QTRY_COMPARE(pool.pendingCount(), 0);
    const QList<QPair<QString, int>> asked = decoder->requests();
    // One request for each size that needed new pixels, 200 and then 800; a third entry would mean
    // that shrinking to 150 had decoded again.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(0).second, 200);
    QCOMPARE(asked.at(1).second, 800);
    QCOMPARE(spy.size(), 1); // the same file, reported once
    // 1600x1200 fits 800x800 as 800x600, with its top at 400 - 300 = 100.
    QCOMPARE(canvas.targetRect(), QRect(0, 100, 800, 600));
    canvas.setPicturePool(nullptr);
}

QTEST_MAIN(tst_PreviewCanvas)
#include "tst_previewcanvas.moc"
