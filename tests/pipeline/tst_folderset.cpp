/*
 * Checks FolderSet against real folders that each test builds in its own QTemporaryDir. touch()
 * puts one-byte files there, the set scans the folder, and names() cuts the listing down to bare
 * file names in their order, so content and order are compared together. Several tests follow the
 * bookkeeping of chosen against loaded folders, on which needsLoad() and the snapshot depend. Two
 * tests use a reference in place of fixed values: QDir's own filtering, and a second set filled
 * one folder at a time. One test changes the set from a second thread while snapshots are taken.
 */
#include "pipeline/folderset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// QVERIFY returns from the function it stands in, so a failed open ends touch() alone: the calling
// test is marked as failed but runs on.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Keeps the order of the listing, so a comparison with a fixed list also checks the sorting.
QStringList names(const QFileInfoList &files)
{
    QStringList out;
    for (const QFileInfo &fi : files)
        out << fi.fileName();
    return out;
}

} // namespace

class tst_FolderSet : public QObject
{
    Q_OBJECT

private slots:
    void listsImageFilesOnly();
    void ordersByCodeUnits();
    void ignoresMissingAndRepeatedFolders();
    // Qt Test calls needsLoad_data() first and then runs needsLoad() once for each row it added.
    void needsLoad_data();
    void needsLoad();
    void folderKeyAndFirstFolder();
    void rescanAfterDeletingFiles();
    void snapshotIsTakenAtOnce();
    void nameFiltersMatchAsTheToolkitDoes();
    void manyFoldersAtOnce_data();
    void manyFoldersAtOnce();
};

void tst_FolderSet::listsImageFilesOnly()
{
    QTemporaryDir tmp;
    // Upper and mixed case endings count as images, while the hidden file and the two other
    // endings must be left out.
    for (const char *name : {"a.JPG", "b.jpeg", "c.txt", "d.psd", ".hidden.jpg", "f.Png"})
        touch(tmp.filePath(QString::fromLatin1(name)));
    // A folder with an image ending is no image file, so e.png must not be listed.
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("e.png")));
    // A link to a file is listed under its own name, which makes g.jpg the fourth file.
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("a.JPG")), tmp.filePath(QStringLiteral("g.jpg"))));
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("sub")));
    // Files of subfolders do not count: the scan stays in the folder it was given.
    touch(tmp.filePath(QStringLiteral("sub/h.jpg")));

    FolderSet set;
    set.addFolder(tmp.path());
    QCOMPARE(names(set.folders().value(tmp.path())),
             QStringList({QStringLiteral("a.JPG"), QStringLiteral("b.jpeg"),
                          QStringLiteral("f.Png"), QStringLiteral("g.jpg")}));
    QCOMPARE(set.fileCount(), 4u);
    QCOMPARE(set.nameFilters(), FolderSet::defaultNameFilters());
}

