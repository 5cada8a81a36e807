/*
 * Tests the image class, its error type and the small array classes at the edges of what they
 * accept. limits_data() lists operations as closures, each with the error code and module it must
 * raise, and limits() runs them one by one. The other tests follow pointers and bytes directly:
 * where a region starts, which bytes a fill touches, and who owns adopted memory. Codes and
 * message texts are compared literally, so a change to either in the library must be made here
 * too.
 */
#include "analysis/array.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"

#include <QtTest>

#include <functional>
#include <vector>

using image8 = imagev2<unsigned char>;
using Operation = std::function<void()>;
// Registers the std::function type with Qt's meta-type system, so that addColumn() and QFETCH can
// carry it as a test value.
Q_DECLARE_METATYPE(Operation)

class tst_ImageV2 : public QObject
{
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void channelLayoutFollowsChannels_data();
    void channelLayoutFollowsChannels();
    void roiStackRestoresRegion();
    void skipsAndFillLeaveOtherBytes();
    void errorFields();
    void arrays();
};

void tst_ImageV2::limits_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("code"); // 0: must not throw
    QTest::addColumn<QString>("module");

    // Builds a fresh 16 x 16 image with 3 channels. The closures copy this helper and call it when
    // they run, so no row shares an image with another and none refers to a local of
    // limits_data(), which has returned by then.
    auto made = [](uint32_t w = 16, uint32_t h = 16) {
        auto img = std::make_shared<image8>();
        img->create(w, h, 3);
        return img;
    };
    const QString own = "imagev2", none = "unknown";

    QTest::newRow("width 16384") << Operation([] { image8 i; i.create(16384, 1, 1); }) << 0 << own;
    QTest::newRow("width 16385") << Operation([] { image8 i; i.create(16385, 1, 1); }) << 24 << own;
    QTest::newRow("height 16385") << Operation([] { image8 i; i.create(1, 16385, 1); }) << 24 << own;
    QTest::newRow("border 10") << Operation([] { image8 i; i.create(4, 4, 3, 10); }) << 0 << own;
    QTest::newRow("border 11") << Operation([] { image8 i; i.create(4, 4, 3, 11); }) << 31 << own;
    QTest::newRow("zero width") << Operation([] { image8 i; i.create(0, 4, 3); }) << 2 << own;
    QTest::newRow("zero channels") << Operation([] { image8 i; i.create(4, 4, 0); }) << 2 << own;
    // The byte count must not wrap around into a small allocation.
    QTest::newRow("channel count beyond memory")
        << Operation([] { image8 i; i.create(16384, 16384, 0xFFFFFFF0u); }) << 3 << own;
    QTest::newRow("external without buffer")
        << Operation([] { image8 i; i.create(4, 4, 4, 0, 0, 0, true, nullptr); }) << 2 << own;
    QTest::newRow("second create") << Operation([made] { made()->create(4, 4, 3); }) << 1 << own;
    // Columns 10 to 15 of 16: x + width may equal the image width.
    QTest::newRow("roi up to the right edge")
        << Operation([made] { made()->setRoi({10, 0, 6, 16}); }) << 0 << own;
    QTest::newRow("roi one column past the edge")
        << Operation([made] { made()->setRoi({10, 0, 7, 16}); }) << 21 << none;
    QTest::newRow("roi starting at the width")
        << Operation([made] { made()->setRoi({16, 0, 1, 1}); }) << 21 << none;
    QTest::newRow("roi one row past the bottom")
        << Operation([made] { made()->setRoi({0, 8, 16, 9}); }) << 21 << none;
    // 8 + 0xFFFFFFFC is 0x100000004, which 32 bits cut to 4. A check on that sum would take the
    // region for one that ends at column 4 of 16.
    QTest::newRow("roi whose right edge wraps around 32 bits")
        << Operation([made] { made()->setRoi({8, 0, 0xFFFFFFFCu, 4}); }) << 21 << none;
    QTest::newRow("roi of width 0") << Operation([made] { made()->setRoi({2, 2, 0, 4}); }) << 21 << none;
    QTest::newRow("roi of height 0") << Operation([made] { made()->setRoi({2, 2, 4, 0}); }) << 21 << none;
    QTest::newRow("roi on an image not created")
        << Operation([] { image8 i; i.setRoi({0, 0, 1, 1}); }) << 4 << none;
    QTest::newRow("pop with nothing pushed") << Operation([made] { made()->popRoi(); }) << 29 << own;
    QTest::newRow("leading skip on an image not created")
        << Operation([] { image8 i; i.setLeadingSkip(0); }) << 4 << none;
    QTest::newRow("leading skip leaving no channel")
        << Operation([made] { made()->setLeadingSkip(3); }) << 2 << none;
    QTest::newRow("trailing skip leaving no channel")
        << Operation([made] { made()->setTrailingSkip(3); }) << 2 << none;
    QTest::newRow("fill without samples") << Operation([made] { made()->fillPixels(nullptr); }) << 2 << own;
    QTest::newRow("fill on an image not created") << Operation([] {
        const unsigned char s[3] = {1, 2, 3};
        image8 i;
        i.fillPixels(s);
    }) << 4 << own;
}

