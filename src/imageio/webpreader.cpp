/*
 * Opens the container with libwebp's demuxer and decodes frame 1 into a QImage. decodeImage makes
 * its refusals first (abort, signature, canvas size, memory limit, frame geometry), then
 * scaledSize picks the output size. A frame that fills the canvas goes straight through
 * decodeFragment; a smaller one goes through decodeOnCanvas, which calls decodeFragment and paints
 * the piece at its place. Failures travel back in the result's failure field. The caller's bytes
 * must stay valid throughout, because the demuxer and the frame data point into them.
 */
#include "imageio/webpreader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Bytes handed to the decoder between two abort checks.
constexpr std::size_t chunkSize = 64 * 1024;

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

bool isWebpHead(const unsigned char *head, std::size_t size)
{
    return head && size >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
           std::memcmp(head + 8, "WEBP", 4) == 0;
}

struct demuxDelete
{
    void operator()(WebPDemuxer *demuxer) const { WebPDemuxDelete(demuxer); }
};
struct idecDelete
{
    void operator()(WebPIDecoder *decoder) const { WebPIDelete(decoder); }
};

// The smallest size of the same shape whose longer side reaches longSide and
// whose shorter side reaches minSide, never larger than full.
QSize scaledSize(const QSize &full, const decodeRequest &request)
{
    const int longer = std::max(full.width(), full.height());
    const int shorter = std::min(full.width(), full.height());
    if (request.longSide <= 0 || request.longSide >= longer)
        return full;
    double scale = double(request.longSide) / double(longer);
    // minSide can win over longSide: 4000 x 1000 with longSide 400 and minSide 200 starts at scale
    // 0.1, a shorter side of 100, so the scale becomes 0.2 and the result 800 x 200. Capping
    // minSide at the picture's own shorter side prevents enlarging.
    const int wantedShorter = std::min(request.minSide, shorter);
    if (std::ceil(shorter * scale) < wantedShorter)
        scale = double(wantedShorter) / double(shorter);
    // Taking off 1e-9 keeps a product that rounding left a hair above a whole number from gaining
    // a pixel; the clamp keeps very thin pictures at least 1 pixel wide.
    const int width = std::clamp(int(std::ceil(full.width() * scale - 1e-9)), 1, full.width());
    const int height = std::clamp(int(std::ceil(full.height() * scale - 1e-9)), 1, full.height());
    return QSize(width, height);
}

// Decodes one frame's bitstream at outputSize straight into a new image.
decodedImage decodeFragment(const WebPData &fragment, const QSize &outputSize, bool bAlpha,
                            const decodeRequest &request)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return failedWith(decodeFailure::corrupt);
    decodedImage result;
    // ARGB32 is Qt's unpremultiplied format, matching the straight alpha that MODE_BGRA and
    // MODE_ARGB write.
    result.image = QImage(outputSize, bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.image.isNull())
        return failedWith(decodeFailure::tooLarge);
    config.options.use_threads = 0;
    config.options.use_scaling = 1;
    config.options.scaled_width = outputSize.width();
    config.options.scaled_height = outputSize.height();
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    config.output.colorspace = MODE_BGRA; // B, G, R, A in memory: the toolkit's 32-bit layout
#else
    config.output.colorspace = MODE_ARGB;
#endif
    // libwebp writes straight into the QImage's own pixels, so the image must not be detached or
    // replaced while the decoder is working.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = result.image.bits();
    config.output.u.RGBA.stride = int(result.image.bytesPerLine());
    config.output.u.RGBA.size = std::size_t(result.image.sizeInBytes());

    const std::unique_ptr<WebPIDecoder, idecDelete> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        return failedWith(decodeFailure::corrupt);
    // WebPIUpdate reads the caller's bytes in place, growing, where WebPIAppend would copy them.
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    // A fragment of 150 KiB is offered as its first 64, then 128, then 150 KiB. SUSPENDED means
    // more bytes are needed; success or an error ends the loop early.
    for (std::size_t fed = 0; fed < fragment.size && status == VP8_STATUS_SUSPENDED;) {
        if (isAborted(request))
            return failedWith(decodeFailure::aborted);
        fed = std::min(fragment.size, fed + chunkSize);
        status = WebPIUpdate(decoder.get(), fragment.bytes, fed);
    }
    // The status is still SUSPENDED when the fragment ran out before the picture was complete, so
    // a truncated or empty one is refused here too.
    if (status != VP8_STATUS_OK)
        return failedWith(decodeFailure::corrupt);
    return result;
}

