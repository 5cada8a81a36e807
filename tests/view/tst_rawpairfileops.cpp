/*
 * Sets up real photo files in a temporary folder, runs move, copy, trash and delete on selected
 * entries, then compares disk, collection and recorded boxes with what a table row expects. Qt
 * Test calls init and cleanup around each row, so a row starts with fresh files and a fresh
 * controller. A row first goes through load, which turns the folder set's listing into collection
 * entries, and only then through the controller, which works on that same collection. What the
 * controller would show a user is read back from the bridge it owns.
 */
#include "../pipeline/pairfixtures.h"
#include "pipeline/folderset.h"
#include "recordingbridge.h"
#include "view/fileopscontroller.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <memory>

// File operations on a JPEG whose RAW file the listing left out take the RAW
// along: real files, the folder set's own listing, a recording bridge.
class tst_rawPairFileOps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void cancelCountsBoth();

private:
    // The path helpers below dereference this, so they may be called only between init and
    // cleanup.
    std::unique_ptr<QTemporaryDir> root;
    imageCollection collection;
    FolderSet folderSet;
    // Declared after the collection and the folder set it is built with, so that it is also
    // destroyed before them.
    std::unique_ptr<fileOpsController> files;
    // Not owned: the controller holds the bridge, and this pointer is good only as long as the
    // controller lives.
    recordingBridge *bridge = nullptr;

    QString photos() const { return root->filePath(QStringLiteral("photos")); }
    QString target() const { return root->filePath(QStringLiteral("target")); }
    QString trash() const { return root->filePath(QStringLiteral("data/Trash/files")); }
    // The photos folder listed by the folder set, each listed file an entry,
    // the ones named in selected selected.
    void load(bool bShowRaw, const QStringList &selected);
    // Names come in the collection's order, and the callers compare them in that order.
    QStringList removedEntries();
};

namespace {

// Covers a JPEG with one RAW, a JPEG alone, a RAW alone, and a JPEG with two RAWs and a lower-case
// extension. The list both creates the files and drives the check of them after an operation, so a
// new name here is checked in every row.
const QStringList cameraFiles{"IMG_1.CR2", "IMG_1.JPG",  "IMG_2.JPG", "IMG_3.NEF",
                              "IMG_4.DNG", "IMG_4.jpeg", "IMG_4.CR2"};

} // namespace

void tst_rawPairFileOps::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(viewTest::makeFileOperationFolders(*root));
    QVERIFY(pairTest::writeFiles(photos(), cameraFiles));
    files = std::make_unique<fileOpsController>(collection, folderSet, nullptr);
    auto recorder = std::make_unique<recordingBridge>();
    // Taken before the move below, which leaves recorder empty.
    bridge = recorder.get();
    bridge->folder = target();
    files->setDesktopBridge(std::move(recorder));
}

void tst_rawPairFileOps::cleanup()
{
    // The controller goes first, while the collection and folder set it was built with are still
    // filled; the bridge goes with it, hence the null pointer next.
    files.reset();
    bridge = nullptr;
    collection.clear();
    folderSet.clear();
    // The folder set is a plain member and outlives a row, so its listing mode has to be put back
    // by hand.
    folderSet.setShowRawBesideJpeg(false);
    root.reset();
}

// Builds entries from the listing alone, so a RAW that the listing leaves out gets no entry and
// can't be selected. The controller has to find such a file by itself.
void tst_rawPairFileOps::load(bool bShowRaw, const QStringList &selected)
{
    // Set before the folder is added, so that the listing read below is made in this mode.
    folderSet.setShowRawBesideJpeg(bShowRaw);
    folderSet.addFolder(photos());
    const QFileInfoList listing = folderSet.folders().value(photos());
    collection.prepareForLoad(unsigned(listing.size()));
    int selectedCount = 0;
    for (const QFileInfo &file : listing) {
        imageEntry entry;
        entry.fileInfo = file;
        const bool bSelected = selected.contains(file.fileName());
        entry.flags = imageEntry::flagLoaded | (bSelected ? imageEntry::flagSelected : 0);
        selectedCount += bSelected ? 1 : 0;
        collection.appendEntry(entry);
    }
    // The flags were set directly on the entries, so the count is written to match them;
    // operations() later expects it to fall by the number of removed entries.
    collection.locked().selectedCount() = selectedCount;
    // Catches a row that selects a name without an entry: IMG_1.CR2 with bShowRaw false would give
    // 0 against 1. A failure returns from this helper only, and the caller runs on.
    QCOMPARE(selectedCount, selected.size());
}

QStringList tst_rawPairFileOps::removedEntries()
{
    // Held for the whole loop, so the list is walked under the lock.
    imageCollection::lockedView images = collection.locked();
    QStringList names;
    for (const imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagRemoved))
            names << entry.fileInfo.fileName();
    }
    return names;
}

