#include "pipeline/folderset.h"

#include "pipeline/rawpairs.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

// The chosen and loaded folders are handed out as implicitly shared copies,
// which another thread may release just before a change here. Whether a
// change may happen in place the toolkit decides by a relaxed read of the
// share count, which orders nothing: a change in place could then free or
// rewrite what that thread read a moment ago, with no hand-over between the
// two. So a change is made on a copy that replaces the old one; the old data
// goes with the share count's own atomic decrement, which does order.
template <typename Container, typename Change>
void changeCopy(Container &container, Change change)
{
    Container changed = container;
    change(changed);
    container = std::move(changed);
}

} // namespace

FolderSet::FolderSet() : filters(defaultNameFilters()) {}

QStringList FolderSet::defaultNameFilters()
{
    static const char *const extensions[] = {"jpg", "jpeg", "png",  "gif",  "bmp",  "pbm",
                                             "pgm", "ppm",  "xbm",  "xpm",  "heic", "heif",
                                             "hif", "avif", "webp", "jxl",  "tif",  "tiff"};
    QStringList filters;
    for (const char *extension : extensions)
        filters << QStringLiteral("*.") + QLatin1String(extension);
    for (const QString &extension : rawPairs::rawExtensions())
        filters << QStringLiteral("*.") + extension;
    return filters;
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
    return bShowRawBesideJpeg ? files : rawPairs::withoutPairedRaws(files);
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
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) { folders.insert(path, files); });
    keyDirty = true;
}

void FolderSet::removeFolder(const QString &path)
{
    QMutexLocker locker(&lock);
    auto it = chosen.constFind(path);
    if (it == chosen.cend())
        return;
    totalFiles -= unsigned(it.value().size());
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) { folders.remove(path); });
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
    auto it = chosen.constFind(path);
    if (it == chosen.cend())
        return;
    totalFiles -= unsigned(it.value().size());
    totalFiles += unsigned(files.size());
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) { folders.insert(path, files); });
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

void FolderSet::setShowRawBesideJpeg(bool bShow)
{
    bShowRawBesideJpeg = bShow;
}

bool FolderSet::showsRawBesideJpeg() const
{
    return bShowRawBesideJpeg;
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
    changeCopy(loaded, [&](QSet<QString> &folders) { folders.insert(path); });
}

void FolderSet::removeLoadedFolder(const QString &path)
{
    QMutexLocker locker(&lock);
    changeCopy(loaded, [&](QSet<QString> &folders) { folders.remove(path); });
}

void FolderSet::clearLoadedFolders()
{
    QMutexLocker locker(&lock);
    loaded = QSet<QString>();
}

void FolderSet::clear()
{
    QMutexLocker locker(&lock);
    keyDirty = true;
    cachedKey.clear();
    chosen = QMap<QString, QFileInfoList>();
    loaded = QSet<QString>();
    totalFiles = 0;
}
