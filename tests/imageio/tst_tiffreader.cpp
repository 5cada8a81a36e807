/*
 * Exercises the TIFF reader on files written on the spot: signature probing, choice of page or
 * pyramid level, orientation, colour profile, sample layouts, refusal of camera files and broken
 * input, memory limit, abort and use from several threads. Most tests build a page description,
 * write it to a temporary folder, read the bytes back and decode them from memory. Flat or
 * quartered colours let a few pixels tell which page was decoded and which way up it is.
 */
#include "imageio/tiffreader.h"

#include "orientedjpeg.h"
#include "rawfixtures.h"
#include "readerbytes.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Makes a fresh reader for each call, so no state passes from one decode to the next. It goes
// straight to decode, without probe or readHeader first.
decodedImage decodeTiff(const QByteArray &data, const decodeRequest &request)
{
    return tiffFormatReader().decode(bytesOf(data), request);
}

// A longSide of 0 asks for the whole picture and turns off the thumbnail flag and the minimum
// side. The limit of 64 MiB is far above the largest picture here, 1024 * 768 * 4 = 3145728 bytes,
// so it matters only where a test lowers it.
decodeRequest requestFor(int longSide)
{
    decodeRequest request;
    request.longSide = longSide;
    request.minSide = longSide > 0 ? 8 : 0;
    request.bThumbnail = longSide > 0;
    request.memoryLimit = 64u << 20;
    return request;
}

// Compares red, green and blue one by one and ignores alpha, which a test with transparency has to
// check itself.
bool isNear(QRgb pixel, const QColor &color, int tolerance = 2)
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

// bReduced marks the page as a smaller version of another one; without it the page counts as a
// picture of its own.
rawFixtures::tiffPage pageOf(const QImage &image, bool bReduced = false)
{
    rawFixtures::tiffPage page;
    page.image = image;
    page.bReduced = bReduced;
    return page;
}

// The colours differ by far more than the tolerance of isNear, so one pixel is enough to tell
// which page or level was decoded.
const QColor levelColors[4] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200),
                               QColor(220, 220, 20)};

} // namespace

