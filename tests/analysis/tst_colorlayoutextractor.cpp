/*
 * Checks the colour layout coefficients against values worked out by hand, against a direct cosine
 * sum, and between BGR and RGB input, then covers block splitting, output limits and error codes.
 * Pictures are synthetic: uniform() and varied() fill a Thumbnail, bind() attaches it to an image,
 * and extracted() runs a fresh extractor over it as the baseline for other tests. An image is
 * bound and given its channel layout before setImage, and setImage comes before extract; errors()
 * breaks these steps on purpose.
 */
#include "analysis/colorlayoutextractor.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using image8 = imagev2<unsigned char>;

// A 32-bit toolkit-style buffer: B, G, R, 0xFF per pixel.
struct Thumbnail {
    int width, height;
    std::vector<unsigned char> bytes;
    // colour is called once per pixel with (x, y) and must set r, g and b, which arrive
    // uninitialised. Values should lie in 0..255, as the casts to uchar keep only the low eight
    // bits.
    Thumbnail(int w, int h, const std::function<void(int, int, int &, int &, int &)> &colour)
        : width(w), height(h), bytes(std::size_t(w) * h * 4)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r, g, b;
                colour(x, y, r, g, b);
                unsigned char *p = &bytes[(std::size_t(y) * w + x) * 4];
                p[0] = uchar(b);
                p[1] = uchar(g);
                p[2] = uchar(r);
                p[3] = 0xFF;
            }
    }
    // The worker's view of the thumbnail: four channels, trailing skip 1, BGR.
    void bind(image8 &image)
    {
        image.create(uint32_t(width), uint32_t(height), 4, 0, 0, 0, true, bytes.data());
        // The skip and the layout are what make a four-channel buffer acceptable: the "four
        // channels" row in errors() sets neither and expects code 20.
        image.setTrailingSkip(1);
        image.setChannelLayout(image8::Bgr);
    }
};

Thumbnail uniform(int w, int h, int r, int g, int b)
{
    return Thumbnail(w, h, [=](int, int, int &R, int &G, int &B) { R = r; G = g; B = b; });
}

Thumbnail varied(int w, int h)
{
    // Each channel varies in its own way: red is a wrapping ramp, green a smooth wave that stays
    // within 0..255, and blue a checkerboard of 9 x 5 cells. The cells do not line up with the 12
    // and 13 pixel blocks of a 100 pixel side, so a shifted block edge changes the averages.
    return Thumbnail(w, h, [](int x, int y, int &r, int &g, int &b) {
        r = (x * 7 + y * 3) % 256;
        g = int(127.5 + 127.5 * std::sin(x * 0.11) * std::cos(y * 0.07));
        b = ((x / 9 + y / 5) % 2) ? 230 : 20;
    });
}

std::vector<double> extracted(Thumbnail &t, uint32_t count = 16, double weight = 4.0)
{
    image8 image;
    t.bind(image);
    ColorLayoutExtractor extractor;
    extractor.setImage(&image);
    std::vector<double> out(count, 0.0);
    extractor.extract(out.data(), count, weight);
    return out;
}

} // namespace

// Qt Test takes a slot ending in _data as the source of rows for the slot it is named after, and
// runs that slot once per row. The tests share no members, so they do not depend on their order.
class tst_ColorLayoutExtractor : public QObject
{
    Q_OBJECT

private slots:
    void uniformThumbnail_data();
    void uniformThumbnail();
    void blockSizes_data();
    void blockSizes();
    void oneExtractorFollowsEveryImage();
    void matchesDirectTransform();
    void bgrAndRgbAgree();
    void countLimitsOutput_data();
    void countLimitsOutput();
    void errors_data();
    void errors();
};

void tst_ColorLayoutExtractor::uniformThumbnail_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("colour"); // R, G, B
    QTest::addColumn<QList<double>>("dc"); // elements 0, 1, 2
    // 32 x Cr, 32 x Cb, 8 x Y of the colour, truncated toward zero.
    QTest::newRow("grey 128, Y(0,0) exactly 1024") << 128 << 96 << QList<int>{128, 128, 128} << QList<double>{0, 0, 1024};
    // Cb is -0.168736 x 255 = -43.02768, times 32 is -1376.88; truncation gives -1376, where
    // rounding down would give -1377.
    QTest::newRow("pure red") << 128 << 96 << QList<int>{255, 0, 0} << QList<double>{4080, -1376, 609};
    QTest::newRow("pure blue") << 96 << 128 << QList<int>{0, 0, 255} << QList<double>{-663, 4080, 232};
    // 100 and 75 do not divide by 8, so blocks differ in size; the average of a flat colour must
    // not depend on that.
    QTest::newRow("green-teal, 100x75 blocks") << 100 << 75 << QList<int>{10, 200, 90} << QList<double>{-2753, -734, 1045};
}

