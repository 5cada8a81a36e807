// Finding the EXIF block, the XMP packet and the colour profile in each
// format's container, through that format's own library.

#include "imageio/photometadata.h"
#include "imageio/rawreader.h"

#include <QColorSpace>

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <webp/demux.h>

#include <cmath>
#include <ctime>

namespace {

// The six bytes "Exif\0\0" stand before the TIFF data in a JPEG's APP1 segment, and readExifBlock
// expects them at the start of every block it is given.
const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// The array's size counts the closing NUL, which belongs to the marker in a JPEG segment.
// Comparing and skipping sizeof xmpHeader bytes, 29 of them, therefore lands exactly on the
// packet's first character.
const char xmpHeader[] = "http://ns.adobe.com/xap/1.0/";
// Blocks above this size are no metadata a camera or an editor wrote.
constexpr std::size_t largestBlock = 16u * 1024 * 1024;

// An EXIF block as some containers hold it: bare TIFF data, or TIFF data
// behind "Exif\0\0"; readExifBlock takes the second form.
void readBareOrMarkedExif(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    // A TIFF header alone takes 8 bytes: byte order, magic number and the offset of the first
    // directory. Anything shorter, such as the empty array of a missing chunk, is passed over
    // without marking the record damaged.
    if (!data || size < 8 || size > largestBlock)
        return;
    // Data that already carries the marker goes on as it is; a second marker in front would put
    // the TIFF header six bytes too late.
    if (size > sizeof exifHeader && std::memcmp(data, exifHeader, sizeof exifHeader) == 0) {
        readExifBlock(data, size, metadata);
        return;
    }
    // Bare TIFF data is copied behind a marker, because the marker and the data must lie in one
    // contiguous block. The copy lives until the end of this call, and the caller's bytes stay
    // untouched.
    std::vector<unsigned char> block(exifHeader, exifHeader + sizeof exifHeader);
    block.insert(block.end(), data, data + size);
    readExifBlock(block.data(), block.size(), metadata);
}

// The EXIF box of HEIF and JPEG XL: a 4-byte offset to the TIFF header first.
void readOffsetExif(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    if (size < 4)
        return;
    // The offset is big-endian whatever byte order the TIFF data uses. It counts from the byte
    // after itself: with 00 00 00 06 followed by "Exif\0\0", the TIFF header lies at data + 10.
    // The casts come before the shifts so that the top byte is not shifted into the sign of an
    // int.
    const uint32_t offset = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                            uint32_t(data[2]) << 8 | uint32_t(data[3]);
    // Subtracting from size cannot wrap, since size is at least 4 here, whereas adding 4 to a huge
    // offset could. An offset equal to size - 4 passes and leaves zero bytes, which
    // readBareOrMarkedExif turns away.
    if (offset > size - 4)
        return;
    readBareOrMarkedExif(data + 4 + offset, size - 4 - offset, metadata);
}

// Stores a name for the profile, not the profile itself. The first profile found keeps its place,
// and an empty array means that the file has none.
void readProfile(const QByteArray &profile, photoMetadata *metadata)
{
    if (profile.isEmpty() || !metadata->colourProfile.isEmpty())
        return;
    // A profile that Qt cannot read, or that has no description, is still reported as "embedded",
    // so the reader of the record learns that the file has one.
    const QColorSpace space = QColorSpace::fromIccProfile(profile);
    metadata->colourProfile = space.isValid() && !space.description().isEmpty()
                                  ? space.description()
                                  : QStringLiteral("embedded");
}

// --- JPEG: the markers libjpeg saves while reading the header ---

struct jpegErrors
{
    // Must stay the first member: libjpeg hands back only a pointer to this part, and jumpBack
    // casts it to the whole struct to reach the jump buffer.
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's own error exit, which ends the process. libjpeg does not expect
// this function to return, so control goes back to the setjmp in readJpegSegments, which frees the
// decoder.
[[noreturn]] void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<jpegErrors *>(info->err)->jump, 1);
}

