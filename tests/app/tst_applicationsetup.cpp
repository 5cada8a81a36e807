/*
 * Tests the start-up helpers of applicationSetup: the choice of translation, the plugin path and
 * image limit, the program's identity, the display check and the sizes of the built-in pictures.
 * Most tests are table driven: a _data method fills the rows, and Qt Test runs the method of the
 * same name once per row, which fetches its columns by name. A column's name and type must
 * therefore agree in both methods. The translator, library paths and names live in
 * QCoreApplication and outlast a single test; only the translator is taken out again.
 */
#include "app/applicationsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class tst_ApplicationSetup : public QObject
{
    Q_OBJECT

private slots:
    void translationRule_data();
    void translationRule();
    void installedTranslationFollowsLanguage_data();
    void installedTranslationFollowsLanguage();
    void pluginPathKeepsJpegAndGif();
    void identity();
    void displayIsRequired_data();
    void displayIsRequired();
    void resourcesHaveTheirSizes_data();
    void resourcesHaveTheirSizes();
};

void tst_ApplicationSetup::translationRule_data()
{
    QTest::addColumn<QStringList>("qmFiles");
    QTest::addColumn<QStringList>("qmFolders");
    QTest::addColumn<bool>("translated");
    QTest::newRow("no translation file") << QStringList() << QStringList() << false;
    QTest::newRow("exactly one") << QStringList({"velumo_de.qm"}) << QStringList() << true;
    // Two candidates load nothing: the rule has no preference, so it gives up rather than pick
    // one.
    QTest::newRow("two files") << QStringList({"velumo_de.qm", "velumo_fr.qm"}) << QStringList() << false;
    QTest::newRow("one file beside a folder named like one")
        << QStringList({"velumo_de.qm"}) << QStringList({"folder.qm"}) << true;
    QTest::newRow("only a folder named like one") << QStringList() << QStringList({"folder.qm"}) << false;
}

void tst_ApplicationSetup::translationRule()
{
    QFETCH(QStringList, qmFiles);
    QFETCH(QStringList, qmFolders);
    QFETCH(bool, translated);

    // A fresh folder for each row, so that files of an earlier row are not counted.
    QTemporaryDir dir;
    // Every name gets the same content, so only the number and kind of entries decide the result.
    // The macro must be a string literal, as it is joined to the path at compile time.
    const QString fixture = QStringLiteral(VELUMO_TEST_DATA_DIR "/translation/velumo_test.qm");
    for (const QString &name : qmFiles)
        QVERIFY(QFile::copy(fixture, dir.filePath(name)));
    for (const QString &name : qmFolders)
        QVERIFY(QDir(dir.path()).mkdir(name));

    QTranslator translator;
    QCOMPARE(applicationSetup::loadTranslation(translator, dir.path()), translated);
    if (translated)
        QCoreApplication::installTranslator(&translator);
    // translate() hands back the source text when no installed translator knows it, which is what
    // the untranslated rows expect. Context and text must match the entry in the fixture.
    const QString title = QCoreApplication::translate("velumoMainWindow", "Velumo v2.0");
    // Taken out before the comparison, because a failing QCOMPARE leaves the function at once.
    // Harmless in rows that installed nothing.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(title, translated ? QStringLiteral("Velumo Testsprache") : QStringLiteral("Velumo v2.0"));
}

void tst_ApplicationSetup::installedTranslationFollowsLanguage_data()
{
    QTest::addColumn<QStringList>("qmFiles");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("translated");
    QTest::newRow("the user's language") << QStringList({"velumo_de.qm"}) << "de_DE" << true;
    QTest::newRow("a regional variant falls back to the language") << QStringList({"velumo_de.qm"}) << "de_AT" << true;
    QTest::newRow("another language") << QStringList({"velumo_de.qm"}) << "fr_FR" << false;
    // Several files are no obstacle here, unlike in translationRule: the locale decides, so de_CH
    // takes velumo_de.qm and passes over velumo_fr.qm.
    QTest::newRow("several shipped") << QStringList({"velumo_fr.qm", "velumo_de.qm"}) << "de_CH" << true;
    QTest::newRow("none shipped") << QStringList() << "de_DE" << false;
}

void tst_ApplicationSetup::installedTranslationFollowsLanguage()
{
    QFETCH(QStringList, qmFiles);
    QFETCH(QString, locale);
    QFETCH(bool, translated);

    QTemporaryDir prefix;
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString dir = applicationSetup::installedTranslationsDir(bin);
    // Compared as text, so the result must come without a "bin/.." left in it. Neither folder
    // exists yet at this point.
    QCOMPARE(dir, prefix.filePath(QStringLiteral("share/velumo/translations")));
    // QFile::copy makes no folders, so the whole path has to be there first.
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(dir));
    const QString fixture = QStringLiteral(VELUMO_TEST_DATA_DIR "/translation/velumo_test.qm");
    for (const QString &name : qmFiles)
        QVERIFY(QFile::copy(fixture, QDir(dir).filePath(name)));

    QTranslator translator;
    QCOMPARE(applicationSetup::loadInstalledTranslation(translator, dir, QLocale(locale)), translated);
}

