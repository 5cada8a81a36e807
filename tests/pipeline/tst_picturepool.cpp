// The picture pool and its decoder: the covering scale, never larger than
// the file, upright; results in the GUI thread; cancelled and orphaned
// requests never delivered.
#include "../imageio/orientedjpeg.h"
#include "latchdecoder.h"
#include "pipeline/imageentry.h"
#include "pipeline/picturedecoder.h"
#include "pipeline/picturepool.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

// Two tests call pictureDecoder directly; the other three go through a pool of their own. Only the
// temporary folder is shared.
class tst_picturePool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coveringScale_data();
    void coveringScale();
    void badFilesGiveNoPicture_data();
    void badFilesGiveNoPicture();
    void deliveredInTheGuiThread();
    void thumbnailBytesDecoded_data();
    void thumbnailBytesDecoded();
    void cancelledAndOrphanedNeverDelivered();

private:
    QTemporaryDir tmp;
};

void tst_picturePool::initTestCase()
{
    QVERIFY(tmp.isValid());
}

// The expected size is the smallest of 1/8, 1/4, 1/2 and the whole file whose long side still
// reaches longSide. For 1600 x 1200, 1/8 gives exactly 200, so 200 takes it while 201 needs 1/4,
// which is 400 x 300. A longSide of 0 asks for the whole picture.
void tst_picturePool::coveringScale_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("stored");
    // Given to the JPEG writer as it is; -1 instead makes the test write PNG bytes whatever the
    // name says.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<QSize>("decoded");

    QTest::newRow("JPEG 1600x1200 for 200: 1/8")
        << "a.jpg" << QSize(1600, 1200) << 0 << 200 << QSize(200, 150);
    QTest::newRow("JPEG 1600x1200 for 201: 1/4")
        << "a.jpg" << QSize(1600, 1200) << 0 << 201 << QSize(400, 300);
    QTest::newRow("JPEG 1600x1200 for 700: 1/2")
        << "a.jpg" << QSize(1600, 1200) << 0 << 700 << QSize(800, 600);
    QTest::newRow("JPEG 1600x1200 for 5000: the file")
        << "a.jpg" << QSize(1600, 1200) << 0 << 5000 << QSize(1600, 1200);
    QTest::newRow("JPEG 1600x1200 whole")
        << "a.jpg" << QSize(1600, 1200) << 0 << 0 << QSize(1600, 1200);
    // 1601 / 8 is 200.125 and 1201 / 8 is 150.125; both are rounded up, giving 201 x 151.
    QTest::newRow("JPEG 1601x1201 for 200: 1/8 rounds up")
        << "b.jpg" << QSize(1601, 1201) << 0 << 200 << QSize(201, 151);
    // The stored 1600 x 1200 shrinks to 400 x 300 and is then turned upright to 300 x 400. 1/8
    // would reach only 200 of the 300 wanted.
    QTest::newRow("JPEG turned cw for 300: 1/4, upright")
        << "c.jpg" << QSize(1600, 1200) << 6 << 300 << QSize(300, 400);
    QTest::newRow("PNG 1600x1200 for 300: 1/4")
        << "d.png" << QSize(1600, 1200) << 0 << 300 << QSize(400, 300);
    QTest::newRow("PNG 100x50 for 300: the file")
        << "e.png" << QSize(100, 50) << 0 << 300 << QSize(100, 50);
    QTest::newRow("PNG named .jpg for 300: toolkit")
        << "f.jpg" << QSize(1600, 1200) << -1 << 300 << QSize(400, 300);
}

void tst_picturePool::coveringScale()
{
    QFETCH(QString, name);
    QFETCH(QSize, stored);
    QFETCH(int, orientation);
    QFETCH(int, longSide);
    QFETCH(QSize, decoded);
    // Several rows share the name a.jpg; the hash in front gives each row a file of its own.
    const QString path = tmp.filePath(QString::number(qHash(QTest::currentDataTag())) + name);
    const QImage picture = orientedJpeg::quadrants(stored.width(), stored.height());
    if (name.endsWith(QLatin1String(".png")) || orientation < 0)
        QVERIFY(picture.save(path, "PNG"));
    else
        QVERIFY(orientedJpeg::writeFile(path, orientedJpeg::jpegBytes(picture, orientation)));

    const decodedPicture result = pictureDecoder().decode(path, longSide, {});
    QCOMPARE(result.image.size(), decoded);
    // fullSize is the size of the whole picture as seen upright, not of the decoded one.
    // Orientations from 5 up swap the sides, so 1600 x 1200 with 6 gives 1200 x 1600.
    QCOMPARE(result.fullSize, orientation >= 5 ? stored.transposed() : stored);
    QCOMPARE(result.fileSize, QFileInfo(path).size());
    // The pixel lies well inside the top left quadrant even at 100 x 50, the smallest result here.
    // The colour is compared loosely because JPEG does not keep it exactly.
    const QColor corner = result.image.pixelColor(2, 2);
    QVERIFY2(orientedJpeg::near(corner, orientedJpeg::uprightTopLeft(std::max(orientation, 1))),
             qPrintable(corner.name()));
}

void tst_picturePool::badFilesGiveNoPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A null array, unlike an empty one, tells the test to write no file at all.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("text named .jpg") << QByteArray("not a picture");
    QTest::newRow("truncated JPEG")
        << orientedJpeg::jpegBytes(orientedJpeg::quadrants(400, 300), 6).left(300);
}

