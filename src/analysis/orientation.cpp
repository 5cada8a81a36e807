/*
 * Copies a stored picture upright by walking the target in row order and fetching each pixel from
 * where it lies in the source. A small table gives, for each orientation, the stored position of
 * the upright corner and how it moves per step in x and y. applyOrientation() checks both images,
 * then converts those pixel steps into signed byte steps, so one loop serves all eight cases.
 */
#include "analysis/orientation.h"

#include "analysis/imageerror.h"

#include <cstddef>
#include <cstring>
#include <functional>

namespace {

// Not in imageError's list of raised causes, but the catalogue's own number.
constexpr int32_t selfReference = 8;

// Where upright pixel (x, y) comes from in the stored region:
// stored x = firstX + xByX * x + xByY * y, stored y likewise.
struct sourceMap
{
    int firstX, xByX, xByY;
    int firstY, yByX, yByY;
};

// For orientation 6 and a stored 4 x 3 picture, upright (0, 0) comes from stored (0, 2), the
// bottom left corner, and upright (1, 0) from (0, 1) above it. The default covers 1, since
// applyOrientation() rejects values outside 1 to 8 beforehand.
sourceMap mapFor(int orientation, int storedWidth, int storedHeight)
{
    const int lastX = storedWidth - 1, lastY = storedHeight - 1;
    switch (orientation) {
    case 2:
        return {lastX, -1, 0, 0, 0, 1};
    case 3:
        return {lastX, -1, 0, lastY, 0, -1};
    case 4:
        return {0, 1, 0, lastY, 0, -1};
    case 5:
        return {0, 0, 1, 0, 1, 0};
    case 6:
        return {0, 0, 1, lastY, -1, 0};
    case 7:
        return {lastX, 0, -1, lastY, -1, 0};
    case 8:
        return {lastX, 0, -1, 0, 1, 0};
    default:
        return {0, 1, 0, 0, 0, 1};
    }
}

// Counts the whole buffer with its borders, not just the region.
std::size_t storageBytes(const imagev2<unsigned char> &image)
{
    return image.rowStride() * (image.height() + 2 * std::size_t(image.border()));
}

// Two half-open ranges overlap when each begins before the other ends; buffers that merely touch
// do not. std::less gives a total order even for pointers into unrelated allocations, where the
// plain operator does not promise one.
bool shareStorage(const imagev2<unsigned char> &one, const imagev2<unsigned char> &other)
{
    const unsigned char *oneBegin = one.storage();
    const unsigned char *otherBegin = other.storage();
    return std::less<const unsigned char *>()(oneBegin, otherBegin + storageBytes(other)) &&
           std::less<const unsigned char *>()(otherBegin, oneBegin + storageBytes(one));
}

// 5..8: the upright picture has width and height exchanged.
bool orientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

} // namespace

imageSize uprightSize(int orientation, uint32_t width, uint32_t height)
{
    if (orientationSwapsSides(orientation))
        return {height, width};
    return {width, height};
}

void applyOrientation(const imagev2<unsigned char> &source, imagev2<unsigned char> &target,
                      int orientation)
{
    if (orientation < 1 || orientation > 8)
        throw imageError(imageError::BadParameter, "orientation", __LINE__);
    if (!source.isCreated() || !target.isCreated())
        throw imageError(imageError::NotCreated, "orientation", __LINE__);
    // Different image objects can adopt overlapping memory, so comparing addresses of the objects
    // is not enough. Writing into shared memory would overwrite source pixels still to be read.
    if (&source == &target || shareStorage(source, target))
        throw imageError(selfReference, "orientation", __LINE__);
    const imageRect from = source.roi();
    const imageRect to = target.roi();
    // Skips and bytes per pixel are not compared: a 3-byte source may fill a 4-byte target if both
    // have three channels.
    if (!(uprightSize(orientation, from.width, from.height) == imageSize{to.width, to.height}) ||
        source.channels() != target.channels())
        throw imageError(imageError::NotSameLayout, "orientation", __LINE__);

    const sourceMap map = mapFor(orientation, int(from.width), int(from.height));
    // Signed, because mirrored and turned orientations step backwards through the source.
    const std::ptrdiff_t pixel = source.bytesPerPixel();
    const std::ptrdiff_t row = std::ptrdiff_t(source.rowStride());
    const unsigned char *first =
        source.roiOrigin() + map.firstY * row + map.firstX * pixel + source.leadingSkip();
    // With orientation 6, a stored 4 x 3 picture, 3 bytes per pixel and 12 per row, first lies 24
    // bytes in, stepX is -12 and stepY is 3.
    const std::ptrdiff_t stepX = map.xByX * pixel + map.yByX * row;
    const std::ptrdiff_t stepY = map.xByY * pixel + map.yByY * row;

    const std::size_t channels = target.channels();
    const std::size_t targetPixel = target.bytesPerPixel();
    for (uint32_t y = 0; y < to.height; ++y) {
        unsigned char *out = target.roiOrigin() + y * target.rowStride() + target.leadingSkip();
        // Computed afresh from first for each row and pixel, so no pointer is ever advanced past
        // the last pixel needed, which could leave the buffer at either end.
        const unsigned char *in = first + std::ptrdiff_t(y) * stepY;
        for (uint32_t x = 0; x < to.width; ++x, out += targetPixel)
            std::memcpy(out, in + std::ptrdiff_t(x) * stepX, channels);
    }
}