void tst_ColorLayoutExtractor::uniformThumbnail()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, colour);
    QFETCH(QList<double>, dc);
    Thumbnail t = uniform(width, height, colour[0], colour[1], colour[2]);
    const std::vector<double> v = extracted(t, 64);
    QCOMPARE(v[0], dc[0]);
    QCOMPARE(v[1], dc[1]);
    QCOMPARE(v[2], dc[2]);
    // A flat picture has no variation, so everything after the three averages must be zero.
    for (int i = 3; i < 64; ++i) {
        QCOMPARE(v[i], 0.0);
        // QCOMPARE takes -0.0 as equal to 0.0, so the sign needs its own test.
        QVERIFY2(!std::signbit(v[i]), "negative zero");
    }
}

void tst_ColorLayoutExtractor::blockSizes_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("128") << 128 << QList<int>{16, 16, 16, 16, 16, 16, 16, 16};
    // 100 / 8 is 12 with 4 left over, and blocks 1, 3, 5 and 7 get one extra pixel each.
    QTest::newRow("100, remainder 4 to the odd blocks") << 100 << QList<int>{12, 13, 12, 13, 12, 13, 12, 13};
    // With a remainder above 4 the size is rounded up instead: 8 x 13 = 104 is 3 too many, so
    // blocks 1, 3 and 5 give one back and block 7 keeps 13.
    QTest::newRow("101, remainder 5 taken from the odd blocks") << 101 << QList<int>{13, 12, 13, 12, 13, 12, 13, 13};
    QTest::newRow("75") << 75 << QList<int>{9, 10, 9, 10, 9, 10, 9, 9};
    QTest::newRow("8") << 8 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1};
    // Rounded up to 1, the blocks need 8 pixels, and the missing one is taken from block 1.
    // errors() expects code 21 for a picture with such a side.
    QTest::newRow("7, an empty block") << 7 << QList<int>{1, 0, 1, 1, 1, 1, 1, 1};
}

void tst_ColorLayoutExtractor::blockSizes()
{
    QFETCH(int, side);
    QFETCH(QList<int>, sizes);
    uint32_t got[8];
    ColorLayoutExtractor::blockSizes(uint32_t(side), got);
    QList<int> actual;
    for (uint32_t s : got)
        actual << int(s);
    QCOMPARE(actual, sizes);
}

// One extractor bound to pictures of other sizes, one after another, gives
// what a fresh extractor gives: its blocks follow the picture. Varied content,
// so that a block table of the wrong size changes the coefficients.
void tst_ColorLayoutExtractor::oneExtractorFollowsEveryImage()
{
    Thumbnail wide = varied(128, 96), odd = varied(100, 75);
    const std::vector<double> wideAlone = extracted(wide, 64), oddAlone = extracted(odd, 64);
    // If both pictures gave the same coefficients, the comparisons below could not reveal a block
    // table left over from the other one.
    QVERIFY(wideAlone != oddAlone);

    image8 a, b;
    wide.bind(a);
    odd.bind(b);
    ColorLayoutExtractor reused;
    std::vector<double> out(64, 0.0);
    // The sequence covers a change of size, the same image bound twice in a row, and a return to
    // an earlier size.
    for (image8 *image : {&a, &b, &b, &a}) {
        reused.setImage(image);
        reused.extract(out.data(), 64, 4.0);
        QCOMPARE(out, image == &a ? wideAlone : oddAlone);
    }
}

