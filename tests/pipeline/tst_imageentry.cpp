/*
 * Checks how an image entry is written as a binary record, read back, given a small copy, copied
 * and compared. The helpers build the expected records byte by byte, apart from the entry's own
 * stream operators, so a change to the stored form shows up even if writing and reading still
 * match each other. Pictures are encoded in memory, some by the toolkit and the CMYK ones by
 * libjpeg, so that both decoding paths are used. Streams are set to version 8 on both sides.
 */
#include "hostilejpeg.h"

#include "pipeline/imageentry.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// Puts the highest byte first, as QDataStream does by default: 0x21F becomes 00 00 02 1F.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// Copying the bits with memcpy avoids reading a double through an integer pointer. The first test
// feature, -7, becomes C0 1C followed by six zero bytes.
QByteArray beDouble(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((bits >> (56 - 8 * i)) & 0xFF);
    return bytes;
}

// Every channel stays within 0 to 255: at x = 23 and y = 15 the colour is 230, 225, 85. Smooth
// ramps also suit JPEG, and 24 x 16 is below the small side of 32.
QImage testPicture()
{
    QImage image(24, 16, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 10, y * 15, 200 - x * 5));
    return image;
}

QByteArray encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// The toolkit cannot write CMYK JPEGs; libjpeg can. libjpeg cannot decode
// them into BGRX, so reading such bytes takes the toolkit reader's path.
QByteArray encodeCmykJpeg(int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null pointer with size 0 tells jpeg_mem_dest to allocate the buffer itself, which leaves
    // the caller to free it.
    unsigned char *memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that must be set before this call.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    QByteArray row(width * 4, '\0');
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            // At 24 x 16 the products reach at most 23 * 9 = 207 and 15 * 13 = 195, so they fit
            // into a byte.
            row[x * 4] = char(x * 9);
            row[x * 4 + 1] = char(info.next_scanline * 13);
            row[x * 4 + 2] = 60;
            row[x * 4 + 3] = 20;
        }
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row.data())};
        // Advances next_scanline, which ends the loop and also feeds the row pattern above.
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Pointer and size are final only after this call, because the last bytes are flushed here.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Makes a deep copy, so the buffer can be released right after it.
    const QByteArray bytes(reinterpret_cast<const char *>(memory), int(size));
    // libjpeg allocated this with malloc, so it takes free and not delete.
    std::free(memory);
    return bytes;
}

// Gives -7, -4, -1, 2 and so on. The values all differ and are exact as doubles, so a swapped or
// shifted element is noticed.
FeatureVector countingFeatures()
{
    FeatureVector f;
    for (int i = 0; i < FeatureVector::size; ++i)
        f[i] = i * 3 - 7;
    return f;
}

// The layout is version, a marker that is 0 when a thumbnail follows and 1 when none does, then
// length and JPEG bytes if present, flags, and the features at 8 bytes each. The JPEG bytes
// therefore begin at offset 12.
QByteArray record(qint32 version, const QByteArray *jpeg, quint32 flags, const FeatureVector &f)
{
    QByteArray bytes = be32(quint32(version)) + be32(jpeg ? 0 : 1);
    if (jpeg)
        bytes += be32(quint32(jpeg->size())) + *jpeg;
    bytes += be32(flags);
    for (int i = 0; i < FeatureVector::size; ++i)
        bytes += beDouble(f[i]);
    return bytes;
}

using hostileJpeg::withClaimedSize;

QByteArray writeEntry(const imageEntry &entry)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(8);
    stream << entry;
    return bytes;
}

} // namespace

class tst_imageEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void streamForm_data();
    void streamForm();
    void badRecords_data();
    void badRecords();
    void smallCopy_data();
    void smallCopy();
    void copyKeepsEveryField();
    void distance_data();
    void distance();
};

void tst_imageEntry::initTestCase()
{
    // As the program sets it at start-up: the toolkit reader alone would then
    // decode gigabyte images.
    QImageReader::setAllocationLimit(1024);
}