// These two silence libjpeg, which otherwise prints to standard error. Warnings are dropped with
// the messages, so only a fatal error makes readJpegSegments return false.
void ignoreMessage(j_common_ptr, int) {}
void dropMessage(j_common_ptr) {}

// Copies of the saved segments, taken before libjpeg lets them go. Plain C
// data only between setjmp and the libjpeg calls.
struct jpegSegments
{
    std::vector<std::vector<unsigned char>> app1;
    QByteArray profile;
};

// Reads the header only and never starts decompression, so no pixels are decoded. It returns false
// after a fatal libjpeg error and true otherwise, even when the file has no segments of interest.
bool readJpegSegments(const unsigned char *data, std::size_t size, jpegSegments *segments)
{
    jpeg_decompress_struct info;
    jpegErrors errors;
    // The standard handlers are filled in first and then replaced one by one; calling
    // jpeg_std_error later would undo the replacements.
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = jumpBack;
    errors.standard.emit_message = ignoreMessage;
    errors.standard.output_message = dropMessage;
    JOCTET *profile = nullptr;
    unsigned int profileSize = 0;
    // The jump target has to be set before the first libjpeg call that can fail, which is already
    // jpeg_create_decompress.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(profile);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // libjpeg discards application markers unless told beforehand, so both requests come before
    // jpeg_read_header. 0xFFFF is above the longest data a segment can hold, so none is cut short.
    // APP1 carries EXIF and XMP, APP2 the colour profile.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    // The saved markers belong to the decoder and vanish with it, so their bytes are copied here.
    // The list keeps file order.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data)
            segments->app1.emplace_back(marker->data, marker->data + marker->data_length);
    // A profile larger than one segment is spread over several APP2 markers; libjpeg joins them
    // into one malloc'ed buffer that the caller has to free.
    if (jpeg_read_icc_profile(&info, &profile, &profileSize) && profile)
        segments->profile = QByteArray(reinterpret_cast<const char *>(profile), int(profileSize));
    std::free(profile);
    profile = nullptr;
    jpeg_destroy_decompress(&info);
    return true;
}

void readJpeg(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    jpegSegments segments;
    if (!readJpegSegments(data, size, &segments)) {
        metadata->bDamaged = true;
        return;
    }
    // One file may hold several APP1 segments, told apart only by their leading bytes; those with
    // neither marker are passed over. Since filled fields stay, an earlier segment wins over a
    // later one.
    for (const std::vector<unsigned char> &segment : segments.app1) {
        if (segment.size() > sizeof exifHeader &&
            std::memcmp(segment.data(), exifHeader, sizeof exifHeader) == 0)
            readExifBlock(segment.data(), segment.size(), metadata);
        else if (segment.size() > sizeof xmpHeader &&
                 std::memcmp(segment.data(), xmpHeader, sizeof xmpHeader) == 0)
            readXmpPacket(QByteArray(reinterpret_cast<const char *>(segment.data()) + sizeof xmpHeader,
                                     int(segment.size() - sizeof xmpHeader)),
                          metadata);
    }
    // Empty when the header held no complete profile, and readProfile then does nothing.
    readProfile(segments.profile, metadata);
}

// --- HEIF and AVIF: libheif's metadata blocks of the primary image ---

