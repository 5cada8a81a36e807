#include "imageio/webpreader.h"
#include "readerfuzz.h"

// Any input, WebP or not, through the WebP reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    readerFuzz::anyBytes(data, size, {&webpFormatReader()});
    return 0;
}
