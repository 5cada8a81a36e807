/*
 * Decodes HEIC, AVIF, WebP and JPEG XL pictures through the common formatReader interface and
 * checks what comes back: size, orientation, colour, profile, memory limit, aborts and the kind of
 * failure. initTestCase fills one fixtureSet; the later tests look up encoded bytes in it by key,
 * are skipped if there are none, build a decodeRequest and examine the decodedImage. Damaged
 * variants are made on copies, so the fixtures stay as created. The fuzz cases read stored files
 * from disk instead.
 */
#include "photoformattest.h"

#include <QtTest>

#include <QRandomGenerator>

#include <atomic>
#include <thread>
#include <vector>

using namespace photoFixtures;

// A _data slot supplies the rows for the test it is named after. The rows carry a fixture key or,
// for the fuzz cases, a file path. initTestCase runs before them, so fixtures is filled by then.
class tst_photoformats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void probe_data();
    void probe();
    void header_data();
    void header();
    void viewerDecode_data();
    void viewerDecode();
    void greyAndDeep_data();
    void greyAndDeep();
    void heicThumbnail_data();
    void heicThumbnail();
    void webpScaled_data();
    void webpScaled();
    void webpAnimated_data();
    void webpAnimated();
    void iccProfile_data();
    void iccProfile();
    void memoryCap_data();
    void memoryCap();
    void hugeHeaderRefused();
    void abort_data();
    void abort();
    void badInput_data();
    void badInput();
    void sameFileFromFourThreads_data();
    void sameFileFromFourThreads();
    void fuzzFindings_data();
    void fuzzFindings();

private:
    fixtureSet fixtures;
};

void tst_photoformats::initTestCase()
{
    QVERIFY(fixtures.create());
}

// Declares data in the calling function and leaves that function through QSKIP when the fixture is
// empty. It therefore belongs directly in a test body, once, after key has been fetched. A missing
// encoder thus skips rows instead of failing them.
#define NEED_FIXTURE(key)                                                                          \
    const QByteArray data = fixtures.value(key);                                                   \
    if (data.isEmpty())                                                                            \
        QSKIP(qPrintable(QStringLiteral("no encoder for %1").arg(key)));

void tst_photoformats::probe_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("format");
    QTest::newRow("HEIC from heif-enc") << "heic"
                                        << "HEIC";
    QTest::newRow("HEIC from libheif") << "heic-rot6"
                                       << "HEIC";
    QTest::newRow("AVIF") << "avif"
                          << "AVIF";
    QTest::newRow("WebP lossy") << "webp"
                                << "WebP";
    QTest::newRow("WebP lossless") << "webp-solid"
                                   << "WebP";
    QTest::newRow("WebP animated") << "webp-anim"
                                   << "WebP";
    QTest::newRow("JPEG XL codestream") << "jxl"
                                        << "JPEG XL";
    QTest::newRow("JPEG XL from libjxl") << "jxl-rot6"
                                         << "JPEG XL";
    QTest::newRow("PNG is none of them") << "png"
                                         << "";
    QTest::newRow("JPEG is none of them") << "jpeg"
                                          << "";
}

void tst_photoformats::probe()
{
    QFETCH(QString, key);
    QFETCH(QString, format);
    NEED_FIXTURE(key);
    const formatReader *readers[] = {&heifFormatReader(), &avifFormatReader(), &webpFormatReader(),
                                     &jxlFormatReader()};
    const auto *head = reinterpret_cast<const unsigned char *>(data.constData());
    // probe() gets at most probeSize bytes, and the true length if the file is shorter, so it is
    // never told of bytes that do not exist.
    const std::size_t size =
        std::min<std::size_t>(std::size_t(data.size()), formatReader::probeSize);
    // All four readers are asked about the fixture: the one whose name matches must accept and the
    // others refuse, so two readers cannot both claim a file. The empty format of the PNG and JPEG
    // rows expects each of them to refuse.
    for (const formatReader *reader : readers)
        QCOMPARE(reader->probe(head, size), format == QLatin1String(reader->formatName()));
}

