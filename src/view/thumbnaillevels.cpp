/*
 * Picks the picture an entry is drawn from: its small copy, a half-size copy made here, or the
 * whole thumbnail decoded by the picture pool. Between beginPaint() and endPaint(), pictureFor()
 * only marks the whole thumbnails it lacks; endPaint() sends the requests, and received() stores
 * each answer and emits arrived() so that a later paint can use it. Both caches use the entry's
 * address as key, so clear() has to run when entries go.
 */
#include "view/thumbnaillevels.h"

#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"

#include <algorithm>

namespace {

// Half size by averaging 2 x 2 blocks (premultiplied, so averaging is exact
// for translucent pixels too).
QImage halved(const QImage &source)
{
    // An odd side loses its last column or row: width 5 gives 2, made from columns 0 to 3. A side
    // of 1 stays 1, and the clamps below then read that one line twice.
    const int targetWidth = std::max(1, source.width() / 2);
    const int targetHeight = std::max(1, source.height() / 2);
    QImage target(targetWidth, targetHeight, source.format());
    if (target.isNull())
        return QImage();
    for (int y = 0; y < targetHeight; ++y) {
        // Pixels are read as QRgb, so source must have 32 bits per pixel; pictureFor() converts
        // other depths first.
        const QRgb *upper = reinterpret_cast<const QRgb *>(source.constScanLine(std::min(2 * y, source.height() - 1)));
        const QRgb *lower =
            reinterpret_cast<const QRgb *>(source.constScanLine(std::min(2 * y + 1, source.height() - 1)));
        QRgb *to = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < targetWidth; ++x) {
            const int leftX = std::min(2 * x, source.width() - 1);
            const int rightX = std::min(2 * x + 1, source.width() - 1);
            const QRgb block[4] = {upper[leftX], upper[rightX], lower[leftX], lower[rightX]};
            int sum[4] = {0, 0, 0, 0};
            for (const QRgb pixel : block) {
                sum[0] += qAlpha(pixel);
                sum[1] += qRed(pixel);
                sum[2] += qGreen(pixel);
                sum[3] += qBlue(pixel);
            }
            // Adding 2 rounds to nearest: 10, 11, 11 and 11 sum to 43 and give 11, where plain
            // division gives 10.
            to[x] = qRgba((sum[1] + 2) / 4, (sum[2] + 2) / 4, (sum[3] + 2) / 4, (sum[0] + 2) / 4);
        }
    }
    return target;
}

} // namespace

thumbnailLevels::thumbnailLevels(QObject *parent) : QObject(parent), pool(picturePool::shared())
{
    wholes.byteLimit = defaultByteLimit;
}

thumbnailLevels::~thumbnailLevels()
{
    clear();
}

void thumbnailLevels::setPool(picturePool *replacement)
{
    // Must come before the switch, since the running requests belong to the old pool.
    clear();
    pool = replacement ? replacement : picturePool::shared();
}

void thumbnailLevels::beginPaint()
{
    wholes.beginPaint();
}

void thumbnailLevels::endPaint()
{
    for (const auto &[key, kept] : wholes.endPaint(pool)) {
        kept->lastDrawn = wholes.nextDrawSequence();
        if (!kept->bWanted || !pool)
            continue;
        kept->bWanted = false;
        const imageEntry *entry = key;
        const qint64 thumbnailKey = kept->thumbnailKey;
        kept->ticket = pool->requestThumbnail(kept->bytes, this,
                                              [this, entry, thumbnailKey](const decodedPicture &picture) {
                                                  received(entry, thumbnailKey, picture);
                                              });
    }
}

const QImage &thumbnailLevels::pictureFor(const imageEntry &entry, int box)
{
    static const QImage none;
    const QImage &small = entry.smallThumbnail;
    if (!entry.hasThumbnail() || small.isNull())
        return none;
    const int smallLonger = std::max(small.width(), small.height());
    if (std::max(entry.thumbnailSize.width(), entry.thumbnailSize.height()) <= smallLonger)
        return small; // the thumbnail is its own small copy
    if (box > smallLonger)
        return wholeFor(entry);
    // With a small copy 40 pixels long, boxes from 17 to 40 take it as it is, boxes up to 16 take
    // the half of 20, and larger boxes have gone to wholeFor() above.
    if (box > halfSide || smallLonger <= halfSide)
        return small;
    reduced &level = halves[&entry];
    // Also true for a record just created, and for one left by another picture at the same
    // address.
    if (level.key != small.cacheKey()) {
        level = reduced();
        level.key = small.cacheKey();
    }
    if (level.half.isNull())
        level.half = halved(small.depth() == 32 ? small : small.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return level.half.isNull() ? small : level.half;
}

const QImage &thumbnailLevels::wholeFor(const imageEntry &entry)
{
    const qint64 key = entry.smallThumbnail.cacheKey();
    whole *found = wholes.find(entry, key, pool);
    if (!found) {
        whole fresh;
        fresh.thumbnailKey = key;
        fresh.bytes = entry.jpegData;
        found = &wholes.add(entry, std::move(fresh));
    }
    whole &kept = *found;
    wholes.markDrawn(entry, kept);
    // An evicted picture is not asked for again: two that exceed the byte limit together would
    // otherwise push each other out, each arrival causing another paint.
    if (kept.picture.isNull() && kept.ticket == 0 && !kept.bFailed && !kept.bEvicted)
        kept.bWanted = true;
    return kept.picture.isNull() ? entry.smallThumbnail : kept.picture;
}

void thumbnailLevels::received(const imageEntry *key, qint64 thumbnailKey, const decodedPicture &picture)
{
    whole *kept = wholes.answered(key, thumbnailKey);
    if (!kept)
        return;
    // bFailed stops further requests while this record is kept, and the small copy goes on being
    // drawn, so no repaint is needed.
    if (picture.image.isNull()) {
        kept->bFailed = true;
        return;
    }
    wholes.hold(*kept, picture.image);
    emit arrived();
}

void thumbnailLevels::clear()
{
    wholes.clear(pool);
    halves.clear();
}
