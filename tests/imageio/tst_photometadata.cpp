/*
 * Checks that photo metadata is read and shown alike from several image formats, with exiftool
 * supplying the tags. One JPEG is tagged before the tests run; later tests convert it, copy and
 * retag it, or damage a copy, then pass the resulting bytes through readPhotoMetadata and
 * metadataFields. Results are compared by looking fields up by name as display text. The
 * formatting and garbage tests build their input in memory, yet they too are skipped without
 * exiftool, because the skip sits in the shared setup.
 */
#include "imageio/photometadata.h"
#include "metadatafixtures.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using metadataFixtures::fieldList;
using metadataFixtures::fieldValue;
using metadataFixtures::run;

// A file that can't be opened gives the same empty array as an empty file, so a failed read shows
// up later as missing fields.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Passes a raw view of the array's own storage, so the bytes need to stay alive only for this
// call. The format is named by the caller; the path and its suffix play no part here.
photoMetadata readBytes(const QByteArray &bytes, const QString &format)
{
    return readPhotoMetadata(reinterpret_cast<const unsigned char *>(bytes.constData()),
                             std::size_t(bytes.size()), format);
}

// A camera's EXIF block as exiftool writes it into a JPEG.
const QStringList cameraTags = {
    QStringLiteral("-DateTimeOriginal=2019:07:14 18:02:11"),
    QStringLiteral("-OffsetTimeOriginal=+02:00"),
    QStringLiteral("-Make=Canon"),
    QStringLiteral("-Model=Canon EOS 80D"),
    QStringLiteral("-LensModel=EF-S 18-55mm f/3.5-5.6"),
    QStringLiteral("-ExposureTime=1/250"),
    QStringLiteral("-FNumber=5.6"),
    QStringLiteral("-ISO=400"),
    QStringLiteral("-FocalLength=35"),
    QStringLiteral("-FocalLengthIn35mmFormat=56"),
    QStringLiteral("-EXIF:Flash#=1"),
    QStringLiteral("-GPSLatitude=48.8584"),
    QStringLiteral("-GPSLatitudeRef=N"),
    QStringLiteral("-GPSLongitude=2.2945"),
    QStringLiteral("-GPSLongitudeRef=W"),
    QStringLiteral("-XMP:Title=Tower at dusk"),
    QStringLiteral("-XMP:Rating=4"),
};

} // namespace

// Qt Test calls initTestCase first, then each test once per row of the table filled by the slot of
// the same name with _data added.
class tst_photoMetadata : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cameraFieldsOfEveryFormat_data();
    void cameraFieldsOfEveryFormat();
    void dateTakenAndItsOffset_data();
    void dateTakenAndItsOffset();
    void valuesAsTheDockShowsThem_data();
    void valuesAsTheDockShowsThem();
    void damagedBlockGivesWhatCouldBeRead();
    void garbageGivesNothing_data();
    void garbageGivesNothing();

private:
    // Holds the files the tests write and deletes them when the test object is destroyed.
    QTemporaryDir folder;
    // Written once in initTestCase and shared by later tests. Tests that need other tags or broken
    // bytes copy it first, since changing it in place would spoil the tests that follow.
    QString taggedJpeg;
};

// Builds the shared source picture. A failed check or a skip here keeps the test functions from
// running at all, which is why they use taggedJpeg without checking it.
void tst_photoMetadata::initTestCase()
{
    QVERIFY(folder.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    // The gradient stays within a byte per channel: x ends at 95, giving red 190, and y at 63,
    // giving green 189.
    QImage picture(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 3, 90));
    taggedJpeg = folder.filePath(QStringLiteral("tagged.jpg"));
    QVERIFY(picture.save(taggedJpeg, "JPEG", 90));
    QVERIFY(run(QStringLiteral("exiftool"),
                QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + cameraTags +
                    QStringList{taggedJpeg}));
}

// An empty encoder means the tagged JPEG is read directly. The other rows name a command line tool
// that has to carry the metadata over into its own container.
void tst_photoMetadata::cameraFieldsOfEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QStringList>("arguments"); // %in and %out stand for the files
    QTest::newRow("JPEG") << "JPEG" << QString() << QStringList();
    QTest::newRow("HEIC") << "HEIC" << "heif-enc"
                          << QStringList{"-q", "60", "-o", "%out", "%in"};
    QTest::newRow("WebP") << "WebP" << "cwebp"
                          << QStringList{"-quiet", "-metadata", "all", "%in", "-o", "%out"};
    QTest::newRow("JPEG XL") << "JPEG XL" << "cjxl" << QStringList{"%in", "%out"};
}

