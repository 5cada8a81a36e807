/*
 * Moves files to the trash in real temporary folders and reads the result back from disk. A test
 * makes a file, calls trash::moveToTrash or fileOperations::trashFile, then checks both halves of
 * a trash entry: the content under files and the record under info, whose Path= must decode to the
 * original path. What a single file system cannot produce, such as a separate top directory or a
 * rename refused with EXDEV, is injected through test seams. The seams and XDG_DATA_HOME outlive a
 * test, so init sets the variable before every data row and cleanup clears the seams after it.
 */
#include "pipeline/fileoperations.h"
#include "pipeline/trash.h"

#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// True only if all bytes were accepted. An existing file is truncated; a missing parent folder
// makes it false, because open creates no folders.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A failed open gives the text "unreadable" instead of an empty array, so a missing file cannot
// pass for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// Sorted by name. Hidden and System make dot files and dangling links show up too, so leftovers
// cannot go unnoticed. A folder that does not exist also gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The original path a file manager restores to: Path= decoded.
QString restorePath(const QByteArray &info)
{
    const QList<QByteArray> lines = info.split('\n');
    if (lines.value(0) != "[Trash Info]")
        return QStringLiteral("no header");
    for (const QByteArray &line : lines) {
        // Percent escapes are decoded exactly once, then the bytes become a file name. A file
        // called a%2Fb must therefore be stored as a%252Fb; stored as it is, it would come back as
        // a/b. The 5 is the length of "Path=".
        if (line.startsWith("Path="))
            return QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
    }
    return QStringLiteral("no path");
}

QString uidText()
{
    return QString::number(::geteuid());
}

} // namespace

class tst_trash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void sameNameTwice();
    void topDirectoryTrash_data();
    void topDirectoryTrash();
    void homeTrashAcrossFileSystems_data();
    void homeTrashAcrossFileSystems();
    void failedMoveTakesItsInfo();
    void trashWithoutADataFolder_data();
    void trashWithoutADataFolder();

private:
    // Replaced for every data row; resetting it deletes the whole tree. The path helpers below
    // read it, so they work only between init and cleanup.
    std::unique_ptr<QTemporaryDir> root;
    QString homeTrash() const { return root->filePath(QStringLiteral("data/Trash")); }
    QString photos() const { return root->filePath(QStringLiteral("photos")); }
    QString mount() const { return root->filePath(QStringLiteral("mount")); }
};

void tst_trash::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The data folder is only named here, not made, so the first move to the trash has to create
    // it with everything below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root->filePath(QStringLiteral("data"))));
    QVERIFY(QDir().mkpath(photos()));
    QVERIFY(QDir().mkpath(mount()));
}

void tst_trash::cleanup()
{
    // Seams can capture the test object and paths under the root, so they are dropped before the
    // root is deleted.
    trash::setTestSeams({});
    fileOperations::setTestSeams({});
    root.reset();
}

void tst_trash::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces, umlaut and percent") << QStringLiteral("my photo ä 100%.jpg");
    QTest::newRow("a newline") << QStringLiteral("first\nsecond.jpg");
    QTest::newRow("an escape look-alike") << QStringLiteral("a%2Fb%0A.jpg");
}