void tst_ImageV2::limits()
{
    QFETCH(Operation, operation);
    QFETCH(int, code);
    QFETCH(QString, module);
    try {
        operation();
        // Reached only when nothing was thrown, so a row that expects an error fails here. A row
        // with code 0 that throws fails in the handler instead.
        QCOMPARE(0, code);
    } catch (const imageError &e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(QString::fromStdString(e.module()), module);
        // The two go together: an error without a module has line -1, one with a module has a real
        // line number. The module column of rows with code 0 is not looked at.
        if (module == "unknown")
            QCOMPARE(e.line(), -1);
        else
            QVERIFY(e.line() > 0);
    }
}

void tst_ImageV2::channelLayoutFollowsChannels_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("rgb");
    // The layout number follows from the channel count: 1 gives 1, 3 gives 2, 4 gives 0, and of
    // these three just the second counts as RGB.
    QTest::newRow("grey") << 1 << 1 << false;
    QTest::newRow("three channels") << 3 << 2 << true;
    QTest::newRow("four channels") << 4 << 0 << false;
}

void tst_ImageV2::channelLayoutFollowsChannels()
{
    QFETCH(int, channels);
    QFETCH(int, layout);
    QFETCH(bool, rgb);
    image8 i;
    i.create(8, 8, uint32_t(channels));
    QCOMPARE(i.channelLayout(), layout);
    QCOMPARE(i.isRgb(), rgb);
    QVERIFY(!i.isBgr());
    QVERIFY(!i.roiIsPartial());
}

void tst_ImageV2::roiStackRestoresRegion()
{
    image8 i;
    i.create(20, 10, 3, 2);
    // The border lies on both sides of a row: (20 + 2 x 2) x 3 = 72 bytes.
    QCOMPARE(i.rowStride(), std::size_t((20 + 4) * 3));
    // Two border rows and two border pixels come before pixel (0, 0): 2 x 72 + 2 x 3 = 150 bytes.
    QCOMPARE(i.origin(), i.storage() + i.rowStride() * 2 + 2 * 3);
    i.setRoi({1, 2, 5, 3});
    const imageRect saved = i.roi();
    unsigned char *const savedOrigin = i.roiOrigin();
    i.pushRoi();
    i.setRoi({4, 4, 8, 6});
    QVERIFY(i.roiIsPartial());
    // Regions count from pixel (0, 0), not from the border: 4 rows of 24 pixels plus 4 pixels,
    // times 3 bytes, is 300 bytes past origin().
    QCOMPARE(i.roiOrigin(), i.origin() + 3 * (24 * 4 + 4));
    i.popRoi();
    QVERIFY(i.roi() == saved);
    QCOMPARE(i.roiOrigin(), savedOrigin);
    // The pop took the one saved region off the stack.
    try {
        i.popRoi();
        QFAIL("a second pop found a region");
    } catch (const imageError &e) {
        QCOMPARE(e.code(), 29);
    }
    // The failed pop must leave the current region as it was.
    QVERIFY(i.roi() == saved);
}

