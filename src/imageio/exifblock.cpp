#include "imageio/exifblock.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t exifHeaderSize = sizeof exifHeader;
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
    tiffTree(const unsigned char *bytes, std::size_t length) : data(bytes), size(length) {}

    // bLenient: a damaged part does not end the walk; the maker notes of every
    // IFD that can be read are still found. The answer stays false.
    bool isSound(bool bLenient = false)
    {
        bLenient = bLenient;
        if (size < 8)
            return false;
        if (data[0] == 'I' && data[1] == 'I')
            bBigEndian = false;
        else if (data[0] == 'M' && data[1] == 'M')
            bBigEndian = true;
        else
            return false;
        return u16(2) == 42 && ifdIsSound(u32(4), true);
    }

    // Offsets in the TIFF data of the tag field of every maker note entry,
    // known once isSound() holds.
    const std::vector<std::size_t> &makerNoteTags() const { return makerNotes; }

    // Writes a tag into a copy of the TIFF data, in the tree's byte order.
    void putTag(unsigned char *tiff, std::size_t at, uint16_t tag) const
    {
        tiff[at] = uint8_t(bBigEndian ? tag >> 8 : tag & 0xFF);
        tiff[at + 1] = uint8_t(bBigEndian ? tag & 0xFF : tag >> 8);
    }

private:
    uint16_t u16(std::size_t at) const
    {
        const unsigned char *bytes = data + at;
        return bBigEndian ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
    }
    uint32_t u32(std::size_t at) const
    {
        return bBigEndian ? uint32_t(u16(at)) << 16 | u16(at + 2)
                            : uint32_t(u16(at + 2)) << 16 | u16(at);
    }
    bool fits(uint64_t offset, uint64_t length) const
    {
        return offset <= size && length <= size - offset;
    }

    bool ifdIsSound(uint32_t offset, bool bFollowNext)
    {
        if (offset < 8 || visited.size() == mostIfds)
            return false;
        for (uint32_t seen : visited)
            if (seen == offset)
                return false;
        visited.push_back(offset);

        if (!fits(offset, 2))
            return false;
        const uint32_t count = u16(offset);
        if (!fits(offset, 2 + 12 * uint64_t(count) + 4))
            return false;
        bool bSound = true;
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + 12 * std::size_t(i);
            const uint16_t tag = u16(entry);
            const uint64_t length = uint64_t(fieldTypeSize(u16(entry + 2))) * u32(entry + 4);
            if (tag == tagMakerNote)
                makerNotes.push_back(entry);
            bool bEntrySound = length <= 4 || fits(u32(entry + 8), length);
            if (bEntrySound && (tag == tagExifIfd || tag == tagGpsIfd || tag == tagInteropIfd)) {
                const uint32_t child = u32(entry + 8);
                bEntrySound = child == 0 || ifdIsSound(child, false);
            }
            if (!bEntrySound && !bLenient)
                return false;
            bSound = bSound && bEntrySound;
        }
        // Only IFD 0 links on, to the thumbnail's IFD 1.
        const uint32_t next = u32(offset + 2 + 12 * std::size_t(count));
        return (!bFollowNext || next == 0 || ifdIsSound(next, false)) && bSound;
    }

    const unsigned char *data;
    std::size_t size;
    bool bBigEndian = false;
    bool bLenient = false;
    std::vector<uint32_t> visited;
    std::vector<std::size_t> makerNotes;
};

} // namespace

exifDataHolder loadExifBlock(const unsigned char *block, std::size_t size, std::size_t maxSize,
                             bool bRequireSound, bool *bSound)
{
    if (bSound)
        *bSound = false;
    if (!block || size <= exifHeaderSize || size > maxSize || size > 0xFFFFFFFFu ||
        std::memcmp(block, exifHeader, exifHeaderSize) != 0)
        return nullptr;
    tiffTree tree(block + exifHeaderSize, size - exifHeaderSize);
    const bool bTreeSound = tree.isSound(!bRequireSound);
    if (bRequireSound && !bTreeSound)
        return nullptr;
    std::vector<unsigned char> copy;
    if (!tree.makerNoteTags().empty()) {
        copy.assign(block, block + size);
        for (std::size_t at : tree.makerNoteTags())
            tree.putTag(copy.data() + exifHeaderSize, at, tagNobodyKnows);
        block = copy.data();
    }
    exifDataHolder data(exif_data_new());
    if (!data)
        return nullptr;
    // libexif's EXIF-conformance option would add and "fix" entries after loading;
    // only what the file holds counts.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block, static_cast<unsigned int>(size));
    if (bSound)
        *bSound = bTreeSound;
    return data;
}