void tst_FolderSet::ordersByCodeUnits()
{
    QTemporaryDir tmp;
    // By code unit B (0x42) and Z (0x5A) come before the underscore (0x5F), and that before a
    // (0x61). A sort that ignored case would put a.jpg ahead of B.jpg. The file system must tell
    // b.jpg from B.jpg, or only four files exist.
    for (const char *name : {"b.jpg", "a.jpg", "B.jpg", "_x.jpg", "Z.png"})
        touch(tmp.filePath(QString::fromLatin1(name)));
    FolderSet set;
    set.addFolder(tmp.path());
    QCOMPARE(names(set.folders().value(tmp.path())),
             QStringList({QStringLiteral("B.jpg"), QStringLiteral("Z.png"), QStringLiteral("_x.jpg"),
                          QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
}

void tst_FolderSet::ignoresMissingAndRepeatedFolders()
{
    QTemporaryDir tmp;
    touch(tmp.filePath(QStringLiteral("a.jpg")));
    FolderSet set;
    set.addFolder(tmp.filePath(QStringLiteral("missing")));
    set.addFolder(tmp.filePath(QStringLiteral("a.jpg"))); // a file, not a folder
    QCOMPARE(set.folderCount(), 0);
    QCOMPARE(set.fileCount(), 0u);
    QVERIFY(!set.needsLoad());

    set.addFolder(tmp.path());
    // The second call must neither add the folder again nor count its file twice.
    set.addFolder(tmp.path());
    QCOMPARE(set.folderCount(), 1);
    QCOMPARE(set.fileCount(), 1u);

    // Removing a folder that was never chosen changes nothing.
    set.removeFolder(tmp.filePath(QStringLiteral("never-added")));
    QCOMPARE(set.folderCount(), 1);
    set.removeFolder(tmp.path());
    QCOMPARE(set.folderCount(), 0);
    QCOMPARE(set.fileCount(), 0u);
}

void tst_FolderSet::needsLoad_data()
{
    // Each step: '+X' add folder X, '-X' remove it, 'L' mark the chosen folders as loaded.
    // unloaded: the chosen folders the snapshot says still need their load.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("unloaded");
    QTest::newRow("nothing chosen") << QStringList() << false << QStringList();
    QTest::newRow("chosen, not loaded") << QStringList({"+A"}) << true << QStringList({"A"});
    QTest::newRow("loaded A+B") << QStringList({"+A", "+B", "L"}) << false << QStringList();
    // Removing a folder keeps its loaded mark, so choosing B again restores the state of the load:
    // chosen and loaded are both A and B.
    QTest::newRow("B removed and re-added") << QStringList({"+A", "+B", "L", "-B", "+B"}) << false
                                            << QStringList();
    QTest::newRow("B added after loading A") << QStringList({"+A", "L", "+B"}) << true
                                             << QStringList({"B"});
    QTest::newRow("B added and removed again") << QStringList({"+A", "L", "+B", "-B"}) << false
                                               << QStringList();
    // Chosen is A, loaded is still A and B. The two sets differ, so a load is needed although no
    // chosen folder lacks one. This is why bNeedsLoad cannot be derived from unloadedFolders
    // alone.
    QTest::newRow("loaded folder dropped") << QStringList({"+A", "+B", "L", "-B"}) << true
                                           << QStringList();
}

void tst_FolderSet::needsLoad()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, expected);
    QFETCH(QStringList, unloaded);
    QTemporaryDir tmp;
    for (const char *sub : {"A", "B"}) {
        QVERIFY(QDir(tmp.path()).mkdir(QString::fromLatin1(sub)));
        touch(tmp.filePath(QString::fromLatin1(sub) + QStringLiteral("/x.jpg")));
    }
    FolderSet set;
    for (const QString &step : steps) {
        // Drops the sign in front: '+A' gives the path of folder A. For 'L' the rest is empty and
        // the path goes unused.
        const QString path = tmp.filePath(step.mid(1));
        if (step.startsWith(QLatin1Char('+')))
            set.addFolder(path);
        else if (step.startsWith(QLatin1Char('-')))
            set.removeFolder(path);
        else {
            // The local copy gives both iterators the same map and keeps it unchanged while the
            // set is modified in the loop.
            const auto chosen = set.folders();
            for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it)
                set.insertLoadedFolder(it.key());
        }
    }
    QCOMPARE(set.needsLoad(), expected);
    const FolderSet::snapshotData taken = set.snapshot();
    QCOMPARE(taken.bNeedsLoad, expected);
    QStringList unloadedPaths;
    for (const QString &name : unloaded)
        unloadedPaths << tmp.filePath(name);
    QCOMPARE(taken.unloadedFolders, unloadedPaths);
    QCOMPARE(taken.folders, set.folders());
}

void tst_FolderSet::folderKeyAndFirstFolder()
{
    FolderSet set;
    QCOMPARE(set.folderKey(), QString());
    QCOMPARE(set.firstFolder(), QString());

    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("b")));
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("a")));
    const QString a = tmp.filePath(QStringLiteral("a"));
    const QString b = tmp.filePath(QStringLiteral("b"));
    // b goes in before a, yet the key and the first folder follow the order of the paths, not the
    // order of the calls. The key is the paths joined without a separator.
    set.addFolder(b);
    QCOMPARE(set.folderKey(), b);
    set.addFolder(a);
    QCOMPARE(set.folderKey(), a + b);
    // The key names cache files: the snapshot's is the same, byte for byte.
    QCOMPARE(set.snapshot().key, a + b);
    QCOMPARE(set.firstFolder(), a);
    set.removeFolder(a);
    QCOMPARE(set.folderKey(), b);

    // Gives clear() a loaded mark to drop, so the check of loadedFolders() below means something.
    set.insertLoadedFolder(b);
    set.clear();
    QCOMPARE(set.folderKey(), QString());
    QVERIFY(set.loadedFolders().isEmpty());
    QCOMPARE(set.fileCount(), 0u);
}

