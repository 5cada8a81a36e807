/*
 * Drives the trash, delete, move, copy and open operations of a controller against real PNG files
 * and checks disk, entries, counters and folder set together. Each data row gets a fresh temporary
 * folder and controller from init(); loadPictures() then writes the pictures and enters them in
 * the collection, and after that the bridge is told what to answer and the operation runs. The
 * controller owns the bridge, while the tests keep a bare pointer to script its answers and to
 * read what was asked, opened and reported. The collection and folder set outlive a single row, so
 * cleanup() has to empty them.
 */
#include "pipeline/folderset.h"
#include "recordingbridge.h"
#include "view/fileopscontroller.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <functional>
#include <memory>

// The file-operations controller on a collection of its own, without the
// sorting view: real files in a temporary folder, a recording bridge.

namespace {

// The number is not padded, so the names run photo0.png, photo1.png and so on. The expected texts
// in the data tables spell these names out and have to change with this pattern.
QString photoName(int i)
{
    return QStringLiteral("photo%1.png").arg(i);
}

// The hue tells neighbouring pictures apart: i = 1 gives 47, i = 8 gives 376 % 360 = 16. The
// result of save() is passed on so that a caller can stop on a file that was not written.
bool writePicture(const QString &path, int i)
{
    QImage image(QSize(24, 16), QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 47) % 360, 180, 200));
    return image.save(path, "PNG");
}

// A bridge whose progress dialog runs duringProgress once the first file is
// done: the dialog's event loop is where a load or an edit could come in.
class interruptingBridge : public recordingBridge
{
public:
    // Runs at most once per assignment; while it is empty, progress goes on undisturbed. A test
    // can tell from its being empty afterwards that it ran.
    std::function<void()> duringProgress;

    std::unique_ptr<operationProgress> createProgress(QWidget *parent, const QString &label,
                                                      int total) override
    {
        // Wraps the progress object of the base class instead of replacing it, so recording goes
        // on there and its return value is what the operation sees.
        struct interrupting : operationProgress
        {
            std::unique_ptr<operationProgress> recorded;
            // Not owned. The bridge has to outlive the progress object, since advance() reaches
            // the hook through it.
            interruptingBridge *bridge;
            bool advance(int handled) override
            {
                // std::exchange empties the member before the function is called, so a nested or
                // later advance(1) does not run it again. The hook comes before the step is
                // recorded, while the operation is still waiting for the answer.
                if (handled == 1 && bridge->duringProgress)
                    std::exchange(bridge->duringProgress, nullptr)();
                return recorded->advance(handled);
            }
        };
        auto progress = std::make_unique<interrupting>();
        progress->recorded = recordingBridge::createProgress(parent, label, total);
        progress->bridge = this;
        return progress;
    }
};

} // namespace

class tst_fileOpsController : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, not once per test function, so no
    // row sees the files left by the one before.
    void init();
    void cleanup();

    void removals_data();
    void removals();
    void cancelledBetweenFiles();
    void reports_data();
    void reports();
    void openWithoutApplication_data();
    void openWithoutApplication();
    void handlesGoneStaleDuringProgress_data();
    void handlesGoneStaleDuringProgress();
    void copyLeavesEntriesAlone();
    void manyFilesProgressAndCancel_data();
    void manyFilesProgressAndCancel();

private:
    // Held by pointer so that each row can have a new folder; resetting it deletes the folder with
    // the pictures in it.
    std::unique_ptr<QTemporaryDir> root;
    imageCollection collection;
    FolderSet folderSet;
    std::unique_ptr<fileOpsController> files;
    // Points at the bridge owned by files, so it is valid from init() until the controller is
    // destroyed in cleanup().
    interruptingBridge *bridge = nullptr;

    QString photos() const { return root->filePath(QStringLiteral("photos")); }
    QString target() const { return root->filePath(QStringLiteral("target")); }
    // count pictures on disk and as loaded entries, the first `selected` selected.
    void loadPictures(int count, int selected);
    // Names of the entries with flag, in list order.
    QStringList entriesWith(quint32 flag);
};

