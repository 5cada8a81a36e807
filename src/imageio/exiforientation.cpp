#include "imageio/exiforientation.h"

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
constexpr uint16_t tagMakerNote = 0x927C;
// A tag libexif knows in no IFD, so that it drops the entry unread.
constexpr uint16_t tagNobodyKnows = 0xFFFF;

// Bytes of one value of a TIFF field type; 0 for types nobody reads.
uint32_t fieldTypeSize(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1; // byte, ascii, sbyte, undefined
    case 3:
    case 8:
        return 2; // short, sshort
    case 4:
    case 9:
    case 11:
    case 13:
        return 4; // long, slong, float, ifd
    case 5:
    case 10:
    case 12:
        return 8; // rational, srational, double
    default:
        return 0;
    }
}

// libexif loads whatever part of a damaged IFD tree it can reach and skips the
// rest quietly, so a tag it returns from such a tree may be garbage. This walk
// accepts only a tree whose every IFD, entry value and pointer lies inside the
// TIFF data and whose IFDs are each reached once. On the way it notes where the
// maker notes' tags are.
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

    // Offsets in the TIFF data of the tag field of every maker note entry,
    // known once isSound() holds.
    const std::vector<std::size_t> &makerNoteTags() const { return m_makerNoteTags; }

    // Writes a tag into a copy of the TIFF data, in the tree's byte order.
    void putTag(unsigned char *tiff, std::size_t at, uint16_t tag) const
    {
        tiff[at] = uint8_t(m_bBigEndian ? tag >> 8 : tag & 0xFF);
        tiff[at + 1] = uint8_t(m_bBigEndian ? tag & 0xFF : tag >> 8);
    }

private:
    uint16_t u16(std::size_t at) const
    {
        const unsigned char *bytes = m_data + at;
        return m_bBigEndian ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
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
            if (tag == tagMakerNote)
                m_makerNoteTags.push_back(entry);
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
    std::vector<std::size_t> m_makerNoteTags;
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
    tiffTree tree(segment + exifHeaderSize, size - exifHeaderSize);
    if (!tree.isSound())
        return 1;
    // libexif would parse the camera makers' private maker-note formats, its
    // least trodden code; they hold nothing read here, so it gets a copy with
    // those entries hidden.
    std::vector<unsigned char> copy;
    if (!tree.makerNoteTags().empty()) {
        copy.assign(segment, segment + size);
        for (std::size_t at : tree.makerNoteTags())
            tree.putTag(copy.data() + exifHeaderSize, at, tagNobodyKnows);
        segment = copy.data();
    }

    std::unique_ptr<ExifData, exifDataDeleter> data(exif_data_new());
    if (!data)
        return 1;
    // libexif's EXIF-conformance option would add and "fix" entries after loading;
    // only what the file holds counts.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), segment, static_cast<unsigned int>(size));

    const ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2 ||
        !entry->data)
        return 1;
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

int exifOrientationOfMarkers(const jpeg_marker_struct *markers)
{
    for (const jpeg_marker_struct *marker = markers; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data && marker->data_length >= exifHeaderSize &&
            std::memcmp(marker->data, exifHeader, exifHeaderSize) == 0)
            return exifOrientation(marker->data, marker->data_length);
    }
    return 1;
}
