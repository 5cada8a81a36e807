#include "imageio/heifreader.h"
#include "imageio/jxlreader.h"
#include "imageio/webpreader.h"
#include "photofixtures.h"

#include <QtTest>

#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

using namespace photoFixtures;

namespace {

enum class corner { topLeft, topRight, bottomLeft, bottomRight };

const formatReader *readerForKey(const QString &key)
{
    if (key.startsWith(QLatin1String("heic")))
        return &heifFormatReader();
    if (key.startsWith(QLatin1String("avif")))
        return &avifFormatReader();
    if (key.startsWith(QLatin1String("webp")))
        return &webpFormatReader();
    if (key.startsWith(QLatin1String("jxl")))
        return &jxlFormatReader();
    return nullptr;
}

imageBytes bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size())};
}

// The mean colour of a small square around a point.
QColor meanAround(const QImage &image, QPoint centre)
{
    int red = 0, green = 0, blue = 0, alpha = 0, count = 0;
    for (int y = centre.y() - 3; y <= centre.y() + 3; ++y)
        for (int x = centre.x() - 3; x <= centre.x() + 3; ++x) {
            if (!image.valid(x, y))
                continue;
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel), green += qGreen(pixel), blue += qBlue(pixel), alpha += qAlpha(pixel);
            ++count;
        }
    if (count == 0)
        return {};
    return QColor(red / count, green / count, blue / count, alpha / count);
}

bool isNear(const QColor &colour, const QColor &wanted, int tolerance = 40)
{
    return qAbs(colour.red() - wanted.red()) <= tolerance
           && qAbs(colour.green() - wanted.green()) <= tolerance
           && qAbs(colour.blue() - wanted.blue()) <= tolerance
           && qAbs(colour.alpha() - wanted.alpha()) <= tolerance;
}

// The quarter the red mark of markedPicture landed in.
int redCorner(const QImage &image)
{
    const int w = image.width(), h = image.height();
    const QPoint centres[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        const QColor colour = meanAround(image, centres[i]);
        if (isNear(colour, markColour, 60))
            found = found < 0 ? i : 99;
        else if (!isNear(colour, groundColour, 60))
            return -2;
    }
    return found;
}

} // namespace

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

private:
    QString pathOf(const QString &key) const { return folder.filePath(key); }
    QByteArray fixture(const QString &key);
    bool make(const QString &key, const QString &tool, const QStringList &arguments);

    QTemporaryDir folder;
    QHash<QString, QByteArray> fixtures;
};

bool tst_photoformats::make(const QString &key, const QString &tool, const QStringList &arguments)
{
    if (!hasTool(tool))
        return false;
    const bool bMade = runTool(tool, arguments, pathOf(key));
    if (bMade)
        fixtures.insert(key, readAll(pathOf(key)));
    return bMade;
}

QByteArray tst_photoformats::fixture(const QString &key)
{
    return fixtures.value(key);
}