void tst_fileOpsController::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(viewTest::makeFileOperationFolders(*root));
    files = std::make_unique<fileOpsController>(collection, folderSet, nullptr);
    // The bare pointer has to be taken before std::move gives the ownership away, as recorder is
    // null afterwards.
    auto recorder = std::make_unique<interruptingBridge>();
    bridge = recorder.get();
    files->setDesktopBridge(std::move(recorder));
}

void tst_fileOpsController::cleanup()
{
    // The controller was built on collection and folderSet and owns the bridge, so it goes first,
    // while both still have their contents; the temporary folder goes last.
    files.reset();
    bridge = nullptr;
    collection.clear();
    folderSet.clear();
    root.reset();
}

// The entries are built by hand, so flags, selected counter and folder set have to be brought in
// line here. selected must not exceed count, or the counter would be higher than the number of
// marked entries.
void tst_fileOpsController::loadPictures(int count, int selected)
{
    collection.prepareForLoad(unsigned(count));
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(photos()).filePath(photoName(i));
        QVERIFY(writePicture(path, i));
        imageEntry entry;
        entry.fileInfo = QFileInfo(path);
        // With count 4 and selected 3, photo0 to photo2 are marked and photo3 is not. The expected
        // names in the tests rely on the selection being the leading run of the list.
        entry.flags = imageEntry::flagLoaded | (i < selected ? imageEntry::flagSelected : 0);
        collection.appendEntry(entry);
    }
    // The marks were written straight into the entries, so the counter is set separately. The
    // temporary view lasts for this statement only.
    collection.locked().selectedCount() = selected;
    // The folder is added once all its pictures are on disk, because tests take fileCount() after
    // this call as the base for their comparison.
    folderSet.addFolder(photos());
}

QStringList tst_fileOpsController::entriesWith(quint32 flag)
{
    // The view stays alive for the whole walk and is released on return. Entries flagged as
    // removed still stand in visibleList(), which is how the tests find them.
    imageCollection::lockedView images = collection.locked();
    QStringList names;
    for (const imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(flag))
            names << entry.fileInfo.fileName();
    }
    return names;
}

void tst_fileOpsController::removals_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("folder"); // "target", "photos" (a loaded folder) or null: cancelled
    QTest::addColumn<bool>("takenAtTarget"); // photo1.png already at the target
    QTest::addColumn<int>("removed");        // -1: nothing handed to the disk work
    QTest::addColumn<QString>("lastAsked");  // kind and title of the last question or message

    // The enumerators are copied into ints because a value streamed into a row must have exactly
    // the type its column was declared with.
    const int trash = fileOperations::trashFiles, erase = fileOperations::deleteFiles,
              move = fileOperations::moveFiles;
    QTest::newRow("trash two") << trash << 2 << true << QString() << false << 2 << "progress|Moving images to trash...";
    // A single file opens no progress dialog, so the question stays the last record; with two
    // files, as in the row above, the progress record comes last.
    QTest::newRow("delete one") << erase << 1 << true << QString() << false << 1
                                << "question|Confirm Deletion";
    QTest::newRow("delete declined") << erase << 2 << false << QString() << false << -1
                                     << "question|Confirm Deletion";
    QTest::newRow("move two") << move << 2 << true << "target" << false << 2 << "progress|Moving images...";
    QTest::newRow("move, folder dialog cancelled") << move << 2 << true << QString() << false << -1
                                                   << "folder|Select Destination Directory";
    // photos is the folder loadPictures() registered, so the move is refused before any file is
    // touched and gives no result.
    QTest::newRow("move into a loaded folder") << move << 2 << true << "photos" << false << -1
                                               << "critical|Error";
    // photo0 goes and photo1 stays behind, so one removal is expected although two were selected.
    QTest::newRow("move, a name taken at the target") << move << 2 << true << "target" << true << 1
                                                      << "warning|Moving failed";
    QTest::newRow("nothing selected") << trash << 0 << true << QString() << false << -1 << QString();
}

