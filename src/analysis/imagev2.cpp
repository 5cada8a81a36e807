/*
 * Keeps pixel memory and a movable region over it. create() checks the request, obtains or adopts
 * the storage and derives the origin behind the border; setRoi() then turns a rectangle into a
 * pointer that fillPixels() walks row by row. The region functions, the skip setters and
 * fillPixels() depend on the geometry create() leaves behind, so it must succeed first. An atomic
 * count shared by the process tracks the living images.
 */
#include "analysis/imagev2.h"

#include "analysis/imageerror.h"

#include <atomic>
#include <new>

namespace {

// Together the two limits keep a padded side at 16384 + 20 = 16404 pixels, so the 32-bit sum of
// width and borders in rowStride() cannot wrap.
constexpr uint32_t maxSide = 16384;
constexpr uint32_t maxBorder = 10;

// Atomic so that images made on the GUI thread and the worker at the same time
// cannot corrupt the count.
std::atomic<uint32_t> liveImages{0};

} // namespace

template <typename T>
imagev2<T>::imagev2()
{
    // A plain increment could wrap the count to 0 at the limit. The loop tests the limit before
    // each attempt, and a failed exchange reloads count, so the test is repeated on the fresh
    // value. A throw here leaves the count untouched, and the destructor does not run for an
    // unfinished object.
    uint32_t count = liveImages.load();
    do {
        if (count == UINT32_MAX)
            throw imageError(imageError::TooManyImages, "imagev2", __LINE__);
    } while (!liveImages.compare_exchange_weak(count, count + 1));
    reset();
}

template <typename T>
imagev2<T>::~imagev2()
{
    if (!m_external)
        delete[] m_storage;
    liveImages.fetch_sub(1);
}

// Forgets the storage pointer without freeing it, so it must not be called while the image owns
// pixels. Its callers are the constructor and the failure paths of create(), before a pointer has
// been stored.
template <typename T>
void imagev2<T>::reset()
{
    m_created = false;
    m_external = false;
    m_origin = nullptr;
    m_bytesPerPixel = 0;
    m_channels = 0;
    m_leadingSkip = 0;
    m_trailingSkip = 0;
    m_channelLayout = Undefined;
    m_whole = imageRect();
    m_roi = imageRect();
    m_roiOrigin = nullptr;
    m_roiStack.clear();
    m_border = 0;
    m_storage = nullptr;
}

template <typename T>
void imagev2<T>::create(uint32_t width, uint32_t height, uint32_t channels, uint32_t border,
                        uint32_t leadingSkip, uint32_t trailingSkip, bool bExternal, T *buffer)
{
    if (m_created)
        throw imageError(imageError::AlreadyCreated, "imagev2", __LINE__);
    if (width == 0 || height == 0 || channels == 0 || (bExternal && !buffer))
        throw imageError(imageError::BadParameter, "imagev2", __LINE__);
    if (width > maxSide || height > maxSide)
        throw imageError(imageError::ImageTooBig, "imagev2", __LINE__);
    if (border > maxBorder)
        throw imageError(imageError::BorderTooBig, "imagev2", __LINE__);

    // 64-bit arithmetic: absurd channel or skip counts must not wrap around
    // into a small allocation.
    const uint64_t pixelBytes = uint64_t(leadingSkip) + channels + trailingSkip;
    // The border lies on both sides of each row and above and below the picture, hence twice.
    const uint64_t rowPixels = uint64_t(width) + 2 * border;
    const uint64_t rows = uint64_t(height) + 2 * border;
    const uint64_t rowBytes = rowPixels * pixelBytes;
    // The order matters: pixelBytes stays below 2^34 and rowPixels below 2^15, so rowBytes cannot
    // wrap, and its cap of 2^40 is tested before the product with rows, which then also fits 64
    // bits.
    const bool bTooLarge = pixelBytes > UINT32_MAX || rowBytes > (uint64_t(1) << 40)
        || rowBytes * rows > uint64_t(SIZE_MAX / sizeof(T));

    T *storage = buffer;
    if (!bExternal) {
        // An oversized request and a failed allocation both end as null and share one error path.
        // No member has been assigned yet, so there is nothing to undo.
        storage = bTooLarge ? nullptr : new (std::nothrow) T[std::size_t(rowBytes * rows)];
        if (!storage) {
            reset();
            throw imageError(imageError::OutOfMemory, "imagev2", __LINE__);
        }
    } else if (bTooLarge) {
        reset();
        throw imageError(imageError::BadParameter, "imagev2", __LINE__);
    }

    m_external = bExternal;
    m_storage = storage;
    m_bytesPerPixel = uint32_t(pixelBytes);
    m_channels = channels;
    m_leadingSkip = leadingSkip;
    m_trailingSkip = trailingSkip;
    m_border = border;
    m_whole = imageRect{0, 0, width, height};
    // Skips the border rows, then the border pixels at the left. With width 100, border 2 and 3
    // bytes per pixel a row has 312 bytes, and the origin lies at 2 x 312 + 2 x 3 = 630.
    m_origin = storage + std::size_t(rowBytes) * border + std::size_t(border) * m_bytesPerPixel;
    // Must precede setRoi(), which throws on an image not yet marked as created.
    m_created = true;
    setRoi(m_whole);
    m_channelLayout = channels == 1 ? Grey : channels == 3 ? Rgb : Undefined;
}

