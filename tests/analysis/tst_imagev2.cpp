#include "analysis/array.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"

#include <QtTest>

#include <functional>
#include <vector>

using image8 = imagev2<unsigned char>;
using Operation = std::function<void()>;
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
    void copyFrom_data();
    void copyFrom();
    void liveCount();
    void errorFields();
    void arrays();
};

void tst_ImageV2::limits_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("code"); // 0: must not throw
    QTest::addColumn<QString>("module");

    static unsigned char buffer[4 * 16 * 16];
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
    QTest::newRow("create after release") << Operation([made] {
        auto i = made();
        i->release();
        i->create(16, 16, 4, 0, 0, 0, true, buffer);
    }) << 0 << own;
    QTest::newRow("roi up to the right edge")
        << Operation([made] { made()->setRoi({10, 0, 6, 16}); }) << 0 << own;
    QTest::newRow("roi one column past the edge")
        << Operation([made] { made()->setRoi({10, 0, 7, 16}); }) << 21 << none;
    QTest::newRow("roi starting at the width")
        << Operation([made] { made()->setRoi({16, 0, 1, 1}); }) << 21 << none;
    QTest::newRow("roi one row past the bottom")
        << Operation([made] { made()->setRoi({0, 8, 16, 9}); }) << 21 << none;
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
    QTest::newRow("copy onto itself") << Operation([made] {
        auto i = made();
        const unsigned char s[3] = {1, 2, 3};
        i->fillPixels(s);
        i->copyFrom(*i);
        QCOMPARE(i->origin()[0], 1);
    }) << 0 << own;
    QTest::newRow("copy from an image not created")
        << Operation([made] { image8 other; made()->copyFrom(other); }) << 4 << own;
    QTest::newRow("copy between different sizes")
        << Operation([made] { made(16, 16)->copyFrom(*made(16, 15)); }) << 9 << own;
    QTest::newRow("copy between different channel counts") << Operation([made] {
        image8 grey;
        grey.create(16, 16, 1);
        made()->copyFrom(grey);
    }) << 9 << own;
}

void tst_ImageV2::limits()
{
    QFETCH(Operation, operation);
    QFETCH(int, code);
    QFETCH(QString, module);
    try {
        operation();
        QCOMPARE(0, code);
    } catch (const imageError &e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(QString::fromStdString(e.module()), module);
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
    QCOMPARE(i.rowStride(), std::size_t((20 + 4) * 3));
    QCOMPARE(i.origin(), i.storage() + i.rowStride() * 2 + 2 * 3);
    i.setRoi({1, 2, 5, 3});
    const imageRect saved = i.roi();
    unsigned char *const savedOrigin = i.roiOrigin();
    i.pushRoi();
    i.setRoi({4, 4, 8, 6});
    QVERIFY(i.roiIsPartial());
    QCOMPARE(i.roiOrigin(), i.origin() + 3 * (24 * 4 + 4));
    QCOMPARE(i.roiRowSkip(), std::size_t(3 * (24 - 8)));
    i.popRoi();
    QVERIFY(i.roi() == saved);
    QCOMPARE(i.roiOrigin(), savedOrigin);
    QCOMPARE(i.roiStackDepth(), std::size_t(0));
}

void tst_ImageV2::skipsAndFillLeaveOtherBytes()
{
    // A 32-bit toolkit image: B, G, R and a fourth byte per pixel.
    std::vector<unsigned char> pixels(5 * 4 * 4, 0xAA);
    image8 i;
    i.create(5, 4, 4, 0, 0, 0, true, pixels.data());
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
    // Adopted memory is only forgotten.
    i.release();
    QCOMPARE(pixels[0], 1);
}

void tst_ImageV2::copyFrom_data()
{
    QTest::addColumn<int>("border");
    QTest::addColumn<int>("trailingSkip");
    QTest::addColumn<bool>("partial");
    QTest::newRow("whole images in one block") << 0 << 0 << false;
    QTest::newRow("with a border, row by row") << 2 << 0 << false;
    QTest::newRow("regions, row by row") << 0 << 0 << true;
    QTest::newRow("skip bytes, pixel by pixel") << 0 << 1 << true;
}

void tst_ImageV2::copyFrom()
{
    QFETCH(int, border);
    QFETCH(int, trailingSkip);
    QFETCH(bool, partial);
    image8 src, dst;
    src.create(12, 9, 3, 0, 0, uint32_t(trailingSkip));
    dst.create(12, 9, 3, uint32_t(border), 0, uint32_t(trailingSkip));
    const unsigned char zero[3] = {0, 0, 0};
    dst.fillPixels(zero);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c)
                src.origin()[y * src.rowStride() + x * src.bytesPerPixel() + c] = uint8_t(y * 40 + x * 3 + c);
    if (partial) {
        src.setRoi({2, 1, 6, 5});
        dst.setRoi({5, 3, 6, 5});
    }
    dst.copyFrom(src);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            const bool inside = !partial || (x >= 5 && x < 11 && y >= 3 && y < 8);
            const uint32_t sx = partial ? x - 3 : x, sy = partial ? y - 2 : y;
            for (int c = 0; c < 3; ++c) {
                const int got = dst.origin()[y * dst.rowStride() + x * dst.bytesPerPixel() + c];
                QCOMPARE(got, inside ? int(uint8_t(sy * 40 + sx * 3 + c)) : 0);
            }
        }
}

void tst_ImageV2::liveCount()
{
    const uint32_t before = image8::liveCount();
    {
        image8 a, b;
        QCOMPARE(image8::liveCount(), before + 2);
    }
    QCOMPARE(image8::liveCount(), before);
}

void tst_ImageV2::errorFields()
{
    const imageError bare(21);
    QCOMPARE(bare.module(), std::string("unknown"));
    QCOMPARE(bare.line(), -1);
    QCOMPARE(bare.lineText(), std::string("unknown"));
    QVERIFY(bare.detail().empty());
    QCOMPARE(std::string(bare.causeText()), std::string("bad roi"));

    const imageError full(35, "imageio", 42, "truncated file");
    QCOMPARE(full.lineText(), std::string("42"));
    QCOMPARE(std::string(full.what()), std::string("imageio line 42: jpeg decoding failed (truncated file)"));
    const std::exception &base = full;
    QCOMPARE(std::string(base.what()), std::string(full.what()));

    QCOMPARE(std::string(imageError::catalogueText(0)), std::string("unknown cause"));
    QCOMPARE(std::string(imageError::catalogueText(26)), std::string("too many images (id exceed)"));
    QCOMPARE(std::string(imageError::catalogueText(33)), std::string("instance not initialized"));
    QCOMPARE(std::string(imageError::catalogueText(-5)), std::string("no error description available"));
    QCOMPARE(std::string(imageError::catalogueText(999)), std::string("no error description available"));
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
    QCOMPARE(grid[2 * 4 + 3], 7);
    Array2D copy = grid;
    QCOMPARE(copy.at(3, 2), 7);
    QCOMPARE(copy.at(0, 0), -1);
    QVERIFY(Array2D(0, 5).data() == nullptr);

    // More than 32 bits of bytes counts as a failed allocation.
    for (const Operation &tooBig : {Operation([] { Array<double> a(0x20000000u); }),
                                    Operation([] { Array2D g(70000, 70000); })}) {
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
