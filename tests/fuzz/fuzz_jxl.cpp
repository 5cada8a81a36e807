#include "imageio/jxlreader.h"
#include "readerfuzz.h"

// Any input, JPEG XL or not, through the JPEG XL reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    readerFuzz::anyBytes(data, size, {&jxlFormatReader()});
    return 0;
}