void tst_fileOpsController::removals()
{
    QFETCH(int, operation);
    QFETCH(int, selected);
    QFETCH(bool, answerYes);
    QFETCH(QString, folder);
    QFETCH(bool, takenAtTarget);
    QFETCH(int, removed);
    QFETCH(QString, lastAsked);

    loadPictures(3, selected);
    bridge->answer = answerYes ? QMessageBox::Yes : QMessageBox::No;
    if (!folder.isNull())
        bridge->folder = root->filePath(folder);
    if (takenAtTarget)
        QVERIFY(writePicture(QDir(target()).filePath(photoName(1)), 9));
    const unsigned listedBefore = folderSet.fileCount();
    QSignalSpy working(files.get(), &fileOpsController::startWorking);

    std::optional<fileOpsController::removal> result;
    switch (operation) {
    case fileOperations::trashFiles: result = files->trashSelected(); break;
    case fileOperations::deleteFiles: result = files->deleteSelected(); break;
    case fileOperations::moveFiles: result = files->moveSelected(); break;
    }

    // -1 stands for an empty optional, not for a result with zero files: a declined question or a
    // cancelled folder dialog must return nothing at all.
    QCOMPARE(result.has_value(), removed >= 0);
    // section() keeps the fields 0 and 1, so a record "warning|Moving failed|Moving failed for 1
    // files..." is compared as "warning|Moving failed".
    const QString last = bridge->asked.isEmpty() ? QString() : bridge->asked.last().section(QLatin1Char('|'), 0, 1);
    QCOMPARE(last, lastAsked);
    // The only failure in the table hits the last selected photo, so the removed ones are the
    // first names in order. A row with photo0 taken would need another rule. std::max turns -1
    // into an empty list.
    QStringList gone;
    for (int i = 0; i < std::max(removed, 0); ++i)
        gone << photoName(i);
    QCOMPARE(entriesWith(imageEntry::flagRemoved), gone);
    const imageCollection::counters counts = collection.counts();
    QCOMPARE(counts.removedCount, gone.size());
    // A removed entry gives up its selection: two selected and one moved leave a count of 1, the
    // file that failed.
    QCOMPARE(counts.selectedCount, selected - int(gone.size()));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QFileInfo::exists(QDir(photos()).filePath(photoName(i))), !gone.contains(photoName(i)));
    if (!result)
        return;
    QCOMPARE(result->filesDone, removed);
    QCOMPARE(result->entriesRemoved, removed);
    QCOMPARE(working.count(), 2); // the disk work, then the rescan
    // The folder set learnt what left the folder.
    QCOMPARE(folderSet.fileCount(), listedBefore - unsigned(removed));
    if (operation == fileOperations::moveFiles) {
        QVERIFY(QFileInfo::exists(QDir(target()).filePath(photoName(0))));
        if (takenAtTarget)
            QCOMPARE(bridge->asked.last(), QStringLiteral("warning|Moving failed|Moving failed for 1 files...\n"
                                                          "Possible reason: destination files exist..."));
    }
}

void tst_fileOpsController::cancelledBetweenFiles()
{
    loadPictures(4, 3);
    // cancelAt counts handled files: photo0 is trashed, photo1 and photo2 stay selected, and
    // photo3 was not part of the selection.
    bridge->cancelAt = 1;

    const std::optional<fileOpsController::removal> result = files->trashSelected();

    // A cancelled run still returns a result, because the files handled before the Cancel did
    // leave the folder.
    QVERIFY(result);
    QCOMPARE(result->filesDone, 1);
    QCOMPARE(entriesWith(imageEntry::flagRemoved), QStringList{photoName(0)});
    // The removed entry loses its mark: no later edit of the selection takes it along.
    QCOMPARE(entriesWith(imageEntry::flagSelected), QStringList({photoName(1), photoName(2)}));
    QCOMPARE(collection.counts().selectedCount, 2);
    // A Cancel is no failure.
    QCOMPARE(bridge->asked.last(), QStringLiteral("information|Moving to trash cancelled|Cancelled: 1 of 3 files trashed"));
    QCOMPARE(bridge->details.last(), QString());
    QVERIFY(QFileInfo::exists(QDir(photos()).filePath(photoName(1))));
}