void tst_photoformats::header_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("upright");
    QTest::newRow("HEIC") << "heic" << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("HEIC turned a quarter") << "heic-rot6" << QSize(200, 300) << QSize(200, 300);
    QTest::newRow("AVIF") << "avif" << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("WebP") << "webp" << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("WebP animated canvas")
        << "webp-anim-offset" << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("JPEG XL") << "jxl" << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("JPEG XL turned a quarter") << "jxl-rot6" << QSize(300, 200) << QSize(200, 300);
}

void tst_photoformats::header()
{
    QFETCH(QString, key);
    QFETCH(QSize, stored);
    QFETCH(QSize, upright);
    NEED_FIXTURE(key);
    imageHeader header;
    QVERIFY(readerForKey(key)->readHeader(bytesOf(data), &header));
    QCOMPARE(header.uprightSize, upright);
    // Stays 1 for turned pictures too: the turn shows in uprightSize, as in 300x200 stored against
    // 200x300 upright for jxl-rot6, and a caller must not apply it again.
    QCOMPARE(header.orientation, 1);
    // libheif stores a turned picture already turned; only its sides as coded matter here.
    if (!key.startsWith(QLatin1String("heic")))
        QCOMPARE(header.storedSize, stored);
}

void tst_photoformats::viewerDecode_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QSize>("upright");
    // The corner where the red mark must end up. It starts top left, so a quarter turn clockwise
    // takes it top right and a half turn bottom right. Mirroring also takes it top right; the
    // unchanged 300x200 size tells that from a quarter turn. Rows with alpha hold -1, as their
    // corner is not examined.
    QTest::addColumn<int>("red");
    QTest::addColumn<bool>("bAlpha");
    QTest::newRow("HEIC") << "heic" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("HEIC turned 90 clockwise")
        << "heic-rot6" << QSize(200, 300) << int(corner::topRight) << false;
    QTest::newRow("HEIC turned 180")
        << "heic-rot3" << QSize(300, 200) << int(corner::bottomRight) << false;
    QTest::newRow("HEIC mirrored")
        << "heic-mirror2" << QSize(300, 200) << int(corner::topRight) << false;
    QTest::newRow("HEIC with alpha") << "heic-alpha" << QSize(300, 200) << -1 << true;
    QTest::newRow("AVIF") << "avif" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("WebP") << "webp" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("WebP with alpha") << "webp-alpha" << QSize(300, 200) << -1 << true;
    QTest::newRow("JPEG XL") << "jxl" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("JPEG XL turned 90 clockwise")
        << "jxl-rot6" << QSize(200, 300) << int(corner::topRight) << false;
    QTest::newRow("JPEG XL turned 90 anticlockwise")
        << "jxl-rot8" << QSize(200, 300) << int(corner::bottomLeft) << false;
    QTest::newRow("JPEG XL turned 180")
        << "jxl-rot3" << QSize(300, 200) << int(corner::bottomRight) << false;
    QTest::newRow("JPEG XL mirrored")
        << "jxl-mirror2" << QSize(300, 200) << int(corner::topRight) << false;
    QTest::newRow("JPEG XL with alpha") << "jxl-alpha" << QSize(300, 200) << -1 << true;
}