template <typename T>
void imagev2<T>::setLeadingSkip(uint32_t skip)
{
    if (!m_created)
        throw imageError(imageError::NotCreated);
    // At least one channel always remains, so the subtraction cannot wrap. With 4 bytes per pixel
    // and a trailing skip of 1, skips 0 to 2 pass, and 1 leaves two channels.
    if (skip >= m_bytesPerPixel - m_trailingSkip)
        throw imageError(imageError::BadParameter);
    m_leadingSkip = skip;
    m_channels = m_bytesPerPixel - m_trailingSkip - skip;
}

template <typename T>
void imagev2<T>::setTrailingSkip(uint32_t skip)
{
    if (!m_created)
        throw imageError(imageError::NotCreated);
    if (skip >= m_bytesPerPixel - m_leadingSkip)
        throw imageError(imageError::BadParameter);
    m_trailingSkip = skip;
    m_channels = m_bytesPerPixel - m_leadingSkip - skip;
}

template <typename T>
void imagev2<T>::fillPixels(const T *samples)
{
    if (!m_created)
        throw imageError(imageError::NotCreated, "imagev2", __LINE__);
    if (!samples)
        throw imageError(imageError::BadParameter, "imagev2", __LINE__);
    T *row = m_roiOrigin;
    // The stride covers the full padded row, so stepping by it passes over the pixels outside the
    // region.
    const std::size_t stride = rowStride();
    for (uint32_t y = 0; y < m_roi.height; ++y, row += stride) {
        T *pixel = row + m_leadingSkip;
        for (uint32_t x = 0; x < m_roi.width; ++x, pixel += m_bytesPerPixel)
            for (uint32_t channel = 0; channel < m_channels; ++channel)
                pixel[channel] = samples[channel];
    }
}

template <typename T>
void imagev2<T>::setRoi(const imageRect &rect)
{
    if (!m_created)
        throw imageError(imageError::NotCreated);
    // The sums are 64-bit because x = 1 with width 2^32 - 1 would wrap to 0 and pass. A rejected
    // rectangle leaves the current region in force.
    if (rect.width == 0 || rect.height == 0 || rect.x >= m_whole.width || rect.y >= m_whole.height
        || uint64_t(rect.x) + rect.width > m_whole.width
        || uint64_t(rect.y) + rect.height > m_whole.height)
        throw imageError(imageError::BadRoi);
    m_roi = rect;
    const std::size_t rowPixels = std::size_t(m_whole.width) + 2 * m_border;
    m_roiOrigin = m_origin + m_bytesPerPixel * (rowPixels * rect.y + rect.x);
}

template <typename T>
void imagev2<T>::pushRoi()
{
    m_roiStack.push_back(m_roi);
}

template <typename T>
void imagev2<T>::popRoi()
{
    if (m_roiStack.empty())
        throw imageError(imageError::RoiStackUnderflow, "imagev2", __LINE__);
    // Copied out before pop_back(), which destroys the element.
    const imageRect rect = m_roiStack.back();
    m_roiStack.pop_back();
    setRoi(rect);
}

// The member bodies are visible only here and the header declares this instantiation extern, so
// another element type needs its own line to link.
template class imagev2<unsigned char>;
