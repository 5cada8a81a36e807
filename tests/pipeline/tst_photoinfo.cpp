/*
 * Builds small photos and deliberately unsuitable files in one temporary folder, then checks what
 * readPhotoInfo, infoFields and fileSizeText make of them, and what picturePool::requestInfo
 * delivers. Photos start as a generated JPEG that exiftool tags and that other encoders may
 * convert. The tagged JPEG made in initTestCase is shared: later tests read it, cut bytes from it
 * or copy it, so it has to exist before them and must stay unchanged.
 */
#include "pipeline/photoinfo.h"
#include "pipeline/picturepool.h"
#include "../imageio/metadatafixtures.h"
#include "../imageio/rawfixtures.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

using metadataFixtures::fieldList;
using metadataFixtures::fieldValue;
using metadataFixtures::run;

// The names keep the order of the rows, so comparing two such lists checks the order as well as
// the presence of rows.
QStringList fieldNames(const fieldList &fields)
{
    QStringList names;
    for (const auto &field : fields)
        names << field.first;
    return names;
}

// Searches the executable path; an empty result from findExecutable means the tool was not found.
bool hasTool(const QString &tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

// These are exiftool arguments. The expected date, camera, exposure, aperture and iso values in
// the tests below repeat them, so a change here needs the same change there.
const QStringList cameraTags = {
    QStringLiteral("-DateTimeOriginal=2019:07:14 18:02:11"),
    QStringLiteral("-OffsetTimeOriginal=+02:00"),
    QStringLiteral("-Make=Canon"),
    QStringLiteral("-Model=Canon EOS 80D"),
    QStringLiteral("-ExposureTime=1/250"),
    QStringLiteral("-FNumber=5.6"),
    QStringLiteral("-ISO=400"),
};

// The rows that every file read from a format row must start with, in this order. Their count, 6,
// also serves as the expected index of "date taken".
const QStringList fileFields = {"file name", "folder", "format", "pixel size", "file size",
                                "file date"};

} // namespace

// Qt Test runs initTestCase first and then the other private slots in the order declared here. A
// slot ending in _data only fills the table for the test of the same name and is not run as a
// test.
class tst_photoInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldsOfEachFormat_data();
    void fieldsOfEachFormat();
    void filesThatAreNoPhotos_data();
    void filesThatAreNoPhotos();
    void fileDateInLocalTime();
    void fileSizeAsShown_data();
    void fileSizeAsShown();
    void abortedBeforeReading();
    void keptFuzzFindings_data();
    void keptFuzzFindings();
    void poolDeliversOnlyWantedAnswers();

private:
    // A 96 x 64 JPEG, tagged by exiftool when tags are given.
    QString writeJpeg(const QString &name, const QStringList &tags);

    // Holds every file the tests write and is removed with its content when the test object goes.
    QTemporaryDir folder;
    // Path of the JPEG carrying cameraTags, set once by initTestCase. Tests must not write to it,
    // because later ones rely on its bytes.
    QString taggedJpeg;
};

void tst_photoInfo::initTestCase()
{
    QVERIFY(folder.isValid());
    // A skip inside initTestCase skips all tests of the class, also those that need no tags, such
    // as the file size texts.
    if (!hasTool(QStringLiteral("exiftool")))
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    taggedJpeg = writeJpeg(QStringLiteral("tagged.jpg"), cameraTags);
    QVERIFY(!taggedJpeg.isEmpty());
}

// Returns the path of the written file, or an empty string when saving or tagging fails, which
// callers check before going on. A file of the same name is replaced.
QString tst_photoInfo::writeJpeg(const QString &name, const QStringList &tags)
{
    QImage picture(96, 64, QImage::Format_RGB32);
    // The gradient stays inside a colour byte: x * 2 ends at 190 and y * 3 at 189.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 3, 90));
    const QString path = folder.filePath(name);
    if (!picture.save(path, "JPEG", 90))
        return QString();
    // Without tags exiftool is not started at all. With them, -overwrite_original keeps it from
    // leaving a backup copy beside the picture, and the path comes last, after the options and
    // tags.
    if (!tags.isEmpty() &&
        !run(QStringLiteral("exiftool"),
             QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + tags +
                 QStringList{path}))
        return QString();
    return path;
}