void tst_photoformats::initTestCase()
{
    QVERIFY(folder.isValid());
    const QString marked = folder.filePath("marked.png");
    const QString marked640 = folder.filePath("marked640.png");
    const QString tagged = folder.filePath("tagged.png");
    const QString solid = folder.filePath("solid.png");
    const QString thin = folder.filePath("thin.png");
    const QString alpha = folder.filePath("alpha.png");
    QVERIFY(writePng(marked, markedPicture(300, 200)));
    QVERIFY(writePng(marked640, markedPicture(640, 480)));
    QVERIFY(writePng(tagged, markedPicture(300, 200), adobeRgbProfile()));
    QVERIFY(writePng(solid, solidPicture(400, 300, QColor(40, 160, 90))));
    QVERIFY(writePng(thin, solidPicture(1000, 50, QColor(200, 100, 30))));
    QImage translucent(300, 200, QImage::Format_ARGB32);
    translucent.fill(QColor(0, 200, 0, 128));
    QVERIFY(translucent.save(alpha, "PNG"));
    fixtures.insert("png", readAll(marked));
    QImage jpeg = markedPicture(300, 200);
    QVERIFY(jpeg.save(folder.filePath("marked.jpg"), "JPEG"));
    fixtures.insert("jpeg", readAll(folder.filePath("marked.jpg")));

    make("heic", "heif-enc", {"-q", "90", marked, "-o", pathOf("heic")});
    make("heic-thumb", "heif-enc", {"-q", "90", "-t", "160", marked640, "-o", pathOf("heic-thumb")});
    make("heic-alpha", "heif-enc", {"-q", "90", alpha, "-o", pathOf("heic-alpha")});
    make("avif", "avifenc", {"-s", "10", marked, pathOf("avif")});
    make("avif-icc", "avifenc", {"-s", "10", tagged, pathOf("avif-icc")});
    make("webp", "cwebp", {"-quiet", "-q", "90", marked, "-o", pathOf("webp")});
    make("webp-icc", "cwebp", {"-quiet", "-metadata", "icc", tagged, "-o", pathOf("webp-icc")});
    make("webp-solid", "cwebp", {"-quiet", "-lossless", solid, "-o", pathOf("webp-solid")});
    make("webp-thin", "cwebp", {"-quiet", "-lossless", thin, "-o", pathOf("webp-thin")});
    make("webp-alpha", "cwebp", {"-quiet", "-lossless", alpha, "-o", pathOf("webp-alpha")});
    make("jxl", "cjxl", {"--quiet", marked, pathOf("jxl")});
    make("jxl-icc", "cjxl", {"--quiet", "-d", "0", tagged, pathOf("jxl-icc")});
    make("jxl-alpha", "cjxl", {"--quiet", "-d", "0", alpha, pathOf("jxl-alpha")});

    // Two frames: red then green; and a small red first frame inside a larger canvas.
    const QString red = folder.filePath("red.png"), green = folder.filePath("green.png");
    QVERIFY(writePng(red, solidPicture(200, 100, Qt::red)));
    QVERIFY(writePng(green, solidPicture(200, 100, Qt::green)));
    make("webp-anim", "img2webp", {"-loop", "0", "-lossless", red, "-d", "100", green, "-o",
                                   pathOf("webp-anim")});
    const QString smallRed = folder.filePath("small-red.png");
    QVERIFY(writePng(smallRed, solidPicture(100, 50, Qt::red)));
    if (make("small-red.webp", "cwebp", {"-quiet", "-lossless", smallRed, "-o", pathOf("small-red.webp")})
        && make("green.webp", "cwebp", {"-quiet", "-lossless", green, "-o", pathOf("green.webp")}))
        make("webp-anim-offset", "webpmux",
             {"-frame", pathOf("small-red.webp"), "+100+40+20+1-b", "-frame", pathOf("green.webp"),
              "+100+0+0+0-b", "-loop", "0", "-o", pathOf("webp-anim-offset")});

    struct apiHeic
    {
        const char *key;
        heifPicture spec;
    };
    heifPicture greenThumb;
    greenThumb.picture = solidPicture(640, 480, Qt::red);
    greenThumb.thumbnail = solidPicture(320, 240, Qt::green);
    greenThumb.thumbnailSide = 160;
    heifPicture tagHeic;
    tagHeic.picture = markedPicture(300, 200);
    tagHeic.profile = adobeRgbProfile();
    const apiHeic heics[] = {
        {"heic-green-thumb", greenThumb},
        {"heic-icc", tagHeic},
        {"heic-rot6", {markedPicture(300, 200), 6, {}, {}, 0}},
        {"heic-rot3", {markedPicture(300, 200), 3, {}, {}, 0}},
        {"heic-mirror2", {markedPicture(300, 200), 2, {}, {}, 0}},
    };
    for (const apiHeic &heic : heics)
        if (writeHeic(pathOf(heic.key), heic.spec))
            fixtures.insert(heic.key, readAll(pathOf(heic.key)));
    const std::pair<const char *, int> jxls[] = {{"jxl-rot6", 6}, {"jxl-rot3", 3}, {"jxl-mirror2", 2}, {"jxl-rot8", 8}};
    for (const auto &jxl : jxls)
        if (writeOrientedJxl(pathOf(jxl.first), markedPicture(300, 200), jxl.second))
            fixtures.insert(jxl.first, readAll(pathOf(jxl.first)));
}

