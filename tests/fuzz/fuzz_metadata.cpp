#include "imageio/photometadata.h"

#include <cstddef>
#include <cstdint>

// Any bytes, read as each format's metadata, must give fields without a crash,
// a hang or a read outside them. The first byte picks the format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const char *const formats[] = {"JPEG", "HEIC", "WebP", "JPEG XL", "RAW", "TIFF"};
    if (size < 1)
        return 0;
    const QString format = QString::fromLatin1(formats[data[0] % 6]);
    const photoMetadata metadata = readPhotoMetadata(data + 1, size - 1, format);
    metadataFields(metadata);
    return 0;
}