void tst_photoformats::viewerDecode()
{
    QFETCH(QString, key);
    QFETCH(QSize, upright);
    QFETCH(int, red);
    QFETCH(bool, bAlpha);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    QCOMPARE(result.image.size(), upright);
    QCOMPARE(result.fullSize, upright);
    QVERIFY(!result.bEmbedded);
    QCOMPARE(result.image.format(), bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Pictures with alpha are judged by a half transparent green at the centre, with some
    // tolerance as lossy coding shifts values. The others are judged by where the red corner lies,
    // which catches a turn that was missed or done twice.
    if (bAlpha)
        QVERIFY(isNear(meanAround(result.image, {150, 100}), QColor(0, 200, 0, 128), 12));
    else
        QCOMPARE(redCorner(result.image), red);
}

void tst_photoformats::greyAndDeep_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QColor>("colour");
    const QColor grey(128, 128, 128);
    QTest::newRow("HEIC grey") << "heic-grey" << grey;
    QTest::newRow("HEIC 10 bits") << "heic-10bit" << deepColour;
    QTest::newRow("AVIF grey") << "avif-grey" << grey;
    QTest::newRow("AVIF 10 bits") << "avif-10bit" << deepColour;
    QTest::newRow("WebP grey") << "webp-grey" << grey;
    QTest::newRow("JPEG XL grey") << "jxl-grey" << grey;
    QTest::newRow("JPEG XL 16 bits") << "jxl-16bit" << deepColour;
    QTest::newRow("JPEG XL 16 bits lossy") << "jxl-16bit-lossy" << deepColour;
}

// Grey and deeper pictures come out as 8-bit RGB32 of the same colour, untagged.
void tst_photoformats::greyAndDeep()
{
    QFETCH(QString, key);
    QFETCH(QColor, colour);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    QCOMPARE(result.image.size(), QSize(120, 80));
    QCOMPARE(result.image.format(), QImage::Format_RGB32);
    // The middle of the 120x80 picture, compared with a tolerance, since reducing 10 or 16 bits to
    // 8 and lossy coding both round.
    QVERIFY(isNear(meanAround(result.image, {60, 40}), colour, 6));
    QVERIFY(result.iccProfile.isEmpty());
}

// The colours tell which picture was decoded: the first fixture has a green 160x120 thumbnail
// beside a red 640x480 primary, so a wrong choice cannot pass unseen.
void tst_photoformats::heicThumbnail_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("bThumbnail");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("bEmbedded");
    QTest::newRow("thumbnail request takes the green thumbnail")
        << "heic-green-thumb" << true << 128 << QSize(160, 120) << QColor(Qt::green) << true;
    // The embedded long side of 160 is below the 200 asked for, so the primary is decoded, at its
    // full 640x480 rather than reduced to 200.
    QTest::newRow("thumbnail too small: the red primary")
        << "heic-green-thumb" << true << 200 << QSize(640, 480) << QColor(Qt::red) << false;
    QTest::newRow("viewer request: the red primary")
        << "heic-green-thumb" << false << 128 << QSize(640, 480) << QColor(Qt::red) << false;
    // A long side of 0 asks for the whole picture, even with bThumbnail set.
    QTest::newRow("whole picture asked: the red primary")
        << "heic-green-thumb" << true << 0 << QSize(640, 480) << QColor(Qt::red) << false;
    QTest::newRow("heif-enc -t 160 thumbnail")
        << "heic-thumb" << true << 128 << QSize(160, 120) << QColor(markColour) << true;
}

void tst_photoformats::heicThumbnail()
{
    QFETCH(QString, key);
    QFETCH(bool, bThumbnail);
    QFETCH(int, longSide);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    QFETCH(bool, bEmbedded);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.bThumbnail = bThumbnail;
    request.longSide = longSide;
    request.minSide = 8;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = heifFormatReader().decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    QCOMPARE(result.image.size(), size);
    // fullSize describes the primary even when the embedded thumbnail was returned.
    QCOMPARE(result.fullSize, QSize(640, 480));
    QCOMPARE(result.bEmbedded, bEmbedded);
    // One eighth in from the top left: (20, 15) in the thumbnail and (80, 60) in the primary, the
    // same spot of the picture at either size.
    QVERIFY(isNear(meanAround(result.image, {size.width() / 8, size.height() / 8}), colour));
}