void tst_imageEntry::streamForm_data()
{
    QTest::addColumn<QImage>("thumbnail");
    QTest::addColumn<QByteArray>("jpegData");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<quint32>("flagsAfterRead");

    const FeatureVector f = countingFeatures();
    const QImage picture = testPicture();
    // Quality 85 differs from the 30 used for fresh encoding, so a cached thumbnail that was
    // encoded anew would not match the expected bytes.
    const QByteArray cached = encodeJpeg(picture, 85);
    const QByteArray fresh = encodeJpeg(picture, 30);

    // Reading clears the bits 0xD9 and sets 0x20, the mark for features. 0x21F loses 0x19 and
    // becomes 0x206, then 0x226. The other rows follow the same rule, for example 0x3FF to 0x326.
    QTest::newRow("null thumbnail, flags 0x21F come back as 0x226")
        << QImage() << QByteArray() << quint32(0x21F) << record(1, nullptr, 0x21F, f)
        << quint32(0x226);
    QTest::newRow("cached jpeg bytes are written unchanged")
        << picture << cached << quint32(0x221) << record(1, &cached, 0x221, f) << quint32(0x220);
    QTest::newRow("no cached bytes: thumbnail encoded at quality 30")
        << picture << QByteArray() << quint32(0x020) << record(1, &fresh, 0x020, f)
        << quint32(0x020);
    // 23 x 17 is no multiple of the 8-pixel JPEG block in either direction, so the edge blocks are
    // only partly used.
    const QImage odd = testPicture().scaled(23, 17);
    const QByteArray oddJpeg = encodeJpeg(odd, 95);
    QTest::newRow("odd-sized thumbnail at quality 95")
        << odd << oddJpeg << quint32(0x020) << record(1, &oddJpeg, 0x020, f) << quint32(0x020);
    const QByteArray cmyk = encodeCmykJpeg(picture.width(), picture.height());
    QTest::newRow("cmyk jpeg bytes are read by the toolkit reader")
        << picture << cmyk << quint32(0x020) << record(1, &cmyk, 0x020, f) << quint32(0x020);
    QTest::newRow("flags 0 come back with features only")
        << picture << cached << quint32(0) << record(1, &cached, 0, f) << quint32(0x020);
    QTest::newRow("every pending and view bit is dropped")
        << QImage() << QByteArray() << quint32(0x3FF) << record(1, nullptr, 0x3FF, f)
        << quint32(0x326);
}

void tst_imageEntry::streamForm()
{
    QFETCH(QImage, thumbnail);
    QFETCH(QByteArray, jpegData);
    QFETCH(quint32, flags);
    QFETCH(QByteArray, expected);
    QFETCH(quint32, flagsAfterRead);

    imageEntry entry;
    entry.thumbnail = thumbnail;
    entry.jpegData = jpegData;
    entry.flags = flags;
    entry.features = countingFeatures();

    const QByteArray written = writeEntry(entry);
    // Compared as hex so that a mismatch prints readable text.
    QCOMPARE(written.toHex(), expected.toHex());
    QCOMPARE(entry.jpegData, jpegData); // writing never changes the entry

    imageEntry readBack;
    // Left in place on purpose: a record without a thumbnail must not touch this field.
    readBack.jpegData = "left over";
    QDataStream in(written);
    in.setVersion(8);
    in >> readBack;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(readBack.flags, flagsAfterRead);
    // Reading keeps the JPEG bytes, the size and the small copy, but no decoded full thumbnail,
    // though hasThumbnail() still reports one.
    QVERIFY(readBack.thumbnail.isNull());
    QCOMPARE(readBack.hasThumbnail(), !thumbnail.isNull());
    if (thumbnail.isNull()) {
        QCOMPARE(readBack.jpegData, QByteArray("left over"));
        QVERIFY(readBack.smallThumbnail.isNull());
    } else {
        QCOMPARE(readBack.thumbnailSize, thumbnail.size());
        // The 12 bytes skipped are version, marker and length.
        QCOMPARE(readBack.jpegData, expected.mid(12, readBack.jpegData.size()));
        // Same pixels as the toolkit's own JPEG reader gives for those bytes.
        const QImage viaToolkit = QImage::fromData(readBack.jpegData, "JPG");
        QCOMPARE(decodeThumbnailBytes(readBack.jpegData), viaToolkit.convertToFormat(QImage::Format_RGB32));
        // Not longer than the small side: the small copy is the whole thumbnail.
        QCOMPARE(readBack.smallThumbnail.convertToFormat(QImage::Format_RGB32),
                 viaToolkit.convertToFormat(QImage::Format_RGB32));
    }
    for (int i = 0; i < FeatureVector::size; ++i)
        QCOMPARE(readBack.features[i], entry.features[i]);

    // A record read back is written again byte for byte, apart from the cleared flags.
    readBack.flags = flags;
    // In the rows without a thumbnail jpegData still holds the left-over text, yet the record must
    // again be one without a thumbnail. So these bytes alone must not count as one.
    QCOMPARE(writeEntry(readBack).toHex(), expected.toHex());
}

