#include "imageio/heifreader.h"
#include "readerfuzz.h"

// Any input, HEIC or AVIF or not, through both libheif readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    readerFuzz::anyBytes(data, size, {&heifFormatReader(), &avifFormatReader()});
    return 0;
}