// The first frame of an animation drawn at its place, scaled, on the rest of
// its canvas, which is left transparent.
decodedImage decodeOnCanvas(const WebPData &fragment, const QRect &frameRect, const QSize &canvas,
                            const QSize &outputSize, const decodeRequest &request)
{
    const double scaleX = double(outputSize.width()) / canvas.width();
    const double scaleY = double(outputSize.height()) / canvas.height();
    // Left and top round down, right and bottom round up, so the place covers the whole scaled
    // frame. With 400 pixels scaled to 100, a frame at x 10, 50 wide, spans 2.5 to 15 and gets
    // columns 2 to 14. QRect's right and bottom are inclusive, hence the + 1 and - 1.
    const QRect scaledRect(QPoint(int(std::floor(frameRect.left() * scaleX)),
                                  int(std::floor(frameRect.top() * scaleY))),
                           QPoint(int(std::ceil((frameRect.right() + 1) * scaleX)) - 1,
                                  int(std::ceil((frameRect.bottom() + 1) * scaleY)) - 1));
    // Rounding outward can make the place larger than the frame itself; the bound avoids
    // enlarging, and at least 1 x 1 is decoded.
    const QSize fragmentSize =
        scaledRect.size().expandedTo(QSize(1, 1)).boundedTo(frameRect.size());
    const decodedImage piece = decodeFragment(fragment, fragmentSize, true, request);
    if (piece.failure != decodeFailure::none)
        return piece;
    decodedImage result;
    result.image = QImage(outputSize, QImage::Format_ARGB32);
    if (result.image.isNull())
        return failedWith(decodeFailure::tooLarge);
    result.image.fill(Qt::transparent);
    QPainter painter(&result.image);
    // Source mode copies the piece with its alpha instead of blending it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(scaledRect.topLeft(), piece.image);
    return result;
}

class webpReader final : public formatReader
{
public:
    const char *formatName() const override { return "WebP"; }

    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return isWebpHead(head, size);
    }

    bool readHeader(const imageBytes &bytes, imageHeader *header) const override
    {
        if (!isWebpHead(bytes.data, bytes.size))
            return false;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bytes.data, bytes.size, &features) != VP8_STATUS_OK ||
            features.width <= 0 || features.height <= 0)
            return false;
        if (header) {
            header->storedSize = QSize(features.width, features.height);
            header->uprightSize = header->storedSize;
            // Stored and upright sizes agree because orientation is reported as 1 for every file.
            header->orientation = 1;
        }
        return true;
    }

    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override
    {
        // Whatever is thrown becomes a corrupt result instead of leaving the reader.
        try {
            return decodeImage(bytes, request);
        } catch (...) {
            return failedWith(decodeFailure::corrupt);
        }
    }

private:
    decodedImage decodeImage(const imageBytes &bytes, const decodeRequest &request) const;
};

// Sound frame geometry inside a canvas of the given size.
bool isFrameInside(const WebPIterator &frame, const QSize &canvas)
{
    // The sums are made in 64 bits so that a large offset plus width cannot overflow int.
    return frame.width > 0 && frame.height > 0 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
           std::int64_t(frame.x_offset) + frame.width <= canvas.width() &&
           std::int64_t(frame.y_offset) + frame.height <= canvas.height();
}

decodedImage webpReader::decodeImage(const imageBytes &bytes, const decodeRequest &request) const
{
    if (isAborted(request))
        return failedWith(decodeFailure::aborted);
    if (!isWebpHead(bytes.data, bytes.size))
        return failedWith(decodeFailure::notThisFormat);

    const WebPData data = {bytes.data, bytes.size};
    const std::unique_ptr<WebPDemuxer, demuxDelete> demuxer(WebPDemux(&data));
    if (!demuxer)
        return failedWith(decodeFailure::corrupt);
    // The cap keeps the unsigned values within int before the cast.
    const QSize canvas(
        int(std::min<uint32_t>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH), 1u << 24)),
        int(std::min<uint32_t>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT), 1u << 24)));
    if (canvas.isEmpty())
        return failedWith(decodeFailure::corrupt);
    // A lossless frame is decoded whole inside libwebp whatever the output size.
    if (request.memoryLimit > 0 &&
        std::uint64_t(canvas.width()) * std::uint64_t(canvas.height()) * 4 > request.memoryLimit)
        return failedWith(decodeFailure::tooLarge);

    // Frames count from 1; asking for 0 would give the last one.
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        return failedWith(decodeFailure::corrupt);
    // Everything needed is copied out before the iterator is released; fragment stays usable
    // because it points into the caller's bytes.
    const WebPData fragment = frame.fragment;
    const QRect frameRect(frame.x_offset, frame.y_offset, frame.width, frame.height);
    const bool bInside = isFrameInside(frame, canvas);
    const bool bFrameAlpha = frame.has_alpha != 0;
    WebPDemuxReleaseIterator(&frame);
    if (!bInside)
        return failedWith(decodeFailure::corrupt);

    const QSize outputSize = scaledSize(canvas, request);
    decodedImage result;
    if (frameRect == QRect(QPoint(0, 0), canvas)) {
        result = decodeFragment(fragment, outputSize, bFrameAlpha, request);
    } else {
        result = decodeOnCanvas(fragment, frameRect, canvas, outputSize, request);
    }
    if (result.failure != decodeFailure::none)
        return result;

    // The profile is copied, so the result does not depend on the caller's bytes. A file without
    // one still decodes, with iccProfile left untouched.
    if (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
            result.iccProfile = QByteArray(reinterpret_cast<const char *>(chunk.chunk.bytes),
                                           qsizetype(chunk.chunk.size));
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    result.fullSize = canvas;
    return result;
}

} // namespace

const formatReader &webpFormatReader()
{
    static const webpReader reader;
    return reader;
}