// Each row names the way from the JPEG to the tested file and the rows expected from it. The
// "encoder" is either one of two built-in ways, "toolkit" and "libtiff", or the name of a program
// to run.
void tst_photoInfo::fieldsOfEachFormat_data()
{
    QTest::addColumn<QString>("encoder"); // empty: the tagged JPEG itself
    QTest::addColumn<QStringList>("arguments"); // %in and %out stand for the files
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("extraTags"); // written into the JPEG first
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("pixelSize");
    // True when the camera's rows must follow the file's rows; false when the file's rows must be
    // the only ones.
    QTest::addColumn<bool>("bCamera");
    const QStringList none;
    // LibRaw hands out the date taken without its offset.
    QTest::newRow("JPEG") << QString() << none << "jpg" << none << "JPEG" << "96 x 64" << true;
    // The # makes exiftool take 6 as the raw tag value instead of a description. The stored
    // picture stays 96 x 64, but the size is expected as seen upright, 64 x 96.
    QTest::newRow("JPEG turned a quarter")
        << QString() << none << "jpg" << QStringList{"-Orientation#=6"} << "JPEG" << "64 x 96"
        << true;
    QTest::newRow("PNG, no metadata") << "toolkit" << QStringList{"PNG"} << "png" << none
                                      << "PNG" << "96 x 64" << false;
    // libtiff's layout: the camera's tags are written into the TIFF itself.
    QTest::newRow("TIFF") << "libtiff" << QStringList{"tiff"} << "tif" << none << "TIFF"
                          << "96 x 64" << true;
    // The JPEG only becomes the preview of this file, so the expected 64 x 48 shows that the size
    // is not taken from the 96 x 64 preview.
    QTest::newRow("RAW") << "libtiff" << QStringList{"dng"} << "dng" << none << "RAW"
                         << "64 x 48" << true;
    QTest::newRow("HEIC") << "heif-enc" << QStringList{"-q", "60", "-o", "%out", "%in"} << "heic"
                          << none << "HEIC" << "96 x 64" << true;
    // cwebp drops metadata unless told otherwise, so without "-metadata all" the camera rows would
    // be missing.
    QTest::newRow("WebP") << "cwebp"
                          << QStringList{"-quiet", "-metadata", "all", "%in", "-o", "%out"}
                          << "webp" << none << "WebP" << "96 x 64" << true;
    QTest::newRow("JPEG XL") << "cjxl" << QStringList{"%in", "%out"} << "jxl" << none
                             << "JPEG XL" << "96 x 64" << true;
}

