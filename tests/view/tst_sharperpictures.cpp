// Level of detail: entries drawn with more device pixels than their thumbnail
// get a sharper picture from the picture pool, drawn once it has arrived and
// dropped again when the entry is drawn small or not at all.
#include "../pipeline/latchdecoder.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"
#include "view/entrypainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/sharperpictures.h"
#include "view/thumbnaillevels.h"
#include "view/viewstate.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

const QColor thumbnailColour(40, 160, 60);
const QColor fileColour(200, 40, 140);

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 30 && qAbs(a.green() - b.green()) < 30 &&
           qAbs(a.blue() - b.blue()) < 30;
}

QString writePhoto(const QString &path, QSize size, QColor colour = fileColour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, nullptr, 95) ? path : QString();
}

// Entries drawn straight with entryPainter into an image of the host's size
// times the device pixel ratio, one paint at a time, as the painters do.
struct Painting
{
    QWidget host;
    imageCollection collection;
    viewState view;
    thumbnailLevels levels;
    overviewMap overview;
    std::shared_ptr<latchDecoder> decoder = std::make_shared<latchDecoder>();
    picturePool pool;
    sharperPictures sharper;
    double ratio = 1.0;

    explicit Painting(int poolThreads = picturePool::defaultThreadCount())
        : pool(nullptr, poolThreads)
    {
        host.resize(800, 600);
        pool.setDecoder(decoder);
        sharper.setPool(&pool);
    }
    ~Painting() { decoder->open(); }

    imageEntry *add(const QString &path)
    {
        imageEntry entry;
        QImage thumbnail(128, 96, QImage::Format_RGB32);
        thumbnail.fill(thumbnailColour);
        entry.compressThumbnail(thumbnail);
        // The picture's exact colour, not its JPEG bytes' near one.
        entry.smallThumbnail = reducedThumbnail(thumbnail, imageEntry::smallSide);
        entry.fileInfo = QFileInfo(path);
        entry.flags = imageEntry::flagLoaded;
        imageCollection::lockedView images = collection.locked();
        images.visibleList().push_back(entry);
        images.entriesRearranged();
        return &images.visibleList().back();
    }

    // Paints each entry into a 300-pixel cell at the widget's centre (or at
    // `at`), box device pixels / ratio long; returns the picture.
    QImage paint(const QList<imageEntry *> &entries, int box, QPoint at = QPoint(250, 150))
    {
        QList<QPair<imageEntry *, QPoint>> cells;
        for (imageEntry *entry : entries)
            cells.append({entry, at});
        return paintCells(cells, box);
    }
    // Each entry in a 300-pixel cell at its own place.
    QImage paintCells(const QList<QPair<imageEntry *, QPoint>> &cells, int box)
    {
        QImage target(host.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(ratio);
        target.fill(Qt::black);
        imageCollection::lockedView images = collection.locked();
        paintContext context{host,  images,   view, QColor(120, 120, 120), 10, levels, overview,
                             false, &sharper, ratio};
        QPainter painter(&target);
        sharper.beginPaint();
        for (const auto &cell : cells)
            entryPainter::paint(context, painter, cell.first, cell.second.x(), cell.second.y(),
                                300, 300, box);
        sharper.endPaint();
        return target;
    }
    // The colour in the middle of what the widget shows of the entry's drawing.
    QColor drawn(const QImage &target, const imageEntry *entry)
    {
        const drawnEntries::drawing *drawing = view.drawn.find(collection.locked().handleOf(entry));
        const QRect shown = (drawing ? drawing->first : QRect()) & host.rect();
        const QPointF centre = QPointF(shown.center()) * target.devicePixelRatio();
        return target.pixelColor(centre.toPoint());
    }
};

} // namespace

class tst_sharperPictures : public QObject
{
    Q_OBJECT

private slots:
    void levelOfDetail_data();
    void levelOfDetail();
    void byteLimitEvictsLeastRecentlyDrawn();
    void everyLargeDrawingIsAskedMiddleFirst();
    void replacedOrDeletedFileNeverShows_data();
    void replacedOrDeletedFileNeverShows();
    void failingFileKeepsTheThumbnail();

private:
    QTemporaryDir tmp;
};

