#ifndef VELUMO_TESTS_FUZZ_READERFUZZ_H
#define VELUMO_TESTS_FUZZ_READERFUZZ_H

// The checks the format readers' fuzz targets share: any bytes must give a
// header or none and a picture or a failure, within their bytes and a 64 MB
// cap, for a thumbnail and a viewer request.

#include "imageio/formatreader.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace readerFuzz {

constexpr std::size_t memoryLimit = std::size_t(64) << 20;

inline void forBothRequests(void (*check)(const formatReader &, const imageBytes &,
                                          const decodeRequest &),
                            const formatReader &reader, const imageBytes &bytes)
{
    decodeRequest request;
    request.memoryLimit = memoryLimit;
    for (const bool bThumbnail : {true, false}) {
        request.bThumbnail = bThumbnail;
        request.longSide = bThumbnail ? 128 : 0;
        request.minSide = bThumbnail ? 8 : 0;
        check(reader, bytes, request);
    }
}

// Every reader gets the bytes, whatever its probe says: a reader must cope
// with bytes of other formats too. A picture is never larger than the
// picture it comes from; a header has sides.
inline void anyBytes(const uint8_t *data, std::size_t size,
                     std::initializer_list<const formatReader *> readers)
{
    // An exact copy, so that a read past the end is caught.
    const std::vector<unsigned char> exact(data, data + size);
    const imageBytes bytes = {exact.data(), exact.size()};
    for (const formatReader *reader : readers) {
        reader->probe(exact.data(), size < formatReader::probeSize ? size : formatReader::probeSize);
        imageHeader header;
        if (reader->readHeader(bytes, &header) &&
            (header.uprightSize.isEmpty() || header.storedSize.isEmpty()))
            __builtin_trap();
        forBothRequests(
            [](const formatReader &of, const imageBytes &in, const decodeRequest &request) {
                const decodedImage result = of.decode(in, request);
                const bool bPicture = !result.image.isNull();
                if (bPicture != (result.failure == decodeFailure::none))
                    __builtin_trap();
                if (bPicture && (std::size_t(result.image.sizeInBytes()) > request.memoryLimit ||
                                 result.image.width() > result.fullSize.width() ||
                                 result.image.height() > result.fullSize.height()))
                    __builtin_trap();
            },
            *reader, bytes);
    }
}

// The bytes the reader's probe accepts: a decoded picture is RGB32 or ARGB32
// within the cap; a failure never carries pixels.
inline void probedBytes(const uint8_t *data, std::size_t size, const formatReader &reader)
{
    if (!reader.probe(data, size < formatReader::probeSize ? size : formatReader::probeSize))
        return;
    const imageBytes bytes{data, size};
    imageHeader header;
    reader.readHeader(bytes, &header);
    forBothRequests(
        [](const formatReader &of, const imageBytes &in, const decodeRequest &request) {
            const decodedImage decoded = of.decode(in, request);
            if (decoded.failure != decodeFailure::none) {
                if (!decoded.image.isNull())
                    __builtin_trap();
                return;
            }
            if (decoded.image.isNull() ||
                std::size_t(decoded.image.sizeInBytes()) > request.memoryLimit)
                __builtin_trap();
            if (decoded.image.format() != QImage::Format_RGB32 &&
                decoded.image.format() != QImage::Format_ARGB32)
                __builtin_trap();
        },
        reader, bytes);
}

} // namespace readerFuzz

#endif