void tst_FolderSet::rescanAfterDeletingFiles()
{
    QTemporaryDir tmp;
    for (int i = 0; i < 5; ++i)
        touch(tmp.filePath(QStringLiteral("img%1.png").arg(i)));
    FolderSet set;
    set.addFolder(tmp.path());
    set.insertLoadedFolder(tmp.path());
    // The key is made of folder paths alone, so deleting files must not change it.
    const QString key = set.folderKey();
    QCOMPARE(set.fileCount(), 5u);

    QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("img1.png"))));
    QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("img3.png"))));
    // The set keeps its old listing until it is told to rescan. The count then goes from 5 to 3
    // while the loaded mark stays, so no new load is asked for.
    set.rescanFolder(tmp.path());
    QCOMPARE(set.fileCount(), 3u);
    QCOMPARE(set.folders().value(tmp.path()).size(), 3);
    QVERIFY(!set.needsLoad());
    QCOMPARE(set.folderKey(), key);

    // A folder that is gone, or was never chosen, is left as it is.
    set.rescanFolder(tmp.filePath(QStringLiteral("elsewhere")));
    QCOMPARE(set.fileCount(), 3u);
}

// A load takes its folders, their key, their file count and its need to
// load from one snapshot; taken piece by piece while the GUI thread adds and
// drops a folder, they would disagree (a key of folders the load never reads).
void tst_FolderSet::snapshotIsTakenAtOnce()
{
    QTemporaryDir tmp;
    const QString a = tmp.filePath(QStringLiteral("a"));
    const QString b = tmp.filePath(QStringLiteral("b"));
    QVERIFY(QDir().mkpath(a));
    QVERIFY(QDir().mkpath(b));
    // One file in a and three in b: a consistent snapshot counts 1 or 4 files, depending on
    // whether it holds b.
    touch(a + QStringLiteral("/1.jpg"));
    for (const char *name : {"1.jpg", "2.png", "3.gif"})
        touch(b + QLatin1Char('/') + QString::fromLatin1(name));
    FolderSet set;
    // Folder a stays chosen and loaded throughout, so only b can change the need to load.
    set.addFolder(a);
    set.insertLoadedFolder(a);

    constexpr int rounds = 400;
    std::atomic<bool> bDone{false};
    std::thread changer([&] {
        for (int i = 0; i < rounds; ++i) {
            // Each round passes through four states: b chosen but unloaded, b loaded, b dropped
            // with its mark left, and back to a alone. The first and third need a load, but only
            // the first has an unloaded folder.
            set.addFolder(b);
            set.insertLoadedFolder(b);
            set.removeFolder(b);
            set.removeLoadedFolder(b);
        }
        bDone = true;
    });
    int taken = 0;
    // The second condition forces at least one snapshot even if the thread has finished before the
    // loop starts.
    while (!bDone || taken == 0) {
        const FolderSet::snapshotData snapshot = set.snapshot();
        ++taken;
        // Key and count are worked out again from the snapshot's own folders, in map order, and
        // must equal the values it carries.
        QString key;
        unsigned files = 0;
        for (auto it = snapshot.folders.cbegin(); it != snapshot.folders.cend(); ++it) {
            key += it.key();
            files += unsigned(it.value().size());
        }
        const bool bHasB = snapshot.folders.contains(b);
        // An unloaded folder can only be b, so b must be among the folders, and it implies the
        // need to load. The reverse is not demanded, since a dropped folder with its mark left
        // also needs a load.
        const bool bAgrees = snapshot.key == key && snapshot.fileCount == files
            && (bHasB || snapshot.unloadedFolders.isEmpty())
            && (snapshot.unloadedFolders.isEmpty() || snapshot.bNeedsLoad);
        if (!bAgrees) {
            // QFAIL returns from the test, and destroying a std::thread that is still joinable
            // ends the program, so the thread is joined first.
            changer.join();
            QFAIL(qPrintable(QStringLiteral("key %1 for %2 folders, %3 files")
                                 .arg(snapshot.key).arg(snapshot.folders.size()).arg(snapshot.fileCount)));
        }
    }
    changer.join();
    QVERIFY(taken > 0);
}

void tst_FolderSet::nameFiltersMatchAsTheToolkitDoes()
{
    QTemporaryDir tmp;
    // Borderline names: doubled and trailing dots, an ending without a dot, a space, a letter
    // outside ASCII and endings that merely begin like an image's.
    for (const char *name :
         {"a.jpg", "b.JPG", "c.JpEg", "d.jpeg.txt", "e.txt.png", "jpg", "f.jpgx", "g.xpm", "h.XBM",
          "i.tiff", "j.", "k.gif.", "l..bmp", "m n.PPM", "\xc3\xa4rger.pgm", "o.pbm~"})
        touch(tmp.filePath(QString::fromUtf8(name)));
    QDir folder(tmp.path());
    const QStringList expected = folder.entryList(FolderSet::defaultNameFilters(), QDir::Files);
    // Keeps the comparison from passing on two lists that are empty or nearly so.
    QVERIFY(expected.size() >= 9);
    FolderSet set;
    set.addFolder(tmp.path());
    QStringList listed = names(set.folders().value(tmp.path()));
    QStringList sortedExpected = expected;
    // QDir sorts by its own rules, so its list is put into code unit order, the one the set uses.
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QCOMPARE(listed, sortedExpected);
}