void tst_sharperPictures::levelOfDetail_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("box");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("bRequested");

    const QPoint centre(250, 150);
    QTest::newRow("200 device pixels") << 1.0 << 200 << centre << true;
    QTest::newRow("200 device pixels at ratio 2, half the zoom") << 2.0 << 100 << centre << true;
    QTest::newRow("thumbnail size") << 1.0 << 128 << centre << false;
    QTest::newRow("thumbnail size at ratio 2") << 2.0 << 64 << centre << false;
    // The cell's picture is 200 x 150 at (50, 75) within it.
    QTest::newRow("200 device pixels, 50 of them at the widget's left edge")
        << 1.0 << 200 << QPoint(-200, 150) << true;
    QTest::newRow("200 device pixels, one row at the widget's bottom edge")
        << 1.0 << 200 << QPoint(250, 524) << true;
    QTest::newRow("200 device pixels just left of the widget")
        << 1.0 << 200 << QPoint(-250, 150) << false;
}

void tst_sharperPictures::levelOfDetail()
{
    QFETCH(double, ratio);
    QFETCH(int, box);
    QFETCH(QPoint, at);
    QFETCH(bool, bRequested);
    const QString path = writePhoto(tmp.filePath(QStringLiteral("lod.jpg")), QSize(1600, 1200));
    QVERIFY(!path.isEmpty());
    Painting painting;
    painting.ratio = ratio;
    imageEntry *entry = painting.add(path);

    painting.paint({entry}, box, at);
    painting.paint({entry}, box, at); // a second paint while pending asks nothing more
    if (!bRequested) {
        QVERIFY(painting.decoder->requests().isEmpty());
        return;
    }
    QVERIFY(painting.decoder->waitForWaiting(1));
    QCOMPARE(painting.decoder->requests().size(), 1);
    QVERIFY(painting.decoder->requests().first().second >= 200);
    // Until the picture arrives the thumbnail is drawn.
    QVERIFY(near(painting.drawn(painting.paint({entry}, box, at), entry), thumbnailColour));

    QSignalSpy arrived(&painting.sharper, &sharperPictures::arrived);
    painting.decoder->open();
    QVERIFY(arrived.wait(20000));
    QVERIFY(painting.sharper.holds(*entry));
    const QImage shown = painting.paint({entry}, box, at);
    QVERIFY(near(painting.drawn(shown, entry), fileColour));
    QCOMPARE(painting.decoder->requests().size(), 1);
    // libjpeg's 1/8 scale of 1600 pixels covers 200 exactly.
    QCOMPARE(painting.sharper.bytes(), qint64(200 * 150 * 4));

    // Drawn at its thumbnail's size the sharper picture goes.
    painting.paint({entry}, int(128 / ratio), at);
    QVERIFY(!painting.sharper.holds(*entry));
    QCOMPARE(painting.sharper.bytes(), 0);
}

void tst_sharperPictures::byteLimitEvictsLeastRecentlyDrawn()
{
    Painting painting;
    painting.decoder->open();
    QList<imageEntry *> entries;
    for (int i = 0; i < 3; ++i)
        entries << painting.add(
            writePhoto(tmp.filePath(QStringLiteral("cap%1.jpg").arg(i)), QSize(800, 600)));
    // Room for two pictures of 200 x 150 (800 x 600 at 1/4).
    const qint64 limit = 2 * 200 * 150 * 4 + 1000;
    painting.sharper.setByteLimit(limit);
    QSignalSpy arrived(&painting.sharper, &sharperPictures::arrived);

    painting.paint({entries[0], entries[1]}, 200);
    QTRY_COMPARE(arrived.size(), 2);
    // The second entry is drawn first now, so it is the least recently drawn.
    painting.paint({entries[1], entries[0], entries[2]}, 200);
    QTRY_COMPARE(arrived.size(), 3);
    QVERIFY(painting.sharper.holds(*entries[0]));
    QVERIFY(!painting.sharper.holds(*entries[1]));
    QVERIFY(painting.sharper.holds(*entries[2]));
    QVERIFY(painting.sharper.peakBytes() <= limit);
    // An evicted entry draws its thumbnail and is not asked for again while drawn.
    painting.paint({entries[1], entries[0], entries[2]}, 200);
    QCOMPARE(painting.decoder->requests().size(), 3);
}

