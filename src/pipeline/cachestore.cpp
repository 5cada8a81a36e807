#include "pipeline/cachestore.h"

#include "pipeline/streamlimits.h"
#include "pipeline/thumbnailtableparts.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr int streamVersion = 8; // Qt 4 encodings; the default would write 64-bit Julian days
constexpr int idSpace = 32768;   // the generator's draws r, one file name each

// Clearing deletes every file of the folder, so it must be a folder of its own,
// directly inside the root it is set up in.
bool isOwnFolderName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// Clearing deletes files inside the folder: through a link it would delete
// whatever the link points at.
bool isLinkAt(const QDir &root, const QString &name)
{
    return QFileInfo(root.filePath(name)).isSymLink();
}

bool writableFolderAt(const QDir &root, const QString &name)
{
    if (isLinkAt(root, name))
        return false;
    const QFileInfo folder(root.filePath(name));
    if (folder.isDir())
        return folder.isWritable();
    return root.mkpath(name);
}

bool readKey(QDataStream &in, QString &key)
{
    if (!streamLimits::lengthFits(in))
        return false;
    in >> key;
    return in.status() == QDataStream::Ok;
}

void writeThumbnailPayload(QDataStream &out, const ThumbnailTable &table)
{
    out << CacheStore::thumbnailMagic << CacheStore::thumbnailFormatVersion;
    out.setVersion(streamVersion);
    out << qint32(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        out << it.key() << it.value();
}

void writePositionPayload(QDataStream &out, const PositionTable &table)
{
    out << qint32(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        out << it.key() << it->column << it->row << false;
}

// Which records of a thumbnail table to decode; the others are skipped undecoded.
struct RecordFilter
{
    const QSet<QString> *wantedKeys = nullptr; // null: every record
    int skipped = 0;
};

bool readThumbnailPayload(QDataStream &in, ThumbnailTable *table, RecordFilter *filter)
{
    qint32 magic = 0;
    qint32 version = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != CacheStore::thumbnailMagic)
        return false;
    in >> version;
    if (in.status() != QDataStream::Ok || version != CacheStore::thumbnailFormatVersion)
        return false;
    in.setVersion(streamVersion);
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        if (!readKey(in, key))
            break;
        // Decoding is what a table costs: records of files that are not
        // there any more, or a second record of the same key, are only
        // stepped over, so a table full of them costs no more than its size.
        if (filter && filter->wantedKeys &&
            (!filter->wantedKeys->contains(key) || table->contains(key))) {
            if (skipImageEntry(in))
                ++filter->skipped;
            continue;
        }
        imageEntry entry;
        in >> entry;
        if (in.status() == QDataStream::Ok)
            table->emplace(std::move(key), std::move(entry));
    }
    return in.status() == QDataStream::Ok;
}

bool readPositionPayload(QDataStream &in, PositionTable *table)
{
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString path;
        CellPosition position;
        bool bFlag = false;
        if (!readKey(in, path))
            break;
        in >> position.column >> position.row >> bFlag;
        if (in.status() == QDataStream::Ok)
            table->insert(path, position);
    }
    return in.status() == QDataStream::Ok;
}

// QFile asks the file system for its size on every call, and the length checks
// before each key and thumbnail ask through bytesAvailable(). An entry file is
// read from start to end right after opening, so its size at opening stands.
class EntryFile : public QFile
{
public:
    using QFile::QFile;
    bool openForReading()
    {
        if (!open(QIODevice::ReadOnly))
            return false;
        knownSize = QFile::size();
        return true;
    }
    qint64 size() const override { return knownSize >= 0 ? knownSize : QFile::size(); }

private:
    qint64 knownSize = -1;
};

} // namespace

CacheStore::CacheStore() : generator(std::random_device{}())
{
    index.reserve(maxKeys + 1);
}

void CacheStore::setKeyLimit(int keys, int evictions)
{
    keyCap = std::max(2, keys);
    evictionBatch = std::clamp(evictions, 1, keyCap - 1);
    index.reserve(keyCap + 1);
}

