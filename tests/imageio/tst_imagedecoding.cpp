// The decoding core: the format decided by content, the readers' order and
// fall-through, the conversion of tagged pictures to sRGB, the memory cap and
// the abort check.
#include "../pipeline/hostilejpeg.h"
#include "fakereader.h"
#include "jpegfixtures.h"

#include "imageio/formatregistry.h"
#include "imageio/imagedecoding.h"
#include "imageio/imageio.h"
#include "imageio/jpegreader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <limits>

namespace {

using jpegFixtures::encode;
using jpegFixtures::layout;
using jpegFixtures::pattern;

// Encodes in memory. A failure ends the whole test program through qFatal, so callers use the
// result without checking it.
QByteArray saved(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot encode a fixture");
    return bytes;
}

// Pixels that do not compress, so that a PNG decode reads many chunks.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same picture on every run. The unsigned arithmetic wraps at 32 bits
    // on purpose.
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits become the colour, because the low bits of such a generator repeat
            // after short periods. The top byte stays at full alpha.
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    return image;
}

// The smallest GIF: one white pixel (the toolkit writes no GIF).
QByteArray gifBytes()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

// The checksum that PNG puts behind each chunk, worked out bit by bit without a table. Empty input
// gives 0, the complement of the starting value.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // char may be signed; without the cast a byte from 0x80 up would be sign-extended and flip
        // the upper 24 bits as well.
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, 0);
    // The shifts are 24, 16, 8 and 0, and the cast keeps the low byte of each: 13 becomes 00 00 00
    // 0D.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

// A PNG whose header claims width x height and whose data is one empty block.
QByteArray claimedPng(quint32 width, quint32 height)
{
    // The chunk type is joined to the data here because the checksum covers both, while the length
    // written in front counts the data alone.
    QByteArray header = QByteArray("IHDR") + bigEndian(width) + bigEndian(height);
    header += QByteArray::fromHex("0802000000"); // 8-bit RGB, no interlace
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    // 13 is the header's data: 4 bytes of width, 4 of height and the 5 that follow. A claim of any
    // size thus costs a file of only 52 bytes.
    png += bigEndian(13) + header + bigEndian(crc32(header));
    const QByteArray data = QByteArray("IDAT") + QByteArray::fromHex("789c0300000001");
    png += bigEndian(7) + data + bigEndian(crc32(data));
    return png;
}

// The QFile closes on return, so the decoder that opens the path finds the complete content. A
// failed write ends the program, as in saved.
QString written(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a fixture");
    return path;
}

// Every name but "Adobe RGB" gives Display P3, so a new row in colourProfiles_data needs its own
// case here.
QColorSpace::NamedColorSpace namedSpace(const QString &name)
{
    return name == QLatin1String("Adobe RGB") ? QColorSpace::AdobeRgb : QColorSpace::DisplayP3;
}

// Sets the shared memory cap for the life of the object. The destructor also runs when a failed
// QCOMPARE leaves the test early, so a small cap does not leak into later tests.
struct memoryLimitScope
{
    // The old cap is saved in the initialiser list, before the body replaces it.
    explicit memoryLimitScope(std::size_t bytes) : previous(jpegMemoryLimit())
    {
        setJpegMemoryLimit(bytes);
    }
    ~memoryLimitScope() { setJpegMemoryLimit(previous); }
    const std::size_t previous;
};

} // namespace

Q_DECLARE_METATYPE(decodeFailure)

class tst_imageDecoding : public QObject
{
    Q_OBJECT

private slots:
    void byContent_data();
    void byContent();
    void colourProfiles_data();
    void colourProfiles();
    void memoryCap_data();
    void memoryCap();
    void abort_data();
    void abort();
    void fallThrough_data();
    void fallThrough();
    void unreadableFiles();
    void keptFindings_data();
    void keptFindings();
};