class tst_tiffReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Writes the pages and returns the file's bytes, or an empty array when writing fails. With
    // bSubIfds set the further pages are stored as SubIFDs instead of following in the main chain.
    QByteArray tiff(const QString &name, const std::vector<rawFixtures::tiffPage> &pages,
                    bool bSubIfds = false)
    {
        const QString path = folder.filePath(name);
        if (!rawFixtures::writeTiff(path, pages, bSubIfds))
            return QByteArray();
        return readFile(path);
    }

    // 1024x768, then 512x384, 256x192 and 64x48 reduced levels, each its colour.
    QByteArray pyramid(bool bSubIfds)
    {
        std::vector<rawFixtures::tiffPage> pages;
        const QSize sizes[4] = {{1024, 768}, {512, 384}, {256, 192}, {64, 48}};
        for (int i = 0; i < 4; ++i) {
            // Only the first page is a full picture; the three after it carry the reduced mark
            // that makes them levels.
            pages.push_back(
                pageOf(flat(sizes[i].width(), sizes[i].height(), levelColors[i]), i > 0));
            // Only the full size is tiled, so a pyramid mixes tiled and untiled pages.
            pages.back().bTiled = i == 0;
        }
        return tiff(bSubIfds ? "pyramid-subifd.tif" : "pyramid-pages.tif", pages, bSubIfds);
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void probe_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("bTiff");
        // The length is given because the signature holds zero bytes, at which a plain C string
        // would end.
        QTest::newRow("little-endian") << QByteArray("II*\0\x08\0\0\0", 8) << true;
        QTest::newRow("big-endian") << QByteArray("MM\0*\0\0\0\x08", 8) << true;
        // BigTIFF has 43, the plus sign, where classic TIFF has 42, the asterisk.
        QTest::newRow("BigTIFF") << QByteArray("II+\0\x08\0\0\0", 8) << true;
        QTest::newRow("ORF is not TIFF") << QByteArray("IIRO\x08\0\0\0", 8) << false;
        QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) << false;
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n", 8) << false;
        // With a size of 0 the probe has to answer no from the size alone, before it looks at a
        // byte.
        QTest::newRow("empty") << QByteArray() << false;
    }

    void probe()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, bTiff);
        QCOMPARE(tiffFormatReader().probe(reinterpret_cast<const unsigned char *>(head.constData()),
                                          std::size_t(head.size())),
                 bTiff);
    }

    void firstPageOfMultiPage_data()
    {
        QTest::addColumn<int>("longSide");
        QTest::newRow("whole") << 0;
        QTest::newRow("thumbnail 128") << 128;
    }

    void firstPageOfMultiPage()
    {
        // The second page, 150 by 100, would be large enough for a thumbnail of 128, but without
        // the reduced mark it must not be taken. The first page comes back at its full 300 by 200
        // in both rows, so scaling down is not the reader's part.
        QFETCH(int, longSide);
        // Later pages are other pictures, not levels, even when they are smaller.
        const QByteArray data = tiff("pages.tif", {pageOf(flat(300, 200, levelColors[0])),
                                                   pageOf(flat(150, 100, levelColors[1])),
                                                   pageOf(flat(600, 400, levelColors[2]))});
        const decodedImage decoded = decodeTiff(data, requestFor(longSide));
        QCOMPARE(decoded.failure, decodeFailure::none);
        QCOMPARE(decoded.image.size(), QSize(300, 200));
        QCOMPARE(decoded.fullSize, QSize(300, 200));
        QVERIFY(!decoded.bEmbedded);
        QVERIFY(isNear(decoded.image.pixel(150, 100), levelColors[0]));
    }

    void pyramidLevel_data()
    {
        QTest::addColumn<bool>("bSubIfds");
        QTest::addColumn<int>("longSide");
        QTest::addColumn<int>("level");
        // The expected level is the smallest whose long side is at least the one asked for. For
        // 128 the 64 pixel level is too small, so 256 is taken; 256 fits itself exactly; 300 needs
        // 512. When no level reaches the size, as with 2000, or when the whole picture is asked
        // for, the full page is used.
        for (const bool bSubIfds : {false, true}) {
            const char *style = bSubIfds ? "SubIFDs" : "reduced pages";
            QTest::addRow("%s, 128", style) << bSubIfds << 128 << 2;
            QTest::addRow("%s, 256 exactly", style) << bSubIfds << 256 << 2;
            QTest::addRow("%s, 300", style) << bSubIfds << 300 << 1;
            QTest::addRow("%s, 2000: none covers", style) << bSubIfds << 2000 << 0;
            QTest::addRow("%s, whole picture", style) << bSubIfds << 0 << 0;
        }
    }

    void pyramidLevel()
    {
        QFETCH(bool, bSubIfds);
        QFETCH(int, longSide);
        QFETCH(int, level);
        // The 64 by 48 level has no entry because no row may end up with it.
        const QSize sizes[3] = {{1024, 768}, {512, 384}, {256, 192}};
        const decodedImage decoded = decodeTiff(pyramid(bSubIfds), requestFor(longSide));
        QCOMPARE(decoded.failure, decodeFailure::none);
        QCOMPARE(decoded.image.size(), sizes[level]);
        // The full size stays that of the main page whichever level supplied the pixels, and
        // bEmbedded tells that a reduced level was used.
        QCOMPARE(decoded.fullSize, QSize(1024, 768));
        QCOMPARE(decoded.bEmbedded, level > 0);
        QVERIFY(isNear(decoded.image.pixel(5, 5), levelColors[level]));
    }

    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("orientation %d", orientation) << orientation;
    }

    void orientation()
    {
        QFETCH(int, orientation);
        rawFixtures::tiffPage page = pageOf(orientedJpeg::quadrants(80, 60));
        page.orientation = orientation;
        const QByteArray data = tiff(QStringLiteral("turned-%1.tif").arg(orientation), {page});
        // Orientations 5 to 8 swap the sides, so a stored 80 by 60 becomes 60 by 80. The header
        // reports both sizes, while the decoded picture has only the upright one.
        const QSize upright = orientation >= 5 ? QSize(60, 80) : QSize(80, 60);
        imageHeader header;
        QVERIFY(tiffFormatReader().readHeader(bytesOf(data), &header));
        QCOMPARE(header.storedSize, QSize(80, 60));
        QCOMPARE(header.uprightSize, upright);
        QCOMPARE(header.orientation, orientation);
        const decodedImage decoded = decodeTiff(data, requestFor(0));
        QCOMPARE(decoded.failure, decodeFailure::none);
        QCOMPARE(decoded.image.size(), upright);
        QCOMPARE(decoded.fullSize, upright);
        // In the TIFF standard two orientations share each upright top-left corner, for instance 1
        // and 5, but only one of the two swaps the sides. Size and corner together therefore tell
        // all eight apart. The samples lie 3 pixels inside the edges, clear of the borders between
        // the quadrants.
        QVERIFY(isNear(decoded.image.pixel(3, 3), orientedJpeg::uprightTopLeft(orientation)));
        const QRgb farCorner = decoded.image.pixel(upright.width() - 3, upright.height() - 3);
        // The corner opposite the upright top-left is the stored opposite.
        const QColor opposite =
            orientedJpeg::uprightTopLeft(orientation) == orientedJpeg::topLeft()
                ? orientedJpeg::bottomRight()
            : orientedJpeg::uprightTopLeft(orientation) == orientedJpeg::bottomRight()
                ? orientedJpeg::topLeft()
            : orientedJpeg::uprightTopLeft(orientation) == orientedJpeg::topRight()
                ? orientedJpeg::bottomLeft()
                : orientedJpeg::topRight();
        QVERIFY(isNear(farCorner, opposite));
    }

    void iccProfileHandedOut()
    {
        // Adobe RGB is used because its numbers mean other colours than in sRGB, so a reader that
        // converted the pixels would change the green checked below.
        const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QVERIFY(!profile.isEmpty());
        rawFixtures::tiffPage page = pageOf(flat(20, 10, levelColors[1]));
        page.iccProfile = profile;
        const decodedImage tagged = decodeTiff(tiff("adobe.tif", {page}), requestFor(0));
        QCOMPARE(tagged.failure, decodeFailure::none);
        QCOMPARE(tagged.iccProfile, profile);
        // Pixels as stored: the core converts colour, not the reader.
        QVERIFY(isNear(tagged.image.pixel(5, 5), levelColors[1]));
        // A file without a profile must give an empty one, not an assumed default.
        const decodedImage untagged =
            decodeTiff(tiff("untagged.tif", {pageOf(flat(20, 10, levelColors[1]))}), requestFor(0));
        QVERIFY(untagged.iccProfile.isEmpty());
    }

    void sampleLayouts_data()
    {
        QTest::addColumn<int>("bitsPerSample");
        QTest::addColumn<bool>("bPalette");
        QTest::addColumn<bool>("bAlpha");
        QTest::addColumn<bool>("bTiled");
        QTest::addColumn<int>("compression");
        QTest::newRow("8-bit RGB strips") << 8 << false << false << false << int(COMPRESSION_NONE);
        QTest::newRow("16-bit RGB") << 16 << false << false << false << int(COMPRESSION_NONE);
        QTest::newRow("palette") << 8 << true << false << false << int(COMPRESSION_NONE);
        QTest::newRow("alpha") << 8 << false << true << false << int(COMPRESSION_NONE);
        QTest::newRow("16-bit alpha tiled") << 16 << false << true << true << int(COMPRESSION_NONE);
        QTest::newRow("LZW tiles") << 8 << false << false << true << int(COMPRESSION_LZW);
        QTest::newRow("Deflate strips")
            << 8 << false << false << false << int(COMPRESSION_ADOBE_DEFLATE);
        QTest::newRow("PackBits palette")
            << 8 << true << false << false << int(COMPRESSION_PACKBITS);
    }

    // Tile sides are multiples of 16 in TIFF, and 37 by 21 is not, so the tiled rows have tiles
    // that reach past the right and bottom edges. The reader has to cut that padding off.
    void sampleLayouts()
    {
        QFETCH(int, bitsPerSample);
        QFETCH(bool, bPalette);
        QFETCH(bool, bAlpha);
        QFETCH(bool, bTiled);
        QFETCH(int, compression);
        // Left half opaque red-ish, right half blue-ish, half transparent with alpha.
        QImage image(37, 21, bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        const QColor left(200, 40, 10);
        // An alpha of 128 is neither clear nor opaque, so a lost or inverted channel shows.
        // Without alpha the colour is opaque and the same checks hold.
        const QColor right(10, 60, 220, bAlpha ? 128 : 255);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, x < 18 ? left : right);
        rawFixtures::tiffPage page = pageOf(image);
        page.bitsPerSample = bitsPerSample;
        page.bPalette = bPalette;
        page.bTiled = bTiled;
        page.compression = uint16_t(compression);
        const QByteArray data = tiff(QString::fromLatin1(QTest::currentDataTag()) + ".tif", {page});
        QVERIFY(!data.isEmpty());
        const decodedImage decoded = decodeTiff(data, requestFor(0));
        QCOMPARE(decoded.failure, decodeFailure::none);
        QCOMPARE(decoded.image.size(), QSize(37, 21));
        // Only a picture with alpha may come back as ARGB32; 16-bit and palette samples end up in
        // the same 8-bit formats as the rest.
        QCOMPARE(decoded.image.format(), bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // The samples sit at the far ends, the last row on the left and the last column on the
        // right, where a wrong row length or a badly cut tile would show.
        QVERIFY(isNear(decoded.image.pixel(3, 20), left));
        const QRgb rightPixel = decoded.image.pixel(36, 0);
        // Colour gets one step more room when there is alpha, and alpha is compared on its own
        // below because isNear skips it.
        QVERIFY(isNear(rightPixel, right, bAlpha ? 3 : 2));
        QVERIFY(qAbs(qAlpha(rightPixel) - right.alpha()) <= 1);
    }

    void cameraFilesAreNotTiff_data()
    {
        QTest::addColumn<bool>("bPreview");
        QTest::newRow("DNG with preview") << true;
        QTest::newRow("DNG without preview") << false;
    }

    // A DNG is built like a TIFF, so the signature alone does not turn it away. Both readHeader
    // and decode have to refuse it, with notThisFormat rather than a general failure, and a
    // preview inside must not be handed out as the picture.
    void cameraFilesAreNotTiff()
    {
        QFETCH(bool, bPreview);
        rawFixtures::dngSpec spec;
        if (bPreview)
            spec.preview = flat(160, 120, levelColors[3]);
        const QString path = folder.filePath(bPreview ? "camera-preview.dng" : "camera-bare.dng");
        QVERIFY(rawFixtures::writeDng(path, spec));
        const QByteArray data = readFile(path);
        imageHeader header;
        QVERIFY(!tiffFormatReader().readHeader(bytesOf(data), &header));
        QCOMPARE(decodeTiff(data, requestFor(128)).failure, decodeFailure::notThisFormat);
    }

    void cameraMakeAloneIsTiff()
    {
        // A photo edited from a camera keeps its maker; it is still a plain TIFF.
        rawFixtures::tiffPage page = pageOf(flat(30, 20, levelColors[3]));
        // The counterpart of the test above: a maker's name by itself must not make the reader
        // take the file for a camera raw.
        page.make = "Canon";
        const decodedImage decoded = decodeTiff(tiff("edited.tif", {page}), requestFor(0));
        QCOMPARE(decoded.failure, decodeFailure::none);
        QVERIFY(isNear(decoded.image.pixel(10, 10), levelColors[3]));
    }

    void badInputFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("zero bytes") << "zero";
        QTest::newRow("magic then garbage") << "garbage";
        QTest::newRow("cut in the header") << "head";
        QTest::newRow("cut before its directory") << "half";
        QTest::newRow("not a TIFF") << "png";
    }

    void badInputFails()
    {
        QFETCH(QString, kind);
        const QByteArray whole = tiff("whole.tif", {pageOf(orientedJpeg::quadrants(200, 150))});
        // Stays empty for the row "zero", which matches none of the branches below.
        QByteArray data;
        if (kind == QLatin1String("garbage")) {
            // The signature is valid, so the failure has to come from what follows. The first four
            // filler bytes are 07 8A 0D 90, which read as a little-endian directory offset give
            // 0x900D8A07, far beyond the 4004 bytes of data.
            data = QByteArray("II*\0", 4);
            for (int i = 0; i < 4000; ++i)
                data.append(char((i * 131 + 7) & 0xFF));
        } else if (kind == QLatin1String("head")) {
            // A classic TIFF header has 8 bytes; 6 of them cut the offset of the first directory
            // in half.
            data = whole.left(6);
        } else if (kind == QLatin1String("half")) {
            // The header is complete here, so the reader gets past it and has to notice the
            // missing end later.
            data = whole.left(whole.size() * 3 / 4);
        } else if (kind == QLatin1String("png")) {
            data = QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
        }
        const decodedImage decoded = decodeTiff(data, requestFor(0));
        // Which failure is reported is left open; what counts is that there is one and that no
        // partial picture comes with it.
        QVERIFY(decoded.failure != decodeFailure::none);
        QVERIFY(decoded.image.isNull());
    }

    void memoryCapRefuses()
    {
        const QByteArray data = tiff("capped.tif", {pageOf(flat(300, 200, levelColors[0]))});
        decodeRequest request = requestFor(0);
        // The picture takes 300 * 200 * 4 = 240000 bytes at four bytes a pixel. One byte less must
        // be refused as tooLarge, while 4096 bytes more must pass; the exact limit is not tested.
        request.memoryLimit = 300 * 200 * 4 - 1;
        const decodedImage decoded = decodeTiff(data, request);
        QCOMPARE(decoded.failure, decodeFailure::tooLarge);
        QVERIFY(decoded.image.isNull());
        request.memoryLimit = 300 * 200 * 4 + 4096;
        QCOMPARE(decodeTiff(data, request).failure, decodeFailure::none);
    }

    void abortBetweenBands()
    {
        rawFixtures::tiffPage page = pageOf(flat(64, 512, levelColors[2]));
        const QByteArray data = tiff("tall.tif", {page});
        decodeRequest request = requestFor(0);
        // The first call returns false as 1 > 1 does not hold, the second returns true. A final
        // count of 2 shows that the reader went on after the first answer and stopped asking after
        // the second. The page is 512 rows tall so that there is more than one band.
        std::atomic<int> asked{0};
        // Stops after the first band: the check runs between bands.
        request.abortCheck = [&asked] { return ++asked > 1; };
        const decodedImage decoded = decodeTiff(data, request);
        QCOMPARE(decoded.failure, decodeFailure::aborted);
        QVERIFY(decoded.image.isNull());
        QCOMPARE(asked.load(), 2);
    }

    void sameFileOnFourThreads()
    {
        rawFixtures::tiffPage page = pageOf(orientedJpeg::quadrants(300, 200));
        page.orientation = 6;
        page.compression = COMPRESSION_LZW;
        const QByteArray data = tiff("threads.tif", {page});
        // Decoded before the threads start, as the single-threaded result that theirs are compared
        // with.
        const decodedImage expected = decodeTiff(data, requestFor(0));
        QCOMPARE(expected.failure, decodeFailure::none);
        // Sized in advance so that each thread writes only to its own element and the vector never
        // moves while they run; no lock is needed.
        std::vector<QImage> results(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round)
                    results[std::size_t(i)] = decodeTiff(data, requestFor(0)).image;
            });
        // All threads are joined before the first comparison. A failing QCOMPARE returns from the
        // function, and destroying a thread that is still joinable would end the program.
        for (std::thread &thread : threads)
            thread.join();
        for (const QImage &image : results)
            QCOMPARE(image, expected.image);
    }
};

// QImage and QColor work without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(tst_tiffReader)
#include "tst_tiffreader.moc"
