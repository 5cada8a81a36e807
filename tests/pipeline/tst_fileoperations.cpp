/*
 * Runs copies, moves, deletions and trashing on real files in a temporary folder and compares the
 * outcomes, and what the folders hold afterwards, with expected lists. init() builds a new root
 * with a target folder and puts the trash below it; makeFiles() fills folders and folderState()
 * reads them back in the same "name:bytes" notation, so one list can be both input and
 * expectation. Conditions that are hard to cause, such as a refused rename or a file changed in
 * mid-copy, come in through setTestSeams(), which has to be called before the operation and is
 * cleared in cleanup().
 */
#include "pipeline/fileoperations.h"

#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>

using outcomes = QList<int>;
// QTest data columns and QFETCH pass values through QVariant, so both enums need a metatype.
// QList<int> needs no declaration, as Qt registers lists of known types itself.
Q_DECLARE_METATYPE(fileOperations::kind)
Q_DECLARE_METATYPE(fileOperations::outcome)

namespace {

// Folder contents as "name:bytes", a dangling link as "name->target", sorted.
QStringList folderState(const QString &folder)
{
    QStringList state;
    // QDir::System is what makes dangling links show up; without it they would be left out.
    // Subfolders are not listed, and a missing folder gives an empty list, so a trash that was not
    // created yet compares equal to an empty one.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Links are handled before the open below, which would follow them and fail on a dangling
        // one.
        if (entry.isSymLink()) {
            state.append(entry.fileName() + QStringLiteral("->") + entry.symLinkTarget());
            continue;
        }
        QFile file(entry.absoluteFilePath());
        // A file that cannot be read replaces the whole list by one entry that matches no
        // expectation, so the comparison fails and names the file.
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("unreadable ") + entry.fileName()};
        // Latin-1 maps each byte to one character, so no content is lost or merged on the way into
        // the string.
        state.append(entry.fileName() + QLatin1Char(':') + QString::fromLatin1(file.readAll()));
    }
    return state;
}

// Makes "name:bytes" files and "name->target" links.
bool makeFiles(const QString &folder, const QStringList &specs)
{
    // mkpath() also succeeds for a folder that exists, so files can be added to the target folder
    // made in init().
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &spec : specs) {
        if (spec.contains(QStringLiteral("->"))) {
            const QStringList parts = spec.split(QStringLiteral("->"));
            // QFile::link() takes the file pointed at first and the name of the link second:
            // "a.jpg->/nowhere" makes a link a.jpg that leads to /nowhere. The file pointed at
            // need not exist.
            if (!QFile::link(parts.at(1), QDir(folder).filePath(parts.at(0))))
                return false;
            continue;
        }
        // The contents must not hold a colon, since only the part between the first and the second
        // one is written. A spec with neither a colon nor an arrow would index past the end of the
        // list.
        const QStringList parts = spec.split(QLatin1Char(':'));
        QFile file(QDir(folder).filePath(parts.at(0)));
        // An existing file is truncated. The number of characters can be compared with the number
        // of bytes written, because toLatin1() makes one byte of each character.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(parts.at(1).toLatin1()) != parts.at(1).size())
            return false;
    }
    return true;
}

} // namespace

// QtTest calls the private slots as tests and feeds a slot the rows of its "_data" partner. init()
// and cleanup() run around every row, not once per slot, so no row sees files or seams left by
// another.
class tst_fileOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void matrix_data();
    void matrix();
    void cancelBetweenFiles_data();
    void cancelBetweenFiles();
    void moveToAnotherFileSystem();
    void moveAcrossFileSystemsKeepsSource_data();
    void moveAcrossFileSystemsKeepsSource();
    void targetAppearsBeforeItIsTaken_data();
    void targetAppearsBeforeItIsTaken();
    void linkFallbackMoves_data();
    void linkFallbackMoves();
    void sourceChangedDuringMoveStays_data();
    void sourceChangedDuringMoveStays();
    void copiesKeepDates_data();
    void copiesKeepDates();
    void reportsSayWhy_data();
    void reportsSayWhy();
    void reasonTexts_data();
    void reasonTexts();
    void chosenFolderIsAString();

private:
    // Owns the folder tree of the current row; resetting or replacing it deletes the tree from the
    // disk. The three paths below are derived from it and are valid only between init() and
    // cleanup().
    std::unique_ptr<QTemporaryDir> root;
    QString sourceFolder() const { return root->filePath(QStringLiteral("source")); }
    QString targetFolder() const { return root->filePath(QStringLiteral("target")); }
    // Has to match XDG_DATA_HOME as set in init(): the home trash is the folder Trash below that
    // path, with the files in "files" and their records in "info".
    QString trashFolder() const { return root->filePath(QStringLiteral("data/Trash")); }
};

