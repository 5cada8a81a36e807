/*
 * Checks what velumo --info prints and returns, by starting the built program and comparing its
 * exit status and both output streams. initTestCase() prepares a JPEG tagged by exiftool, a PNG
 * left untagged and a text file named notes.jpg. printsTheFields() runs each table row through
 * runInfo() and checks the shape of the output and chosen lines in it, while
 * wholeOutputOfOneImage() compares the complete text for one image. Both need the files from
 * initTestCase(), and a skip there leaves out all the tests.
 */
#include "apptesthelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// `velumo --info IMAGE...` run as the built program without any display:
// each readable image's fields as name: value lines, a blank line between
// images, one line on standard error for each file that cannot be read.
class tst_infoOption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsTheFields_data();
    void printsTheFields();
    void wholeOutputOfOneImage();

private:
    struct ran
    {
        // -1 marks a run that did not start, end in time or exit normally; no expected status is
        // negative.
        int status = -1;
        QString out;
        QString err;
    };
    ran runInfo(const QStringList &arguments);

    QTemporaryDir root;
    QString built;
};

void tst_infoOption::initTestCase()
{
    built = QStringLiteral(VELUMO_BIN_DIR "/velumo");
    if (!QFileInfo(built).isExecutable())
        QSKIP("the velumo executable is not built");
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    QVERIFY(root.isValid());
    QVERIFY(apptest::writePictures(root.path(), 2));
    const QString tagged = root.filePath(QStringLiteral("picture00.jpg"));
    QProcess exiftool;
    // These values come back reformatted in the camera photo row: FNumber 5.6 as f/5.6, and the
    // offset as the +02:00 after the time. The line break in the description tests that one field
    // stays on one line.
    exiftool.start(QStringLiteral("exiftool"),
                   {"-q", "-overwrite_original", "-DateTimeOriginal=2019:07:14 18:02:11",
                    "-OffsetTimeOriginal=+02:00", "-Make=Canon", "-Model=Canon EOS 80D",
                    "-ExposureTime=1/250", "-FNumber=5.6", "-ISO=400", "-FocalLength=35",
                    "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
                    "-GPSLongitudeRef=E", "-XMP:Description=first line\nsecond line", tagged});
    QVERIFY(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0);
    // Named like a photo but holding text, so a check of the name alone would accept it. The bytes
    // reach the file at the latest when notes is destroyed at the end of this function.
    QFile notes(root.filePath(QStringLiteral("notes.jpg")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a photo\n");
}

tst_infoOption::ran tst_infoOption::runInfo(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // Points the program's home and settings into the temporary folder, so that the user's own
    // settings neither affect the result nor change.
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    QProcess process;
    process.setProcessEnvironment(environment);
    // Lets the table use bare file names, which the error lines must repeat exactly as given.
    process.setWorkingDirectory(root.path());
    process.start(built, arguments);
    ran result;
    if (!process.waitForFinished(apptest::programWait(30000)) ||
        process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void tst_infoOption::printsTheFields_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("blocksStart"); // the first line of each image printed
    QTest::addColumn<QStringList>("lines");       // among the lines printed
    QTest::addColumn<QStringList>("errors");      // the lines of standard error, in order

    const QStringList none;
    // The doubled backslash in the description stands for one backslash and the letter n in the
    // output. A real break would leave "second line" as a line of its own, without the colon and
    // space that each line must have.
    QTest::newRow("camera photo")
        << QStringList{"--info", "picture00.jpg"} << 0 << QStringList{"file name: picture00.jpg"}
        << QStringList{"date taken: 2019-07-14 18:02:11 +02:00", "camera: Canon EOS 80D",
                       "exposure: 1/250 s", "aperture: f/5.6", "iso: 400",
                       "focal length: 35 mm", "pixel size: 96 x 64", "gps: 48.8584, 2.2945",
                       "format: JPEG", "description: first line\\nsecond line"}
        << none;
    QTest::newRow("image without metadata")
        << QStringList{"--info", "picture01.png"} << 0 << QStringList{"file name: picture01.png"}
        << QStringList{"format: PNG", "pixel size: 96 x 64"} << none;
    QTest::newRow("two images, a blank line between")
        << QStringList{"--info", "picture01.png", "picture00.jpg"} << 0
        << QStringList{"file name: picture01.png", "file name: picture00.jpg"}
        << QStringList{"camera: Canon EOS 80D"} << none;
    QTest::newRow("the option after the images")
        << QStringList{"picture01.png", "--info"} << 0
        << QStringList{"file name: picture01.png"} << none << none;
    QTest::newRow("a missing file among readable ones")
        << QStringList{"--info", "picture00.jpg", "absent.jpg", "picture01.png"} << 2
        << QStringList{"file name: picture00.jpg", "file name: picture01.png"} << none
        << QStringList{"velumo: no such file: absent.jpg"};
    QTest::newRow("no image content")
        << QStringList{"--info", "notes.jpg"} << 2 << none << none
        << QStringList{"velumo: not an image file: notes.jpg"};
    QTest::newRow("a folder") << QStringList{"--info", "."} << 2 << none << none
                              << QStringList{"velumo: cannot read image file: ."};
    QTest::newRow("two bad files") << QStringList{"--info", "absent.jpg", "notes.jpg"} << 2 << none
                                   << none
                                   << QStringList{"velumo: no such file: absent.jpg",
                                                  "velumo: not an image file: notes.jpg"};
    QTest::newRow("no image given") << QStringList{"--info"} << 2 << none << none
                                    << QStringList{"velumo: --info needs at least one image file"};
}

void tst_infoOption::printsTheFields()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, blocksStart);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, errors);
    const ran result = runInfo(arguments);
    QCOMPARE(result.status, status);
    // Splitting text that ends in a break leaves an empty last item, which takeLast() removes.
    // Empty output splits into one empty item, so it passes too and leaves an empty list.
    QStringList printedErrors = result.err.split(QLatin1Char('\n'));
    QCOMPARE(printedErrors.takeLast(), QString()); // every line ends with its break
    QCOMPARE(printedErrors, errors);

    if (blocksStart.isEmpty()) {
        QCOMPARE(result.out, QString());
        return;
    }
    QVERIFY(result.out.endsWith(QLatin1Char('\n')));
    // Cuts the one final break, then splits at blank lines. A blank line after the last image
    // would leave an extra empty line in its block, and the check for a colon and space below
    // would fail.
    const QStringList blocks = result.out.chopped(1).split(QStringLiteral("\n\n"));
    QCOMPARE(blocks.size(), blocksStart.size());
    QStringList printed;
    for (int i = 0; i < blocks.size(); ++i) {
        const QStringList blockLines = blocks.at(i).split(QLatin1Char('\n'));
        QCOMPARE(blockLines.first(), blocksStart.at(i));
        for (const QString &line : blockLines)
            QVERIFY2(line.contains(QStringLiteral(": ")), qPrintable(line));
        printed += blockLines;
    }
    // Looked up among the lines of all images together, in any order; the order within an image is
    // checked by wholeOutputOfOneImage().
    for (const QString &line : lines)
        QVERIFY2(printed.contains(line), qPrintable(line + QStringLiteral(" not in\n") + result.out));
}

void tst_infoOption::wholeOutputOfOneImage()
{
    const QString path = root.filePath(QStringLiteral("picture01.png"));
    const QFileInfo file(path);
    const ran result = runInfo({QStringLiteral("--info"), path});
    QCOMPARE(result.status, 0);
    // Each arg() fills the lowest number left, so the calls must follow the order folder, size,
    // date.
    const QString expected =
        QStringLiteral("file name: picture01.png\nfolder: %1\nformat: PNG\npixel size: 96 x 64\n"
                       "file size: %2 bytes\nfile date: %3\n")
            .arg(root.path())
            .arg(file.size())
            .arg(file.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The expected text gives the size as plain digits and the word bytes, a form this test relies
    // on only below 1000.
    QVERIFY(file.size() < 1000);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.err, QString());
}

QTEST_GUILESS_MAIN(tst_infoOption)
#include "tst_infooption.moc"
