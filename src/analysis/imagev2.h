#ifndef VELUMO_ANALYSIS_IMAGEV2_H
#define VELUMO_ANALYSIS_IMAGEV2_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A rectangle in image pixels, origin top-left.
struct imageRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const imageRect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const imageRect &other) const { return !(*this == other); }
};

// An image buffer over pixel memory it owns or adopts (typically the bits of a
// 32-bit toolkit image), with a region of interest and a stack of saved
// regions. Memory layout: (height + 2 border) rows of (width + 2 border)
// pixels, rows back to back; each pixel is leadingSkip bytes, channels sample
// bytes, trailingSkip bytes. Every failure throws imageError.
//
// Threads: an image belongs to one thread at a time; nothing in it is locked.
// The live-image count is process-wide and atomic.
template <typename T>
class imagev2
{
public:
    enum ChannelLayout { Undefined = 0, Grey = 1, Rgb = 2, Bgr = 3 };

    // Throws 26 when 2^32 - 1 images already live.
    imagev2();
    // Frees owned storage; adopted storage is only forgotten.
    virtual ~imagev2();

    imagev2(const imagev2 &) = delete;
    imagev2 &operator=(const imagev2 &) = delete;

    // Adopts buffer when bExternal is set (it must have the layout above and
    // outlive the image), otherwise allocates uninitialised storage. Selects
    // the whole image as region; channelLayout becomes 1 for one channel, 2 for
    // three, else 0. Throws 1 (already created), 2 (zero size or channels,
    // external without buffer), 24 (side above 16384), 31 (border above 10),
    // 3 (no storage; the image is left reset).
    virtual void create(uint32_t width, uint32_t height, uint32_t channels, uint32_t border = 0,
                        uint32_t leadingSkip = 0, uint32_t trailingSkip = 0,
                        bool bExternal = false, T *buffer = nullptr);

    // Both keep bytesPerPixel and move the split between skips and channels.
    // Throw 4 (not created) or 2 (skip leaves no channel), without module and line.
    void setLeadingSkip(uint32_t skip);
    void setTrailingSkip(uint32_t skip);

    // Writes channels() samples into every region pixel after its leading
    // skip. Throws 4 (not created), 2 (no samples).
    void fillPixels(const T *samples);

    // Throws 4 (not created) or 21 (empty or outside), without module and line.
    void setRoi(const imageRect &rect);
    void pushRoi();
    // Throws 29 when nothing was pushed.
    void popRoi();

    bool isCreated() const { return m_created; }
    uint32_t width() const { return m_whole.width; }
    uint32_t height() const { return m_whole.height; }
    uint32_t channels() const { return m_channels; }
    uint32_t leadingSkip() const { return m_leadingSkip; }
    uint32_t trailingSkip() const { return m_trailingSkip; }
    uint32_t bytesPerPixel() const { return m_bytesPerPixel; }
    uint32_t border() const { return m_border; }
    int channelLayout() const { return m_channelLayout; }
    void setChannelLayout(int layout) { m_channelLayout = layout; }
    bool isRgb() const { return m_channels == 3 && m_channelLayout == Rgb; }
    bool isBgr() const { return m_channels == 3 && m_channelLayout == Bgr; }
    bool roiIsPartial() const { return m_roi != m_whole; }

    // Pixel (0, 0), inside the border; each row is rowStride() elements long.
    T *origin() const { return m_origin; }
    T *storage() const { return m_storage; }
    std::size_t rowStride() const { return std::size_t(m_whole.width + 2 * m_border) * m_bytesPerPixel; }
    imageRect roi() const { return m_roi; }
    // First pixel of the region; region rows lie rowStride() elements apart.
    T *roiOrigin() const { return m_roiOrigin; }

private:
    void reset();

    bool m_created = false;
    bool m_external = false;
    T *m_origin = nullptr;
    uint32_t m_bytesPerPixel = 0;
    uint32_t m_channels = 0;
    uint32_t m_leadingSkip = 0;
    uint32_t m_trailingSkip = 0;
    int m_channelLayout = Undefined;
    imageRect m_whole;
    imageRect m_roi;
    T *m_roiOrigin = nullptr;
    std::vector<imageRect> m_roiStack;
    uint32_t m_border = 0;
    T *m_storage = nullptr;
};

extern template class imagev2<unsigned char>;

#endif