void tst_fileOperations::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The trash of this test lives on the same file system as its files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root->filePath(QStringLiteral("data"))));
    // The target folder exists before a test starts, while the source folder is left to the tests.
    // That is why a row with no presets still has a folder to copy into.
    QVERIFY(QDir().mkpath(targetFolder()));
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("data"))));
}

void tst_fileOperations::cleanup()
{
    // The seams stay set after the operation that used them, and their lambdas refer to local
    // variables of the test that installed them. Clearing them here, which also happens after a
    // failed check, keeps the next row from calling into a dead stack frame.
    fileOperations::setTestSeams({});
    root.reset();
}

void tst_fileOperations::matrix_data()
{
    QTest::addColumn<fileOperations::kind>("op");
    QTest::addColumn<QStringList>("sources"); // files made in the source folder
    QTest::addColumn<QStringList>("presets"); // files made in the target folder
    QTest::addColumn<QStringList>("paths");   // names handed over, in the source folder
    QTest::addColumn<QString>("destination"); // "target", "source" or a missing folder's name
    QTest::addColumn<outcomes>("expected");
    QTest::addColumn<QStringList>("sourceAfter");
    QTest::addColumn<QStringList>("targetAfter");
    QTest::addColumn<QStringList>("trashAfter");

    const QStringList ab{"a.jpg:AAAA", "b.png:BB"};
    const QStringList abNames{"a.jpg", "b.png"};
    const QString target = QStringLiteral("target");
    // The outcomes are held as plain int so that the lists below can be written in braces and
    // compared as QList<int>.
    const int done = fileOperations::done;
    const int exists = fileOperations::targetExists;
    const int failed = fileOperations::failed;

    QTest::newRow("copy into an empty folder")
        << fileOperations::copyFiles << ab << QStringList() << abNames << target
        << outcomes{done, done} << ab << ab << QStringList();
    // The existing a.jpg keeps its bytes "old", and b.png is still copied: a refused file does not
    // end the run.
    QTest::newRow("copy onto a file of the same name")
        << fileOperations::copyFiles << ab << QStringList{"a.jpg:old"} << abNames << target
        << outcomes{exists, done} << ab << QStringList{"a.jpg:old", "b.png:BB"} << QStringList();
    // A dangling link takes up its name as well. QFileInfo::exists() answers false for it, so a
    // check built on that alone would call the name free.
    QTest::newRow("copy onto a dangling link")
        << fileOperations::copyFiles << ab << QStringList{"a.jpg->/nowhere"} << abNames << target
        << outcomes{exists, done} << ab << QStringList{"a.jpg->/nowhere", "b.png:BB"}
        << QStringList();
    QTest::newRow("copy of a missing file goes on with the next")
        << fileOperations::copyFiles << QStringList{"b.png:BB"} << QStringList() << abNames
        << target << outcomes{failed, done} << QStringList{"b.png:BB"} << QStringList{"b.png:BB"}
        << QStringList();
    QTest::newRow("copy into a missing folder")
        << fileOperations::copyFiles << ab << QStringList() << abNames << QStringLiteral("gone")
        << outcomes{failed, failed} << ab << QStringList() << QStringList();
    // For a copy the file finds its own name taken and reports targetExists, whereas a move to the
    // same path reports sameFile further down.
    QTest::newRow("copy onto itself")
        << fileOperations::copyFiles << ab << QStringList() << abNames << QStringLiteral("source")
        << outcomes{exists, exists} << ab << QStringList() << QStringList();

    QTest::newRow("move into an empty folder")
        << fileOperations::moveFiles << ab << QStringList() << abNames << target
        << outcomes{done, done} << QStringList() << ab << QStringList();
    QTest::newRow("move onto a file of the same name")
        << fileOperations::moveFiles << ab << QStringList{"a.jpg:old"} << abNames << target
        << outcomes{exists, done} << QStringList{"a.jpg:AAAA"}
        << QStringList{"a.jpg:old", "b.png:BB"} << QStringList();
    QTest::newRow("move onto a dangling link")
        << fileOperations::moveFiles << ab << QStringList{"b.png->/nowhere"} << abNames << target
        << outcomes{done, exists} << QStringList{"b.png:BB"}
        << QStringList{"a.jpg:AAAA", "b.png->/nowhere"} << QStringList();
    // Source and target are one path here, so the files have to stay as they are: a move done as
    // copy and removal would lose them.
    QTest::newRow("move onto the same path is skipped")
        << fileOperations::moveFiles << ab << QStringList() << abNames << QStringLiteral("source")
        << outcomes{fileOperations::sameFile, fileOperations::sameFile} << ab << QStringList()
        << QStringList();
    QTest::newRow("move of a missing file goes on with the next")
        << fileOperations::moveFiles << QStringList{"b.png:BB"} << QStringList() << abNames
        << target << outcomes{failed, done} << QStringList() << QStringList{"b.png:BB"}
        << QStringList();
    QTest::newRow("move into a missing folder keeps the sources")
        << fileOperations::moveFiles << ab << QStringList() << abNames << QStringLiteral("gone")
        << outcomes{failed, failed} << ab << QStringList() << QStringList();

    // Deleting and trashing have no destination, so the column is empty and matrix() hands over a
    // null folder.
    QTest::newRow("delete") << fileOperations::deleteFiles << ab << QStringList() << abNames
                            << QString() << outcomes{done, done} << QStringList() << QStringList()
                            << QStringList();
    QTest::newRow("delete only what was handed over")
        << fileOperations::deleteFiles << ab << QStringList() << QStringList{"b.png"} << QString()
        << outcomes{done} << QStringList{"a.jpg:AAAA"} << QStringList() << QStringList();
    QTest::newRow("delete of a missing file goes on with the next")
        << fileOperations::deleteFiles << QStringList{"b.png:BB"} << QStringList() << abNames
        << QString() << outcomes{failed, done} << QStringList() << QStringList() << QStringList();

    QTest::newRow("trash") << fileOperations::trashFiles << ab << QStringList() << abNames
                           << QString() << outcomes{done, done} << QStringList() << QStringList()
                           << ab;
    QTest::newRow("trash of a missing file goes on with the next")
        << fileOperations::trashFiles << QStringList{"b.png:BB"} << QStringList() << abNames
        << QString() << outcomes{failed, done} << QStringList() << QStringList()
        << QStringList{"b.png:BB"};
}

