// The load job (job 2): per folder the thumbnail table read (its cached
// thumbnails decoded on the decode threads), cache hits taken from it, new
// and changed files decoded on the decode threads a few files ahead, every
// entry appended in listing order on the worker thread, and the table pruned
// and written back when it changed.

#include "pipeline/velumoworker.h"

#include "analysis/colorlayoutextractor.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "pipeline/entrykey.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/loadfailureimage.h"
#include "pipeline/picturedecoder.h"
#include "pipeline/readablefile.h"
#include "pipeline/thumbnaildecoder.h"

#include <QDateTime>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Decoded entries that may wait ahead of the appending position, per decode
// thread: enough to keep every thread busy, little enough to bound memory.
constexpr int windowPerThread = 4;

// A fresh look at a listed file: it may have been changed or deleted since
// the folder was listed, and the listed objects are shared with the GUI
// thread's copy of the folder set. False for a file gone meanwhile, which is
// left out. Any thread.
bool lookAgain(const QFileInfo &listed, const entryKeyMaker &keys, CurrentFile *current)
{
    QFileInfo info(listed.filePath());
    if (!info.exists())
        return false;
    current->key = keys.key(info);
    current->info = std::move(info);
    return true;
}

// Fills the entry's features from its 32-bit thumbnail. Any thread.
void computeFeatures(imageEntry *entry)
{
    entry->flags &= ~imageEntry::flagHasFeatures;
    std::fill(entry->features.values, entry->features.values + FeatureVector::size, 0.0);

    QImage image = entry->thumbnail;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32
        && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.bytesPerLine() != image.width() * 4)
        return;

    try {
        imagev2<unsigned char> buffer;
        // The extractor only reads the pixels, so the shared bits are adopted
        // without detaching (copying) the thumbnail.
        buffer.create(uint32_t(image.width()), uint32_t(image.height()), 4, 0, 0, 0, true,
                      const_cast<unsigned char *>(image.constBits()));
        buffer.setTrailingSkip(1);
        buffer.setChannelLayout(imagev2<unsigned char>::Bgr);
        ColorLayoutExtractor extractor;
        extractor.setImage(&buffer);
        FeatureVector features;
        extractor.extract(features, 4.0);
        entry->features = features;
        entry->flags |= imageEntry::flagHasFeatures;
    } catch (const imageError &) {
        // Too small a thumbnail (or any other failure): the image stays
        // without features, with a zero vector, and is still placed.
    } catch (const std::bad_alloc &) {
    }
}

// What a decode thread hands back for one new or changed file.
struct FreshResult
{
    imageEntry entry;
    QByteArray tableBytes; // the thumbnail as the table stores it
    bool bStore = true;    // false: the file could not be read now, so it is not cached
    bool bCutShort = false; // an abort ended the decode: there is no result
};

// Decodes one file: the JPEG decoder for JPEG names, the general decoder
// after it, the load-failure picture when both fail. Catches everything.
// Decode thread.
FreshResult decodeFresh(const QString &path, const std::function<bool()> &abortCheck)
{
    const int thumbnailSize = imageCollection::thumbnailSize;
    FreshResult result;
    imageEntry &entry = result.entry;
    try {
        bool bDecoded = pictureDecoder::hasJpegName(path)
            && thumbnailDecoder::decodeJpegThumbnail(path, &entry, thumbnailSize, abortCheck);
        if (!bDecoded)
            bDecoded = thumbnailDecoder::decodeThumbnail(path, &entry, thumbnailSize, abortCheck);
        if (abortCheck()) { // a decode cut short is no failure of the file
            result.bCutShort = true;
            return result;
        }
        if (!bDecoded) {
            entry.thumbnail = loadFailureImage();
            entry.flags |= imageEntry::flagLoadFailed;
            // Only bad content is cached as a failure: a file that could
            // not be read now keeps its key once it is readable again.
            result.bStore = readableFile::isReadable(path, abortCheck);
        }
        computeFeatures(&entry);
        if (result.bStore)
            result.tableBytes = encodeThumbnail(entry.thumbnail);
    } catch (...) {
        // Out of memory or worse inside the toolkit: shown as a failure and
        // tried again at the next load.
        result = FreshResult();
        result.entry.thumbnail = loadFailureImage();
        result.entry.flags |= imageEntry::flagLoadFailed;
        result.bStore = false;
    }
    return result;
}

