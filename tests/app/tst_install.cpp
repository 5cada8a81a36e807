/*
 * Installs the build into a temporary prefix once, in initTestCase(), and then examines the
 * result. The table-driven tests check that the expected files are present, that the icons have
 * their stated sizes and that the desktop entry and metainfo pass external checkers. The last test
 * starts the installed program with its own folder closed to new caches and waits for them to
 * appear under a private cache folder. It runs after the others and changes the bin folder.
 */
#include "apptesthelpers.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// `cmake --install` of this build into a temporary prefix: what lands there,
// whether the desktop's own checkers accept it, and whether the installed
// program, unable to keep its caches beside itself, keeps them per user.
class tst_install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopCheckersAccept_data();
    void desktopCheckersAccept();
    void installedProgramCachesPerUser();

private:
    QTemporaryDir prefix;
};

void tst_install::initTestCase()
{
    QVERIFY(prefix.isValid());
    QProcess install;
    // Merged so that the text shown on failure holds cmake's errors along with its normal output.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(VELUMO_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(VELUMO_BUILD_DIR), QStringLiteral("--prefix"),
                   prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void tst_install::installedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("iconSize"); // 0: not an icon
    QTest::newRow("program") << "bin/velumo" << 0;
    QTest::newRow("desktop entry") << "share/applications/velumo.desktop" << 0;
    QTest::newRow("metainfo") << "share/metainfo/example.tarnholm.velumo.metainfo.xml" << 0;
    // Both %1 marks are filled by the one arg(), so 22 gives
    // share/icons/hicolor/22x22/apps/velumo.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size)))
            << QStringLiteral("share/icons/hicolor/%1x%1/apps/velumo.png").arg(size) << size;
}

void tst_install::installedFiles()
{
    QFETCH(QString, file);
    QFETCH(int, iconSize);
    const QFileInfo info(prefix.filePath(file));
    QVERIFY2(info.isFile(), qPrintable(file));
    if (file.startsWith(QStringLiteral("bin/")))
        QVERIFY(info.isExecutable());
    if (iconSize > 0) {
        const QImage icon(info.filePath());
        // An unreadable file gives a null image of size 0 x 0, so this also catches a broken icon.
        QCOMPARE(icon.size(), QSize(iconSize, iconSize));
        QVERIFY(icon.hasAlphaChannel());
    }
}

void tst_install::desktopCheckersAccept_data()
{
    QTest::addColumn<QString>("checker");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate" << QStringList{prefix.filePath("share/applications/velumo.desktop")};
    // With --no-net the result does not depend on the network, as links in the metainfo are not
    // fetched.
    QTest::newRow("appstreamcli validate")
        << "appstreamcli"
        << QStringList{"validate", "--no-net", prefix.filePath("share/metainfo/example.tarnholm.velumo.metainfo.xml")};
}

void tst_install::desktopCheckersAccept()
{
    QFETCH(QString, checker);
    QFETCH(QStringList, arguments);
    const QString program = QStandardPaths::findExecutable(checker);
    // A missing checker fails the test instead of skipping it.
    QVERIFY2(!program.isEmpty(), qPrintable(checker + QStringLiteral(" is not installed (scripts/common.sh)")));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
    // Warnings fail neither checker, but they are faults all the same.
    QVERIFY2(!output.contains("W: ") && !output.contains("E: ") && !output.contains("warning"),
             output.constData());
}

void tst_install::installedProgramCachesPerUser()
{
    QTemporaryDir run;
    QVERIFY(run.isValid());
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    // An unwritable folder keeps the caches out; root writes anywhere, so for
    // root plain files of the caches' names do the same.
    const bool bRoot = ::geteuid() == 0;
    if (bRoot) {
        for (const char *name : {"thumbscache", "sortcache"}) {
            // Opening for writing creates an empty file, and no folder of the same name can then
            // be made.
            QFile blocker(QDir(bin).filePath(QString::fromLatin1(name)));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
    } else {
        // Read and execute permission stay, as the program must still be found and started from
        // bin.
        QVERIFY(QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QString photos = run.filePath(QStringLiteral("photos"));
    QVERIFY(apptest::writePictures(photos, 3));
    // The program's user cache has to be this folder inside run, as arranged by
    // programEnvironment(), because both paths awaited below start from it.
    const QString cache = run.filePath(QStringLiteral("cache"));
    QProcessEnvironment environment;
    QVERIFY(apptest::programEnvironment(run.path(), &environment));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QDir(bin).filePath(QStringLiteral("velumo")), {photos});
    QVERIFY(process.waitForStarted(apptest::programWait(10000)));
    // The arrangement is stored once the load and the colour sort are done.
    const QDir userSortCache(cache + QStringLiteral("/Tarnholm/Velumo v2.0/sortcache"));
    const QDir userThumbsCache(cache + QStringLiteral("/Tarnholm/Velumo v2.0/thumbscache"));
    // The index is written after its entry file, so once it exists the cs*.vls check after the
    // exit can expect an entry. The thumbnail cache is awaited separately.
    QTRY_VERIFY_WITH_TIMEOUT(userSortCache.exists(QStringLiteral("mastercache.vls")), apptest::programWait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(userThumbsCache.exists(QStringLiteral("mastercache.vlt")), apptest::programWait(60000));
    // Sends SIGTERM, which must lead to an orderly end with exit code 0.
    process.terminate();
    QVERIFY(process.waitForFinished(apptest::programWait(20000)));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!userSortCache.entryList({QStringLiteral("cs*.vls")}, QDir::Files).isEmpty());
    // Write permission is restored because QTemporaryDir could not remove the files from an
    // unwritable bin when prefix is destroyed.
    if (!bRoot)
        QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QTEST_GUILESS_MAIN(tst_install)
#include "tst_install.moc"