void tst_trash::roundTrip()
{
    QFETCH(QString, name);
    const QString path = QDir(photos()).filePath(name);
    QVERIFY(writeFile(path, "photo bytes"));
    // DeletionDate has whole seconds only: a move at 12:00:00.9 is stored as 12:00:00, which lies
    // before its own start. The slack here and in the comparison below absorbs that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    const fileOperations::report trashed = trash::moveToTrash(path);
    QCOMPARE(trashed.result, fileOperations::done);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(entries(homeTrash() + "/files"), QStringList{name});
    QCOMPARE(entries(homeTrash() + "/info"), QStringList{name + ".trashinfo"});

    const QByteArray info = readFile(homeTrash() + "/info/" + name + ".trashinfo");
    // One line per key: nothing of the name breaks the file.
    QCOMPARE(info.count('\n'), 3);
    // The order is fixed: header, Path, DeletionDate, each ended by a newline, which makes the
    // three newlines counted above.
    const QByteArray pathLine = info.split('\n').value(1);
    // A raw space or a byte from 0x80 up would mean the name was not escaped. The cast matters
    // where char is signed, since such bytes would be negative and pass the test.
    QVERIFY2(!pathLine.contains(' ') && std::all_of(pathLine.begin(), pathLine.end(),
                                                    [](char c) { return uchar(c) < 0x80; }),
             info.constData());
    const QByteArray date = info.split('\n').value(2);
    QVERIFY2(date.startsWith("DeletionDate="), info.constData());
    // The 13 skips "DeletionDate=". Text without a zone is parsed as local time, so a date stored
    // in UTC would fail wherever the two differ.
    const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(date.mid(13)),
                                                    QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    QVERIFY(deleted >= before.addSecs(-1) && deleted <= QDateTime::currentDateTime());

    // A file manager's restore: the file back under its whole original name.
    const QString original = restorePath(info);
    QCOMPARE(original, path);
    QVERIFY(QFile::rename(homeTrash() + "/files/" + name, original));
    QCOMPARE(readFile(path), QByteArray("photo bytes"));
}

void tst_trash::sameNameTwice()
{
    QVERIFY(QDir().mkpath(photos() + "/2021"));
    QVERIFY(writeFile(photos() + "/a.jpg", "first"));
    QVERIFY(writeFile(photos() + "/2021/a.jpg", "second"));
    QCOMPARE(trash::moveToTrash(photos() + "/a.jpg").result, fileOperations::done);
    QCOMPARE(trash::moveToTrash(photos() + "/2021/a.jpg").result, fileOperations::done);
    // The second file gets its number before the suffix, and "a.2.jpg" sorts ahead of "a.jpg".
    // Each info file follows the name in the trash, while its Path= keeps the original one.
    QCOMPARE(entries(homeTrash() + "/files"), (QStringList{"a.2.jpg", "a.jpg"}));
    QCOMPARE(restorePath(readFile(homeTrash() + "/info/a.jpg.trashinfo")), photos() + "/a.jpg");
    QCOMPARE(restorePath(readFile(homeTrash() + "/info/a.2.jpg.trashinfo")),
             photos() + "/2021/a.jpg");
    QCOMPARE(readFile(homeTrash() + "/files/a.2.jpg"), QByteArray("second"));
}

void tst_trash::topDirectoryTrash_data()
{
    QTest::addColumn<QString>("planted");  // what is in the top directory before
    QTest::addColumn<QString>("expected"); // folder under the temporary root holding the file

    // A shared .Trash that cannot be used leads to the private folder in the same top directory; a
    // private folder that cannot be used leads to the home trash.
    const QString own = "mount/.Trash-" + uidText() + "/files";
    QTest::newRow("nothing yet: a private trash is made") << "" << own;
    QTest::newRow("shared trash with the sticky bit") << "sticky"
                                                      << "mount/.Trash/" + uidText() + "/files";
    QTest::newRow("shared trash without the sticky bit") << "not sticky" << own;
    QTest::newRow("shared trash as a link") << "shared link" << own;
    QTest::newRow("private trash as a link to elsewhere") << "private link"
                                                          << "data/Trash/files";
    QTest::newRow("private trash open to others") << "private 755"
                                                  << "data/Trash/files";
    QTest::newRow("private trash of another user") << "private other"
                                                   << "data/Trash/files";
}

