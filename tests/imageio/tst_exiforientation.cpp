/*
 * Checks how the orientation in an EXIF segment is read, both from raw bytes and from the APP1
 * markers libjpeg keeps, and how a picture is turned upright by it. One route puts a built segment
 * into a real JPEG on disk, reads it back through libjpeg and compares the turned pixels with Qt's
 * own auto-transform. The other starts from one sound tree whose orientation is 6, damages or cuts
 * it, and hands the bytes straight to the parser, where a broken tree has to read as 1. Both byte
 * orders run through the same cases.
 */
#include "imageio/exiforientation.h"
#include "analysis/imagev2.h"
#include "analysis/orientation.h"
#include "exifsegment.h"

#include <QtTest>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <vector>

#include <jpeglib.h>

using bytes = std::vector<unsigned char>;
using Fault = std::function<void(exifSegment &)>;
// Lets a std::function travel through the test table, whose cells are QVariants; addColumn and
// QFETCH need the type registered.
Q_DECLARE_METATYPE(Fault)

namespace {

// Reads an exact copy, so that the address sanitizer sees any read past it.
int orientationOf(const bytes &segment)
{
    // The caller's vector may have spare capacity from growing, and a read into that spare room
    // could go unnoticed.
    const bytes exact(segment.begin(), segment.end());
    return exifOrientation(exact.data(), exact.size());
}

// The segment inserted as an APP1 marker right after the toolkit's APP0.
QByteArray withApp1(const QByteArray &jpeg, const bytes &segment)
{
    int at = 2;
    // The APP0 length counts its own two bytes but not the two marker bytes, hence the extra 2: a
    // length of 16 moves the insertion point from 2 to 20. Without an APP0 the segment goes right
    // behind the start marker.
    if (uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at += 2 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    // The stored length includes its own two bytes and has to fit in 16 bits, so a segment may be
    // at most 65533 bytes long.
    const int length = int(segment.size()) + 2;
    QByteArray marker;
    marker.append(char(0xFF)).append(char(0xE1));
    marker.append(char(length >> 8)).append(char(length & 0xFF));
    marker.append(reinterpret_cast<const char *>(segment.data()), int(segment.size()));
    return QByteArray(jpeg).insert(at, marker);
}

// A picture whose every turn and mirror looks different: a colour ramp with
// a red block (the only place without blue) in the stored top-left corner.
QByteArray plainJpeg(int width = 24, int height = 16)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // At the default 24 x 16 the ramps end at 230 and 225, so no channel passes 255 and wraps
    // round.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 10, y * 15, 128));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return jpeg;
}

// libjpeg knows only the standard part, and the error handler casts that pointer back to the whole
// struct. This works only while standard is the first member.
struct testJpegError
{
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

// The orientation as the thumbnail path will find it: libjpeg reads the
// file's header with the APP1 markers kept. -1 when libjpeg fails.
int orientationOfFile(const QString &path, bool bSaveMarkers = true)
{
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return -1;
    jpeg_decompress_struct cinfo;
    testJpegError error;
    // The error manager has to be in place before jpeg_create_decompress, which can already report
    // an error.
    cinfo.err = jpeg_std_error(&error.standard);
    // libjpeg's default handler ends the process; this one jumps back to setjmp, which then
    // returns 1 and skips the reading branch.
    error.standard.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<testJpegError *>(c->err)->jump, 1);
    };
    // Assigned again only by the last statement of the setjmp branch, so an error in the libjpeg
    // calls before it leaves -1 in place.
    int orientation = -1;
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        if (bSaveMarkers)
            jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        // The marker list belongs to cinfo, so it has to be read before jpeg_destroy_decompress
        // frees it.
        orientation = exifOrientationOfMarkers(cinfo.marker_list);
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return orientation;
}

// Gives an empty path when the file cannot be written in full. orientationOfFile then fails to
// open it and returns -1, which no test expects.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

