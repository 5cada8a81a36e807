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

void sharperPictures::forget(record &r)
{
    if (r.ticket != 0 && pool)
        pool->cancel(r.ticket);
    r.ticket = 0;
    heldBytes -= r.picture.sizeInBytes();
    r.picture = QImage();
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
    record &r = it->second;
    r.paint = paintNumber;
    r.lastDrawn = ++drawSequence;
    const bool bCovers =
        !r.picture.isNull() && (std::max(r.picture.width(), r.picture.height()) >= longSide ||
                                r.picture.size() == r.fullSize);
    if (!bCovers && bRequest && r.ticket == 0 && !r.bFailed && !r.bEvicted)
        request(entry, r, longSide);
    return r.picture.isNull() ? nullptr : &r.picture;
}

void sharperPictures::request(const imageEntry &entry, record &r, int longSide)
{
    if (!pool)
        return;
    const imageEntry *key = &entry;
    const qint64 thumbnailKey = r.thumbnailKey;
    r.ticket = pool->request(r.path, longSide, this,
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
    record &r = it->second;
    r.ticket = 0;
    // The file must still be the one the entry was loaded from.
    if (picture.image.isNull() || picture.fileSize != r.fileSize ||
        picture.modifiedMs != r.modifiedMs) {
        r.bFailed = true;
        return;
    }
    heldBytes -= r.picture.sizeInBytes();
    r.picture = picture.image;
    r.fullSize = picture.fullSize;
    heldBytes += r.picture.sizeInBytes();
    makeRoom(&r);
    peak = std::max(peak, heldBytes);
    emit arrived();
}

void sharperPictures::makeRoom(record *keep)
{
    while (heldBytes > byteLimit) {
        record *oldest = nullptr;
        for (auto &item : records) {
            record &r = item.second;
            if (&r != keep && !r.picture.isNull() && (!oldest || r.lastDrawn < oldest->lastDrawn))
                oldest = &r;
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