void tst_fileOpsController::reports_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("pictures"); // all selected
    QTest::addColumn<int>("vanished"); // photo gone from disk before the operation; -1: none
    QTest::addColumn<int>("taken");    // photo whose name is taken at the target; -1: none
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QString>("lastAsked"); // the last box, progress left out
    QTest::addColumn<QString>("details");   // its detailed text

    const int trash = fileOperations::trashFiles, erase = fileOperations::deleteFiles,
              move = fileOperations::moveFiles, copy = fileOperations::copyFiles;
    const QString confirm = QStringLiteral("question|Confirm Deletion|Do you really want do delete the selected "
                                           "files?\nNote: The files will not be moved to the recycle bin...");
    QTest::newRow("delete: the question lists the files")
        << erase << 3 << -1 << -1 << -1 << confirm << "photo0.png\nphoto1.png\nphoto2.png";
    QTest::newRow("delete seven: five names, then the rest counted")
        << erase << 7 << -1 << -1 << -1 << confirm
        << "photo0.png\nphoto1.png\nphoto2.png\nphoto3.png\nphoto4.png\nand 2 more";
    QTest::newRow("move, a name taken at the target")
        << move << 3 << -1 << 1 << -1
        << "warning|Moving failed|Moving failed for 1 files...\nPossible reason: destination files exist..."
        << "photo1.png: a file of that name already exists";
    QTest::newRow("trash, a file gone before")
        << trash << 3 << 2 << -1 << -1
        << "warning|Moving to trash failed|Moving to trash failed for 1 files...\nThey were left where they are."
        << "photo2.png: not found";
    // Two files are handled before the Cancel: photo0 fails and photo1 is copied. The text counts
    // successes, hence 1 of 3, and the failure appears in the details of the cancel box instead of
    // in a warning of its own.
    QTest::newRow("copy cancelled after a name taken")
        << copy << 3 << -1 << 0 << 2 << "information|Copying cancelled|Cancelled: 1 of 3 files copied"
        << "photo0.png: a file of that name already exists";
    QTest::newRow("move cancelled") << move << 4 << -1 << -1 << 3
                                    << "information|Moving cancelled|Cancelled: 3 of 4 files moved" << QString();
    QTest::newRow("delete cancelled") << erase << 3 << -1 << -1 << 1
                                      << "information|Deletion cancelled|Cancelled: 1 of 3 files deleted" << QString();
}

void tst_fileOpsController::reports()
{
    QFETCH(int, operation);
    QFETCH(int, pictures);
    QFETCH(int, vanished);
    QFETCH(int, taken);
    QFETCH(int, cancelAt);
    QFETCH(QString, lastAsked);
    QFETCH(QString, details);

    loadPictures(pictures, pictures);
    // The file is deleted after loading, so its entry is still there and selected, and the
    // operation meets a path that no longer exists.
    if (vanished >= 0)
        QVERIFY(QFile::remove(QDir(photos()).filePath(photoName(vanished))));
    if (taken >= 0)
        QVERIFY(writePicture(QDir(target()).filePath(photoName(taken)), 9));
    bridge->cancelAt = cancelAt;
    bridge->folder = target();

    switch (operation) {
    case fileOperations::trashFiles: files->trashSelected(); break;
    case fileOperations::deleteFiles: files->deleteSelected(); break;
    case fileOperations::moveFiles: files->moveSelected(); break;
    case fileOperations::copyFiles: files->copySelected(); break;
    }

    // Walks back over progress records to the last real box. In the plain delete rows the list is
    // question, progress, so last goes from 1 to 0. The same index is used for details, which
    // relies on the bridge adding to both lists for every record.
    int last = int(bridge->asked.size()) - 1;
    while (last >= 0 && bridge->asked.at(last).startsWith(QLatin1String("progress|")))
        --last;
    QVERIFY(last >= 0);
    QCOMPARE(bridge->asked.at(last), lastAsked);
    QCOMPARE(bridge->details.at(last), details);
}

void tst_fileOpsController::openWithoutApplication_data()
{
    QTest::addColumn<QList<int>>("unopenable"); // of the three selected
    QTest::addColumn<QString>("text");          // of the box; %1: the path of a single file
    QTest::addColumn<QString>("details");
    QTest::newRow("every file opened") << QList<int>() << QString() << QString();
    QTest::newRow("one file without an application")
        << QList<int>{1} << "Could not open %1:\nno application is set up for files of its type." << QString();
    // This text has no %1, since the names go into the details; the test fills in a path for a
    // single file only.
    QTest::newRow("two files without an application")
        << QList<int>{0, 2} << "Could not open 2 files:\nno application is set up for files of their types."
        << "photo0.png\nphoto2.png";
}