// IFD 0 with the orientation 6, a 12-byte make, an Exif IFD and a link to the
// thumbnail's IFD 1: the shape a camera writes, each part a place to break.
struct cameraTree
{
    // The TIFF header takes 8 bytes: byte-order mark at 0, magic at 2, offset of IFD 0 at 4. All
    // offsets here count from its start.
    static constexpr uint32_t ifd0 = 8;
    uint32_t exif = 0, ifd1 = 0;
    exifSegment segment;

    explicit cameraTree(bool bBigEndian) : segment(bBigEndian)
    {
        // Three entries take 2 + 3 * 12 + 4 = 42 bytes, so IFD 0 covers offsets 8 to 49 and the
        // make starts at 50. The zero values are placeholders, patched below once the real offsets
        // are known.
        segment.addIfd({{exifSegment::tagOrientation, exifSegment::typeShort, 1, 6},
                        {0x010F, exifSegment::typeAscii, 12, 0},
                        {exifSegment::tagExifIfd, exifSegment::typeLong, 1, 0}});
        // Has to be taken before the append, while it still gives the place where the make's first
        // byte will land.
        const uint32_t make = segment.tiffOffset();
        segment.appendBytes(12, 'M');
        exif = segment.addIfd({{0xA001, exifSegment::typeShort, 1, 1}});
        ifd1 = segment.addIfd({{0x0103, exifSegment::typeShort, 1, 6}});
        segment.put32(field(ifd0, 1, 8), make);
        segment.put32(field(ifd0, 2, 8), exif);
        segment.put32(next(ifd0, 3), ifd1);
    }
    // Byte offset of part `at` (0 tag, 2 type, 4 count, 8 value) of entry i.
    static uint32_t field(uint32_t ifd, uint32_t i, uint32_t at) { return ifd + 2 + 12 * i + at; }
    // Offset of the link to the next IFD, which follows the last entry: 8 + 2 + 12 * 3 = 46 for
    // IFD 0. The count has to be the number of entries really written.
    static uint32_t next(uint32_t ifd, uint32_t count) { return ifd + 2 + 12 * count; }
};

} // namespace

class tst_ExifOrientation : public QObject
{
    Q_OBJECT

private slots:
    void jpegFiles_data();
    void jpegFiles();
    void firstExifSegmentCounts();
    void damagedTrees_data();
    void damagedTrees();
    void everyTruncationGivesOne();
    void fuzzFindings();
};

void tst_ExifOrientation::jpegFiles_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    for (int o = 1; o <= 8; ++o) {
        QTest::addRow("%d little-endian", o) << o << false;
        QTest::addRow("%d big-endian", o) << o << true;
    }
}

// The orientation read through libjpeg's markers, and the picture turned
// upright by applyOrientation matches the toolkit's own auto-transform.
void tst_ExifOrientation::jpegFiles()
{
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, "photo.jpg",
                  withApp1(plainJpeg(), exifSegment::withOrientation(bigEndian, orientation)));
    QVERIFY(!path.isEmpty());
    QCOMPARE(orientationOfFile(path), orientation);

    QImageReader storedReader(path);
    storedReader.setAutoTransform(false);
    QImage stored = storedReader.read().convertToFormat(QImage::Format_RGB32);
    QImageReader uprightReader(path);
    uprightReader.setAutoTransform(true);
    const QImage expected = uprightReader.read().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!stored.isNull() && !expected.isNull());

    // Orientations 5 to 8 swap the sides, so the 24 x 16 picture becomes 16 x 24.
    const imageSize size = uprightSize(orientation, stored.width(), stored.height());
    QCOMPARE(QSize(int(size.width), int(size.height)), expected.size());
    QImage upright(int(size.width), int(size.height), QImage::Format_RGB32);
    // A new QImage starts with undefined pixels. Black occurs nowhere in the picture, so a pixel
    // that applyOrientation misses shows up in the comparison.
    upright.fill(Qt::black);
    imagev2<unsigned char> from, to;
    from.create(stored.width(), stored.height(), 3, 0, 0, 1, true, stored.bits());
    to.create(upright.width(), upright.height(), 3, 0, 0, 1, true, upright.bits());
    applyOrientation(from, to, orientation);
    QCOMPARE(upright, expected);
    // Only 1 (unchanged) and 5 (mirrored along the main diagonal) keep the top-left corner in
    // place. The limit 64 lies halfway between the block's blue of 0 and the ramp's 128, which
    // leaves room for JPEG loss.
    QCOMPARE(qBlue(upright.pixel(0, 0)) < 64,
             orientation == 1 || orientation == 5); // the red block
}

