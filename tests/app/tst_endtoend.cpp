#include "apptesthelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

// The built program itself, started twice on the same folder of pictures:
// the first run loads, sorts by colour and stores the arrangement; SIGTERM
// closes it like the window's close box (settings written); the second run
// must take the stored arrangement and sort nothing, so the sort-position
// cache is read but never written.
//
// The executable is copied into a temporary folder so that its caches, which
// live beside it, start empty and do not touch the build tree.
class tst_endToEnd : public QObject
{
    Q_OBJECT

private slots:
    void restartRestoresArrangementWithoutColourSort();

private:
    bool startProgram(QProcess &process);
    QString sortEntryFile() const;
    void drainEvents();

    QTemporaryDir root{apptest::programFolderTemplate()};
    QString binDir, sortCacheDir, photos, configFile;
    QProcessEnvironment environment;

    int inotifyFd = -1;
    QStringList readNames, writtenNames;
    qint64 pid = 0;
    apptest::quietProcess quiet;
};

bool tst_endToEnd::startProgram(QProcess &process)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QDir(binDir).filePath(QStringLiteral("velumo")), QStringList());
    if (!process.waitForStarted(apptest::programWait(10000)))
        return false;
    pid = process.processId();
    quiet = apptest::quietProcess(pid);
    return true;
}

QString tst_endToEnd::sortEntryFile() const
{
    const QStringList entries = QDir(sortCacheDir).entryList({QStringLiteral("cs*.vls")}, QDir::Files);
    return entries.size() == 1 ? QDir(sortCacheDir).filePath(entries.first()) : QString();
}

void tst_endToEnd::drainEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            const QString name = event->len ? QString::fromLocal8Bit(event->name) : QString();
            if (event->mask & (IN_CLOSE_NOWRITE | IN_ACCESS))
                readNames << name;
            if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE))
                writtenNames << name;
            p += sizeof(inotify_event) + event->len;
        }
    }
}

void tst_endToEnd::restartRestoresArrangementWithoutColourSort()
{
    const QString built = QStringLiteral(VELUMO_BIN_DIR "/velumo");
    if (!QFileInfo(built).isExecutable())
        QSKIP("the velumo executable is not built");
    QVERIFY(root.isValid());
    binDir = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(binDir));
    QVERIFY(QFile::copy(built, QDir(binDir).filePath(QStringLiteral("velumo"))));
    sortCacheDir = QDir(binDir).filePath(QStringLiteral("sortcache"));
    photos = root.filePath(QStringLiteral("photos"));
    QVERIFY(apptest::writePictures(photos, 12));

    const QString config = root.filePath(QStringLiteral("config"));
    configFile = config + QStringLiteral("/Tarnholm/Velumo v2.0.conf");
    {
        QSettings settings(configFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Velumo/numFolders"), 1);
        settings.setValue(QStringLiteral("Velumo/folder0"), photos);
    }
    QVERIFY(apptest::programEnvironment(root.path(), &environment));

    // First run: load, colour sort, save.
    QProcess first;
    QVERIFY(startProgram(first));
    QTRY_VERIFY_WITH_TIMEOUT(!sortEntryFile().isEmpty(), apptest::programWait(60000));
    const QString entry = sortEntryFile();
    const QString index = QDir(sortCacheDir).filePath(QStringLiteral("mastercache.vls"));
    // The index is written after the entry file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(index).exists()
                                 && QFileInfo(index).lastModified() >= QFileInfo(entry).lastModified(),
                             apptest::programWait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(quiet.poll(), apptest::programWait(60000));
    first.terminate();
    QVERIFY(first.waitForFinished(apptest::programWait(20000)));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    {
        QSettings settings(configFile, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Velumo/numFolders")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("Velumo/folder0")).toString(), photos);
        QVERIFY(settings.contains(QStringLiteral("MainWindow/geometry")));
    }

    QFile entryFile(entry);
    QVERIFY(entryFile.open(QIODevice::ReadOnly));
    const QByteArray arrangement = entryFile.readAll();
    entryFile.close();
    const QDateTime entryStamp = QFileInfo(entry).lastModified();

    // Second run, watched: the entry file must be read and nothing written.
    inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(inotifyFd >= 0);
    QVERIFY(inotify_add_watch(inotifyFd, QFile::encodeName(sortCacheDir).constData(),
                              IN_ACCESS | IN_CLOSE_NOWRITE | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE
                                  | IN_MOVED_TO | IN_DELETE)
            >= 0);
    QProcess second;
    QVERIFY(startProgram(second));
    const QString entryName = QFileInfo(entry).fileName();
    QTRY_VERIFY_WITH_TIMEOUT((drainEvents(), readNames.contains(entryName)), apptest::programWait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(quiet.poll(), apptest::programWait(60000));
    drainEvents();
    second.terminate();
    QVERIFY(second.waitForFinished(apptest::programWait(20000)));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    drainEvents();
    ::close(inotifyFd);

    QVERIFY2(writtenNames.isEmpty(), qPrintable(writtenNames.join(QLatin1Char(' '))));
    QVERIFY(entryFile.open(QIODevice::ReadOnly));
    QCOMPARE(entryFile.readAll(), arrangement);
    QCOMPARE(QFileInfo(entry).lastModified(), entryStamp);
    // The load had completed when the window closed: its folder was remembered.
    QSettings settings(configFile, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Velumo/numFolders")).toInt(), 1);
}

QTEST_GUILESS_MAIN(tst_endToEnd)
#include "tst_endtoend.moc"
