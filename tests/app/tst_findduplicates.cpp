/*
 * Runs the built velumo program with --find-duplicates on folders of prepared copies and checks
 * its exit status, standard output and standard error. initTestCase() fills one folder that the
 * table-driven tests share and leave unchanged, while the last test makes a folder of its own
 * because it overwrites the pictures. Each run goes through runProgram(), which returns an outcome
 * for the test to compare. spoil() serves the last test, where the second run can repeat the first
 * answer only from what was kept between runs.
 */
#include "../pipeline/duplicatefixtures.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct outcome
{
    // Stays -1 unless the program exits by itself, so a crash, a timeout or a failed start can
    // never match the expected 0 or 2.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The built program, with no display of any kind to reach.
outcome runProgram(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELUMO_BIN_DIR "/velumo"), arguments);
    outcome result;
    if (!process.waitForFinished(120000 * VELUMO_WAIT_FACTOR)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The same length of other bytes, with the old modification time.
bool spoil(const QString &path)
{
    const QFileInfo info(path);
    // Taken before the file is opened, because truncating and writing both change the modification
    // time.
    const QDateTime modified = info.lastModified();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray junk(int(info.size()), 'x');
    if (file.write(junk) != junk.size())
        return false;
    // Closing flushes the buffered bytes first; a later flush would put a new time over the
    // restored one.
    file.close();
    return duplicateTest::setModified(path, modified);
}

} // namespace

class tst_findDuplicates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsTheGroups_data();
    void printsTheGroups();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void secondRunReadsNoImageFile();

private:
    QTemporaryDir root;
    QString folder;
    QString nested;
};

void tst_findDuplicates::initTestCase()
{
    if (!QFileInfo(QStringLiteral(VELUMO_BIN_DIR "/velumo")).isExecutable())
        QSKIP("the velumo executable is not built");
    QVERIFY(root.isValid());
    folder = QFileInfo(root.filePath(QStringLiteral("photos"))).absoluteFilePath();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(duplicateTest::writeDuplicateSet(folder));
    // Not searched: only the images directly inside the folders given count.
    nested = folder + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(nested));
    QVERIFY(duplicateTest::writeDuplicateSet(nested));
}

void tst_findDuplicates::printsTheGroups_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("default") << QStringList();
    QTest::newRow("normal") << QStringList{QStringLiteral("--similarity"),
                                           QStringLiteral("normal")};
    QTest::newRow("normal, joined") << QStringList{QStringLiteral("--similarity=normal")};
    QTest::newRow("loose") << QStringList{QStringLiteral("--similarity"), QStringLiteral("loose")};
    QTest::newRow("strict") << QStringList{QStringLiteral("--similarity"),
                                           QStringLiteral("strict")};
}

void tst_findDuplicates::printsTheGroups()
{
    QFETCH(QStringList, options);
    const outcome run = runProgram(QStringList{QStringLiteral("--find-duplicates")} + options +
                                   QStringList{folder});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QVERIFY(run.out.endsWith('\n'));
    // The final break is cut off before splitting, or an empty last line would be counted. One
    // line is one group, its paths separated by tabs, so pictures from the nested folder would
    // show as a second line or as another folder.
    const QList<QByteArray> lines = run.out.left(run.out.size() - 1).split('\n');
    QCOMPARE(lines.size(), 1);
    QStringList names;
    for (const QByteArray &path : lines.first().split('\t')) {
        QCOMPARE(QFileInfo(QString::fromUtf8(path)).absolutePath(), folder);
        names << QFileInfo(QString::fromUtf8(path)).fileName();
    }
    const QStringList &all = duplicateTest::samePhotoInKeepOrder();
    // Joining the options finds normal in both spellings, the separate value and
    // --similarity=normal. No option at all is held to the same full list, so normal is the
    // expected default; loose must find every copy too.
    if (options.isEmpty() || options.join(QString()).contains(QLatin1String("normal")) ||
        options.contains(QLatin1String("loose"))) {
        QCOMPARE(names, all);
    } else {
        // A subset of the copies, still in keep order.
        QVERIFY(names.size() >= 2);
        // Positions must rise strictly from -1: names at 0, 2, 3 pass, while 2, 0 fails. A
        // repeated name fails as well, and so does an unknown one, whose indexOf() is -1.
        int last = -1;
        for (const QString &name : names) {
            QVERIFY2(all.indexOf(name) > last, qPrintable(names.join(u' ')));
            last = int(all.indexOf(name));
        }
    }
}

void tst_findDuplicates::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString find = QStringLiteral("--find-duplicates");
    QTest::newRow("unknown similarity") << QStringList{
        find, QStringLiteral("--similarity"), QStringLiteral("fuzzy"), QStringLiteral("PHOTOS")};
    QTest::newRow("similarity without a value")
        << QStringList{find, QStringLiteral("PHOTOS"), QStringLiteral("--similarity")};
    QTest::newRow("unknown option")
        << QStringList{find, QStringLiteral("--recursive"), QStringLiteral("PHOTOS")};
    QTest::newRow("missing folder")
        << QStringList{find, QStringLiteral("PHOTOS"), QStringLiteral("PHOTOS/none")};
    QTest::newRow("an image, not a folder")
        << QStringList{find, QStringLiteral("PHOTOS/original.jpg")};
    QTest::newRow("no folder") << QStringList{find, QStringLiteral("--similarity"),
                                              QStringLiteral("strict")};
}

void tst_findDuplicates::refusesBadArguments()
{
    QFETCH(QStringList, arguments);
    // Replaces the marker inside longer strings too, so PHOTOS/none becomes the path of none under
    // the shared folder.
    arguments.replaceInStrings(QStringLiteral("PHOTOS"), folder);
    const outcome run = runProgram(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    // Exactly one break, at the end, means one line of message: neither silence nor a longer usage
    // text.
    QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, run.err.constData());
}

void tst_findDuplicates::secondRunReadsNoImageFile()
{
    QTemporaryDir other;
    const QString copies = QFileInfo(other.filePath(QStringLiteral("copies"))).absoluteFilePath();
    QVERIFY(QDir().mkpath(copies));
    QVERIFY(duplicateTest::writeDuplicateSet(copies));
    const QStringList arguments{QStringLiteral("--find-duplicates"), copies};
    const outcome first = runProgram(arguments);
    QCOMPARE(first.status, 0);
    QVERIFY(!first.out.isEmpty());
    QDirIterator files(copies, QDir::Files);
    while (files.hasNext())
        QVERIFY(spoil(files.next()));
    // The pictures now hold only junk under their old sizes and times, so equal output shows that
    // stored results were used instead of the image data.
    const outcome second = runProgram(arguments);
    QCOMPARE(second.status, 0);
    QCOMPARE(second.err, QByteArray());
    QCOMPARE(second.out, first.out);
}

QTEST_GUILESS_MAIN(tst_findDuplicates)
#include "tst_findduplicates.moc"
