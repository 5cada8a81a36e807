/*
 * Reads TIFF pictures from a byte buffer through libtiff's client callbacks, which present the
 * buffer as a read-only file. Both reading a header and decoding check the four-byte magic, open a
 * handle, turn camera files away and only then take size and orientation from the first page.
 * Decoding goes on to pick the smallest page that covers the request, reads it in bands and turns
 * it upright last. All steps share libtiff's current directory, so what describes the first page
 * must be read before the page search moves it. The memorySource sits on the caller's stack and
 * must outlive the handle that points to it.
 */
#include "imageio/tiffreader.h"

#include "imageio/uprightimage.h"

#include "imageio/imageio.h"

#include <QTransform>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Directories looked at for pyramid levels and camera marks; a hostile chain
// of thousands must not make a probe slow.
constexpr int maxDirectories = 64;

// The first two marks are classic TIFF, the last two BigTIFF, each in both byte orders. They
// contain a zero byte, so they are compared as memory, not as strings.
bool hasTiffMagic(const unsigned char *head, std::size_t size)
{
    if (!head || size < 4)
        return false;
    return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
           std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0;
}

// The state behind one open handle: borrowed bytes, never freed here, and the read position, which
// a seek may leave past the end.
struct memorySource
{
    const unsigned char *data;
    toff_t size;
    toff_t at;
};

// Reads what is left when less than wanted remains: with 100 bytes and the position at 90, a
// request for 32 copies 10 and the next one returns 0. The position is compared before the
// subtraction because toff_t is unsigned and a position past the end would wrap to a huge count.
tmsize_t readSource(thandle_t handle, void *buffer, tmsize_t wanted)
{
    memorySource *source = static_cast<memorySource *>(handle);
    if (wanted <= 0 || source->at >= source->size)
        return 0;
    const toff_t count = std::min<toff_t>(toff_t(wanted), source->size - source->at);
    std::memcpy(buffer, source->data + source->at, std::size_t(count));
    source->at += count;
    return tmsize_t(count);
}

// Reporting no bytes written makes a write count as failed; the handle is opened with mode "r"
// anyway.
tmsize_t refuseWrite(thandle_t, void *, tmsize_t)
{
    return 0;
}

// A negative offset arrives as a wrapped unsigned value, and the unsigned addition wraps it back:
// -8 from the end of 100 bytes gives 92.
toff_t seekSource(thandle_t handle, toff_t offset, int whence)
{
    memorySource *source = static_cast<memorySource *>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = source->at;
    else if (whence == SEEK_END)
        base = source->size;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // A position past the end only makes the next read come back empty.
    source->at = base + offset;
    return source->at;
}

// Nothing to release: the bytes belong to the caller. Zero means success.
int closeSource(thandle_t)
{
    return 0;
}

toff_t sizeOfSource(thandle_t handle)
{
    return static_cast<memorySource *>(handle)->size;
}

// The bytes are already in memory: libtiff reads them in place. Without a
// mapping libtiff 4.5.0 refuses uncompressed tiles ("Invalid tile byte count").
int mapSource(thandle_t handle, void **base, toff_t *size)
{
    const memorySource *source = static_cast<const memorySource *>(handle);
    *base = const_cast<unsigned char *>(source->data); // opened read-only
    *size = source->size;
    // Non-zero tells libtiff that the mapping succeeded.
    return 1;
}

void unmapNothing(thandle_t, void *, toff_t) {}

// The non-zero result also keeps libtiff from passing the message on to its process-wide handlers.
int dropMessage(TIFF *, void *, const char *, const char *, va_list)
{
    return 1; // handled: nothing printed
}

struct tiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using tiffHandle = std::unique_ptr<TIFF, tiffCloser>;