void tst_photoformats::webpScaled_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<int>("minSide");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    const QColor solid(40, 160, 90);
    QTest::newRow("solid to 128") << "webp-solid" << 128 << 8 << QSize(128, 96) << solid;
    // 300 * 301 / 400 = 225.75, which becomes 226 rows.
    QTest::newRow("solid to 301") << "webp-solid" << 301 << 8 << QSize(301, 226) << solid;
    QTest::newRow("solid never enlarged") << "webp-solid" << 1000 << 8 << QSize(400, 300) << solid;
    QTest::newRow("solid whole") << "webp-solid" << 0 << 0 << QSize(400, 300) << solid;
    // A long side of 100 would leave 5 rows at this 20 to 1 shape. The minimum of 8 wins, and the
    // long side grows to 8 * 20 = 160.
    QTest::newRow("thin keeps its shorter side")
        << "webp-thin" << 100 << 8 << QSize(160, 8) << QColor(200, 100, 30);
    QTest::newRow("lossy marked to 150") << "webp" << 150 << 8 << QSize(150, 100) << QColor();
}

void tst_photoformats::webpScaled()
{
    QFETCH(QString, key);
    QFETCH(int, longSide);
    QFETCH(int, minSide);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.bThumbnail = true;
    request.longSide = longSide;
    request.minSide = minSide;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = webpFormatReader().decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    QCOMPARE(result.image.size(), size);
    // An invalid colour marks the one picture that is not uniform; its red corner is checked
    // instead.
    if (!colour.isValid()) {
        QCOMPARE(redCorner(result.image), int(corner::topLeft));
        return;
    }
    // Scaling a single colour must give that colour back exactly. Checking every pixel up to the
    // edges also finds a last row or column left unfilled, which a height rounded from 225.75 to
    // 226 could cause.
    for (int y = 0; y < result.image.height(); ++y)
        for (int x = 0; x < result.image.width(); ++x)
            QCOMPARE(result.image.pixel(x, y), colour.rgb());
}

void tst_photoformats::webpAnimated_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("redAt");
    QTest::addColumn<QPoint>("clearAt");
    QTest::newRow("first of two frames")
        << "webp-anim" << 0 << QSize(200, 100) << QPoint(100, 50) << QPoint(-1, -1);
    QTest::newRow("first frame scaled")
        << "webp-anim" << 100 << QSize(100, 50) << QPoint(50, 25) << QPoint(-1, -1);
    QTest::newRow("small first frame on its canvas")
        << "webp-anim-offset" << 0 << QSize(200, 100) << QPoint(90, 45) << QPoint(10, 10);
    // Half the canvas, so the points halve too: (90, 45) to (45, 22) and (10, 10) to (5, 5). The
    // frame must land at its scaled offset and not be stretched over the canvas.
    QTest::newRow("small first frame scaled on its canvas")
        << "webp-anim-offset" << 100 << QSize(100, 50) << QPoint(45, 22) << QPoint(5, 5);
}

void tst_photoformats::webpAnimated()
{
    QFETCH(QString, key);
    QFETCH(int, longSide);
    QFETCH(QSize, size);
    QFETCH(QPoint, redAt);
    QFETCH(QPoint, clearAt);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.bThumbnail = true;
    request.longSide = longSide;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = webpFormatReader().decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    QCOMPARE(result.image.size(), size);
    QCOMPARE(result.fullSize, QSize(200, 100));
    QCOMPARE(result.image.pixelColor(redAt), QColor(Qt::red));
    // Canvas outside the first frame must be fully transparent, not filled with a background
    // colour. A negative x marks the rows that have no such spot.
    if (clearAt.x() >= 0)
        QCOMPARE(qAlpha(result.image.pixel(clearAt)), 0);
}

void tst_photoformats::iccProfile_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("bTagged");
    QTest::newRow("HEIC tagged") << "heic-icc" << true;
    QTest::newRow("AVIF tagged") << "avif-icc" << true;
    QTest::newRow("WebP tagged") << "webp-icc" << true;
    QTest::newRow("JPEG XL tagged") << "jxl-icc" << true;
    QTest::newRow("HEIC untagged") << "heic" << false;
    QTest::newRow("AVIF untagged") << "avif" << false;
    QTest::newRow("WebP untagged") << "webp" << false;
    QTest::newRow("JPEG XL untagged") << "jxl" << false;
    QTest::newRow("JPEG XL lossless untagged") << "jxl-rot6" << false;
}

