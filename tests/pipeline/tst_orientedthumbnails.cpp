// Thumbnails of photographs stored sideways come out upright, and every file
// without an orientation tag gives the same thumbnail, features and cache
// record as before orientation was read at all (recorded digests below).
#include "../imageio/orientedjpeg.h"
#include "pipeline/cachestore.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/picturedecoder.h"
#include "pipeline/thumbnaildecoder.h"
#include "pipeline/signalrelay.h"
#include "pipeline/velumoworker.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// A picture with detail in every block, computed pixel by pixel so that it
// is the same on every run.
QImage pattern(int width, int height, bool bAlpha = false)
{
    // The constructor leaves the pixels uninitialised, so the loops below must write every one of
    // them or the digests would vary between runs.
    QImage image(width, height, bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Red runs from 0 at the left edge to 255 at the right, green likewise from top to
            // bottom; std::max keeps a picture one pixel wide or high from dividing by zero.
            const int r = (x * 255) / std::max(1, width - 1);
            const int g = (y * 255) / std::max(1, height - 1);
            // A checkerboard of cells 7 wide and 5 high: at x = 7, y = 0 the sum is 1 and blue is
            // 200, at x = 7, y = 5 it is 2 and blue is 40.
            const int b = ((x / 7 + y / 5) % 2) ? 200 : 40;
            const int a = bAlpha ? 128 + (x + y) % 128 : 255;
            row[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

// Gives 40 lower-case hex digits, the form in which the expected values of the data rows are
// written.
QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Copies only the pixels of each row, since scan lines are padded to four bytes and the padding
// has no defined content. The size and format go in front, as in "128x96:4:", so that equal bytes
// in another shape give another digest.
QByteArray pixelBytes(const QImage &image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)),
                     image.width() * image.depth() / 8);
    return QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ':' +
           QByteArray::number(int(image.format())) + ':' + bytes;
}

QByteArray recordBytes(const imageEntry &entry)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Pins the stream format: with the default, a newer Qt could serialise the same entry
    // differently and change the recorded digests.
    stream.setVersion(8);
    stream << entry;
    return bytes;
}

// Loads folder with the real worker and returns the loaded entry and the
// record the thumbnail cache keeps of it.
bool loadOne(const QString &folder, const QString &cacheRoot, imageEntry *loaded,
             QByteArray *cached)
{
    // Declared before the worker, which is given the collection and signals through the relay, so
    // that both are destroyed after it.
    imageCollection collection;
    signalRelay relay;
    velumoWorker worker(collection, cacheRoot);
    bool bDone = false;
    // A direct connection runs the outer lambda in whichever thread emits the signal, so it leaves
    // bDone alone and hands the write to the relay.
    QObject::connect(
        &worker, &velumoWorker::loadCompleted, &relay, [&] { relay.post([&] { bDone = true; }); },
        Qt::DirectConnection);
    worker.folderSet.addFolder(folder);
    worker.startLoad();
    // Events are processed while waiting; a load that has not completed after 60 seconds counts as
    // a failure.
    if (!QTest::qWaitFor([&] { return bDone; }, 60000))
        return false;
    worker.stop();
    {
        // The view lives only in this block, so it is gone before the cache is read. The folder
        // must hold exactly one picture, as any other count fails the load.
        imageCollection::lockedView images = collection.locked();
        if (images.visibleList().size() != 1)
            return false;
        *loaded = images.visibleList().front();
    }
    // A separate store over the same cacheRoot reads back what the worker left there, so the
    // record has really been through the cache.
    CacheStore store;
    store.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot);
    ThumbnailTable table;
    if (!store.load(folder, &table) || table.size() != 1)
        return false;
    *cached = recordBytes(*table.begin());
    return true;
}

} // namespace

class tst_orientedThumbnails : public QObject
{
    Q_OBJECT

private slots:
    void untaggedFilesUnchanged_data();
    void untaggedFilesUnchanged();
    void thumbnailsUpright_data();
    void thumbnailsUpright();

private:
    // Shared by all rows of both tests, so each row needs a path of its own: the first test uses
    // its data tag as a folder, the second puts orientation and width in the file name.
    QTemporaryDir tmp;
};

