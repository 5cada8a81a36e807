#ifndef VELUMO_IMAGEIO_WEBPREADER_H
#define VELUMO_IMAGEIO_WEBPREADER_H

// The WebP reader through libwebp: decodes straight at the requested size with
// libwebp's own scaling, incrementally so that the abort check is asked
// between chunks; an animated file gives its first frame on its canvas.
//
// Threads: stateless; each decode uses its own demuxer and decoder.

#include "imageio/formatreader.h"

const formatReader &webpFormatReader(); // "WebP"

#endif