// The new files of one folder in flight: decode threads publish, the load job
// takes them in listing order. Shared with the tasks, so that a task still
// running after an abort writes into memory that is still there.
class FreshBatch
{
public:
    explicit FreshBatch(int count) : results(std::size_t(count)) {}

    void publish(int index, FreshResult &&result)
    {
        {
            std::lock_guard<std::mutex> locker(lock);
            results[std::size_t(index)] = std::make_unique<FreshResult>(std::move(result));
        }
        ready.notify_all();
    }

    FreshResult take(int index)
    {
        std::unique_lock<std::mutex> locker(lock);
        std::unique_ptr<FreshResult> &slot = results[std::size_t(index)];
        ready.wait(locker, [&slot] { return slot != nullptr; });
        FreshResult result = std::move(*slot);
        slot.reset();
        return result;
    }

    // Work ahead of the appending position is not wanted any more.
    void cancel() { bCancelled.store(true, std::memory_order_release); }
    bool cancelled() const { return bCancelled.load(std::memory_order_acquire); }

private:
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::unique_ptr<FreshResult>> results; // guarded by lock
    std::atomic<bool> bCancelled{false};
};

// Work split into chunks over the decode threads: the load job waits until
// every chunk is done.
class ChunkBatch
{
public:
    explicit ChunkBatch(int chunks = 0) : remaining(chunks) {}

    // One more chunk to wait for; before it is posted.
    void addChunk()
    {
        std::lock_guard<std::mutex> locker(lock);
        ++remaining;
    }

    // One chunk on a decode thread: item(first) .. item(last - 1), ended
    // early by an item that fails (false or a throw) here or in another chunk.
    void runChunk(int first, int last, const std::function<bool(int index)> &item)
    {
        bool bChunkFailed = false;
        try {
            for (int i = first; i < last && !bChunkFailed; ++i)
                bChunkFailed = failed() || !item(i);
        } catch (...) {
            bChunkFailed = true;
        }
        finishChunk(bChunkFailed);
    }

    // True when no chunk failed.
    bool wait()
    {
        std::unique_lock<std::mutex> locker(lock);
        done.wait(locker, [this] { return remaining == 0; });
        return !bFailed;
    }

private:
    void finishChunk(bool bChunkFailed)
    {
        {
            std::lock_guard<std::mutex> locker(lock);
            bFailed = bFailed || bChunkFailed;
            --remaining;
        }
        done.notify_all();
    }
    bool failed()
    {
        std::lock_guard<std::mutex> locker(lock);
        return bFailed;
    }

    std::mutex lock;
    std::condition_variable done;
    int remaining; // guarded by lock
    bool bFailed = false; // guarded by lock
};

// The cached thumbnails of a table decoded on the decode threads, batch by
// batch, while the worker reads the rest of the table.
class CachedThumbnailDecodes : public CacheStore::ThumbnailDecodeQueue
{
public:
    CachedThumbnailDecodes(decodePool &pool, std::function<bool()> abortCheck)
        : pool(pool), abortCheck(std::move(abortCheck))
    {
    }
    // A batch still in flight would write into records that are going away.
    ~CachedThumbnailDecodes() override { finish(); }

    void decode(std::vector<imageEntry *> records) override
    {
        batch->addChunk();
        pool.post([batch = batch, records = std::move(records), abortCheck = abortCheck] {
            batch->runChunk(0, int(records.size()), [&](int i) {
                return !abortCheck() && decodeCachedThumbnail(*records[std::size_t(i)]);
            });
        });
    }
    bool finish() override { return batch->wait(); }

private:
    decodePool &pool;
    const std::function<bool()> abortCheck;
    const std::shared_ptr<ChunkBatch> batch = std::make_shared<ChunkBatch>();
};

} // namespace