void tst_photoformats::iccProfile()
{
    QFETCH(QString, key);
    QFETCH(bool, bTagged);
    NEED_FIXTURE(key);
    decodeRequest request;
    request.bThumbnail = true;
    request.longSide = 128;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
    // A file without a profile must yield none, rather than one made up by the decoder, so callers
    // can tell the two cases apart.
    if (!bTagged) {
        QVERIFY(result.iccProfile.isEmpty());
        return;
    }
    // Compared by its primaries after parsing and not byte for byte, so the test does not depend
    // on how the profile is written.
    const QColorSpace space = QColorSpace::fromIccProfile(result.iccProfile);
    QVERIFY(space.isValid());
    QCOMPARE(space.primaries(), QColorSpace::Primaries::AdobeRgb);
}

void tst_photoformats::memoryCap_data()
{
    QTest::addColumn<QString>("key");
    // Pixels of the whole picture or canvas. A small first frame does not lower the figure:
    // webp-anim-offset still needs 200 * 100 * 4 = 80000 bytes.
    QTest::addColumn<int>("pixels");
    QTest::newRow("HEIC") << "heic" << 300 * 200;
    QTest::newRow("AVIF") << "avif" << 300 * 200;
    QTest::newRow("WebP") << "webp" << 300 * 200;
    QTest::newRow("WebP animated canvas") << "webp-anim-offset" << 200 * 100;
    QTest::newRow("JPEG XL") << "jxl" << 300 * 200;
    QTest::newRow("JPEG XL turned") << "jxl-rot6" << 300 * 200;
}

void tst_photoformats::memoryCap()
{
    QFETCH(QString, key);
    QFETCH(int, pixels);
    NEED_FIXTURE(key);
    decodeRequest request;
    // One byte short of the need at 4 bytes per pixel: for 300x200 a limit of 239999 must be
    // refused, while 240000 must pass. This pins the limit as inclusive.
    request.memoryLimit = std::size_t(pixels) * 4 - 1;
    decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::tooLarge));
    QVERIFY(result.image.isNull());
    request.memoryLimit += 1;
    result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::none));
}

// A lossless WebP whose header claims 16384 x 16384 (1 GB decoded).
void tst_photoformats::hugeHeaderRefused()
{
    NEED_FIXTURE("webp-solid");
    QByteArray huge = data;
    const int at = huge.indexOf("VP8L");
    QVERIFY(at > 0);
    // VP8L: signature 0x2f, then 14 bits width-1, 14 bits height-1, alpha, version.
    const quint32 bits = 0x3FFFu | (0x3FFFu << 14);
    // After the 4-byte tag come a 4-byte chunk length and the signature byte, so the size bits
    // begin at offset 9. They are little-endian: 0x0FFFFFFF goes in as FF FF FF 0F, leaving the
    // alpha and version bits at 0.
    for (int i = 0; i < 4; ++i)
        huge[at + 9 + i] = char((bits >> (8 * i)) & 0xFF);
    imageHeader header;
    // The altered header is still well formed, so reading it succeeds; the refusal belongs to
    // decode().
    QVERIFY(webpFormatReader().readHeader(bytesOf(huge), &header));
    QCOMPARE(header.uprightSize, QSize(16384, 16384));
    decodeRequest request;
    request.bThumbnail = true;
    // A 128 x 128 result would take only 64 KiB, so tooLarge has to come from the full size: 16384
    // * 16384 * 4 is 1 GiB against a limit of 512 MiB.
    request.longSide = 128;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = webpFormatReader().decode(bytesOf(huge), request);
    QCOMPARE(int(result.failure), int(decodeFailure::tooLarge));
}

