#ifndef VELUMO_IMAGEIO_TIFFREADER_H
#define VELUMO_IMAGEIO_TIFFREADER_H

// TIFF through libtiff, read from memory: the first page of a multi-page
// file, or a reduced page (a pyramid level, stored as a SubIFD of the first
// page or as a following page marked reduced) when one is smaller and still
// covers the requested size. The Orientation tag is applied; the ICC profile
// is handed out. DNG and camera RAW files are left to the RAW reader.
//
// Threads: stateless; any thread, any number at once.

#include "imageio/formatreader.h"

#include <QImage>

const formatReader &tiffFormatReader();

#endif
