#ifndef VELUMO_IMAGEIO_RAWREADER_H
#define VELUMO_IMAGEIO_RAWREADER_H

// Camera RAW files (DNG, CR2, CR3, NEF, NRW, ARW, SR2, ORF, RW2, RAF, PEF,
// SRW, 3FR, ERF, KDC, MRW, RWL, IIQ, X3F) through LibRaw, one LibRaw object
// per call. Thumbnails and pictures come from the largest embedded preview
// (a JPEG preview through the scaled JPEG path), turned by the camera's
// orientation; a file without any preview is developed by LibRaw, at half
// size when that still covers the request. A TIFF that LibRaw does not take
// as raw is notThisFormat, for the TIFF reader.
//
// Threads: stateless; any thread, any number at once (libraw_r).

#include "imageio/formatreader.h"

#include <cstddef>

const formatReader &rawFormatReader();

// False for bytes LibRaw must not be given: without a raw file's magic, or a
// CR3 whose boxes LibRaw 0.20's parser would loop on for ever. Every caller
// of LibRaw asks first.
bool isSafeForLibRaw(const unsigned char *data, std::size_t size);

#endif