void tst_imageDecoding::byContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reader"); // empty: no reader recognises the bytes
    QTest::addColumn<bool>("bDecodes");

    const QByteArray jpeg = encode(pattern(300, 200), layout::baseline);
    QTest::newRow("jpeg") << "photo.jpg" << jpeg << "JPEG" << true;
    QTest::newRow("png") << "picture.png" << saved(pattern(300, 200), "PNG") << "image" << true;
    QTest::newRow("gif") << "pixel.gif" << gifBytes() << "image" << true;
    QTest::newRow("bmp") << "picture.bmp" << saved(pattern(60, 40), "BMP") << "image" << true;
    QTest::newRow("zero bytes") << "empty.jpg" << QByteArray() << "" << false;
    QTest::newRow("garbage") << "garbage.jpg" << QByteArray(4000, 'x') << "" << false;
    // The first 100 bytes still start like a JPEG, so the reader is found although the decode
    // fails.
    QTest::newRow("truncated jpeg") << "truncated.jpg" << jpeg.left(100) << "JPEG" << false;
    QTest::newRow("png named .jpg")
        << "png-named.jpg" << saved(pattern(300, 200), "PNG") << "image" << true;
    QTest::newRow("jpeg named .png") << "jpeg-named.png" << jpeg << "JPEG" << true;
}

void tst_imageDecoding::byContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reader);
    QFETCH(bool, bDecodes);

    // The reader is chosen from the bytes alone, with no name passed in, which is what the two
    // misnamed rows rely on.
    const formatReader *found = readerForContent(
        reinterpret_cast<const unsigned char *>(content.constData()), std::size_t(content.size()));
    // A null QString equals an empty one, so finding no reader matches the empty column.
    QCOMPARE(found ? QString::fromUtf8(found->formatName()) : QString(), reader);

    QTemporaryDir folder;
    const QString path = written(folder, name, content);
    // A long side of 0 asks for the full size, as the comparison with fullSize below confirms.
    const decodeOutcome picture = imageDecoding::decodePicture(path, 0);
    QCOMPARE(picture.failure == decodeFailure::none, bDecodes);
    QCOMPARE(!picture.image.isNull(), bDecodes);
    const decodeOutcome thumbnail = imageDecoding::decodeThumbnail(path, 128, 8);
    QCOMPARE(thumbnail.failure == decodeFailure::none, bDecodes);
    if (!bDecodes)
        return;
    QCOMPARE(picture.formatName, reader);
    QCOMPARE(thumbnail.formatName, reader);
    QCOMPARE(picture.image.size(), picture.fullSize);
    // This holds for the 1 x 1 GIF and the 60 x 40 BMP too, so a thumbnail is not limited to the
    // size of its source.
    QCOMPARE(std::max(thumbnail.image.width(), thumbnail.image.height()), 128);
    QCOMPARE(thumbnail.image.depth(), 32);
}

void tst_imageDecoding::colourProfiles_data()
{
    QTest::addColumn<QString>("space");
    QTest::addColumn<QString>("format");
    for (const char *space : {"Display P3", "Adobe RGB"})
        for (const char *format : {"JPEG", "PNG"})
            QTest::addRow("%s %s", format, space) << space << format;
}