void tst_orientedThumbnails::untaggedFilesUnchanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("thumbnailDigest");
    QTest::addColumn<QByteArray>("recordDigest");

    // QVERIFY cannot be used in a lambda that returns a value, as it returns without one on
    // failure, hence qFatal.
    const auto encoded = [](const QImage &image, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format))
            qFatal("cannot encode");
        return bytes;
    };
    const QImage photo = pattern(1000, 750);
    QTest::newRow("JPEG path, no APP1") << "photo.jpg" << orientedJpeg::jpegBytes(photo, 0)
                                        << QByteArray("8d8d22da040b56b142b889decbcfa0343897a58a")
                                        << QByteArray("7b4703abd15243dacaa4676c26983b32e0552201");
    // Both digests equal those of the row above although the file name differs: orientation 1
    // means "as stored", and the record must not depend on the name.
    QTest::newRow("JPEG path, orientation 1")
        << "tagged.jpg" << orientedJpeg::jpegBytes(photo, 1)
        << QByteArray("8d8d22da040b56b142b889decbcfa0343897a58a")
        << QByteArray("7b4703abd15243dacaa4676c26983b32e0552201");
    QTest::newRow("portrait JPEG path")
        << "portrait.jpg" << orientedJpeg::jpegBytes(pattern(600, 900), 0)
        << QByteArray("9bd07dd12608b7afbdf2a4ad857d87a92adcf87c")
        << QByteArray("a48cce8acec9526af8a01a4610ca61fdd0427bf3");
    QTest::newRow("small JPEG, general decoder")
        << "small.jpg" << orientedJpeg::jpegBytes(pattern(200, 150), 0)
        << QByteArray("c475334930e812139e3f50bfe357a0a161769c12")
        << QByteArray("53becbb6167cb5dfad070bac078f2b24d9a248bd");
    // Scaled to a long side of 128, the 12 rows come to about 1.5 (12 * 128 / 1000), so this row
    // pins how such a small height is handled.
    QTest::newRow("narrow JPEG 1000x12")
        << "narrow.jpg" << orientedJpeg::jpegBytes(pattern(1000, 12), 0)
        << QByteArray("434bd9d8d95a656b80ab34cd306a746b362c9b6a")
        << QByteArray("6db6e76db4851781981b5b49e90bedd2e57a08dc");
    QTest::newRow("grey JPEG") << "grey.jpg"
                               << encoded(
                                      pattern(640, 480).convertToFormat(QImage::Format_Grayscale8),
                                      "JPG")
                               << QByteArray("99c70ac7f34963e53aed92ff4bc13ea034203b27")
                               << QByteArray("33ebbfd6f7354ede11071c56e66c12dd630806c5");
    QTest::newRow("PNG with alpha") << "alpha.png" << encoded(pattern(300, 200, true), "PNG")
                                    << QByteArray("f430e2c6556c1583c66a9dafb4918aab240e4c3e")
                                    << QByteArray("0c77352d2b2cc5c007d1912440ece3e28936800d");
    QTest::newRow("BMP") << "plain.bmp" << encoded(pattern(400, 300), "BMP")
                         << QByteArray("ee6dbf167233574aa9dfa8bb38191195dc674d40")
                         << QByteArray("0903de3d17d06441a2b9c79f661f64c0c11f7245");
    // The name and the content disagree; the file must still load as a picture.
    QTest::newRow("PNG named .jpg") << "png.jpg" << encoded(pattern(500, 400), "PNG")
                                    << QByteArray("11af4b08979626809bf1a75823906eb51227ca76")
                                    << QByteArray("3590096d67a9f291e836b0fec6912f5db9a18099");
}

