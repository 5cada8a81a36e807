#include "imageio/jpegreader.h"

#include "analysis/imagev2.h"
#include "analysis/orientation.h"
#include "imageio/exiforientation.h"
#include "imageio/imageio.h"
#include "imageio/photometadata.h"
#include "imageio/uprightimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The date taken from the EXIF and XMP segments of the markers libjpeg kept,
// read as readPhotoMetadata reads them.
void readMarkerDate(const jpeg_marker_struct *markers, decodedImage *result)
{
    static const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    static const char xmpHeader[] = "http://ns.adobe.com/xap/1.0/";
    result->bDateRead = true;
    photoMetadata metadata;
    for (const jpeg_marker_struct *marker = markers; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || !marker->data)
            continue;
        if (marker->data_length > sizeof exifHeader &&
            std::memcmp(marker->data, exifHeader, sizeof exifHeader) == 0)
            readExifBlock(marker->data, marker->data_length, &metadata);
        else if (marker->data_length > sizeof xmpHeader &&
                 std::memcmp(marker->data, xmpHeader, sizeof xmpHeader) == 0)
            readXmpPacket(QByteArray(reinterpret_cast<const char *>(marker->data) + sizeof xmpHeader,
                                     int(marker->data_length - sizeof xmpHeader)),
                          &metadata);
    }
    result->dateTaken = metadata.dateTaken;
    result->timeOffset = metadata.timeOffset;
}

QSize uprightSideLengths(int orientation, unsigned width, unsigned height)
{
    const imageSize upright = uprightSize(orientation, width, height);
    return QSize(int(upright.width), int(upright.height));
}

// The load's thumbnail settings; their output is what the thumbnail tables and
// the features of every JPEG already loaded were made from.
decodedImage decodeThumbnail(JpegReaderHolder reader, const decodeRequest &request)
{
    decodedImage result;
    jpeg_decompress_struct &info = reader->decompressor;
    if (request.longSide <= 0 ||
        std::max(info.image_width, info.image_height) <= unsigned(request.longSide)) {
        result.failure = decodeFailure::notThisFormat;
        return result;
    }
    info.out_color_space = JCS_RGB;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.dct_method = JDCT_FLOAT;
    if (!chooseJpegScale(reader.get(), unsigned(request.longSide),
                         unsigned(std::max(0, request.minSide)))) {
        result.failure = decodeFailure::notThisFormat;
        return result;
    }
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    // Refused before anything is allocated: the output image of a huge claimed
    // size would itself be a bomb.
    if (jpegWorkingMemory(reader.get()) + std::size_t(width) * std::size_t(height) * 4 >
        request.memoryLimit) {
        result.failure = decodeFailure::tooLarge;
        return result;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        result.failure = decodeFailure::tooLarge;
        return result;
    }
    imagev2<unsigned char> target;
    adoptOpaqueBgrx(&target, uint32_t(width), uint32_t(height), image.bits());
    // Read before the decode, which releases the reader and its markers.
    const int orientation = exifOrientationOfMarkers(info.marker_list);
    if (request.bDateTaken)
        readMarkerDate(info.marker_list, &result);
    // No profile: JPEG thumbnails keep their pixels as stored, so that their
    // table bytes and features stay what they always were.
    result.fullSize = uprightSideLengths(orientation, info.image_width, info.image_height);
    decodeJpeg(reader.release(), &target);
    // Turned before any final scaling, so that thumbnail, features and
    // arrangement all see the photo upright.
    result.image = uprightImage(image, orientation);
    return result;
}

decodedImage decodePicture(JpegReaderHolder reader, const decodeRequest &request)
{
    decodedImage result;
    jpeg_decompress_struct &info = reader->decompressor;
    const int orientation = exifOrientationOfMarkers(info.marker_list);
    // libjpeg writes B, G, R and an opaque fourth byte straight into the rows.
    info.out_color_space = JCS_EXT_BGRX;
    const int fullLong = int(std::max(info.image_width, info.image_height));
    setJpegScale(reader.get(),
                 unsigned(jpegReader::coveringDenominator(fullLong, request.longSide)));
    if (info.output_components != 4) { // CMYK: left to the toolkit reader
        result.failure = decodeFailure::corrupt;
        return result;
    }
    const std::size_t pixels = std::size_t(info.output_width) * info.output_height;
    if (jpegWorkingMemory(reader.get()) + pixels * 4 > request.memoryLimit) {
        result.failure = decodeFailure::tooLarge;
        return result;
    }
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    if (image.isNull()) {
        result.failure = decodeFailure::tooLarge;
        return result;
    }
    // Read before the decode, which releases the reader and its markers.
    std::vector<unsigned char> profile;
    readJpegIccProfile(reader.get(), &profile);
    result.iccProfile =
        QByteArray(reinterpret_cast<const char *>(profile.data()), qsizetype(profile.size()));
    result.fullSize = uprightSideLengths(orientation, info.image_width, info.image_height);
    imagev2<unsigned char> target;
    target.create(info.output_width, info.output_height, 4, 0, 0, 0, true, image.bits());
    decodeJpeg(reader.release(), &target);
    result.image = uprightImage(image, orientation);
    return result;
}

} // namespace

int jpegReader::coveringDenominator(int fullLongSide, int longSide)
{
    if (longSide <= 0 || fullLongSide <= longSide)
        return 1;
    for (const int denominator : {8, 4, 2})
        if ((fullLongSide + denominator - 1) / denominator >= longSide)
            return denominator;
    return 1;
}

bool jpegReader::probe(const unsigned char *head, std::size_t size) const
{
    // libjpeg itself asks for no more than the start-of-image marker.
    return head && size >= 2 && head[0] == 0xFF && head[1] == 0xD8;
}

bool jpegReader::readHeader(const imageBytes &bytes, imageHeader *header) const
{
    if (!bytes.data || !header)
        return false;
    try {
        JpegReaderHolder reader(openJpegData(bytes.data, bytes.size));
        const jpeg_decompress_struct &info = reader->decompressor;
        header->orientation = exifOrientationOfMarkers(info.marker_list);
        header->storedSize = QSize(int(info.image_width), int(info.image_height));
        header->uprightSize =
            uprightSideLengths(header->orientation, info.image_width, info.image_height);
        return true;
    } catch (...) {
        return false;
    }
}

decodedImage jpegReader::decode(const imageBytes &bytes, const decodeRequest &request) const
{
    decodedImage result;
    if (!bytes.data) {
        result.failure = decodeFailure::corrupt;
        return result;
    }
    decodeRequest limited = request;
    if (limited.memoryLimit == 0)
        limited.memoryLimit = jpegMemoryLimit();
    try {
        JpegReaderHolder reader(openJpegData(bytes.data, bytes.size));
        reader->abortCheck = limited.abortCheck;
        result = limited.bThumbnail ? decodeThumbnail(std::move(reader), limited)
                                    : decodePicture(std::move(reader), limited);
    } catch (...) {
        result = decodedImage();
        result.failure = decodeFailure::corrupt;
    }
    if (result.failure == decodeFailure::corrupt && limited.abortCheck && limited.abortCheck())
        result.failure = decodeFailure::aborted;
    return result;
}

const formatReader &jpegFormatReader()
{
    static const jpegReader reader;
    return reader;
}