void tst_imageEntry::badRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("positionAfter"); // -1: not checked

    const FeatureVector f = countingFeatures();
    const QByteArray jpeg = encodeJpeg(testPicture(), 30);
    const QByteArray good = record(1, &jpeg, 0x20, f);

    // The version is checked before anything else is read, so only its 4 bytes are used up.
    QTest::newRow("version 2 stops after 4 bytes")
        << record(2, nullptr, 0, f) << int(QDataStream::ReadCorruptData) << qint64(4);
    QTest::newRow("version 0 stops after 4 bytes")
        << record(0, &jpeg, 0, f) << int(QDataStream::ReadCorruptData) << qint64(4);
    QTest::newRow("empty stream") << QByteArray() << int(QDataStream::ReadPastEnd) << qint64(-1);
    // Cuts into the last 8-byte feature, after everything before it was read in full.
    QTest::newRow("ends inside the features")
        << good.left(good.size() - 3) << int(QDataStream::ReadPastEnd) << qint64(-1);
    // Leaves the 12 leading bytes and only 28 of the JPEG bytes that the length promises.
    QTest::newRow("ends inside the jpeg bytes")
        << good.left(40) << int(QDataStream::ReadPastEnd) << qint64(-1);
    // The length claims 2,147,483,632 bytes while 64 follow. The read has to end as past the end.
    QTest::newRow("jpeg length far beyond the data")
        << (be32(1) + be32(0) + be32(0x7FFFFFF0) + QByteArray(64, 'x'))
        << int(QDataStream::ReadPastEnd) << qint64(-1);
    const QByteArray garbage(200, 'g');
    QTest::newRow("jpeg bytes that do not decode")
        << record(1, &garbage, 0x20, f) << int(QDataStream::ReadCorruptData) << qint64(-1);
    // No thumbnail is ever that large; decoding such a header would allocate
    // gigabytes on the word of a damaged file.
    const QByteArray tall = withClaimedSize(jpeg, 16000, 16000);
    QTest::newRow("jpeg header claims 16000x16000")
        << record(1, &tall, 0x20, f) << int(QDataStream::ReadCorruptData) << qint64(-1);
    // CMYK data takes the way through the toolkit reader, so the size has to be refused there as
    // well.
    const QByteArray tallCmyk = withClaimedSize(encodeCmykJpeg(24, 16), 16000, 16000);
    QTest::newRow("cmyk jpeg header claims 16000x16000")
        << record(1, &tallCmyk, 0x20, f) << int(QDataStream::ReadCorruptData) << qint64(-1);
    // 60000 still fits the 16-bit size fields of a JPEG header, but the pixels would take 14.4 GB.
    const QByteArray huge = withClaimedSize(jpeg, 60000, 60000);
    QTest::newRow("jpeg header claims 60000x60000")
        << record(1, &huge, 0x20, f) << int(QDataStream::ReadCorruptData) << qint64(-1);
}