void tst_FolderSet::manyFoldersAtOnce_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("bWithStrays"); // repeats, a missing folder, a file, one chosen before

    QTest::newRow("200 folders") << 200 << false;
    QTest::newRow("200 folders among strays") << 200 << true;
    QTest::newRow("one folder") << 1 << true;
}

// Many folders in one call give the set that one call per folder gives.
void tst_FolderSet::manyFoldersAtOnce()
{
    QFETCH(int, folders);
    QFETCH(bool, bWithStrays);

    QTemporaryDir tmp;
    QStringList paths;
    for (int i = 0; i < folders; ++i) {
        // Three digits with leading zeros make the order of the paths that of the numbers: f002
        // comes before f010.
        const QString path = tmp.filePath(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(QDir().mkpath(path));
        // Folders hold one, two or three files in turn, so a listing given to the wrong folder
        // shows. Each has an img0.jpg, which is deleted further down.
        for (int j = 0; j <= i % 3; ++j)
            touch(path + QStringLiteral("/img%1.jpg").arg(j));
        paths << path;
    }
    // The paths are handed over in descending order, so the set has to sort them itself.
    std::reverse(paths.begin(), paths.end());
    QStringList given = paths;
    if (bWithStrays) {
        touch(tmp.filePath(QStringLiteral("plain.jpg")));
        given << paths.first() << tmp.filePath(QStringLiteral("missing"))
              << tmp.filePath(QStringLiteral("plain.jpg")) << paths.last();
    }

    FolderSet oneByOne;
    FolderSet atOnce;
    if (bWithStrays) {
        // Both sets start with the same folder already chosen, which the list then names again,
        // twice.
        oneByOne.addFolder(paths.last());
        atOnce.addFolder(paths.last());
    }
    for (const QString &path : std::as_const(given))
        oneByOne.addFolder(path);
    atOnce.addFolders(given);
    QCOMPARE(atOnce.folderCount(), folders);
    QCOMPARE(atOnce.folderCount(), oneByOne.folderCount());
    QCOMPARE(atOnce.fileCount(), oneByOne.fileCount());
    QCOMPARE(atOnce.folderKey(), oneByOne.folderKey());
    const QMap<QString, QFileInfoList> listed = atOnce.folders();
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        QCOMPARE(names(it.value()), names(oneByOne.folders().value(it.key())));

    // The loaded folders handed out stay as they were when the set changes.
    for (const QString &path : std::as_const(paths))
        atOnce.insertLoadedFolder(path);
    const QSet<QString> loaded = atOnce.loadedFolders();
    QVERIFY(!atOnce.needsLoad());
    atOnce.removeLoadedFolder(paths.first());
    QCOMPARE(int(loaded.size()), folders);
    // One chosen folder has lost its mark, so a load is needed again, while the copy taken before
    // still holds every folder.
    QVERIFY(atOnce.needsLoad());

    // Rescanned at once: each folder lists what is on disk now.
    QVERIFY(QFile::remove(paths.first() + QStringLiteral("/img0.jpg")));
    atOnce.rescanFolders(given);
    // Only atOnce was rescanned; oneByOne still counts the deleted file, hence the difference of
    // one.
    QCOMPARE(atOnce.fileCount(), oneByOne.fileCount() - 1);

    // Rounds up: 100 of 200 folders, and 1 of 1, which empties the set. The folder with the
    // deleted file comes first and is always dropped, so both file counts agree again below.
    const QStringList dropped = paths.mid(0, (folders + 1) / 2);
    atOnce.removeFolders(dropped + QStringList{tmp.filePath(QStringLiteral("never-added"))});
    for (const QString &path : dropped)
        oneByOne.removeFolder(path);
    QCOMPARE(atOnce.folderCount(), oneByOne.folderCount());
    QCOMPARE(atOnce.folderKey(), oneByOne.folderKey());
    QCOMPARE(atOnce.fileCount(), oneByOne.fileCount());
}

// Runs under a QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_FolderSet)
#include "tst_folderset.moc"
