/*
 * Turns what a paint wishes for into decoding requests and their answers into pictures kept by
 * entry. pictureFor notes on an entry's record the size it lacks and how far from the middle it is
 * drawn; endPaint ranks the drawn records and sends those wishes to the pool; received stores an
 * answer and emits arrived, so that the next paint can draw it. A record also carries the
 * thumbnail's cache key, so a picture made for an earlier thumbnail is told apart from the current
 * one.
 */
#include "view/sharperpictures.h"

#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"

#include <QDateTime>

#include <algorithm>

sharperPictures::sharperPictures(QObject *parent) : QObject(parent), pool(picturePool::shared())
{
    records.byteLimit = defaultByteLimit;
}

sharperPictures::~sharperPictures()
{
    clear();
}

void sharperPictures::setPool(picturePool *replacement)
{
    // Comes before the switch, because clear() hands the records the pool their requests went to.
    clear();
    pool = replacement ? replacement : picturePool::shared();
}

void sharperPictures::beginPaint()
{
    records.beginPaint();
}

void sharperPictures::endPaint()
{
    std::vector<std::pair<const imageEntry *, record *>> drawn = records.endPaint(pool);
    // Farthest from the middle first: the first to give way to the byte limit;
    // equally far, in drawing order.
    std::stable_sort(drawn.begin(), drawn.end(), [](const auto &a, const auto &b) {
        return a.second->centreDistance > b.second->centreDistance;
    });
    // Distances 900, 400 and 0 are numbered in that order, so the middle one counts as the latest
    // drawn; the loop below then asks for 0, 400 and 900.
    for (auto &item : drawn)
        item.second->lastDrawn = records.nextDrawSequence();
    // The pool decodes in the order asked: the middle first.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        record &kept = *it->second;
        if (kept.wantedSide > 0)
            request(it->first, kept);
        kept.wantedSide = 0;
    }
}

void sharperPictures::clear()
{
    records.clear(pool);
}

const QImage *sharperPictures::wholePicture(const imageEntry &entry) const
{
    const record *kept = records.recordOf(entry);
    if (!kept || kept->thumbnailKey != entry.smallThumbnail.cacheKey())
        return nullptr;
    // A picture decoded at a reduced scale differs from fullSize and is refused here, though
    // pictureFor may still return it.
    if (kept->picture.isNull() || kept->picture.size() != kept->fullSize)
        return nullptr;
    return &kept->picture;
}

const QImage *sharperPictures::pictureFor(const imageEntry &entry, int longSide, bool bRequest,
                                          qint64 centreDistance)
{
    record *found = records.find(entry, entry.smallThumbnail.cacheKey(), pool);
    if (!found) {
        if (!bRequest)
            return nullptr;
        record fresh;
        fresh.thumbnailKey = entry.smallThumbnail.cacheKey();
        fresh.path = entry.fileInfo.absoluteFilePath();
        fresh.fileSize = entry.fileInfo.size();
        fresh.modifiedMs = entry.fileInfo.lastModified().toMSecsSinceEpoch();
        found = &records.add(entry, std::move(fresh));
    }
    record &kept = *found;
    // The first drawing in a paint drops the previous paint's values; otherwise the minimum below
    // would hold on to an old, smaller distance.
    if (records.markDrawn(entry, kept)) {
        kept.centreDistance = centreDistance;
        kept.wantedSide = 0;
    }
    // Drawn twice in one paint: its nearer, larger drawing counts.
    kept.centreDistance = std::min(kept.centreDistance, centreDistance);
    // A picture at full scale covers any longSide, since no decode could give more: 3000 pixels
    // wide is enough even when drawn at 4000.
    const bool bCovers =
        !kept.picture.isNull() && (std::max(kept.picture.width(), kept.picture.height()) >= longSide ||
                                   kept.picture.size() == kept.fullSize);
    // While a ticket is running a larger wish is not noted; a later paint has to ask again. Until
    // then the smaller picture is returned.
    if (!bCovers && bRequest && kept.ticket == 0 && !kept.bFailed && !kept.bEvicted)
        kept.wantedSide = std::max(kept.wantedSide, longSide);
    return kept.picture.isNull() ? nullptr : &kept.picture;
}

void sharperPictures::request(const imageEntry *key, record &kept)
{
    // The ticket stays 0 without a pool, so a later paint may ask again.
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
    record *kept = records.answered(key, thumbnailKey);
    if (!kept)
        return;
    // The file must still be the one the entry was loaded from.
    if (picture.image.isNull() || picture.fileSize != kept->fileSize ||
        picture.modifiedMs != kept->modifiedMs) {
        // Keeps pictureFor from asking for the same file at every paint.
        kept->bFailed = true;
        return;
    }
    kept->fullSize = picture.fullSize;
    records.hold(*kept, picture.image);
    peak = std::max(peak, records.bytes());
    emit arrived();
}
