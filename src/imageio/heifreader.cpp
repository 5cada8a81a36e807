/*
 * Decodes HEIF-family pictures along one path shared by two reader objects that differ only in the
 * kind they accept. A decode checks the brands, asks libheif for a matching decoder, opens the
 * bytes in a context of its own, then decodes a covering thumbnail or the primary image and copies
 * the pixels into a QImage. A failed stage ends the decode with its reason, except that a failed
 * thumbnail falls back to the primary. Library objects sit in unique_ptr holders, so early returns
 * release them.
 */
#include "imageio/heifreader.h"

#include <libheif/heif.h>

#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

enum class heifKind { none, heic, avif };

bool isBrand(const unsigned char *brand, const char *name)
{
    return std::memcmp(brand, name, 4) == 0;
}

// The kind named by the `ftyp` box's major and compatible brands that lie
// within the probed head; AVIF wins over the generic HEIF brands.
heifKind kindOfHead(const unsigned char *head, std::size_t size)
{
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return heifKind::none;
    const std::size_t boxSize = qFromBigEndian<quint32>(head);
    // A size field below 12, such as 0, still leaves the major brand at offset 8 inside the range,
    // while one larger than the head is cut to the probed bytes. A box of 24 bytes gives brands at
    // 8, 16 and 20.
    const std::size_t end = std::min(size, std::max<std::size_t>(boxSize, 12));
    static const char *const heicBrands[] = {"heic", "heix", "heim", "heis",
                                             "hevc", "hevx", "mif1", "msf1"};
    bool bHeic = false;
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12)
            continue; // the minor version, not a brand
        const unsigned char *brand = head + at;
        // An AVIF brand ends the search at once, whereas a HEIC one is only remembered: with mif1
        // at 8 and avif at 16 the file is AVIF.
        if (isBrand(brand, "avif") || isBrand(brand, "avis"))
            return heifKind::avif;
        for (const char *name : heicBrands)
            bHeic = bHeic || isBrand(brand, name);
    }
    return bHeic ? heifKind::heic : heifKind::none;
}

struct contextFree
{
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct handleRelease
{
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct imageRelease
{
    void operator()(heif_image *image) const { heif_image_release(image); }
};
struct optionsFree
{
    void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
};
using contextPtr = std::unique_ptr<heif_context, contextFree>;
using handlePtr = std::unique_ptr<heif_image_handle, handleRelease>;
using imagePtr = std::unique_ptr<heif_image, imageRelease>;

// Sides beyond this are refused while libheif parses the boxes: 2^16 covers
// every camera and keeps a hostile `ispe` from reaching the codec.
constexpr int maximumSide = 65536;

bool isMissingCodec(const heif_error &error)
{
    return error.code == heif_error_Unsupported_feature &&
           error.subcode == heif_suberror_Unsupported_codec;
}

// An opened file with its primary image, or the reason there is none.
struct openedFile
{
    // Declared before the handle so that it is destroyed after it: members go in reverse order,
    // and the handle belongs to this context.
    contextPtr context;
    handlePtr primary;
    decodeFailure failure = decodeFailure::none;
};

// Failure is set on each path that leaves no usable primary; callers must test it before touching
// the handle. The context refers to the caller's bytes without copying them, so those must outlive
// the returned object.
openedFile openFile(const imageBytes &bytes)
{
    openedFile opened;
    if (!bytes.data || bytes.size < 12 || bytes.size > std::size_t(INT64_MAX)) {
        opened.failure = decodeFailure::corrupt;
        return opened;
    }
    opened.context.reset(heif_context_alloc());
    if (!opened.context) {
        opened.failure = decodeFailure::corrupt;
        return opened;
    }
    // Must come before the read, since the boxes are parsed there and a limit set later would not
    // cover them.
    heif_context_set_maximum_image_size_limit(opened.context.get(), maximumSide);
    // Our decode pools already run on every core.
    heif_context_set_max_decoding_threads(opened.context.get(), 0);
    heif_error error = heif_context_read_from_memory_without_copy(opened.context.get(), bytes.data,
                                                                  bytes.size, nullptr);
    if (error.code != heif_error_Ok) {
        opened.failure = decodeFailure::corrupt;
        return opened;
    }
    heif_image_handle *primary = nullptr;
    error = heif_context_get_primary_image_handle(opened.context.get(), &primary);
    // Taken over before the error check so that a handle is released whatever the call returned.
    opened.primary.reset(primary);
    if (error.code != heif_error_Ok || !primary)
        opened.failure = decodeFailure::corrupt;
    return opened;
}

QSize uprightSizeOf(const heif_image_handle *handle)
{
    return QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
}

QSize storedSizeOf(const heif_image_handle *handle)
{
    return QSize(heif_image_handle_get_ispe_width(handle),
                 heif_image_handle_get_ispe_height(handle));
}

// Also the overflow bound: two sides of at most 65536 multiply to 2^32, and four bytes a pixel
// make 2^34, which fits the 64-bit arithmetic in decodeHandle.
bool isSensibleSize(const QSize &size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= maximumSide &&
           size.height() <= maximumSide;
}

// The smallest embedded thumbnail whose longer side reaches longSide.
handlePtr coveringThumbnail(heif_image_handle *primary, int longSide)
{
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    // The ids go into a fixed array of 64, so a larger count is treated as no thumbnail at all and
    // the primary image gets decoded instead.
    if (count <= 0 || count > 64)
        return nullptr;
    heif_item_id ids[64];
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids, count);
    handlePtr best;
    int bestSide = 0;
    for (int i = 0; i < listed; ++i) {
        heif_image_handle *thumbnail = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &thumbnail).code != heif_error_Ok ||
            !thumbnail)
            continue;
        handlePtr candidate(thumbnail);
        const QSize size = uprightSizeOf(thumbnail);
        const int side = std::max(size.width(), size.height());
        // With longSide 256 and thumbnails of 160, 512 and 320, the first is too short, 512 is
        // kept and then replaced by 320. Of two equal ones the first stays.
        if (!isSensibleSize(size) || side < longSide || (best && side >= bestSide))
            continue;
        best = std::move(candidate);
        bestSide = side;
    }
    return best;
}

