/*
 * Checks how rawPairs tells RAW and JPEG files apart by name, which RAWs it drops from a listing
 * because a JPEG stands for them, and which RAWs it finds for a given JPEG. The name checks need
 * no files. The other tests write theirs into a temporary folder of their own, so no test depends
 * on another. A pair means the same folder and the same base name, compared with case, while the
 * case of the extension does not matter.
 */
#include "pairfixtures.h"
#include "pipeline/rawpairs.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// The rule that shows a RAW + JPEG pair once: on names in real folders.
class tst_rawPairs : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void withoutPairedRaws_data();
    void withoutPairedRaws();
    void keepsListingOrder();
    void companionRawFiles_data();
    void companionRawFiles();
    void companionsOfManyJpegs();
};

void tst_rawPairs::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bRaw");
    QTest::addColumn<bool>("bJpeg");
    // Rows are made from the list rawPairs itself gives, so an extension added there is tested in
    // both cases without a change here. The list holds extensions without their dot.
    for (const QString &extension : rawPairs::rawExtensions()) {
        QTest::addRow("%s lower", qPrintable(extension))
            << QStringLiteral("a.") + extension << true << false;
        QTest::addRow("%s upper", qPrintable(extension))
            << QStringLiteral("a.") + extension.toUpper() << true << false;
    }
    QTest::newRow("mixed-case raw") << "IMG_1.Cr2" << true << false;
    QTest::newRow("jpg") << "a.jpg" << false << true;
    QTest::newRow("JPEG") << "a.JPEG" << false << true;
    QTest::newRow("mixed-case jpeg") << "a.JpEg" << false << true;
    // Only what follows the last dot counts: a.cr2.png is neither kind, while a.jpg.CR2 is a RAW.
    QTest::newRow("raw extension inside the name") << "a.cr2.png" << false << false;
    QTest::newRow("jpeg extension inside the name") << "a.jpg.CR2" << true << false;
    // Without a dot the whole name is a base name, even when it spells an extension.
    QTest::newRow("no extension") << "cr2" << false << false;
    QTest::newRow("dot alone") << "a." << false << false;
    QTest::newRow("jpe is no jpeg") << "a.jpe" << false << false;
    QTest::newRow("tiff is no raw") << "a.tif" << false << false;
    QTest::newRow("heic is no raw") << "a.heic" << false << false;
    // The extension has to match as a whole; beginning with a known one is not enough.
    QTest::newRow("longer extension") << "a.cr22" << false << false;
}

void tst_rawPairs::kinds()
{
    QFETCH(QString, name);
    QFETCH(bool, bRaw);
    QFETCH(bool, bJpeg);
    QCOMPARE(rawPairs::isRawFileName(name), bRaw);
    QCOMPARE(rawPairs::isJpegFileName(name), bJpeg);
    // The folder has a dot in its name too, and must not change the answer. It need not exist, as
    // only the name is looked at.
    QCOMPARE(rawPairs::isRawFileName(QStringLiteral("/some/folder.d/") + name), bRaw);
}