void tst_photoInfo::fieldsOfEachFormat()
{
    QFETCH(QString, encoder);
    QFETCH(QStringList, arguments);
    QFETCH(QString, suffix);
    QFETCH(QStringList, extraTags);
    QFETCH(QString, format);
    QFETCH(QString, pixelSize);
    QFETCH(bool, bCamera);
    // Only the plain JPEG row reads the shared file directly. The others write source.jpg afresh,
    // with their extra tags, so nothing carries over from the row before.
    const QString source = QTest::currentDataTag() == QByteArray("JPEG")
                               ? taggedJpeg
                               : writeJpeg(QStringLiteral("source.jpg"), cameraTags + extraTags);
    QVERIFY(!source.isEmpty());
    QString path = source;
    // Named otherwise than its content, so that only the content can tell.
    const QString converted = folder.filePath(QStringLiteral("converted-%1.jpg").arg(suffix));
    // The format is passed to save by name because the target ends in .jpg, from which QImage
    // would otherwise choose JPEG.
    if (encoder == QLatin1String("toolkit")) {
        QVERIFY(QImage(source).save(converted, arguments.at(0).toLatin1().constData()));
        path = converted;
    } else if (encoder == QLatin1String("libtiff")) {
        // exiftool wants the name to match the content; renamed after.
        const QString named = folder.filePath(QStringLiteral("named.") + suffix);
        // Leftovers go first: QFile::rename below fails when its target already exists.
        QFile::remove(named);
        QFile::remove(converted);
        const QImage picture(source);
        if (arguments.at(0) == QLatin1String("dng")) {
            rawFixtures::dngSpec spec;
            spec.preview = picture;
            QVERIFY(rawFixtures::writeDng(named, spec));
        } else {
            rawFixtures::tiffPage page;
            page.image = picture.convertToFormat(QImage::Format_RGB32);
            QVERIFY(rawFixtures::writeTiff(named, {page}));
        }
        // The tags are written again because the new file is made from pixels alone. Only
        // cameraTags are used here, so extraTags in a libtiff row would have no effect.
        QVERIFY(run(QStringLiteral("exiftool"),
                    QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} +
                        cameraTags + QStringList{named}));
        QVERIFY(QFile::rename(named, converted));
        path = converted;
    } else if (!encoder.isEmpty()) {
        // Skips this row only; the other formats are still tested.
        if (!hasTool(encoder))
            QSKIP("the encoder is not installed");
        QFile::remove(converted);
        // A placeholder is replaced only when it is the whole argument. The list is this run's own
        // copy, so the table keeps its placeholders.
        for (QString &argument : arguments)
            argument = argument == QLatin1String("%in") ? source
                       : argument == QLatin1String("%out") ? converted
                                                           : argument;
        QVERIFY(run(encoder, arguments));
        path = converted;
    }

    const photoInfo info = readPhotoInfo(path);
    QCOMPARE(int(info.result), int(photoInfo::read));
    const fieldList fields = infoFields(info);
    // Takes the first six names, so extra rows may follow but none may come before or between the
    // file's rows.
    QCOMPARE(fieldNames(fields).mid(0, fileFields.size()), fileFields);
    QCOMPARE(fieldValue(fields, "file name"), QFileInfo(path).fileName());
    QCOMPARE(fieldValue(fields, "folder"), QFileInfo(path).absolutePath());
    QCOMPARE(fieldValue(fields, "format"), format);
    QCOMPARE(fieldValue(fields, "pixel size"), pixelSize);
    // Checks only that the row uses fileSizeText on the true size; the wording of that text has
    // its own test below.
    QCOMPARE(fieldValue(fields, "file size"), fileSizeText(QFileInfo(path).size()));
    if (bCamera) {
        // The offset +02:00 is shown after the time and not applied to it: 18:02:11 stays
        // 18:02:11.
        QCOMPARE(fieldValue(fields, "date taken"),
                 format == QLatin1String("RAW") ? QStringLiteral("2019-07-14 18:02:11")
                                                : QStringLiteral("2019-07-14 18:02:11 +02:00"));
        // The make "Canon" already begins the model "Canon EOS 80D", and the row must not show it
        // twice.
        QCOMPARE(fieldValue(fields, "camera"), QStringLiteral("Canon EOS 80D"));
        QCOMPARE(fieldValue(fields, "exposure"), QStringLiteral("1/250 s"));
        QCOMPARE(fieldValue(fields, "aperture"), QStringLiteral("f/5.6"));
        QCOMPARE(fieldValue(fields, "iso"), QStringLiteral("400"));
        // The file's rows first, then the photo's, in the dock's order.
        QCOMPARE(fieldNames(fields).indexOf("date taken"), fileFields.size());
    } else {
        QCOMPARE(fieldNames(fields), fileFields);
    }
}

