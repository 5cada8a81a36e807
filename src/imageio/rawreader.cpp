#include "imageio/rawreader.h"

#include "imageio/imageio.h"
#include "imageio/uprightimage.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

bool startsWith(const unsigned char *head, std::size_t size, std::size_t at, const char *magic,
                std::size_t length)
{
    return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

enum class rawMagic {
    none,
    shared,  // TIFF's or a Phase One block: other formats may start so too
    distinct // only camera RAW files start so
};

rawMagic magicOf(const unsigned char *head, std::size_t size)
{
    if (!head)
        return rawMagic::none;
    if (startsWith(head, size, 0, "II*\0", 4) || startsWith(head, size, 0, "MM\0*", 4))
        return rawMagic::shared; // DNG, CR2, NEF, NRW, ARW, SR2, PEF, SRW, 3FR, ERF, KDC, IIQ
    static const char *const magics[] = {"IIRO", "IIRS", "MMOR", "IIU\0", "\0MRM", "FOVb"};
    for (const char *magic : magics)
        if (startsWith(head, size, 0, magic, 4))
            return rawMagic::distinct;
    if (startsWith(head, size, 4, "ftypcrx ", 8) ||
        startsWith(head, size, 0, "FUJIFILMCCD-RAW", 15))
        return rawMagic::distinct;
    // Phase One's block can start anywhere in the first 32 bytes.
    const std::size_t window = std::min<std::size_t>(size, 32);
    for (std::size_t at = 0; at + 4 <= window; ++at)
        if (startsWith(head, window, at, "IIII", 4) || startsWith(head, window, at, "MMMM", 4))
            return rawMagic::shared;
    return rawMagic::none;
}

uint64_t bigEndian(const unsigned char *at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

// LibRaw 0.20's CR3 parser loops for ever on a box shorter than its own
// header. Checks every box of the containers it descends into: each must
// hold its header and end within its parent.
bool hasSoundBoxes(const unsigned char *data, std::size_t size, int depth)
{
    static const char *const containers[] = {"moov", "trak", "mdia", "minf",
                                             "stbl", "dinf", "uuid"};
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 8)
            return false;
        uint64_t length = bigEndian(data + at, 4);
        std::size_t header = 8;
        if (length == 1) {
            if (size - at < 16)
                return false;
            length = bigEndian(data + at + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = size - at; // up to the end of the parent
        }
        if (length < header || length > size - at)
            return false;
        const unsigned char *type = data + at + 4;
        for (const char *container : containers) {
            if (std::memcmp(type, container, 4) != 0)
                continue;
            // A uuid box's 16-byte identifier precedes its boxes.
            const std::size_t skip = header + (std::memcmp(type, "uuid", 4) == 0 ? 16 : 0);
            if (depth >= 16 ||
                (skip <= length &&
                 !hasSoundBoxes(data + at + skip, std::size_t(length) - skip, depth + 1)))
                return false;
        }
        at += std::size_t(length);
    }
    return true;
}

// LibRaw's flip (bit 2 transposes, bit 1 mirrors rows, bit 0 columns) as
// the EXIF orientation that undoes it.
int orientationOfFlip(int flip)
{
    static const int orientations[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? orientations[flip] : 1;
}

std::size_t effectiveLimit(const decodeRequest &request)
{
    return request.memoryLimit != 0 ? request.memoryLimit : jpegMemoryLimit();
}

void ignoreDataError(void *, const char *, const int) {}
void ignoreMemoryError(void *, const char *, const char *) {}

bool isAborted(const decodeRequest &request)
{
    if (!request.abortCheck)
        return false;
    try {
        return request.abortCheck();
    } catch (...) {
        return true;
    }
}

// Non-zero makes LibRaw stop at its next stage.
int watchProgress(void *data, enum LibRaw_progress, int, int)
{
    return data && isAborted(*static_cast<const decodeRequest *>(data)) ? 1 : 0;
}

// One LibRaw object, silent, opened on the bytes; null when LibRaw does not
// take them as raw.
std::unique_ptr<LibRaw> openRaw(const imageBytes &bytes, std::size_t memoryLimit,
                                const decodeRequest *request)
{
    if (!isSafeForLibRaw(bytes.data, bytes.size))
        return nullptr;
    std::unique_ptr<LibRaw> raw;
    try {
        raw.reset(new LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    } catch (...) {
        return nullptr;
    }
    raw->set_dataerror_handler(ignoreDataError, nullptr);
    raw->set_memerror_handler(ignoreMemoryError, nullptr);
    if (request)
        raw->set_progress_handler(watchProgress, const_cast<decodeRequest *>(request));
    raw->imgdata.params.max_raw_memory_mb = unsigned(std::max<std::size_t>(1, memoryLimit >> 20));
    // LibRaw only reads the buffer.
    if (raw->open_buffer(const_cast<unsigned char *>(bytes.data), bytes.size) != LIBRAW_SUCCESS)
        return nullptr;
    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0)
        return nullptr;
    return raw;
}

QSize uprightSizeOf(const LibRaw &raw)
{
    const libraw_image_sizes_t &sizes = raw.imgdata.sizes;
    return (sizes.flip & 4) ? QSize(sizes.height, sizes.width) : QSize(sizes.width, sizes.height);
}

// A JPEG preview through the scaled JPEG path, at the smallest DCT scale
// whose longer side still reaches the request.
decodeFailure decodeJpegPreview(const unsigned char *data, std::size_t size,
                                const decodeRequest &request, QImage *image)
{
    try {
        JpegReaderHolder reader(openJpegData(data, size));
        reader->decompressor.out_color_space = JCS_RGB; // grey previews too
        reader->abortCheck = request.abortCheck;
        if (request.longSide <= 0 ||
            !chooseJpegScale(reader.get(), unsigned(request.longSide), unsigned(request.minSide)))
            setJpegScale(reader.get(), 1);
        const std::size_t width = reader->decompressor.output_width;
        const std::size_t height = reader->decompressor.output_height;
        if (width == 0 || height == 0)
            return decodeFailure::corrupt;
        if (width * height * 4 + jpegWorkingMemory(reader.get()) > effectiveLimit(request))
            return decodeFailure::tooLarge;
        QImage pixels(int(width), int(height), QImage::Format_RGB32);
        if (pixels.isNull())
            return decodeFailure::tooLarge;
        imagev2<unsigned char> target;
        adoptOpaqueBgrx(&target, uint32_t(width), uint32_t(height), pixels.bits());
        decodeJpeg(reader.release(), &target);
        *image = pixels;
        return decodeFailure::none;
    } catch (...) {
        return isAborted(request) ? decodeFailure::aborted : decodeFailure::corrupt;
    }
}

// An 8-bit bitmap preview of one or three colours, copied.
QImage copyBitmap(const libraw_processed_image_t &bitmap)
{
    if (bitmap.bits != 8 || (bitmap.colors != 1 && bitmap.colors != 3) ||
        std::size_t(bitmap.width) * bitmap.height * bitmap.colors > bitmap.data_size)
        return QImage();
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const unsigned char *in = bitmap.data;
    for (int y = 0; y < image.height(); ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, in += bitmap.colors)
            out[x] = bitmap.colors == 3 ? qRgb(in[0], in[1], in[2]) : qRgb(in[0], in[0], in[0]);
    }
    return image;
}

struct processedImageRelease
{
    void operator()(libraw_processed_image_t *image) const { LibRaw::dcraw_clear_mem(image); }
};
using processedImage = std::unique_ptr<libraw_processed_image_t, processedImageRelease>;

// A JPEG preview is read in place from the file's bytes: LibRaw's own
// unpack_thumb runs libjpeg with its default error manager, which prints, and
// exits the process on a damaged header.
decodeFailure decodeJpegInPlace(LibRaw *raw, const imageBytes &bytes, const decodeRequest &request,
                                QImage *image)
{
    const INT64 offset = raw->get_internal_data_pointer()->internal_data.toffset;
    const std::size_t length = raw->imgdata.thumbnail.tlength;
    if (offset < 0 || std::size_t(offset) >= bytes.size || length < 4 ||
        length > bytes.size - std::size_t(offset))
        return decodeFailure::corrupt;
    const unsigned char *jpeg = bytes.data + offset;
    if (jpeg[0] == 0xFF && jpeg[1] == 0xD8)
        return decodeJpegPreview(jpeg, length, request, image);
    // Some cameras leave the start marker out, as LibRaw knows.
    QByteArray patched(reinterpret_cast<const char *>(jpeg), int(length));
    patched[0] = char(0xFF);
    patched[1] = char(0xD8);
    return decodeJpegPreview(reinterpret_cast<const unsigned char *>(patched.constData()), length,
                             request, image);
}

decodeFailure decodePreview(LibRaw *raw, const imageBytes &bytes, const decodeRequest &request,
                            QImage *image)
{
    // A JPEG preview's own header gives its size; the JPEG path checks it.
    if (raw->is_jpeg_thumb())
        return decodeJpegInPlace(raw, bytes, request, image);
    const libraw_thumbnail_t &thumbnail = raw->imgdata.thumbnail;
    const std::size_t limit = effectiveLimit(request);
    if (thumbnail.tlength > limit || std::size_t(thumbnail.twidth) * thumbnail.theight * 4 > limit)
        return decodeFailure::tooLarge;
    const int status = raw->unpack_thumb();
    if (status == LIBRAW_CANCELLED_BY_CALLBACK || isAborted(request))
        return decodeFailure::aborted;
    if (status != LIBRAW_SUCCESS || !thumbnail.thumb ||
        thumbnail.tformat != LIBRAW_THUMBNAIL_BITMAP)
        return decodeFailure::corrupt;
    int error = 0;
    processedImage bitmap(raw->dcraw_make_mem_thumb(&error));
    if (!bitmap)
        return decodeFailure::corrupt;
    *image = copyBitmap(*bitmap);
    return image->isNull() ? decodeFailure::corrupt : decodeFailure::none;
}

// Develops the mosaic; LibRaw turns the result itself.
decodeFailure develop(LibRaw *raw, const decodeRequest &request, QImage *image)
{
    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    const int longer = std::max<int>(sizes.width, sizes.height);
    const bool bHalf = request.longSide > 0 && longer / 2 >= request.longSide &&
                       std::min<int>(sizes.width, sizes.height) / 2 >= request.minSide;
    const std::size_t divisor = bHalf ? 4 : 1;
    const std::size_t pixels = std::size_t(sizes.width) * sizes.height / divisor;
    // The mosaic (one sample a pixel, four without a colour filter array),
    // LibRaw's four-channel working image, its output and ours.
    const std::size_t rawSampleBytes = raw->imgdata.idata.filters != 0 ? 2 : 8;
    const std::size_t needed =
        std::size_t(sizes.raw_width) * sizes.raw_height * rawSampleBytes + pixels * (8 + 3 + 4);
    if (needed > effectiveLimit(request))
        return decodeFailure::tooLarge;
    // These decoders run libjpeg with its default error manager, which exits
    // the process on damaged data.
    const char *decoder = raw->unpack_function_name();
    if (decoder && (std::strstr(decoder, "lossy_dng") || std::strstr(decoder, "kodak_jpeg")))
        return decodeFailure::corrupt;
    raw->imgdata.params.half_size = bHalf ? 1 : 0;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    int status = raw->unpack();
    if (status == LIBRAW_SUCCESS && !isAborted(request))
        status = raw->dcraw_process();
    if (status == LIBRAW_CANCELLED_BY_CALLBACK || isAborted(request))
        return decodeFailure::aborted;
    if (status != LIBRAW_SUCCESS)
        return decodeFailure::corrupt;
    int error = 0;
    processedImage developed(raw->dcraw_make_mem_image(&error));
    if (!developed || developed->type != LIBRAW_IMAGE_BITMAP)
        return decodeFailure::corrupt;
    *image = copyBitmap(*developed);
    return image->isNull() ? decodeFailure::corrupt : decodeFailure::none;
}

class rawReader : public formatReader
{
public:
    const char *formatName() const override { return "RAW"; }

    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return magicOf(head, std::min(size, probeSize)) != rawMagic::none;
    }

    bool readHeader(const imageBytes &bytes, imageHeader *header) const override
    {
        const std::unique_ptr<LibRaw> raw = openRaw(bytes, jpegMemoryLimit(), nullptr);
        if (!raw || !header)
            return false;
        const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
        header->storedSize = QSize(sizes.width, sizes.height);
        header->uprightSize = uprightSizeOf(*raw);
        header->orientation = orientationOfFlip(sizes.flip);
        return true;
    }

    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override
    {
        decodedImage result;
        const std::unique_ptr<LibRaw> raw = openRaw(bytes, effectiveLimit(request), &request);
        if (!raw) {
            // A file that can only be camera RAW is damaged when LibRaw refuses it.
            const bool bDistinct =
                bytes.data &&
                magicOf(bytes.data, std::min(bytes.size, probeSize)) == rawMagic::distinct;
            result.failure = isAborted(request) ? decodeFailure::aborted
                             : bDistinct        ? decodeFailure::corrupt
                                                : decodeFailure::notThisFormat;
            return result;
        }
        result.fullSize = uprightSizeOf(*raw);
        const libraw_thumbnail_t &thumbnail = raw->imgdata.thumbnail;
        if (thumbnail.tlength > 0) {
            result.bEmbedded = true;
            result.failure = decodePreview(raw.get(), bytes, request, &result.image);
            if (result.failure == decodeFailure::none) {
                // The camera's flip wins over any orientation inside the preview,
                // which the JPEG path does not apply.
                result.image =
                    uprightImageOrNull(result.image, orientationOfFlip(raw->imgdata.sizes.flip));
                if (result.image.isNull())
                    result.failure = decodeFailure::tooLarge;
            }
        } else {
            result.bNoPreview = true;
            result.failure = develop(raw.get(), request, &result.image);
        }
        if (result.failure != decodeFailure::none)
            result.image = QImage();
        return result;
    }
};

} // namespace

const formatReader &rawFormatReader()
{
    static const rawReader reader;
    return reader;
}

bool isSafeForLibRaw(const unsigned char *data, std::size_t size)
{
    if (!data || size == 0 || magicOf(data, size) == rawMagic::none)
        return false;
    return !startsWith(data, size, 4, "ftypcrx ", 8) || hasSoundBoxes(data, size, 0);
}