// The handled and removed columns differ when a RAW has no entry: moving IMG_1 handles two files
// but marks one entry removed.
void tst_rawPairFileOps::operations_data()
{
    QTest::addColumn<bool>("bShowRaw");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("operation");     // move, copy, trash, trash key, delete, delete key
    QTest::addColumn<QString>("takenAtTarget"); // a name already at the target, or empty
    QTest::addColumn<QStringList>("handled");   // files the operation completed, in order
    QTest::addColumn<QStringList>("removed");   // entries marked removed
    QTest::addColumn<QString>("asked"); // a box shown, as "kind|title|text"; empty: none checked

    // A recorded box is matched as a whole string, so rows append the complete text to these
    // prefixes.
    const QString toTrash = QStringLiteral("question|Confirm Move to Trash|");
    const QString deleteNow = QStringLiteral("question|Confirm Deletion|");
    const QStringList jpeg1{"IMG_1.JPG"};
    const QStringList pair1{"IMG_1.JPG", "IMG_1.CR2"};
    QTest::newRow("move: the JPEG and its RAW")
        << false << jpeg1 << "move" << QString() << pair1 << jpeg1 << "progress|Moving images...|2";
    QTest::newRow("move: two RAWs of one JPEG")
        << false << QStringList{"IMG_4.jpeg"} << "move" << QString()
        << QStringList{"IMG_4.jpeg", "IMG_4.CR2", "IMG_4.DNG"} << QStringList{"IMG_4.jpeg"}
        << "progress|Moving images...|3";
    QTest::newRow("copy: the JPEG and its RAW") << false << jpeg1 << "copy" << QString() << pair1
                                                << QStringList() << "progress|Copying images...|2";
    // The RAW's name is free at the target, yet it must not be copied; the message counts the JPEG
    // alone, so 1.
    QTest::newRow("copy: the JPEG's name taken at the target")
        << false << jpeg1 << "copy"
        << "IMG_1.JPG" << QStringList() << QStringList()
        << "warning|Copy failed|Copying failed for 1 files...";
    QTest::newRow("trash: the JPEG and its RAW") << false << jpeg1 << "trash" << QString() << pair1
                                                 << jpeg1 << "progress|Moving images to trash...|2";
    QTest::newRow("trash key: the question counts 2")
        << false << jpeg1 << "trash key" << QString() << pair1 << jpeg1
        << toTrash + "Move 2 files to the trash?\n\nIMG_1.JPG\nIMG_1.CR2";
    QTest::newRow("delete key: the question counts 2")
        << false << jpeg1 << "delete key" << QString() << pair1 << jpeg1
        << deleteNow + "Delete 2 files permanently?\n\nIMG_1.JPG\nIMG_1.CR2";
    QTest::newRow("delete: the question lists both")
        << false << jpeg1 << "delete" << QString() << pair1 << jpeg1
        << deleteNow + "Do you really want do delete the selected files?\nNote: The files will not "
                       "be moved to the "
                       "recycle bin...";
    QTest::newRow("trash key: a JPEG without RAW")
        << false << QStringList{"IMG_2.JPG"} << "trash key" << QString() << QStringList{"IMG_2.JPG"}
        << QStringList{"IMG_2.JPG"} << toTrash + "Move 1 image to the trash?\n\nIMG_2.JPG";
    QTest::newRow("trash key: a RAW alone")
        << false << QStringList{"IMG_3.NEF"} << "trash key" << QString() << QStringList{"IMG_3.NEF"}
        << QStringList{"IMG_3.NEF"} << toTrash + "Move 1 image to the trash?\n\nIMG_3.NEF";
    QTest::newRow("trash key: two pairs")
        << false << QStringList{"IMG_1.JPG", "IMG_4.jpeg"} << "trash key" << QString()
        << QStringList{"IMG_1.JPG", "IMG_1.CR2", "IMG_4.jpeg", "IMG_4.CR2", "IMG_4.DNG"}
        << QStringList{"IMG_1.JPG", "IMG_4.jpeg"}
        << toTrash + "Move 5 files to the "
                     "trash?\n\nIMG_1.JPG\nIMG_1.CR2\nIMG_4.jpeg\nIMG_4.CR2\nIMG_4.DNG";
    QTest::newRow("shown beside: the JPEG alone")
        << true << jpeg1 << "trash key" << QString() << jpeg1 << jpeg1
        << toTrash + "Move 1 image to the trash?\n\nIMG_1.JPG";
    // Both files have entries here, so both are marked removed, in listing order with the RAW
    // first. The total stays 2: the RAW isn't added again for its JPEG.
    QTest::newRow("shown beside: both chosen")
        << true << pair1 << "move" << QString() << QStringList{"IMG_1.CR2", "IMG_1.JPG"}
        << QStringList{"IMG_1.CR2", "IMG_1.JPG"} << "progress|Moving images...|2";
    // The reverse clash doesn't hold the JPEG back: it moves and its entry is removed, while the
    // RAW stays and counts as the 1 failure.
    QTest::newRow("move: the RAW's name taken at the target")
        << false << jpeg1 << "move"
        << "IMG_1.CR2" << jpeg1 << jpeg1
        << "warning|Moving failed|Moving failed for 1 files...\nPossible reason: destination files "
           "exist...";
    // The JPEG stays, and its RAW with it: no half of the photo goes alone.
    QTest::newRow("move: the JPEG's name taken at the target")
        << false << jpeg1 << "move"
        << "IMG_1.JPG" << QStringList() << QStringList()
        << "warning|Moving failed|Moving failed for 1 files...\nPossible reason: destination files "
           "exist...";
}

