#include "imageio/webpreader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Any input, WebP or not, must give a header or none and a picture or a
// failure, within its bytes and the memory cap, for a thumbnail and a viewer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::vector<unsigned char> exact(data, data + size);
    const imageBytes bytes = {exact.data(), exact.size()};
    const formatReader *readers[] = {&webpFormatReader()};
    for (const formatReader *reader : readers) {
        reader->probe(exact.data(),
                      size < formatReader::probeSize ? size : formatReader::probeSize);
        imageHeader header;
        if (reader->readHeader(bytes, &header) &&
            (header.uprightSize.isEmpty() || header.storedSize.isEmpty()))
            __builtin_trap();
        decodeRequest request;
        request.memoryLimit = std::size_t(64) << 20;
        for (const bool bThumbnail : {true, false}) {
            request.bThumbnail = bThumbnail;
            request.longSide = bThumbnail ? 128 : 0;
            request.minSide = bThumbnail ? 8 : 0;
            const decodedImage result = reader->decode(bytes, request);
            const bool bPicture = !result.image.isNull();
            if (bPicture != (result.failure == decodeFailure::none))
                __builtin_trap();
            if (bPicture && (std::size_t(result.image.sizeInBytes()) > request.memoryLimit ||
                             result.image.width() > result.fullSize.width() ||
                             result.image.height() > result.fullSize.height()))
                __builtin_trap();
        }
    }
    return 0;
}
