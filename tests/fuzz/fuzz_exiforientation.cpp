#include "imageio/exiforientation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Any input must read as 1..8, within its bytes, alone and as a saved marker.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const int orientation = exifOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();

    jpeg_marker_struct marker = {};
    marker.marker = JPEG_APP0 + 1;
    marker.original_length = unsigned(size);
    marker.data_length = unsigned(size);
    marker.data = const_cast<JOCTET *>(data);
    if (exifOrientationOfMarkers(&marker) != orientation)
        __builtin_trap();
    return 0;
}
