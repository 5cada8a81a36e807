#ifndef VELUMO_VIEW_THUMBNAILLEVELS_H
#define VELUMO_VIEW_THUMBNAILLEVELS_H

#include <QImage>

#include <unordered_map>

class imageEntry;

// Reduced copies of the thumbnails for small drawings. Ten thousand
// 128-pixel thumbnails are half a gigabyte; sampling a few pixels from each
// one per paint is bound by cache misses, while the reduced copies stay
// small enough to be painted from cache memory. Made on first use, checked
// against the thumbnail's cache key, so a stale pointer never shows a wrong
// picture. GUI thread only.
class thumbnailLevels
{
public:
    // The picture to draw when the entry's longer side is `box` pixels long:
    // a reduced copy for small boxes, otherwise the thumbnail itself.
    const QImage &pictureFor(const imageEntry &entry, int box);
    // Drops every copy; call when entries are destroyed.
    void clear();

private:
    struct levels
    {
        qint64 key = 0;
        QImage small;  // half of medium
        QImage medium; // longer side mediumSide
    };
    static constexpr int smallSide = 16;
    static constexpr int mediumSide = 32;
    std::unordered_map<const imageEntry *, levels> table;
};

#endif
