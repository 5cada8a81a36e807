#include "imageio/imageio.h"

#include "analysis/imageerror.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// libjpeg is C: a C++ exception must not unwind through its frames. Its error
// exit therefore longjmps back to a setjmp in one of the small functions
// below. Those functions hold only trivially destructible locals between
// setjmp and any libjpeg call, and report failure by returning false; their
// C++ callers then release the reader once and throw.

namespace {

const char *const moduleName = "imageio";

// Files up to this size are decoded from memory, which is measurably faster
// than libjpeg's stdio source; larger ones are streamed from the file.
constexpr long maxInMemoryFile = 256L * 1024 * 1024;

std::atomic<std::size_t> memoryLimit{512u * 1024 * 1024};
std::atomic<int> scanLimit{1000};

[[noreturn]] void jumpOnError(j_common_ptr info)
{
    JpegErrorManager *errors = reinterpret_cast<JpegErrorManager *>(info->err);
    std::longjmp(errors->jump, 1);
}

// libjpeg would print the first warning of every corrupt file to standard
// error; the count is all that is kept.
void countMessage(j_common_ptr info, int level)
{
    if (level < 0)
        ++info->err->num_warnings;
}

void dropMessage(j_common_ptr) {}

void watchProgress(j_common_ptr info)
{
    const JpegProgress *progress = reinterpret_cast<const JpegProgress *>(info->progress);
    const j_decompress_ptr decompressor = reinterpret_cast<j_decompress_ptr>(info);
    bool bStop = decompressor->input_scan_number > progress->scanLimit;
    if (!bStop && progress->abortCheck && *progress->abortCheck) {
        try {
            bStop = (*progress->abortCheck)();
        } catch (...) {
            bStop = true;
        }
    }
    if (bStop)
        jumpOnError(info); // libjpeg's memory is released by the reader's owner
}

// Opens path; files of ordinary size are read whole into reader->data.
bool openSource(JpegReader *reader, const char *path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    const off_t size = status.st_size;
    if (size > maxInMemoryFile) {
        reader->file = ::fdopen(fd, "rb");
        if (!reader->file)
            ::close(fd);
        return reader->file != nullptr;
    }
    reader->data = static_cast<unsigned char *>(std::malloc(size > 0 ? std::size_t(size) : 1));
    const bool bRead = reader->data && readFully(fd, reader->data, std::size_t(size));
    ::close(fd);
    reader->size = std::size_t(size);
    return bRead;
}

bool readHeader(JpegReader *reader)
{
    jpeg_decompress_struct *info = &reader->decompressor;
    info->err = jpeg_std_error(&reader->errors.standard);
    reader->errors.standard.error_exit = jumpOnError;
    reader->errors.standard.emit_message = countMessage;
    reader->errors.standard.output_message = dropMessage;
    if (setjmp(reader->errors.jump))
        return false;
    // Destroying a decompressor whose creation failed half-way is safe: its
    // memory manager pointer is still null then.
    reader->bCreated = true;
    jpeg_create_decompress(info);
    // Without a backing store libjpeg fails a request beyond this cap before
    // allocating it.
    info->mem->max_memory_to_use = long(std::min<std::size_t>(jpegMemoryLimit(), LONG_MAX));
    reader->progress.standard.progress_monitor = watchProgress;
    reader->progress.abortCheck = &reader->abortCheck;
    reader->progress.scanLimit = jpegScanLimit();
    info->progress = &reader->progress.standard;
    if (reader->data)
        jpeg_mem_src(info, reader->data, static_cast<unsigned long>(reader->size));
    else
        jpeg_stdio_src(info, reader->file);
    // The EXIF segment carries the orientation; one segment is at most 64 KB.
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    // APP2 carries the embedded colour profile, split over several segments.
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(info, TRUE);
    return true;
}

// What the coefficient buffer of a multi-scan image takes: libjpeg keeps the
// whole image's coefficients then, rounded up to whole MCUs per component.
std::size_t coefficientBytes(const jpeg_decompress_struct &info)
{
    std::size_t bytes = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info &component = info.comp_info[i];
        const auto roundUp = [](std::size_t count, std::size_t step) {
            return step > 0 ? (count + step - 1) / step * step : count;
        };
        const std::size_t columns =
            roundUp(component.width_in_blocks, std::size_t(component.h_samp_factor));
        const std::size_t rows =
            roundUp(component.height_in_blocks, std::size_t(component.v_samp_factor));
        bytes += columns * rows * sizeof(JBLOCK);
    }
    return bytes;
}