void tst_imageDecoding::colourProfiles()
{
    QFETCH(QString, space);
    QFETCH(QString, format);
    const QColorSpace tagged(namedSpace(space));
    QImage stored = pattern(400, 300);
    QByteArray plain;
    QByteArray withProfile;
    // encode takes the profile as an argument, while the PNG writer takes it from the image's
    // colour space.
    if (format == QLatin1String("JPEG")) {
        plain = encode(stored, layout::baseline);
        withProfile = encode(stored, layout::baseline, tagged.iccProfile());
    } else {
        plain = saved(stored, "PNG");
        // Only attaches the tag and leaves the pixel values alone, so both files hold the same
        // numbers. The plain PNG has to be saved before this.
        stored.setColorSpace(tagged);
        withProfile = saved(stored, "PNG");
    }
    QTemporaryDir folder;
    const QString plainPath = written(folder, QStringLiteral("plain"), plain);
    const QString taggedPath = written(folder, QStringLiteral("tagged"), withProfile);

    // Untagged counts as sRGB and is left as the reader made it.
    const decodeOutcome untagged = imageDecoding::decodePicture(plainPath, 0);
    QCOMPARE(untagged.failure, decodeFailure::none);
    QImage raw = untagged.image;
    raw.setColorSpace(QColorSpace());

    // Built from the decoded pixels and not from the stored pattern, because JPEG loss has already
    // changed those.
    QImage expected = raw;
    expected.setColorSpace(tagged);
    expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    const decodeOutcome converted = imageDecoding::decodePicture(taggedPath, 0);
    QCOMPARE(converted.failure, decodeFailure::none);
    QCOMPARE(converted.image.size(), expected.size());
    // Format and colour space are made equal first, so that the comparison is about pixel values.
    QImage comparable = converted.image.convertToFormat(expected.format());
    comparable.setColorSpace(expected.colorSpace());
    QVERIFY(comparable == expected);
    // Guards against a conversion that does nothing. Two places are sampled because a single
    // colour might come out of the conversion unchanged.
    QVERIFY(converted.image.convertToFormat(raw.format()).pixel(200, 150) != raw.pixel(200, 150) ||
            converted.image.convertToFormat(raw.format()).pixel(37, 211) != raw.pixel(37, 211));

    // The JPEG and toolkit thumbnails stay as the load has always made them.
    const decodeOutcome plainThumbnail = imageDecoding::decodeThumbnail(plainPath, 128, 8);
    // The profile makes no difference to a thumbnail: with the tags removed, the pixels have to
    // match those from the untagged file.
    const decodeOutcome taggedThumbnail = imageDecoding::decodeThumbnail(taggedPath, 128, 8);
    QCOMPARE(taggedThumbnail.failure, decodeFailure::none);
    QImage left = plainThumbnail.image;
    QImage right = taggedThumbnail.image;
    left.setColorSpace(QColorSpace());
    right.setColorSpace(QColorSpace());
    QVERIFY(left == right);
}

void tst_imageDecoding::memoryCap_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qulonglong>("limit"); // 0: the default cap
    QTest::addColumn<bool>("bThumbnail");

    const QByteArray jpeg = encode(pattern(2000, 1500), layout::baseline);
    QTest::newRow("jpeg claiming 60000x60000")
        << hostileJpeg::withClaimedSize(jpeg, 60000, 60000) << qulonglong(0) << false;
    // Goes through the thumbnail path: a progressive JPEG needs the coefficients of the whole
    // picture in memory, even for a small result.
    QTest::newRow("progressive jpeg claiming 60000x60000")
        << hostileJpeg::withClaimedSize(encode(pattern(800, 600), layout::progressive), 60000,
                                        60000)
        << qulonglong(0) << true;
    QTest::newRow("png claiming 20000x15000") << claimedPng(20000, 15000) << qulonglong(0) << false;
    // 2000 x 1500 pixels at three bytes each are 9,000,000 bytes, against a cap of 4,194,304. The
    // size is genuine here, so only the lowered cap can turn the picture down.
    QTest::newRow("real jpeg over a 4 MB cap") << jpeg << qulonglong(4u << 20) << false;
    QTest::newRow("real png over a 4 MB cap")
        << saved(pattern(2000, 1500), "PNG") << qulonglong(4u << 20) << false;
}

void tst_imageDecoding::memoryCap()
{
    QFETCH(QByteArray, content);
    QFETCH(qulonglong, limit);
    QFETCH(bool, bThumbnail);
    QVERIFY(!content.isEmpty());
    // For a limit of 0 the current cap is simply set again. The object needs a name, since a
    // temporary would restore the old cap before the decode below.
    const memoryLimitScope scope(limit ? std::size_t(limit) : jpegMemoryLimit());
    QTemporaryDir folder;
    const QString path = written(folder, QStringLiteral("big.jpg"), content);
    const decodeOutcome outcome = bThumbnail ? imageDecoding::decodeThumbnail(path, 128, 8)
                                             : imageDecoding::decodePicture(path, 0);
    QCOMPARE(outcome.failure, decodeFailure::tooLarge);
    QVERIFY(outcome.image.isNull());
}

