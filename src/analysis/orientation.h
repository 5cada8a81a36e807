#ifndef VELUMO_ANALYSIS_ORIENTATION_H
#define VELUMO_ANALYSIS_ORIENTATION_H

// Turning a picture stored under an EXIF orientation upright. Orientations as
// EXIF numbers them: 1 as stored, 2 mirrored left-right, 3 turned by 180
// degrees, 4 mirrored top-bottom, 5 transposed, 6 to be turned 90 degrees
// clockwise, 7 transversed, 8 to be turned 90 degrees anticlockwise.
//
// Threads: plain functions over the images passed in.

#include "analysis/imagev2.h"

#include <cstdint>

struct imageSize
{
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const imageSize &other) const { return width == other.width && height == other.height; }
};

// The upright size of a picture stored as width x height under orientation:
// the sides exchanged for 5..8, the stored size for any other value.
imageSize uprightSize(int orientation, uint32_t width, uint32_t height);

// Writes the region of source, stored under orientation, upright into the
// region of target, channels() samples per pixel; the skip bytes of target
// stay as they were. Target's region must have uprightSize of source's region.
// Throws 2 (orientation outside 1..8), 4 (either image not created), 8 (source
// and target are one image), 9 (region sizes or channel counts do not match).
void applyOrientation(const imagev2<unsigned char> &source, imagev2<unsigned char> &target,
                      int orientation);

#endif