// Each row expects the same field texts, so a failure in one row alone points to that container or
// its encoder rather than to the formatting.
void tst_photoMetadata::cameraFieldsOfEveryFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, encoder);
    QFETCH(QStringList, arguments);
    QString path = taggedJpeg;
    if (!encoder.isEmpty()) {
        // Skips only the current row; formats whose encoder is present are still tested.
        if (QStandardPaths::findExecutable(encoder).isEmpty())
            QSKIP("the encoder is not installed");
        path = folder.filePath(QStringLiteral("converted.") + encoder);
        // Clears old output so that an encoder that wrote nothing can't pass on an earlier file.
        QFile::remove(path);
        // Replaces whole arguments only, so a placeholder inside a longer argument would stay as
        // it is. The list is this row's fetched copy, so the table isn't changed.
        for (QString &argument : arguments)
            argument = argument == QLatin1String("%in") ? taggedJpeg
                       : argument == QLatin1String("%out") ? path
                                                           : argument;
        QVERIFY(run(encoder, arguments));
    }
    const fieldList fields = metadataFields(readBytes(readAll(path), format));
    QCOMPARE(fieldValue(fields, "date taken"), QStringLiteral("2019-07-14 18:02:11 +02:00"));
    // The model already starts with the maker's name, so Canon must appear once, not twice.
    QCOMPARE(fieldValue(fields, "camera"), QStringLiteral("Canon EOS 80D"));
    QCOMPARE(fieldValue(fields, "lens"), QStringLiteral("EF-S 18-55mm f/3.5-5.6"));
    QCOMPARE(fieldValue(fields, "exposure"), QStringLiteral("1/250 s"));
    QCOMPARE(fieldValue(fields, "aperture"), QStringLiteral("f/5.6"));
    QCOMPARE(fieldValue(fields, "iso"), QStringLiteral("400"));
    QCOMPARE(fieldValue(fields, "focal length"), QStringLiteral("35 mm"));
    QCOMPARE(fieldValue(fields, "focal length in 35 mm"), QStringLiteral("56 mm"));
    QCOMPARE(fieldValue(fields, "flash"), QStringLiteral("fired"));
    // The tag holds a positive 2.2945 with reference W; west has to come out as a negative
    // longitude.
    QCOMPARE(fieldValue(fields, "gps"), QStringLiteral("48.8584, -2.2945"));
    QCOMPARE(fieldValue(fields, "title"), QStringLiteral("Tower at dusk"));
    QCOMPARE(fieldValue(fields, "rating"), QStringLiteral("4"));
}

// Covers offsets on both sides of UTC, a date without one, and a date held only in XMP, where the
// trailing Z becomes +00:00. A date of all zeros has to give empty text, not a formatted zero
// date.
void tst_photoMetadata::dateTakenAndItsOffset_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("shown");
    QTest::newRow("east of UTC") << QStringList{"-DateTimeOriginal=2020:01:02 03:04:05",
                                                "-OffsetTimeOriginal=+09:30"}
                                 << "2020-01-02 03:04:05 +09:30";
    QTest::newRow("west of UTC") << QStringList{"-DateTimeOriginal=2020:12:31 23:59:59",
                                                "-OffsetTimeOriginal=-05:00"}
                                 << "2020-12-31 23:59:59 -05:00";
    QTest::newRow("no offset") << QStringList{"-DateTimeOriginal=2018:06:07 08:09:10"}
                               << "2018-06-07 08:09:10";
    QTest::newRow("XMP only, in UTC") << QStringList{"-XMP-exif:DateTimeOriginal=2017:03:04 05:06:07Z"}
                                      << "2017-03-04 05:06:07 +00:00";
    QTest::newRow("blank date") << QStringList{"-DateTimeOriginal=0000:00:00 00:00:00"} << QString();
}

void tst_photoMetadata::dateTakenAndItsOffset()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, shown);
    const QString path = folder.filePath(QStringLiteral("dated.jpg"));
    QFile::remove(path);
    QVERIFY(QFile::copy(taggedJpeg, path));
    // The erasing argument comes before the row's tags: exiftool first drops everything copied
    // from taggedJpeg and then writes the new ones. Otherwise the camera's +02:00 offset would
    // survive into the row without an offset.
    QVERIFY(run(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original", "-all="} +
                                                tags + QStringList{path}));
    QCOMPARE(fieldValue(metadataFields(readBytes(readAll(path), "JPEG")), "date taken"), shown);
}