void tst_fileOperations::matrix()
{
    QFETCH(fileOperations::kind, op);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, presets);
    QFETCH(QStringList, paths);
    QFETCH(QString, destination);
    QFETCH(outcomes, expected);
    QFETCH(QStringList, sourceAfter);
    QFETCH(QStringList, targetAfter);
    QFETCH(QStringList, trashAfter);

    QVERIFY(makeFiles(sourceFolder(), sources));
    QVERIFY(makeFiles(targetFolder(), presets));
    QStringList absolute;
    for (const QString &name : paths)
        absolute.append(QDir(sourceFolder()).filePath(name));
    // An empty name must not be resolved against root, because that would yield the path of root
    // itself and not the absence of a folder.
    const QString folder = destination.isEmpty() ? QString() : root->filePath(destination);

    const QVector<fileOperations::outcome> result = fileOperations::apply(op, absolute, folder);
    outcomes got;
    for (fileOperations::outcome o : result)
        got.append(int(o));
    QCOMPARE(got, expected);
    // For outcomes {exists, done} the count has to be 1: refused, skipped and failed files do not
    // add to it.
    QCOMPARE(fileOperations::doneCount(result), int(expected.count(int(fileOperations::done))));

    // Nothing else appears: no temporary or half-written copy at the target.
    QCOMPARE(folderState(sourceFolder()), sourceAfter);
    // Also checked when the destination is "source" or "gone"; the target folder then has to be as
    // empty as init() left it.
    QCOMPARE(folderState(targetFolder()), targetAfter);
    // A missing destination folder is an error for the operation and must not be created by it.
    QVERIFY(!QFileInfo::exists(root->filePath(QStringLiteral("gone"))));
    QCOMPARE(folderState(trashFolder() + QStringLiteral("/files")), trashAfter);
    // A trashed file needs its record too, or a file manager could not restore it. "a.jpg:AAAA" is
    // cut at the colon, giving info/a.jpg.trashinfo. The plain name can be relied on because the
    // trash starts empty in each row, so no name clashes.
    for (const QString &trashed : trashAfter) {
        const QString name = trashed.section(QLatin1Char(':'), 0, 0);
        QVERIFY2(QFileInfo::exists(trashFolder() + QStringLiteral("/info/") + name +
                                   QStringLiteral(".trashinfo")),
                 qPrintable(name));
    }
}

