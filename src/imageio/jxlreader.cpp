/*
 * Checks, measures and decodes JPEG XL pictures with libjxl, as one of the program's format
 * readers. The signature check comes first; then a decoder is made over the caller's bytes with a
 * memory manager that counts against a cap. A header read stops at the basic information, while a
 * decode runs an event loop that learns the size, then the colours, then supplies a QImage for
 * libjxl to write into. Failures come back as false or a failure code, and exceptions are caught
 * at the public methods. The reader object holds no state, so the counter, decoder and image
 * belong to the one call.
 */
#include "imageio/jxlreader.h"

#include <jxl/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

decodedImage failedWith(decodeFailure failure)
{
    decodedImage result;
    result.failure = failure;
    return result;
}

// An empty check means the request cannot be aborted; it is tested first because calling an empty
// std::function throws.
bool isAborted(const decodeRequest &request)
{
    return request.abortCheck && request.abortCheck();
}

// True for a bare codestream or the container form. A head too short to tell counts as no match.
bool isJxlHead(const unsigned char *head, std::size_t size)
{
    if (!head || size == 0)
        return false;
    const JxlSignature signature = JxlSignatureCheck(head, size);
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

// libjxl's working memory, counted so that a hostile header cannot make it
// take more than the cap. One decoder runs on one thread, so no atomics.
struct countedMemory
{
    // Sum of the sizes asked for and not yet freed, without the headers. It never exceeds cap, so
    // cap - used in countedAlloc cannot wrap.
    std::size_t used = 0;
    std::size_t cap = 0;
};

// Each block starts with this many bytes holding its size, because libjxl's free callback gets
// only the address. Malloc's alignment carries over to the caller's pointer only while this stays
// a multiple of it.
constexpr std::size_t blockHeader = 16; // keeps the caller's block 16-byte aligned

void *countedAlloc(void *opaque, std::size_t size)
{
    auto *memory = static_cast<countedMemory *>(opaque);
    // The second test matters when cap is SIZE_MAX: without it size + blockHeader could wrap to a
    // tiny allocation. Null tells libjxl that memory ran out.
    if (size > memory->cap - memory->used || size > SIZE_MAX - blockHeader)
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + blockHeader));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t *>(block) = size;
    memory->used += size;
    return block + blockHeader;
}

void countedFree(void *opaque, void *address)
{
    if (!address)
        return;
    auto *memory = static_cast<countedMemory *>(opaque);
    // Steps back to the address malloc returned; the size stored there undoes exactly what
    // countedAlloc added.
    unsigned char *block = static_cast<unsigned char *>(address) - blockHeader;
    memory->used -= *reinterpret_cast<std::size_t *>(block);
    std::free(block);
}

// libjxl works in 32-bit floats per channel and keeps several frames' worth
// of planes; its cap is therefore a multiple of the output's.
std::size_t libraryCap(std::size_t memoryLimit)
{
    // A limit of 0 means the default of 512 MB, which gives 512 * 6 + 64 = 3136 MB. The division
    // in the return line tests for overflow before multiplying, and a limit too large for the sum
    // becomes SIZE_MAX.
    const std::size_t limit = memoryLimit > 0 ? memoryLimit : std::size_t(512) << 20;
    const std::size_t margin = std::size_t(64) << 20;
    return limit > (SIZE_MAX - margin) / 6 ? SIZE_MAX : limit * 6 + margin;
}

struct decoderDestroy
{
    void operator()(JxlDecoder *decoder) const { JxlDecoderDestroy(decoder); }
};
using decoderPtr = std::unique_ptr<JxlDecoder, decoderDestroy>;

// The upright size for a stored size and an orientation. When libjxl turns the
// picture itself, its basic information is upright already, orientation 1.
QSize uprightOf(const JxlBasicInfo &info)
{
    // Orientations from transpose upwards (5 to 8) swap the sides: 4000 x 3000 stored with
    // orientation 6 gives 3000 x 4000.
    const bool bTurned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    return bTurned ? QSize(int(info.ysize), int(info.xsize))
                   : QSize(int(info.xsize), int(info.ysize));
}