// Null when the options cannot be allocated or libtiff refuses the bytes. The handle keeps the
// source pointer for its callbacks.
tiffHandle openTiff(memorySource *source, std::size_t memoryLimit)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // This caps each single allocation, not their sum. The minimum keeps a huge limit from turning
    // negative in the signed tmsize_t.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, tmsize_t(std::min<std::size_t>(memoryLimit, std::size_t(TIFF_TMSIZE_T_MAX))));
    TIFFOpenOptionsSetErrorHandlerExtR(options, dropMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropMessage, nullptr);
    tiffHandle tiff(TIFFClientOpenExt("memory", "r", source, readSource, refuseWrite, seekSource,
                                      closeSource, sizeOfSource, mapSource, unmapNothing, options));
    // libtiff takes over the settings while opening, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

std::size_t effectiveLimit(const decodeRequest &request)
{
    return request.memoryLimit != 0 ? request.memoryLimit : jpegMemoryLimit();
}

// A callback that throws counts as a request to stop, so its exception does not travel through the
// decoder.
bool askAbort(const decodeRequest &request)
{
    if (!request.abortCheck)
        return false;
    try {
        return request.abortCheck();
    } catch (...) {
        return true;
    }
}

// Returns a copy because the array belongs to libtiff and is lost once another directory is read,
// which the callers do while walking the offsets. A count of 1000 is cut to 64.
std::vector<uint64_t> subDirectories(TIFF *tiff)
{
    uint16_t count = 0;
    uint64_t *offsets = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) || !offsets)
        return {};
    return std::vector<uint64_t>(offsets, offsets + std::min<int>(count, maxDirectories));
}

bool isCameraDirectory(TIFF *tiff)
{
    uint16_t photometric = 0;
    return TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) &&
           (photometric == 32803 || photometric == 34892); // CFA, LinearRaw
}

// DNG and camera RAW: a DNG version, Canon's CR2 mark, or a colour filter
// mosaic in the first page or its SubIFDs. Leaves the first page current.
bool isCameraFile(TIFF *tiff, const memorySource &source)
{
    if (source.size >= 10 && std::memcmp(source.data + 8, "CR", 2) == 0)
        return true;
    void *version = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_DNGVERSION, &version) || isCameraDirectory(tiff))
        return true;
    bool bCamera = false;
    for (uint64_t offset : subDirectories(tiff)) {
        // An offset that does not open as a directory is skipped; it does not make the file a
        // camera file.
        if (TIFFSetSubDirectory(tiff, offset) && isCameraDirectory(tiff)) {
            bCamera = true;
            break;
        }
    }
    // The loop may have left a SubIFD current, while the callers read the first page's size and
    // orientation next.
    TIFFSetDirectory(tiff, 0);
    return bCamera;
}

// A missing tag leaves its side 0 and gives an invalid size. The bound of 2^30 a side keeps the
// casts to int in range and lets the product of both sides fit 64 bits.
QSize directorySize(TIFF *tiff)
{
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > 1u << 30 || height > 1u << 30)
        return QSize();
    return QSize(int(width), int(height));
}

// Compares longer with longer and shorter with shorter side, so a page that is still to be turned
// gives the same answer. For longSide 256 and minSide 100, 300x120 covers and 300x90 does not.
bool covers(const QSize &size, const decodeRequest &request)
{
    return std::max(size.width(), size.height()) >= request.longSide &&
           std::min(size.width(), size.height()) >= request.minSide;
}