bool workingMemory(JpegReader *reader, std::size_t *bytes)
{
    if (setjmp(reader->errors.jump))
        return false;
    *bytes = jpeg_has_multiple_scans(&reader->decompressor) ? coefficientBytes(reader->decompressor)
                                                             : 0;
    return true;
}

// Counts start-of-scan markers, walking marker segments and the entropy-coded
// data between them as libjpeg does; stops counting past limit.
int countScans(const unsigned char *data, std::size_t size, int limit)
{
    std::size_t at = 2; // after SOI
    int scans = 0;
    while (at + 1 < size && scans <= limit) {
        if (data[at] != 0xFF) {
            ++at; // garbage between segments; libjpeg skips it too
            continue;
        }
        const unsigned char marker = data[at + 1];
        at += 2;
        if (marker == 0xFF) {
            --at; // fill byte
            continue;
        }
        if (marker == 0xD9) // EOI
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length field
        if (at + 1 >= size)
            break;
        const std::size_t length = (std::size_t(data[at]) << 8) | data[at + 1];
        at += length;
        if (marker != 0xDA)
            continue;
        ++scans;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte) or
        // a restart marker; anything else starts the next segment.
        while (at + 1 < size) {
            const void *next = std::memchr(data + at, 0xFF, size - at);
            if (!next)
                return scans;
            at = std::size_t(static_cast<const unsigned char *>(next) - data);
            if (at + 1 >= size)
                return scans;
            const unsigned char following = data[at + 1];
            if (following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                at += 2;
                continue;
            }
            break;
        }
    }
    return scans;
}

// denominator 0 leaves the scale as it is.
bool readIccProfile(JpegReader *reader, JOCTET **profile, unsigned *length)
{
    if (setjmp(reader->errors.jump))
        return false;
    return jpeg_read_icc_profile(&reader->decompressor, profile, length);
}

bool calcOutputSize(JpegReader *reader, unsigned denominator)
{
    if (setjmp(reader->errors.jump))
        return false;
    if (denominator != 0) {
        reader->decompressor.scale_num = 1;
        reader->decompressor.scale_denom = denominator;
    }
    jpeg_calc_output_dimensions(&reader->decompressor);
    return true;
}

struct RowTarget
{
    unsigned char *origin; // pixel (0, 0) of the target
    std::size_t rowStride; // bytes from one target row to the next
    unsigned bytesPerPixel;
    unsigned leadingSkip;
    unsigned channels;
    bool bBgr;
    bool bDirect; // libjpeg writes straight into the target rows
};

// Copies one decoded row into the target, reordering to BGR and passing over
// the skip bytes. Locals only, so the compiler keeps everything in registers.
void copyRow(const unsigned char *in, unsigned char *out, JDIMENSION width, const RowTarget target,
             std::size_t sampleBytes)
{
    const unsigned channels = target.channels;
    const unsigned step = target.bytesPerPixel;
    if (step == channels && !target.bBgr) {
        std::memcpy(out, in, sampleBytes);
        return;
    }
    out += target.leadingSkip;
    if (channels == 3 && target.bBgr && step == 4) { // the thumbnail's RGB32 layout
        for (JDIMENSION x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    } else if (channels == 3 && target.bBgr) {
        for (JDIMENSION x = 0; x < width; ++x, in += 3, out += step) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    } else {
        for (JDIMENSION x = 0; x < width; ++x, in += channels, out += step)
            std::memcpy(out, in, channels);
    }
}

bool readRows(JpegReader *reader, const RowTarget *target)
{
    jpeg_decompress_struct *info = &reader->decompressor;
    if (setjmp(reader->errors.jump))
        return false;
    jpeg_start_decompress(info);

    const JDIMENSION width = info->output_width;
    const int rowsPerCall = std::max(1, std::min(info->rec_outbuf_height, 16));
    JSAMPROW rows[16];
    JSAMPARRAY scratch = nullptr;
    if (!target->bDirect) {
        // Pool memory of the decompressor: freed with it, also after a jump.
        scratch = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                             width * JDIMENSION(info->output_components),
                                             JDIMENSION(rowsPerCall));
    }
    const std::size_t sampleBytes = std::size_t(width) * unsigned(info->output_components);

    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const int wanted =
            int(std::min<JDIMENSION>(JDIMENSION(rowsPerCall), info->output_height - first));
        for (int i = 0; i < wanted; ++i)
            rows[i] = target->bDirect ? target->origin + (first + JDIMENSION(i)) * target->rowStride
                                      : scratch[i];
        const JDIMENSION got = jpeg_read_scanlines(info, rows, JDIMENSION(wanted));
        if (target->bDirect)
            continue;
        for (JDIMENSION i = 0; i < got; ++i)
            copyRow(scratch[i], target->origin + (first + i) * target->rowStride, width, *target,
                    sampleBytes);
    }
    return true;
}