void tst_ApplicationSetup::pluginPathKeepsJpegAndGif()
{
    // An empty folder stands in for the program's own: it must be searched first, yet jpeg and gif
    // must still be found although it holds no plugins.
    QTemporaryDir exeDir;
    applicationSetup::setPluginPath(exeDir.path());
    const QStringList paths = QCoreApplication::libraryPaths();
    QVERIFY(!paths.isEmpty());
    QCOMPARE(paths.first(), exeDir.path());
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    QVERIFY2(formats.contains("jpeg") && formats.contains("gif"), formats.join(' ').constData());

    applicationSetup::raiseImageAllocationLimit();
    // The limit counts megabytes. A higher value passes too, but 0, which in Qt means no limit,
    // would fail.
    QVERIFY(QImageReader::allocationLimit() >= 1024);
}

void tst_ApplicationSetup::displayIsRequired_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value, set in an empty environment
    QTest::addColumn<bool>("bStarts");
    QTest::newRow("nothing") << QStringList() << false;
    // A variable that is set but empty counts as missing.
    QTest::newRow("empty display") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << false;
    QTest::newRow("unrelated variables") << QStringList{"HOME=/tmp", "XDG_SESSION_TYPE=x11"} << false;
    QTest::newRow("X display") << QStringList{"DISPLAY=:0"} << true;
    QTest::newRow("Wayland display") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << true;
    // A chosen platform is enough without either display variable.
    QTest::newRow("platform chosen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
}

void tst_ApplicationSetup::displayIsRequired()
{
    QFETCH(QStringList, variables);
    QFETCH(bool, bStarts);
    // Starts empty instead of copying the system's environment, so the display of the machine
    // running the test cannot change the outcome.
    QProcessEnvironment environment;
    // "DISPLAY=:0" becomes "DISPLAY" and ":0". The second section has no end, so a value
    // containing "=" would stay whole, and "DISPLAY=" gives an empty value.
    for (const QString &variable : std::as_const(variables))
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    const QString message = applicationSetup::missingDisplayMessage(environment);
    if (bStarts)
        QVERIFY2(message.isEmpty(), qPrintable(message));
    else
        QCOMPARE(message, QStringLiteral("velumo: no display found: set DISPLAY or WAYLAND_DISPLAY"));
}

void tst_ApplicationSetup::identity()
{
    applicationSetup::setIdentity();
    // QSettings derives its storage place from these names, so changing one would leave existing
    // settings unfound.
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Tarnholm"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Velumo v2.0"));
    QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
}

void tst_ApplicationSetup::resourcesHaveTheirSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const QSize icon(16, 16);
    QTest::newRow("app icon") << ":/velumoIcon" << icon;
    QTest::newRow("about picture") << ":/about2" << QSize(570, 345);
    QTest::newRow("splash") << ":/splash" << QSize(532, 345);
    QTest::newRow("load failure") << ":/loadFailureImage" << QSize(128, 128);
    QTest::newRow("hand cursor") << ":/handCursor" << icon;
    QTest::newRow("grab cursor") << ":/handGrabCursor" << QSize(15, 15);
    // Each name serves as both row title and resource path: "resetIcon" is looked up as
    // ":/resetIcon".
    for (const char *name : {"backgroundColorIcon", "sphereIcon", "planeIcon", "sortByNameIcon",
                             "sortBySizeIcon", "sortByDateIcon", "sortByDateTakenIcon", "sortByColorIcon",
                             "resetIcon",
                             "zoomOrigSizeIcon", "zoomInIcon", "zoomOutIcon", "zoomFitWindowIcon",
                             "rotateCWIcon", "rotateCCWIcon"})
        QTest::newRow(name) << QStringLiteral(":/") + QLatin1String(name) << icon;
}

void tst_ApplicationSetup::resourcesHaveTheirSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    // A missing or unreadable resource gives a null image; checking this first makes the failure
    // name the path instead of reporting a wrong size.
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
}

// Creates a QCoreApplication only, so the tests run without a display. QImage works that way,
// whereas QPixmap would need a GUI application.
QTEST_GUILESS_MAIN(tst_ApplicationSetup)
#include "tst_applicationsetup.moc"
