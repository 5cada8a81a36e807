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
    const int w = source.width();
    const int h = source.height();
    const int m = std::max(w, h);
    const int tw = std::max(1, int(double(w) * side / m + 0.5));
    const int th = std::max(1, int(double(h) * side / m + 0.5));
    QImage target(tw, th, source.format());
    if (target.isNull())
        return QImage();
    for (int y = 0; y < th; ++y) {
        const QRgb *from = reinterpret_cast<const QRgb *>(source.constScanLine(int((2 * qint64(y) + 1) * h / (2 * th))));
        QRgb *to = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < tw; ++x)
            to[x] = from[(2 * qint64(x) + 1) * w / (2 * tw)];
    }
    return target;
}

// Half size by averaging 2 x 2 blocks (premultiplied, so averaging is exact
// for translucent pixels too).
QImage halved(const QImage &source)
{
    const int tw = std::max(1, source.width() / 2);
    const int th = std::max(1, source.height() / 2);
    QImage target(tw, th, source.format());
    if (target.isNull())
        return QImage();
    for (int y = 0; y < th; ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(source.constScanLine(std::min(2 * y, source.height() - 1)));
        const QRgb *b = reinterpret_cast<const QRgb *>(source.constScanLine(std::min(2 * y + 1, source.height() - 1)));
        QRgb *to = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < tw; ++x) {
            const int x0 = std::min(2 * x, source.width() - 1);
            const int x1 = std::min(2 * x + 1, source.width() - 1);
            const QRgb p[4] = {a[x0], a[x1], b[x0], b[x1]};
            int sum[4] = {0, 0, 0, 0};
            for (const QRgb v : p) {
                sum[0] += qAlpha(v);
                sum[1] += qRed(v);
                sum[2] += qGreen(v);
                sum[3] += qBlue(v);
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
