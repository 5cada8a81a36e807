/*
 * Checks what the program answers to a command line, at three depths. One table of rows runs the
 * built executable without a display and compares exit status and output; another starts a copy of
 * it in a prepared folder and judges the run by the settings it writes and the files it opens; the
 * last test calls the parser directly. Both process tests go through run(), which hands over the
 * arguments as raw bytes. initTestCase() must come first, since it finds the executable and lays
 * out the files that the rows name.
 */
#include "app/commandline.h"
#include "apptesthelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <vector>

// The built program's command line. The answers that end the run (help,
// version, every refusal) are checked without any display; the arguments
// that start it are checked on a copy of the executable in a temporary
// folder (its caches live beside it), through what the run leaves behind:
// the folders it remembers at the end and the files it opened.
class tst_commandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsBeforeAnyWindow_data();
    void endsBeforeAnyWindow();
    void startsWithTheArguments_data();
    void startsWithTheArguments();
    void manyFolderArguments();

private:
    // Runs program with the arguments exactly as bytes (not every byte
    // sequence is a QString) in environment; false when it did not finish.
    bool run(QProcess &process, const QString &program, const QList<QByteArray> &arguments,
             const QProcessEnvironment &environment);
    // Holds the files the rows of endsBeforeAnyWindow point at. It is shared by all tests and
    // filled once, in initTestCase().
    QTemporaryDir root;
    QString built;
    // Owns the bytes that argv and envp point into, so it must stay unchanged from the moment
    // those are filled until the child has been forked.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

