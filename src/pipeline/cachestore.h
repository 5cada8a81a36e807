#ifndef VELUMO_PIPELINE_CACHESTORE_H
#define VELUMO_PIPELINE_CACHESTORE_H

#include "pipeline/imageentry.h"
#include "pipeline/signaturerecord.h"
#include "pipeline/takendate.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <functional>
#include <random>
#include <utility>
#include <vector>

// One folder's thumbnails and features, by entry key (absolute path, text
// modification date and size in bytes, concatenated).
using ThumbnailTable = QHash<QString, imageEntry>;

// The colour-map cell of one image. `flag` is always written as false and
// never read.
struct CellPosition
{
    qint32 column = 0;
    qint32 row = 0;
    bool flag = false;
};

// The arrangement of one combination of folders, by absolute file path.
using PositionTable = QHash<QString, CellPosition>;

// One folder's dates taken, by entry key as the thumbnail table keys them.
using DateTakenTable = QHash<QString, takenDate>;

// An on-disk cache that maps a key (a folder path or a folder key) to an entry
// file with a random name "cs" + eight hex digits + extension, and keeps an
// index file "mastercache" + extension with each key's file number and the
// time of its last successful write. At most keyLimit() keys (254 unless set):
// a new key beyond that first drops the evictionCountLimit() (20 unless set)
// written longest ago.
// Every file uses data stream version 8.
// Unusable files count as not cached; no failure is reported. The store deletes
// only regular files of its own names (never a link or a folder) and never
// works in a folder that is a link.
//
// Within an indexBatch the saves defer the index write to the batch's end,
// which writes it once; the entry files written meanwhile are not named on
// disk until then, so a crash leaves them as orphans for a later collection.
//
// A failed save leaves in the folder only files the index file names: the index
// is written under a temporary name ("mastercache" + extension + "." + eight
// hex digits) and renamed over the old one, and what the save wrote that the
// index on disk does not name is removed again. A successful save collects
// what a crash left: files of the entry or the temporary pattern that no
// record names and that are older than this process, so that the fresh files
// of another instance using the same folder are never taken.
//
// Threads: one store is used by one thread only (the worker); it holds no lock.
// Each store draws its file numbers from a generator of its own, so nothing
// is shared with code on other threads.
class CacheStore
{
public:
    // The default limit, kept by the sort positions (one record per
    // combination of folders).
    static constexpr int maxKeys = 254;
    static constexpr int evictionCount = 20;
    // The thumbnails keep one record per folder, and libraries of year and
    // month folders run to thousands. A hundredth of them goes at once when
    // full: one eviction (a sort of every record's stamp and the removals)
    // per hundred new folders, and what goes is the least recently written
    // hundredth. 10,000 records leave two thirds of the 32,768 file names
    // free, so a random draw still finds a free one within a few attempts.
    static constexpr int thumbnailMaxKeys = 10000;
    static constexpr int thumbnailEvictionCount = 100;
    static constexpr qint32 thumbnailMagic = 1234567;
    static constexpr qint32 thumbnailFormatVersion = 1;

    struct IndexRecord
    {
        qint32 id = 0;
        QDateTime stamp; // null until the entry file was written successfully
    };

    CacheStore();

    // Sets how many keys the store keeps and how many of the oldest a new
    // key beyond them drops (at least one, fewer than keys).
    void setKeyLimit(int keys, int evictions);
    int keyLimit() const { return keyCap; }
    int evictionCountLimit() const { return evictionBatch; }

    // While one exists, save() writes entry files but not the index; its end
    // writes the index once (when a save changed it) and collects orphans.
    // A failed write there leaves the index on disk as it was and removes the
    // new keys' entry files the batch wrote, as a failed save does. Batches
    // nest; the outermost one writes.
    class indexBatch
    {
    public:
        explicit indexBatch(CacheStore &batchStore);
        ~indexBatch();
        indexBatch(const indexBatch &) = delete;
        indexBatch &operator=(const indexBatch &) = delete;

    private:
        CacheStore &store;
    };

    // Uses the folder `name` beside the executable when it exists and is
    // writable or can be created there and is not a symbolic link, else the
    // same name under the per-user cache location; reads the index. False
    // (store disabled) when neither works.
    bool setUp(const QString &name, const QString &ext);
    // Same, with the folder `name` inside rootDir only (created when missing).
    bool setUp(const QString &name, const QString &ext, const QString &rootDir);

