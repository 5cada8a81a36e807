/*
 * Checks how a picture is turned or mirrored upright for the eight orientation numbers. The source
 * pixels carry their own stored position, so after applyOrientation() a result pixel tells where
 * it came from. Both pictures sit in memory owned by the test, with borders and skip bytes filled
 * with marker values that reveal stray writes. A second table lists calls that must be refused,
 * with the code for each.
 */
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "analysis/orientation.h"

#include <QtTest>

#include <functional>
#include <vector>

using image8 = imagev2<unsigned char>;
using Operation = std::function<void()>;
Q_DECLARE_METATYPE(Operation)

namespace {

// The stored picture: 5 x 3 pixels inside a 7 x 5 image with a border of 2,
// four bytes per pixel with one leading skip byte. Each region pixel holds its
// own stored position (x, y, 77); everything else is 0xAB.
constexpr uint32_t storedWidth = 5, storedHeight = 3;

// memory comes before image, so that it is built first and destroyed last; the image only borrows
// it. The vector must not be resized once the image has been created.
struct storedPicture
{
    std::vector<unsigned char> memory;
    image8 image;

    storedPicture()
    {
        const uint32_t border = 2;
        memory.assign((7 + 2 * border) * (5 + 2 * border) * 4, 0xAB);
        image.create(7, 5, 3, border, 1, 0, true, memory.data());
        // Columns 1 to 5 of 7 and rows 1 to 3 of 5 leave a ring of image pixels around the region,
        // so code that starts at the image origin instead of the region picks up 0xAB.
        image.setRoi({1, 1, storedWidth, storedHeight});
        for (uint32_t y = 0; y < storedHeight; ++y) {
            for (uint32_t x = 0; x < storedWidth; ++x) {
                // roiOrigin() points at the leading skip byte, hence the + 1 to reach the first
                // channel.
                unsigned char *p = image.roiOrigin() + y * image.rowStride() + x * 4 + 1;
                p[0] = uchar(x);
                p[1] = uchar(y);
                p[2] = 77;
            }
        }
    }
};

// The upright result: a 3-channel region in a 4-byte image with a trailing
// skip byte and a border of 1; every byte starts as 0xEE.
struct uprightPicture
{
    std::vector<unsigned char> memory;
    image8 image;

    uprightPicture(uint32_t width, uint32_t height)
    {
        memory.assign((width + 2) * (height + 2) * 4, 0xEE);
        image.create(width, height, 3, 1, 0, 1, true, memory.data());
    }
    // Reads the first two channels back as the stored x and y. A pixel that was not written gives
    // (238, 238), from the 0xEE filling.
    QPoint storedPositionAt(uint32_t x, uint32_t y) const
    {
        const unsigned char *p = image.origin() + y * image.rowStride() + x * 4;
        return QPoint(p[0], p[1]);
    }
};

} // namespace

class tst_Orientation : public QObject
{
    Q_OBJECT

private slots:
    void uprightCorners_data();
    void uprightCorners();
    void leavesSkipsAndBorderAlone();
    void failures_data();
    void failures();
};

void tst_Orientation::uprightCorners_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    // The stored corners that land in the upright top-left, top-right and
    // bottom-left corners.
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QPoint>("topRight");
    QTest::addColumn<QPoint>("bottomLeft");

    const QPoint tl(0, 0), tr(storedWidth - 1, 0), bl(0, storedHeight - 1),
        br(storedWidth - 1, storedHeight - 1);
    // Orientations 5 to 8 swap the sides, so the upright size is 3 x 5 instead of 5 x 3.
    const QSize stored(storedWidth, storedHeight), turned(storedHeight, storedWidth);
    QTest::newRow("1 as stored") << 1 << stored << tl << tr << bl;
    QTest::newRow("2 mirrored left-right") << 2 << stored << tr << tl << br;
    QTest::newRow("3 turned 180") << 3 << stored << br << bl << tr;
    QTest::newRow("4 mirrored top-bottom") << 4 << stored << bl << br << tl;
    QTest::newRow("5 transposed") << 5 << turned << tl << bl << tr;
    // A clockwise quarter turn brings the left column to the top, read from the bottom up:
    // top-left is stored (0, 2), top-right is stored (0, 0), and bottom-left is stored (4, 2).
    QTest::newRow("6 turned clockwise") << 6 << turned << bl << tl << br;
    QTest::newRow("7 transversed") << 7 << turned << br << tr << bl;
    QTest::newRow("8 turned anticlockwise") << 8 << turned << tr << br << tl;
}