QByteArray iccProfileOf(const heif_image_handle *handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    // The length comes from the file, so it is limited to 64 MiB before anything is allocated for
    // it.
    if (size == 0 || size > (64u << 20))
        return {};
    QByteArray profile(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok)
        return {};
    return profile;
}

// Interleaved 8-bit RGB or RGBA from libheif into the toolkit's 32-bit layout;
// null unless libheif gave the size its handle announced (a damaged file can
// decode to another, larger one).
QImage toQImage(const heif_image *decoded, bool bAlpha, const QSize &expected)
{
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t *pixels =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int channels = bAlpha ? 4 : 3;
    // The stride must cover a whole row and the samples must be 8 bits wide, or the copy below
    // would read past a row or misread its bytes.
    if (!pixels || QSize(width, height) != expected || stride < width * channels ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8)
        return {};
    QImage image(width, height, bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, not width, because libheif may pad them; the offset is
        // computed in size_t so that a large picture does not overflow int.
        const uint8_t *from = pixels + std::size_t(y) * std::size_t(stride);
        QRgb *to = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x, from += channels)
            to[x] = qRgba(from[0], from[1], from[2], bAlpha ? from[3] : 255);
    }
    return image;
}

class heifReader final : public formatReader
{
public:
    explicit heifReader(heifKind kind) : kind(kind) {}

    const char *formatName() const override { return kind == heifKind::avif ? "AVIF" : "HEIC"; }

    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return head && kindOfHead(head, std::min(size, probeSize)) == kind;
    }

    bool readHeader(const imageBytes &bytes, imageHeader *header) const override
    {
        const openedFile opened = openFile(bytes);
        if (opened.failure != decodeFailure::none)
            return false;
        const QSize upright = uprightSizeOf(opened.primary.get());
        if (!isSensibleSize(upright))
            return false;
        if (header) {
            const QSize stored = storedSizeOf(opened.primary.get());
            // An unusable coded size falls back to the upright one, so a header that reads
            // successfully never carries an empty or oversized side.
            header->storedSize = isSensibleSize(stored) ? stored : upright;
            header->uprightSize = upright;
            header->orientation = 1;
        }
        return true;
    }

    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override
    {
        try {
            return decodeImage(bytes, request);
        } catch (...) {
            decodedImage failed;
            failed.failure = decodeFailure::corrupt;
            return failed;
        }
    }

private:
    decodedImage decodeImage(const imageBytes &bytes, const decodeRequest &request) const;

    heifKind kind;
};

decodedImage failedWith(decodeFailure failure)
{
    decodedImage result;
    result.failure = failure;
    return result;
}

bool isAborted(const decodeRequest &request)
{
    return request.abortCheck && request.abortCheck();
}

