#ifndef VELUMO_PIPELINE_LOADFAILUREIMAGE_H
#define VELUMO_PIPELINE_LOADFAILUREIMAGE_H

#include <QImage>

// The picture shown for a file that cannot be decoded: the resource
// ":/loadFailureImage" (128 x 128, a mid-grey square with a question mark) in
// a 32-bit format, so that features can be computed from it. Without the
// resource (a library used on its own) a plain mid-grey square of the same
// size stands in. Made once; any thread.
QImage loadFailureImage();

#endif
