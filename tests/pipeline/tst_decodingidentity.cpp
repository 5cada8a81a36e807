// The load's thumbnails through the decoding core are the ones the two
// decoders before it made, pixel for pixel, with the same features and table
// bytes: cache files and stored arrangements stay valid. The reference below
// is that earlier code, kept as it was.
#include "../imageio/jpegfixtures.h"
#include "../imageio/orientedjpeg.h"

#include "analysis/colorlayoutextractor.h"
#include "analysis/imagev2.h"
#include "imageio/exiforientation.h"
#include "imageio/imagefiledevice.h"
#include "imageio/imageio.h"
#include "imageio/uprightimage.h"
#include "pipeline/imageentry.h"
#include "pipeline/loaddecodes.h"
#include "pipeline/thumbnaildecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace reference {

// Shortest side both decoders work towards: the JPEG path passes it to chooseJpegScale, and
// scaledReadSize enlarges to reach it.
constexpr int minimumSide = 8;
// Applies where fitting has truncated the short side to 0 and the long side is worked out from the
// image's own proportions.
constexpr int maxLongSide = 16384;

// Returns false for small pictures and for failures alike, exceptions included, so that
// thumbnail() can go on to decodeThumbnail.
bool decodeJpegThumbnail(const QString &path, QImage *thumbnail, int thumbnailSize)
{
    TiffHandlerGuard tiffGuard;
    try {
        const QByteArray localPath = QFile::encodeName(path);
        JpegReaderHolder reader(openJpeg(localPath.constData()));
        jpeg_decompress_struct &info = reader->decompressor;
        // The longer side has to exceed the thumbnail size: 129x100 goes on, while 100x60 is left
        // to the other decoder, which enlarges it.
        if (std::max(info.image_width, info.image_height) <= unsigned(thumbnailSize))
            return false;
        // These settings influence the decoded pixel values and must be in place before
        // decompression starts. Changing one would move the reference itself.
        info.out_color_space = JCS_RGB;
        info.do_fancy_upsampling = FALSE;
        info.do_block_smoothing = FALSE;
        info.dct_method = JDCT_FLOAT;
        if (!chooseJpegScale(reader.get(), unsigned(thumbnailSize), minimumSide))
            return false;
        const int width = int(info.output_width);
        const int height = int(info.output_height);
        // The limit covers the decoder's own memory plus four bytes for each output pixel. The
        // casts come before the multiplication so that it is not done in int.
        if (jpegWorkingMemory(reader.get()) + std::size_t(width) * std::size_t(height) * 4 >
            jpegMemoryLimit())
            return false;
        QImage image(width, height, QImage::Format_RGB32);
        if (image.isNull())
            return false;
        imagev2<unsigned char> target;
        adoptOpaqueBgrx(&target, uint32_t(width), uint32_t(height), image.bits());
        // The marker list belongs to the decompressor, so the orientation is read before release()
        // gives the reader away. Width and height were copied out earlier for the same reason.
        const int orientation = exifOrientationOfMarkers(info.marker_list);
        decodeJpeg(reader.release(), &target);
        // Turning comes before scaling because the comparison below picks the longer side of the
        // upright picture. An 800x600 file with orientation 6 is portrait by then, so its height
        // becomes 128.
        image = uprightImage(image, orientation);
        *thumbnail = image.width() > image.height()
                         ? image.scaledToWidth(thumbnailSize, Qt::FastTransformation)
                         : image.scaledToHeight(thumbnailSize, Qt::FastTransformation);
        return !thumbnail->isNull();
    } catch (...) {
        return false;
    }
}