// The coefficients against the transform's definition summed directly, for
// the first 16 positions of the selection order.
void tst_ColorLayoutExtractor::matchesDirectTransform()
{
    Thumbnail t = varied(100, 75);
    const std::vector<double> v = extracted(t, 16, 4.0);

    // Written out instead of taken from blockSizes(), so that an error there cannot cancel itself
    // out here.
    const int widths[8] = {12, 13, 12, 13, 12, 13, 12, 13}, heights[8] = {9, 10, 9, 10, 9, 10, 9, 9};
    double grid[3][8][8]; // Y, Cb, Cr by block row and column
    // The step adds the current block's height before moving to the next block, so y0 runs 0, 9,
    // 19, 28 and so on; x0 follows the widths in the same way.
    for (int by = 0, y0 = 0; by < 8; y0 += heights[by++])
        for (int bx = 0, x0 = 0; bx < 8; x0 += widths[bx++]) {
            long sum[3] = {0, 0, 0};
            for (int y = y0; y < y0 + heights[by]; ++y)
                for (int x = x0; x < x0 + widths[bx]; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += t.bytes[(std::size_t(y) * 100 + x) * 4 + c];
            const long n = long(widths[bx]) * heights[by];
            // Integer division drops the fraction of each channel's average before the colour
            // conversion; the extractor has to do the same for the results to agree.
            const double b = double(sum[0] / n), g = double(sum[1] / n), r = double(sum[2] / n);
            grid[0][by][bx] = 0.299 * r + 0.587 * g + 0.114 * b;
            // The weights of both chroma rows add up to zero and no 128 is added, so grey gives 0,
            // as in the first row of uniformThumbnail.
            grid[1][by][bx] = 0.5 * b - 0.331264 * g - 0.168736 * r;
            grid[2][by][bx] = 0.5 * r - 0.418688 * g - 0.081312 * b;
        }
    const double pi = std::acos(-1.0);
    // u is the vertical frequency and w the horizontal one. For u = w = 0 the factors give 0.25 x
    // 0.5 x 64 = 8 times the mean; the chroma factor 4, equal to the weight passed to extracted(),
    // makes that 32.
    auto coefficient = [&](int channel, int u, int w) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                s += grid[channel][y][x] * std::cos((2 * y + 1) * u * pi / 16) * std::cos((2 * x + 1) * w * pi / 16);
        const double cu = u ? 1.0 : 1.0 / std::sqrt(2.0), cw = w ? 1.0 : 1.0 / std::sqrt(2.0);
        const double value = 0.25 * cu * cw * s * (channel ? 4.0 : 1.0);
        // Rounding noise could leave a whole result just below its value, and truncation would
        // then lose a full unit: 1023.9999999999 would become 1023. Values within 1e-9 of a whole
        // number are therefore snapped to it first, and adding 0.0 turns -0.0 into 0.0.
        const double near = std::round(value);
        return std::trunc(std::fabs(value - near) <= 1e-9 ? near : value) + 0.0;
    };
    // These index grid, so their order must match it; Y being 0 also exempts it from the chroma
    // factor.
    enum { Y, Cb, Cr };
    // Each entry is channel, vertical frequency, horizontal frequency: {Y, 1, 0} varies down the
    // picture, {Y, 0, 1} across it.
    const int order[16][3] = {{Cr, 0, 0}, {Cb, 0, 0}, {Y, 0, 0}, {Cb, 1, 0}, {Cr, 1, 0}, {Y, 1, 0},
                              {Cr, 2, 0}, {Y, 2, 0}, {Cb, 2, 0}, {Y, 0, 1}, {Cr, 0, 1}, {Cr, 3, 0},
                              {Y, 0, 2}, {Cb, 0, 1}, {Cr, 0, 2}, {Y, 3, 0}};
    int nonZero = 0;
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(v[i], coefficient(order[i][0], order[i][1], order[i][2]));
        nonZero += v[i] != 0.0;
    }
    // Guards against a match that means little because nearly everything is zero.
    QVERIFY(nonZero > 10);
}

void tst_ColorLayoutExtractor::bgrAndRgbAgree()
{
    Thumbnail t = varied(128, 96);
    const std::vector<double> fromBgr = extracted(t, 64);

    image8 rgb;
    rgb.create(128, 96, 3);
    // No layout is set here: a new three-channel image is expected to be RGB already, and the copy
    // below writes red first on that basis.
    QVERIFY(rgb.isRgb());
    for (std::size_t p = 0; p < std::size_t(128 * 96); ++p) {
        rgb.origin()[p * 3 + 0] = t.bytes[p * 4 + 2];
        rgb.origin()[p * 3 + 1] = t.bytes[p * 4 + 1];
        rgb.origin()[p * 3 + 2] = t.bytes[p * 4 + 0];
    }
    ColorLayoutExtractor e;
    e.setImage(&rgb);
    std::vector<double> fromRgb(64);
    e.extract(fromRgb.data(), 64, 4.0);
    QCOMPARE(fromRgb, fromBgr);
    QVERIFY(!rgb.roiIsPartial());
}