void tst_orientedThumbnails::untaggedFilesUnchanged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, thumbnailDigest);
    QFETCH(QByteArray, recordDigest);
    // Each row gets its own folder, such as "JPEG_path,_no_APP1", because loadOne accepts only a
    // folder with a single picture.
    const QString folder =
        tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(orientedJpeg::writeFile(folder + '/' + name, bytes));

    imageEntry loaded;
    QByteArray cached;
    // The caches go beside the folder, not inside it, so the picture stays alone there.
    QVERIFY(loadOne(folder, folder + QStringLiteral("-caches"), &loaded, &cached));
    QVERIFY(!loaded.hasFlag(imageEntry::flagLoadFailed));
    // The decoders in the load's order give the thumbnail; the entry keeps
    // exactly its one encoding, which the table holds too.
    const QString path = folder + '/' + name;
    // The loaded entry no longer has its full thumbnail, so the pixels are checked on a second
    // decode made here. Comparing jpegData with the encoding of that decode then ties the result
    // to what the worker produced.
    imageEntry decoded;
    QCOMPARE(thumbnailDecoder::decode(path, &decoded).failure, decodeFailure::none);
    QCOMPARE(digest(pixelBytes(decoded.thumbnail)), thumbnailDigest);
    QVERIFY(loaded.thumbnail.isNull());
    QCOMPARE(loaded.jpegData, encodeThumbnail(decoded.thumbnail));
    QCOMPARE(loaded.thumbnailSize, decoded.thumbnail.size());
    QVERIFY(!loaded.smallThumbnail.isNull());
    QCOMPARE(digest(cached), recordDigest);
}

void tst_orientedThumbnails::thumbnailsUpright_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bBigEndian");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("expected");
    const char *names[] = {"as stored",  "mirrored",  "turned 180",  "flipped",
                           "transposed", "turned cw", "transversed", "turned ccw"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Orientations 5 to 8 exchange width and height: 400 x 200 is shown as 200 x 400 and so
        // shrinks to 64 x 128 instead of 128 x 64.
        const bool bSwap = orientation >= 5;
        // 400 x 200 takes the JPEG path (decoded at 1/2), 160 x 120 the general decoder.
        QTest::addRow("%d %s, JPEG path", orientation, names[orientation - 1])
            << orientation << (orientation % 2 == 0) << QSize(400, 200)
            << (bSwap ? QSize(64, 128) : QSize(128, 64));
        // The byte order alternates the opposite way to the row above, so each orientation is read
        // once in either order and both decoders meet both orders.
        QTest::addRow("%d %s, general decoder", orientation, names[orientation - 1])
            << orientation << (orientation % 2 == 1) << QSize(160, 120)
            << (bSwap ? QSize(96, 128) : QSize(128, 96));
    }
}

void tst_orientedThumbnails::thumbnailsUpright()
{
    QFETCH(int, orientation);
    QFETCH(bool, bBigEndian);
    QFETCH(QSize, stored);
    QFETCH(QSize, expected);
    const QString path =
        tmp.filePath(QStringLiteral("turned-%1-%2.jpg").arg(orientation).arg(stored.width()));
    QVERIFY(orientedJpeg::writeFile(
        path, orientedJpeg::jpegBytes(orientedJpeg::quadrants(stored.width(), stored.height()),
                                      orientation, bBigEndian)));
    imageEntry entry;
    const bool bJpegPath = stored.width() > 2 * thumbnailDecoder::defaultThumbnailSize;
    // The JPEG path must also decline the 160 pixel wide file; only then does the general decoder
    // fill the same entry.
    QCOMPARE(thumbnailDecoder::decodeJpegThumbnail(path, &entry), bJpegPath);
    if (!bJpegPath)
        QVERIFY(thumbnailDecoder::decodeThumbnail(path, &entry));
    // Orientation 5 leaves the two corners checked below where orientation 1 has them, so only the
    // size, 64 x 128 against 128 x 64, tells these apart.
    QCOMPARE(entry.thumbnail.size(), expected);
    // Sampled two pixels inside the edge, well within a quadrant, and compared with near because
    // JPEG does not keep colours exactly.
    const QColor corner = entry.thumbnail.pixelColor(2, 2);
    QVERIFY2(orientedJpeg::near(corner, orientedJpeg::uprightTopLeft(orientation)),
             qPrintable(corner.name()));
    // The opposite corner too: a mirror and a turn share one corner, never both.
    const int farOrientation[] = {0, 3, 4, 1, 2, 7, 8, 5, 6};
    // The table pairs each orientation with the one a half turn away, whose top-left is this one's
    // bottom-right: 1 with 3, 2 with 4, 5 with 7, 6 with 8. Entry 0 only fills the index, as
    // orientations start at 1.
    const QColor far = entry.thumbnail.pixelColor(expected.width() - 3, expected.height() - 3);
    QVERIFY2(orientedJpeg::near(far, orientedJpeg::uprightTopLeft(farOrientation[orientation])),
             qPrintable(far.name()));
}

QTEST_MAIN(tst_orientedThumbnails)
#include "tst_orientedthumbnails.moc"