void tst_imageDecoding::abort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("allowedChecks"); // the abort check says true from then on
    QTest::addColumn<bool>("bThumbnail");

    // The fixtures have to be large: with three checks allowed at least four are made, and 4 <
    // whole / 4 in integers needs a whole decode of 20 checks or more.
    const QByteArray progressive = encode(pattern(2400, 1800), layout::progressive);
    const QByteArray png = saved(noise(1200, 900), "PNG");
    QTest::newRow("jpeg picture, before") << progressive << 0 << false;
    QTest::newRow("jpeg picture, during") << progressive << 3 << false;
    QTest::newRow("jpeg thumbnail, during") << progressive << 3 << true;
    QTest::newRow("png picture, before") << png << 0 << false;
    QTest::newRow("png picture, during") << png << 3 << false;
    QTest::newRow("png thumbnail, during") << png << 3 << true;
}

void tst_imageDecoding::abort()
{
    QFETCH(QByteArray, content);
    QFETCH(int, allowedChecks);
    QFETCH(bool, bThumbnail);
    QTemporaryDir folder;
    const QString path = written(folder, QStringLiteral("image"), content);
    const auto decode = [&](int allowed, std::atomic<int> *checks) {
        const std::function<bool()> abortCheck = [checks, allowed] {
            // fetch_add returns the count before the call, so with 3 allowed the checks numbered
            // 0, 1 and 2 say false and the fourth says true, as do all later ones. With 0 the very
            // first one stops the decode.
            return checks->fetch_add(1) >= allowed;
        };
        return bThumbnail ? imageDecoding::decodeThumbnail(path, 128, 8, abortCheck)
                          : imageDecoding::decodePicture(path, 0, abortCheck);
    };
    std::atomic<int> wholeChecks{0};
    // The limit is out of reach, so this decode runs to its end. It proves the fixture sound and
    // gives the count to measure the aborted run against.
    QCOMPARE(decode(std::numeric_limits<int>::max(), &wholeChecks).failure, decodeFailure::none);
    std::atomic<int> checks{0};
    const decodeOutcome outcome = decode(allowedChecks, &checks);
    QCOMPARE(outcome.failure, decodeFailure::aborted);
    QVERIFY(outcome.image.isNull());
    // Stopped at once: far fewer checks than the whole decode asks.
    QVERIFY2(checks.load() < wholeChecks.load() / 4,
             qPrintable(QStringLiteral("%1 of %2").arg(checks.load()).arg(wholeChecks.load())));
}

// answer is what the reader placed in front returns, failure what the whole decode has to report.
// With the JPEG magic that reader claims a real JPEG first; with the other magic no later reader
// takes over, so its own failure and name remain.
void tst_imageDecoding::fallThrough_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<decodeFailure>("answer");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<decodeFailure>("failure");
    QTest::addColumn<QString>("formatName");

    const QByteArray jpeg = encode(pattern(400, 300), layout::baseline);
    // The length is given because the text holds zero bytes, which would end a plain C string at
    // once. The literal is split because the f of ftyp would otherwise be read as another digit of
    // the hex escape.
    const QByteArray heic = QByteArray("\0\0\0\x18"
                                       "ftypheic",
                                       12) +
                            QByteArray(200, '\0');
    QTest::newRow("passed on, the JPEG reader decodes")
        << QByteArray("\xFF\xD8", 2) << decodeFailure::notThisFormat << jpeg << decodeFailure::none
        << "JPEG";
    QTest::newRow("failing, the JPEG reader still decodes")
        << QByteArray("\xFF\xD8", 2) << decodeFailure::corrupt << jpeg << decodeFailure::none
        << "JPEG";
    QTest::newRow("missing decoder, no other reader")
        << QByteArray("\0\0\0\x18"
                      "ftypheic",
                      12)
        << decodeFailure::missingDecoder << heic << decodeFailure::missingDecoder << "HEIC";
    QTest::newRow("damaged, no other reader")
        << QByteArray("\0\0\0\x18"
                      "ftypheic",
                      12)
        << decodeFailure::corrupt << heic << decodeFailure::corrupt << "HEIC";
    QTest::newRow("missing decoder, a later reader decodes")
        << QByteArray("\xFF\xD8", 2) << decodeFailure::missingDecoder << jpeg << decodeFailure::none
        << "JPEG";
}