void tst_sharperPictures::everyLargeDrawingIsAskedMiddleFirst()
{
    // One pool thread takes the requests in the order they were queued.
    Painting painting(1);
    QList<QPair<imageEntry *, QPoint>> cells;
    QMap<qint64, QString> byDistance; // from the drawing's middle to the widget's
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QString path = writePhoto(
                tmp.filePath(QStringLiteral("grid%1%2.jpg").arg(row).arg(column)), QSize(800, 600));
            const QPoint cell(-100 + 250 * column, -100 + 220 * row);
            cells.append({painting.add(path), cell});
            // Pictures of 200 x 150 in the middle of their cells, from the widget's
            // edges inwards; the corner ones are mostly outside it.
            const QPoint offset = cell + QPoint(150, 150) - QPoint(400, 300);
            byDistance.insert(qint64(offset.x()) * offset.x() + qint64(offset.y()) * offset.y(),
                              QFileInfo(path).absoluteFilePath());
        }
    }
    QCOMPARE(byDistance.size(), cells.size());
    const QString outsidePath = writePhoto(tmp.filePath(QStringLiteral("outside.jpg")), QSize(800, 600));
    cells.append({painting.add(outsidePath), QPoint(-250, 150)});
    // Room for five of the twelve pictures of 200 x 150 (800 x 600 at 1/4).
    const int held = 5;
    const qint64 limit = held * 200 * 150 * 4 + 1000;
    painting.sharper.setByteLimit(limit);

    painting.paintCells(cells, 200);
    QVERIFY(painting.decoder->waitForWaiting(1));
    painting.decoder->open();
    QTRY_COMPARE(painting.sharper.pendingCount(), 0);
    QStringList asked;
    for (const auto &request : painting.decoder->requests())
        asked << request.first;
    QCOMPARE(asked, byDistance.values());

    QVERIFY(painting.sharper.peakBytes() <= limit);
    const QStringList nearest = byDistance.values().mid(0, held);
    for (const auto &cell : cells)
        QCOMPARE(painting.sharper.holds(*cell.first),
                 nearest.contains(cell.first->fileInfo.absoluteFilePath()));
    // Those the limit left out draw their thumbnails and are not asked for again.
    painting.paintCells(cells, 200);
    QCOMPARE(painting.decoder->requests().size(), asked.size());
}

void tst_sharperPictures::replacedOrDeletedFileNeverShows_data()
{
    QTest::addColumn<bool>("bDelete");
    QTest::newRow("replaced by another picture") << false;
    QTest::newRow("deleted") << true;
}

void tst_sharperPictures::replacedOrDeletedFileNeverShows()
{
    QFETCH(bool, bDelete);
    const QString path = writePhoto(tmp.filePath(QStringLiteral("swap.jpg")), QSize(1600, 1200));
    Painting painting;
    imageEntry *entry = painting.add(path);
    painting.paint({entry}, 200);
    QVERIFY(painting.decoder->waitForWaiting(1));

    QVERIFY(QFile::remove(path));
    if (!bDelete)
        QVERIFY(!writePhoto(path, QSize(1000, 1000), QColor(250, 250, 0)).isEmpty());
    painting.decoder->open();
    QTRY_COMPARE(painting.sharper.pendingCount(), 0);
    QVERIFY(!painting.sharper.holds(*entry));
    QVERIFY(near(painting.drawn(painting.paint({entry}, 200), entry), thumbnailColour));
    QCOMPARE(painting.decoder->requests().size(), 1);
}

void tst_sharperPictures::failingFileKeepsTheThumbnail()
{
    Painting painting;
    painting.decoder->open();
    QFile text(tmp.filePath(QStringLiteral("notes.jpg")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    imageEntry *entry = painting.add(text.fileName());
    imageEntry *failed =
        painting.add(writePhoto(tmp.filePath(QStringLiteral("failed.jpg")), QSize(900, 900)));
    failed->flags |= imageEntry::flagLoadFailed; // its thumbnail is the failure picture
    painting.paint({entry, failed}, 200);
    QTRY_COMPARE(painting.sharper.pendingCount(), 0);
    const QImage shown = painting.paint({entry, failed}, 200);
    QVERIFY(near(painting.drawn(shown, entry), thumbnailColour));
    // Not asked for again at every paint, and never for a failed load.
    QCOMPARE(painting.decoder->requests().size(), 1);
    QCOMPARE(painting.decoder->requests().first().first,
             QFileInfo(text.fileName()).absoluteFilePath());
}

QTEST_MAIN(tst_sharperPictures)
#include "tst_sharperpictures.moc"