// The last two rows are damaged JPEGs that still count as read, since their first bytes tell the
// format. The rows before them must give no format name.
void tst_photoInfo::filesThatAreNoPhotos_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("format");
    QTest::newRow("missing") << "missing" << int(photoInfo::missing) << QString();
    // Here a regular file stands where a folder should be in the path, which has to count as
    // missing rather than unreadable.
    QTest::newRow("inside a file") << "inside a file" << int(photoInfo::missing) << QString();
    QTest::newRow("folder") << "folder" << int(photoInfo::unreadable) << QString();
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so the reader
    // has to turn it down without such a wait.
    QTest::newRow("FIFO") << "fifo" << int(photoInfo::unreadable) << QString();
    QTest::newRow("zero bytes") << "empty" << int(photoInfo::notAnImage) << QString();
    QTest::newRow("text named .jpg") << "text" << int(photoInfo::notAnImage) << QString();
    QTest::newRow("JPEG cut after its header") << "truncated" << int(photoInfo::read) << "JPEG";
    QTest::newRow("JPEG marker alone") << "marker" << int(photoInfo::read) << "JPEG";
}

void tst_photoInfo::filesThatAreNoPhotos()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(QString, format);
    const QString path = folder.filePath(QStringLiteral("case-") + kind + QStringLiteral(".jpg"));
    // Differs from path only for "inside a file", where nothing is created and the path leads
    // through the tagged JPEG.
    QString read = path;
    if (kind == QLatin1String("inside a file")) {
        read = taggedJpeg + QStringLiteral("/inner.jpg");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind != QLatin1String("missing")) {
        // Stays empty for the kind "empty", which thereby becomes a file of zero bytes.
        QByteArray bytes;
        QFile tagged(taggedJpeg);
        QVERIFY(tagged.open(QIODevice::ReadOnly));
        const QByteArray whole = tagged.readAll();
        if (kind == QLatin1String("text"))
            bytes = "these are not the bytes of a photo\n";
        else if (kind == QLatin1String("truncated"))
            bytes = whole.left(whole.size() / 2);
        else if (kind == QLatin1String("marker"))
            bytes = whole.left(3);
        // The file closes at the end of this block, so its buffered bytes are on disk before
        // readPhotoInfo opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    const photoInfo info = readPhotoInfo(read);
    QCOMPARE(int(info.result), result);
    QCOMPARE(info.formatName, format);
    const fieldList fields = infoFields(info);
    // Whatever went wrong, the dock can still name the file.
    QCOMPARE(fieldValue(fields, "file name"), QFileInfo(read).fileName());
    // Rows that count as read are left out, as a cut JPEG may or may not still hold its size.
    if (result != photoInfo::read)
        QVERIFY(fieldValue(fields, "pixel size").isEmpty());
}

void tst_photoInfo::fileDateInLocalTime()
{
    const QString path = writeJpeg(QStringLiteral("dated.jpg"), {});
    QVERIFY(!path.isEmpty());
    // Built without a time zone, so it means local time, and the same clock time is expected back
    // in whatever zone the test runs.
    const QDateTime stamp(QDate(2019, 7, 14), QTime(18, 2, 11));
    {
        // Setting the time needs an open file; the inner block closes it again before the reading.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const photoInfo info = readPhotoInfo(path);
    QCOMPARE(info.modifiedMs, stamp.toMSecsSinceEpoch());
    QCOMPARE(fieldValue(infoFields(info), "file date"), QStringLiteral("2019-07-14 18:02:11"));
    QCOMPARE(info.fileSize, QFileInfo(path).size());
}

// Units step by 1000, not 1024, and show one decimal from kB upwards: 14249 bytes are 14.249 kB,
// shown as 14.2 kB.
void tst_photoInfo::fileSizeAsShown_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << qint64(0) << "0 bytes";
    QTest::newRow("one byte") << qint64(1) << "1 byte";
    QTest::newRow("small") << qint64(999) << "999 bytes";
    QTest::newRow("a thousand") << qint64(1000) << "1.0 kB";
    QTest::newRow("kilobytes") << qint64(14249) << "14.2 kB";
    // 999.999 kB would round to "1000.0 kB", so the unit has to be chosen with the rounding in
    // mind.
    QTest::newRow("just under a megabyte") << qint64(999999) << "1.0 MB";
    QTest::newRow("photo") << qint64(3214567) << "3.2 MB";
    QTest::newRow("raw file") << qint64(52400000) << "52.4 MB";
    QTest::newRow("gigabytes") << qint64(1500000000) << "1.5 GB";
}