void tst_imageDecoding::fallThrough()
{
    QFETCH(QByteArray, magic);
    QFETCH(decodeFailure, answer);
    QFETCH(QByteArray, content);
    QFETCH(decodeFailure, failure);
    QFETCH(QString, formatName);
    const fakeReader reader("HEIC", magic, answer);
    // Holds a pointer to the reader, so the reader is declared first and is destroyed after the
    // scope has ended.
    const leadingReaderScope scope(&reader);
    QTemporaryDir folder;
    const QString path = written(folder, QStringLiteral("photo.jpg"), content);
    for (const bool bThumbnail : {false, true}) {
        const decodeOutcome outcome = bThumbnail ? imageDecoding::decodeThumbnail(path, 128, 8)
                                                 : imageDecoding::decodePicture(path, 0);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.formatName, formatName);
        // An image comes back exactly when there is no failure, also after an earlier reader has
        // failed.
        QCOMPARE(outcome.image.isNull(), failure != decodeFailure::none);
    }
}

void tst_imageDecoding::unreadableFiles()
{
    QTemporaryDir folder;
    QByteArray bytes;
    QVERIFY(!imageDecoding::readFile(folder.path(), &bytes)); // a folder
    QVERIFY(!imageDecoding::readFile(folder.filePath(QStringLiteral("missing.jpg")), &bytes));
    // No content can be read from a folder, so the outcome is corrupt, with no format to name.
    const decodeOutcome outcome = imageDecoding::decodePicture(folder.path(), 0);
    QCOMPARE(outcome.failure, decodeFailure::corrupt);
    QVERIFY(outcome.formatName.isEmpty());
}

void tst_imageDecoding::keptFindings_data()
{
    QTest::addColumn<QString>("path");
    const QDir folder(QStringLiteral(VELUMO_TEST_DATA_DIR "/fuzz/fuzz_imagedecoding"));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    // Without files there would be no rows, and the test would have nothing to decode.
    QVERIFY(!names.isEmpty());
    // One row for each file, so a failure is reported under the name of its input. Sorting by name
    // keeps the order the same between runs.
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

// Inputs the fuzzer found, each decoded as a picture and a thumbnail within
// the core's promises.
void tst_imageDecoding::keptFindings()
{
    QFETCH(QString, path);
    // 0 decodes at full size and 256 asks for a reduced picture. Turning an input down is an
    // accepted answer; only a decode that reports success has to give an image, and one no larger
    // than the full size.
    for (const int longSide : {0, 256}) {
        const decodeOutcome picture = imageDecoding::decodePicture(path, longSide);
        if (picture.failure != decodeFailure::none)
            continue;
        QVERIFY(!picture.image.isNull());
        QVERIFY(picture.image.width() <= picture.fullSize.width());
        QVERIFY(picture.image.height() <= picture.fullSize.height());
    }
    const decodeOutcome thumbnail = imageDecoding::decodeThumbnail(path, 128, 8);
    if (thumbnail.failure == decodeFailure::none)
        QCOMPARE(thumbnail.image.depth(), 32);
}

QTEST_MAIN(tst_imageDecoding)
#include "tst_imagedecoding.moc"
