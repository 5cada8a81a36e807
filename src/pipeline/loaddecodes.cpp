#include "pipeline/loaddecodes.h"

#include "analysis/colorlayoutextractor.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "pipeline/entrykey.h"
#include "pipeline/imagecollection.h"
#include "pipeline/loadfailureimage.h"
#include "pipeline/readablefile.h"
#include "pipeline/thumbnaildecoder.h"
#include "pipeline/threadpool.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace {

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

// The load-failure picture in the kept form, made once: every entry that
// shows it shares the same bytes and small copy.
const imageEntry &failurePicture()
{
    static const imageEntry made = [] {
        imageEntry entry;
        entry.compressThumbnail(loadFailureImage());
        return entry;
    }();
    return made;
}

void showLoadFailure(imageEntry &entry)
{
    const imageEntry &failure = failurePicture();
    entry.thumbnail = QImage();
    entry.jpegData = failure.jpegData;
    entry.smallThumbnail = failure.smallThumbnail;
    entry.thumbnailSize = failure.thumbnailSize;
    entry.flags |= imageEntry::flagLoadFailed;
}

} // namespace

bool lookAgain(const QFileInfo &listed, const entryKeyMaker &keys, currentFile *current)
{
    QFileInfo info(listed.filePath());
    if (!info.exists())
        return false;
    current->key = keys.key(info);
    current->info = std::move(info);
    return true;
}

freshResult decodeFresh(const QString &path, const std::function<bool()> &abortCheck)
{
    const int thumbnailSize = imageCollection::thumbnailSize;
    freshResult result;
    imageEntry &entry = result.entry;
    try {
        const decodeOutcome outcome =
            thumbnailDecoder::decode(path, &entry, thumbnailSize, abortCheck);
        const bool bDecoded = outcome.failure == decodeFailure::none;
        if (abortCheck()) { // a decode cut short is no failure of the file
            result.bCutShort = true;
            return result;
        }
        if (!bDecoded) {
            entry.thumbnail = loadFailureImage();
            entry.flags |= imageEntry::flagLoadFailed;
            // Only bad content is cached as a failure: a file that could
            // not be read now keeps its key once it is readable again, and
            // one whose decoder is missing loads once it is installed.
            result.bStore = outcome.failure != decodeFailure::missingDecoder &&
                            readableFile::isReadable(path, abortCheck);
        }
        if (bDecoded)
            entry.dateTaken = takenDate::fromText(outcome.dateTaken, outcome.timeOffset);
        if (outcome.failure == decodeFailure::missingDecoder)
            result.missingDecoder = outcome.formatName;
        computeFeatures(&entry);
        // The bytes are encoded once, here: the table writes these very bytes.
        if (!bDecoded || !entry.compressThumbnail(entry.thumbnail))
            showLoadFailure(entry);
        if (result.bStore)
            result.tableBytes = entry.jpegData;
    } catch (...) {
        // Out of memory or worse inside the toolkit: shown as a failure and
        // tried again at the next load.
        result = freshResult();
        showLoadFailure(result.entry);
        result.bStore = false;
    }
    return result;
}

void freshBatch::publish(int index, freshResult &&result)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        results[std::size_t(index)] = std::make_unique<freshResult>(std::move(result));
    }
    ready.notify_all();
}

freshResult freshBatch::take(int index, const std::function<bool()> &bStop)
{
    std::unique_lock<std::mutex> locker(lock);
    std::unique_ptr<freshResult> &slot = results[std::size_t(index)];
    if (bStop) {
        // The stop is not signalled to this wait, so it is polled, without
        // the lock: a batch lock stays a leaf.
        while (!ready.wait_for(locker, std::chrono::milliseconds(10),
                               [&slot] { return slot != nullptr; })) {
            locker.unlock();
            const bool bStopped = bStop();
            locker.lock();
            if (bStopped && !slot) {
                freshResult stopped;
                stopped.bCutShort = true;
                return stopped;
            }
        }
    } else {
        ready.wait(locker, [&slot] { return slot != nullptr; });
    }
    freshResult result = std::move(*slot);
    slot.reset();
    return result;
}

void chunkBatch::addChunk()
{
    std::lock_guard<std::mutex> locker(lock);
    ++remaining;
}

void chunkBatch::runChunk(int first, int last, const std::function<bool(int index)> &item)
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

bool chunkBatch::wait()
{
    std::unique_lock<std::mutex> locker(lock);
    done.wait(locker, [this] { return remaining == 0; });
    return !bFailed;
}

void chunkBatch::finishChunk(bool bChunkFailed)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        bFailed = bFailed || bChunkFailed;
        --remaining;
    }
    done.notify_all();
}

bool chunkBatch::failed()
{
    std::lock_guard<std::mutex> locker(lock);
    return bFailed;
}

bool cachedThumbnailDecodes::runParts(int count, const std::function<bool(int part)> &part)
{
    const auto batch = std::make_shared<chunkBatch>(count);
    // part and this stay until wait() returns, after every part has finished.
    for (int i = 0; i < count; ++i) {
        decodeThreads.post([this, batch, &part, i] {
            batch->runChunk(i, i + 1,
                            [this, &part](int index) { return !abortCheck() && part(index); });
        });
    }
    return batch->wait();
}
