// The cache store's work on whole files: writing an entry or the index so that
// a full disk leaves nothing unnamed behind, and deleting only its own files.

#include "pipeline/cachestore.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int streamVersion = 8; // Qt 4 encodings; the default would write 64-bit Julian days

// Files of the store's names older than this are no running instance's work
// in progress; taken when the program is loaded.
const QDateTime processStart = QDateTime::currentDateTimeUtc();

// A file that fills as on a full disk: once its bytes would pass the limit,
// its descriptor is pointed at /dev/full, so the bytes past it and everything
// after them fail where a full disk fails them, in the buffered write, the
// flush or the close.
class LimitedFile : public QFile
{
public:
    LimitedFile(const QString &name, qint64 byteLimit) : QFile(name), limit(byteLimit) {}

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (bFull || limit < 0 || written + length <= limit) {
            const qint64 count = QFile::writeData(data, length);
            if (count > 0)
                written += count;
            return count;
        }
        const qint64 fit = limit - written;
        if (fit > 0 && QFile::writeData(data, fit) != fit)
            return -1;
        written = limit;
        bFull = true;
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        const bool bSwapped = full >= 0 && flush() && ::dup2(full, handle()) >= 0;
        if (full >= 0)
            ::close(full);
        if (!bSwapped)
            return -1;
        const qint64 count = QFile::writeData(data + fit, length - fit);
        return count < 0 ? (fit > 0 ? fit : -1) : fit + count;
    }

private:
    qint64 limit;
    qint64 written = 0;
    bool bFull = false;
};

// The file is buffered: a full disk may only show when flushing or closing.
bool isWrittenWhole(QFile &file, const QDataStream &out)
{
    if (out.status() != QDataStream::Ok || !file.flush())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace

bool CacheStore::isOwnFileName(const QString &name) const
{
    return name == indexFileName || entryNamePattern.match(name).hasMatch();
}

bool CacheStore::isIndexTemporaryName(const QString &name) const
{
    return indexTemporaryPattern.match(name).hasMatch();
}

bool CacheStore::isRegularFile(const QString &name) const
{
    const QFileInfo file(dir.filePath(name));
    return !file.isSymLink() && file.isFile();
}

void CacheStore::removeOwnFile(const QString &name)
{
    // QFile::remove on a file whose closing failed would not even try.
    if (isRegularFile(name))
        QFile::remove(dir.filePath(name));
}

void CacheStore::clearCache()
{
    index.clear();
    usedIds.clear();
    committedIds.clear();
    // The folder may have been swapped for a link since it was set up.
    if (QFileInfo(QDir::cleanPath(folderPath)).isSymLink())
        return;
    // Only the store's own names: the folder may hold the user's files too.
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : files) {
        if (isOwnFileName(name))
            removeOwnFile(name);
    }
}

qint64 CacheStore::writeLimitFor(const QString &fileName) const
{
    return writeLimit ? writeLimit(fileName) : -1;
}

void CacheStore::setWriteLimit(std::function<qint64(const QString &fileName)> limit)
{
    writeLimit = std::move(limit);
}

bool CacheStore::writeEntryFile(const QString &name, bool bCreate,
                                const std::function<void(QDataStream &)> &writePayload)
{
    if (!bCreate) {
        // Through a link it would overwrite what the link points at; a pipe
        // would block.
        const QFileInfo existing(dir.filePath(name));
        if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
            return false;
    }
    LimitedFile file(dir.filePath(name), writeLimitFor(name));
    if (!file.open(bCreate ? QIODevice::WriteOnly | QIODevice::NewOnly
                           : QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setVersion(streamVersion);
    writePayload(out);
    if (isWrittenWhole(file, out))
        return true;
    // A cut file that no record names would only be debris, and its name
    // would never be drawn again.
    file.close();
    removeOwnFile(name);
    return false;
}

bool CacheStore::writeIndex()
{
    if (!bValid)
        return false;
    if (index.isEmpty()) {
        clearCache();
        return true;
    }
    // Renamed over the old index once written whole: a cut index could read
    // as a shorter valid one, and none at all clears the cache at the next start.
    const QString indexPath = dir.filePath(indexFileName);
    const QFileInfo current(indexPath);
    if (current.isSymLink() || (current.exists() && !current.isFile()))
        return false;
    ++indexWrites;
    LimitedFile file(QString(), writeLimitFor(indexFileName));
    QString temporary;
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        temporary =
            indexFileName + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                      QLatin1Char('0'));
        file.setFileName(dir.filePath(temporary));
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!file.isOpen())
        return false;
    QDataStream out(&file);
    out.setVersion(streamVersion);
    out << quint32(index.size());
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        out << it.key() << it->id << it->stamp;
    out << quint32(usedIds.size());
    for (qint32 id : usedIds)
        out << id;
    const bool bCommitted = isWrittenWhole(file, out) &&
                            std::rename(QFile::encodeName(dir.filePath(temporary)).constData(),
                                        QFile::encodeName(indexPath).constData()) == 0;
    if (!bCommitted) {
        file.close();
        removeOwnFile(temporary);
        return false;
    }
    committedIds = usedIds;
    for (const IndexRecord &record : std::as_const(index))
        committedIds.insert(record.id);
    return true;
}

void CacheStore::collectOrphans()
{
    if (QFileInfo(QDir::cleanPath(folderPath)).isSymLink())
        return;
    QSet<qint32> named = usedIds;
    for (const IndexRecord &record : std::as_const(index))
        named.insert(record.id);
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : files) {
        if (entryNamePattern.match(name).hasMatch()) {
            if (named.contains(qint32(name.mid(2, 8).toUInt(nullptr, 16))))
                continue;
        } else if (!isIndexTemporaryName(name)) {
            continue;
        }
        // Newer ones may be another instance's, about to be named by its index.
        const QFileInfo file(dir.filePath(name));
        if (file.isSymLink() || !file.isFile() || file.lastModified() >= processStart)
            continue;
        QFile::remove(file.filePath());
    }
}
