#include "hostilejpeg.h"

#include "pipeline/imageentry.h"
#include "pipeline/thumbnaildecoder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace {

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 5 + y) & 0xFF, (x + y * 3) & 0xFF, ((x ^ y) * 2) & 0xFF);
    }
    return image;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Writes a JPEG through libjpeg, for layouts Qt cannot write. configure runs
// after the defaults are set; fillRow fills one scanline of width x components samples.
bool writeLibjpegFile(const QString &path, int width, int height, int components, J_COLOR_SPACE space,
                      const std::function<void(jpeg_compress_struct &)> &configure,
                      const std::function<void(int y, JSAMPLE *row)> &fillRow)
{
    std::FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(components));
    while (info.next_scanline < info.image_height) {
        fillRow(int(info.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
    return true;
}

// Qt cannot write CMYK JPEGs; libjpeg can.
bool writeCmykJpeg(const QString &path, int width, int height)
{
    return writeLibjpegFile(path, width, height, 4, JCS_CMYK, [](jpeg_compress_struct &) {},
                            [width](int y, JSAMPLE *row) {
                                for (int x = 0; x < width; ++x) {
                                    row[x * 4] = JSAMPLE(x);
                                    row[x * 4 + 1] = JSAMPLE(y);
                                    row[x * 4 + 2] = 40;
                                    row[x * 4 + 3] = 10;
                                }
                            });
}

using hostileJpeg::withClaimedSize;

// Qt writes 4:2:0 only; with 4:2:2 the chroma needs upsampling at every
// scale, which shows whether fancy upsampling is off.
bool writeJpeg422(const QString &path, const QImage &image)
{
    const auto configure = [](jpeg_compress_struct &info) {
        jpeg_set_quality(&info, 85, TRUE);
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
    };
    return writeLibjpegFile(path, image.width(), image.height(), 3, JCS_RGB, configure,
                            [&image](int y, JSAMPLE *row) {
                                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                                for (int x = 0; x < image.width(); ++x) {
                                    row[x * 3] = JSAMPLE(qRed(line[x]));
                                    row[x * 3 + 1] = JSAMPLE(qGreen(line[x]));
                                    row[x * 3 + 2] = JSAMPLE(qBlue(line[x]));
                                }
                            });
}

// libjpeg's own decode of a file at 1/denominator with the thumbnail settings
// (RGB out, no fancy upsampling, no block smoothing, float DCT), as RGB32.
QImage referenceDecode(const QString &path, unsigned denominator)
{
    std::FILE *in = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!in)
        return QImage();
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.dct_method = JDCT_FLOAT;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    std::vector<JSAMPLE> row(std::size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return image;
}

enum Outcome { JpegPath, GeneralPath, LoadFailure };

// What the load job does with a file: JPEG names try the JPEG decoder first.
Outcome decodeLikeLoadJob(const QString &path, imageEntry *entry)
{
    const QString lower = path.toLower();
    if ((lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) &&
        thumbnailDecoder::decodeJpegThumbnail(path, entry))
        return JpegPath;
    if (thumbnailDecoder::decodeThumbnail(path, entry))
        return GeneralPath;
    return LoadFailure;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class tst_thumbnailDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void thumbnailSizes_data();
    void thumbnailSizes();
    void jpegPathMatchesLibjpeg_data();
    void jpegPathMatchesLibjpeg();
    void badInput_data();
    void badInput();
    void readSizeRule_data();
    void readSizeRule();
    void nullEntry();
    void unreadableFile();

private:
    QTemporaryDir dir;
};

void tst_thumbnailDecoder::thumbnailSizes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QSize>("thumbnailSize"); // height -1: 1 or 2 rows

    QTest::newRow("4000x3000 photo at 1/8")
        << "a.jpg" << QSize(4000, 3000) << JpegPath << QSize(128, 96);
    QTest::newRow("1000x750 at 1/4") << "b.JPG" << QSize(1000, 750) << JpegPath << QSize(128, 96);
    QTest::newRow("portrait 1500x2000")
        << "c.jpeg" << QSize(1500, 2000) << JpegPath << QSize(96, 128);
    QTest::newRow("square 1024x1024 by height")
        << "d.jpg" << QSize(1024, 1024) << JpegPath << QSize(128, 128);
    QTest::newRow("200x150 declined, general decoder")
        << "e.jpg" << QSize(200, 150) << GeneralPath << QSize(128, 96);
    QTest::newRow("100x80 enlarged by the general decoder")
        << "f.jpg" << QSize(100, 80) << GeneralPath << QSize(128, 102);
    QTest::newRow("3000x40 at 1/4, then 128 wide")
        << "g.jpg" << QSize(3000, 40) << JpegPath << QSize(128, -1);
    QTest::newRow("1000x12 too narrow, widened to 8 rows")
        << "h.jpg" << QSize(1000, 12) << GeneralPath << QSize(1024, 8);
    QTest::newRow("5000x10 png beyond 128:1")
        << "i.png" << QSize(5000, 10) << GeneralPath << QSize(4000, 8);
    QTest::newRow("10x5000 png beyond 128:1")
        << "j.png" << QSize(10, 5000) << GeneralPath << QSize(8, 4000);
    QTest::newRow("png 300x200") << "k.png" << QSize(300, 200) << GeneralPath << QSize(128, 85);
}

void tst_thumbnailDecoder::thumbnailSizes()
{
    QFETCH(QString, fileName);
    QFETCH(QSize, imageSize);
    QFETCH(Outcome, outcome);
    QFETCH(QSize, thumbnailSize);

    const QString path = dir.filePath(fileName);
    const QByteArray format = fileName.endsWith(QLatin1String(".png")) ? "PNG" : "JPG";
    QVERIFY(pattern(imageSize.width(), imageSize.height()).save(path, format, 90));

    imageEntry entry;
    QCOMPARE(decodeLikeLoadJob(path, &entry), outcome);
    QCOMPARE(entry.thumbnail.depth(), 32);
    QCOMPARE(entry.thumbnail.width(), thumbnailSize.width());
    if (thumbnailSize.height() < 0)
        QVERIFY(entry.thumbnail.height() == 1 || entry.thumbnail.height() == 2);
    else
        QCOMPARE(entry.thumbnail.height(), thumbnailSize.height());
    if (outcome == JpegPath) {
        QCOMPARE(entry.thumbnail.format(), QImage::Format_RGB32);
        QCOMPARE(qAlpha(entry.thumbnail.pixel(0, 0)), 255);
    }
}

void tst_thumbnailDecoder::jpegPathMatchesLibjpeg_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<bool>("b422");
    QTest::addColumn<unsigned>("denominator");

    // At 1/2 the chroma planes go through the full-size inverse DCT, so the
    // DCT method shows in the pixels; at every scale a channel swap would.
    QTest::newRow("400x300 at 1/2") << QSize(400, 300) << false << 2u;
    QTest::newRow("1000x750 at 1/4") << QSize(1000, 750) << false << 4u;
    QTest::newRow("square 1024x1024 at 1/8") << QSize(1024, 1024) << false << 8u;
    QTest::newRow("portrait 1500x2000 at 1/8") << QSize(1500, 2000) << false << 8u;
    QTest::newRow("3000x40 at 1/4") << QSize(3000, 40) << false << 4u;
    QTest::newRow("4:2:2 chroma 1000x750 at 1/4") << QSize(1000, 750) << true << 4u;
}