// One image of the file decoded, under the cap: the picture and its profile.
decodedImage decodeHandle(heif_context *context, heif_image_handle *handle,
                          const decodeRequest &request)
{
    const QSize size = uprightSizeOf(handle);
    if (!isSensibleSize(size))
        return failedWith(decodeFailure::corrupt);
    // The coded picture before its crop or turn is what libheif allocates.
    const QSize stored = storedSizeOf(handle);
    // The larger of the two areas counts, since a crop can make the shown picture far smaller than
    // the coded one. At four bytes a pixel, 4000x3000 needs 48,000,000 bytes; a limit of 0 turns
    // the check off.
    const std::uint64_t pixels = std::max(
        std::uint64_t(size.width()) * std::uint64_t(size.height()),
        isSensibleSize(stored) ? std::uint64_t(stored.width()) * std::uint64_t(stored.height())
                               : 0);
    if (request.memoryLimit > 0 && pixels * 4 > request.memoryLimit)
        return failedWith(decodeFailure::tooLarge);
    // libheif allocates for a grid by the grid's own description of its size,
    // which may claim far more than the sides checked above; its side limit is
    // the only bound it offers. The margin lets coded sizes past the visible
    // picture through (codec blocks, a grid's last row and column of tiles).
    const int longest = std::max({size.width(), size.height(), stored.width(), stored.height()});
    // Set anew for each handle, so the low limit of a thumbnail does not stay in force when the
    // primary follows. Sides of 4032x3024 give 5056.
    heif_context_set_maximum_image_size_limit(context, longest + 1024);

    const bool bAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    std::unique_ptr<heif_decoding_options, optionsFree> options(heif_decoding_options_alloc());
    // toQImage accepts 8-bit samples only, so deeper pictures have to be reduced during the
    // decode.
    if (options)
        options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    const heif_error error = heif_decode_image(
        handle, &decoded, heif_colorspace_RGB,
        bAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    const imagePtr decodedOwner(decoded);
    // Tested before the error, so that a decode given up by the caller is reported as aborted even
    // when it failed as well.
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    if (error.code != heif_error_Ok || !decoded)
        return failedWith(isMissingCodec(error) ? decodeFailure::missingDecoder
                                                : decodeFailure::corrupt);
    decodedImage result;
    result.image = toQImage(decoded, bAlpha, size);
    if (result.image.isNull())
        return failedWith(decodeFailure::corrupt);
    result.iccProfile = iccProfileOf(handle);
    return result;
}

decodedImage heifReader::decodeImage(const imageBytes &bytes, const decodeRequest &request) const
{
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    if (!bytes.data || kindOfHead(bytes.data, std::min(bytes.size, probeSize)) != kind)
        return failedWith(decodeFailure::notThisFormat);
    // Asked before the file is parsed, so a missing codec costs no further work and is reported as
    // such, not as damage.
    if (!heif_have_decoder_for_format(kind == heifKind::avif ? heif_compression_AV1
                                                             : heif_compression_HEVC))
        return failedWith(decodeFailure::missingDecoder);

    openedFile opened = openFile(bytes);
    if (opened.failure != decodeFailure::none)
        return failedWith(opened.failure);
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    heif_image_handle *primary = opened.primary.get();
    const QSize fullSize = uprightSizeOf(primary);
    if (!isSensibleSize(fullSize))
        return failedWith(decodeFailure::corrupt);

    decodedImage result;
    if (request.bThumbnail && request.longSide > 0) {
        if (const handlePtr thumbnail = coveringThumbnail(primary, request.longSide)) {
            result = decodeHandle(opened.context.get(), thumbnail.get(), request);
            result.bEmbedded = result.failure == decodeFailure::none;
            // An untagged thumbnail takes the primary's profile, so its colours are converted the
            // same way.
            if (result.bEmbedded && result.iccProfile.isEmpty())
                result.iccProfile = iccProfileOf(primary);
            // An abort must not fall through to the primary, which would start another decode the
            // caller no longer wants.
            if (result.failure == decodeFailure::aborted)
                return result;
        }
    }
    // A damaged thumbnail leaves the primary image to show.
    if (!result.bEmbedded)
        result = decodeHandle(opened.context.get(), primary, request);
    // fullSize describes the primary even when the image is a thumbnail, so a 320x240 preview of a
    // 4000x3000 picture reports 4000x3000.
    if (result.failure == decodeFailure::none)
        result.fullSize = fullSize;
    return result;
}

} // namespace

const formatReader &heifFormatReader()
{
    static const heifReader reader(heifKind::heic);
    return reader;
}

const formatReader &avifFormatReader()
{
    static const heifReader reader(heifKind::avif);
    return reader;
}