void tst_rawPairFileOps::operations()
{
    QFETCH(bool, bShowRaw);
    QFETCH(QStringList, selected);
    QFETCH(QString, operation);
    QFETCH(QString, takenAtTarget);
    QFETCH(QStringList, handled);
    QFETCH(QStringList, removed);
    QFETCH(QString, asked);

    load(bShowRaw, selected);
    if (!takenAtTarget.isEmpty())
        QVERIFY(pairTest::writeFile(QDir(target()).filePath(takenAtTarget)));

    // Stays empty for a copy, which is why the copy rows return before it is read.
    std::optional<fileOpsController::removal> result;
    if (operation == QLatin1String("move"))
        result = files->moveSelected();
    else if (operation == QLatin1String("copy"))
        files->copySelected();
    else if (operation == QLatin1String("trash"))
        result = files->trashSelected();
    else if (operation == QLatin1String("trash key"))
        result = files->discardSelected(false);
    else if (operation == QLatin1String("delete"))
        result = files->deleteSelected();
    else
        result = files->discardSelected(true);

    if (!asked.isEmpty())
        QVERIFY2(bridge->asked.contains(asked),
                 qPrintable(bridge->asked.join(QLatin1String(" / "))));
    // This question's text names no files, so the names and their order are checked in the
    // details, stored at the same index as the box.
    if (operation == QLatin1String("delete"))
        QCOMPARE(bridge->details.at(bridge->asked.indexOf(asked)), handled.join(QLatin1Char('\n')));
    const bool bCopy = operation == QLatin1String("copy");
    // Goes through all the camera files, not just the selected ones, so an operation that touches
    // a neighbour fails too.
    for (const QString &name : cameraFiles) {
        const bool bHandled = handled.contains(name);
        QVERIFY2(QFileInfo::exists(QDir(photos()).filePath(name)) == (bCopy || !bHandled),
                 qPrintable(name));
        if (operation == QLatin1String("move") || bCopy) {
            // A name put at the target beforehand exists there whatever the operation did, so its
            // presence proves nothing.
            if (name != takenAtTarget)
                QVERIFY2(QFileInfo::exists(QDir(target()).filePath(name)) == bHandled,
                         qPrintable(name));
        } else if (operation.startsWith(QLatin1String("trash"))) {
            QVERIFY2(QFileInfo::exists(QDir(trash()).filePath(name)) == bHandled, qPrintable(name));
        }
    }
    QCOMPARE(removedEntries(), removed);
    if (bCopy)
        return;
    QVERIFY(result);
    // Files and entries are counted apart: trashing IMG_1.JPG with its hidden RAW gives 2 files
    // done and 1 entry removed.
    QCOMPARE(result->filesDone, int(handled.size()));
    QCOMPARE(result->entriesRemoved, int(removed.size()));
    QCOMPARE(collection.counts().removedCount, int(removed.size()));
    // An entry that failed stays selected: with IMG_1.JPG taken at the target, 1 selected less 0
    // removed leaves 1.
    QCOMPARE(collection.counts().selectedCount, int(selected.size() - removed.size()));
}

// A Cancel between the JPEG and its RAW is told with both counted, and
// leaves the RAW where it was.
void tst_rawPairFileOps::cancelCountsBoth()
{
    load(false, {"IMG_1.JPG"});
    bridge->cancelAt = 1;

    const std::optional<fileOpsController::removal> result = files->trashSelected();

    QVERIFY(result);
    QCOMPARE(result->filesDone, 1);
    // The entry is marked removed as soon as the JPEG is gone, even though its RAW remains.
    QCOMPARE(removedEntries(), QStringList{"IMG_1.JPG"});
    // The cancel message has to be the last box, whereas the table rows accept theirs at any
    // position.
    QCOMPARE(
        bridge->asked.last(),
        QStringLiteral("information|Moving to trash cancelled|Cancelled: 1 of 2 files trashed"));
    QVERIFY(QFileInfo::exists(QDir(photos()).filePath(QStringLiteral("IMG_1.CR2"))));
}

QTEST_MAIN(tst_rawPairFileOps)
#include "tst_rawpairfileops.moc"