void tst_ColorLayoutExtractor::countLimitsOutput_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("written");
    QTest::newRow("count 70 writes 64") << 70 << 64;
    QTest::newRow("count 16 writes 16") << 16 << 16;
    QTest::newRow("count 1 writes 1") << 1 << 1;
}

void tst_ColorLayoutExtractor::countLimitsOutput()
{
    QFETCH(int, count);
    QFETCH(int, written);
    Thumbnail t = varied(128, 96);
    const std::vector<double> all = extracted(t, 64);
    image8 image;
    t.bind(image);
    ColorLayoutExtractor e;
    e.setImage(&image);
    // Longer than the largest count and filled with a marker, so a write beyond the 64th value or
    // beyond count shows up.
    std::vector<double> out(80, -12345.0);
    e.extract(out.data(), uint32_t(count), 4.0);
    for (int i = 0; i < 80; ++i)
        QCOMPARE(out[i], i < written ? all[i] : -12345.0);
}

void tst_ColorLayoutExtractor::errors_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("image not created") << 0 << 0 << "uncreated" << 4;
    QTest::newRow("four channels") << 16 << 16 << "four channels" << 20;
    QTest::newRow("grey") << 16 << 16 << "grey" << 20;
    QTest::newRow("three channels, layout undefined") << 16 << 16 << "undefined" << 20;
    QTest::newRow("extract before setImage") << 16 << 16 << "unbound" << 33;
    // The layout is still BGR when setImage runs and is dropped only afterwards, so extract is
    // expected to look at it again.
    QTest::newRow("layout undefined after binding") << 16 << 16 << "layout dropped" << 20;
    QTest::newRow("no output") << 16 << 16 << "null out" << 2;
    QTest::newRow("count 0") << 16 << 16 << "count 0" << 2;
    QTest::newRow("7 pixels high") << 128 << 7 << "bgr" << 21;
    QTest::newRow("7 pixels wide") << 7 << 128 << "bgr" << 21;
}

void tst_ColorLayoutExtractor::errors()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, kind);
    QFETCH(int, code);
    // The 0 x 0 row still gets a one-pixel thumbnail, which it never binds.
    Thumbnail t = varied(qMax(width, 1), qMax(height, 1));
    image8 image;
    if (kind == "bgr" || kind == "unbound" || kind == "layout dropped" || kind == "null out"
        || kind == "count 0")
        t.bind(image);
    else if (kind == "four channels")
        image.create(16, 16, 4);
    else if (kind == "grey")
        image.create(16, 16, 1);
    else if (kind == "undefined") {
        image.create(16, 16, 3);
        image.setChannelLayout(image8::Undefined);
    }
    ColorLayoutExtractor e;
    std::vector<double> out(16, -1.0);
    // The try spans both calls, so a row fixes the error code but not whether setImage or extract
    // raises it.
    try {
        if (kind != "unbound")
            e.setImage(&image);
        if (kind == "layout dropped")
            image.setChannelLayout(image8::Undefined);
        e.extract(kind == "null out" ? nullptr : out.data(), kind == "count 0" ? 0 : 16, 4.0);
        QFAIL("no error raised");
    } catch (const imageError &err) {
        QCOMPARE(err.code(), code);
    }
    // A failed extraction must leave the caller's buffer untouched.
    QCOMPARE(out, std::vector<double>(16, -1.0));
    if (image.isCreated()) {
        // The region is the whole image again and no saved region is left.
        QVERIFY(!image.roiIsPartial());
        // With nothing saved, popRoi itself is expected to raise code 29; returning normally means
        // that a region was left on the image.
        try {
            image.popRoi();
            QFAIL("the extraction left a saved region behind");
        } catch (const imageError &err) {
            QCOMPARE(err.code(), 29);
        }
    }
}

// No application object is created, as these tests need neither a GUI nor an event loop.
QTEST_APPLESS_MAIN(tst_ColorLayoutExtractor)
#include "tst_colorlayoutextractor.moc"