void tst_thumbnailDecoder::jpegPathMatchesLibjpeg()
{
    QFETCH(QSize, imageSize);
    QFETCH(bool, b422);
    QFETCH(unsigned, denominator);

    const QString path = dir.filePath(QStringLiteral("ref-%1x%2%3.jpg")
                                          .arg(imageSize.width())
                                          .arg(imageSize.height())
                                          .arg(b422 ? "-422" : ""));
    const QImage source = pattern(imageSize.width(), imageSize.height());
    QVERIFY(b422 ? writeJpeg422(path, source) : source.save(path, "JPG", 85));
    const QImage decoded = referenceDecode(path, denominator);
    QVERIFY(!decoded.isNull());
    const QImage expected = decoded.width() > decoded.height()
                                ? decoded.scaledToWidth(128, Qt::FastTransformation)
                                : decoded.scaledToHeight(128, Qt::FastTransformation);

    imageEntry entry;
    QVERIFY(thumbnailDecoder::decodeJpegThumbnail(path, &entry));
    QCOMPARE(entry.thumbnail.format(), QImage::Format_RGB32);
    QCOMPARE(entry.thumbnail.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (entry.thumbnail.pixel(x, y) != expected.pixel(x, y))
                ++differing;
    QCOMPARE(differing, 0);
    // The fourth byte of every pixel is opaque, as RGB32 requires.
    const uchar *bits = entry.thumbnail.constBits();
    for (int y = 0; y < entry.thumbnail.height(); ++y)
        for (int x = 0; x < entry.thumbnail.width(); ++x)
            QCOMPARE(int(bits[y * entry.thumbnail.bytesPerLine() + x * 4 + 3]), 255);
}

void tst_thumbnailDecoder::badInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content"); // "<cmyk>" and "<gray>" are made below
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QSize>("thumbnailSize");

    const QString sample = dir.filePath(QStringLiteral("sample.jpg"));
    pattern(800, 600).save(sample, "JPG", 90);
    const QByteArray jpeg = fileBytes(sample);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pattern(300, 150).save(&buffer, "PNG");
    }
    QByteArray scrambled = jpeg;
    for (int i = int(jpeg.size() / 3); i < jpeg.size() - 2; i += 5)
        scrambled[i] = char(scrambled[i] ^ 0x5A);

    QTest::newRow("truncated jpeg, decoded as far as it goes")
        << "truncated.jpg" << jpeg.left(jpeg.size() / 2) << JpegPath << QSize(128, 96);
    QTest::newRow("scrambled scan data, decoded as far as it goes")
        << "scrambled.jpg" << scrambled << JpegPath << QSize(128, 96);
    QTest::newRow("jpeg header only") << "header.jpg" << jpeg.left(300) << LoadFailure << QSize();
    QTest::newRow("png named .jpg") << "png-named.jpg" << png << GeneralPath << QSize(128, 64);
    QTest::newRow("text named .png")
        << "text.png" << QByteArray("no picture here\n") << LoadFailure << QSize();
    QTest::newRow("text named .jpg")
        << "text.jpg" << QByteArray("no picture here\n") << LoadFailure << QSize();
    QTest::newRow("empty file") << "empty.jpg" << QByteArray() << LoadFailure << QSize();
    QTest::newRow("greyscale jpeg takes the jpeg path")
        << "gray.jpg" << QByteArray("<gray>") << JpegPath << QSize(128, 96);
    QTest::newRow("cmyk jpeg falls to the general decoder")
        << "cmyk.jpg" << QByteArray("<cmyk>") << GeneralPath << QSize(128, 96);
    QTest::newRow("header claims 60000x60000")
        << "huge.jpg" << withClaimedSize(jpeg, 60000, 60000) << JpegPath << QSize(128, 128);
    QTest::newRow("header claims 65500x6: general decoder, capped width")
        << "sliver.jpg" << withClaimedSize(jpeg, 65500, 6) << GeneralPath << QSize(16384, 8);
}

