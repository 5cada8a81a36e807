#ifndef VELUMO_PIPELINE_LOADDECODES_H
#define VELUMO_PIPELINE_LOADDECODES_H

// The load job's work on the decode threads and the hand-overs that bring
// its results back to the worker thread (loadjob.cpp).

#include "pipeline/cachestore.h"
#include "pipeline/imageentry.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class entryKeyMaker;
class threadPool;

// A listed file as it is now, with its entry key.
struct currentFile
{
    QFileInfo info;
    QString key;
};

// A fresh look at a listed file: it may have been changed or deleted since
// the folder was listed, and the listed objects are shared with the GUI
// thread's copy of the folder set. False for a file gone meanwhile, which is
// left out. Any thread.
bool lookAgain(const QFileInfo &listed, const entryKeyMaker &keys, currentFile *current);

// What a decode thread hands back for one new or changed file.
struct freshResult
{
    imageEntry entry;
    QByteArray tableBytes;  // the thumbnail as the table stores it
    bool bStore = true;     // false: the file could not be read now, so it is not cached
    bool bCutShort = false; // an abort ended the decode: there is no result
    QString missingDecoder; // the format whose decoder is not installed, if that failed it
};

// Decodes one file through the decoding core, the format decided by its
// content, the load-failure picture when that fails; then its features and
// table bytes. Catches everything. Decode thread.
freshResult decodeFresh(const QString &path, const std::function<bool()> &abortCheck);

// The new files of one folder in flight: decode threads publish, the load job
// takes them in listing order. Shared with the tasks, so that a task still
// running after an abort writes into memory that is still there.
class freshBatch
{
public:
    explicit freshBatch(int count) : results(std::size_t(count)) {}

    void publish(int index, freshResult &&result);
    // Waits for the result at index and takes it. Worker thread. Gives up
    // once bStop says so (asked every few milliseconds) and hands back a
    // result cut short: a decode whose library cannot stop is left to end on
    // its own, its result dropped.
    freshResult take(int index, const std::function<bool()> &bStop = {});

    // Work ahead of the appending position is not wanted any more.
    void cancel() { bCancelled.store(true, std::memory_order_release); }
    bool cancelled() const { return bCancelled.load(std::memory_order_acquire); }

private:
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::unique_ptr<freshResult>> results; // guarded by lock
    std::atomic<bool> bCancelled{false};
};

// Work split into chunks over the decode threads: the load job waits until
// every chunk is done.
class chunkBatch
{
public:
    explicit chunkBatch(int chunks = 0) : remaining(chunks) {}

    // One more chunk to wait for; before it is posted.
    void addChunk();
    // One chunk on a decode thread: item(first) .. item(last - 1), ended
    // early by an item that fails (false or a throw) here or in another chunk.
    void runChunk(int first, int last, const std::function<bool(int index)> &item);
    // True when no chunk failed.
    bool wait();

private:
    void finishChunk(bool bChunkFailed);
    bool failed();

    std::mutex lock;
    std::condition_variable done;
    int remaining;        // guarded by lock
    bool bFailed = false; // guarded by lock
};

// The parts of a thumbnail table read on the decode threads, each asking
// the abort check first.
class cachedThumbnailDecodes : public CacheStore::ThumbnailDecodeQueue
{
public:
    cachedThumbnailDecodes(threadPool &decodeThreads, std::function<bool()> abortCheck)
        : decodeThreads(decodeThreads), abortCheck(std::move(abortCheck))
    {
    }

    bool runParts(int count, const std::function<bool(int part)> &part) override;

private:
    threadPool &decodeThreads;
    const std::function<bool()> abortCheck;
};

#endif