// The handlers are process-wide and the decode threads make guards at the
// same time: the count and the saved handlers change only under this lock.
std::mutex tiffGuardLock;
int tiffGuardCount = 0;
TIFFErrorHandler savedTiffWarningHandler = nullptr;
TIFFErrorHandler savedTiffErrorHandler = nullptr;

} // namespace

std::size_t jpegMemoryLimit()
{
    return memoryLimit.load(std::memory_order_relaxed);
}

void setJpegMemoryLimit(std::size_t bytes)
{
    memoryLimit.store(bytes, std::memory_order_relaxed);
}

int jpegScanLimit()
{
    return scanLimit.load(std::memory_order_relaxed);
}

void setJpegScanLimit(int scans)
{
    scanLimit.store(scans, std::memory_order_relaxed);
}

bool readFully(int fd, unsigned char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

int openRegularFile(const char *path)
{
    if (!path)
        return -1;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool jpegExceedsLimits(const unsigned char *data, std::size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    JpegReader *reader;
    try {
        reader = openJpegData(data, size);
    } catch (...) {
        return false;
    }
    JpegReaderHolder holder(reader);
    std::size_t bytes = 0;
    if (!workingMemory(reader, &bytes))
        return false;
    const int limit = jpegScanLimit();
    return bytes > jpegMemoryLimit() || countScans(data, size, limit) > limit;
}

std::size_t jpegWorkingMemory(const JpegReader *reader)
{
    if (!reader)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    std::size_t bytes = 0;
    if (!workingMemory(const_cast<JpegReader *>(reader), &bytes))
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "bad state");
    return bytes;
}

JpegReader *openJpeg(const char *path)
{
    if (!path)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    JpegReader *reader = new (std::nothrow) JpegReader;
    if (!reader)
        throw imageError(imageError::OutOfMemory, moduleName, __LINE__);
    std::memset(&reader->decompressor, 0, sizeof reader->decompressor);
    if (!openSource(reader, path)) {
        closeJpeg(reader);
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "cannot read file");
    }
    if (!readHeader(reader)) {
        closeJpeg(reader);
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "bad header");
    }
    return reader;
}

JpegReader *openJpegData(const unsigned char *data, std::size_t size)
{
    if (!data)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    JpegReader *reader = new (std::nothrow) JpegReader;
    if (!reader)
        throw imageError(imageError::OutOfMemory, moduleName, __LINE__);
    std::memset(&reader->decompressor, 0, sizeof reader->decompressor);
    reader->bOwnsData = false;
    reader->data = const_cast<unsigned char *>(data); // libjpeg only reads it
    reader->size = size;
    if (!readHeader(reader)) {
        closeJpeg(reader);
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "bad header");
    }
    return reader;
}

bool chooseJpegScale(JpegReader *reader, unsigned maxSide, unsigned minSide)
{
    if (!reader)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    const unsigned width = reader->decompressor.image_width;
    const unsigned height = reader->decompressor.image_height;
    const unsigned longer = std::max(width, height);
    const unsigned shorter = std::min(width, height);

    unsigned denominator = 0; // no reduction needed
    if (!(maxSide >= longer && shorter >= minSide)) {
        const double ratio = double(longer) / double(maxSide);
        denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
        if (minSide != 0) {
            if (denominator == 1)
                return false;
            while (denominator > 1 && double(shorter) / double(denominator) < double(minSide))
                denominator /= 2;
            if (denominator == 1)
                return false;
        }
    }
    // The output size is needed by every caller, also when the scale stays.
    if (!calcOutputSize(reader, denominator))
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "cannot scale");
    return true;
}

