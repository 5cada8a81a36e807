#include "analysis/exiforientation.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace {

const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t exifHeaderSize = sizeof exifHeader;
// The longest data an APP1 segment can hold (its 16-bit length counts itself).
constexpr std::size_t longestSegment = 65533;
// IFD 0, IFD 1 and the Exif, GPS and interoperability IFDs, with room to spare;
// a tree beyond that is not one a camera wrote.
constexpr std::size_t mostIfds = 8;

constexpr uint16_t tagExifIfd = 0x8769;
constexpr uint16_t tagGpsIfd = 0x8825;
constexpr uint16_t tagInteropIfd = 0xA005;

// Bytes of one value of a TIFF field type; 0 for types nobody reads.
uint32_t fieldTypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1; // byte, ascii, sbyte, undefined
    case 3: case 8: return 2;                 // short, sshort
    case 4: case 9: case 11: case 13: return 4; // long, slong, float, ifd
    case 5: case 10: case 12: return 8;       // rational, srational, double
    default: return 0;
    }
}

// libexif loads whatever part of a damaged IFD tree it can reach and skips the
// rest quietly, so a tag it returns from such a tree may be garbage. This walk
// accepts only a tree whose every IFD, entry value and pointer lies inside the
// TIFF data and whose IFDs are each reached once.
class tiffTree
{
public:
    tiffTree(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    bool isSound()
    {
        if (m_size < 8)
            return false;
        if (m_data[0] == 'I' && m_data[1] == 'I')
            m_bBigEndian = false;
        else if (m_data[0] == 'M' && m_data[1] == 'M')
            m_bBigEndian = true;
        else
            return false;
        return u16(2) == 42 && ifdIsSound(u32(4), true);
    }

private:
    uint16_t u16(std::size_t at) const
    {
        const unsigned char *p = m_data + at;
        return m_bBigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(std::size_t at) const
    {
        return m_bBigEndian ? uint32_t(u16(at)) << 16 | u16(at + 2)
                            : uint32_t(u16(at + 2)) << 16 | u16(at);
    }
    bool fits(uint64_t offset, uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

    bool ifdIsSound(uint32_t offset, bool bFollowNext)
    {
        if (offset < 8 || m_visited.size() == mostIfds)
            return false;
        for (uint32_t seen : m_visited)
            if (seen == offset)
                return false;
        m_visited.push_back(offset);

        if (!fits(offset, 2))
            return false;
        const uint32_t count = u16(offset);
        if (!fits(offset, 2 + 12 * uint64_t(count) + 4))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + 12 * std::size_t(i);
            const uint16_t tag = u16(entry);
            const uint64_t length = uint64_t(fieldTypeSize(u16(entry + 2))) * u32(entry + 4);
            if (length > 4 && !fits(u32(entry + 8), length))
                return false;
            if (tag == tagExifIfd || tag == tagGpsIfd || tag == tagInteropIfd) {
                const uint32_t child = u32(entry + 8);
                if (child != 0 && !ifdIsSound(child, false))
                    return false;
            }
        }
        // Only IFD 0 links on, to the thumbnail's IFD 1.
        const uint32_t next = u32(offset + 2 + 12 * std::size_t(count));
        return !bFollowNext || next == 0 || ifdIsSound(next, false);
    }

    const unsigned char *m_data;
    std::size_t m_size;
    bool m_bBigEndian = false;
    std::vector<uint32_t> m_visited;
};

struct exifDataDeleter
{
    void operator()(ExifData *data) const { exif_data_unref(data); }
};

} // namespace

int exifOrientation(const unsigned char *segment, std::size_t size)
{
    if (!segment || size <= exifHeaderSize || size > longestSegment ||
        std::memcmp(segment, exifHeader, exifHeaderSize) != 0)
        return 1;
    if (!tiffTree(segment + exifHeaderSize, size - exifHeaderSize).isSound())
        return 1;

    std::unique_ptr<ExifData, exifDataDeleter> data(exif_data_new());
    if (!data)
        return 1;
    // Following the specification would add and "fix" entries after loading;
    // only what the file holds counts.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), segment, static_cast<unsigned int>(size));

    const ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 ||
        entry->size < 2 || !entry->data)
        return 1;
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

const jpeg_marker_struct *findExifSegment(const jpeg_marker_struct *markers)
{
    for (const jpeg_marker_struct *m = markers; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data && m->data_length >= exifHeaderSize &&
            std::memcmp(m->data, exifHeader, exifHeaderSize) == 0)
            return m;
    }
    return nullptr;
}

int exifOrientationOfMarkers(const jpeg_marker_struct *markers)
{
    const jpeg_marker_struct *segment = findExifSegment(markers);
    return segment ? exifOrientation(segment->data, segment->data_length) : 1;
}