void tst_picturePool::badFilesGiveNoPicture()
{
    QFETCH(QByteArray, bytes);
    const QString path =
        tmp.filePath(QStringLiteral("bad-%1.jpg").arg(qHash(QTest::currentDataTag())));
    if (!bytes.isNull())
        QVERIFY(orientedJpeg::writeFile(path, bytes));
    const decodedPicture result = pictureDecoder().decode(path, 200, {});
    QVERIFY(result.image.isNull());
    // The size is -1 for each failure, also for the text and the cut JPEG, which do exist on disk.
    QCOMPARE(result.fileSize, -1);
}

void tst_picturePool::deliveredInTheGuiThread()
{
    const QString path = tmp.filePath(QStringLiteral("gui.png"));
    QVERIFY(orientedJpeg::quadrants(64, 48).save(path));
    picturePool pool;
    QObject receiver;
    QThread *deliveredIn = nullptr;
    QSize size;
    pool.request(path, 0, &receiver, [&](const decodedPicture &p) {
        deliveredIn = QThread::currentThread();
        size = p.image.size();
    });
    // Runs the event loop until the callback has stored its thread, so the size stored with it can
    // be compared afterwards.
    QTRY_VERIFY(deliveredIn != nullptr);
    QCOMPARE(deliveredIn, QThread::currentThread());
    QCOMPARE(size, QSize(64, 48));
    QCOMPARE(pool.pendingCount(), 0);
}

void tst_picturePool::thumbnailBytesDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    const QByteArray landscape = encodeThumbnail(orientedJpeg::quadrants(128, 96));
    QTest::newRow("landscape thumbnail") << landscape << QSize(128, 96);
    QTest::newRow("portrait thumbnail") << encodeThumbnail(orientedJpeg::quadrants(96, 128)) << QSize(96, 128);
    // From here on an invalid QSize stands for "no picture expected".
    QTest::newRow("text") << QByteArray("not a picture") << QSize();
    QTest::newRow("cut short") << landscape.left(100) << QSize();
    // 60 is 3c and 60000 is ea60 in hex, so the replacement changes the stored width and height
    // and leaves the pixel data as it was. The explicit length of 4 is needed because the bytes
    // contain zeros, which would end a plain C string.
    QTest::newRow("header claiming 60000 x 60000")
        << encodeThumbnail(orientedJpeg::quadrants(60, 60)).replace(QByteArray("\x00\x3c\x00\x3c", 4),
                                                                     QByteArray("\xea\x60\xea\x60", 4))
        << QSize();
}

// The whole thumbnail from an entry's kept bytes, in the GUI thread, as the
// thumbnail's own decode gives it; bytes that are no thumbnail give no picture.
void tst_picturePool::thumbnailBytesDecoded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    picturePool pool;
    QObject receiver;
    // A separate flag, because a failed decode is delivered too and a null picture could not be
    // told from no answer yet.
    bool bDelivered = false;
    QThread *deliveredIn = nullptr;
    decodedPicture result;
    pool.requestThumbnail(bytes, &receiver, [&](const decodedPicture &picture) {
        bDelivered = true;
        deliveredIn = QThread::currentThread();
        result = picture;
    });
    QTRY_VERIFY(bDelivered);
    QCOMPARE(deliveredIn, QThread::currentThread());
    QCOMPARE(result.image.isNull(), !size.isValid());
    QCOMPARE(result.fullSize, size);
    if (size.isValid()) {
        QCOMPARE(result.image.size(), size);
        // The pool must give exactly the pixels that a direct decode of the same bytes gives.
        QCOMPARE(result.image, decodeThumbnailBytes(bytes));
    }
    QCOMPARE(pool.pendingCount(), 0);
}

void tst_picturePool::cancelledAndOrphanedNeverDelivered()
{
    const QString path = tmp.filePath(QStringLiteral("late.png"));
    QVERIFY(orientedJpeg::quadrants(64, 48).save(path));
    auto decoder = std::make_shared<latchDecoder>();
    // With a single worker, one decode held by the latch keeps all later requests in the queue.
    picturePool pool(nullptr, 1);
    pool.setDecoder(decoder);
    QObject receiver;
    int delivered = 0;
    const auto count = [&](const decodedPicture &) { ++delivered; };

    // Running and aborted, queued and skipped, then one whose receiver went.
    const picturePool::ticket running = pool.request(path, 0, &receiver, count);
    // Without this wait the first request might still be queued when it is cancelled, and the case
    // of a running decode would not be tested.
    QVERIFY(decoder->waitForWaiting(1));
    const picturePool::ticket queued = pool.request(path, 0, &receiver, count);
    pool.cancel(running);
    pool.cancel(queued);
    pool.cancel(0);
    auto orphan = std::make_unique<QObject>();
    pool.request(path, 0, orphan.get(), count);
    // The receiver goes while its request is still held up behind the latch, which opens only on
    // the next line.
    orphan.reset();
    decoder->open();
    const picturePool::ticket last = pool.request(path, 0, &receiver, count);
    QVERIFY(last > running);
    QTRY_COMPARE(pool.pendingCount(), 0);
    // The one delivery belongs to the last request, whose receiver lives and which was not
    // cancelled.
    QCOMPARE(delivered, 1);
    // The queued cancelled request never reached the decoder.
    QCOMPARE(decoder->requests().size(), 3);
}

QTEST_MAIN(tst_picturePool)
#include "tst_picturepool.moc"
