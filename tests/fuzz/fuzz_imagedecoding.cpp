// libFuzzer target: any bytes through the decoding core, as a thumbnail and
// as a picture, under a lowered memory cap. A finding is a crash, a hang, a
// sanitizer report or a result that breaks the core's promises.
#include "imageio/imagedecoding.h"
#include "imageio/imageio.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The toolkit's readers are plug-ins, found through the application.
    static QCoreApplication application(*argc, *argv);
    setJpegMemoryLimit(std::size_t(64) * 1024 * 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    decodeRequest thumbnail;
    thumbnail.longSide = 128;
    thumbnail.minSide = 8;
    thumbnail.bThumbnail = true;
    const decodeOutcome small = imageDecoding::decodeBytes(bytes, thumbnail);
    if (small.failure == decodeFailure::none &&
        (small.image.isNull() || small.image.depth() != 32 || small.image.width() <= 0))
        std::abort();

    decodeRequest picture;
    picture.longSide = 256;
    const decodeOutcome large = imageDecoding::decodeBytes(bytes, picture);
    if (large.failure == decodeFailure::none &&
        (large.image.isNull() || large.fullSize.width() < large.image.width() ||
         large.fullSize.height() < large.image.height()))
        std::abort();
    return 0;
}
