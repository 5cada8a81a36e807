#include "pipeline/folderset.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

FolderSet::FolderSet() : filters(defaultNameFilters()) {}

QStringList FolderSet::defaultNameFilters()
{
    return QStringList() << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg")
                         << QStringLiteral("*.png") << QStringLiteral("*.gif")
                         << QStringLiteral("*.bmp") << QStringLiteral("*.pbm")
                         << QStringLiteral("*.pgm") << QStringLiteral("*.ppm")
                         << QStringLiteral("*.xbm") << QStringLiteral("*.xpm");
}

QFileInfoList FolderSet::listFolder(const QString &path) const
{
    QDir folder(path);
    folder.setNameFilters(filters);
    // QDir matches name filters without regard to case unless told otherwise.
    folder.setFilter(QDir::Files);
    folder.setSorting(QDir::Unsorted);
    QFileInfoList files = folder.entryInfoList();
    // QDir::Name sorts with the locale; the collection's order is by UTF-16 code units.
    std::sort(files.begin(), files.end(), [](const QFileInfo &left, const QFileInfo &right) {
        return QString::compare(left.fileName(), right.fileName(), Qt::CaseSensitive) < 0;
    });
    return files;
}

void FolderSet::addFolder(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return;
    {
        QMutexLocker locker(&lock);
        if (chosen.contains(path))
            return;
    }
    // List outside the lock: a slow folder must not stall a job's checkpoint.
    const QFileInfoList files = listFolder(path);
    QMutexLocker locker(&lock);
    if (chosen.contains(path))
        return;
    totalFiles += unsigned(files.size());
    chosen.insert(path, files);
    keyDirty = true;
}

void FolderSet::removeFolder(const QString &path)
{
    QMutexLocker locker(&lock);
    auto it = chosen.find(path);
    if (it == chosen.end())
        return;
    totalFiles -= unsigned(it.value().size());
    chosen.erase(it);
    keyDirty = true;
}

void FolderSet::rescanFolder(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return;
    {
        QMutexLocker locker(&lock);
        if (!chosen.contains(path))
            return;
    }
    const QFileInfoList files = listFolder(path);
    QMutexLocker locker(&lock);
    auto it = chosen.find(path);
    if (it == chosen.end())
        return;
    totalFiles -= unsigned(it.value().size());
    totalFiles += unsigned(files.size());
    it.value() = files;
}

bool FolderSet::needsLoad() const
{
    QMutexLocker locker(&lock);
    return needsLoadLocked();
}

bool FolderSet::needsLoadLocked() const
{
    if (chosen.size() != loaded.size())
        return true;
    for (const QString &path : loaded) {
        if (!chosen.contains(path))
            return true;
    }
    return false;
}

QString FolderSet::folderKey() const
{
    QMutexLocker locker(&lock);
    return keyLocked();
}

QString FolderSet::keyLocked() const
{
    // The key names cache files: the paths in map order, nothing between them.
    if (keyDirty) {
        QString key;
        for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it)
            key += it.key();
        cachedKey = key;
        keyDirty = false;
    }
    return cachedKey;
}

QString FolderSet::firstFolder() const
{
    QMutexLocker locker(&lock);
    return chosen.isEmpty() ? QString() : chosen.firstKey();
}

int FolderSet::folderCount() const
{
    QMutexLocker locker(&lock);
    return int(chosen.size());
}

unsigned FolderSet::fileCount() const
{
    QMutexLocker locker(&lock);
    return totalFiles;
}

QStringList FolderSet::nameFilters() const
{
    return filters;
}

QMap<QString, QFileInfoList> FolderSet::folders() const
{
    QMutexLocker locker(&lock);
    return chosen;
}

FolderSet::snapshotData FolderSet::snapshot() const
{
    QMutexLocker locker(&lock);
    snapshotData taken;
    taken.folders = chosen;
    taken.key = keyLocked();
    taken.bNeedsLoad = needsLoadLocked();
    for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it) {
        if (!loaded.contains(it.key()))
            taken.unloadedFolders << it.key();
    }
    taken.fileCount = totalFiles;
    return taken;
}

QSet<QString> FolderSet::loadedFolders() const
{
    QMutexLocker locker(&lock);
    return loaded;
}

void FolderSet::insertLoadedFolder(const QString &path)
{
    QMutexLocker locker(&lock);
    loaded.insert(path);
}

void FolderSet::removeLoadedFolder(const QString &path)
{
    QMutexLocker locker(&lock);
    loaded.remove(path);
}

void FolderSet::clearLoadedFolders()
{
    QMutexLocker locker(&lock);
    loaded.clear();
}

void FolderSet::clear()
{
    QMutexLocker locker(&lock);
    keyDirty = true;
    cachedKey.clear();
    chosen.clear();
    loaded.clear();
    totalFiles = 0;
}