// "names" is both what gets written and the order of the listing; "kept" is what must remain, in
// that same order.
void tst_rawPairs::withoutPairedRaws_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("CR2 beside JPG")
        << QStringList{"IMG_0001.CR2", "IMG_0001.JPG"} << QStringList{"IMG_0001.JPG"};
    QTest::newRow("NEF beside jpg")
        << QStringList{"DSC_1.NEF", "DSC_1.jpg"} << QStringList{"DSC_1.jpg"};
    QTest::newRow("arw beside jpeg") << QStringList{"a.arw", "a.jpeg"} << QStringList{"a.jpeg"};
    QTest::newRow("dng beside JPEG") << QStringList{"b.dng", "b.JPEG"} << QStringList{"b.JPEG"};
    QTest::newRow("mixed-case extensions") << QStringList{"c.Rw2", "c.JpG"} << QStringList{"c.JpG"};
    QTest::newRow("a RAW alone") << QStringList{"d.CR2", "e.JPG"} << QStringList{"d.CR2", "e.JPG"};
    // A RAW is dropped only for a JPEG, never for another RAW, so both stay.
    QTest::newRow("only RAWs") << QStringList{"f.CR2", "f.DNG"} << QStringList{"f.CR2", "f.DNG"};
    QTest::newRow("two RAWs of one JPEG")
        << QStringList{"g.CR2", "g.DNG", "g.JPG"} << QStringList{"g.JPG"};
    // JPEGs are never dropped: one RAW goes, and both JPEGs of its base name stay.
    QTest::newRow("JPG and jpeg of one RAW")
        << QStringList{"h.jpeg", "h.jpg", "h.orf"} << QStringList{"h.jpeg", "h.jpg"};
    QTest::newRow("base names differ in case")
        << QStringList{"IMG_2.JPG", "img_2.CR2"} << QStringList{"IMG_2.JPG", "img_2.CR2"};
    QTest::newRow("several dots, same base")
        << QStringList{"trip.day1.CR2", "trip.day1.jpg"} << QStringList{"trip.day1.jpg"};
    // The base name reaches to the last dot, so trip.day1.jpg has the base trip.day1 and does not
    // match trip.
    QTest::newRow("several dots, base shorter")
        << QStringList{"trip.CR2", "trip.day1.jpg"} << QStringList{"trip.CR2", "trip.day1.jpg"};
    // The RAW's base name is x.jpg and the JPEG's is x, so they are no pair although one name
    // contains the other.
    QTest::newRow("JPEG name inside the RAW's")
        << QStringList{"x.jpg", "x.jpg.CR2"} << QStringList{"x.jpg", "x.jpg.CR2"};
    QTest::newRow("hidden pair") << QStringList{".h.CR2", ".h.JPG"} << QStringList{".h.JPG"};
    // The leading dot belongs to the base name: .k and k differ.
    QTest::newRow("hidden JPEG, visible RAW")
        << QStringList{".k.JPG", "k.CR2"} << QStringList{".k.JPG", "k.CR2"};
    QTest::newRow("a PNG hides no RAW")
        << QStringList{"m.CR2", "m.png"} << QStringList{"m.CR2", "m.png"};
    QTest::newRow("a HEIC hides no RAW")
        << QStringList{"n.CR2", "n.heic"} << QStringList{"n.CR2", "n.heic"};
    QTest::newRow("a TIFF is no RAW")
        << QStringList{"p.jpg", "p.tif"} << QStringList{"p.jpg", "p.tif"};
    // One JPEG must hide a RAW of each known extension at once, leaving only itself.
    QStringList everyRaw{QStringLiteral("all.JPG")};
    for (const QString &extension : rawPairs::rawExtensions())
        everyRaw << QStringLiteral("all.") + extension.toUpper();
    QTest::newRow("every RAW extension") << everyRaw << QStringList{"all.JPG"};
}

void tst_rawPairs::withoutPairedRaws()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, kept);
    QTemporaryDir tmp;
    // The entries are made from files that exist, so the result holds for real listings and not
    // only for names.
    QVERIFY(pairTest::writeFiles(tmp.path(), names));
    QFileInfoList listing;
    for (const QString &name : names)
        listing << QFileInfo(tmp.filePath(name));
    QStringList shown;
    for (const QFileInfo &file : rawPairs::withoutPairedRaws(listing))
        shown << file.fileName();
    // Compares whole lists, so a wrong order fails as well as a wrong choice.
    QCOMPARE(shown, kept);
}

// The listing comes sorted and stays so; a pair in another folder pairs
// nothing here.
void tst_rawPairs::keepsListingOrder()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("other")));
    QVERIFY(pairTest::writeFiles(tmp.path(), {"b.CR2", "a.jpg", "c.jpg", "a.CR2", "z.NEF"}));
    QVERIFY(pairTest::writeFiles(tmp.filePath(QStringLiteral("other")), {"z.jpg"}));
    // Deliberately not in name order, so a result that had been sorted again would fail. a.CR2
    // also stands before a.jpg, which means a RAW has to be dropped even when its JPEG comes later
    // in the listing.
    const QFileInfoList listing{
        QFileInfo(tmp.filePath("z.NEF")), QFileInfo(tmp.filePath("c.jpg")),
        QFileInfo(tmp.filePath("a.CR2")), QFileInfo(tmp.filePath("b.CR2")),
        QFileInfo(tmp.filePath("a.jpg")), QFileInfo(tmp.filePath("other/z.jpg"))};
    const QFileInfoList kept = rawPairs::withoutPairedRaws(listing);
    QStringList shown;
    for (const QFileInfo &file : kept)
        shown << file.filePath();
    // Full paths are compared to tell the two folders apart. Only a.CR2 is gone; z.NEF stays
    // because z.jpg lies in other.
    QCOMPARE(shown,
             QStringList({tmp.filePath("z.NEF"), tmp.filePath("c.jpg"), tmp.filePath("b.CR2"),
                          tmp.filePath("a.jpg"), tmp.filePath("other/z.jpg")}));
}

