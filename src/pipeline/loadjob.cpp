#include "pipeline/loadjob.h"

#include "pipeline/entrykey.h"
#include "pipeline/folderset.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/threadpool.h"
#include "pipeline/velumoworker.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Decoded entries that may wait ahead of the appending position, per decode
// thread: enough to keep every thread busy, little enough to bound memory.
constexpr int windowPerThread = 4;

// What one folder's appends found, for its table and the stored arrangement.
struct folderTally
{
    bool bChanged = false;         // a file new, changed or gone
    bool bNotStored = false;       // a file that could not be read now
    bool bPositionMissing = false; // a cached file without a stored cell
    int added = 0;                 // entries appended
    int stored = 0;                // of them, kept in the table
};

// One folder's files on their way into the collection in listing order: new
// and changed files handed to the decode threads a window ahead of the
// appending position, cache hits taken from the table, the table kept in step.
// Worker thread.
class folderAppend
{
public:
    folderAppend(jobContext &context, threadPool &decodeThreads, const QList<currentFile> &current,
                 ThumbnailTable &table, bool bCacheLoaded, const DateTakenTable &dates,
                 PositionTable *positions)
        : context(context), decodeThreads(decodeThreads), current(current), table(table),
          bCacheLoaded(bCacheLoaded), dates(dates), positions(positions),
          batch(std::make_shared<freshBatch>(current.size())),
          bFreshAt(std::size_t(current.size()), 0),
          window(windowPerThread * decodeThreads.size())
    {
    }
    // Work still ahead is not wanted once the appends stop, for whatever reason.
    ~folderAppend() { batch->cancel(); }

    // Hands out the decodes up to the window ahead of index, then appends the
    // file at index. False when an abort cut its decode short.
    bool append(int index, folderTally &tally);

private:
    void handOutUpTo(int limit);
    imageEntry takeFromTable(const currentFile &file, folderTally &tally);

    jobContext &context;
    threadPool &decodeThreads;
    const QList<currentFile> &current;
    ThumbnailTable &table;
    const bool bCacheLoaded;
    const DateTakenTable &dates;
    PositionTable *positions; // null once a file has no stored cell
    const std::shared_ptr<freshBatch> batch;
    std::vector<char> bFreshAt;
    const int window;
    int handedOut = 0;
};

void folderAppend::handOutUpTo(int limit)
{
    const std::function<bool()> decodeAbort = context.decodeAbortCheck();
    for (; handedOut < current.size() && handedOut < limit; ++handedOut) {
        // A file without a cached date is decoded again: a warm load reads
        // no image file, so the date must come with the thumbnail.
        const QString &key = current[handedOut].key;
        const bool bFresh = !bCacheLoaded || !table.contains(key) || !dates.contains(key);
        bFreshAt[std::size_t(handedOut)] = bFresh;
        if (!bFresh)
            continue;
        const int index = handedOut;
        const QString file = current[index].info.absoluteFilePath();
        decodeThreads.post([batch = batch, index, file, decodeAbort] {
            if (batch->cancelled()) {
                freshResult skipped;
                skipped.bCutShort = true;
                batch->publish(index, std::move(skipped));
                return;
            }
            const std::function<bool()> abortCheck = [batch, decodeAbort] {
                return batch->cancelled() || decodeAbort();
            };
            batch->publish(index, decodeFresh(file, abortCheck));
        });
    }
}

imageEntry folderAppend::takeFromTable(const currentFile &file, folderTally &tally)
{
    auto record = table.find(file.key);
    record->flags |= imageEntry::flagLoaded;
    record->dateTaken = dates.value(file.key);
    imageEntry entry = *record;
    if (positions) {
        auto position = positions->constFind(file.info.absoluteFilePath());
        if (position != positions->constEnd()) {
            entry.gridX = position->column;
            entry.gridY = position->row;
        } else {
            tally.bPositionMissing = true;
            positions = nullptr;
        }
    }
    return entry;
}

