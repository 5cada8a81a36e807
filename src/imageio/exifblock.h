#ifndef VELUMO_IMAGEIO_EXIFBLOCK_H
#define VELUMO_IMAGEIO_EXIFBLOCK_H

// An EXIF block (the TIFF data behind "Exif\0\0", as a JPEG's APP1 segment or
// another format's EXIF box holds it) loaded into libexif with the camera
// makers' maker notes hidden: libexif would parse their private formats, its
// least trodden code, and nothing read here is in them.
//
// Threads: every call works on its own data; callable from any thread.

#include <cstddef>
#include <memory>

#include <libexif/exif-data.h>

struct exifDataDeleter
{
    void operator()(ExifData *data) const { exif_data_unref(data); }
};
using exifDataHolder = std::unique_ptr<ExifData, exifDataDeleter>;

// The block starting with "Exif\0\0", at most maxSize bytes. bRequireSound:
// null unless every IFD, entry value and pointer of the tree lies inside the
// block and each IFD is reached once (a tag libexif returns from a damaged tree
// may be garbage). Otherwise what lies inside the block is loaded and
// *bSound (when given) tells whether that was all of it. Null for anything
// that is no EXIF block.
exifDataHolder loadExifBlock(const unsigned char *block, std::size_t size, std::size_t maxSize,
                             bool bRequireSound, bool *bSound = nullptr);

#endif