// Each row writes "names" into a fresh folder and asks for the RAWs of "jpeg"; a name ending in a
// slash becomes a folder instead of a file.
void tst_rawPairs::companionRawFiles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("jpeg");
    QTest::addColumn<QStringList>("companions");
    QTest::newRow("one RAW") << QStringList{"IMG_1.CR2", "IMG_1.JPG", "IMG_2.CR2"} << "IMG_1.JPG"
                             << QStringList{"IMG_1.CR2"};
    // The answer is sorted by name, so g.CR2 comes before g.DNG although it was written after it.
    QTest::newRow("two RAWs, by name")
        << QStringList{"g.DNG", "g.CR2", "g.jpeg"} << "g.jpeg" << QStringList{"g.CR2", "g.DNG"};
    QTest::newRow("none") << QStringList{"a.jpg", "b.CR2"} << "a.jpg" << QStringList();
    QTest::newRow("base differs in case")
        << QStringList{"A.jpg", "a.CR2"} << "A.jpg" << QStringList();
    QTest::newRow("several dots") << QStringList{"t.1.jpg", "t.1.nef", "t.nef"} << "t.1.jpg"
                                  << QStringList{"t.1.nef"};
    QTest::newRow("a PNG has none") << QStringList{"p.png", "p.CR2"} << "p.png" << QStringList();
    // A RAW is no companion of a JPEG that is not there, even when the base names match.
    QTest::newRow("the JPEG gone") << QStringList{"q.CR2"} << "q.jpg" << QStringList();
    // This differs from withoutPairedRaws, which does pair hidden files when the listing contains
    // them.
    QTest::newRow("hidden files are not looked at")
        << QStringList{".r.jpg", ".r.CR2"} << ".r.jpg" << QStringList();
    QTest::newRow("a folder of a RAW's name")
        << QStringList{"s.jpg", "s.CR2/"} << "s.jpg" << QStringList();
}

void tst_rawPairs::companionRawFiles()
{
    QFETCH(QStringList, names);
    QFETCH(QString, jpeg);
    QFETCH(QStringList, companions);
    QTemporaryDir tmp;
    for (const QString &name : names) {
        // The slash only marks a folder in the table and is cut off before mkdir.
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(tmp.path()).mkdir(name.chopped(1)));
        else
            QVERIFY(pairTest::writeFile(tmp.filePath(name)));
    }
    QStringList expected;
    for (const QString &name : companions)
        expected << tmp.filePath(name);
    // The companions come back as full paths, and their order is compared too.
    QCOMPARE(rawPairs::companionRawFiles(tmp.filePath(jpeg)), expected);
}

// Asks for many files at once, across two folders that both hold a 1.jpg. The answer maps the path
// of a JPEG to the paths of its RAWs.
void tst_rawPairs::companionsOfManyJpegs()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("b")));
    QVERIFY(
        pairTest::writeFiles(tmp.path(), {"1.jpg", "1.CR2", "2.jpg", "3.JPG", "3.nef", "3.DNG"}));
    QVERIFY(pairTest::writeFiles(tmp.filePath("b"), {"1.jpg", "1.ARW", "9.CR2"}));
    const QHash<QString, QStringList> companions = rawPairs::companionRawFiles(
        {tmp.filePath("1.jpg"), tmp.filePath("2.jpg"), tmp.filePath("3.JPG"),
         tmp.filePath("b/1.jpg"), tmp.filePath("1.CR2")});
    // Five paths go in and three entries come out: 2.jpg has no RAW, and 1.CR2 is no JPEG itself,
    // so neither gets an entry, not even an empty one.
    QCOMPARE(companions.size(), 3);
    QCOMPARE(companions.value(tmp.filePath("1.jpg")), QStringList{tmp.filePath("1.CR2")});
    QCOMPARE(companions.value(tmp.filePath("3.JPG")),
             QStringList({tmp.filePath("3.DNG"), tmp.filePath("3.nef")}));
    // Only the RAW in b counts; 1.CR2 in the folder above has the same base name but belongs to
    // the other 1.jpg.
    QCOMPARE(companions.value(tmp.filePath("b/1.jpg")), QStringList{tmp.filePath("b/1.ARW")});
}

// Names and files need no window system, so a plain core application is enough.
QTEST_GUILESS_MAIN(tst_rawPairs)
#include "tst_rawpairs.moc"