bool readJpegIccProfile(JpegReader *reader, std::vector<unsigned char> *profile)
{
    if (!reader || !profile)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    profile->clear();
    JOCTET *data = nullptr;
    unsigned length = 0;
    const bool bRead = readIccProfile(reader, &data, &length);
    if (bRead && data)
        profile->assign(data, data + length);
    std::free(data); // libjpeg allocates the joined profile with malloc
    return bRead && !profile->empty();
}

void setJpegScale(JpegReader *reader, unsigned denominator)
{
    if (!reader || (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8))
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    if (!calcOutputSize(reader, denominator))
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "cannot scale");
}

void decodeJpeg(JpegReader *reader, imagev2<unsigned char> *target)
{
    if (!reader)
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    if (!target) {
        closeJpeg(reader);
        throw imageError(imageError::BadParameter, moduleName, __LINE__);
    }
    if (!calcOutputSize(reader, 0)) {
        closeJpeg(reader);
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "cannot scale");
    }
    const jpeg_decompress_struct &info = reader->decompressor;
    const uint32_t width = info.output_width;
    const uint32_t height = info.output_height;
    const uint32_t components = uint32_t(info.output_components);

    if (target->isCreated()) {
        // Three samples must say their order; four (libjpeg's BGRX-style
        // outputs) are taken byte for byte as libjpeg writes them.
        const bool bOrdered = components == 4 || target->isRgb() || target->isBgr();
        if (target->width() != width || target->height() != height ||
            target->channels() != components || !bOrdered) {
            closeJpeg(reader);
            throw imageError(imageError::BadParameter, moduleName, __LINE__, "target layout");
        }
    } else {
        try {
            target->create(width, height, components);
        } catch (...) {
            closeJpeg(reader);
            throw imageError(imageError::JpegFailed, moduleName, __LINE__, "no target");
        }
    }

    RowTarget rows;
    rows.origin = target->origin();
    rows.rowStride = target->rowStride();
    rows.bytesPerPixel = target->bytesPerPixel();
    rows.leadingSkip = target->leadingSkip();
    rows.channels = target->channels();
    rows.bBgr = target->isBgr();
    rows.bDirect = !rows.bBgr && target->border() == 0 && target->leadingSkip() == 0 &&
                   target->trailingSkip() == 0 && !target->roiIsPartial();

    const bool bDecoded = readRows(reader, &rows);
    closeJpeg(reader);
    if (!bDecoded)
        throw imageError(imageError::JpegFailed, moduleName, __LINE__, "decoding failed");
}

void closeJpeg(JpegReader *reader)
{
    if (!reader)
        return;
    if (reader->bCreated)
        jpeg_destroy_decompress(&reader->decompressor);
    if (reader->file)
        std::fclose(reader->file);
    if (reader->bOwnsData)
        std::free(reader->data);
    delete reader;
}

void adoptOpaqueBgrx(imagev2<unsigned char> *target, uint32_t width, uint32_t height,
                     unsigned char *pixels)
{
    target->create(width, height, 4, 0, 0, 0, true, pixels);
    // Filled once as the alpha channel, then left alone by the decode.
    target->setLeadingSkip(3);
    const unsigned char opaque = 255;
    target->fillPixels(&opaque);
    target->setLeadingSkip(0);
    target->setTrailingSkip(1);
    target->setChannelLayout(imagev2<unsigned char>::Bgr);
}

TiffHandlerGuard::TiffHandlerGuard()
{
    std::lock_guard<std::mutex> locker(tiffGuardLock);
    if (tiffGuardCount++ == 0) {
        savedTiffWarningHandler = TIFFSetWarningHandler(nullptr);
        savedTiffErrorHandler = TIFFSetErrorHandler(nullptr);
    }
}

TiffHandlerGuard::~TiffHandlerGuard()
{
    std::lock_guard<std::mutex> locker(tiffGuardLock);
    if (--tiffGuardCount == 0) {
        TIFFSetWarningHandler(savedTiffWarningHandler);
        TIFFSetErrorHandler(savedTiffErrorHandler);
    }
}
