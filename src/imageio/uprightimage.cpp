/*
 * Wraps source and copy as two 4-channel pixel views and lets applyOrientation fill one from the
 * other; the OrNull variant turns whatever is thrown into a null image.
 */
#include "imageio/uprightimage.h"

#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "analysis/orientation.h"

QImage uprightImage(const QImage &image, int orientation)
{
    if (orientation <= 1 || orientation > 8 || image.isNull() || image.depth() != 32)
        return image;
    // A 4000 x 3000 picture under orientation 6 needs a 3000 x 4000 copy.
    const imageSize size =
        uprightSize(orientation, uint32_t(image.width()), uint32_t(image.height()));
    QImage turned(int(size.width), int(size.height), image.format());
    if (turned.isNull())
        throw imageError(imageError::OutOfMemory, "uprightimage", __LINE__);
    // Both rows are exactly width x 4 bytes: 32-bit rows need no padding.
    imagev2<unsigned char> from;
    // constBits, unlike bits, does not detach a shared image, which would copy its pixels.
    from.create(uint32_t(image.width()), uint32_t(image.height()), 4, 0, 0, 0, true,
                const_cast<uchar *>(image.constBits()));
    imagev2<unsigned char> to;
    to.create(size.width, size.height, 4, 0, 0, 0, true, turned.bits());
    applyOrientation(from, to, orientation);
    return turned;
}

QImage uprightImageOrNull(const QImage &image, int orientation)
{
    try {
        return uprightImage(image, orientation);
    } catch (...) {
        return QImage();
    }
}
