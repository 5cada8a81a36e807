#include "view/sharperpictures.h"

#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"

#include <QDateTime>

#include <algorithm>

sharperPictures::sharperPictures(QObject *parent) : QObject(parent), pool(picturePool::shared()) {}

sharperPictures::~sharperPictures()
{
    clear();
}

void sharperPictures::setPool(picturePool *replacement)
{
    clear();
    pool = replacement ? replacement : picturePool::shared();
}

void sharperPictures::beginPaint()
{
    ++paintNumber;
}

void sharperPictures::endPaint()
{
    for (auto it = records.begin(); it != records.end();) {
        if (it->second.paint == paintNumber) {
            ++it;
            continue;
        }
        forget(it->second);
        it = records.erase(it);
    }
}

void sharperPictures::forget(record &kept)
{
    if (kept.ticket != 0 && pool)
        pool->cancel(kept.ticket);
    kept.ticket = 0;
    heldBytes -= kept.picture.sizeInBytes();
    kept.picture = QImage();
}

void sharperPictures::clear()
{
    for (auto &item : records)
        forget(item.second);
    records.clear();
    heldBytes = 0;
}

int sharperPictures::pendingCount() const
{
    return int(std::count_if(records.begin(), records.end(),
                             [](const auto &item) { return item.second.ticket != 0; }));
}

bool sharperPictures::holds(const imageEntry &entry) const
{
    const auto it = records.find(&entry);
    return it != records.end() && !it->second.picture.isNull();
}

const QImage *sharperPictures::pictureFor(const imageEntry &entry, int longSide, bool bRequest)
{
    auto it = records.find(&entry);
    if (it != records.end() && it->second.thumbnailKey != entry.thumbnail.cacheKey()) {
        // Another entry at the same address, or the thumbnail replaced.
        forget(it->second);
        records.erase(it);
        it = records.end();
    }
    if (it == records.end()) {
        if (!bRequest)
            return nullptr;
        record fresh;
        fresh.thumbnailKey = entry.thumbnail.cacheKey();
        fresh.path = entry.fileInfo.absoluteFilePath();
        fresh.fileSize = entry.fileInfo.size();
        fresh.modifiedMs = entry.fileInfo.lastModified().toMSecsSinceEpoch();
        it = records.emplace(&entry, fresh).first;
    }
    record &kept = it->second;
    kept.paint = paintNumber;
    kept.lastDrawn = ++drawSequence;
    const bool bCovers =
        !kept.picture.isNull() && (std::max(kept.picture.width(), kept.picture.height()) >= longSide ||
                                   kept.picture.size() == kept.fullSize);
    if (!bCovers && bRequest && kept.ticket == 0 && !kept.bFailed && !kept.bEvicted)
        request(entry, kept, longSide);
    return kept.picture.isNull() ? nullptr : &kept.picture;
}

void sharperPictures::request(const imageEntry &entry, record &kept, int longSide)
{
    if (!pool)
        return;
    const imageEntry *key = &entry;
    const qint64 thumbnailKey = kept.thumbnailKey;
    kept.ticket = pool->request(kept.path, longSide, this,
                             [this, key, thumbnailKey](const decodedPicture &picture) {
                                 received(key, thumbnailKey, picture);
                             });
}

void sharperPictures::received(const imageEntry *key, qint64 thumbnailKey,
                               const decodedPicture &picture)
{
    const auto it = records.find(key);
    if (it == records.end() || it->second.thumbnailKey != thumbnailKey)
        return; // dropped meanwhile: its request was cancelled, so this is a stale race
    record &kept = it->second;
    kept.ticket = 0;
    // The file must still be the one the entry was loaded from.
    if (picture.image.isNull() || picture.fileSize != kept.fileSize ||
        picture.modifiedMs != kept.modifiedMs) {
        kept.bFailed = true;
        return;
    }
    heldBytes -= kept.picture.sizeInBytes();
    kept.picture = picture.image;
    kept.fullSize = picture.fullSize;
    heldBytes += kept.picture.sizeInBytes();
    makeRoom(&kept);
    peak = std::max(peak, heldBytes);
    emit arrived();
}

void sharperPictures::makeRoom(record *keep)
{
    while (heldBytes > byteLimit) {
        record *oldest = nullptr;
        for (auto &item : records) {
            record &candidate = item.second;
            if (&candidate != keep && !candidate.picture.isNull() &&
                (!oldest || candidate.lastDrawn < oldest->lastDrawn))
                oldest = &candidate;
        }
        if (!oldest) {
            // The newcomer alone is beyond the limit.
            heldBytes -= keep->picture.sizeInBytes();
            keep->picture = QImage();
            keep->bEvicted = true;
            return;
        }
        heldBytes -= oldest->picture.sizeInBytes();
        oldest->picture = QImage();
        oldest->bEvicted = true;
    }
}
