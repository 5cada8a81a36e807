#include "imageio/rawreader.h"
#include "readerfuzz.h"

// What the RAW reader's probe accepts, through LibRaw.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    readerFuzz::probedBytes(data, size, rawFormatReader());
    return 0;
}
