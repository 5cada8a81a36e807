#include "imageio/tiffreader.h"
#include "readerfuzz.h"

// What the TIFF reader's probe accepts, through libtiff.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    readerFuzz::probedBytes(data, size, tiffFormatReader());
    return 0;
}