#define NEED_FIXTURE(key)                                                                          \
    const QByteArray data = fixture(key);                                                          \
    if (data.isEmpty())                                                                            \
        QSKIP(qPrintable(QStringLiteral("no encoder for %1").arg(key)));

void tst_photoformats::probe_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("format");
    QTest::newRow("HEIC from heif-enc") << "heic" << "HEIC";
    QTest::newRow("HEIC from libheif") << "heic-rot6" << "HEIC";
    QTest::newRow("AVIF") << "avif" << "AVIF";
    QTest::newRow("WebP lossy") << "webp" << "WebP";
    QTest::newRow("WebP lossless") << "webp-solid" << "WebP";
    QTest::newRow("WebP animated") << "webp-anim" << "WebP";
    QTest::newRow("JPEG XL codestream") << "jxl" << "JPEG XL";
    QTest::newRow("JPEG XL from libjxl") << "jxl-rot6" << "JPEG XL";
    QTest::newRow("PNG is none of them") << "png" << "";
    QTest::newRow("JPEG is none of them") << "jpeg" << "";
}

void tst_photoformats::probe()
{
    QFETCH(QString, key);
    QFETCH(QString, format);
    NEED_FIXTURE(key);
    const formatReader *readers[] = {&heifFormatReader(), &avifFormatReader(), &webpFormatReader(),
                                     &jxlFormatReader()};
    const auto *head = reinterpret_cast<const unsigned char *>(data.constData());
    const std::size_t size = std::min<std::size_t>(std::size_t(data.size()), formatReader::probeSize);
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
    QTest::newRow("WebP animated canvas") << "webp-anim-offset" << QSize(200, 100) << QSize(200, 100);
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
    QCOMPARE(header.orientation, 1);
    // libheif stores a turned picture already turned; only its sides as coded matter here.
    if (!key.startsWith(QLatin1String("heic")))
        QCOMPARE(header.storedSize, stored);
}

void tst_photoformats::viewerDecode_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QSize>("upright");
    QTest::addColumn<int>("red");
    QTest::addColumn<bool>("bAlpha");
    QTest::newRow("HEIC") << "heic" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("HEIC turned 90 clockwise") << "heic-rot6" << QSize(200, 300) << int(corner::topRight) << false;
    QTest::newRow("HEIC turned 180") << "heic-rot3" << QSize(300, 200) << int(corner::bottomRight) << false;
    QTest::newRow("HEIC mirrored") << "heic-mirror2" << QSize(300, 200) << int(corner::topRight) << false;
    QTest::newRow("HEIC with alpha") << "heic-alpha" << QSize(300, 200) << -1 << true;
    QTest::newRow("AVIF") << "avif" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("WebP") << "webp" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("WebP with alpha") << "webp-alpha" << QSize(300, 200) << -1 << true;
    QTest::newRow("JPEG XL") << "jxl" << QSize(300, 200) << int(corner::topLeft) << false;
    QTest::newRow("JPEG XL turned 90 clockwise") << "jxl-rot6" << QSize(200, 300) << int(corner::topRight) << false;
    QTest::newRow("JPEG XL turned 90 anticlockwise") << "jxl-rot8" << QSize(200, 300) << int(corner::bottomLeft) << false;
    QTest::newRow("JPEG XL turned 180") << "jxl-rot3" << QSize(300, 200) << int(corner::bottomRight) << false;
    QTest::newRow("JPEG XL mirrored") << "jxl-mirror2" << QSize(300, 200) << int(corner::topRight) << false;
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
    if (bAlpha)
        QVERIFY(isNear(meanAround(result.image, {150, 100}), QColor(0, 200, 0, 128), 12));
    else
        QCOMPARE(redCorner(result.image), red);
}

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
    QTest::newRow("thumbnail too small: the red primary")
        << "heic-green-thumb" << true << 200 << QSize(640, 480) << QColor(Qt::red) << false;
    QTest::newRow("viewer request: the red primary")
        << "heic-green-thumb" << false << 128 << QSize(640, 480) << QColor(Qt::red) << false;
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
    QCOMPARE(result.fullSize, QSize(640, 480));
    QCOMPARE(result.bEmbedded, bEmbedded);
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
    QTest::newRow("solid to 301") << "webp-solid" << 301 << 8 << QSize(301, 226) << solid;
    QTest::newRow("solid never enlarged") << "webp-solid" << 1000 << 8 << QSize(400, 300) << solid;
    QTest::newRow("solid whole") << "webp-solid" << 0 << 0 << QSize(400, 300) << solid;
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
    if (!colour.isValid()) {
        QCOMPARE(redCorner(result.image), int(corner::topLeft));
        return;
    }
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
    QTest::newRow("first of two frames") << "webp-anim" << 0 << QSize(200, 100) << QPoint(100, 50) << QPoint(-1, -1);
    QTest::newRow("first frame scaled") << "webp-anim" << 100 << QSize(100, 50) << QPoint(50, 25) << QPoint(-1, -1);
    QTest::newRow("small first frame on its canvas")
        << "webp-anim-offset" << 0 << QSize(200, 100) << QPoint(90, 45) << QPoint(10, 10);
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
    if (!bTagged) {
        QVERIFY(result.iccProfile.isEmpty());
        return;
    }
    const QColorSpace space = QColorSpace::fromIccProfile(result.iccProfile);
    QVERIFY(space.isValid());
    QCOMPARE(space.primaries(), QColorSpace::Primaries::AdobeRgb);
}

