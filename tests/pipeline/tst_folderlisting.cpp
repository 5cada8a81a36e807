/*
 * Writes files into temporary folders, adds these to a FolderSet and compares the names it lists,
 * order included, with expected lists. A FolderSet reads a folder in addFolder() and again in
 * rescanFolder(), so the flag for RAW files beside a JPEG has to be set before one of these calls
 * to have an effect. listed() fetches the names and sortedByCodeUnits() puts expected names into
 * the order of the set.
 */
#include "pairfixtures.h"
#include "pipeline/folderset.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// What the folder set lists of a real folder: every image extension in any
// case, and RAW + JPEG pairs once unless the RAW files are to show too.
class tst_folderListing : public QObject
{
    Q_OBJECT

private slots:
    void everyExtensionInAnyCase_data();
    void everyExtensionInAnyCase();
    void rawBesideJpeg_data();
    void rawBesideJpeg();
    void flagTakesEffectOnRescan();
};

namespace {

// Keeps the order of the set, so comparing the result checks the sorting too. A folder the set
// does not know gives an empty list.
QStringList listed(const FolderSet &set, const QString &folder)
{
    QStringList names;
    for (const QFileInfo &file : set.folders().value(folder))
        names << file.fileName();
    return names;
}

// Compares by character code, independent of the locale, which puts capitals before small letters:
// "C.CR2" comes before "c.JPG".
QStringList sortedByCodeUnits(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return names;
}

} // namespace

void tst_folderListing::everyExtensionInAnyCase_data()
{
    QTest::addColumn<QString>("extension");
    const QStringList extensions{"jpg", "jpeg", "png",  "gif", "bmp",  "pbm",
                                 "pgm", "ppm",  "xbm",  "xpm", "heic", "heif",
                                 "hif", "avif", "webp", "jxl", "tif",  "tiff"};
    // The RAW extensions come from the program's own list, so one that is added there is tested
    // without a change here.
    for (const QString &extension : extensions + rawPairs::rawExtensions())
        QTest::addRow("%s", qPrintable(extension)) << extension;
}

void tst_folderListing::everyExtensionInAnyCase()
{
    QFETCH(QString, extension);
    QString mixed = extension;
    // Only the first letter is raised, so "jpg" is tested as "Jpg" besides "jpg" and "JPG".
    mixed[0] = mixed.at(0).toUpper();
    const QStringList names{QStringLiteral("lower.") + extension,
                            QStringLiteral("upper.") + extension.toUpper(),
                            QStringLiteral("mixed.") + mixed};
    QTemporaryDir tmp;
    QVERIFY(
        pairTest::writeFiles(tmp.path(), names + QStringList{"notes.txt", "clip.mp4", "edit.xmp"}));
    // A folder whose name ends like an image must not be listed as one.
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("folder.") + extension));
    FolderSet set;
    set.addFolder(tmp.path());
    QCOMPARE(listed(set, tmp.path()), sortedByCodeUnits(names));
    for (const QString &name : names)
        QVERIFY2(QDir::match(set.nameFilters(), name), qPrintable(name));
}

void tst_folderListing::rawBesideJpeg_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pairedOnce"); // listed with the RAW files of pairs left out
    QTest::newRow("camera pairs") << QStringList{"IMG_1.CR2", "IMG_1.JPG", "IMG_2.CR2", "IMG_2.JPG"}
                                  << QStringList{"IMG_1.JPG", "IMG_2.JPG"};
    QTest::newRow("a RAW alone") << QStringList{"IMG_1.CR2", "IMG_1.JPG", "IMG_3.CR2"}
                                 << QStringList{"IMG_1.JPG", "IMG_3.CR2"};
    // One JPEG hides both RAW files of its base name, and b.png is not affected.
    QTest::newRow("CR2 and DNG of one jpeg")
        << QStringList{"a.CR2", "a.dng", "a.jpeg", "b.png"} << QStringList{"a.jpeg", "b.png"};
    // Base names are compared with case, so "c" and "C" are no pair and both files stay.
    QTest::newRow("base names differ in case")
        << QStringList{"c.JPG", "C.CR2"} << QStringList{"C.CR2", "c.JPG"};
    // The base names ".d" and "d" differ, so d.CR2 is not hidden by a JPEG that is not listed
    // itself.
    QTest::newRow("hidden JPEG") << QStringList{".d.JPG", ".d.CR2", "d.CR2"}
                                 << QStringList{"d.CR2"};
    // A HEIC file does not hide the RAW file of the same name.
    QTest::newRow("no pairs") << QStringList{"e.heic", "e.CR2", "f.webp"}
                              << QStringList{"e.CR2", "e.heic", "f.webp"};
}

void tst_folderListing::rawBesideJpeg()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, pairedOnce);
    QTemporaryDir tmp;
    QVERIFY(pairTest::writeFiles(tmp.path(), names));
    QStringList visible;
    for (const QString &name : names) {
        // Hidden files are not listed with either setting, so they are dropped from the
        // expectation.
        if (!name.startsWith(QLatin1Char('.')))
            visible << name;
    }

    FolderSet set;
    QVERIFY(!set.showsRawBesideJpeg());
    set.addFolder(tmp.path());
    QCOMPARE(listed(set, tmp.path()), pairedOnce);
    QCOMPARE(set.fileCount(), unsigned(pairedOnce.size()));

    FolderSet both;
    both.setShowRawBesideJpeg(true);
    QVERIFY(both.showsRawBesideJpeg());
    both.addFolder(tmp.path());
    QCOMPARE(listed(both, tmp.path()), sortedByCodeUnits(visible));
    QCOMPARE(both.fileCount(), unsigned(visible.size()));
}

// The flag is read when a folder is listed; the folder's key stays, so its
// caches are found again.
void tst_folderListing::flagTakesEffectOnRescan()
{
    QTemporaryDir tmp;
    QVERIFY(pairTest::writeFiles(tmp.path(), {"IMG_1.CR2", "IMG_1.JPG", "IMG_2.NEF"}));
    FolderSet set;
    set.addFolder(tmp.path());
    const QString key = set.folderKey();
    QCOMPARE(listed(set, tmp.path()), QStringList({"IMG_1.JPG", "IMG_2.NEF"}));

    set.setShowRawBesideJpeg(true);
    // Setting the flag alone leaves the list as it was; it changes only after the rescan.
    QCOMPARE(listed(set, tmp.path()), QStringList({"IMG_1.JPG", "IMG_2.NEF"}));
    set.rescanFolder(tmp.path());
    QCOMPARE(listed(set, tmp.path()), QStringList({"IMG_1.CR2", "IMG_1.JPG", "IMG_2.NEF"}));
    QCOMPARE(set.fileCount(), 3u);

    set.setShowRawBesideJpeg(false);
    set.rescanFolder(tmp.path());
    QCOMPARE(listed(set, tmp.path()), QStringList({"IMG_1.JPG", "IMG_2.NEF"}));
    QCOMPARE(set.fileCount(), 2u);
    QCOMPARE(set.folderKey(), key);
}

QTEST_GUILESS_MAIN(tst_folderListing)
#include "tst_folderlisting.moc"