// 262,144 pixels. Sides within this fit an int for QSize, and width * height * 4 is at most 2^38,
// well inside 64 bits.
constexpr std::uint32_t maximumSide = 1u << 18;

bool isSensible(const JxlBasicInfo &info)
{
    return info.xsize > 0 && info.ysize > 0 && info.xsize <= maximumSide &&
           info.ysize <= maximumSide;
}

// Grey has no primaries to compare, so white point and transfer function decide. The rendering
// intent is not compared.
bool isSrgb(const JxlColorEncoding &encoding)
{
    const bool bPrimaries =
        encoding.color_space == JXL_COLOR_SPACE_GRAY ||
        (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB);
    return bPrimaries && encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

JxlColorEncoding srgbEncoding(bool bGray)
{
    JxlColorEncoding encoding = {};
    encoding.color_space = bGray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    encoding.white_point = JXL_WHITE_POINT_D65;
    encoding.primaries = JXL_PRIMARIES_SRGB;
    encoding.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    encoding.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    return encoding;
}

// The profile of the pixels handed out; empty when they are sRGB. A picture
// coded in XYB with an ICC profile of its own is asked for in sRGB, which
// libjxl converts to exactly.
QByteArray colourProfileOf(JxlDecoder *decoder, const JxlBasicInfo &info)
{
    // The wish must be set before the target profile is queried below, since it changes the
    // answer. Its result is not needed: the queries report whatever space libjxl really settled
    // on.
    if (!info.uses_original_profile) {
        const JxlColorEncoding srgb = srgbEncoding(info.num_color_channels == 1);
        JxlDecoderSetPreferredColorProfile(decoder, &srgb);
    }
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoding) == JXL_DEC_SUCCESS &&
        isSrgb(encoding))
        return {};
    // Reached when the colours have no simple encoding or are not sRGB. A missing, unreadable or
    // over 64 MB profile yields an empty array, so the decode goes on without one.
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0 || size > (std::size_t(64) << 20))
        return {};
    QByteArray profile(qsizetype(size), Qt::Uninitialized);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<uint8_t *>(profile.data()),
                                       size) != JXL_DEC_SUCCESS)
        return {};
    return profile;
}

class jxlReader final : public formatReader
{
public:
    const char *formatName() const override { return "JPEG XL"; }

    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return isJxlHead(head, std::min(size, probeSize));
    }

    bool readHeader(const imageBytes &bytes, imageHeader *header) const override
    {
        try {
            return readBasicInfo(bytes, header);
        } catch (...) {
            return false;
        }
    }

    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override
    {
        try {
            return decodeImage(bytes, request);
        } catch (...) {
            return failedWith(decodeFailure::corrupt);
        }
    }

private:
    bool readBasicInfo(const imageBytes &bytes, imageHeader *header) const;
    decodedImage decodeImage(const imageBytes &bytes, const decodeRequest &request) const;
};

// Neither the counter nor the bytes are copied, so both must outlive the decoder; callers declare
// the counter first so that it is destroyed last. Null when any step fails.
decoderPtr makeDecoder(countedMemory *memory, const imageBytes &bytes, int events)
{
    const JxlMemoryManager manager = {memory, countedAlloc, countedFree};
    decoderPtr decoder(JxlDecoderCreate(&manager));
    // Alpha is asked for unpremultiplied because the QImage formats used in decodeImage hold
    // straight alpha.
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes.data, bytes.size) != JXL_DEC_SUCCESS)
        return nullptr;
    // Tells libjxl that no more bytes will follow.
    JxlDecoderCloseInput(decoder.get());
    return decoder;
}