void tst_imageEntry::badRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(qint64, positionAfter);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(8);
    imageEntry entry;
    // Set beforehand as a marker: a record refused for its version must leave the entry's flags as
    // they were.
    entry.flags = imageEntry::flagSelected;
    in >> entry;
    QCOMPARE(int(in.status()), status);
    if (positionAfter >= 0) {
        QCOMPARE(buffer.pos(), positionAfter);
        QCOMPARE(entry.flags, imageEntry::flagSelected);
    }
    // Holds after every kind of failure, so features that were read only in part are never taken
    // for valid ones.
    QVERIFY(!entry.hasFlag(imageEntry::flagHasFeatures));
}

// The sizes follow from dividing by the smallest power of two that brings the long side to 32 or
// less, rounding up. 40 x 30 is halved to 20 x 15, not fitted to 32 x 24, and 1000 x 8 divided by
// 32 gives 32 x 1, so no side becomes 0.
void tst_imageEntry::smallCopy_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("smallSize");
    QTest::newRow("landscape 128x96") << QSize(128, 96) << QSize(32, 24);
    QTest::newRow("portrait 96x128") << QSize(96, 128) << QSize(24, 32);
    QTest::newRow("square 128x128") << QSize(128, 128) << QSize(32, 32);
    QTest::newRow("just above the small side 40x30") << QSize(40, 30) << QSize(20, 15);
    QTest::newRow("at the small side 32x24") << QSize(32, 24) << QSize(32, 24);
    QTest::newRow("sliver 1000x8") << QSize(1000, 8) << QSize(32, 1);
}

// The small copy after a fresh decode is made from the very bytes the table
// keeps, so a warm load reads back the same small copy; it shows the
// thumbnail reduced, as a smooth scaling would.
void tst_imageEntry::smallCopy()
{
    QFETCH(QSize, size);
    QFETCH(QSize, smallSize);
    QImage decoded(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            decoded.setPixel(x, y, qRgb(255 * x / size.width(), 255 * y / size.height(), 90));

    imageEntry fresh;
    fresh.thumbnail = decoded;
    // The entry's own thumbnail is passed in and is null afterwards. The local picture keeps the
    // pixels for the comparison that follows.
    QVERIFY(fresh.compressThumbnail(fresh.thumbnail));
    QVERIFY(fresh.thumbnail.isNull());
    QCOMPARE(fresh.jpegData, encodeThumbnail(decoded)); // encoded once, as the table keeps it
    QCOMPARE(fresh.thumbnailSize, size);
    QCOMPARE(fresh.smallThumbnail.size(), smallSize);

    // Sent through a written record, this entry stands for one loaded from the table. Its small
    // copy must be identical, not merely similar.
    imageEntry warm;
    QDataStream in(writeEntry(fresh));
    in.setVersion(8);
    in >> warm;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(warm.jpegData, fresh.jpegData);
    QCOMPARE(warm.thumbnailSize, size);
    QCOMPARE(warm.smallThumbnail, fresh.smallThumbnail);

    const QImage whole = decodeThumbnailBytes(fresh.jpegData);
    QCOMPARE(whole.size(), size);
    // The aspect ratio is ignored to get exactly the expected size; keeping it could not give 32 x
    // 1 from 1000 x 8.
    const QImage reference = whole.scaled(smallSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int y = 0; y < smallSize.height(); ++y)
        for (int x = 0; x < smallSize.width(); ++x) {
            const QRgb a = fresh.smallThumbnail.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b));
        }
    // The mean is taken per colour channel, over 32 * 24 * 3 = 2,304 values for the first row. The
    // two ways of reducing need not agree pixel by pixel, so only this average is bounded.
    const double meanDifference = double(difference) / (3.0 * smallSize.width() * smallSize.height());
    QVERIFY2(meanDifference < 12.0, qPrintable(QString::number(meanDifference)));
}

