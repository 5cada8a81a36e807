#ifndef VELUMO_IMAGEIO_EXIFORIENTATION_H
#define VELUMO_IMAGEIO_EXIFORIENTATION_H

// Reading the EXIF orientation of a JPEG file from its APP1 segment, with
// libexif. Nothing here throws: a segment that is missing, damaged or hostile
// gives orientation 1 (stored as shown), and no byte outside the given range
// is ever read.
//
// Threads: every call works on its own data; callable from any thread.

#include <cstddef>

struct jpeg_marker_struct; // libjpeg's saved marker (jpeg_saved_marker_ptr)

// The orientation 1..8 recorded in IFD 0 of an APP1 segment's data, as libjpeg
// keeps it after jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF): starting
// with "Exif\0\0". Gives 1 when the segment is not EXIF, when its IFD tree is
// damaged anywhere (truncated, offsets or counts past the end, an IFD reached
// twice, a wrong byte-order mark), when it is longer than an APP1 segment can
// be (65533 bytes), or when the tag is absent, not one short or outside 1..8.
// Maker notes are never parsed.
int exifOrientation(const unsigned char *segment, std::size_t size);

// exifOrientation of the first APP1 segment in a decompressor's saved marker
// list whose data starts with "Exif\0\0"; 1 when there is none.
int exifOrientationOfMarkers(const jpeg_marker_struct *markers);

#endif