void tst_fileOperations::cancelBetweenFiles_data()
{
    QTest::addColumn<fileOperations::kind>("op");
    QTest::addColumn<QStringList>("sourceAfter");
    QTest::addColumn<QStringList>("targetAfter");

    // The callback lets one file through, so in each row a.jpg is the one that is handled, while
    // b.jpg and c.jpg have to remain in the source folder.
    QTest::newRow("copy") << fileOperations::copyFiles
                          << QStringList{"a.jpg:A", "b.jpg:B", "c.jpg:C"} << QStringList{"a.jpg:A"};
    QTest::newRow("move") << fileOperations::moveFiles << QStringList{"b.jpg:B", "c.jpg:C"}
                          << QStringList{"a.jpg:A"};
    QTest::newRow("delete") << fileOperations::deleteFiles << QStringList{"b.jpg:B", "c.jpg:C"}
                            << QStringList();
    QTest::newRow("trash") << fileOperations::trashFiles << QStringList{"b.jpg:B", "c.jpg:C"}
                           << QStringList();
}

void tst_fileOperations::cancelBetweenFiles()
{
    QFETCH(fileOperations::kind, op);
    QFETCH(QStringList, sourceAfter);
    QFETCH(QStringList, targetAfter);

    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:A", "b.jpg:B", "c.jpg:C"}));
    QStringList paths;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        paths.append(QDir(sourceFolder()).filePath(QString::fromLatin1(name)));
    QList<int> asked;
    // The callback gets the number of files handled so far and is asked before a file is touched.
    // It returns true for 0, so a.jpg is handled, and false for 1, which ends the run.
    const auto result = fileOperations::apply(op, paths, targetFolder(), [&](int handled) {
        asked.append(handled);
        return handled < 1;
    });
    // A third entry would mean that the run asked again after it had been told to stop.
    QCOMPARE(asked, (QList<int>{0, 1}));
    // The result still has one entry per path, with the two that were left marked notReached, so
    // that callers can match results to paths by index.
    QCOMPARE(result,
             (QVector<fileOperations::outcome>{fileOperations::done, fileOperations::notReached,
                                               fileOperations::notReached}));
    QCOMPARE(folderState(sourceFolder()), sourceAfter);
    QCOMPARE(folderState(targetFolder()), targetAfter);
}

void tst_fileOperations::moveToAnotherFileSystem()
{
    // Shared memory is a file system of its own on most machines.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/velumo-XXXXXX"));
    // The word struct is needed because ::stat is also the name of the function. The empty braces
    // set the structure to zero.
    struct stat here
    {
    }, there{};
    // Equal device numbers mean that both folders are on one file system, where a plain rename
    // would work and the test would prove nothing, so it is skipped.
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(root->path()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 ||
        here.st_dev == there.st_dev)
        QSKIP("no second file system to move to");

    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:AAAA", "b.jpg:BB"}));
    // The name b.jpg is taken on the other side, so one call covers both a move that has to copy
    // and one that has to be refused. No seam is set: the rename meets the real file system
    // border.
    QVERIFY(makeFiles(elsewhere.path(), {"b.jpg:old"}));
    const QStringList paths{QDir(sourceFolder()).filePath("a.jpg"),
                            QDir(sourceFolder()).filePath("b.jpg")};
    const auto result = fileOperations::apply(fileOperations::moveFiles, paths, elsewhere.path());
    QCOMPARE(result, (QVector<fileOperations::outcome>{fileOperations::done,
                                                       fileOperations::targetExists}));
    QCOMPARE(folderState(sourceFolder()), QStringList{"b.jpg:BB"});
    QCOMPARE(folderState(elsewhere.path()), (QStringList{"a.jpg:AAAA", "b.jpg:old"}));
}

// The rename stand-in of a file system that answers every rename with error.
static fileOperations::testSeams failingRename(int error, int *calls)
{
    fileOperations::testSeams seams;
    // The lambda keeps a copy of the error but only a pointer to the counter, so the caller's
    // counter has to live as long as the seams are set.
    seams.renameNoReplace = [error, calls](const char *, const char *) {
        ++*calls;
        // Fails in the way of a system call, with -1 as the result and the reason in errno.
        // Nothing may run between this line and the return that could change errno.
        errno = error;
        return -1;
    };
    return seams;
}

