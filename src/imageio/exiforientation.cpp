/*
 * Turns the orientation tag of an EXIF segment into a number that is 1..8 whatever the input. The
 * marker walk picks the first APP1 whose data carries the EXIF header and passes it to the segment
 * reader. That one loads the block strictly, so a damaged tree yields 1 instead of a tag value
 * nobody can rely on.
 */
#include "imageio/exiforientation.h"

#include "imageio/exifblock.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>

#include <jpeglib.h>

namespace {

const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t exifHeaderSize = sizeof exifHeader;
// The longest data an APP1 segment can hold (its 16-bit length counts itself).
constexpr std::size_t longestSegment = 65533;

} // namespace

int exifOrientation(const unsigned char *segment, std::size_t size)
{
    const exifDataHolder data = loadExifBlock(segment, size, longestSegment, true);
    if (!data)
        return 1;
    const ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2 ||
        !entry->data)
        return 1;
    // The value is stored in the block's own byte order: the bytes 00 06 mean 6 only in a
    // big-endian block.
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