void tst_photoformats::memoryCap_data()
{
    QTest::addColumn<QString>("key");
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
    for (int i = 0; i < 4; ++i)
        huge[at + 9 + i] = char((bits >> (8 * i)) & 0xFF);
    imageHeader header;
    QVERIFY(webpFormatReader().readHeader(bytesOf(huge), &header));
    QCOMPARE(header.uprightSize, QSize(16384, 16384));
    decodeRequest request;
    request.bThumbnail = true;
    request.longSide = 128;
    request.memoryLimit = std::size_t(512) << 20;
    const decodedImage result = webpFormatReader().decode(bytesOf(huge), request);
    QCOMPARE(int(result.failure), int(decodeFailure::tooLarge));
}

void tst_photoformats::abort_data()
{
    QTest::addColumn<QString>("key");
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
    if (checksBefore < 0) {
        // The last check comes after the library's work is done.
        request.abortCheck = [&] { return ++checks < 0; };
        QCOMPARE(int(readerForKey(key)->decode(bytesOf(data), request).failure), int(decodeFailure::none));
        QVERIFY(checks >= 2);
        checksBefore = checks - 1;
        checks = 0;
    }
    request.abortCheck = [&] { return checks++ >= checksBefore; };
    const decodedImage result = readerForKey(key)->decode(bytesOf(data), request);
    QCOMPARE(int(result.failure), int(decodeFailure::aborted));
    QVERIFY(result.image.isNull());
}

void tst_photoformats::badInput_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("damage");
    const char *keys[] = {"heic", "heic-green-thumb", "avif", "webp", "webp-anim", "jxl", "jxl-rot6"};
    const char *damages[] = {"zero-byte", "garbage", "first 40 bytes", "half", "all but the last byte",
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
    QRandomGenerator random(7);
    auto garbage = [&](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.generate() & 0xFF);
        return bytes;
    };
    QByteArray bad;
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
    for (bool bThumbnail : {true, false}) {
        request.bThumbnail = bThumbnail;
        request.longSide = bThumbnail ? 128 : 0;
        const decodedImage result = reader->decode(bytesOf(exact), request);
        QVERIFY(result.image.isNull());
        QCOMPARE(int(result.failure), int(expected));
    }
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
    request.abortCheck = [&started] { return started.load() < 0; };
    const decodedImage reference = reader->decode(bytesOf(data), request);
    QCOMPARE(int(reference.failure), int(decodeFailure::none));
    std::vector<decodedImage> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ++started;
            while (started.load() < 4) {
            }
            for (int round = 0; round < 3; ++round)
                results[std::size_t(i)] = reader->decode(bytesOf(data), request);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const decodedImage &result : results) {
        QCOMPARE(int(result.failure), int(decodeFailure::none));
        QCOMPARE(result.image, reference.image);
        QCOMPARE(result.iccProfile, reference.iccProfile);
    }
}

QTEST_GUILESS_MAIN(tst_photoformats)
#include "tst_photoformats.moc"