// The offset of the smallest reduced page that still covers the request
// (its SubIFDs, or the following pages marked reduced); 0 for the first page.
uint64_t chooseDirectory(TIFF *tiff, const QSize &fullSize, const decodeRequest &request)
{
    if (request.longSide <= 0)
        return 0;
    // Must come before the loop below, which moves away from the first page and so from its SubIFD
    // list.
    std::vector<uint64_t> candidates = subDirectories(tiff);
    for (int i = 0; i < maxDirectories && TIFFReadDirectory(tiff); ++i) {
        uint32_t kind = 0;
        if (TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE))
            candidates.push_back(TIFFCurrentDirOffset(tiff));
    }
    uint64_t chosen = 0;
    // Starting from the full size means that only a strictly smaller page can win. With a first
    // page of 8000x6000, reduced pages of 4000x3000, 2000x1500 and 1000x750 and a longSide of
    // 1500, the 2000x1500 page is chosen.
    QSize chosenSize = fullSize;
    for (uint64_t offset : candidates) {
        if (!TIFFSetSubDirectory(tiff, offset))
            continue;
        const QSize size = directorySize(tiff);
        if (size.isValid() && covers(size, request) &&
            qint64(size.width()) * size.height() <
                qint64(chosenSize.width()) * chosenSize.height()) {
            chosen = offset;
            chosenSize = size;
        }
    }
    // The handle may now stand on any candidate, so the caller has to select the chosen page
    // itself.
    return chosen;
}

// Frees what TIFFRGBAImageBegin allocated inside the structure; the structure itself is a local of
// readPixels.
struct rgbaImageEnd
{
    void operator()(TIFFRGBAImage *image) const { TIFFRGBAImageEnd(image); }
};

// The current page as stored (top row first), band after band with the
// abort check between them.
decodeFailure readPixels(TIFF *tiff, const decodeRequest &request, QImage *image)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message))
        return decodeFailure::corrupt;
    TIFFRGBAImage rgba;
    std::memset(&rgba, 0, sizeof rgba);
    // The 0 asks libtiff to carry on after a read error, so one damaged strip need not cost the
    // whole picture.
    if (!TIFFRGBAImageBegin(&rgba, tiff, 0, message))
        return decodeFailure::corrupt;
    const std::unique_ptr<TIFFRGBAImage, rgbaImageEnd> ender(&rgba);
    // Orientation is applied afterwards, whole; libtiff would only mirror.
    rgba.orientation = ORIENTATION_TOPLEFT;
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const bool bAlpha = rgba.alpha != 0;
    // libtiff hands out associated alpha, R in the lowest byte.
    QImage pixels(int(rgba.width), int(rgba.height),
                  bAlpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    // The raster is filled as one unbroken run of 32-bit pixels, so rows with padding would shift
    // the picture.
    if (pixels.isNull() || pixels.bytesPerLine() != qsizetype(rgba.width) * 4)
        return decodeFailure::tooLarge;
    // Whole strips or tile rows a band, about 64 rows at least: a band that
    // ends inside a strip would make libtiff decode that strip again.
    uint32_t unit = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    // ROWSPERSTRIP defaults to the largest 32-bit value, which becomes the page height here; the
    // lower bound keeps 0 out of the division below. A unit of 16 then gives bands of 64 rows, one
    // of 100 bands of 100.
    unit = std::clamp<uint32_t>(unit, 1, rgba.height);
    const uint32_t band = unit * std::max<uint32_t>(1, 64 / unit);
    uint32_t *raster = reinterpret_cast<uint32_t *>(pixels.bits());
    for (uint32_t top = 0; top < rgba.height; top += band) {
        if (askAbort(request))
            return decodeFailure::aborted;
        // The last band takes what is left: 200 rows in bands of 64 are read as 64, 64, 64 and 8.
        const uint32_t rows = std::min<uint32_t>(band, rgba.height - top);
        // Selects the first row to read from the page; the place to write it is moved separately,
        // through the raster pointer.
        rgba.row_offset = int(top);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster + std::size_t(top) * rgba.width, rgba.width, rows))
            return decodeFailure::corrupt;
    }
    // ARGB32 holds straight alpha, so this also takes the premultiplication out of the colours.
    pixels.convertTo(bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    *image = pixels;
    return image->isNull() ? decodeFailure::tooLarge : decodeFailure::none;
}

