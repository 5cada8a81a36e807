#include "view/thumbnaillevels.h"

#include "pipeline/imageentry.h"
#include "pipeline/picturepool.h"

#include <algorithm>

namespace {

// Half size by averaging 2 x 2 blocks (premultiplied, so averaging is exact
// for translucent pixels too).
QImage halved(const QImage &source)
{
    const int targetWidth = std::max(1, source.width() / 2);
    const int targetHeight = std::max(1, source.height() / 2);
    QImage target(targetWidth, targetHeight, source.format());
    if (target.isNull())
        return QImage();
    for (int y = 0; y < targetHeight; ++y) {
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
            to[x] = qRgba((sum[1] + 2) / 4, (sum[2] + 2) / 4, (sum[3] + 2) / 4, (sum[0] + 2) / 4);
        }
    }
    return target;
}

} // namespace

thumbnailLevels::thumbnailLevels(QObject *parent) : QObject(parent), pool(picturePool::shared()) {}

thumbnailLevels::~thumbnailLevels()
{
    clear();
}

void thumbnailLevels::setPool(picturePool *replacement)
{
    clear();
    pool = replacement ? replacement : picturePool::shared();
}

void thumbnailLevels::beginPaint()
{
    ++paintNumber;
}

void thumbnailLevels::endPaint()
{
    for (auto it = wholes.begin(); it != wholes.end();) {
        if (it->second.paint == paintNumber) {
            ++it;
            continue;
        }
        forget(it->second);
        it = wholes.erase(it);
    }
    for (const imageEntry *key : drawnInPaint) {
        const auto it = wholes.find(key);
        if (it == wholes.end())
            continue;
        whole &kept = it->second;
        kept.lastDrawn = ++drawSequence;
        if (!kept.bWanted || !pool)
            continue;
        kept.bWanted = false;
        const qint64 thumbnailKey = kept.key;
        kept.ticket = pool->requestThumbnail(kept.bytes, this,
                                             [this, key, thumbnailKey](const decodedPicture &picture) {
                                                 received(key, thumbnailKey, picture);
                                             });
    }
    drawnInPaint.clear();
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
    if (box > halfSide || smallLonger <= halfSide)
        return small;
    reduced &level = halves[&entry];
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
    auto it = wholes.find(&entry);
    if (it != wholes.end() && it->second.key != key) {
        // Another entry at the same address, or the thumbnail replaced.
        forget(it->second);
        wholes.erase(it);
        it = wholes.end();
    }
    if (it == wholes.end()) {
        whole fresh;
        fresh.key = key;
        fresh.bytes = entry.jpegData;
        it = wholes.emplace(&entry, std::move(fresh)).first;
    }
    whole &kept = it->second;
    if (kept.paint != paintNumber) {
        kept.paint = paintNumber;
        drawnInPaint.push_back(&entry);
    }
    if (kept.picture.isNull() && kept.ticket == 0 && !kept.bFailed && !kept.bEvicted)
        kept.bWanted = true;
    return kept.picture.isNull() ? entry.smallThumbnail : kept.picture;
}

void thumbnailLevels::received(const imageEntry *key, qint64 thumbnailKey, const decodedPicture &picture)
{
    const auto it = wholes.find(key);
    if (it == wholes.end() || it->second.key != thumbnailKey)
        return; // dropped meanwhile: its request was cancelled, so this is a stale race
    whole &kept = it->second;
    kept.ticket = 0;
    if (picture.image.isNull()) {
        kept.bFailed = true;
        return;
    }
    heldBytes -= kept.picture.sizeInBytes();
    kept.picture = picture.image;
    heldBytes += kept.picture.sizeInBytes();
    makeRoom();
    emit arrived();
}

void thumbnailLevels::forget(whole &kept)
{
    if (kept.ticket != 0 && pool)
        pool->cancel(kept.ticket);
    kept.ticket = 0;
    heldBytes -= kept.picture.sizeInBytes();
    kept.picture = QImage();
}

void thumbnailLevels::makeRoom()
{
    // The newcomer competes too: drawn before every picture held, it is the one to go.
    while (heldBytes > byteLimit) {
        whole *oldest = nullptr;
        for (auto &item : wholes) {
            whole &candidate = item.second;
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

void thumbnailLevels::clear()
{
    for (auto &item : wholes)
        forget(item.second);
    wholes.clear();
    halves.clear();
    drawnInPaint.clear();
    heldBytes = 0;
}

int thumbnailLevels::pendingCount() const
{
    return int(std::count_if(wholes.begin(), wholes.end(), [](const auto &item) { return item.second.ticket != 0; }));
}

bool thumbnailLevels::holds(const imageEntry &entry) const
{
    const auto it = wholes.find(&entry);
    return it != wholes.end() && !it->second.picture.isNull();
}
