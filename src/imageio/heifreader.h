#ifndef VELUMO_IMAGEIO_HEIFREADER_H
#define VELUMO_IMAGEIO_HEIFREADER_H

// Readers for the ISO-BMFF still-image formats through libheif: HEIC (HEVC
// coded) and AVIF (AV1 coded). The file's `ftyp` brands decide which one a file
// is. libheif applies the image's own rotation, mirror and crop; no EXIF
// orientation is applied on top. A thumbnail request takes the smallest
// embedded thumbnail that covers it.
//
// Threads: stateless; each decode uses its own libheif context.

#include "imageio/formatreader.h"

const formatReader &heifFormatReader(); // "HEIC"
const formatReader &avifFormatReader(); // "AVIF"

#endif
