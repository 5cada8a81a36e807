/*
 * Exercises the raw photo reader from format probing to finished picture, mostly on small DNG
 * files written on demand. Fixtures with an embedded preview and without one steer a decode into
 * its two paths: scaling the preview, or developing the mosaic. Most tests turn a fixture into
 * bytes, adjust a shared default request and check the failure code, flags, size and sometimes a
 * pixel. Further tests cover look-alike TIFFs, damaged input, the memory limit, aborting and
 * parallel use.
 */
#include "imageio/rawreader.h"

#include "orientedjpeg.h"
#include "rawfixtures.h"
#include "readerbytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Strongly green, so a pixel from the preview can't be mistaken for one developed from the orange
// mosaic.
const QColor previewColor(30, 200, 40);

// Makes a new reader for each call, so no reader object is shared between decodes, including those
// on several threads.
decodedImage decodeRaw(const QByteArray &data, const decodeRequest &request)
{
    return rawFormatReader().decode(bytesOf(data), request);
}

// Base request that tests adjust before decoding. A long side of 0 asks for the whole picture, and
// the limit of 64 << 20 leaves ample room for the fixtures.
decodeRequest thumbnailRequest(int longSide)
{
    decodeRequest request;
    request.longSide = longSide;
    request.minSide = 8;
    request.bThumbnail = true;
    request.memoryLimit = 64u << 20;
    return request;
}

// Compares channel by channel, since JPEG coding and developing don't keep exact values. With the
// default tolerance a red of 30 accepts 18 to 42.
bool isNear(QRgb pixel, const QColor &color, int tolerance = 12)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance &&
           qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