CacheStore::indexBatch::indexBatch(CacheStore &batchStore) : store(batchStore)
{
    ++store.batchDepth;
}

CacheStore::indexBatch::~indexBatch()
{
    store.endBatch();
}

qint32 CacheStore::idForDraw(int r)
{
    // Spreads the generator's 15 bits over the whole 32-bit name space.
    const double scaled = double(r) / 32767.0 * 4294967295.0;
    return qint32(quint32(scaled));
}

QString CacheStore::entryFileName(qint32 id) const
{
    return QStringLiteral("cs%1").arg(quint32(id), 8, 16, QLatin1Char('0')) + extension;
}

bool CacheStore::setUp(const QString &name, const QString &ext)
{
    // Beside the executable as long as that works; an installed program under
    // /usr cannot write there, so the per-user cache folder takes over.
    if (!isOwnFolderName(name)) {
        bValid = false;
        return false;
    }
    const QDir appDir(QCoreApplication::applicationDirPath());
    if (writableFolderAt(appDir, name))
        return setUpIn(name, ext, appDir);
    const QString userCache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!userCache.isEmpty() && QDir().mkpath(userCache))
        return setUpIn(name, ext, QDir(userCache));
    bValid = false;
    return false;
}

bool CacheStore::setUp(const QString &name, const QString &ext, const QString &rootDir)
{
    return setUpIn(name, ext, QDir(rootDir));
}

bool CacheStore::setUpIn(const QString &name, const QString &ext, const QDir &root)
{
    bValid = false;
    index.clear();
    usedIds.clear();
    committedIds.clear();
    if (!isOwnFolderName(name))
        return false;
    if (!root.exists() || isLinkAt(root, name))
        return false;
    folderPath = root.absoluteFilePath(name) + QLatin1Char('/');
    if (!QFileInfo(folderPath).isDir() && !root.mkdir(name))
        return false;
    dir = QDir(folderPath);
    if (!dir.exists() || !QFileInfo(folderPath).isExecutable())
        return false;
    index.reserve(keyCap + 1);
    extension = QLatin1Char('.') + ext;
    indexFileName = QStringLiteral("mastercache") + extension;
    entryNamePattern = QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("cs[0-9a-f]{8}") +
                                            QRegularExpression::escape(extension)));
    indexTemporaryPattern = QRegularExpression(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(indexFileName) + QStringLiteral("\\.[0-9a-f]{8}")));
    bValid = true;
    readIndex();
    return true;
}

void CacheStore::readIndex()
{
    if (!bValid)
        return;
    QFile file(folderPath + indexFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        clearCache();
        return;
    }
    QDataStream in(&file);
    in.setVersion(streamVersion);

    index.clear();
    quint32 recordCount = 0;
    in >> recordCount;
    for (quint32 i = 0; i < recordCount && in.status() == QDataStream::Ok; ++i) {
        QString key;
        IndexRecord record;
        if (!readKey(in, key))
            break;
        in >> record.id >> record.stamp;
        if (in.status() == QDataStream::Ok)
            index.insert(key, record);
    }
    if (in.status() != QDataStream::Ok)
        index.clear();

    usedIds.clear();
    quint32 idCount = 0;
    in >> idCount;
    for (quint32 i = 0; i < idCount && !in.atEnd() && in.status() == QDataStream::Ok; ++i) {
        qint32 id = 0;
        in >> id;
        usedIds.insert(id);
    }

    if (in.status() != QDataStream::Ok) {
        clearCache();
        return;
    }
    committedIds = usedIds;
    for (const IndexRecord &record : std::as_const(index))
        committedIds.insert(record.id);
    validate();
}

void CacheStore::validate()
{
    for (auto it = index.begin(); it != index.end();) {
        if (!dir.exists(entryFileName(it->id))) {
            usedIds.remove(it->id);
            it = index.erase(it);
        } else {
            ++it;
        }
    }
    if (index.isEmpty())
        clearCache();
}

