#ifndef VELUMO_IMAGEIO_JXLREADER_H
#define VELUMO_IMAGEIO_JXLREADER_H

// The JPEG XL reader through libjxl: the whole picture (libjxl has no scaled
// decode; the caller scales), turned by libjxl to its orientation, decoded on
// the calling thread alone, with every allocation of libjxl's counted against
// a cap derived from the request's memory limit.
//
// Threads: stateless; each decode uses its own decoder.

#include "imageio/formatreader.h"

const formatReader &jxlFormatReader(); // "JPEG XL"

#endif