bool folderAppend::append(int index, folderTally &tally)
{
    handOutUpTo(index + window);

    const currentFile &file = current[index];
    const bool bFresh = bFreshAt[std::size_t(index)];
    imageEntry entry;
    QByteArray tableBytes;
    bool bStore = true;
    if (!bFresh) {
        entry = takeFromTable(file, tally);
    } else {
        // An abort does not wait for the decode: some libraries cannot stop
        // one in progress. Only an abort cuts a decode short, and the abort
        // met there holds for the job: nothing more is appended.
        freshResult result = batch->take(index, context.decodeAbortCheck());
        if (result.bCutShort)
            return false;
        if (!result.missingDecoder.isEmpty())
            context.worker().reportMissingDecoder(result.missingDecoder);
        entry = std::move(result.entry);
        tableBytes = std::move(result.tableBytes);
        bStore = result.bStore;
        if (bStore)
            tally.bChanged = true;
        else
            tally.bNotStored = true;
        context.countDecodedImage();
    }

    entry.fileInfo = file.info;
    entry.flags |= imageEntry::flagLoaded;
    if (!bFresh)
        entry.flags |= imageEntry::flagHasFeatures;

    const bool bRowFull = context.collection().appendEntry(entry);
    ++tally.added;
    if (bFresh && bStore) {
        // The table keeps the bytes made on the decode thread; they are the
        // ones its write would make, so the file comes out the same.
        entry.jpegData = std::move(tableBytes);
        table.insert(file.key, entry);
    }
    if (bStore)
        ++tally.stored;
    if (bRowFull)
        emit context.worker().lineLoaded();
    return true;
}

// The dates of the table's files, for the date cache.
DateTakenTable datesOf(const ThumbnailTable &table)
{
    DateTakenTable dates;
    dates.reserve(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        dates.insert(it.key(), it->dateTaken);
    return dates;
}

// Drops the records no file of the folder took (records stepped over at the
// read are gone already); true when any went.
bool pruneTable(ThumbnailTable &table, int stored, int skippedRecords)
{
    bool bPruned = skippedRecords > 0;
    if (stored == table.size())
        return bPruned;
    for (auto it = table.begin(); it != table.end();) {
        if (!(it->flags & imageEntry::flagLoaded)) {
            it = table.erase(it);
            bPruned = true;
        } else {
            ++it;
        }
    }
    return bPruned;
}

} // namespace

workerJob::closingSignalFunction loadJob::closingSignal(jobResult result) const
{
    return result == jobResult::aborted ? &velumoWorker::loadAborted : &velumoWorker::loadCompleted;
}

jobResult loadJob::run(jobContext &context)
{
    FolderSet &folderSet = context.folderSet();
    const FolderSet::snapshotData chosen = folderSet.snapshot();
    sorting->collectionKey = chosen.key;
    if (chosen.folders.isEmpty() || !chosen.bNeedsLoad)
        return context.completedUnlessAborted();
    folderSet.clearLoadedFolders();
    if (chosen.fileCount == 0)
        return context.completedUnlessAborted();

    decodeThreads = &context.decodeThreads();
    imageCollection &collection = context.collection();
    collection.prepareForLoad(chosen.fileCount);
    emit context.worker().loadingStarted();

    CacheStore &sortCache = context.sortCache();
    auto positions = std::make_unique<PositionTable>();
    if (!sortCache.load(chosen.key, positions.get()))
        positions.reset();

    bool bAborted = false;
    bool bFirst = true;
    // One index write for the whole load, an aborted one too.
    CacheStore::indexBatch thumbnailIndexBatch(context.thumbnailCache());
    CacheStore::indexBatch dateIndexBatch(context.dateCache());
    for (auto it = chosen.folders.cbegin(); it != chosen.folders.cend(); ++it) {
        const folderOutcome outcome = loadFolder(context, it.key(), it.value(), positions.get(), bFirst);
        bFirst = false;
        // Also an abort asked for after the folder's last file: the
        // remaining folders are not read.
        if (outcome == folderOutcome::aborted || context.abortRequested()) {
            folderSet.clearLoadedFolders();
            bAborted = true;
            break;
        }
        if (positions && outcome == folderOutcome::changed) {
            sortCache.remove(chosen.key);
            positions.reset();
        }
    }

    if (!bAborted && positions && positions->size() != collection.entryCount()) {
        sortCache.remove(chosen.key);
        positions.reset();
    }

    {
        imageCollection::lockedView images = collection.locked();
        images.bColorPositionsValid() = !bAborted && positions;
        images.hiddenInPlaceCount() = 0;
    }
    return bAborted ? jobResult::aborted : context.completedUnlessAborted();
}