void velumoWorker::loadJob()
{
    // Key and need to load come from the same snapshot as the folders walked:
    // asked of the folder set separately, a folder chosen in between would
    // give a key (and a stored arrangement) of folders this load never reads.
    const QMap<QString, QFileInfoList> folders = folderSet.folders();
    const QSet<QString> loaded = folderSet.loadedFolders();
    QString key;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        key += it.key();
    {
        std::lock_guard<std::mutex> locker(mutex);
        collectionKey = key;
    }
    bool bNeeded = folders.size() != loaded.size();
    for (const QString &path : loaded)
        bNeeded = bNeeded || !folders.contains(path);
    if (folders.isEmpty() || !bNeeded)
        return;
    folderSet.clearLoadedFolders();

    unsigned fileCount = 0;
    for (const QFileInfoList &files : folders)
        fileCount += unsigned(files.size());
    if (fileCount == 0)
        return;

    pool.resize(loadThreadCount());
    collection.prepareForLoad(fileCount);
    emit loadingStarted();

    auto positions = std::make_unique<PositionTable>();
    if (!sortCache.load(key, positions.get()))
        positions.reset();

    bool bAborted = false;
    bool bFirst = true;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const bool bComplete = loadFolder(it.key(), it.value(), positions.get(), bFirst);
        bFirst = false;
        if (abortRequested()) {
            folderSet.clearLoadedFolders();
            bAborted = true;
            break;
        }
        if (positions && !bComplete) {
            sortCache.remove(key);
            positions.reset();
        }
    }

    if (!bAborted && positions && positions->size() != collection.entryCount()) {
        sortCache.remove(key);
        positions.reset();
    }

    imageCollection::lockedView images = collection.locked();
    images.bColorPositionsValid() = !bAborted && positions;
    images.hiddenInPlaceCount() = 0;
}

bool velumoWorker::runInChunks(int count, const std::function<bool(int index)> &work)
{
    // Chunks of a few dozen items keep the hand-over cost small against the
    // work of each, while every thread still gets some.
    const int chunk = std::clamp(count / (pool.size() * 8) + 1, 8, 64);
    const int chunks = (count + chunk - 1) / chunk;
    auto batch = std::make_shared<ChunkBatch>(chunks);
    for (int first = 0; first < count; first += chunk) {
        const int last = std::min(count, first + chunk);
        // `work` and what it refers to stay until wait() returns, which it
        // does only after every chunk has finished.
        pool.post([batch, &work, first, last] { batch->runChunk(first, last, work); });
    }
    return batch->wait();
}

QList<CurrentFile> velumoWorker::currentFiles(const QFileInfoList &files, QSet<QString> *keys, bool *bGone)
{
    // Looked at on the decode threads: each look is a file system call and
    // a key, and the key maker passes no lock the threads would queue on.
    const entryKeyMaker keyMaker;
    const int count = files.size();
    std::vector<CurrentFile> looked;
    looked.resize(std::size_t(count));
    std::vector<char> bPresent(std::size_t(count), 0);
    const auto look = [&](int i) {
        bPresent[std::size_t(i)] = lookAgain(files[i], keyMaker, &looked[std::size_t(i)]);
        return true;
    };
    if (!runInChunks(count, look)) {
        // Out of memory on a decode thread: the same looks on this one.
        for (int i = 0; i < count; ++i)
            look(i);
    }

    QList<CurrentFile> current;
    current.reserve(count);
    keys->reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!bPresent[std::size_t(i)]) {
            *bGone = true;
            continue;
        }
        keys->insert(looked[std::size_t(i)].key);
        current.append(std::move(looked[std::size_t(i)]));
    }
    return current;
}