struct heifContextDeleter
{
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct heifHandleDeleter
{
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};

// Copies one metadata block out of the file. An empty, oversized or unreadable block gives an
// empty array; the size is checked before anything is allocated for it.
QByteArray heifBlock(const heif_image_handle *handle, heif_item_id id)
{
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > largestBlock)
        return QByteArray();
    QByteArray block(int(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return QByteArray();
    return block;
}

void readHeif(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    std::unique_ptr<heif_context, heifContextDeleter> context(heif_context_alloc());
    // The context refers to the caller's bytes instead of copying them, so they must outlive it;
    // it is freed before this function returns.
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code !=
            heif_error_Ok) {
        metadata->bDamaged = true;
        return;
    }
    heif_image_handle *primary = nullptr;
    // A container that opens but names no usable primary image leaves the record empty and not
    // marked damaged.
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return;
    // Declared after the context, so it is released before the context is freed.
    std::unique_ptr<heif_image_handle, heifHandleDeleter> handle(primary);
    const int count = heif_image_handle_get_number_of_metadata_blocks(primary, nullptr);
    // A negative count is taken as zero, since the cast to an unsigned size would otherwise ask
    // for an enormous vector.
    std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
    if (count > 0)
        heif_image_handle_get_list_of_metadata_block_IDs(primary, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        const char *type = heif_image_handle_get_metadata_type(primary, id);
        const char *content = heif_image_handle_get_metadata_content_type(primary, id);
        const QByteArray block = heifBlock(primary, id);
        // EXIF has an item type of its own, while XMP comes as a "mime" item recognised by its
        // content type. Either string may be null, hence the tests before strcmp. An empty block
        // from heifBlock is too short for readOffsetExif and changes nothing.
        if (type && std::strcmp(type, "Exif") == 0)
            readOffsetExif(reinterpret_cast<const unsigned char *>(block.constData()),
                           std::size_t(block.size()), metadata);
        else if (type && std::strcmp(type, "mime") == 0 && content &&
                 std::strcmp(content, "application/rdf+xml") == 0)
            readXmpPacket(block, metadata);
    }
    const std::size_t profileSize = heif_image_handle_get_raw_color_profile_size(primary);
    if (profileSize > 0 && profileSize <= largestBlock) {
        QByteArray profile(int(profileSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(primary, profile.data()).code == heif_error_Ok)
            readProfile(profile, metadata);
    }
}

// --- WebP: the demuxer's EXIF, XMP and ICCP chunks ---

QByteArray webpChunk(WebPDemuxer *demuxer, const char *fourcc)
{
    WebPChunkIterator chunk;
    // Chunk numbers start at 1, so this asks for the first chunk of that name.
    if (!WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk))
        return QByteArray();
    // The iterator points into the file's bytes; the deep copy lets the result be used after the
    // iterator and the demuxer are gone.
    const QByteArray bytes(reinterpret_cast<const char *>(chunk.chunk.bytes), int(chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
    return bytes;
}

void readWebp(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    // WebPData only points at the caller's bytes, and the demuxer keeps using them until
    // WebPDemuxDelete.
    WebPData input = {data, size};
    WebPDemuxer *demuxer = WebPDemux(&input);
    if (!demuxer) {
        metadata->bDamaged = true;
        return;
    }
    // EXIF is read before XMP, so its date and description win where both have them.
    const QByteArray exif = webpChunk(demuxer, "EXIF");
    readBareOrMarkedExif(reinterpret_cast<const unsigned char *>(exif.constData()),
                         std::size_t(exif.size()), metadata);
    // Chunk names are exactly four characters, so the trailing space is part of the name.
    const QByteArray xmp = webpChunk(demuxer, "XMP ");
    if (!xmp.isEmpty())
        readXmpPacket(xmp, metadata);
    readProfile(webpChunk(demuxer, "ICCP"), metadata);
    WebPDemuxDelete(demuxer);
}

// --- JPEG XL: libjxl's boxes and its colour encoding ---

struct jxlDecoderDeleter
{
    void operator()(JxlDecoder *decoder) const { JxlDecoderDestroy(decoder); }
};

void readJxl(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    // libjxl reports a wrong signature on standard error; ask first.
    const JxlSignature signature = JxlSignatureCheck(data, size);
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        return;
    std::unique_ptr<JxlDecoder, jxlDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BOX | JXL_DEC_COLOR_ENCODING) !=
            JXL_DEC_SUCCESS)
        return;
    // Metadata boxes may be stored Brotli-compressed. With this set, the decoder delivers their
    // unpacked content, and JxlDecoderGetBoxType, asked with JXL_TRUE, names the type inside.
    JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE);
    JxlDecoderSetInput(decoder.get(), data, size);
    // Tells the decoder that no more input will follow, so that it can tell the end of the file
    // from a pause in a stream.
    JxlDecoderCloseInput(decoder.get());
    std::vector<uint8_t> box;
    JxlBoxType boxType = {};
    bool bWanted = false;
    // Hands over the box collected so far. The decoder announces no end of a box, so this runs
    // when the next box begins or the file ends. It does nothing if the current box was not
    // wanted.
    auto finishBox = [&]() {
        if (!bWanted)
            return;
        // The decoder returns how many bytes of its buffer it left unwritten; cutting them off
        // leaves the box's true length.
        box.resize(box.size() - JxlDecoderReleaseBoxBuffer(decoder.get()));
        if (std::memcmp(boxType, "Exif", 4) == 0)
            readOffsetExif(box.data(), box.size(), metadata);
        else
            readXmpPacket(QByteArray(reinterpret_cast<const char *>(box.data()), int(box.size())),
                          metadata);
        bWanted = false;
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BOX) {
            // Has to run before JxlDecoderGetBoxType overwrites boxType, which still names the
            // finished box.
            finishBox();
            if (JxlDecoderGetBoxType(decoder.get(), boxType, JXL_TRUE) != JXL_DEC_SUCCESS)
                break;
            bWanted = std::memcmp(boxType, "Exif", 4) == 0 || std::memcmp(boxType, "xml ", 4) == 0;
            if (bWanted) {
                // 64 KiB is only a starting size; a longer box makes the decoder ask for more
                // output below.
                box.assign(64 * 1024, 0);
                JxlDecoderSetBoxBuffer(decoder.get(), box.data(), box.size());
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // The vector may move when it grows, so the decoder must give up the old buffer first.
            // A box of 100 KiB fills the first 64 KiB, the vector doubles to 128 KiB, and writing
            // goes on at byte 65536; finishBox later cuts off the 28 KiB left over.
            const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder.get());
            const std::size_t filled = box.size() - unused;
            // Doubling from 64 KiB reaches the 16 MiB limit exactly, and a box that needs more is
            // dropped whole. Reading stops there, but fields already filled remain.
            if (box.size() * 2 > largestBlock) {
                bWanted = false;
                metadata->bDamaged = true;
                break;
            }
            box.resize(box.size() * 2);
            JxlDecoderSetBoxBuffer(decoder.get(), box.data() + filled, box.size() - filled);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            std::size_t profileSize = 0;
            // Asks for the profile of the original picture, not the one decoded pixels would come
            // in.
            if (JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                            &profileSize) == JXL_DEC_SUCCESS &&
                profileSize > 0 && profileSize <= largestBlock) {
                QByteArray profile(int(profileSize), Qt::Uninitialized);
                if (JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr,
                                                   JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                   reinterpret_cast<uint8_t *>(profile.data()),
                                                   profileSize) == JXL_DEC_SUCCESS)
                    readProfile(profile, metadata);
            }
        } else {
            // Success means the end of the file, where the last box still waits to be handed over.
            // With any other status the box being collected is dropped, since it may be
            // incomplete.
            if (status == JXL_DEC_SUCCESS)
                finishBox();
            else
                metadata->bDamaged = true;
            break;
        }
    }
}