void tst_thumbnailDecoder::badInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(Outcome, outcome);
    QFETCH(QSize, thumbnailSize);

    const QString path = dir.filePath(fileName);
    if (content == "<cmyk>") {
        QVERIFY(writeCmykJpeg(path, 400, 300));
    } else if (content == "<gray>") {
        QVERIFY(pattern(400, 300).convertToFormat(QImage::Format_Grayscale8).save(path, "JPG", 90));
    } else {
        writeBytes(path, content);
    }

    imageEntry entry;
    const QImage marker(3, 3, QImage::Format_RGB32);
    entry.thumbnail = marker;
    const Outcome got = decodeLikeLoadJob(path, &entry);
    QCOMPARE(got, outcome);
    if (outcome == LoadFailure) {
        QCOMPARE(entry.thumbnail.size(), QSize(3, 3)); // left unchanged for the caller
    } else {
        QCOMPARE(entry.thumbnail.size(), thumbnailSize);
        QCOMPARE(entry.thumbnail.depth(), 32);
    }
}

void tst_thumbnailDecoder::readSizeRule_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("readSize");

    QTest::newRow("landscape 200x150") << QSize(200, 150) << QSize(128, 96);
    QTest::newRow("small 100x80 enlarged") << QSize(100, 80) << QSize(128, 102);
    QTest::newRow("1000x12 widened") << QSize(1000, 12) << QSize(1024, 8);
    QTest::newRow("12x1000 heightened") << QSize(12, 1000) << QSize(8, 1024);
    QTest::newRow("128:1 exactly") << QSize(1280, 10) << QSize(1024, 8);
    QTest::newRow("5000x10 from the full size") << QSize(5000, 10) << QSize(4000, 8);
    QTest::newRow("1000000x1 capped") << QSize(1000000, 1) << QSize(16384, 8);
    QTest::newRow("zero width becomes the square") << QSize(0, 50) << QSize(128, 128);
    QTest::newRow("1x1 enlarged") << QSize(1, 1) << QSize(128, 128);
}

void tst_thumbnailDecoder::readSizeRule()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, readSize);
    QCOMPARE(thumbnailDecoder::scaledReadSize(imageSize), readSize);
}

void tst_thumbnailDecoder::nullEntry()
{
    const QString path = dir.filePath(QStringLiteral("null-entry.jpg"));
    QVERIFY(pattern(400, 300).save(path, "JPG"));
    QVERIFY(!thumbnailDecoder::decodeJpegThumbnail(path, nullptr));
    QVERIFY(!thumbnailDecoder::decodeThumbnail(path, nullptr));

    // A palette PNG comes back in a 32-bit format.
    const QString palettePath = dir.filePath(QStringLiteral("palette.png"));
    QVERIFY(pattern(300, 300).convertToFormat(QImage::Format_Indexed8).save(palettePath, "PNG"));
    imageEntry entry;
    QVERIFY(thumbnailDecoder::decodeThumbnail(palettePath, &entry));
    QCOMPARE(entry.thumbnail.format(), QImage::Format_ARGB32);
}

void tst_thumbnailDecoder::unreadableFile()
{
    const QString path = dir.filePath(QStringLiteral("locked.jpg"));
    QVERIFY(pattern(800, 600).save(path, "JPG"));
    QFile::setPermissions(path, QFileDevice::Permissions());
    QFile probe(path);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("running with rights that ignore file permissions");
    imageEntry entry;
    QCOMPARE(decodeLikeLoadJob(path, &entry), LoadFailure);
    QVERIFY(entry.thumbnail.isNull());
}

QTEST_MAIN(tst_thumbnailDecoder)
#include "tst_thumbnaildecoder.moc"