void tst_photoInfo::fileSizeAsShown()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(fileSizeText(bytes), shown);
}

void tst_photoInfo::abortedBeforeReading()
{
    int asked = 0;
    // The callback asks to stop from its first call on. The count proves that it was consulted,
    // and the empty format name that reading ended before the content was recognised.
    const photoInfo info = readPhotoInfo(taggedJpeg, [&asked] {
        ++asked;
        return true;
    });
    QCOMPARE(int(info.result), int(photoInfo::aborted));
    QVERIFY(asked > 0);
    QVERIFY(info.formatName.isEmpty());
}

void tst_photoInfo::keptFuzzFindings_data()
{
    QTest::addColumn<QString>("path");
    // The macro has to be a string literal, as the compiler joins it with the rest of the path.
    const QDir kept(QStringLiteral(VELUMO_TEST_DATA_DIR "/fuzz/fuzz_photoinfo"));
    for (const QString &name : kept.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << kept.filePath(name);
    // Guards against a folder without files, which would leave the test without any rows.
    QVERIFY(!kept.isEmpty());
}

void tst_photoInfo::keptFuzzFindings()
{
    // Each once hung or crashed the reading; each must end with what it holds.
    QFETCH(QString, path);
    const photoInfo info = readPhotoInfo(path);
    // The files exist and nobody asks to stop, so missing, unreadable or aborted would be wrong
    // answers even for damaged content.
    QVERIFY(info.result == photoInfo::read || info.result == photoInfo::notAnImage);
    QCOMPARE(fieldValue(infoFields(info), "file name"), QFileInfo(path).fileName());
}

void tst_photoInfo::poolDeliversOnlyWantedAnswers()
{
    // The pool's own threads read, and the answers reach this thread by
    // ticket; one cancelled before its answer must never arrive.
    picturePool pool(nullptr, 3);
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        const QString copy = folder.filePath(QStringLiteral("pooled%1.jpg").arg(i));
        // QFile::copy does not overwrite, so each copy needs a name not used before in the shared
        // folder.
        QVERIFY(QFile::copy(taggedJpeg, copy));
        paths << copy;
    }
    QObject receiver;
    QStringList arrived;
    QList<picturePool::ticket> tickets;
    for (const QString &path : std::as_const(paths))
        tickets << pool.requestInfo(path, &receiver, [&arrived](const photoInfo &info) {
            arrived << info.fileName + QLatin1Char(' ') + fieldValue(infoFields(info), "camera");
        });
    // Answers are delivered in this thread, which has not run its event loop since the requests.
    // The cancel therefore comes before the callback can run, even if a worker has already read
    // the file.
    pool.cancel(tickets.at(2));
    // Runs the event loop while waiting, which lets the answers in.
    QTRY_COMPARE_WITH_TIMEOUT(pool.pendingCount(), 0, 30000);
    // Three threads finish in no fixed order, so the arrivals are sorted; with one-digit numbers
    // that gives pooled0 to pooled5, without pooled2.
    arrived.sort();
    QStringList expected;
    for (int i = 0; i < paths.size(); ++i)
        if (i != 2)
            expected << QStringLiteral("pooled%1.jpg Canon EOS 80D").arg(i);
    QCOMPARE(arrived, expected);
}

// The .moc file included next holds the meta-object code of the class, needed here because a
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_photoInfo)
#include "tst_photoinfo.moc"