void tst_fileOperations::moveAcrossFileSystemsKeepsSource_data()
{
    QTest::addColumn<qint64>("writeLimit"); // on the size of any file written; -1: none
    QTest::addColumn<bool>("bTargetFolder");
    QTest::addColumn<fileOperations::outcome>("expected");
    QTest::addColumn<int>("expectedError");

    QTest::newRow("whole copy, then the source goes")
        << qint64(-1) << true << fileOperations::done << 0;
    // The limit of 65536 bytes is a sixteenth of the 1048576 byte photo, so the copy starts well
    // and breaks off in the middle. What was written by then has to go again.
    QTest::newRow("copy cut short by a full disk")
        << qint64(64 * 1024) << true << fileOperations::failed << EFBIG;
    QTest::newRow("target folder gone") << qint64(-1) << false << fileOperations::failed << ENOENT;
}

void tst_fileOperations::moveAcrossFileSystemsKeepsSource()
{
    QFETCH(qint64, writeLimit);
    QFETCH(bool, bTargetFolder);
    QFETCH(fileOperations::outcome, expected);
    QFETCH(int, expectedError);

    QByteArray photo(1024 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes and would make all blocks of 4096 bytes alike. Adding i
    // / 4096, which runs from 0 to 255, makes the 256 blocks differ: byte 0 is 0, byte 4096 is 1.
    // A block that is missing, repeated or out of place then shows in the comparison.
    for (int i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 7 + i / 4096);
    QVERIFY(QDir().mkpath(sourceFolder()));
    const QString source = QDir(sourceFolder()).filePath(QStringLiteral("a.jpg"));
    {
        // The inner scope closes the file, and so flushes its buffer, before the move reads it.
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(photo), qint64(photo.size()));
    }
    if (!bTargetFolder)
        QVERIFY(QDir(targetFolder()).removeRecursively());
    int renames = 0;
    // EXDEV is the error of a rename between two file systems. Answering with it sends the move
    // down the copying path although both folders are on the same one.
    fileOperations::setTestSeams(failingRename(EXDEV, &renames));

    // A file size limit fails the copy's writes as a full disk does.
    rlimit previous{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Passing the size limit raises SIGXFSZ, which would end the test program by default. With the
    // signal ignored, the write fails with EFBIG instead.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    if (writeLimit >= 0) {
        rlimit limited = previous;
        // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard
        // limit again, and the restoring call below would fail.
        limited.rlim_cur = rlim_t(writeLimit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const fileOperations::report moved = fileOperations::moveWithReport(
        source, QDir(targetFolder()).filePath(QStringLiteral("a.jpg")));
    const fileOperations::outcome result = moved.result;
    // Limit and signal are restored before the results are checked, because a failing QCOMPARE
    // returns at once and would leave the limit in force for the tests that follow.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previousSignal);

    QCOMPARE(renames, 1);
    QCOMPARE(result, expected);
    QCOMPARE(moved.error, expectedError);
    // The photo has to be in exactly one place: at the target after done, at the source otherwise.
    // In the row without a target folder, the folder that should be empty does not exist, and
    // entryList() gives an empty list for it as well.
    const QString kept = expected == fileOperations::done ? targetFolder() : sourceFolder();
    const QString emptied = expected == fileOperations::done ? sourceFolder() : targetFolder();
    QCOMPARE(QDir(kept).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a.jpg")});
    QFile file(QDir(kept).filePath(QStringLiteral("a.jpg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == photo);
    // No copy, whole or cut, and no temporary beside it.
    QCOMPARE(QDir(emptied).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_fileOperations::targetAppearsBeforeItIsTaken_data()
{
    QTest::addColumn<fileOperations::kind>("op");
    QTest::addColumn<int>("renameError"); // every rename fails with it; 0: the real rename
    QTest::addColumn<int>("appearsAt");   // at the n-th time the target is found free

    QTest::newRow("copy") << fileOperations::copyFiles << 0 << 1;
    QTest::newRow("move") << fileOperations::moveFiles << 0 << 1;
    QTest::newRow("move by the link fallback") << fileOperations::moveFiles << EINVAL << 1;
    QTest::newRow("move across file systems, before the rename")
        << fileOperations::moveFiles << EXDEV << 1;
    // In this case the target is checked twice, once before the rename is tried and once before
    // the copy is put in place. The file appears at the second check, after the rename has already
    // failed with EXDEV.
    QTest::newRow("move across file systems, before the copy")
        << fileOperations::moveFiles << EXDEV << 2;
}

void tst_fileOperations::targetAppearsBeforeItIsTaken()
{
    QFETCH(fileOperations::kind, op);
    QFETCH(int, renameError);
    QFETCH(int, appearsAt);

    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:AAAA"}));
    int renames = 0;
    // With 0 the seams are default ones and renames stays 0. Otherwise the failing rename is kept
    // and the hook below is added to the same object, so both act together.
    fileOperations::testSeams seams =
        renameError ? failingRename(renameError, &renames) : fileOperations::testSeams();
    int checks = 0;
    // Another program writes a file of that name right after the check.
    seams.beforeTakingTarget = [this, &checks, appearsAt](const QString &target) {
        // With appearsAt 2 the first call only counts and the second writes the file. A failing
        // QVERIFY in here is recorded, but it returns from the lambda and not from the test.
        if (++checks == appearsAt)
            QVERIFY(makeFiles(targetFolder(), {QFileInfo(target).fileName() + ":appeared"}));
    };
    fileOperations::setTestSeams(seams);

    const auto result =
        fileOperations::apply(op, {QDir(sourceFolder()).filePath("a.jpg")}, targetFolder());
    // Makes sure that the file did appear. If the hook were called less often, the target would
    // have stayed free and the case would not have been tested.
    QVERIFY(checks >= appearsAt);
    QCOMPARE(result, QVector<fileOperations::outcome>{fileOperations::targetExists});
    QCOMPARE(folderState(sourceFolder()), QStringList{"a.jpg:AAAA"});
    QCOMPARE(folderState(targetFolder()), QStringList{"a.jpg:appeared"});
    // folderState() leaves out subfolders, so this second listing also catches a temporary folder
    // left beside the file.
    QCOMPARE(QDir(targetFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"a.jpg"});
}

void tst_fileOperations::linkFallbackMoves_data()
{
    // Both errors say that a rename which refuses to replace is not available here, not that the
    // files cannot be moved. The move has to succeed by another way.
    QTest::addColumn<int>("renameError");
    QTest::newRow("file system without the no-replace flag") << EINVAL;
    QTest::newRow("kernel without the call") << ENOSYS;
}

void tst_fileOperations::linkFallbackMoves()
{
    QFETCH(int, renameError);

    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:AAAA", "b.jpg:BB"}));
    int renames = 0;
    fileOperations::setTestSeams(failingRename(renameError, &renames));
    const auto result = fileOperations::apply(
        fileOperations::moveFiles,
        {QDir(sourceFolder()).filePath("a.jpg"), QDir(sourceFolder()).filePath("b.jpg")},
        targetFolder());
    // One attempt per file: the refusal for a.jpg does not keep b.jpg from trying the rename as
    // well.
    QCOMPARE(renames, 2);
    QCOMPARE(result,
             (QVector<fileOperations::outcome>{fileOperations::done, fileOperations::done}));
    QCOMPARE(folderState(sourceFolder()), QStringList());
    QCOMPARE(folderState(targetFolder()), (QStringList{"a.jpg:AAAA", "b.jpg:BB"}));
    // Moved, not left linked twice.
    struct stat moved
    {
    };
    // The fallback gives the file a second name by a hard link and then removes the first. A link
    // left over under any name would make the count 2.
    QCOMPARE(::stat(QFile::encodeName(targetFolder() + "/a.jpg").constData(), &moved), 0);
    QCOMPARE(moved.st_nlink, nlink_t(1));
}

void tst_fileOperations::sourceChangedDuringMoveStays_data()
{
    // Replaced by a rename, as an atomic save does; else written in place.
    QTest::addColumn<bool>("bReplaced");
    QTest::newRow("replaced by an atomic save") << true;
    QTest::newRow("appended to in place") << false;
}

void tst_fileOperations::sourceChangedDuringMoveStays()
{
    QFETCH(bool, bReplaced);
    // These are 614400 bytes of a letter that is not a colon, so the contents pass through the
    // "name:bytes" notation unharmed.
    const QByteArray photo(600 * 1024, 'p');
    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:" + QString::fromLatin1(photo)}));
    const QString source = QDir(sourceFolder()).filePath(QStringLiteral("a.jpg"));
    int renames = 0;
    // The EXDEV answer is needed for the other hook to run at all, since a plain rename would copy
    // nothing.
    fileOperations::testSeams seams = failingRename(EXDEV, &renames);
    int copying = 0;
    seams.whileCopying = [&](const QString &path) {
        ++copying;
        if (bReplaced) {
            // The new file is made in root, on the same file system, and renamed over the source.
            // The name then leads to another file, while a copy that has the old one open reads
            // its old bytes to the end.
            QVERIFY(makeFiles(root->path(), {"saved:new version"}));
            QCOMPARE(::rename(QFile::encodeName(root->filePath("saved")).constData(),
                              QFile::encodeName(path).constData()),
                     0);
        } else {
            // The append changes the file that is being read, without a new one taking its name.
            // The copy therefore gets the extra byte too, 614401 in all, and only the state of the
            // source tells that it changed.
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("+"), qint64(1));
        }
    };
    fileOperations::setTestSeams(seams);

    const auto reports =
        fileOperations::applyWithReports(fileOperations::moveFiles, {source}, targetFolder());
    QCOMPARE(copying, 1);
    QCOMPARE(reports.size(), 1);
    // A move may remove only what it copied. The source is no longer that file, so it stays and
    // the move counts as failed although the copy is complete.
    QCOMPARE(reports.at(0).result, fileOperations::failed);
    QCOMPARE(reports.at(0).error, fileOperations::changedWhileMoving);
    // Both kept: the changed file under its name, the copy at the target
    // (which read on through the append).
    const QString appended = "a.jpg:" + QString::fromLatin1(photo) + "+";
    QCOMPARE(folderState(sourceFolder()),
             QStringList{bReplaced ? QStringLiteral("a.jpg:new version") : appended});
    QCOMPARE(folderState(targetFolder()),
             QStringList{bReplaced ? "a.jpg:" + QString::fromLatin1(photo) : appended});
}

void tst_fileOperations::copiesKeepDates_data()
{
    QTest::addColumn<fileOperations::kind>("op");
    QTest::newRow("copy") << fileOperations::copyFiles;
    QTest::newRow("move across file systems") << fileOperations::moveFiles;
}

void tst_fileOperations::copiesKeepDates()
{
    QFETCH(fileOperations::kind, op);
    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:AAAA"}));
    const QByteArray source = QFile::encodeName(QDir(sourceFolder()).filePath("a.jpg"));
    // 20 May 2008, 03:40:13.123456789 UTC.
    const timespec dated[2] = {{1211254813, 123456789}, {1211254813, 123456789}};
    QCOMPARE(::utimensat(AT_FDCWD, source.constData(), dated, 0), 0);
    // With the common umask 022 a new file would get 0644, so 0640 at the target has to come from
    // the source.
    QCOMPARE(::chmod(source.constData(), 0640), 0);
    int renames = 0;
    fileOperations::setTestSeams(failingRename(EXDEV, &renames));

    const auto result = fileOperations::apply(op, {QFile::decodeName(source)}, targetFolder());
    QCOMPARE(result, QVector<fileOperations::outcome>{fileOperations::done});
    // The failing rename is set for both rows, but a copy must not use it: 0 calls there, 1 for
    // the move.
    QCOMPARE(renames, op == fileOperations::moveFiles ? 1 : 0);
    QCOMPARE(folderState(targetFolder()), QStringList{"a.jpg:AAAA"});
    struct stat copy
    {
    };
    QCOMPARE(::stat(QFile::encodeName(targetFolder() + "/a.jpg").constData(), &copy), 0);
    QCOMPARE(qint64(copy.st_mtim.tv_sec), qint64(1211254813));
    // Checked apart from the seconds, as a copy that keeps whole seconds only would show 0 here.
    QCOMPARE(qint64(copy.st_mtim.tv_nsec), qint64(123456789));
    // st_mode also holds the file type; the mask leaves the permission bits and the set-ID and
    // sticky bits.
    QCOMPARE(copy.st_mode & 07777, mode_t(0640));
}

void tst_fileOperations::reportsSayWhy_data()
{
    QTest::addColumn<fileOperations::kind>("op");
    QTest::addColumn<QString>("name");        // in the source folder, which holds a.jpg
    QTest::addColumn<QString>("destination"); // "target" (which holds a.jpg too) or missing
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    const QString exists = QStringLiteral("a file of that name already exists");
    const QString notFound = QStringLiteral("not found");
    QTest::newRow("copy onto a file of the same name") << fileOperations::copyFiles << "a.jpg"
                                                       << "target" << EEXIST << exists;
    QTest::newRow("move onto a file of the same name") << fileOperations::moveFiles << "a.jpg"
                                                       << "target" << EEXIST << exists;
    QTest::newRow("copy of a missing file") << fileOperations::copyFiles << "b.jpg"
                                            << "target" << ENOENT << notFound;
    QTest::newRow("move into a missing folder") << fileOperations::moveFiles << "a.jpg"
                                                << "gone" << ENOENT << notFound;
    QTest::newRow("delete of a missing file")
        << fileOperations::deleteFiles << "b.jpg" << QString() << ENOENT << notFound;
    QTest::newRow("trash of a missing file")
        << fileOperations::trashFiles << "b.jpg" << QString() << ENOENT << notFound;
    // EISDIR has no wording of its own, so the text of the system is expected, which may depend on
    // the locale.
    QTest::newRow("copy of a folder")
        << fileOperations::copyFiles << "folder"
        << "target" << EISDIR << QString::fromLocal8Bit(std::strerror(EISDIR));
}

void tst_fileOperations::reportsSayWhy()
{
    QFETCH(fileOperations::kind, op);
    QFETCH(QString, name);
    QFETCH(QString, destination);
    QFETCH(int, error);
    QFETCH(QString, reason);

    QVERIFY(makeFiles(sourceFolder(), {"a.jpg:AAAA"}));
    // Needed by the row that copies a folder. folderState() does not list folders, so the
    // expectation at the end is the same for all rows.
    QVERIFY(QDir().mkpath(QDir(sourceFolder()).filePath("folder")));
    QVERIFY(makeFiles(targetFolder(), {"a.jpg:old"}));
    const QString path = QDir(sourceFolder()).filePath(name);
    const QString folder = destination.isEmpty() ? QString() : root->filePath(destination);
    // The second is never reached.
    const auto reports =
        fileOperations::applyWithReports(op, {path, QDir(sourceFolder()).filePath("a.jpg")}, folder,
                                         [](int handled) { return handled < 1; });
    // The path that was not reached still gets a report, whose reason is "cancelled" and not an
    // error text.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).error, error);
    QVERIFY(reports.at(0).result != fileOperations::done);
    QCOMPARE(fileOperations::reasonText(reports.at(0)), reason);
    QCOMPARE(reports.at(1).result, fileOperations::notReached);
    QCOMPARE(fileOperations::reasonText(reports.at(1)), QStringLiteral("cancelled"));
    // The first path fails in every row and the second is not reached, so no file may have changed
    // on either side.
    QCOMPARE(folderState(sourceFolder()), QStringList{"a.jpg:AAAA"});
    QCOMPARE(folderState(targetFolder()), QStringList{"a.jpg:old"});
}

void tst_fileOperations::reasonTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    // Errors that mean the same to a user share one text, here a full disk and a used-up quota,
    // below the two kinds of refusal. Others fall back to the text of the system.
    QTest::newRow("no room") << ENOSPC << "the disk is full";
    QTest::newRow("over the quota") << EDQUOT << "the disk is full";
    QTest::newRow("not allowed") << EACCES << "permission denied";
    QTest::newRow("not permitted") << EPERM << "permission denied";
    QTest::newRow("anything else") << EIO << QString::fromLocal8Bit(std::strerror(EIO));
}

// Errors a test cannot cause as root or without filling a disk.
void tst_fileOperations::reasonTexts()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    QCOMPARE(fileOperations::reasonText({fileOperations::failed, error}), reason);
    // Success has no reason, so the text is empty and not the system's wording for error 0.
    QVERIFY(fileOperations::reasonText({fileOperations::done, 0}).isEmpty());
}

void tst_fileOperations::chosenFolderIsAString()
{
    const QStringList folders{"/photos/2020", "/photos/2021"};
    // Only an exact match counts: neither the parent "/photos" nor the subfolder
    // "/photos/2020/raw" is a chosen folder. None of these paths is created by the test.
    QVERIFY(fileOperations::isChosenFolder("/photos/2021", folders));
    QVERIFY(!fileOperations::isChosenFolder("/photos", folders));
    QVERIFY(!fileOperations::isChosenFolder("/photos/2020/raw", folders));
    QCOMPARE(fileOperations::targetPath("/backup", "/photos/2020/a.jpg"),
             QStringLiteral("/backup/a.jpg"));
    // The root folder already ends in a slash, and joining must not make "//a.jpg" of it.
    QCOMPARE(fileOperations::targetPath("/", "/photos/2020/a.jpg"), QStringLiteral("/a.jpg"));
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_fileOperations)
#include "tst_fileoperations.moc"
