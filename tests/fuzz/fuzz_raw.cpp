#include "imageio/rawreader.h"

#include <cstddef>
#include <cstdint>

namespace {

// A decoded picture is upright RGB32 or ARGB32 and never larger than the cap
// allows; a failure never carries pixels.
void checkResult(const decodedImage &decoded, std::size_t memoryLimit)
{
    if (decoded.failure != decodeFailure::none) {
        if (!decoded.image.isNull())
            __builtin_trap();
        return;
    }
    if (decoded.image.isNull() || std::size_t(decoded.image.sizeInBytes()) > memoryLimit)
        __builtin_trap();
    if (decoded.image.format() != QImage::Format_RGB32 &&
        decoded.image.format() != QImage::Format_ARGB32)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const formatReader &reader = rawFormatReader();
    if (!reader.probe(data, size < formatReader::probeSize ? size : formatReader::probeSize))
        return 0;
    const imageBytes bytes{data, size};
    imageHeader header;
    reader.readHeader(bytes, &header);

    decodeRequest request;
    request.memoryLimit = std::size_t(64) << 20;
    request.longSide = 128;
    request.minSide = 8;
    request.bThumbnail = true;
    checkResult(reader.decode(bytes, request), request.memoryLimit);
    request.longSide = 0;
    request.minSide = 0;
    request.bThumbnail = false;
    checkResult(reader.decode(bytes, request), request.memoryLimit);
    return 0;
}