// A missing tag, or a value outside 1 to 8, counts as 1, upright.
int orientationOf(TIFF *tiff)
{
    uint16_t orientation = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Orientations 5 to 8 swap the axes: 4000x3000 stored with orientation 6 is 3000x4000 upright.
QSize uprightSize(const QSize &stored, int orientation)
{
    return orientation >= 5 ? stored.transposed() : stored;
}

// Copies the profile, since libtiff's own memory for it does not survive a change of directory.
QByteArray iccProfileOf(TIFF *tiff)
{
    uint32_t length = 0;
    void *data = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) || !data || length == 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), int(length));
}

class tiffReader : public formatReader
{
public:
    const char *formatName() const override { return "TIFF"; }

    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return hasTiffMagic(head, size);
    }

    bool readHeader(const imageBytes &bytes, imageHeader *header) const override
    {
        if (!header || !hasTiffMagic(bytes.data, bytes.size))
            return false;
        const TiffHandlerGuard quiet;
        memorySource source{bytes.data, toff_t(bytes.size), 0};
        const tiffHandle tiff = openTiff(&source, jpegMemoryLimit());
        if (!tiff || isCameraFile(tiff.get(), source))
            return false;
        const QSize stored = directorySize(tiff.get());
        if (!stored.isValid())
            return false;
        // The header is filled only once every check has passed, so a false result leaves it
        // untouched.
        header->storedSize = stored;
        header->orientation = orientationOf(tiff.get());
        header->uprightSize = uprightSize(stored, header->orientation);
        return true;
    }

    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override
    {
        decodedImage result;
        result.failure = decodeFailure::notThisFormat;
        if (!hasTiffMagic(bytes.data, bytes.size))
            return result;
        // Declared before the handle, so it is still in place when the handle is closed.
        const TiffHandlerGuard quiet;
        memorySource source{bytes.data, toff_t(bytes.size), 0};
        const tiffHandle tiff = openTiff(&source, effectiveLimit(request));
        // From here on a plain return of the result means corrupt, unless a branch sets another
        // failure.
        result.failure = decodeFailure::corrupt;
        if (!tiff)
            return result;
        if (isCameraFile(tiff.get(), source)) {
            result.failure = decodeFailure::notThisFormat;
            return result;
        }
        const QSize stored = directorySize(tiff.get());
        if (!stored.isValid())
            return result;
        const int orientation = orientationOf(tiff.get());
        // The size reported is the first page's, even when a reduced page supplies the pixels.
        result.fullSize = uprightSize(stored, orientation);
        result.iccProfile = iccProfileOf(tiff.get());
        const uint64_t chosen = chooseDirectory(tiff.get(), stored, request);
        // The first page must be selected again too, because the search may have left another one
        // current.
        const bool bPage =
            chosen != 0 ? TIFFSetSubDirectory(tiff.get(), chosen) : TIFFSetDirectory(tiff.get(), 0);
        if (!bPage)
            return result;
        result.bEmbedded = chosen != 0;
        const QSize size = directorySize(tiff.get());
        // Checks the page about to be read, at four bytes a pixel, so a huge first page can still
        // be served from a small reduced one.
        if (!size.isValid() ||
            std::size_t(size.width()) * std::size_t(size.height()) * 4 > effectiveLimit(request)) {
            result.failure = size.isValid() ? decodeFailure::tooLarge : decodeFailure::corrupt;
            return result;
        }
        // The first page's profile has priority; a reduced page's own one only fills the gap.
        if (result.iccProfile.isEmpty())
            result.iccProfile = iccProfileOf(tiff.get());
        result.failure = readPixels(tiff.get(), request, &result.image);
        if (result.failure == decodeFailure::none) {
            // The first page's orientation is applied to a reduced page as well.
            result.image = uprightImageOrNull(result.image, orientation);
            if (result.image.isNull())
                result.failure = decodeFailure::tooLarge;
        } else {
            result.image = QImage();
        }
        return result;
    }
};

} // namespace

const formatReader &tiffFormatReader()
{
    static const tiffReader reader;
    return reader;
}
