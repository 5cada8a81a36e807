#include "view/thumbnaillevels.h"

#include "pipeline/imageentry.h"

namespace {
QImage reduced(const QImage &source, int side)
{
    QImage image = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Premultiplied 32-bit is the raster engine's fastest source format.
    return image.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
}
}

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
        level.medium = reduced(thumbnail, mediumSide);
    if (box > smallSide)
        return level.medium;
    if (level.small.isNull())
        level.small = reduced(level.medium, smallSide);
    return level.small;
}

void thumbnailLevels::clear()
{
    table.clear();
}