void tst_imageEntry::copyKeepsEveryField()
{
    imageEntry a;
    a.thumbnail = testPicture();
    a.fileInfo = QFileInfo(QStringLiteral("/tmp/a.jpg"));
    a.gridX = 4;
    a.gridY = -2;
    a.jpegData = "jpeg";
    a.smallThumbnail = testPicture().scaled(12, 8);
    a.thumbnailSize = QSize(24, 16);
    a.features = countingFeatures();
    // Includes 0x80 and 0x01, which are cleared when a record is read. A copy in memory must keep
    // them.
    a.flags = 0x2A5;

    imageEntry b(a);
    imageEntry c;
    c = a;
    c = c; // self-assignment changes nothing
    // Checks copy construction and assignment alike, the latter after the self-assignment.
    for (const imageEntry *e : {&b, &c}) {
        QCOMPARE(e->thumbnail, a.thumbnail);
        QCOMPARE(e->fileInfo, a.fileInfo);
        QCOMPARE(e->gridX, 4);
        QCOMPARE(e->gridY, -2);
        QCOMPARE(e->jpegData, a.jpegData);
        QCOMPARE(e->smallThumbnail, a.smallThumbnail);
        QCOMPARE(e->thumbnailSize, a.thumbnailSize);
        QCOMPARE(e->flags, a.flags);
        for (int i = 0; i < FeatureVector::size; ++i)
            QCOMPARE(e->features[i], a.features[i]);
    }
    const imageEntry fresh;
    QVERIFY(fresh.thumbnail.isNull());
    QCOMPARE(fresh.flags, 0u);
}

void tst_imageEntry::distance_data()
{
    QTest::addColumn<bool>("bSameObject");
    QTest::addColumn<quint32>("flagsA");
    QTest::addColumn<quint32>("flagsB");
    QTest::addColumn<double>("offset0");  // added to element 0 of B
    QTest::addColumn<double>("offset15"); // added to element 15 of B
    QTest::addColumn<double>("expected");

    const quint32 has = imageEntry::flagHasFeatures;
    // An entry is at distance 0 from itself even without features, so identity has to count before
    // the flags do.
    QTest::newRow("same object without features") << true << 0u << 0u << 0.0 << 0.0 << 0.0;
    // If either side lacks features the distance is the largest double, so such an entry ranks
    // behind those with a smaller distance.
    QTest::newRow("other lacks features") << false << has << 0u << 0.0 << 0.0 << DBL_MAX;
    QTest::newRow("this lacks features") << false << 0u << has << 0.0 << 0.0 << DBL_MAX;
    QTest::newRow("equal features, different entries") << false << has << has << 0.0 << 0.0 << 0.0;
    // The square root of 9 + 16 is 5. Using elements 0 and 15 shows that the sum reaches beyond
    // the first element, and the sign of -4 must not matter.
    QTest::newRow("differences 3 and 4 give 5") << false << has << has << 3.0 << -4.0 << 5.0;
}

void tst_imageEntry::distance()
{
    QFETCH(bool, bSameObject);
    QFETCH(quint32, flagsA);
    QFETCH(quint32, flagsB);
    QFETCH(double, offset0);
    QFETCH(double, offset15);
    QFETCH(double, expected);

    imageEntry a;
    a.features = countingFeatures();
    a.flags = flagsA;
    // B starts as a full copy, so apart from the flags and the two offsets nothing differs.
    imageEntry b = a;
    b.flags = flagsB;
    b.features[0] += offset0;
    b.features[15] += offset15;
    const double d = bSameObject ? a.distance(a) : a.distance(b);
    QCOMPARE(d, expected);
    if (expected == DBL_MAX)
        QCOMPARE(d, 1.7976931348623157e308);
}

// Runs with a core application only, since QImage and its readers need no window system.
QTEST_GUILESS_MAIN(tst_imageEntry)
#include "tst_imageentry.moc"