// Only the basic information is subscribed to, so the first ProcessInput call must stop there and
// no pixels are decoded. A null header is allowed and leaves just the check.
bool jxlReader::readBasicInfo(const imageBytes &bytes, imageHeader *header) const
{
    if (!isJxlHead(bytes.data, bytes.size))
        return false;
    countedMemory memory;
    memory.cap = libraryCap(0);
    const decoderPtr decoder = makeDecoder(&memory, bytes, JXL_DEC_BASIC_INFO);
    JxlBasicInfo info;
    // Kept, libjxl reports the sides as stored and the orientation it would apply.
    if (!decoder || JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS || !isSensible(info))
        return false;
    if (header) {
        header->storedSize = QSize(int(info.xsize), int(info.ysize));
        header->uprightSize = uprightOf(info);
        // Reported as 1 whatever the file says, because decodeImage leaves libjxl's own turning on
        // and its pixels come out upright.
        header->orientation = 1;
    }
    return true;
}

decodedImage jxlReader::decodeImage(const imageBytes &bytes, const decodeRequest &request) const
{
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    if (!isJxlHead(bytes.data, bytes.size))
        return failedWith(decodeFailure::notThisFormat);

    countedMemory memory;
    memory.cap = libraryCap(request.memoryLimit);
    // Besides the events the loop needs, frame progression makes ProcessInput return more often,
    // which gives the abort check more chances to run.
    const decoderPtr decoder = makeDecoder(&memory, bytes,
                                           JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FRAME_PROGRESSION | JXL_DEC_FULL_IMAGE);
    if (!decoder)
        return failedWith(decodeFailure::corrupt);

    JxlBasicInfo info = {};
    decodedImage result;
    // Four bytes a pixel in R, G, B, A order with no row padding, matching the RGBA8888 and
    // RGBX8888 images below.
    const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        if (isAborted(request))
            return failedWith(decodeFailure::aborted);
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS ||
                !isSensible(info))
                return failedWith(decodeFailure::corrupt);
            // Checked before the image is allocated: 6000 x 4000 needs 96,000,000 bytes. With a
            // limit of 0 this test is skipped and only the side limit applies.
            const std::uint64_t bytesOut = std::uint64_t(info.xsize) * info.ysize * 4;
            if (request.memoryLimit > 0 && bytesOut > request.memoryLimit)
                return failedWith(decodeFailure::tooLarge);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            // Asked for here because the preferred profile has to be set before any pixels are
            // decoded.
            result.iccProfile = colourProfileOf(decoder.get(), info);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const QSize upright = uprightOf(info);
            // Relies on info from the earlier basic information event, whose sides are already
            // upright here.
            result.image = QImage(upright, info.alpha_bits > 0 ? QImage::Format_RGBA8888
                                                               : QImage::Format_RGBX8888);
            std::size_t needed = 0;
            if (result.image.isNull() ||
                JxlDecoderImageOutBufferSize(decoder.get(), &format, &needed) != JXL_DEC_SUCCESS ||
                needed != std::size_t(result.image.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(decoder.get(), &format, result.image.bits(), needed) !=
                    JXL_DEC_SUCCESS)
                return failedWith(decodeFailure::corrupt);
            result.fullSize = upright;
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            // A coarse pass of a lossy frame is done: one more place to stop.
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break; // the first frame of an animation is enough
        } else if (status == JXL_DEC_SUCCESS) {
            // The stream ended without asking for an image buffer, so there is no picture to
            // return.
            if (result.fullSize.isEmpty())
                return failedWith(decodeFailure::corrupt);
            break;
        } else {
            // Errors, and input that ends early: it was handed over whole.
            return failedWith(decodeFailure::corrupt);
        }
    }
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    if (result.image.isNull())
        return failedWith(decodeFailure::corrupt);
    // Converted only after decoding, since libjxl writes bytes in R, G, B, A order while these
    // formats hold 32-bit words. The alpha test matches the one that chose the buffer's format.
    result.image.convertTo(info.alpha_bits > 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return result;
}

} // namespace

const formatReader &jxlFormatReader()
{
    // Built on first use, which C++ makes thread-safe, and shared by all callers; the reference
    // stays valid until the program exits.
    static const jxlReader reader;
    return reader;
}