// The top directory of another file system, simulated on this one.
void tst_trash::topDirectoryTrash()
{
    QFETCH(QString, planted);
    QFETCH(QString, expected);

    const QString privateTrash = mount() + "/.Trash-" + uidText();
    const QString elsewhere = root->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    if (planted == "sticky" || planted == "not sticky") {
        QVERIFY(QDir().mkpath(mount() + "/.Trash"));
        // chmod sets the exact mode, since the one mkpath leaves depends on the umask. The two
        // rows differ in the sticky bit alone.
        QCOMPARE(::chmod(QFile::encodeName(mount() + "/.Trash").constData(),
                         planted == "sticky" ? 01777 : 0777),
                 0);
    } else if (planted == "shared link") {
        // The link's target has the sticky bit, so being a link is the only thing that rules this
        // trash out.
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 01777), 0);
        QVERIFY(QFile::link(elsewhere, mount() + "/.Trash"));
    } else if (planted == "private link") {
        QVERIFY(QFile::link(elsewhere, privateTrash));
    } else if (planted == "private 755" || planted == "private other") {
        QVERIFY(QDir().mkpath(privateTrash));
        // The folder meant for another user gets the correct 0700, which leaves its owner as the
        // only reason to refuse it.
        QCOMPARE(::chmod(QFile::encodeName(privateTrash).constData(),
                         planted == "private 755" ? 0755 : 0700),
                 0);
        if (planted == "private other") {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(QFile::encodeName(privateTrash).constData(), 65534, 65534), 0);
        }
    }
    const QString top = mount();
    trash::testSeams seams;
    // The slash keeps a sibling such as "mount2" from counting as inside. Paths outside get an
    // empty string.
    seams.topDirectory = [top](const QString &path) {
        return path.startsWith(top + "/") ? top : QString();
    };
    trash::setTestSeams(seams);

    const QString path = mount() + "/photo.jpg";
    QVERIFY(writeFile(path, "photo"));
    QCOMPARE(trash::moveToTrash(path).result, fileOperations::done);
    QVERIFY(!QFileInfo::exists(path));
    const QString files = root->filePath(expected);
    QCOMPARE(entries(files), QStringList{"photo.jpg"});
    QCOMPARE(restorePath(readFile(files + "/../info/photo.jpg.trashinfo")), path);
    // Nothing went through a link or into a trash not the user's alone.
    QCOMPARE(entries(elsewhere), QStringList());
    // The refused folder must stay empty. The link row is left out because its target was checked
    // just above.
    if (planted.startsWith("private ") && planted != "private link")
        QCOMPARE(entries(privateTrash), QStringList());
    if (expected.startsWith("mount/.Trash-")) {
        struct stat made
        {
        };
        // lstat looks at the entry itself, so a link in this place would show its own mode and not
        // that of its target.
        QCOMPARE(::lstat(QFile::encodeName(privateTrash).constData(), &made), 0);
        QCOMPARE(made.st_mode & 07777, mode_t(0700));
    }
}

void tst_trash::homeTrashAcrossFileSystems_data()
{
    QTest::addColumn<bool>("bReplaced"); // the source, during the copy, by an atomic save
    QTest::newRow("whole copy, dated as the source") << false;
    QTest::newRow("source replaced during the copy") << true;
}

