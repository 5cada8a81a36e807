#include "pipeline/folderset.h"

#include "pipeline/rawpairs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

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

FolderSet::FolderSet() : filters(defaultNameFilters()), matcher(filters) {}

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

FolderSet::nameMatcher::nameMatcher(const QStringList &filters)
{
    for (const QString &filter : filters) {
        const QString suffix = filter.mid(2);
        const bool bSuffixOnly =
            filter.startsWith(QLatin1String("*.")) && !suffix.isEmpty() &&
            !suffix.contains(QRegularExpression(QStringLiteral("[*?\\[\\].]")));
        if (bSuffixOnly)
            suffixes.insert(suffix.toLower());
        else
            patterns << QRegularExpression::fromWildcard(filter, Qt::CaseInsensitive);
    }
}

bool FolderSet::nameMatcher::matches(const QString &fileName) const
{
    // As QDir matches its name filters: without regard to case.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && suffixes.contains(fileName.mid(dot + 1).toLower()))
        return true;
    return std::any_of(patterns.cbegin(), patterns.cend(), [&](const QRegularExpression &pattern) {
        return pattern.match(fileName).hasMatch();
    });
}

QFileInfoList FolderSet::listFolder(const QString &path) const
{
    // The files QDir would list with the name filters, which it would turn
    // into regular expressions again for every folder and try one by one.
    struct namedFile
    {
        QString name;
        QFileInfo info;
    };
    std::vector<namedFile> named;
    QDirIterator it(path, QDir::Files);
    while (it.hasNext()) {
        it.next();
        QString name = it.fileName();
        if (matcher.matches(name))
            named.push_back(namedFile{std::move(name), it.fileInfo()});
    }
    // QDir::Name sorts with the locale; the collection's order is by UTF-16 code units.
    std::sort(named.begin(), named.end(), [](const namedFile &left, const namedFile &right) {
        return QString::compare(left.name, right.name, Qt::CaseSensitive) < 0;
    });
    QFileInfoList files;
    files.reserve(qsizetype(named.size()));
    for (namedFile &file : named)
        files.append(std::move(file.info));
    return bShowRawBesideJpeg ? files : rawPairs::withoutPairedRaws(files);
}

QList<std::pair<QString, QFileInfoList>> FolderSet::listFolders(const QStringList &paths) const
{
    // Thousands of folders (a library's years and months chosen at start-up)
    // are listed on a few threads: each listing waits on the file system.
    // Every thread writes only its own folders' slots.
    struct listing
    {
        bool bFolder = false;
        QFileInfoList files;
    };
    std::vector<listing> listings(std::size_t(paths.size()));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < paths.size(); i = next++) {
            if ((listings[std::size_t(i)].bFolder = QFileInfo(paths[i]).isDir()))
                listings[std::size_t(i)].files = listFolder(paths[i]);
        }
    };
    const int helpers =
        paths.size() < 64 ? 0 : std::clamp(int(std::thread::hardware_concurrency()), 1, 8) - 1;
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(helpers));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();

    QList<std::pair<QString, QFileInfoList>> listed;
    listed.reserve(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        if (listings[std::size_t(i)].bFolder)
            listed.append({paths[i], std::move(listings[std::size_t(i)].files)});
    }
    return listed;
}

void FolderSet::addFolder(const QString &path)
{
    addFolders(QStringList{path});
}

void FolderSet::addFolders(const QStringList &paths)
{
    QStringList wanted;
    {
        QMutexLocker locker(&lock);
        QSet<QString> seen;
        for (const QString &path : paths) {
            if (!chosen.contains(path) && !seen.contains(path)) {
                seen.insert(path);
                wanted << path;
            }
        }
    }
    // List outside the lock: a slow folder must not stall a job's checkpoint.
    const QList<std::pair<QString, QFileInfoList>> listed = listFolders(wanted);
    if (listed.isEmpty())
        return;
    QMutexLocker locker(&lock);
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) {
        for (const auto &[path, files] : std::as_const(listed)) {
            if (folders.contains(path))
                continue;
            totalFiles += unsigned(files.size());
            folders.insert(path, files);
        }
    });
    keyDirty = true;
}

void FolderSet::removeFolder(const QString &path)
{
    removeFolders(QStringList{path});
}

void FolderSet::removeFolders(const QStringList &paths)
{
    QMutexLocker locker(&lock);
    if (std::none_of(paths.cbegin(), paths.cend(),
                     [this](const QString &path) { return chosen.contains(path); }))
        return;
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) {
        for (const QString &path : paths) {
            auto it = folders.find(path);
            if (it == folders.end())
                continue;
            totalFiles -= unsigned(it.value().size());
            folders.erase(it);
        }
    });
    keyDirty = true;
}

void FolderSet::rescanFolder(const QString &path)
{
    rescanFolders(QStringList{path});
}

void FolderSet::rescanFolders(const QStringList &paths)
{
    QStringList wanted;
    {
        QMutexLocker locker(&lock);
        for (const QString &path : paths) {
            if (chosen.contains(path))
                wanted << path;
        }
    }
    const QList<std::pair<QString, QFileInfoList>> listed = listFolders(wanted);
    if (listed.isEmpty())
        return;
    QMutexLocker locker(&lock);
    changeCopy(chosen, [&](QMap<QString, QFileInfoList> &folders) {
        for (const auto &[path, files] : std::as_const(listed)) {
            auto it = folders.find(path);
            if (it == folders.end())
                continue;
            totalFiles -= unsigned(it.value().size());
            totalFiles += unsigned(files.size());
            it.value() = files;
        }
    });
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
    QSet<QString> copy;
    copy.reserve(loaded.size());
    for (const QString &path : loaded)
        copy.insert(path);
    return copy;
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
    chosen = QMap<QString, QFileInfoList>();
    loaded.clear();
    totalFiles = 0;
}