void tst_photoformats::abort_data()
{
    QTest::addColumn<QString>("key");
    // How many checks answer no before one answers yes. -1 stands for the last check, whose number
    // is not known beforehand and is found by the test itself.
    QTest::addColumn<int>("checksBefore");
    const char *keys[] = {"heic", "heic-green-thumb", "avif", "webp", "webp-anim-offset", "jxl"};
    for (const char *key : keys) {
        QTest::addRow("%s at the first check", key) << key << 0;
        QTest::addRow("%s at the second check", key) << key << 1;
        QTest::addRow("%s at the last check", key) << key << -1;
    }
}

void tst_photoformats::abort()
{
    QFETCH(QString, key);
    QFETCH(int, checksBefore);
    NEED_FIXTURE(key);
    int checks = 0;
    decodeRequest request;
    request.memoryLimit = std::size_t(512) << 20;
    // A first run counts the checks without aborting, as the incremented counter is never below 0.
    // With 5 checks, checksBefore becomes 4: four answer false and the fifth true.
    if (checksBefore < 0) {
        // The last check comes after the library's work is done.
        request.abortCheck = [&] { return ++checks < 0; };
        QCOMPARE(int(readerForKey(key)->decode(bytesOf(data), request).failure),
                 int(decodeFailure::none));
        // At least one check must come before the last one; otherwise this row would only repeat
        // the first-check row.
        QVERIFY(checks >= 2);
        checksBefore = checks - 1;
        checks = 0;
    }
    // A decode that makes too few checks to reach the true answer ends without aborting, and the
    // row fails.
    request.abortCheck = [&] { return checks++ >= checksBefore; };
    const decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::aborted));
    QVERIFY(result.image.isNull());
}

void tst_photoformats::badInput_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("damage");
    const char *keys[] = {"heic", "heic-green-thumb", "avif", "webp", "webp-anim",
                          "jxl",  "jxl-rot6"};
    const char *damages[] = {
        "zero-byte",          "garbage", "first 40 bytes", "half", "all but the last byte",
        "header then garbage"};
    for (const char *key : keys)
        for (const char *damage : damages)
            QTest::addRow("%s, %s", key, damage) << key << damage;
}

void tst_photoformats::badInput()
{
    QFETCH(QString, key);
    QFETCH(QString, damage);
    NEED_FIXTURE(key);
    // A fixed seed, so a failing row fails with the same bytes each time.
    QRandomGenerator random(7);
    auto garbage = [&](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.generate() & 0xFF);
        return bytes;
    };
    QByteArray bad;
    // Kept by the rows that preserve the start of the file: even 32 or 40 bytes must let the
    // reader recognise its format, so the damage counts as corrupt. With no bytes at all, or
    // garbage from the start, it must answer notThisFormat.
    decodeFailure expected = decodeFailure::corrupt;
    if (damage == QLatin1String("zero-byte"))
        expected = decodeFailure::notThisFormat;
    else if (damage == QLatin1String("garbage"))
        bad = garbage(4096), expected = decodeFailure::notThisFormat;
    else if (damage == QLatin1String("first 40 bytes"))
        bad = data.left(40);
    else if (damage == QLatin1String("half"))
        bad = data.left(data.size() / 2);
    else if (damage == QLatin1String("all but the last byte"))
        bad = data.left(data.size() - 1);
    else
        bad = data.left(32) + garbage(data.size() - 32);
    const QByteArray exact = bad; // a copy of its own size, for the address sanitizer
    const formatReader *reader = readerForKey(key);
    decodeRequest request;
    request.memoryLimit = std::size_t(64) << 20;
    // Both kinds of request are tried because a reader may take another route for thumbnails, such
    // as the embedded picture of heic-green-thumb.
    for (bool bThumbnail : {true, false}) {
        request.bThumbnail = bThumbnail;
        request.longSide = bThumbnail ? 128 : 0;
        const decodedImage result = reader->decode(bytesOf(exact), request);
        QVERIFY(result.image.isNull());
        QCOMPARE(int(result.failure), int(expected));
    }
    // The reader must turn the input down before it writes to the header, which is null here.
    if (expected == decodeFailure::notThisFormat)
        QVERIFY(!reader->readHeader(bytesOf(exact), nullptr));
}

