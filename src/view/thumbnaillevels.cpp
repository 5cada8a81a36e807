#include "view/thumbnaillevels.h"

#include "pipeline/imageentry.h"

#include <algorithm>

namespace {

QImage asPremultiplied32(const QImage &source)
{
    if (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32_Premultiplied)
        return source;
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Nearest-pixel reduction to a longer side of `side`. Written out because the
// toolkit's general scaler costs ten times as much at thumbnail sizes, and
// ten thousand copies are made at the first paint after a load.
QImage sampled(const QImage &thumbnail, int side)
{
    const QImage source = asPremultiplied32(thumbnail);
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int longerSide = std::max(sourceWidth, sourceHeight);
    const int targetWidth = std::max(1, int(double(sourceWidth) * side / longerSide + 0.5));
    const int targetHeight = std::max(1, int(double(sourceHeight) * side / longerSide + 0.5));
    QImage target(targetWidth, targetHeight, source.format());
    if (target.isNull())
        return QImage();
    // Each target pixel takes the source pixel under its centre.
    for (int y = 0; y < targetHeight; ++y) {
        const QRgb *from = reinterpret_cast<const QRgb *>(
            source.constScanLine(int((2 * qint64(y) + 1) * sourceHeight / (2 * targetHeight))));
        QRgb *to = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < targetWidth; ++x)
            to[x] = from[(2 * qint64(x) + 1) * sourceWidth / (2 * targetWidth)];
    }
    return target;
}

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

const QImage &thumbnailLevels::pictureFor(const imageEntry &entry, int box)
{
    const QImage &thumbnail = entry.thumbnail;
    if (box > mediumSide || thumbnail.isNull() || std::max(thumbnail.width(), thumbnail.height()) <= mediumSide)
        return thumbnail;
    levels &level = table[&entry];
    if (level.key != thumbnail.cacheKey()) {
        level = levels();
        level.key = thumbnail.cacheKey();
    }
    if (level.medium.isNull())
        level.medium = sampled(thumbnail, mediumSide);
    if (level.medium.isNull())
        return thumbnail;
    if (box > smallSide)
        return level.medium;
    if (level.small.isNull())
        level.small = halved(level.medium);
    return level.small.isNull() ? level.medium : level.small;
}

void thumbnailLevels::clear()
{
    table.clear();
}