// --- Camera RAW: what LibRaw reads from the maker's headers ---

QString rawText(const char *text, std::size_t capacity)
{
    // LibRaw's texts are arrays of fixed size that a long value may fill without a closing NUL, so
    // the search for the end stops at the capacity.
    return QString::fromUtf8(text, int(strnlen(text, capacity))).trimmed();
}

void readRaw(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    // Has to come before LibRaw is given the bytes; a refused file is reported as damaged.
    if (!isSafeForLibRaw(data, size)) {
        metadata->bDamaged = true;
        return;
    }
    // A LibRaw object is very large, so it is kept off the stack.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    // Opening reads the headers only; the sensor data is never unpacked here. LibRaw goes on using
    // the caller's bytes until the object is destroyed at the end of this function.
    if (raw->open_buffer(const_cast<unsigned char *>(data), size) != LIBRAW_SUCCESS) {
        metadata->bDamaged = true;
        return;
    }
    const libraw_data_t &image = raw->imgdata;
    // Fields are assigned outright instead of only when empty, because readPhotoMetadata passes a
    // fresh record and no other source fills it for RAW.
    metadata->make = rawText(image.idata.make, sizeof image.idata.make);
    metadata->model = rawText(image.idata.model, sizeof image.idata.model);
    metadata->lens = rawText(image.lens.Lens, sizeof image.lens.Lens);
    if (metadata->lens.isEmpty())
        metadata->lens = rawText(image.lens.makernotes.Lens, sizeof image.lens.makernotes.Lens);
    // The comparison turns a negative value or NaN into 0, the record's mark for an absent value.
    metadata->exposureSeconds = image.other.shutter > 0 ? image.other.shutter : 0;
    metadata->fNumber = image.other.aperture > 0 ? image.other.aperture : 0;
    metadata->iso = image.other.iso_speed > 0 ? int(image.other.iso_speed + 0.5f) : 0;
    metadata->focalLength = image.other.focal_len > 0 ? image.other.focal_len : 0;
    metadata->focalLength35 = int(image.lens.FocalLengthIn35mmFormat);
    metadata->description = rawText(image.other.desc, sizeof image.other.desc);
    if (image.other.timestamp > 0) {
        // LibRaw turned the camera's local time into a time_t with mktime;
        // localtime undoes that to the time the camera showed.
        std::tm local = {};
        const std::time_t stamp = image.other.timestamp;
        if (localtime_r(&stamp, &local)) {
            char text[32];
            if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
                metadata->dateTaken = QString::fromLatin1(text);
        }
    }
    // LibRaw counts turns in its own way: 3 is a half turn, 5 a quarter turn counter-clockwise, 6
    // a quarter turn clockwise. EXIF calls these 3, 8 and 6. Everything else becomes 1, so a RAW
    // file that opens always has an orientation.
    switch (image.sizes.flip) {
    case 3: metadata->orientation = 3; break;
    case 5: metadata->orientation = 8; break;
    case 6: metadata->orientation = 6; break;
    default: metadata->orientation = 1; break;
    }
    const libraw_gps_info_t &gps = image.other.parsed_gps;
    if (gps.gpsparsed) {
        // The three numbers are degrees, minutes and seconds without a sign; the reference letters
        // below supply it.
        double latitude = gps.latitude[0] + gps.latitude[1] / 60.0 + gps.latitude[2] / 3600.0;
        double longitude = gps.longitude[0] + gps.longitude[1] / 60.0 + gps.longitude[2] / 3600.0;
        if (gps.latref == 'S')
            latitude = -latitude;
        if (gps.longref == 'W')
            longitude = -longitude;
        if (std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
            std::fabs(longitude) <= 180) {
            metadata->bHasGps = true;
            metadata->latitude = latitude;
            metadata->longitude = longitude;
        }
    }
}