void tst_commandLine::initTestCase()
{
    // The path comes from the build, so the tests run the executable of the same build tree.
    built = QStringLiteral(VELUMO_BIN_DIR "/velumo");
    // A skip in initTestCase() skips the whole class, including the parser test that needs no
    // executable.
    if (!QFileInfo(built).isExecutable())
        QSKIP("the velumo executable is not built");
    QVERIFY(root.isValid());
    QVERIFY(apptest::writePictures(root.filePath(QStringLiteral("photos")), 2));
    QFile notes(root.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    // The name has a tab and a line break in it, to show that messages write such characters in
    // escaped form and stay on one line.
    QFile odd(root.filePath(QStringLiteral("odd\tname\n.txt")));
    QVERIFY(odd.open(QIODevice::WriteOnly));
    odd.close();
    // A link that points to itself: resolving it can never end at a file, so the program has to
    // report the loop.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("loop")), root.filePath(QStringLiteral("loop"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("locked"))));
    // Write permission alone: the folder can be neither listed nor entered by an ordinary user.
    // The superuser is not held back by this, so the test checks for that before it uses the row.
    QFile::setPermissions(root.filePath(QStringLiteral("locked")), QFileDevice::WriteOwner);
}

bool tst_commandLine::run(QProcess &process, const QString &program, const QList<QByteArray> &arguments,
                          const QProcessEnvironment &environment)
{
    // QProcess takes arguments as text; the child replaces itself with the
    // program on the raw bytes and the environment instead. Everything is
    // built here: the forked child must not allocate.
    storage.clear();
    // The first entry becomes argv[0] and is also the path that execve() runs.
    storage.push_back(QFile::encodeName(program));
    for (const QByteArray &argument : arguments)
        storage.push_back(argument);
    // Marks where the arguments end and the variables begin. With two arguments storage holds the
    // program and both of them at 0 to 2, so this is 3 and everything from index 3 on goes to
    // envp.
    const int environmentStart = int(storage.size());
    for (const QString &variable : environment.toStringList())
        storage.push_back(variable.toLocal8Bit());
    argv.clear();
    envp.clear();
    // Pointers are taken only after storage is complete. The non-const data() also detaches each
    // array from the caller's copy, so the pointers lead to bytes that storage alone owns.
    for (int i = 0; i < int(storage.size()); ++i)
        (i < environmentStart ? argv : envp).push_back(storage[i].data());
    // execve() finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    char *const *vector = argv.data();
    char *const *variables = envp.data();
    // Must be set before start(), because it runs in the child between fork and exec. It captures
    // two plain pointers, so that the child only reads memory that is ready.
    process.setChildProcessModifier([vector, variables] { ::execve(vector[0], vector, variables); });
    process.start(program, QStringList());
    // True means only that the process has started; the callers wait for its end themselves.
    return process.waitForStarted(apptest::programWait(10000));
}

void tst_commandLine::endsBeforeAnyWindow_data()
{
    // Byte arrays and not strings, since one row passes bytes that are not valid UTF-8.
    QTest::addColumn<QList<QByteArray>>("arguments");
    // The rows expect 0 for an answer that was asked for, 2 for refused arguments and 1 when the
    // arguments are good but there is no display.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // expected within standard output
    QTest::addColumn<QString>("err"); // expected within the one line of standard error

    const QByteArray dir = QFile::encodeName(root.path()) + '/';
    QTest::newRow("--help") << QList<QByteArray>{"--help"} << 0 << "Usage: velumo [options] [FOLDER | IMAGE]..."
                            << QString();
    QTest::newRow("-h") << QList<QByteArray>{"-h"} << 0 << "--version" << QString();
    QTest::newRow("--version") << QList<QByteArray>{"--version"} << 0 << "velumo 2.0" << QString();
    // Help wins even when a usable path stands before it.
    QTest::newRow("help among paths") << QList<QByteArray>{dir + "photos", "--help"} << 0 << "Usage:" << QString();
    QTest::newRow("unknown option") << QList<QByteArray>{"--bogus"} << 2 << QString()
                                    << "velumo: Unknown option 'bogus'.";
    QTest::newRow("two unknown options") << QList<QByteArray>{"--bogus", "--other"} << 2 << QString()
                                         << "Unknown options: bogus, other.";
    // One bad path refuses the whole command line, although the folder before it exists.
    QTest::newRow("missing path") << QList<QByteArray>{dir + "photos", dir + "absent"} << 2 << QString()
                                  << "no such file or folder: " + root.filePath("absent");
    // One argument of no characters, which differs from the last row, where there is no argument
    // at all.
    QTest::newRow("empty path") << QList<QByteArray>{""} << 2 << QString() << "empty path";
    QTest::newRow("symbolic link loop") << QList<QByteArray>{dir + "loop"} << 2 << QString()
                                        << "symbolic link loop: ";
    // The image itself exists; the slash at the end asks for a folder, and that is what is
    // refused.
    QTest::newRow("file given as a folder") << QList<QByteArray>{dir + "photos/picture00.jpg/"} << 2
                                            << QString() << "not a folder: ";
    QTest::newRow("path through a file") << QList<QByteArray>{dir + "notes.txt/inner"} << 2 << QString()
                                         << "not a folder: ";
    QTest::newRow("file that is no image") << QList<QByteArray>{dir + "notes.txt"} << 2 << QString()
                                           << "neither a folder nor an image file: ";
    // The expected text has each invalid byte spelled out as a backslash, an x and two hex digits.
    QTest::newRow("not UTF-8") << QList<QByteArray>{dir + "ph\xff\xfe"} << 2 << QString()
                               << "argument is not valid UTF-8: " + root.path() + "/ph\\xff\\xfe";
    QTest::newRow("folder without read permission") << QList<QByteArray>{dir + "locked"} << 2 << QString()
                                                    << "cannot read folder: ";
    QTest::newRow("missing path with a line break") << QList<QByteArray>{dir + "two\nlines"} << 2 << QString()
                                                    << "no such file or folder: " + root.path() + "/two\\nlines";
    QTest::newRow("no image, with a tab and a line break")
        << QList<QByteArray>{dir + "odd\tname\n.txt"} << 2 << QString()
        << "neither a folder nor an image file: " + root.path() + "/odd\\tname\\n.txt";
    // Status 1 instead of 2 shows that the path passed its checks and that only the display
    // stopped the run.
    QTest::newRow("folder but no display") << QList<QByteArray>{dir + "photos"} << 1 << QString()
                                           << "velumo: no display found: set DISPLAY or WAYLAND_DISPLAY";
    QTest::newRow("image but no display") << QList<QByteArray>{dir + "photos/picture01.png"} << 1
                                          << QString() << "no display found";
    QTest::newRow("nothing but no display") << QList<QByteArray>{} << 1 << QString() << "no display found";
}

void tst_commandLine::endsBeforeAnyWindow()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Both rights must be present for the skip: a user who can list and enter the folder anyway
    // would get a different answer from the program.
    if (QByteArray(QTest::currentDataTag()) == "folder without read permission"
        && ::access(QFile::encodeName(root.filePath("locked")).constData(), R_OK | X_OK) == 0)
        QSKIP("this user reads every folder");

    // No display of any kind: the program must answer before it needs one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The platform variable goes too, because it could make Qt start without either kind of
    // display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // Neither this folder nor the config folder below exists yet, so the last check can tell
    // whether the run created its settings folder.
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    QProcess process;
    QVERIFY(run(process, built, arguments, environment));
    QVERIFY(process.waitForFinished(apptest::programWait(20000)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(process.readAllStandardError());
    if (status == 0) {
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        QVERIFY(stdErr.isEmpty());
    } else {
        QVERIFY(stdOut.isEmpty());
        // Exactly one line break, at the very end. A path with an unescaped line break would make
        // the count 2.
        QVERIFY2(stdErr.endsWith(QLatin1Char('\n')) && stdErr.count(QLatin1Char('\n')) == 1, qPrintable(stdErr));
        QVERIFY2(stdErr.startsWith(QStringLiteral("velumo: ")) && stdErr.contains(err), qPrintable(stdErr));
    }
    // A run that ends this early must not leave settings behind.
    QVERIFY(!QDir(root.filePath(QStringLiteral("config"))).exists());
}

void tst_commandLine::startsWithTheArguments_data()
{
    // Folders under the run's own folder: "saved" is remembered from an
    // earlier run, "given" and "other" hold pictures, other/single.png too.
    QTest::addColumn<QStringList>("arguments");
    // The one folder the program should remember at the end.
    QTest::addColumn<QString>("loaded");
    // True only where a viewer should open the image while its folder stays unloaded; just then do
    // the opened files in "other" prove something.
    QTest::addColumn<bool>("viewerReadsSingle");
    QTest::newRow("folder and image") << QStringList{"given", "other/single.png"} << "given" << true;
    // Loading "other" opens its pictures too, so the files opened there cannot tell a viewer from
    // the load.
    QTest::newRow("image alone loads its folder") << QStringList{"other/single.png"} << "other" << false;
    QTest::newRow("folder alone") << QStringList{"given"} << "given" << false;
}

void tst_commandLine::startsWithTheArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, loaded);
    QFETCH(bool, viewerReadsSingle);

    // This local name hides the member function run(), which is why the call further down goes
    // through this.
    QTemporaryDir run(apptest::programFolderTemplate());
    QVERIFY(run.isValid());
    const QString bin = run.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString program = QDir(bin).filePath(QStringLiteral("velumo"));
    QVERIFY(QFile::copy(built, program));
    const QString sortCache = QDir(bin).filePath(QStringLiteral("sortcache"));
    for (const char *folder : {"saved", "given", "other"})
        QVERIFY(apptest::writePictures(run.filePath(QString::fromLatin1(folder)), 3));
    QImage single(40, 30, QImage::Format_RGB32);
    single.fill(Qt::darkGreen);
    QVERIFY(single.save(run.filePath(QStringLiteral("other/single.png"))));

    const QString configFile = run.filePath(QStringLiteral("config/Tarnholm/Velumo v2.0.conf"));
    {
        // The inner block destroys the settings object, which writes the file before the program
        // starts and reads it.
        QSettings settings(configFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Velumo/numFolders"), 1);
        settings.setValue(QStringLiteral("Velumo/folder0"), run.filePath(QStringLiteral("saved")));
    }
    QProcessEnvironment environment;
    QVERIFY(apptest::programEnvironment(run.path(), &environment));

    // Which files of the saved folder and of the image's folder get opened.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watches begin after the pictures are written, so the test's own writing is not counted.
    QVERIFY(watch >= 0);
    const int savedWatch = inotify_add_watch(
        watch, QFile::encodeName(run.filePath(QStringLiteral("saved"))).constData(), IN_OPEN);
    const int otherWatch = inotify_add_watch(
        watch, QFile::encodeName(run.filePath(QStringLiteral("other"))).constData(), IN_OPEN);
    QVERIFY(savedWatch >= 0 && otherWatch >= 0);
    QStringList savedOpened, otherOpened;
    // Empties the queue of events into the two lists. The descriptor does not block, so read()
    // fails once nothing is waiting and the loop ends.
    auto drain = [&] {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                // An event about the watched folder itself, such as opening it to list it, has no
                // name and is passed over; only files in it count.
                if (event->len)
                    (event->wd == savedWatch ? savedOpened : otherOpened) << QString::fromLocal8Bit(event->name);
                // Records vary in length: the name follows the fixed part, and len includes its
                // padding.
                p += sizeof(inotify_event) + event->len;
            }
        }
    };

    QList<QByteArray> raw;
    for (const QString &argument : arguments)
        raw << QFile::encodeName(run.filePath(argument));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(this->run(process, program, raw, environment));
    // The entry file alone does not prove that the run is done, so the test also waits until this
    // reports the process as quiet.
    apptest::quietProcess quiet(process.processId());
    // Loaded, sorted and stored: the arrangement's entry file appears.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(sortCache).entryList({QStringLiteral("cs*.vls")}, QDir::Files).isEmpty(),
                             apptest::programWait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(quiet.poll(), apptest::programWait(60000));
    drain();
    // The exit has to be a normal one with code 0, so the program must handle the request to end;
    // a process that the signal kills counts as crashed.
    process.terminate();
    QVERIFY(process.waitForFinished(apptest::programWait(20000)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Once more after the end, to count files opened during shutdown as well.
    drain();
    ::close(watch);

    QSettings settings(configFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Velumo/numFolders")).toInt(), 1);
    // The folder from the command line has taken the place of "saved" in the settings.
    QCOMPARE(settings.value(QStringLiteral("Velumo/folder0")).toString(), run.filePath(loaded));
    // The remembered folder was not read at all, not even before the arguments took effect.
    QVERIFY2(savedOpened.isEmpty(), qPrintable(savedOpened.join(QLatin1Char(' '))));
    if (viewerReadsSingle) {
        // Its folder is not loaded, so only a viewer opens anything in it: the image.
        QVERIFY(!otherOpened.isEmpty());
        QVERIFY2(otherOpened.count(QStringLiteral("single.png")) == otherOpened.size(),
                 qPrintable(otherOpened.join(QLatin1Char(' '))));
    }
}

void tst_commandLine::manyFolderArguments()
{
    // Every folder given once, in order, whatever the repeats: the window
    // chooses them all at once for its one load.
    QTemporaryDir many;
    QVERIFY(many.isValid());
    QStringList expected;
    // The list begins with the program's name, as argv does.
    QList<QByteArray> arguments{QByteArray("velumo")};
    for (int i = 0; i < 200; ++i) {
        const QString folder = many.filePath(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(QDir().mkpath(folder));
        // Resolved because the temporary folder may itself lie behind a link. The folder must
        // exist by now, as the canonical path of a missing one is empty.
        expected << QFileInfo(folder).canonicalFilePath();
        arguments << QFile::encodeName(folder);
        // True for 0, 50, 100 and 150, so 204 folder arguments must come out as 200. The repeat is
        // spelled by a detour, which comparing the plain text would not catch.
        if (i % 50 == 0)
            arguments << QFile::encodeName(many.filePath(QStringLiteral("f000/../f000")));
    }
    const commandLine::request request = commandLine::parse(arguments);
    QCOMPARE(request.result, commandLine::startProgram);
    QCOMPARE(request.folders, expected);
    QVERIFY(request.images.isEmpty());
}

// The test process itself needs no display, which lets it run where the program under test has
// none either.
QTEST_GUILESS_MAIN(tst_commandLine)
#include "tst_commandline.moc"