    // Reads the entry file of key into table (emptied first). False when the
    // store is disabled, the key is unknown or its file missing or damaged;
    // the table is then left empty.
    bool load(const QString &key, ThumbnailTable *table);
    bool load(const QString &key, PositionTable *table);
    bool load(const QString &key, DateTakenTable *table);
    bool load(const QString &key, SignatureTable *table);
    // Runs the parts of a table read, each reading its records and decoding
    // their thumbnails, on as many threads as it likes.
    class ThumbnailDecodeQueue
    {
    public:
        virtual ~ThumbnailDecodeQueue() = default;
        // Runs part(0) .. part(count - 1), each once, and waits for all of
        // them; part refers to memory that lasts until then. False when a
        // part failed (false or a throw) or an abort cut the read short.
        virtual bool runParts(int count, const std::function<bool(int part)> &part) = 0;
    };
    // Same, decoding only the first record of each key in wantedKeys; every
    // other record is stepped over undecoded and counted in skipped (0 when
    // the load fails). With decodes, the file is read whole and its records
    // parsed and decoded in parts by it, with the same table as a result; a
    // failure there fails the load as a damaged record does.
    bool load(const QString &key, ThumbnailTable *table, const QSet<QString> &wantedKeys,
              int *skipped, ThumbnailDecodeQueue *decodes = nullptr);

    // Writes table as the entry file of key, then the index. On a failed write
    // the key is dropped from the index and the cut file removed. A failed
    // index write leaves the index file as it was and removes a new key's
    // entry file again (a rewritten one is complete and stays named).
    void save(const QString &key, const ThumbnailTable &table);
    void save(const QString &key, const PositionTable &table);
    void save(const QString &key, const DateTakenTable &table);
    void save(const QString &key, const SignatureTable &table);

    // Deletes the entry file of key and its record. False when there was none
    // (a record whose file is gone is dropped). The index file is rewritten by
    // the next save.
    bool remove(const QString &key);

    // The key has a record and its file exists. A record whose file is gone is dropped.
    bool contains(const QString &key);

    bool isValid() const { return bValid; }
    QString cacheFolderPath() const { return folderPath; }
    QString indexFilePath() const { return folderPath + indexFileName; }
    // Entry file name for a file number, e.g. "cs00020004.vlt" for 131076.
    QString entryFileName(qint32 id) const;
    int keyCount() const { return int(index.size()); }
    QList<QString> keys() const { return index.keys(); }
    IndexRecord record(const QString &key) const { return index.value(key); }

    // The file number for a draw r (0 to 32767) of the generator.
    static qint32 idForDraw(int r);
    // Test seam: restarts the store's generator from seed, so that its draws
    // repeat those of another store given the same seed.
    void seedGenerator(unsigned seed) { generator.seed(seed); }

    // Index files this store began to write, whole or not; a test seam.
    int indexWriteCount() const { return indexWrites; }

    // Test seam for a full disk: each later write of a file of this store
    // fails, as a full disk fails it (in the buffered write, the flush or the
    // close), once it would pass the byte count limit returns for the file's
    // name (negative: no limit). The index's temporary counts under the index
    // file's name. An empty function lifts every limit.
    void setWriteLimit(std::function<qint64(const QString &fileName)> limit);

private:
    bool setUpIn(const QString &name, const QString &ext, const QDir &root);
    template <typename Table, typename ReadPayload>
    bool loadEntry(const QString &key, Table *table, ReadPayload readPayload);
    void readIndex();
    void validate();
    // The index file or an entry file name of this store's extension.
    bool isOwnFileName(const QString &name) const;
    bool isIndexTemporaryName(const QString &name) const;
    // A regular file, not a link or a folder, by that name in the folder.
    bool isRegularFile(const QString &name) const;
    // Removes name when it is a regular file: the store's names only.
    void removeOwnFile(const QString &name);
    void clearCache();
    qint64 writeLimitFor(const QString &fileName) const;
    // Writes the entry file name whole; bCreate: it must not exist yet.
    bool writeEntryFile(const QString &name, bool bCreate,
                        const std::function<void(QDataStream &)> &writePayload);
    // False when the index file on disk was left as it was.
    bool writeIndex();
    // Removes old files of the store's patterns that no record names.
    void collectOrphans();
    // The index write after a save, or its deferral inside a batch.
    void indexChanged(const QString &key, qint32 id, bool bWritten, bool bNamedOnDisk);
    void endBatch();
    void dropOldest();
    // Returns false when no free file number is left.
    bool drawId(qint32 *id);
    int draw();
    // Common part of both saves: id for key (new or existing), then the stamp
    // or the drop of the record, then the index.
    template <typename WritePayload> void saveEntry(const QString &key, WritePayload writePayload);

    bool bValid = false;
    QDir dir;
    QString folderPath;
    QString indexFileName;
    QString extension;
    QHash<QString, IndexRecord> index;
    QSet<qint32> usedIds;
    // The file numbers the index file on disk names, as last read or written.
    QSet<qint32> committedIds;
    QRegularExpression entryNamePattern;
    QRegularExpression indexTemporaryPattern;
    std::function<qint64(const QString &)> writeLimit;
    int keyCap = maxKeys;
    int evictionBatch = evictionCount;
    int indexWrites = 0;
    int batchDepth = 0;
    bool bBatchChanged = false;
    // Keys whose entry file the open batch wrote and the index on disk does
    // not name yet, with their file numbers.
    QList<std::pair<QString, qint32>> batchNewEntries;
    std::mt19937 generator; // seeded once per store from the system's entropy
};

#endif
