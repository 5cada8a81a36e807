#include "pipeline/imageentry.h"
#include "pipeline/thumbnaildecoder.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Kept thumbnail bytes from a cache file: taken whole or refused, never
// a small copy longer than its side or a size no thumbnail has.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    imageEntry entry;
    if (entry.setThumbnailBytes(bytes)) {
        const QSize whole = entry.thumbnailSize;
        const QSize small = entry.smallThumbnail.size();
        if (!thumbnailDecoder::isCachedThumbnailSize(whole) || entry.jpegData != bytes)
            __builtin_trap();
        const int smallLonger = std::max(small.width(), small.height());
        if (small.isEmpty() || smallLonger > imageEntry::smallSide ||
            smallLonger > std::max(whole.width(), whole.height()))
            __builtin_trap();
    } else if (entry.hasThumbnail() || !entry.jpegData.isEmpty() || !entry.smallThumbnail.isNull()) {
        __builtin_trap();
    }
    const QImage full = decodeThumbnailBytes(bytes);
    if (!full.isNull() && !thumbnailDecoder::isCachedThumbnailSize(full.size()))
        __builtin_trap();
    return 0;
}
