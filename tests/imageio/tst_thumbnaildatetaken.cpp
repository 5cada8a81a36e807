/*
 * Checks that a thumbnail decode hands back the capture date and time offset with the picture,
 * while a full picture decode leaves the date empty. Pictures are generated, saved as JPEG, tagged
 * with exiftool and, for the other formats, converted by a command line encoder before they are
 * decoded. The files lie in one temporary folder that lives as long as the test object. A missing
 * tool or decoder leads to a skip, not a failure.
 */
#include "imageio/imagedecoding.h"
#include "photofixtures.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace photoFixtures;

// The load's thumbnail decode gives the date taken of every format, from the
// bytes it has read anyway.
class tst_thumbnailDateTaken : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dateComesWithTheThumbnail_data();
    void dateComesWithTheThumbnail();
    void picturesDoNotAskForIt();

private:
    // Returns the path of the written JPEG, or an empty string when saving or tagging fails, so
    // callers check it before they decode. An existing file of that name is replaced.
    QString tagged(const QString &name, QSize size, const QStringList &tags);

    QTemporaryDir folder;
};

QString tst_thumbnailDateTaken::tagged(const QString &name, QSize size, const QStringList &tags)
{
    const QString path = folder.filePath(name);
    if (!markedPicture(size.width(), size.height()).save(path, "JPEG", 90))
        return QString();
    // With no tags exiftool is not run at all and the JPEG stays as saved. Otherwise
    // -overwrite_original keeps exiftool from leaving a backup of the untagged file in the folder.
    if (!tags.isEmpty() &&
        !runTool(QStringLiteral("exiftool"),
                 QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + tags +
                     QStringList{path},
                 path))
        return QString();
    return path;
}

void tst_thumbnailDateTaken::initTestCase()
{
    QVERIFY(folder.isValid());
    // A skip in initTestCase skips every test of the class, so the tests below can take exiftool
    // for granted.
    if (!hasTool(QStringLiteral("exiftool")))
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
}

void tst_thumbnailDateTaken::dateComesWithTheThumbnail_data()
{
    QTest::addColumn<QString>("encoder"); // empty: the JPEG itself
    QTest::addColumn<QStringList>("arguments"); // %in and %out stand for the files
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("offset");

    // EXIF writes the date with colons, 2019:07:14, and keeps the offset in a tag of its own; the
    // rows expect 2019-07-14 18:02:11 and +02:00 as two separate strings.
    const QStringList zoned{"-DateTimeOriginal=2019:07:14 18:02:11", "-OffsetTimeOriginal=+02:00"};
    QTest::newRow("JPEG, scaled decode") << QString() << QStringList() << QSize(640, 480) << zoned
                                         << "JPEG" << "2019-07-14 18:02:11" << "+02:00";
    QTest::newRow("JPEG, no offset") << QString() << QStringList() << QSize(640, 480)
                                     << QStringList{"-DateTimeOriginal=2018:06:07 08:09:10"}
                                     << "JPEG" << "2018-06-07 08:09:10" << "";
    // XMP holds date and zone in one value, so the trailing Z has to come back as the offset
    // +00:00 and not stay in the date.
    QTest::newRow("JPEG, XMP only") << QString() << QStringList() << QSize(640, 480)
                                    << QStringList{"-XMP-exif:DateTimeOriginal=2017:03:04 05:06:07Z"}
                                    << "JPEG" << "2017-03-04 05:06:07" << "+00:00";
    QTest::newRow("JPEG, none") << QString() << QStringList() << QSize(640, 480) << QStringList()
                                << "JPEG" << "" << "";
    // Not larger than a thumbnail: the toolkit's reader decodes it.
    QTest::newRow("small JPEG") << QString() << QStringList() << QSize(96, 64) << zoned << "image"
                                << "2019-07-14 18:02:11" << "+02:00";
    QTest::newRow("WebP") << "cwebp" << QStringList{"-quiet", "-metadata", "all", "%in", "-o", "%out"}
                          << QSize(640, 480) << zoned << "WebP" << "2019-07-14 18:02:11" << "+02:00";
    QTest::newRow("HEIC") << "heif-enc" << QStringList{"-q", "60", "-o", "%out", "%in"}
                          << QSize(640, 480) << zoned << "HEIC" << "2019-07-14 18:02:11" << "+02:00";
    QTest::newRow("JPEG XL") << "cjxl" << QStringList{"%in", "%out"} << QSize(640, 480) << zoned
                             << "JPEG XL" << "2019-07-14 18:02:11" << "+02:00";
}

void tst_thumbnailDateTaken::dateComesWithTheThumbnail()
{
    QFETCH(QString, encoder);
    QFETCH(QStringList, arguments);
    QFETCH(QSize, size);
    QFETCH(QStringList, tags);
    QFETCH(QString, format);
    QFETCH(QString, date);
    QFETCH(QString, offset);
    const QString jpeg = tagged(QStringLiteral("tagged.jpg"), size, tags);
    QVERIFY(!jpeg.isEmpty());
    QString path = jpeg;
    if (!encoder.isEmpty()) {
        if (!hasTool(encoder))
            QSKIP("the encoder is not installed");
        // The suffix is the encoder's name, as in converted.cwebp, so it does not name the format
        // that the decode has to report.
        path = folder.filePath(QStringLiteral("converted.") + encoder);
        QFile::remove(path);
        // Puts the real paths in place of the markers; QFETCH made a local copy, so the row's own
        // data is unchanged.
        for (QString &argument : arguments)
            argument = argument == QLatin1String("%in")    ? jpeg
                       : argument == QLatin1String("%out") ? path
                                                           : argument;
        QVERIFY(runTool(encoder, arguments, path));
    }
    const decodeOutcome outcome = imageDecoding::decodeThumbnail(path, 128, 8);
    // Has to come before the comparison with none, or a machine without the decoder would fail the
    // row instead of skipping it.
    if (outcome.failure == decodeFailure::missingDecoder)
        QSKIP("the format's decoder is not installed");
    QCOMPARE(outcome.failure, decodeFailure::none);
    QCOMPARE(outcome.formatName, format);
    QCOMPARE(outcome.dateTaken, date);
    QCOMPARE(outcome.timeOffset, offset);
}

void tst_thumbnailDateTaken::picturesDoNotAskForIt()
{
    const QString path = tagged(QStringLiteral("picture.jpg"), QSize(640, 480),
                                {"-DateTimeOriginal=2019:07:14 18:02:11"});
    QVERIFY(!path.isEmpty());
    const decodeOutcome outcome = imageDecoding::decodePicture(path, 0);
    // Checked first, because a failed decode could leave the date empty too and prove nothing.
    QCOMPARE(outcome.failure, decodeFailure::none);
    QVERIFY(outcome.dateTaken.isEmpty());
}

QTEST_MAIN(tst_thumbnailDateTaken)
#include "tst_thumbnaildatetaken.moc"
