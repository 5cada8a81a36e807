/*
 * Moves a file into the desktop trash by reserving a name with an info file and then moving the
 * file in under that name. moveToTrash() first asks topDirectoryOf() whether the file lies on
 * another file system than the home trash; if so it tries the trash there, and falls back to the
 * home trash when that one cannot be used or the move crosses file systems. Trash folders are
 * opened and then used through their descriptors, so that a check and the later use concern the
 * same folder. The home trash's files folder is the exception, being moved into by path.
 */
#include "pipeline/trash.h"

#include "pipeline/filedescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// While topDirectory is empty, topDirectoryOf() does the real look-up. Read without a lock.
trash::testSeams seams;

using report = fileOperations::report;

// Opens name under parent, made first when missing, never through a link.
// With bPrivate it must be the user's own with mode 700, else only the user's.
fileDescriptor openOwnFolder(int parent, const QByteArray &name, bool bPrivate)
{
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        return fileDescriptor();
    // A link under this name fails to open, and fstat() then looks at the opened folder itself,
    // not at whatever the name stands for by then.
    fileDescriptor opened(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    // The mask takes in the set-id and sticky bits, so with bPrivate a mode of 02700 is refused
    // just as 0755 is.
    if (!opened.isOpen() || ::fstat(opened.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (bPrivate && (info.st_mode & 07777) != 0700))
        return fileDescriptor();
    return opened;
}

// The trash of topDirectory that may be used, or none.
fileDescriptor topDirectoryTrash(const QString &topDirectory)
{
    const fileDescriptor top(
        ::open(QFile::encodeName(topDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.isOpen())
        return fileDescriptor();
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    const fileDescriptor shared(
        ::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sharedInfo
    {
    };
    // In a sticky folder users cannot rename or remove each other's entries; without that bit the
    // shared folder is passed over. For uid 1000 the tries are .Trash/1000, then .Trash-1000.
    if (shared.isOpen() && ::fstat(shared.get(), &sharedInfo) == 0 && S_ISDIR(sharedInfo.st_mode) &&
        (sharedInfo.st_mode & S_ISVTX)) {
        fileDescriptor own = openOwnFolder(shared.get(), uid, false);
        if (own.isOpen())
            return own;
    }
    return openOwnFolder(top.get(), ".Trash-" + uid, true);
}

QString homeTrashPath()
{
    // Without the data folder the trash would land under the working folder.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome.isEmpty() ? QString() : dataHome + QStringLiteral("/Trash");
}

// The device the home trash is, or will be made, on: its nearest existing folder's.
bool homeDevice(const QString &homeTrash, dev_t *device)
{
    QString path = homeTrash;
    struct stat info
    {
    };
    // Climbs while stat() fails, so a trash not made yet gets the device it would be created on.
    // The root is its own parent, which ends the loop.
    while (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    *device = info.st_dev;
    return true;
}

// The top directory of path's file system, or empty on the home trash's.
QString topDirectoryOf(const QString &path, const struct stat &file, const QString &homeTrash)
{
    if (seams.topDirectory)
        return seams.topDirectory(path);
    dev_t home = 0;
    if (homeTrash.isEmpty() || !homeDevice(homeTrash, &home) || home == file.st_dev)
        return QString();
    // Links in the containing folder are resolved first, since climbing by name through a link
    // would lead to the wrong parents. The file's own name is left out, so a link being trashed is
    // not followed.
    QString directory = QFileInfo(path).absoluteDir().canonicalPath();
    for (;;) {
        const QString parent = QFileInfo(directory).path();
        struct stat info
        {
        };
        // The last folder before the device changes is the top directory: with a disk mounted at
        // /mnt/disk, a file in /mnt/disk/a climbs to /mnt/disk and stops, as /mnt is on another
        // device.
        if (parent == directory || ::stat(QFile::encodeName(parent).constData(), &info) != 0 ||
            info.st_dev != file.st_dev)
            return directory;
        directory = parent;
    }
}

// "a.jpg", "a.2.jpg", "a.3.jpg", ...
QString candidateName(const QString &name, int number)
{
    if (number == 1)
        return name;
    // The number goes before the last suffix: "a.tar.gz" becomes "a.tar.2.gz". A name without a
    // dot, or with just a leading one, gets it at the end: ".profile.2".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString count = QLatin1Char('.') + QString::number(number);
    return dot <= 0 ? name + count : name.left(dot) + count + name.mid(dot);
}

// Makes the info file exclusively: 0, EEXIST for a name in use, or an errno value.
int writeInfo(int infoFolder, const QByteArray &infoName, const QByteArray &text)
{
    const int fd = ::openat(infoFolder, infoName.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    // A short write is a failure too, but need not set errno, so EIO stands in for zero.
    if (::write(fd, text.constData(), size_t(text.size())) != text.size())
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && !error)
        error = errno;
    // A half-written info file is removed, which also frees the name it reserved.
    if (error)
        ::unlinkat(infoFolder, infoName.constData(), 0);
    return error;
}

int renameInto(const QByteArray &from, int filesFolder, const QByteArray &name)
{
    if (::renameat2(AT_FDCWD, from.constData(), filesFolder, name.constData(), RENAME_NOREPLACE) ==
        0)
        return 0;
    int error = errno;
    // These two errors mean that the file system or the kernel lacks RENAME_NOREPLACE. A hard link
    // followed by an unlink replaces it, because linkat() also refuses a name in use with EEXIST.
    if (error != EINVAL && error != ENOSYS)
        return error;
    if (::linkat(AT_FDCWD, from.constData(), filesFolder, name.constData(), 0) != 0)
        return errno;
    if (::unlink(from.constData()) == 0)
        return 0;
    // The source could not be removed, so the new link goes again and the file stays where it was.
    // errno is saved first, as unlinkat() may overwrite it.
    error = errno;
    ::unlinkat(filesFolder, name.constData(), 0);
    return error;
}

struct trashFolders
{
    fileDescriptor files;
    fileDescriptor info;
    QString filesPath; // set for the home trash, which moves by path
};

// Reserves a name with its info, then moves path there under it.
report moveInto(const trashFolders &into, const QString &path, const QByteArray &text)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray from = QFile::encodeName(path);
    // A name must be free in both folders. If info/a.jpg.trashinfo exists, the next try is
    // a.2.jpg; if just files/a.jpg exists, the move reports targetExists, the info made for it is
    // removed, and the loop goes on to a.2.jpg as well.
    for (int number = 1;; ++number) {
        const QString candidate = candidateName(name, number);
        const QByteArray infoName = QFile::encodeName(candidate + QStringLiteral(".trashinfo"));
        const int infoError = writeInfo(into.info.get(), infoName, text);
        if (infoError == EEXIST)
            continue;
        if (infoError)
            return {fileOperations::failed, infoError};
        report moved;
        if (into.filesPath.isEmpty()) {
            const int error = renameInto(from, into.files.get(), QFile::encodeName(candidate));
            moved = {error == 0        ? fileOperations::done
                     : error == EEXIST ? fileOperations::targetExists
                                       : fileOperations::failed,
                     error};
        } else {
            moved =
                fileOperations::moveWithReport(path, into.filesPath + QLatin1Char('/') + candidate);
        }
        // A source replaced during the copy leaves the copy of the old one,
        // which its info keeps restorable.
        if (moved.result != fileOperations::done &&
            moved.error != fileOperations::changedWhileMoving)
            ::unlinkat(into.info.get(), infoName.constData(), 0);
        if (moved.result != fileOperations::targetExists)
            return moved;
    }
}

bool openParts(int trashFolder, trashFolders *parts)
{
    parts->files = openOwnFolder(trashFolder, "files", false);
    parts->info = openOwnFolder(trashFolder, "info", false);
    return parts->files.isOpen() && parts->info.isOpen();
}

} // namespace

// Encoding keeps the path on one line and reversible: "/a b/50%.jpg" is written as
// "/a%20b/50%25.jpg".
QByteArray trash::infoText(const QString &absolutePath, const QDateTime &deleted)
{
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolutePath, "/") + "\nDeletionDate=" +
           deleted.toLocalTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
}

fileOperations::report trash::moveToTrash(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat file
    {
    };
    // lstat() describes a link itself, not its target, so a dangling link can be trashed too.
    if (::lstat(QFile::encodeName(absolute).constData(), &file) != 0)
        return {fileOperations::failed, errno};
    const QByteArray text = infoText(absolute, QDateTime::currentDateTime());
    const QString homeTrash = homeTrashPath();

    const QString topDirectory = topDirectoryOf(absolute, file, homeTrash);
    if (!topDirectory.isEmpty()) {
        const fileDescriptor top = topDirectoryTrash(topDirectory);
        trashFolders parts;
        if (top.isOpen() && openParts(top.get(), &parts)) {
            const report moved = moveInto(parts, absolute, text);
            // A bind mount can still be another file system: then the home trash.
            if (moved.error != EXDEV)
                return moved;
        }
    }
    if (homeTrash.isEmpty())
        return {fileOperations::failed, ENOENT};
    if (!QDir().mkpath(homeTrash)) {
        // The reason mkpath does not give.
        const int error = ::mkdir(QFile::encodeName(homeTrash).constData(), 0700) == 0 ? 0 : errno;
        // EEXIST after a failed mkpath() means that something other than a folder holds the name,
        // hence ENOTDIR.
        return {fileOperations::failed, error == EEXIST ? ENOTDIR : error};
    }
    const fileDescriptor home(
        ::open(QFile::encodeName(homeTrash).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    trashFolders parts;
    if (!home.isOpen() || !openParts(home.get(), &parts))
        return {fileOperations::failed, errno};
    // Setting filesPath makes moveInto() use moveWithReport(), which can copy across file systems
    // where renameInto() would fail with EXDEV.
    parts.filesPath = homeTrash + QStringLiteral("/files");
    return moveInto(parts, absolute, text);
}

void trash::setTestSeams(testSeams testSeams)
{
    seams = std::move(testSeams);
}