// Fits the image into the thumbnail square, then enlarges the result if a side falls below 8.
// 300x200 gives 128x85 and stays. 4000x64 gives 128x2 and becomes 512x8, so the long side may
// exceed the thumbnail size.
QSize scaledReadSize(const QSize &imageSize, int thumbnailSize)
{
    // QSize::scaled truncates, so a side can come out as 0. For an image with a zero side it
    // returns the full square, which keeps the divisions below from dividing by zero.
    const QSize scaled = imageSize.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
    if (scaled.width() >= minimumSide && scaled.height() >= minimumSide)
        return scaled;
    if (scaled.width() < minimumSide) {
        if (scaled.width() > 0)
            return QSize(minimumSide,
                         int(double(minimumSide) / scaled.width() * scaled.height() + 0.5));
        // The fitted width is 0 and useless as a divisor, so the original size is used. 20x50000
        // would give 8x20000 and is capped to 8x16384; the minimum is taken as a double, before
        // the conversion to int.
        const double longer = double(minimumSide) / imageSize.width() * imageSize.height() + 0.5;
        return QSize(minimumSide, int(std::min<double>(longer, maxLongSide)));
    }
    if (scaled.height() > 0)
        return QSize(int(double(minimumSide) / scaled.height() * scaled.width() + 0.5),
                     minimumSide);
    // The same for a flat image: 3000x20 fits as 128x0 and becomes 1200x8.
    const double longer = double(minimumSide) / imageSize.height() * imageSize.width() + 0.5;
    return QSize(int(std::min<double>(longer, maxLongSide)), minimumSide);
}

// Takes the size from the header first, then has the reader deliver the picture already scaled.
// Nothing is fitted to the square afterwards.
bool decodeThumbnail(const QString &path, QImage *thumbnail, int thumbnailSize)
{
    imageFileDevice file;
    if (!file.load(path))
        return false;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // QImageReader reports an unknown size as -1x-1.
    if (size.width() < 0 || size.height() < 0)
        return false;
    const QSize readSize = scaledReadSize(size, thumbnailSize);
    // Asking for the size has consumed part of the file. Rewinding and setting the device again
    // makes the reader start over from the first byte.
    file.seek(0);
    reader.setDevice(&file);
    reader.setScaledSize(readSize);
    if (!reader.canRead())
        return false;
    QImage image = reader.read();
    if (image.isNull())
        return false;
    // Pictures of another depth, such as 8-bit greyscale, become ARGB32. Those with 32 bits keep
    // their format, which the test compares as well.
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    *thumbnail = image;
    return true;
}