// The formatters are called while the table is built, so each row already holds the finished text
// and the test only compares two strings.
void tst_photoMetadata::valuesAsTheDockShowsThem_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short exposure") << exposureText(1.0 / 4000) << "1/4000 s";
    // 1 / 0.0166 is about 60.24, so the denominator is rounded to 60.
    QTest::newRow("rounded exposure") << exposureText(0.0166) << "1/60 s";
    QTest::newRow("long exposure") << exposureText(2.0) << "2 s";
    // The reciprocal of 0.8 is 1.25, which no whole denominator expresses, so the decimal form is
    // expected.
    QTest::newRow("half a second") << exposureText(0.8) << "0.8 s";
    QTest::newRow("no exposure") << exposureText(0) << "";
    QTest::newRow("aperture") << apertureText(2.8) << "f/2.8";
    QTest::newRow("whole aperture") << apertureText(8.0) << "f/8";
    // Coordinates are rounded to four decimals: -33.85678 becomes -33.8568 and 151.21529 becomes
    // 151.2153.
    QTest::newRow("gps") << gpsText(-33.85678, 151.21529) << "-33.8568, 151.2153";
    // Here the model doesn't contain the maker, so both are joined, unlike the Canon case.
    photoMetadata makerApart;
    makerApart.make = QStringLiteral("NIKON CORPORATION");
    makerApart.model = QStringLiteral("D750");
    QTest::newRow("camera of maker and model")
        << fieldValue(metadataFields(makerApart), "camera") << "NIKON CORPORATION D750";
}

void tst_photoMetadata::valuesAsTheDockShowsThem()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

void tst_photoMetadata::damagedBlockGivesWhatCouldBeRead()
{
    // The GPS IFD's pointer aimed past the block: the rest still reads.
    const QString path = folder.filePath(QStringLiteral("damaged.jpg"));
    QFile::remove(path);
    QVERIFY(QFile::copy(taggedJpeg, path));
    QByteArray bytes = readAll(path);
    // Finds the six-byte Exif signature; the TIFF header with its byte order mark starts right
    // after it. A search without a match gives -1, which the next check rejects.
    const int app1 = bytes.indexOf(QByteArray("Exif\0\0", 6));
    QVERIFY(app1 > 0);
    // Matches tag 0x8825 followed by field type 4, in the byte order the block declares. Searching
    // for four bytes instead of two makes a chance match less likely.
    const QByteArray gpsTag = bytes.mid(app1 + 6, 2) == "II" ? QByteArray("\x25\x88\x04\x00", 4)
                                                             : QByteArray("\x88\x25\x00\x04", 4);
    const int entry = bytes.indexOf(gpsTag, app1);
    QVERIFY(entry > app1);
    // A TIFF directory entry is 12 bytes: tag, type, count, then the value at offset 8. Four equal
    // bytes give 0x7f7f7f7f in either byte order, far past the end of this small file.
    bytes[entry + 8] = bytes[entry + 9] = bytes[entry + 10] = bytes[entry + 11] = char(0x7f);
    const photoMetadata metadata = readBytes(bytes, "JPEG");
    // Damage is reported beside the fields that were read, not instead of them: the model survives
    // while the GPS position is absent.
    QVERIFY(metadata.bDamaged);
    QCOMPARE(metadata.model, QStringLiteral("Canon EOS 80D"));
    QVERIFY(!metadata.bHasGps);
}

// Pairs each format name with 4096 equal bytes and with a single byte. Two handmade rows follow: a
// JPEG segment that claims 0x1000 bytes in a 14-byte file, and a 26-byte TIFF whose directory at
// offset 8 points back to offset 8.
void tst_photoMetadata::garbageGivesNothing_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray noise = QByteArray(4096, '\x5a');
    for (const char *format : {"JPEG", "HEIC", "AVIF", "WebP", "JPEG XL", "RAW", "TIFF", "PNG"}) {
        QTest::newRow(format) << QString::fromLatin1(format) << noise;
        QTest::newRow((QByteArray(format) + " one byte").constData())
            << QString::fromLatin1(format) << QByteArray(1, '\xff');
    }
    QTest::newRow("truncated JPEG")
        << "JPEG" << QByteArray("\xff\xd8\xff\xe1\x10\x00" "Exif\0\0MM", 14);
    // IFD 0 whose Exif pointer leads back to IFD 0.
    QTest::newRow("TIFF loop") << "TIFF"
                               << QByteArray("II*\0\x08\0\0\0" "\x01\0" "\x69\x87\x04\0\x01\0\0\0\x08\0\0\0"
                                             "\0\0\0\0", 26);
}

void tst_photoMetadata::garbageGivesNothing()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    // For the TIFF loop row, getting here at all shows that the reader stops following the
    // pointer.
    QVERIFY(metadataFields(readBytes(bytes, format)).isEmpty());
}

QTEST_GUILESS_MAIN(tst_photoMetadata)
#include "tst_photometadata.moc"
