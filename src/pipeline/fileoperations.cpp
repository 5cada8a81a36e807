/*
 * Copies, moves, deletes and trashes files and turns each result into a report. The batch
 * functions call one report function per path, and the outcome-only functions drop the errno from
 * those reports. A move first tries a rename that does not replace; only EXDEV sends it on to the
 * copy path, which writes a temporary file beside the target, gives it the target's name and then
 * removes the source. The helpers return errors as errno values, saved before a cleanup call can
 * change errno. The test seams are the state shared between calls.
 */
#include "pipeline/fileoperations.h"

#include "pipeline/filedescriptor.h"
#include "pipeline/trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

fileOperations::testSeams seams;

using report = fileOperations::report;

report failure(int error)
{
    return {fileOperations::failed, error};
}

// Serves a move's direct rename, so a test function that reports EXDEV drives the move into the
// copy path.
int seamRename(const char *from, const char *to)
{
    if (seams.renameNoReplace)
        return seams.renameNoReplace(from, to);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Names a finished copy. It bypasses the seam, since a test function that keeps reporting EXDEV
// would otherwise fail the fallback copy too.
int realRename(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

void beforeTakingTarget(const QString &target)
{
    if (seams.beforeTakingTarget)
        seams.beforeTakingTarget(target);
}

// A dangling symbolic link is a name in use too.
bool occupied(const QString &path)
{
    // exists() follows links and is false for a dangling one, hence isSymLink().
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Gives from the name to, never replacing a file there: 0, or the errno
// value (EXDEV across file systems, EEXIST when to is taken).
int takeName(const QByteArray &from, const QByteArray &to,
             int (*rename)(const char *, const char *))
{
    if (rename(from.constData(), to.constData()) == 0)
        return 0;
    int error = errno;
    // EINVAL and ENOSYS mean the flag is not supported here; other errors, such as EEXIST or
    // EXDEV, are final and go to the caller.
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the no-replace flag: a hard link never replaces either.
    if (::link(from.constData(), to.constData()) == 0) {
        // Both names now lead to the same file, and dropping the old one completes the rename. If
        // that fails, the new name is taken back and the old one stays.
        if (::unlink(from.constData()) == 0)
            return 0;
        error = errno;
        ::unlink(to.constData());
        return error;
    }
    error = errno;
    // EPERM and EOPNOTSUPP are taken to mean that hard links are not available; EEXIST from link()
    // returns here as a taken target.
    if (error != EPERM && error != EOPNOTSUPP)
        return error;
    // Neither: a plain rename, after a last check, is the best left.
    if (occupied(QFile::decodeName(to)))
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// write() may take less than asked: if 100000 of 262144 bytes go out, data advances by 100000 and
// the loop continues with 162144.
int writeAll(int out, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(out, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

int copyBytes(int in, int out, const QString &source)
{
    static constexpr size_t blockSize = 256 * 1024;
    std::unique_ptr<char[]> block(new char[blockSize]);
    bool bFirst = true;
    for (;;) {
        const ssize_t got = ::read(in, block.get(), blockSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        if (const int error = writeAll(out, block.get(), got))
            return error;
        // Runs once, after the first block is written; an empty source never gets here.
        if (bFirst && seams.whileCopying)
            seams.whileCopying(source);
        bFirst = false;
    }
}

// Writes a copy of source under a temporary name beside target, with the
// source's dates and permission bits, then gives it target's name without
// replacing. copied receives the source as it was opened. 0 or an errno value;
// nothing stays at the target on failure.
int copyContents(const QString &source, const QString &target, struct stat *copied, bool bDurable)
{
    // Without blocking: opening a FIFO would wait for a writer.
    fileDescriptor in(::open(QFile::encodeName(source).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return errno;
    // Asked of the open descriptor, not the path, so the record describes the very file whose
    // bytes are read, even if another takes its name. A move compares against it later.
    if (::fstat(in.get(), copied) != 0)
        return errno;
    // Reading a pipe or a device would never end.
    if (!S_ISREG(copied->st_mode))
        return S_ISDIR(copied->st_mode) ? EISDIR : EINVAL;
    // The target's own folder keeps the final rename within one file system. mkostemp fills in the
    // X's in this buffer, which then holds the real name for the rename and the cleanup.
    QByteArray temporary =
        QFile::encodeName(QFileInfo(target).absolutePath()) + "/.velumo-copy-XXXXXX";
    fileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    // The temporary file exists from here on, so errors are collected rather than returned, and
    // the cleanup at the end is reached.
    int error = copyBytes(in.get(), out.get(), source);
    const timespec times[2] = {copied->st_atim, copied->st_mtim};
    // mkostemp creates the file for its owner alone. The mask drops the set-user-ID, set-group-ID
    // and sticky bits: 04755 becomes 0755.
    if (!error && ::fchmod(out.get(), copied->st_mode & 0777) != 0)
        error = errno;
    // Set after the last write, which would change the modification time again.
    if (!error && ::futimens(out.get(), times) != 0)
        error = errno;
    // A move removes the only other copy next: this one must be on the disk.
    if (!error && bDurable && ::fsync(out.get()) != 0)
        error = errno;
    // Closed even after an error, but its own result counts only if nothing failed before.
    const int closed = out.close();
    if (!error)
        error = closed;
    if (!error)
        error = takeName(temporary, QFile::encodeName(target), realRename);
    if (error)
        ::unlink(temporary.constData());
    return error;
}

report copyChecked(const QString &source, const QString &target, struct stat *copied, bool bDurable)
{
    // Spares a whole copy when the name is already taken; a file that appears later comes back as
    // EEXIST.
    if (occupied(target))
        return {fileOperations::targetExists, EEXIST};
    beforeTakingTarget(target);
    const int error = copyContents(source, target, copied, bDurable);
    if (error == 0)
        return {fileOperations::done, 0};
    if (error == EEXIST)
        return {fileOperations::targetExists, EEXIST};
    return failure(error);
}

// Device and inode reveal a new file under the old name; size and modification time reveal a
// change in place.
bool isSameFile(const struct stat &now, const struct stat &copied)
{
    return now.st_dev == copied.st_dev && now.st_ino == copied.st_ino &&
           now.st_size == copied.st_size && now.st_mtim.tv_sec == copied.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec;
}

} // namespace

bool fileOperations::isChosenFolder(const QString &destination, const QStringList &folders)
{
    return folders.contains(destination);
}

QString fileOperations::targetPath(const QString &destinationFolder, const QString &source)
{
    // cleanPath removes a doubled slash: "/a/" and "b.jpg" give "/a/b.jpg". The string comparison
    // in moveWithReport needs this to recognise the same file.
    return QDir::cleanPath(destinationFolder + QLatin1Char('/') + QFileInfo(source).fileName());
}

fileOperations::report fileOperations::copyWithReport(const QString &source, const QString &target)
{
    struct stat copied
    {
    };
    return copyChecked(source, target, &copied, false);
}

fileOperations::report fileOperations::moveWithReport(const QString &source, const QString &target)
{
    // Must come before occupied(), which would find the source itself and report targetExists.
    if (source == target)
        return {sameFile, 0};
    if (occupied(target))
        return {targetExists, EEXIST};
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // QFile::rename would fall back to writing the target in place across
    // file systems; renaming without replacing is atomic.
    beforeTakingTarget(target);
    const int error = takeName(from, to, seamRename);
    if (error == 0)
        return {done, 0};
    if (error == EEXIST)
        return {targetExists, EEXIST};
    if (error != EXDEV)
        return failure(error);
    // Another file system: the source goes only once its copy is complete,
    // and only while it is the file that was copied (an editor's atomic save
    // puts a new file under the name).
    struct stat copied
    {
    };
    // A link would be copied as the file it points to, which is not the link.
    if (::lstat(from.constData(), &copied) == 0 && S_ISLNK(copied.st_mode))
        return failure(EXDEV);
    // copied is filled anew from the opened source, replacing the lstat record above.
    const report copy = copyChecked(source, target, &copied, true);
    if (copy.result != done)
        return copy;
    struct stat now
    {
    };
    // lstat does not follow a link put under the name meanwhile, so its own inode is compared. A
    // source that has vanished counts as changed too.
    if (::lstat(from.constData(), &now) != 0 || !isSameFile(now, copied))
        return failure(changedWhileMoving);
    if (::unlink(from.constData()) == 0)
        return {done, 0};
    // Saved first, since removing the copy may overwrite errno.
    const int unlinkError = errno;
    ::unlink(to.constData());
    return failure(unlinkError);
}

fileOperations::report fileOperations::deleteWithReport(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return {done, 0};
    return failure(errno);
}

fileOperations::report fileOperations::trashWithReport(const QString &path)
{
    return trash::moveToTrash(path);
}

fileOperations::outcome fileOperations::copyFile(const QString &source, const QString &target)
{
    return copyWithReport(source, target).result;
}

fileOperations::outcome fileOperations::moveFile(const QString &source, const QString &target)
{
    return moveWithReport(source, target).result;
}

fileOperations::outcome fileOperations::deleteFile(const QString &path)
{
    return deleteWithReport(path).result;
}

fileOperations::outcome fileOperations::trashFile(const QString &path)
{
    return trashWithReport(path).result;
}

QVector<fileOperations::report> fileOperations::applyWithReports(kind op, const QStringList &paths,
                                                                 const QString &destinationFolder,
                                                                 const proceedFunction &proceed)
{
    // Prefilled, so a cancel needs no further work: stopping at i = 2 of 5 leaves reports 2 to 4
    // as notReached.
    QVector<report> reports(paths.size(), report{notReached, 0});
    for (int i = 0; i < paths.size(); ++i) {
        if (proceed && !proceed(i))
            break;
        const QString &path = paths.at(i);
        switch (op) {
        case copyFiles:
            reports[i] = copyWithReport(path, targetPath(destinationFolder, path));
            break;
        case moveFiles:
            reports[i] = moveWithReport(path, targetPath(destinationFolder, path));
            break;
        case deleteFiles:
            reports[i] = deleteWithReport(path);
            break;
        case trashFiles:
            reports[i] = trashWithReport(path);
            break;
        }
    }
    return reports;
}

QVector<fileOperations::outcome> fileOperations::apply(kind op, const QStringList &paths,
                                                       const QString &destinationFolder,
                                                       const proceedFunction &proceed)
{
    const QVector<report> reports = applyWithReports(op, paths, destinationFolder, proceed);
    QVector<outcome> outcomes;
    outcomes.reserve(reports.size());
    for (const report &each : reports)
        outcomes.append(each.result);
    return outcomes;
}

QString fileOperations::reasonText(const report &why)
{
    // These outcomes explain themselves; only failed goes on to the errno value below.
    switch (why.result) {
    case done:
        return QString();
    case targetExists:
        return QCoreApplication::translate("fileOperations", "a file of that name already exists");
    case sameFile:
        return QCoreApplication::translate("fileOperations", "it is already there");
    case notReached:
        return QCoreApplication::translate("fileOperations", "cancelled");
    case failed:
        break;
    }
    switch (why.error) {
    case changedWhileMoving:
        return QCoreApplication::translate(
            "fileOperations", "the file changed while it was moved; both versions were kept");
    case EEXIST:
        return QCoreApplication::translate("fileOperations", "a file of that name already exists");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("fileOperations", "permission denied");
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("fileOperations", "the disk is full");
    case ENOENT:
        return QCoreApplication::translate("fileOperations", "not found");
    // strerror(0) would describe a success, so a failure without a cause gets its own text.
    case 0:
        return QCoreApplication::translate("fileOperations", "the file system refused");
    default:
        return QString::fromLocal8Bit(std::strerror(why.error));
    }
}

void fileOperations::setTestSeams(testSeams testSeams)
{
    // Replaces all the hooks at once; passing a default testSeams empties them and brings the real
    // calls back.
    seams = std::move(testSeams);
}

int fileOperations::doneCount(const QVector<outcome> &outcomes)
{
    return int(std::count(outcomes.begin(), outcomes.end(), done));
}