// Looks at the name alone, so a PNG called .jpg is tried as a JPEG first and reaches
// decodeThumbnail, which goes by content, when that fails.
bool hasJpegName(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

// The load's choice of decoder by name.
bool thumbnail(const QString &path, QImage *image)
{
    return (hasJpegName(path) && decodeJpegThumbnail(path, image, 128)) ||
           decodeThumbnail(path, image, 128);
}

bool features(const QImage &thumbnail, FeatureVector *features)
{
    // Shares the pixels with the argument and keeps them alive while the buffer below points into
    // them.
    QImage image = thumbnail;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    imagev2<unsigned char> buffer;
    // constBits() avoids the deep copy that bits() would make of shared pixels; the cast merely
    // fits the parameter type.
    buffer.create(uint32_t(image.width()), uint32_t(image.height()), 4, 0, 0, 0, true,
                  const_cast<unsigned char *>(image.constBits()));
    buffer.setTrailingSkip(1);
    buffer.setChannelLayout(imagev2<unsigned char>::Bgr);
    try {
        ColorLayoutExtractor extractor;
        extractor.setImage(&buffer);
        extractor.extract(*features, 4.0);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace reference

namespace {

QByteArray orientedBytes(int width, int height, int orientation)
{
    return orientedJpeg::jpegBytes(jpegFixtures::pattern(width, height), orientation);
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray bmpBytes(int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The palette format gives the decoders a source that does not have 32 bits per pixel.
    jpegFixtures::pattern(width, height)
        .convertToFormat(QImage::Format_Indexed8)
        .save(&buffer, "BMP");
    return bytes;
}

} // namespace

class tst_decodingIdentity : public QObject
{
    Q_OBJECT

private slots:
    void sameThumbnailAsBefore_data();
    void sameThumbnailAsBefore();
};

// The file name in each row matters as much as its content, since the extension picks the
// reference decoder.
void tst_decodingIdentity::sameThumbnailAsBefore_data()
{
    using jpegFixtures::encode;
    using jpegFixtures::layout;
    using jpegFixtures::pattern;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("4000x3000 at 1/8")
        << "large.jpg" << encode(pattern(4000, 3000), layout::baseline);
    QTest::newRow("1000x750 at 1/4")
        << "medium.jpg" << encode(pattern(1000, 750), layout::baseline);
    QTest::newRow("300x200 at 1/2") << "small.jpg" << encode(pattern(300, 200), layout::baseline);
    QTest::newRow("portrait 600x1000")
        << "portrait.jpg" << encode(pattern(600, 1000), layout::baseline);
    QTest::newRow("square 640x640") << "square.jpg" << encode(pattern(640, 640), layout::baseline);
    QTest::newRow("129x100, no reduced scale")
        << "just-over.jpg" << encode(pattern(129, 100), layout::baseline);
    QTest::newRow("tiny 100x60") << "tiny.jpg" << encode(pattern(100, 60), layout::baseline);
    QTest::newRow("narrow 4000x64") << "narrow.jpg" << encode(pattern(4000, 64), layout::baseline);
    QTest::newRow("very narrow 3000x20")
        << "strip.jpg" << encode(pattern(3000, 20), layout::baseline);
    QTest::newRow("progressive 1600x1200")
        << "progressive.jpg" << encode(pattern(1600, 1200), layout::progressive);
    QTest::newRow("4:2:2 1200x900")
        << "422.jpg" << encode(pattern(1200, 900), layout::subsampled422);
    QTest::newRow("greyscale 900x500") << "grey.jpg" << encode(pattern(900, 500), layout::grey);
    QTest::newRow("cmyk 600x400") << "cmyk.jpg" << encode(pattern(600, 400), layout::cmyk);
    QTest::newRow("cmyk tiny 90x70") << "cmyk-tiny.JPEG" << encode(pattern(90, 70), layout::cmyk);
    // Orientations 5 to 8 swap width and height, so these rows cover both scaling directions.
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d, 800x600", orientation)
            << QStringLiteral("turned-%1.jpg").arg(orientation)
            << orientedBytes(800, 600, orientation);
    QTest::newRow("orientation 6, tiny 120x90") << "turned-tiny.jpg" << orientedBytes(120, 90, 6);
    QTest::newRow("png 500x400") << "picture.png" << pngBytes(pattern(500, 400));
    // Fitting also enlarges: 40x30 becomes 128x96.
    QTest::newRow("png 40x30, enlarged") << "icon.png" << pngBytes(pattern(40, 30));
    QTest::newRow("png named .jpg") << "png-named.jpg" << pngBytes(pattern(300, 240));
    QTest::newRow("indexed bmp 200x150") << "palette.bmp" << bmpBytes(200, 150);
}

void tst_decodingIdentity::sameThumbnailAsBefore()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    QVERIFY(orientedJpeg::writeFile(path, content));

    QImage expected;
    // A row the reference cannot decode fails here, so two failures cannot pass as agreement.
    QVERIFY(reference::thumbnail(path, &expected));

    imageEntry entry;
    const decodeOutcome outcome = thumbnailDecoder::decode(path, &entry);
    QCOMPARE(outcome.failure, decodeFailure::none);
    // Format and size come first so that a mismatch is reported with its values; the pixel
    // comparison can only say yes or no.
    QCOMPARE(entry.thumbnail.format(), expected.format());
    QCOMPARE(entry.thumbnail.size(), expected.size());
    QVERIFY(entry.thumbnail == expected);

    const freshResult fresh = decodeFresh(path, [] { return false; });
    QVERIFY(!(fresh.entry.flags & imageEntry::flagLoadFailed));
    // The load keeps the thumbnail as its table bytes, encoded once.
    QCOMPARE(fresh.tableBytes, encodeThumbnail(expected));
    QCOMPARE(fresh.entry.jpegData, fresh.tableBytes);
    QCOMPARE(fresh.entry.thumbnailSize, expected.size());
    FeatureVector features;
    // The reference decides which outcome is right: equal values with the flag set, or no flag
    // when its extraction threw.
    if (reference::features(expected, &features)) {
        QVERIFY(fresh.entry.flags & imageEntry::flagHasFeatures);
        for (int i = 0; i < FeatureVector::size; ++i)
            QCOMPARE(fresh.entry.features.values[i], features.values[i]);
    } else {
        QVERIFY(!(fresh.entry.flags & imageEntry::flagHasFeatures));
    }
}

QTEST_MAIN(tst_decodingIdentity)
#include "tst_decodingidentity.moc"