bool CacheStore::contains(const QString &key)
{
    if (!bValid || index.isEmpty())
        return false;
    auto it = index.find(key);
    if (it == index.end())
        return false;
    if (dir.exists(entryFileName(it->id)))
        return true;
    usedIds.remove(it->id);
    index.erase(it);
    return false;
}

bool CacheStore::remove(const QString &key)
{
    if (!bValid || !contains(key))
        return false;
    const qint32 id = index.value(key).id;
    removeOwnFile(entryFileName(id));
    index.remove(key);
    usedIds.remove(id);
    return true;
}

bool CacheStore::load(const QString &key, ThumbnailTable *table)
{
    return loadEntry(key, table, [table](QDataStream &in) {
        return readThumbnailPayload(in, table, nullptr);
    });
}

bool CacheStore::load(const QString &key, ThumbnailTable *table, const QSet<QString> &wantedKeys,
                      int *skipped, ThumbnailDecodeQueue *decodes)
{
    RecordFilter filter{&wantedKeys, 0};
    const bool bLoaded = loadEntry(key, table, [table, &filter, decodes](QDataStream &in) {
        QIODevice &file = *in.device();
        if (decodes && file.size() <= thumbnailTableParts::wholeReadLimit)
            return thumbnailTableParts::read(file, table, *filter.wantedKeys, &filter.skipped,
                                             *decodes);
        return readThumbnailPayload(in, table, &filter);
    });
    if (skipped)
        *skipped = bLoaded ? filter.skipped : 0;
    return bLoaded;
}

bool CacheStore::load(const QString &key, PositionTable *table)
{
    return loadEntry(key, table, [table](QDataStream &in) {
        return readPositionPayload(in, table);
    });
}

bool CacheStore::load(const QString &key, DateTakenTable *table)
{
    return loadEntry(key, table, [table](QDataStream &in) { return readTakenDates(in, table); });
}

bool CacheStore::load(const QString &key, SignatureTable *table)
{
    return loadEntry(key, table, [table](QDataStream &in) { return readSignatureTable(in, table); });
}

template <typename Table, typename ReadPayload>
bool CacheStore::loadEntry(const QString &key, Table *table, ReadPayload readPayload)
{
    if (!bValid || !table)
        return false;
    table->clear();
    if (!contains(key))
        return false;
    EntryFile file(folderPath + entryFileName(index.value(key).id));
    if (!file.openForReading())
        return false;
    QDataStream in(&file);
    in.setVersion(streamVersion);
    if (readPayload(in))
        return true;
    table->clear(); // partial tables would only be pruned again by the caller
    return false;
}

void CacheStore::save(const QString &key, const ThumbnailTable &table)
{
    saveEntry(key, [&table](QDataStream &out) { writeThumbnailPayload(out, table); });
}

void CacheStore::save(const QString &key, const PositionTable &table)
{
    saveEntry(key, [&table](QDataStream &out) { writePositionPayload(out, table); });
}

void CacheStore::save(const QString &key, const DateTakenTable &table)
{
    saveEntry(key, [&table](QDataStream &out) { writeTakenDates(out, table); });
}

void CacheStore::save(const QString &key, const SignatureTable &table)
{
    saveEntry(key, [&table](QDataStream &out) { writeSignatureTable(out, table); });
}

template <typename WritePayload>
void CacheStore::saveEntry(const QString &key, WritePayload writePayload)
{
    if (!bValid)
        return;
    qint32 id = 0;
    auto it = index.find(key);
    const bool bNewKey = it == index.end();
    if (bNewKey) {
        if (index.size() >= keyCap)
            dropOldest();
        if (!drawId(&id))
            return;
        usedIds.insert(id);
        it = index.insert(key, IndexRecord{id, QDateTime()});
    } else {
        id = it->id;
    }

    // A file the index on disk names stays named whatever happens to the
    // index below.
    const bool bNamedOnDisk = committedIds.contains(id);
    const bool bWritten = writeEntryFile(entryFileName(id), bNewKey, writePayload);
    if (bWritten) {
        it->stamp = QDateTime::currentDateTime();
    } else {
        index.erase(it);
        usedIds.remove(id);
    }
    indexChanged(key, id, bWritten, bNamedOnDisk);
}