void tst_photoformats::sameFileFromFourThreads_data()
{
    QTest::addColumn<QString>("key");
    for (const char *key : {"heic-green-thumb", "heic", "avif", "webp", "webp-anim-offset", "jxl"})
        QTest::newRow(key) << key;
}

void tst_photoformats::sameFileFromFourThreads()
{
    QFETCH(QString, key);
    NEED_FIXTURE(key);
    const formatReader *reader = readerForKey(key);
    decodeRequest request;
    request.bThumbnail = true;
    request.longSide = 128;
    request.minSide = 8;
    request.memoryLimit = std::size_t(512) << 20;
    std::atomic<int> started{0};
    // started never goes below 0, so this never aborts. It makes the decodes call one shared
    // callback from several threads at once.
    request.abortCheck = [&started] { return started.load() < 0; };
    const decodedImage reference = reader->decode(bytesOf(data), request);
    QCOMPARE(int(reference.failure), int(decodeFailure::none));
    // Four slots up front: each thread assigns to its own and the vector never grows, so no lock
    // is needed.
    std::vector<decodedImage> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ++started;
            // Busy waiting holds the threads until all four have arrived, so that the decodes
            // overlap; without it the first could finish before the last begins.
            while (started.load() < 4) {
            }
            for (int round = 0; round < 3; ++round)
                results[std::size_t(i)] = reader->decode(bytesOf(data), request);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const decodedImage &result : results) {
        QCOMPARE(int(result.failure), int(decodeFailure::none));
        // Exact equality with the picture decoded before the threads existed: the same bytes must
        // not give another result because of what other threads do.
        QCOMPARE(result.image, reference.image);
        QCOMPARE(result.iccProfile, reference.iccProfile);
    }
}

// Inputs the fuzzers once broke the readers with: a picture or a failure,
// never a picture beyond what the file announces.
void tst_photoformats::fuzzFindings_data()
{
    QTest::addColumn<QString>("path");
    const QDir findings(QStringLiteral(VELUMO_TEST_DATA_DIR "/fuzz"));
    for (const char *target : {"fuzz_heif", "fuzz_webp", "fuzz_jxl"}) {
        const QDir folder(findings.filePath(QLatin1String(target)));
        // One row per stored file, in name order, so a new finding is covered by putting its file
        // in the folder.
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
            QTest::addRow("%s/%s", target, qPrintable(name)) << folder.filePath(name);
    }
}

void tst_photoformats::fuzzFindings()
{
    QFETCH(QString, path);
    const QByteArray data = readAll(path);
    const formatReader *readers[] = {&heifFormatReader(), &avifFormatReader(), &webpFormatReader(),
                                     &jxlFormatReader()};
    decodeRequest request;
    request.memoryLimit = std::size_t(64) << 20;
    // Each file goes to all four readers and not just to the one its folder names, since a reader
    // must also cope with another format's data.
    for (const formatReader *reader : readers)
        for (bool bThumbnail : {true, false}) {
            request.bThumbnail = bThumbnail;
            request.longSide = bThumbnail ? 128 : 0;
            const decodedImage result = reader->decode(bytesOf(data), request);
            // Picture and failure exclude each other: a null image without a failure is as wrong
            // as an image with one.
            QCOMPARE(result.image.isNull(), result.failure != decodeFailure::none);
            // A result may be smaller than fullSize, as with a thumbnail, but not wider or higher.
            if (!result.image.isNull())
                QVERIFY(QRect(QPoint(), result.fullSize).contains(result.image.rect()));
        }
}

QTEST_GUILESS_MAIN(tst_photoformats)
#include "tst_photoformats.moc"
