// The pictures the sorting view draws its entries from: the small copy at
// once, the whole thumbnail decoded from its bytes on the picture pool once
// it arrives, within a byte limit.

#include "viewtesthelpers.h"

#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"
#include "view/thumbnaillevels.h"
#include "view/velumowidget.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace viewTest;

namespace {

// Squares of 2 pixels: the small copy, a quarter of the size, averages them
// to a flat grey, while the whole thumbnail keeps them.
QImage checkerboard()
{
    QImage image(128, 96, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ((x / 2 + y / 2) % 2) ? qRgb(250, 250, 250) : qRgb(10, 10, 10));
    return image;
}

// Mean difference per channel between the widget's drawing in rect and the
// picture drawn into a rectangle of that size by a plain painter.
double differenceFrom(const QImage &shot, const QRect &rect, const QImage &picture)
{
    QImage expected(rect.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
        QPainter painter(&expected);
        painter.drawImage(QRect(QPoint(0, 0), rect.size()), picture);
    }
    const QImage drawn = shot.copy(rect).convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    return double(sum) / (3.0 * rect.width() * rect.height());
}

} // namespace

class tst_thumbnailPictures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wholeThumbnailAfterTheSmallCopy_data();
    void wholeThumbnailAfterTheSmallCopy();
    void byteLimitEvicts();
    void smallDrawingsDropTheWholeThumbnails();

private:
    void makeView(int mode, int count);

    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<picturePool> pool;
    std::unique_ptr<velumoWidget> view;
};

void tst_thumbnailPictures::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid());
    pool = std::make_unique<picturePool>();
}

void tst_thumbnailPictures::cleanup()
{
    view.reset();
    pool.reset();
    cacheDir.reset();
}

// count entries with the checkerboard kept as a load keeps it (bytes and
// the small copy made from them).
void tst_thumbnailPictures::makeView(int mode, int count)
{
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    view->bShowSplash = false;
    view->currentSortMode = view->previousSortMode = mode;
    view->resize(800, 600);
    view->thumbnailPictureCache().setPool(pool.get());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    fillCollection(*view, count);
    const QImage board = checkerboard();
    for (imageEntry &entry : visibleEntries(*view))
        QVERIFY(entry.compressThumbnail(board));
}

void tst_thumbnailPictures::wholeThumbnailAfterTheSmallCopy_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("count");
    QTest::newRow("name grid, 30 entries") << int(velumoWidget::sortByName) << 30;
    QTest::newRow("name grid, 60 entries") << int(velumoWidget::sortByName) << 60;
    QTest::newRow("colour plane, 30 entries") << int(velumoWidget::sortByColor) << 30;
}

void tst_thumbnailPictures::wholeThumbnailAfterTheSmallCopy()
{
    QFETCH(int, mode);
    QFETCH(int, count);
    makeView(mode, count);
    imageEntry *entry = entryAt(*view, 0);
    const thumbnailLevels &pictures = view->thumbnailPictureCache();

    // Drawn larger than the small copy and no larger than the thumbnail, so
    // that no sharper picture of the file takes part.
    QImage shot = view->grab().toImage();
    const QRect rect = drawnRect(*view, entry);
    QVERIFY2(rect.width() > imageEntry::smallSide && rect.width() <= 128, qPrintable(QString::number(rect.width())));
    QVERIFY(!pictures.holds(*entry));
    QVERIFY(pictures.pendingCount() > 0);
    const QImage whole = decodeThumbnailBytes(entry->jpegData);
    QVERIFY(differenceFrom(whole, QRect(QPoint(0, 0), whole.size()), checkerboard()) < 40.0);
    QVERIFY(differenceFrom(shot, rect, whole) > 60.0);
    QVERIFY(differenceFrom(shot, rect, entry->smallThumbnail) < 3.0);

    // The paint returned without the decode; until the pool's results are
    // taken by the event loop, paints keep drawing the small copy.
    shot = view->grab().toImage();
    QVERIFY(differenceFrom(shot, rect, entry->smallThumbnail) < 3.0);

    QTRY_VERIFY(pictures.holds(*entry));
    QTRY_COMPARE(pictures.pendingCount(), 0);
    shot = view->grab().toImage();
    QCOMPARE(drawnRect(*view, entry), rect);
    QVERIFY(differenceFrom(shot, rect, whole) < 3.0);
    QCOMPARE(pool->pendingCount(), 0);
}

void tst_thumbnailPictures::byteLimitEvicts()
{
    makeView(velumoWidget::sortByName, 30);
    thumbnailLevels &pictures = view->thumbnailPictureCache();
    const qint64 oneWhole = 128 * 96 * 4;
    pictures.setByteLimit(3 * oneWhole);
    view->grab();
    QTRY_COMPARE(pictures.pendingCount(), 0);
    QCOMPARE(pictures.bytes(), 3 * oneWhole);
    int held = 0;
    for (const imageEntry &entry : visibleEntries(*view))
        held += pictures.holds(entry);
    QCOMPARE(held, 3);

    // The evicted are not asked for again while they stay drawn.
    view->grab();
    QCOMPARE(pictures.pendingCount(), 0);
    QCOMPARE(pool->pendingCount(), 0);
    QVERIFY(pictures.bytes() <= 3 * oneWhole);
}

void tst_thumbnailPictures::smallDrawingsDropTheWholeThumbnails()
{
    makeView(velumoWidget::sortByName, 30);
    thumbnailLevels &pictures = view->thumbnailPictureCache();
    view->grab();
    QTRY_COMPARE(pictures.pendingCount(), 0);
    QVERIFY(pictures.bytes() > 0);
    imageEntry *entry = entryAt(*view, 0);
    QVERIFY(pictures.holds(*entry));

    // Drawn at the small copy's size or less: the whole thumbnails go, and
    // the drawing is the small copy's.
    fillCollection(*view, 2000);
    const QImage board = checkerboard();
    for (imageEntry &each : visibleEntries(*view))
        QVERIFY(each.compressThumbnail(board));
    view->grab();
    QCOMPARE(pictures.bytes(), 0);
    QCOMPARE(pictures.pendingCount(), 0);
    QCOMPARE(pool->pendingCount(), 0);
}

QTEST_MAIN(tst_thumbnailPictures)
#include "tst_thumbnailpictures.moc"