void tst_fileOpsController::openWithoutApplication()
{
    QFETCH(QList<int>, unopenable);
    QFETCH(QString, text);
    QFETCH(QString, details);
    // The fourth picture is not selected, so a count of three opened files also shows that nothing
    // outside the selection was opened.
    loadPictures(4, 3);
    for (int i : unopenable)
        bridge->unopenable.insert(QUrl::fromLocalFile(QDir(photos()).filePath(photoName(i))));

    files->openSelected();

    // Every file was handed over, the ones without an application too.
    QCOMPARE(bridge->opened.size(), 3);
    // A null text marks the row without a failure. The return is needed, as unopenable.first()
    // below must not be called on an empty list.
    if (text.isNull()) {
        QCOMPARE(bridge->asked, QStringList());
        return;
    }
    const QString first = QDir::toNativeSeparators(QDir(photos()).filePath(photoName(unopenable.first())));
    QCOMPARE(bridge->asked, QStringList{QStringLiteral("warning|Open failed|") + (unopenable.size() == 1 ? text.arg(first) : text)});
    QCOMPARE(bridge->details, QStringList{details});
}

void tst_fileOpsController::handlesGoneStaleDuringProgress_data()
{
    QTest::addColumn<bool>("reload"); // a new load replaced the entries; else they were rearranged
    QTest::newRow("entries rearranged") << false;
    QTest::newRow("collection loaded again") << true;
}

void tst_fileOpsController::handlesGoneStaleDuringProgress()
{
    QFETCH(bool, reload);
    // Two files are needed: a single one opens no progress dialog, and then the hook would not
    // run.
    loadPictures(3, 2);
    // Capturing by reference is enough here because the hook runs inside deleteSelected(), before
    // the local variables go out of scope.
    bridge->duringProgress = [&] {
        if (!reload) {
            // The test moves no entry itself; this call alone has to make the handles taken by the
            // operation outdated.
            collection.locked().entriesRearranged();
            return;
        }
        // Other files at the places the handles named, all selected.
        collection.prepareForLoad(3);
        // The new entries take the places 0 to 2, so handles matched by place alone would mark
        // other0 and other1 as removed.
        for (int i = 0; i < 3; ++i) {
            const QString path = QDir(target()).filePath(QStringLiteral("other%1.png").arg(i));
            QVERIFY(writePicture(path, i + 5));
            imageEntry entry;
            entry.fileInfo = QFileInfo(path);
            entry.flags = imageEntry::flagLoaded | imageEntry::flagSelected;
            collection.appendEntry(entry);
        }
        collection.locked().selectedCount() = 3;
    };
    const unsigned listedBefore = folderSet.fileCount();

    const std::optional<fileOpsController::removal> result = files->deleteSelected();

    QVERIFY(result);
    // The emptied hook proves that the interruption took place; without it the checks below would
    // say nothing about stale handles.
    QVERIFY(!bridge->duringProgress);
    // The disk work was done and the folder rescanned ...
    QCOMPARE(result->filesDone, 2);
    QVERIFY(!QFileInfo::exists(QDir(photos()).filePath(photoName(0))));
    QCOMPARE(folderSet.fileCount(), listedBefore - 2);
    // ... but no entry took the outcome, nor did the counters.
    QCOMPARE(result->entriesRemoved, 0);
    QCOMPARE(entriesWith(imageEntry::flagRemoved), QStringList());
    const imageCollection::counters counts = collection.counts();
    QCOMPARE(counts.removedCount, 0);
    // After a reload the three new entries are all selected. After a rearrangement the two old
    // marks remain, although their files are gone from disk.
    QCOMPARE(counts.selectedCount, reload ? 3 : 2);
    // No failure to report: the files went.
    QVERIFY(!bridge->asked.last().startsWith(QLatin1String("warning")));
}