void CacheStore::indexChanged(const QString &key, qint32 id, bool bWritten, bool bNamedOnDisk)
{
    if (batchDepth > 0) {
        bBatchChanged = true;
        if (bWritten && !bNamedOnDisk)
            batchNewEntries.append({key, id});
        return;
    }
    if (writeIndex()) {
        collectOrphans();
        return;
    }
    // The old index stands, so the folder keeps only what it names.
    if (bWritten && !bNamedOnDisk) {
        removeOwnFile(entryFileName(id));
        index.remove(key);
        usedIds.remove(id);
    }
}

void CacheStore::endBatch()
{
    if (--batchDepth > 0)
        return;
    const QList<std::pair<QString, qint32>> written = std::exchange(batchNewEntries, {});
    if (!std::exchange(bBatchChanged, false) || !bValid)
        return;
    if (writeIndex()) {
        collectOrphans();
        return;
    }
    // The old index stands: what the batch added goes again. A record the
    // batch dropped or gave another file meanwhile is not this entry's.
    for (const auto &[key, id] : written) {
        auto it = index.find(key);
        if (it != index.end() && it->id == id) {
            index.erase(it);
            usedIds.remove(id);
        }
    }
    for (const auto &entry : written) {
        if (!usedIds.contains(entry.second) && !committedIds.contains(entry.second))
            removeOwnFile(entryFileName(entry.second));
    }
}

int CacheStore::draw()
{
    // Every one of the 32768 draws equally likely, as the file-name space needs.
    return std::uniform_int_distribution<int>(0, idSpace - 1)(generator);
}

bool CacheStore::drawId(qint32 *id)
{
    // A name is free when no record uses it and no file has it: a stray file
    // may belong to another running instance or to a run that ended mid-write.
    // A dangling link is a name in use too. A name the index on disk still
    // names for a dropped record waits for the next index write: until then
    // that record would read the new key's file.
    auto isFree = [this](qint32 candidate) {
        if (usedIds.contains(candidate) || committedIds.contains(candidate))
            return false;
        const QFileInfo file(dir.filePath(entryFileName(candidate)));
        return !file.exists() && !file.isSymLink();
    };
    // Random draws first; once the name space is crowded, a scan from a random
    // start finds the last free names without looping for ever.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const qint32 candidate = idForDraw(draw());
        if (isFree(candidate)) {
            *id = candidate;
            return true;
        }
    }
    const int start = draw();
    for (int step = 0; step < idSpace; ++step) {
        const qint32 candidate = idForDraw((start + step) % idSpace);
        if (isFree(candidate)) {
            *id = candidate;
            return true;
        }
    }
    return false;
}

void CacheStore::dropOldest()
{
    struct Aged
    {
        QString key;
        qint32 id;
        qint64 stamp; // a null stamp first, as the oldest
    };
    // A comparison of local times converts both each time; once per record is enough.
    QList<Aged> records;
    records.reserve(index.size());
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        const qint64 stamp =
            it->stamp.isNull() ? std::numeric_limits<qint64>::min() : it->stamp.toMSecsSinceEpoch();
        records.append(Aged{it.key(), it->id, stamp});
    }
    // An index read fuller than the limit shrinks to the same level.
    const int keep = keyCap - evictionBatch;
    const int count = std::min<int>(std::max<int>(evictionBatch, int(records.size()) - keep),
                                    int(records.size()));
    std::partial_sort(records.begin(), records.begin() + count, records.end(),
                      [](const Aged &a, const Aged &b) { return a.stamp < b.stamp; });
    for (int i = 0; i < count; ++i) {
        usedIds.remove(records[i].id);
        removeOwnFile(entryFileName(records[i].id));
        index.remove(records[i].key);
    }
}