bool loadJob::runInChunks(int count, const std::function<bool(int index)> &work)
{
    // Chunks of a few dozen items keep the hand-over cost small against the
    // work of each, while every thread still gets some.
    const int chunk = std::clamp(count / (decodeThreads->size() * 8) + 1, 8, 64);
    const int chunks = (count + chunk - 1) / chunk;
    auto batch = std::make_shared<chunkBatch>(chunks);
    for (int first = 0; first < count; first += chunk) {
        const int last = std::min(count, first + chunk);
        // `work` and what it refers to stay until wait() returns, which it
        // does only after every chunk has finished.
        decodeThreads->post([batch, &work, first, last] { batch->runChunk(first, last, work); });
    }
    return batch->wait();
}

QList<currentFile> loadJob::currentFiles(const QFileInfoList &files, QSet<QString> *keys, bool *bGone)
{
    // Looked at on the decode threads: each look is a file system call and
    // a key, and the key maker passes no lock the threads would queue on.
    const entryKeyMaker keyMaker;
    const int count = files.size();
    std::vector<currentFile> looked;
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

    QList<currentFile> current;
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

loadJob::folderOutcome loadJob::loadFolder(jobContext &context, const QString &path,
                                           const QFileInfoList &files, PositionTable *positions,
                                           bool bFirst)
{
    // The keys come first so that the table read decodes only the records
    // of these files: a table of records for files that are not there costs
    // no decoding.
    QSet<QString> wantedKeys;
    folderTally tally;
    const QList<currentFile> current = currentFiles(files, &wantedKeys, &tally.bChanged);

    velumoWorker &worker = context.worker();
    if (bFirst)
        emit worker.loadingThumbsDBStarted();
    CacheStore &thumbsCache = context.thumbnailCache();
    CacheStore &dateCache = context.dateCache();
    DateTakenTable dates;
    const bool bDatesLoaded = dateCache.load(path, &dates);
    ThumbnailTable table;
    int skippedRecords = 0;
    bool bCacheLoaded;
    {
        cachedThumbnailDecodes decodes(*decodeThreads, context.decodeAbortCheck());
        bCacheLoaded = thumbsCache.load(path, &table, wantedKeys, &skippedRecords, &decodes);
    }
    if (bFirst)
        emit worker.loadingThumbsDBCompleted();

    {
        folderAppend appends(context, *decodeThreads, current, table, bCacheLoaded, dates,
                             positions);
        for (int i = 0; i < current.size(); ++i) {
            // The one abort checkpoint of this file; the decodes handed out
            // with its append come after it.
            if (context.abortRequested() || !appends.append(i, tally)) {
                context.folderSet().removeLoadedFolder(path);
                return folderOutcome::aborted;
            }
        }
    }

    context.folderSet().insertLoadedFolder(path);
    const bool bPruned = pruneTable(table, tally.stored, skippedRecords);
    if (tally.added == 0 || table.isEmpty()) {
        thumbsCache.remove(path);
        dateCache.remove(path);
    } else {
        const bool bTableWritten = !bCacheLoaded || tally.bChanged || bPruned;
        if (bTableWritten) {
            thumbsCache.save(path, table);
            context.countTableWrite();
        }
        if (bTableWritten || !bDatesLoaded || dates.size() != table.size())
            dateCache.save(path, datesOf(table));
    }
    const bool bUnchanged = !tally.bChanged && !tally.bNotStored && !tally.bPositionMissing;
    return bUnchanged ? folderOutcome::unchanged : folderOutcome::changed;
}