void tst_trash::homeTrashAcrossFileSystems()
{
    QFETCH(bool, bReplaced);
    const QString path = photos() + "/photo.jpg";
    QVERIFY(writeFile(path, "old version"));
    // 20 May 2008, 03:40:13 UTC.
    const timespec dated[2] = {{1211254813, 0}, {1211254813, 0}};
    // Sets access and modification time to a date long past, so a copy that merely got the current
    // time is told apart.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), dated, 0), 0);
    fileOperations::testSeams seams;
    // EXDEV is what rename reports between file systems; it forces the move to copy the file and
    // then remove the source.
    seams.renameNoReplace = [](const char *, const char *) {
        errno = EXDEV;
        return -1;
    };
    if (bReplaced) {
        // The new version is written elsewhere and renamed over the source, so the path suddenly
        // names another file while the one being copied keeps its old content. QVERIFY in a lambda
        // leaves only the lambda; the failure is still recorded.
        seams.whileCopying = [this](const QString &source) {
            QVERIFY(writeFile(root->filePath("saved"), "new version"));
            QVERIFY(::rename(QFile::encodeName(root->filePath("saved")).constData(),
                             QFile::encodeName(source).constData()) == 0);
        };
    }
    fileOperations::setTestSeams(seams);

    const fileOperations::report trashed = trash::moveToTrash(path);
    QCOMPARE(trashed.result, bReplaced ? fileOperations::failed : fileOperations::done);
    QCOMPARE(trashed.error, bReplaced ? fileOperations::changedWhileMoving : 0);
    // Never both gone: the new version stays, the old one is restorable from the trash.
    QCOMPARE(QFileInfo::exists(path), bReplaced);
    if (bReplaced)
        QCOMPARE(readFile(path), QByteArray("new version"));
    QCOMPARE(entries(homeTrash() + "/files"), QStringList{"photo.jpg"});
    QCOMPARE(readFile(homeTrash() + "/files/photo.jpg"), QByteArray("old version"));
    QCOMPARE(restorePath(readFile(homeTrash() + "/info/photo.jpg.trashinfo")), path);
    struct stat copy
    {
    };
    QCOMPARE(::stat(QFile::encodeName(homeTrash() + "/files/photo.jpg").constData(), &copy), 0);
    QCOMPARE(qint64(copy.st_mtim.tv_sec), qint64(1211254813));
    // Nothing but the trash may remain in the data folder, such as a partial copy.
    QCOMPARE(entries(QFileInfo(homeTrash()).absolutePath()), QStringList{"Trash"});
}

void tst_trash::failedMoveTakesItsInfo()
{
    const QString path = photos() + "/photo.jpg";
    QVERIFY(writeFile(path, "photo"));
    fileOperations::testSeams seams;
    // Unlike EXDEV, this error must not lead to a copy: the move fails with the same code, the
    // source stays, and the info file is taken back.
    seams.renameNoReplace = [](const char *, const char *) {
        errno = EACCES;
        return -1;
    };
    fileOperations::setTestSeams(seams);
    const fileOperations::report trashed = trash::moveToTrash(path);
    QCOMPARE(trashed.result, fileOperations::failed);
    QCOMPARE(trashed.error, EACCES);
    QCOMPARE(readFile(path), QByteArray("photo"));
    QCOMPARE(entries(homeTrash() + "/files"), QStringList());
    QCOMPARE(entries(homeTrash() + "/info"), QStringList());
}

void tst_trash::trashWithoutADataFolder_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<bool>("bTrashed");
    QTest::newRow("not made yet") << QStringLiteral("new/data") << true;
    // "blocker" is a plain file, so no folder can be created below it.
    QTest::newRow("cannot be made") << QStringLiteral("blocker/data") << false;
}

void tst_trash::trashWithoutADataFolder()
{
    QFETCH(QString, dataHome);
    QFETCH(bool, bTrashed);
    QVERIFY(writeFile(root->filePath("blocker"), "a file where a folder should be"));
    const QString path = photos() + "/a.jpg";
    QVERIFY(writeFile(path, "AAAA"));
    // Overrides the value from init; the next init sets it again.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root->filePath(dataHome)));
    // A trash that cannot be made must not end up in the working folder.
    const QString working = QDir::currentPath();
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("working"))));
    QVERIFY(QDir::setCurrent(root->filePath(QStringLiteral("working"))));
    const fileOperations::outcome result = fileOperations::trashFile(path);
    // Changed back before the comparisons, because a failing one returns at once and would leave
    // the process in a folder that is about to be deleted.
    QVERIFY(QDir::setCurrent(working));

    QCOMPARE(result, bTrashed ? fileOperations::done : fileOperations::failed);
    QCOMPARE(QFileInfo::exists(path), !bTrashed);
    QCOMPARE(entries(root->filePath(dataHome + QStringLiteral("/Trash/files"))),
             bTrashed ? QStringList{"a.jpg"} : QStringList());
    QCOMPARE(entries(root->filePath(QStringLiteral("working"))), QStringList());
}

// The generated moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_trash)
#include "tst_trash.moc"