void tst_Orientation::uprightCorners()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QPoint, topLeft);
    QFETCH(QPoint, topRight);
    QFETCH(QPoint, bottomLeft);

    const imageSize upright = uprightSize(orientation, storedWidth, storedHeight);
    QCOMPARE(QSize(int(upright.width), int(upright.height)), size);

    storedPicture stored;
    uprightPicture result(upright.width, upright.height);
    applyOrientation(stored.image, result.image, orientation);
    const uint32_t right = upright.width - 1, bottom = upright.height - 1;
    QCOMPARE(result.storedPositionAt(0, 0), topLeft);
    QCOMPARE(result.storedPositionAt(right, 0), topRight);
    QCOMPARE(result.storedPositionAt(0, bottom), bottomLeft);
    // Every stored pixel arrives exactly once.
    QSet<int> seen;
    for (uint32_t y = 0; y <= bottom; ++y) {
        for (uint32_t x = 0; x <= right; ++x) {
            const QPoint from = result.storedPositionAt(x, y);
            // Fifteen pixels are read, so fifteen different keys mean that none was repeated. y *
            // 256 + x keeps positions apart because x stays below 256.
            seen.insert(from.y() * 256 + from.x());
        }
    }
    QCOMPARE(seen.size(), int(storedWidth * storedHeight));
}

void tst_Orientation::leavesSkipsAndBorderAlone()
{
    storedPicture stored;
    uprightPicture result(storedHeight, storedWidth);
    applyOrientation(stored.image, result.image, 6);
    const std::size_t stride = result.image.rowStride();
    for (std::size_t i = 0; i < result.memory.size(); ++i) {
        // Works out the pixel from the raw byte offset. The stride is (3 + 2) x 4 = 20, so byte 27
        // is in row 1, column 1, and is that pixel's trailing skip byte, which must stay 0xEE;
        // byte 26 is its third channel and must be 77.
        const std::size_t row = i / stride, column = (i % stride) / 4;
        const bool inside = row >= 1 && row <= storedWidth && column >= 1 && column <= storedHeight;
        if (!inside || i % 4 == 3)
            QCOMPARE(result.memory[i], uchar(0xEE));
        else if (i % 4 == 2)
            QCOMPARE(result.memory[i], uchar(77));
    }
    // The source is only read.
    for (std::size_t i = 0; i < stored.memory.size(); i += 4)
        QCOMPARE(stored.memory[i], uchar(0xAB)); // every leading skip byte
}

void tst_Orientation::failures_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("code");

    // The pictures are built inside the closure and live just for the call. Sizes and orientation
    // are captured by value because the rows run after this function has returned.
    auto into = [](uint32_t w, uint32_t h, int orientation) {
        return Operation([=] {
            storedPicture stored;
            uprightPicture result(w, h);
            applyOrientation(stored.image, result.image, orientation);
        });
    };
    QTest::newRow("orientation 0") << into(storedWidth, storedHeight, 0) << 2;
    QTest::newRow("orientation 9") << into(storedWidth, storedHeight, 9) << 2;
    QTest::newRow("stored size for a turn") << into(storedWidth, storedHeight, 6) << 9;
    QTest::newRow("turned size without a turn") << into(storedHeight, storedWidth, 3) << 9;
    QTest::newRow("different channel counts") << Operation([] {
        storedPicture stored;
        image8 grey;
        grey.create(storedWidth, storedHeight, 1);
        applyOrientation(stored.image, grey, 1);
    }) << 9;
    QTest::newRow("target not created") << Operation([] {
        storedPicture stored;
        image8 none;
        applyOrientation(stored.image, none, 1);
    }) << 4;
    // The image is square so that its size fits a turn and only the overlap is left to object to.
    QTest::newRow("onto itself") << Operation([] {
        image8 square;
        square.create(4, 4, 3);
        applyOrientation(square, square, 6);
    }) << 8;
    // These are two different objects, so comparing the images' addresses would not be enough; the
    // memory they use has to be compared.
    QTest::newRow("two images over one memory") << Operation([] {
        std::vector<unsigned char> memory(4 * 4 * 3);
        image8 a, b;
        a.create(4, 4, 3, 0, 0, 0, true, memory.data());
        b.create(4, 4, 3, 0, 0, 0, true, memory.data());
        applyOrientation(a, b, 8);
    }) << 8;
}

void tst_Orientation::failures()
{
    QFETCH(Operation, operation);
    QFETCH(int, code);
    try {
        operation();
        QFAIL("no error raised");
    } catch (const imageError &e) {
        QCOMPARE(e.code(), code);
        // An error with a matching code that comes from the image class does not count as a
        // refusal.
        QCOMPARE(QString::fromStdString(e.module()), QString("orientation"));
    }
}

QTEST_APPLESS_MAIN(tst_Orientation)
#include "tst_orientation.moc"
