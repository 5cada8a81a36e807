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
    std::vector<std::pair<const imageEntry *, record *>> drawn;
    drawn.reserve(drawnInPaint.size());
    for (const imageEntry *key : drawnInPaint) {
        const auto it = records.find(key);
        if (it != records.end() && it->second.paint == paintNumber)
            drawn.emplace_back(key, &it->second);
    }
    drawnInPaint.clear();
    // Farthest from the middle first: the first to give way to the byte limit;
    // equally far, in drawing order.
    std::stable_sort(drawn.begin(), drawn.end(), [](const auto &a, const auto &b) {
        return a.second->centreDistance > b.second->centreDistance;
    });
    for (auto &item : drawn)
        item.second->lastDrawn = ++drawSequence;
    // The pool decodes in the order asked: the middle first.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        record &kept = *it->second;
        if (kept.wantedSide > 0)
            request(it->first, kept);
        kept.wantedSide = 0;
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
    drawnInPaint.clear();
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

const QImage *sharperPictures::wholePicture(const imageEntry &entry) const
{
    const auto it = records.find(&entry);
    if (it == records.end() || it->second.thumbnailKey != entry.smallThumbnail.cacheKey())
        return nullptr;
    const record &kept = it->second;
    if (kept.picture.isNull() || kept.picture.size() != kept.fullSize)
        return nullptr;
    return &kept.picture;
}

const QImage *sharperPictures::pictureFor(const imageEntry &entry, int longSide, bool bRequest,
                                          qint64 centreDistance)
{
    auto it = records.find(&entry);
    if (it != records.end() && it->second.thumbnailKey != entry.smallThumbnail.cacheKey()) {
        // Another entry at the same address, or the thumbnail replaced.
        forget(it->second);
        records.erase(it);
        it = records.end();
    }
    if (it == records.end()) {
        if (!bRequest)
            return nullptr;
        record fresh;
        fresh.thumbnailKey = entry.smallThumbnail.cacheKey();
        fresh.path = entry.fileInfo.absoluteFilePath();
        fresh.fileSize = entry.fileInfo.size();
        fresh.modifiedMs = entry.fileInfo.lastModified().toMSecsSinceEpoch();
        it = records.emplace(&entry, fresh).first;
    }
    record &kept = it->second;
    if (kept.paint != paintNumber) {
        kept.paint = paintNumber;
        kept.centreDistance = centreDistance;
        kept.wantedSide = 0;
        drawnInPaint.push_back(&entry);
    }
    // Drawn twice in one paint: its nearer, larger drawing counts.
    kept.centreDistance = std::min(kept.centreDistance, centreDistance);
    const bool bCovers =
        !kept.picture.isNull() && (std::max(kept.picture.width(), kept.picture.height()) >= longSide ||
                                   kept.picture.size() == kept.fullSize);
    if (!bCovers && bRequest && kept.ticket == 0 && !kept.bFailed && !kept.bEvicted)
        kept.wantedSide = std::max(kept.wantedSide, longSide);
    return kept.picture.isNull() ? nullptr : &kept.picture;
}

void sharperPictures::request(const imageEntry *key, record &kept)
{
    if (!pool)
        return;
    const qint64 thumbnailKey = kept.thumbnailKey;
    kept.ticket = pool->request(kept.path, kept.wantedSide, this,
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
    makeRoom();
    peak = std::max(peak, heldBytes);
    emit arrived();
}

void sharperPictures::makeRoom()
{
    // The newcomer competes too: drawn earlier in the last paint (farther out)
    // than every picture held, it is the one to go.
    while (heldBytes > byteLimit) {
        record *oldest = nullptr;
        for (auto &item : records) {
            record &candidate = item.second;
            if (!candidate.picture.isNull() && (!oldest || candidate.lastDrawn < oldest->lastDrawn))
                oldest = &candidate;
        }
        if (!oldest)
            return;
        heldBytes -= oldest->picture.sizeInBytes();
        oldest->picture = QImage();
        oldest->bEvicted = true;
    }
}