bool velumoWorker::loadFolder(const QString &path, const QFileInfoList &files,
                              PositionTable *positions, bool bFirst)
{
    // The keys come first so that the table read decodes only the records
    // of these files: a table of records for files that are not there costs
    // no decoding.
    QSet<QString> wantedKeys;
    bool bChanged = false; // a listed file is gone
    const QList<CurrentFile> current = currentFiles(files, &wantedKeys, &bChanged);

    if (bFirst)
        emit loadingThumbsDBStarted();
    ThumbnailTable table;
    int skippedRecords = 0;
    CachedThumbnailDecodes decodes(pool, [this] { return decodeAbortRequested(); });
    const bool bCacheLoaded = thumbsCache.load(path, &table, wantedKeys, &skippedRecords, &decodes);
    if (bFirst)
        emit loadingThumbsDBCompleted();

    const int count = current.size();
    const int window = windowPerThread * pool.size();
    auto batch = std::make_shared<FreshBatch>(count);
    std::vector<char> bFreshAt(std::size_t(count), 0);
    int handedOut = 0;
    bool bPositionMissing = false;
    bool bNotStored = false;
    int added = 0;
    int stored = 0;

    for (int i = 0; i < count; ++i) {
        // The one abort checkpoint of this file; the files handed out below
        // are handed out after it.
        if (abortRequested()) {
            batch->cancel();
            folderSet.removeLoadedFolder(path);
            return true;
        }
        for (; handedOut < count && handedOut < i + window; ++handedOut) {
            const bool bFresh = !bCacheLoaded || !table.contains(current[handedOut].key);
            bFreshAt[std::size_t(handedOut)] = bFresh;
            if (!bFresh)
                continue;
            const int index = handedOut;
            const QString file = current[index].info.absoluteFilePath();
            pool.post([this, batch, index, file] {
                if (batch->cancelled()) {
                    FreshResult skipped;
                    skipped.bCutShort = true;
                    batch->publish(index, std::move(skipped));
                    return;
                }
                const std::function<bool()> abortCheck = [this, batch] {
                    return batch->cancelled() || decodeAbortRequested();
                };
                batch->publish(index, decodeFresh(file, abortCheck));
            });
        }

        const CurrentFile &file = current[i];
        const QString &key = file.key;
        imageEntry entry;
        QByteArray tableBytes;
        const bool bFresh = bFreshAt[std::size_t(i)];
        bool bStore = true;
        if (!bFresh) {
            auto record = table.find(key);
            record->flags |= imageEntry::flagLoaded;
            entry = *record;
            if (positions) {
                auto position = positions->constFind(file.info.absoluteFilePath());
                if (position != positions->constEnd()) {
                    entry.gridX = position->column;
                    entry.gridY = position->row;
                } else {
                    bPositionMissing = true;
                    positions = nullptr;
                }
            }
        } else {
            FreshResult result = batch->take(i);
            if (result.bCutShort) {
                // Only an abort cuts a decode short, and the abort met
                // there holds for the job: nothing more is appended.
                batch->cancel();
                folderSet.removeLoadedFolder(path);
                return true;
            }
            entry = std::move(result.entry);
            tableBytes = std::move(result.tableBytes);
            bStore = result.bStore;
            if (bStore)
                bChanged = true;
            else
                bNotStored = true;
            decodedImages.fetch_add(1);
        }

        entry.fileInfo = file.info;
        entry.flags |= imageEntry::flagLoaded;
        if (!bFresh)
            entry.flags |= imageEntry::flagHasFeatures;

        const bool bRowFull = collection.appendEntry(entry);
        ++added;
        if (bFresh && bStore) {
            // The table keeps the bytes made on the decode thread; they are
            // the ones its write would make, so the file comes out the same.
            entry.jpegData = std::move(tableBytes);
            table.insert(key, entry);
        }
        if (bStore)
            ++stored;
        if (bRowFull)
            emit lineLoaded();
    }

    folderSet.insertLoadedFolder(path);

    // Records stepped over at the read are gone from the table already.
    bool bPruned = skippedRecords > 0;
    if (stored != table.size()) {
        for (auto it = table.begin(); it != table.end();) {
            if (!(it->flags & imageEntry::flagLoaded)) {
                it = table.erase(it);
                bPruned = true;
            } else {
                ++it;
            }
        }
    }

    if (added == 0 || table.isEmpty()) {
        thumbsCache.remove(path);
    } else if (!bCacheLoaded || bChanged || bPruned) {
        thumbsCache.save(path, table);
        tableWrites.fetch_add(1);
    }
    return !bChanged && !bNotStored && !bPositionMissing;
}