// withApp1 inserts right behind APP0, so the outermost call comes first in the file: the other
// APP1, then the segment with 3, then the one with 8.
void tst_ExifOrientation::firstExifSegmentCounts()
{
    QTemporaryDir dir;
    const QByteArray plain = plainJpeg();
    bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, '<', 'x', '/', '>'};
    // Another APP1 before the EXIF one, and a second EXIF one after it.
    const QByteArray layered =
        withApp1(withApp1(withApp1(plain, exifSegment::withOrientation(false, 8)),
                          exifSegment::withOrientation(true, 3)),
                 xmp);
    const QString layeredPath = writeFile(dir, "layered.jpg", layered);
    QCOMPARE(orientationOfFile(layeredPath), 3);
    // With no markers saved the list stays empty, which reads as 1 and not as an error.
    QCOMPARE(orientationOfFile(layeredPath, false), 1);
    QCOMPARE(orientationOfFile(writeFile(dir, "plain.jpg", plain)), 1);
    QCOMPARE(exifOrientationOfMarkers(nullptr), 1);
}

void tst_ExifOrientation::damagedTrees_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("orientation");

    using tree = cameraTree;
    // A short fills the first two bytes of the four-byte value field in either byte order, so a
    // 16-bit write at the field's start is enough.
    auto orientationValue = [](uint16_t v) {
        return Fault([v](exifSegment &s) { s.put16(tree::field(tree::ifd0, 0, 8), v); });
    };
    struct row
    {
        const char *name;
        Fault fault;
        int orientation;
    };
    // From the row with the value offset past the end onwards, the orientation entry itself stays
    // a valid 6, so reading 1 means that the whole tree was turned down.
    const std::vector<row> rows = {
        {"sound", [](exifSegment &) {}, 6},
        {"orientation 8", orientationValue(8), 8},
        {"with a maker note",
         [](exifSegment &s) {
             const uint32_t exif = tree(false).exif;
             s.put16(tree::field(exif, 0, 0), 0x927C);
             s.put16(tree::field(exif, 0, 2), 7);
             s.put32(tree::field(exif, 0, 4), 12);
             // The link at 46 is four bytes long, so this gives 50, where the make's 12 bytes lie;
             // the note's offset and length are both in range.
             s.put32(tree::field(exif, 0, 8), tree::next(tree::ifd0, 3) + 4); // the make's bytes
         },
         6},
        {"orientation 0", orientationValue(0), 1},
        {"orientation 9", orientationValue(9), 1},
        {"orientation 65535", orientationValue(0xFFFF), 1},
        {"orientation as a long",
         [](exifSegment &s) { s.put16(tree::field(tree::ifd0, 0, 2), exifSegment::typeLong); }, 1},
        {"orientation with two values",
         [](exifSegment &s) { s.put32(tree::field(tree::ifd0, 0, 4), 2); }, 1},
        {"orientation tag absent",
         [](exifSegment &s) { s.put16(tree::field(tree::ifd0, 0, 0), 0x0128); }, 1},
        {"wrong byte-order mark", [](exifSegment &s) { s.put16(0, 0x4D49); }, 1},
        {"wrong TIFF magic", [](exifSegment &s) { s.put16(2, 43); }, 1},
        {"IFD 0 past the end", [](exifSegment &s) { s.put32(4, 60000); }, 1},
        {"IFD 0 inside the header", [](exifSegment &s) { s.put32(4, 2); }, 1},
        {"absurd entry count", [](exifSegment &s) { s.put16(tree::ifd0, 0xFFFF); }, 1},
        {"one entry more than present", [](exifSegment &s) { s.put16(tree::ifd0, 4); }, 1},
        {"value offset past the end",
         [](exifSegment &s) { s.put32(tree::field(tree::ifd0, 1, 8), 65000); }, 1},
        {"absurd component count",
         [](exifSegment &s) { s.put32(tree::field(tree::ifd0, 1, 4), 0xFFFFFFFF); }, 1},
        {"component count whose byte size wraps 32 bits",
         [](exifSegment &s) {
             s.put16(tree::field(tree::ifd0, 1, 2), exifSegment::typeLong);
             // 0x40000001 longs of 4 bytes make 0x100000004 bytes, which is 4 in 32-bit arithmetic
             // and would pass for a value stored inside the entry.
             s.put32(tree::field(tree::ifd0, 1, 4), 0x40000001);
         },
         1},
        {"IFD 0 links to itself",
         [](exifSegment &s) { s.put32(tree::next(tree::ifd0, 3), tree::ifd0); }, 1},
        {"IFD 1 past the end", [](exifSegment &s) { s.put32(tree::next(tree::ifd0, 3), 70000); },
         1},
        {"Exif IFD is IFD 0",
         [](exifSegment &s) { s.put32(tree::field(tree::ifd0, 2, 8), tree::ifd0); }, 1},
        {"Exif IFD past the end",
         [](exifSegment &s) { s.put32(tree::field(tree::ifd0, 2, 8), 0xFFFFFFF0u); }, 1},
        {"Exif IFD points at itself",
         [](exifSegment &s) {
             const uint32_t exif = tree(false).exif; // the same offset in both byte orders
             s.put16(tree::field(exif, 0, 0), exifSegment::tagExifIfd);
             s.put16(tree::field(exif, 0, 2), exifSegment::typeLong);
             // The IFD's only entry now leads back to the IFD itself, so a reader that follows it
             // without a check would not come to an end.
             s.put32(tree::field(exif, 0, 8), exif);
         },
         1},
        {"IFD 1 is the Exif IFD",
         [](exifSegment &s) { s.put32(tree::next(tree::ifd0, 3), tree(false).exif); }, 1},
        {"longer than an APP1 segment holds", [](exifSegment &s) { s.appendBytes(65534); }, 1},
    };
    for (bool bigEndian : {false, true}) {
        for (const row &r : rows) {
            QTest::addRow("%s, %s", r.name, bigEndian ? "big-endian" : "little-endian")
                << bigEndian << r.fault << r.orientation;
        }
    }
}