void tst_ImageV2::skipsAndFillLeaveOtherBytes()
{
    // A 32-bit toolkit image: B, G, R and a fourth byte per pixel.
    std::vector<unsigned char> pixels(5 * 4 * 4, 0xAA);
    {
        image8 i;
        // Adopts the vector's memory instead of allocating. The vector is declared outside the
        // block, so it outlives the image that points into it.
        i.create(5, 4, 4, 0, 0, 0, true, pixels.data());
        // A skip takes its byte away from channels() but not from the pixel size: 4 - 1 = 3
        // channels in steps of 4 bytes.
        i.setTrailingSkip(1);
        QCOMPARE(i.channels(), 3u);
        QCOMPARE(i.bytesPerPixel(), 4u);
        const unsigned char bgr[3] = {1, 2, 3};
        i.fillPixels(bgr);
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            QCOMPARE(pixels[p + 0], 1);
            QCOMPARE(pixels[p + 1], 2);
            QCOMPARE(pixels[p + 2], 3);
            QCOMPARE(pixels[p + 3], 0xAA);
        }
        // Opaque alpha the way the JPEG path writes it.
        i.setTrailingSkip(0);
        // The trailing skip had to go first: 3 leading and 1 trailing byte would use up all 4 and
        // leave no channel, which raises an error.
        i.setLeadingSkip(3);
        QCOMPARE(i.channels(), 1u);
        const unsigned char opaque = 255;
        i.fillPixels(&opaque);
        i.setLeadingSkip(0);
        QCOMPARE(i.channels(), 4u);
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            QCOMPARE(pixels[p + 0], 1);
            QCOMPARE(pixels[p + 3], 255);
        }
    }
    // The image is gone; the memory it adopted is untouched and still the vector's.
    QCOMPARE(pixels[0], 1);
    QCOMPARE(pixels[3], 255);
}

void tst_ImageV2::errorFields()
{
    // A cause alone: module and line unknown, and so says the message.
    const imageError bare(21);
    QCOMPARE(bare.module(), std::string("unknown"));
    QCOMPARE(bare.line(), -1);
    QCOMPARE(std::string(bare.what()), std::string("unknown line unknown: bad roi"));

    const imageError full(35, "imageio", 42, "truncated file");
    QCOMPARE(std::string(full.what()), std::string("imageio line 42: jpeg decoding failed (truncated file)"));
    // Handlers that catch std::exception must see the full text as well.
    const std::exception &base = full;
    QCOMPARE(std::string(base.what()), std::string(full.what()));

    // The catalogue: first and last raised causes, and numbers outside it.
    QCOMPARE(std::string(imageError(0).what()), std::string("unknown line unknown: unknown cause"));
    QCOMPARE(std::string(imageError(26, "imagev2", 7).what()),
             std::string("imagev2 line 7: too many images (id exceed)"));
    QCOMPARE(std::string(imageError(33).what()), std::string("unknown line unknown: instance not initialized"));
    QCOMPARE(std::string(imageError(-5).what()), std::string("unknown line unknown: no error description available"));
    QCOMPARE(std::string(imageError(999).what()), std::string("unknown line unknown: no error description available"));
}

void tst_ImageV2::arrays()
{
    Array<double> filled(5, 2.5);
    QCOMPARE(filled.count(), 5u);
    for (double v : filled)
        QCOMPARE(v, 2.5);
    Array<unsigned char> empty(0);
    QVERIFY(empty.data() == nullptr);

    Array2D grid(3, 4, -1);
    QCOMPARE(grid.count(), 12u);
    grid.at(3, 2) = 7; // column 3, row 2
    QCOMPARE(grid.at(3, 2), 7);
    QCOMPARE(grid.at(2, 2), -1);
    QCOMPARE(grid.at(3, 1), -1);
    Array2D copy = grid;
    // Filling the original after the copy shows that the two do not share elements.
    grid.fill(0);
    QCOMPARE(copy.at(3, 2), 7);
    QCOMPARE(copy.at(0, 0), -1);
    QCOMPARE(Array2D(0, 5).count(), 0u);

    // More than 32 bits of bytes counts as a failed allocation.
    for (const Operation &tooBig : {Operation([] { Array<double> a(0x20000000u); }),
                                    Operation([] { Array2D g(70000, 70000); })}) {
        // 0x20000000 doubles of 8 bytes are exactly 2^32 bytes, which 32 bits would count as 0;
        // 70000 x 70000 is 4.9 billion elements, also more than 32 bits can count.
        try {
            tooBig();
            QFAIL("oversized array was allocated");
        } catch (const imageError &e) {
            QCOMPARE(e.code(), 3);
        }
    }
}

QTEST_APPLESS_MAIN(tst_ImageV2)
#include "tst_imagev2.moc"