void tst_fileOpsController::copyLeavesEntriesAlone()
{
    loadPictures(3, 2);
    bridge->folder = target();
    // The signal is expected once for the whole copy, not once per file: two files copied still
    // give a count of 1.
    QSignalSpy changed(files.get(), &fileOpsController::fileSystemChanged);

    files->copySelected();

    QCOMPARE(changed.count(), 1);
    QVERIFY(QFileInfo::exists(QDir(target()).filePath(photoName(1))));
    QVERIFY(QFileInfo::exists(QDir(photos()).filePath(photoName(1))));
    QCOMPARE(entriesWith(imageEntry::flagRemoved), QStringList());
    QCOMPARE(collection.counts().selectedCount, 2);
}

void tst_fileOpsController::manyFilesProgressAndCancel_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("cancelAt"); // -1: runs to the end
    const int trash = fileOperations::trashFiles, erase = fileOperations::deleteFiles,
              move = fileOperations::moveFiles, copy = fileOperations::copyFiles;
    QTest::newRow("move 2,000, cancelled after 1,234") << move << 1234;
    QTest::newRow("copy 2,000, cancelled after 777") << copy << 777;
    QTest::newRow("trash 2,000, cancelled after 1,999") << trash << 1999;
    QTest::newRow("delete 2,000, cancelled after the first") << erase << 1;
    QTest::newRow("move 2,000 to the end") << move << -1;
}

void tst_fileOpsController::manyFilesProgressAndCancel()
{
    QFETCH(int, operation);
    QFETCH(int, cancelAt);
    constexpr int count = 2000;
    loadPictures(count, count);
    bridge->cancelAt = cancelAt;
    bridge->folder = target();

    std::optional<fileOpsController::removal> removed;
    switch (operation) {
    case fileOperations::trashFiles: removed = files->trashSelected(); break;
    case fileOperations::deleteFiles: removed = files->deleteSelected(); break;
    case fileOperations::moveFiles: removed = files->moveSelected(); break;
    // A copy assigns nothing to removed, which is why it is looked at only under bRemoves further
    // down.
    case fileOperations::copyFiles: files->copySelected(); break;
    }
    // done is both a count and the index of the first untouched file: with a Cancel after 1234,
    // photo0 to photo1233 are handled and photo1234 is not.
    const int done = cancelAt < 0 ? count : cancelAt;

    // One dialog for all, told of every file as it goes, up to the Cancel.
    QCOMPARE(bridge->asked.filter(QStringLiteral("progress|")).size(), 1);
    // There may be more reports than files, so the checks ask for at least done of them, for
    // values that do not fall, and for done itself among them.
    QVERIFY(bridge->progress.size() >= done);
    for (int i = 1; i < bridge->progress.size(); ++i)
        QVERIFY(bridge->progress.at(i - 1) <= bridge->progress.at(i));
    QVERIFY(bridge->progress.contains(done));

    // The operation stops at the Cancel: the files before it handled, the rest untouched.
    const bool bRemoves = operation != fileOperations::copyFiles;
    const bool bArrives = operation == fileOperations::moveFiles || operation == fileOperations::copyFiles;
    QStringList expectedRemoved;
    for (int i = 0; i < count; ++i) {
        const bool bHandled = i < done;
        // A copy leaves each original in place, so for it this expects the file to exist whether
        // it was handled or not.
        QCOMPARE(QFileInfo::exists(QDir(photos()).filePath(photoName(i))), !(bHandled && bRemoves));
        QCOMPARE(QFileInfo::exists(QDir(target()).filePath(photoName(i))), bHandled && bArrives);
        if (bHandled && bRemoves)
            expectedRemoved << photoName(i);
    }
    QCOMPARE(entriesWith(imageEntry::flagRemoved), expectedRemoved);
    const imageCollection::counters counts = collection.counts();
    QCOMPARE(counts.removedCount, int(expectedRemoved.size()));
    QCOMPARE(counts.selectedCount, count - int(expectedRemoved.size()));
    // Counts the marks again from the entries, so that the counter and the flags cannot drift
    // apart unnoticed.
    QCOMPARE(int(entriesWith(imageEntry::flagSelected).size()), counts.selectedCount);
    if (bRemoves) {
        QVERIFY(removed);
        QCOMPARE(removed->filesDone, done);
        QCOMPARE(removed->entriesRemoved, done);
    }
}

QTEST_MAIN(tst_fileOpsController)
#include "tst_fileopscontroller.moc"
