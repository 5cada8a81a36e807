#include "pipeline/fileoperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

fileOperations::testSeams seams;

int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (seams.renameNoReplace)
        return seams.renameNoReplace(from.constData(), to.constData());
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

void beforeTakingTarget(const QString &target)
{
    if (seams.beforeTakingTarget)
        seams.beforeTakingTarget(target);
}

// A dangling symbolic link is a name in use too.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A freedesktop trash keeps its files in "files" under "Trash" (the home
// trash), ".Trash-<uid>" or ".Trash/<uid>" (a mount point's trash).
bool inTrash(const QString &path)
{
    const QFileInfo file(path);
    if (!file.isAbsolute())
        return false;
    const QDir files = file.absoluteDir();
    QDir trash = files;
    if (files.dirName() != QLatin1String("files") || !trash.cdUp())
        return false;
    const QString name = trash.dirName();
    if (name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

} // namespace

bool fileOperations::isChosenFolder(const QString &destination, const QStringList &folders)
{
    return folders.contains(destination);
}

QString fileOperations::targetPath(const QString &destinationFolder, const QString &source)
{
    return QDir::cleanPath(destinationFolder + QLatin1Char('/') + QFileInfo(source).fileName());
}

fileOperations::outcome fileOperations::copyFile(const QString &source, const QString &target)
{
    if (occupied(target))
        return targetExists;
    // Reading a pipe or a device would never end.
    if (!QFileInfo(source).isFile())
        return failed;
    beforeTakingTarget(target);
    // QFile::copy writes a temporary file in the target folder and renames it
    // without replacing, so a failure leaves nothing at the target.
    if (QFile(source).copy(target))
        return done;
    return occupied(target) ? targetExists : failed;
}

fileOperations::outcome fileOperations::moveFile(const QString &source, const QString &target)
{
    if (source == target)
        return sameFile;
    if (occupied(target))
        return targetExists;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // QFile::rename would fall back to writing the target in place across
    // file systems; renaming without replacing is atomic.
    beforeTakingTarget(target);
    if (renameNoReplace(from, to) == 0)
        return done;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag: a hard link never replaces either.
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) == 0)
                return done;
            ::unlink(to.constData());
            return failed;
        }
        error = errno;
        if (error == EPERM || error == EOPNOTSUPP) {
            // Neither: a plain rename, after the check above, is the best left.
            if (!occupied(target) && ::rename(from.constData(), to.constData()) == 0)
                return done;
            error = errno;
        }
    }
    if (error == EEXIST)
        return targetExists;
    if (error != EXDEV)
        return failed;
    // Another file system: the source goes only once its copy is complete.
    const outcome copied = copyFile(source, target);
    if (copied != done)
        return copied;
    if (QFile::remove(source))
        return done;
    QFile::remove(target);
    return failed;
}

fileOperations::outcome fileOperations::deleteFile(const QString &path)
{
    return QFile::remove(path) ? done : failed;
}

fileOperations::outcome fileOperations::trashFile(const QString &path)
{
    // Without the per-user data folder QFile::moveToTrash cannot make the
    // home trash and falls back to "files" and "info" under the working
    // folder, reporting success.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        QDir().mkpath(dataHome);
    QString where;
    if (!QFile::moveToTrash(path, &where))
        return failed;
    if (inTrash(where))
        return done;
    // Somewhere else: bring it back and take away what was made for it
    // (rmdir leaves a folder that holds anything else).
    const QFileInfo moved(where);
    if (moveFile(moved.absoluteFilePath(), path) != done)
        return failed;
    const QString info = QDir::cleanPath(moved.absolutePath() + QStringLiteral("/../info"));
    QFile::remove(info + QLatin1Char('/') + moved.fileName() + QStringLiteral(".trashinfo"));
    QDir().rmdir(moved.absolutePath());
    QDir().rmdir(info);
    return failed;
}

QVector<fileOperations::outcome> fileOperations::apply(kind op, const QStringList &paths,
                                                       const QString &destinationFolder,
                                                       const proceedFunction &proceed)
{
    QVector<outcome> outcomes(paths.size(), notReached);
    for (int i = 0; i < paths.size(); ++i) {
        if (proceed && !proceed(i))
            break;
        const QString &path = paths.at(i);
        switch (op) {
        case copyFiles:
            outcomes[i] = copyFile(path, targetPath(destinationFolder, path));
            break;
        case moveFiles:
            outcomes[i] = moveFile(path, targetPath(destinationFolder, path));
            break;
        case deleteFiles:
            outcomes[i] = deleteFile(path);
            break;
        case trashFiles:
            outcomes[i] = trashFile(path);
            break;
        }
    }
    return outcomes;
}

void fileOperations::setTestSeams(testSeams testSeams)
{
    seams = std::move(testSeams);
}

int fileOperations::doneCount(const QVector<outcome> &outcomes)
{
    return int(std::count(outcomes.begin(), outcomes.end(), done));
}