void tst_ExifOrientation::damagedTrees()
{
    QFETCH(bool, bigEndian);
    QFETCH(Fault, fault);
    QFETCH(int, orientation);
    // A fresh tree for each row, so that faults do not add up. The bytes skip the JPEG wrapping,
    // which could not hold the overlong segment.
    cameraTree tree(bigEndian);
    fault(tree.segment);
    QCOMPARE(orientationOf(tree.segment.bytes()), orientation);
}

void tst_ExifOrientation::everyTruncationGivesOne()
{
    for (bool bigEndian : {false, true}) {
        const bytes whole = cameraTree(bigEndian).segment.bytes();
        // Shows that the uncut tree is sound, so each 1 below is due to the cut. IFD 1 is appended
        // last, so even losing one byte damages it.
        QCOMPARE(orientationOf(whole), 6);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            QVERIFY2(orientationOf(part) == 1, qPrintable(QString("cut at %1").arg(n)));
        }
        QCOMPARE(exifOrientation(nullptr, 100), 1);
    }
}

// Damaged segments the fuzzer found that libexif on its own reads an
// orientation from; kept findings (crashers included) all read as 1.
void tst_ExifOrientation::fuzzFindings()
{
    const QDir folder(QStringLiteral(VELUMO_TEST_DATA_DIR "/exif"));
    const QStringList names = folder.entryList(QDir::Files);
    // An empty or misplaced folder would otherwise pass without testing anything.
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY2(orientationOf(bytes(data.begin(), data.end())) == 1, qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(tst_ExifOrientation)
#include "tst_exiforientation.moc"