QImage flat(int width, int height, const QColor &color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

Q_DECLARE_METATYPE(decodeFailure)

class tst_rawReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Writes the fixture to disk and reads it back, because the reader takes bytes. A failed write
    // gives an empty array, which callers can check. Using a name again targets the same path, so
    // names carry the values that vary.
    QByteArray dng(const QString &name, const rawFixtures::dngSpec &spec)
    {
        const QString path = folder.filePath(name);
        if (!rawFixtures::writeDng(path, spec))
            return QByteArray();
        return readFile(path);
    }

    // The preview is 640x480 while the raw picture is reported as 64x48, so the size of a decoded
    // image tells which of the two it came from.
    QByteArray dngWithPreview(int orientation = 1)
    {
        rawFixtures::dngSpec spec;
        spec.preview = flat(640, 480, previewColor);
        spec.orientation = orientation;
        return dng(QStringLiteral("preview-%1.dng").arg(orientation), spec);
    }

    // Leaves the preview unset, so a decode has to develop the mosaic.
    QByteArray dngWithoutPreview(int orientation = 1)
    {
        rawFixtures::dngSpec spec;
        spec.orientation = orientation;
        return dng(QStringLiteral("bare-%1.dng").arg(orientation), spec);
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    // Lengths are given explicitly where the bytes contain zeros, as a plain string constructor
    // would stop at the first one. The CR3 and HEIC rows differ in the brand after ftyp, so the
    // box type alone must not be enough. The last two rows check that short input is refused.
    void probe_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("bRaw");
        QTest::newRow("TIFF little-endian (DNG, NEF, ARW)")
            << QByteArray("II*\0\x08\0\0\0", 8) << true;
        QTest::newRow("TIFF big-endian (PEF, 3FR)") << QByteArray("MM\0*\0\0\0\x08", 8) << true;
        QTest::newRow("ORF IIRO") << QByteArray("IIRO\x08\0\0\0", 8) << true;
        QTest::newRow("ORF IIRS") << QByteArray("IIRS\x08\0\0\0", 8) << true;
        QTest::newRow("ORF big-endian MMOR") << QByteArray("MMOR\0\0\0\x08", 8) << true;
        QTest::newRow("RW2 IIU") << QByteArray("IIU\0\x08\0\0\0", 8) << true;
        QTest::newRow("CR3 ftyp crx") << QByteArray("\0\0\0\x18"
                                                    "ftypcrx \0\0\0\x01",
                                                    16)
                                      << true;
        QTest::newRow("RAF") << QByteArray("FUJIFILMCCD-RAW 0201") << true;
        QTest::newRow("MRW") << QByteArray("\0MRM\0\0\0\x10", 8) << true;
        QTest::newRow("X3F") << QByteArray("FOVb\0\0\x02\0", 8) << true;
        QTest::newRow("IIQ block") << QByteArray("\0\0\0\0\0\0\0\0IIII\x01\0\0\0", 16) << true;
        QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) << false;
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << false;
        QTest::newRow("HEIC") << QByteArray("\0\0\0\x18"
                                            "ftypheic\0\0\0\0",
                                            16)
                              << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("two bytes") << QByteArray("II") << false;
    }

    // Looks at leading bytes only. A plain TIFF starts with the same magic as the first two rows,
    // so a positive probe isn't final; plainTiffIsNotRaw covers the later refusal.
    void probe()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, bRaw);
        QCOMPARE(rawFormatReader().probe(reinterpret_cast<const unsigned char *>(head.constData()),
                                         std::size_t(head.size())),
                 bRaw);
    }

    // A camera maker's name, 16-bit samples or tiles can each occur in an ordinary TIFF, so none
    // of them may make it count as raw.
    void plainTiffIsNotRaw_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<int>("bitsPerSample");
        QTest::addColumn<bool>("bTiled");
        QTest::newRow("no maker") << QString() << 8 << false;
        QTest::newRow("a camera maker") << "Canon" << 8 << false;
        QTest::newRow("a camera maker, 16-bit") << "Canon" << 16 << false;
        QTest::newRow("a camera maker, tiled") << "NIKON CORPORATION" << 8 << true;
    }

    void plainTiffIsNotRaw()
    {
        QFETCH(QString, make);
        QFETCH(int, bitsPerSample);
        QFETCH(bool, bTiled);
        const QString path = folder.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".tif");
        // page.make only points into this array, so it has to outlive the writeTiff call.
        const QByteArray maker = make.toLatin1();
        rawFixtures::tiffPage page;
        page.image = flat(40, 30, QColor(10, 20, 200));
        page.make = make.isEmpty() ? nullptr : maker.constData();
        page.bitsPerSample = bitsPerSample;
        page.bTiled = bTiled;
        QVERIFY(rawFixtures::writeTiff(path, {page}));
        const QByteArray data = readFile(path);
        imageHeader header;
        QVERIFY(!rawFormatReader().readHeader(bytesOf(data), &header));
        // The refusal must be notThisFormat, not corrupt: the file is a sound picture of another
        // kind.
        QCOMPARE(decodeRaw(data, thumbnailRequest(128)).failure, decodeFailure::notThisFormat);
    }

    // Orientations 6 and 8 are quarter turns and swap the sides; 3 is a half turn and keeps them.
    void headerIsUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("upright");
        QTest::newRow("1 as stored") << 1 << QSize(64, 48);
        QTest::newRow("3 turned half") << 3 << QSize(64, 48);
        QTest::newRow("6 clockwise") << 6 << QSize(48, 64);
        QTest::newRow("8 counter-clockwise") << 8 << QSize(48, 64);
    }

    void headerIsUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, upright);
        const QByteArray data = dngWithPreview(orientation);
        QVERIFY(!data.isEmpty());
        imageHeader header;
        QVERIFY(rawFormatReader().readHeader(bytesOf(data), &header));
        // The stored size stays as in the file whatever the orientation; only the upright size
        // follows the turn.
        QCOMPARE(header.storedSize, QSize(64, 48));
        QCOMPARE(header.uprightSize, upright);
        QCOMPARE(header.orientation, orientation);
    }

    // The expected scale is the smallest that still reaches the requested long side. For 128, 640
    // / 4 = 160 covers it but 640 / 8 = 80 doesn't; for 80, one eighth fits exactly. For 300, one
    // half gives 320. A request of 2000 stays at 640.
    void previewAtTheSmallestCoveringScale_data()
    {
        QTest::addColumn<int>("longSide");
        QTest::addColumn<bool>("bThumbnail");
        QTest::addColumn<QSize>("size");
        QTest::newRow("thumbnail 128: preview at 1/4") << 128 << true << QSize(160, 120);
        QTest::newRow("thumbnail 80: preview at 1/8") << 80 << true << QSize(80, 60);
        QTest::newRow("picture 300: preview at 1/2") << 300 << false << QSize(320, 240);
        QTest::newRow("viewer: the whole preview") << 0 << false << QSize(640, 480);
        QTest::newRow("larger than the preview: never enlarged")
            << 2000 << false << QSize(640, 480);
    }

    void previewAtTheSmallestCoveringScale()
    {
        QFETCH(int, longSide);
        QFETCH(bool, bThumbnail);
        QFETCH(QSize, size);
        decodeRequest request = thumbnailRequest(longSide);
        request.bThumbnail = bThumbnail;
        const decodedImage decoded = decodeRaw(dngWithPreview(), request);
        QCOMPARE(decoded.failure, decodeFailure::none);
        QVERIFY(decoded.bEmbedded);
        QVERIFY(!decoded.bNoPreview);
        QCOMPARE(decoded.image.size(), size);
        // The full size describes the raw picture, not the preview, even when the preview has more
        // pixels.
        QCOMPARE(decoded.fullSize, QSize(64, 48));
        QCOMPARE(decoded.image.format(), QImage::Format_RGB32);
        // The mosaic is orange: green pixels can only come from the preview.
        QVERIFY(isNear(decoded.image.pixel(size.width() / 2, size.height() / 2), previewColor));
    }

    // The last two rows give the preview an EXIF orientation that contradicts the raw file's. Only
    // the raw file's may count, or the picture would be turned wrongly.
    void previewTurnedByTheCamera_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("previewOrientation");
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("3") << 3 << 0;
        QTest::newRow("6") << 6 << 0;
        QTest::newRow("8") << 8 << 0;
        QTest::newRow("6, preview's own EXIF 3 ignored") << 6 << 3;
        QTest::newRow("1, preview's own EXIF 8 ignored") << 1 << 8;
    }

    void previewTurnedByTheCamera()
    {
        QFETCH(int, orientation);
        QFETCH(int, previewOrientation);
        rawFixtures::dngSpec spec;
        // The size alone can't tell orientation 1 from 3, or 6 from 8, so this preview has
        // differently coloured parts and a pixel near the corner settles the direction.
        spec.preview = orientedJpeg::quadrants(320, 240);
        spec.previewJpeg = orientedJpeg::jpegBytes(spec.preview, previewOrientation);
        spec.orientation = orientation;
        const QByteArray data =
            dng(QStringLiteral("turned-%1-%2.dng").arg(orientation).arg(previewOrientation), spec);
        const decodedImage decoded = decodeRaw(data, thumbnailRequest(0));
        QCOMPARE(decoded.failure, decodeFailure::none);
        // EXIF orientations 5 to 8 swap width and height; the rows here use 6 and 8 of these.
        const bool bTransposed = orientation >= 5;
        QCOMPARE(decoded.image.size(), bTransposed ? QSize(240, 320) : QSize(320, 240));
        QCOMPARE(decoded.fullSize, bTransposed ? QSize(48, 64) : QSize(64, 48));
        QVERIFY(isNear(decoded.image.pixel(10, 10), orientedJpeg::uprightTopLeft(orientation), 30));
    }

    // Developing offers half or whole size here. Half of 64 is 32, which covers 24 but not 40, so
    // the 40 row gets the whole picture. For a quarter turn the 32x24 half becomes 24x32.
    void withoutPreviewDevelops_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("longSide");
        QTest::addColumn<QSize>("size");
        QTest::newRow("whole, as stored") << 1 << 0 << QSize(64, 48);
        QTest::newRow("half covers 24") << 1 << 24 << QSize(32, 24);
        QTest::newRow("half too small for 40") << 1 << 40 << QSize(64, 48);
        QTest::newRow("turned clockwise, half") << 6 << 24 << QSize(24, 32);
    }

    void withoutPreviewDevelops()
    {
        QFETCH(int, orientation);
        QFETCH(int, longSide);
        QFETCH(QSize, size);
        decodeRequest request = thumbnailRequest(longSide);
        request.minSide = 0;
        const decodedImage decoded = decodeRaw(dngWithoutPreview(orientation), request);
        // A missing preview is a flag, not a failure: the decode still succeeds with a developed
        // picture.
        QVERIFY(decoded.bNoPreview);
        QVERIFY(!decoded.bEmbedded);
        QCOMPARE(decoded.failure, decodeFailure::none);
        QCOMPARE(decoded.image.size(), size);
        QCOMPARE(decoded.fullSize, orientation >= 5 ? QSize(48, 64) : QSize(64, 48));
        // A flat mosaic develops into one flat colour, whatever its balance.
        const QRgb centre = decoded.image.pixel(size.width() / 2, size.height() / 2);
        // Compares two places in the picture with each other rather than with a fixed colour,
        // because white balance may shift the result as a whole.
        QVERIFY(isNear(decoded.image.pixel(size.width() / 4, size.height() / 4),
                       QColor::fromRgb(centre), 8));
    }

    void badInputFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("zero bytes") << "zero";
        QTest::newRow("TIFF magic then garbage") << "garbage";
        QTest::newRow("DNG cut to its first 200 bytes") << "head";
        QTest::newRow("DNG cut in its preview") << "half";
        QTest::newRow("DNG with its preview overwritten") << "scribbled";
        QTest::newRow("bare DNG cut in its mosaic") << "bareHalf";
    }

    // Builds the input for the row's kind, then decodes it as a thumbnail and at full size, since
    // the two requests may read different parts of the file. The zero kind matches no branch and
    // leaves the data empty.
    void badInputFails()
    {
        QFETCH(QString, kind);
        QByteArray data;
        if (kind == QLatin1String("garbage")) {
            data = QByteArray("II*\0", 4);
            // A fixed formula keeps the garbage the same on each run; it starts 7, 138, 13.
            for (int i = 0; i < 4000; ++i)
                data.append(char((i * 131 + 7) & 0xFF));
        } else if (kind == QLatin1String("head")) {
            data = dngWithPreview().left(200);
        } else if (kind == QLatin1String("half")) {
            const QByteArray whole = dngWithPreview();
            data = whole.left(whole.size() / 20);
        } else if (kind == QLatin1String("scribbled")) {
            data = dngWithPreview();
            // Finds the start of the embedded JPEG. The loop below keeps its two-byte start marker
            // and overwrites up to 1998 bytes after it, so the preview is still found but can't be
            // decoded.
            const int at = data.indexOf(QByteArray("\xFF\xD8\xFF", 3));
            QVERIFY(at > 0);
            for (int i = at + 2; i < data.size() && i < at + 2000; ++i)
                data[i] = char(i & 0xFF);
        } else if (kind == QLatin1String("bareHalf")) {
            const QByteArray whole = dngWithoutPreview();
            data = whole.left(whole.size() / 2);
        }
        decodeRequest request = thumbnailRequest(128);
        const decodedImage decoded = decodeRaw(data, request);
        request.longSide = 0;
        const decodedImage whole = decodeRaw(data, request);
        // A cut mosaic may still develop (LibRaw fills what is missing); a
        // damaged or missing header never passes as a picture.
        if (kind != QLatin1String("bareHalf")) {
            QVERIFY(decoded.failure != decodeFailure::none);
            QVERIFY(decoded.image.isNull());
            QVERIFY(whole.failure != decodeFailure::none);
        }
        // Holds for the cut mosaic too: a decode either reports a failure or delivers a picture,
        // never success with a null image.
        QVERIFY(decoded.failure != decodeFailure::none || !decoded.image.isNull());
    }

    // Each handmade row follows an intact 24-byte ftyp box with a box whose length can't be right.
    // In this box format a length of 1 means that a 64-bit length follows, here 0, and a walk that
    // stepped by 0 would never advance. Others claim 4 bytes, less than the 8-byte header, or 64
    // bytes inside a parent of 16.
    void damagedCr3Refused_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray ftyp("\0\0\0\x18"
                              "ftypcrx \0\0\0\x01"
                              "crx isom",
                              24);
        QTest::newRow("64-bit length of 0")
            << ftyp + QByteArray("\0\0\0\x01moov", 8) + QByteArray(8, '\0');
        QTest::newRow("length shorter than its header") << ftyp + QByteArray("\0\0\0\x04moov", 8);
        QTest::newRow("nested box past its parent")
            << ftyp + QByteArray("\0\0\0\x10moov\0\0\0\x40trak", 16);
        // The outer length is consistent: 8 bytes of header, 16 of identifier and 16 for the inner
        // box make 0x28, or 40. Only the nested length is wrong, so the check must also reach
        // inside uuid boxes.
        QTest::newRow("nested box of length 0 inside uuid")
            << ftyp + QByteArray("\0\0\0\x28uuid", 8) + QByteArray(16, '\x85') +
                   QByteArray("\0\0\0\x01CMT1", 8) + QByteArray(8, '\0');
        QFile kept(
            QStringLiteral(VELUMO_TEST_DATA_DIR "/fuzz/fuzz_raw/cr3-box-without-length.cr3"));
        // The sample is read from the source tree's test data, so a missing file fails here
        // instead of silently dropping the row.
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QTest::newRow("kept fuzz finding") << kept.readAll();
    }

    void damagedCr3Refused()
    {
        QFETCH(QByteArray, data);
        imageHeader header;
        QVERIFY(!rawFormatReader().readHeader(bytesOf(data), &header));
        const decodedImage decoded = decodeRaw(data, thumbnailRequest(128));
        // Unlike the plain TIFFs, these are recognised as raw and must be reported as corrupt.
        QCOMPARE(decoded.failure, decodeFailure::corrupt);
        QVERIFY(decoded.image.isNull());
    }

    void memoryCapRefuses_data()
    {
        QTest::addColumn<bool>("bPreview");
        QTest::newRow("preview larger than the cap") << true;
        QTest::newRow("develop larger than the cap") << false;
    }

    void memoryCapRefuses()
    {
        QFETCH(bool, bPreview);
        decodeRequest request = thumbnailRequest(0);
        // The whole preview needs 640 * 480 * 4 = 1228800 bytes, far over this. The developed
        // picture alone would take 64 * 48 * 4 = 12288 and fit, so the second row passes only if
        // the limit also counts memory beyond the final pixels.
        request.memoryLimit = 20000;
        const decodedImage decoded =
            decodeRaw(bPreview ? dngWithPreview() : dngWithoutPreview(), request);
        QCOMPARE(decoded.failure, decodeFailure::tooLarge);
        QVERIFY(decoded.image.isNull());
    }

    void abortStops_data()
    {
        QTest::addColumn<bool>("bPreview");
        QTest::newRow("while decoding the preview") << true;
        QTest::newRow("while developing") << false;
    }

    void abortStops()
    {
        QFETCH(bool, bPreview);
        const QByteArray data = bPreview ? dngWithPreview() : dngWithoutPreview();
        decodeRequest request = thumbnailRequest(0);
        std::atomic<int> asked{0};
        // Answers true from the first call on, so the decode has to stop the first time it asks.
        // The counter is captured by reference and must outlive the decode; being atomic, it
        // counts correctly from whichever thread the check is called.
        request.abortCheck = [&asked] { return ++asked > 0; };
        const decodedImage decoded = decodeRaw(data, request);
        QCOMPARE(decoded.failure, decodeFailure::aborted);
        QVERIFY(decoded.image.isNull());
        // Proves that the decoder really consulted the check.
        QVERIFY(asked > 0);
    }

    void sameFileOnFourThreads_data()
    {
        QTest::addColumn<bool>("bPreview");
        QTest::newRow("preview") << true;
        QTest::newRow("develop") << false;
    }

    // Compares 20 parallel decodes, five on each of four threads, with one made beforehand.
    // Orientation 6 brings the turning step into the test as well.
    void sameFileOnFourThreads()
    {
        QFETCH(bool, bPreview);
        const QByteArray data = bPreview ? dngWithPreview(6) : dngWithoutPreview(6);
        const decodeRequest request = thumbnailRequest(0);
        const QImage expected = decodeRaw(data, request).image;
        QVERIFY(!expected.isNull());
        // Sized before the threads start, so the vector never reallocates. Each thread writes only
        // its own slot and therefore needs no lock.
        std::vector<QImage> results(4);
        std::vector<std::thread> threads;
        // The index is captured by value, because the loop variable changes while the threads run;
        // the rest is shared by reference and only read, apart from the slots.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round)
                    results[std::size_t(i)] = decodeRaw(data, request).image;
            });
        // Joining comes before the comparison: only then are the slots final, and the checks stay
        // on the test's own thread.
        for (std::thread &thread : threads)
            thread.join();
        for (const QImage &image : results)
            QCOMPARE(image, expected);
    }
};

// Runs without a GUI application object, which is enough because QImage needs no display.
QTEST_GUILESS_MAIN(tst_rawReader)
#include "tst_rawreader.moc"