// --- TIFF: IFD 0 is the EXIF block's own layout ---

void readTiff(const unsigned char *data, std::size_t size, photoMetadata *metadata)
{
    // A TIFF file begins with the same header and directory that an EXIF block holds behind its
    // marker, and offsets count from that header, so the file itself serves as the block. The
    // minimum bounds the copy made of a large file.
    readBareOrMarkedExif(data, std::min(size, largestBlock), metadata);
}

} // namespace

// Picks the reader by the format's name, compared exactly and with case. An unknown name, null
// data or a size of zero gives a record with every field at its absent value and bDamaged false.
// The bytes are needed only during the call, since the record owns its texts.
photoMetadata readPhotoMetadata(const unsigned char *data, std::size_t size, const QString &formatName)
{
    photoMetadata metadata;
    if (!data || size == 0)
        return metadata;
    if (formatName == QLatin1String("JPEG"))
        readJpeg(data, size, &metadata);
    else if (formatName == QLatin1String("HEIC") || formatName == QLatin1String("AVIF"))
        readHeif(data, size, &metadata);
    else if (formatName == QLatin1String("WebP"))
        readWebp(data, size, &metadata);
    else if (formatName == QLatin1String("JPEG XL"))
        readJxl(data, size, &metadata);
    else if (formatName == QLatin1String("RAW"))
        readRaw(data, size, &metadata);
    else if (formatName == QLatin1String("TIFF"))
        readTiff(data, size, &metadata);
    return metadata;
}
