/*
 * Measures, for several photo formats, how much faster Velumo's thumbnail decoder is than decoding
 * the whole picture with the format's own library and scaling it down. The JPEGs passed in are
 * first converted into each format in a temporary folder, then each converted file goes through
 * both ways in several rounds. A table pairs each format with its full decoder; these decoders
 * take the file's bytes and say whether a thumbnail came out. Where they wrap library memory in a
 * QImage, scaling has to finish before that memory is released.
 */
#include "formatbench.h"

#include "formatconvert.h"
#include "pipeline/imageentry.h"
#include "pipeline/thumbnaildecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// An odd number, so median() picks a round that was really measured.
constexpr int rounds = 3;
constexpr int thumbnailSide = 128;

// The library's picture scaled as a plain loader would, to 128 on the longer side.
bool scaledToThumbnail(const QImage &full)
{
    if (full.isNull())
        return false;
    // FastTransformation takes the nearest pixel without averaging, so the scaling adds little to
    // the time of the full decode.
    const QImage scaled =
        full.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio, Qt::FastTransformation);
    return !scaled.isNull();
}

// Returns an empty array when the file can't be opened. Also used to warm the file cache, with the
// result thrown away.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Serves both heic and avif, as libheif reads the two through the same calls.
bool heifFullDecode(const QByteArray &bytes)
{
    heif_context *context = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    // Each step needs the one before it, and the chain stops at the first failure with the later
    // pointers still null. The context reads straight from bytes without a copy, so bytes must
    // outlive it.
    bool bDone = heif_context_read_from_memory_without_copy(context, bytes.constData(),
                                                            std::size_t(bytes.size()), nullptr)
                         .code == heif_error_Ok &&
                 heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
                 heif_decode_image(handle, &image, heif_colorspace_RGB,
                                   heif_chroma_interleaved_RGBA, nullptr)
                         .code == heif_error_Ok;
    if (bDone) {
        int stride = 0;
        const uint8_t *plane =
            heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // This QImage points into the library's plane, so it is scaled before the release below.
        // The stride is passed on because rows may be padded beyond width * 4.
        const QImage full(plane, heif_image_get_width(image, heif_channel_interleaved),
                          heif_image_get_height(image, heif_channel_interleaved), stride,
                          QImage::Format_RGBA8888);
        bDone = scaledToThumbnail(full);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return bDone;
}

bool webpFullDecode(const QByteArray &bytes)
{
    int width = 0, height = 0;
    uint8_t *pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                     std::size_t(bytes.size()), &width, &height);
    if (!pixels)
        return false;
    // WebPDecodeRGBA() packs its rows without padding, hence a stride of width * 4. The pixels
    // have to stay until the scaling is done, and WebPFree() is called whether it worked or not.
    const bool bDone =
        scaledToThumbnail(QImage(pixels, width, height, width * 4, QImage::Format_RGBA8888));
    WebPFree(pixels);
    return bDone;
}

bool jxlFullDecode(const QByteArray &bytes)
{
    JxlDecoder *decoder = JxlDecoderCreate(nullptr);
    // Four 8-bit channels with no row alignment, so rows are packed and the stride used below,
    // xsize * 4, is right.
    const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, reinterpret_cast<const uint8_t *>(bytes.constData()),
                       std::size_t(bytes.size()));
    // Tells the decoder that no more bytes will follow, as the whole file has been handed over.
    JxlDecoderCloseInput(decoder);
    JxlBasicInfo info = {};
    std::vector<uint8_t> pixels;
    bool bDone = false;
    // The decoder stops at each event it was subscribed to or when it needs something, and goes on
    // at the next call. The basic info comes before the pixels, so info holds the size by the time
    // the image is complete.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder, &info);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            // The decoder writes into this buffer on later calls, so pixels must not be resized
            // again until the image is complete.
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
        } else if (status == JXL_DEC_FULL_IMAGE) {
            bDone = scaledToThumbnail(QImage(pixels.data(), int(info.xsize), int(info.ysize),
                                             int(info.xsize) * 4, QImage::Format_RGBA8888));
            // The first complete image is enough; an animation's further frames aren't decoded.
            break;
        } else {
            // Any other status, an error or a file cut short included, ends the loop with bDone
            // still false.
            break;
        }
    }
    JxlDecoderDestroy(decoder);
    return bDone;
}

bool rawFullDecode(const QByteArray &bytes)
{
    auto raw = std::make_unique<LibRaw>();
    // LibRaw needs these steps in this order: open, unpack the sensor data, then process it into a
    // picture. The buffer isn't copied, so bytes must stay alive until the picture has been made.
    if (raw->open_buffer(const_cast<char *>(bytes.constData()), std::size_t(bytes.size())) !=
            LIBRAW_SUCCESS ||
        raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int error = 0;
    libraw_processed_image_t *image = raw->dcraw_make_mem_image(&error);
    if (!image)
        return false;
    // The layout is checked before the data is taken for RGB888, since a picture of one colour or
    // of 16 bits would be read wrongly at three bytes per pixel.
    const bool bDone = image->colors == 3 && image->bits == 8 &&
                       scaledToThumbnail(QImage(image->data, image->width, image->height,
                                                image->width * 3, QImage::Format_RGB888));
    LibRaw::dcraw_clear_mem(image);
    return bDone;
}

// name labels the printed lines and suffix chooses the conversion; they differ for raw, which is
// tested with dng files.
struct photoFormat
{
    const char *name;
    const char *suffix;
    std::function<bool(const QByteArray &)> fullDecode;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void benchOne(const photoFormat &format, const QStringList &files)
{
    qint64 bytes = 0;
    for (const QString &path : files)
        bytes += QFileInfo(path).size();
    std::vector<double> thumbnailTimes, fullTimes;
    int thumbnails = 0, fulls = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        double thumbnailSeconds = 0, fullSeconds = 0;
        // Reset each round, so the failures printed below are those of the last round and not a
        // sum.
        thumbnails = fulls = 0;
        for (int i = 0; i < files.size(); ++i) {
            // Alternating which goes first, so both meet the same machine.
            for (int pass = 0; pass < 2; ++pass) {
                // For even files the thumbnail goes first, for odd ones the full decode.
                const bool bVelumo = (pass == 0) == (i % 2 == 0);
                timer.start();
                if (bVelumo) {
                    imageEntry entry;
                    const decodeOutcome outcome =
                        thumbnailDecoder::decode(files.at(i), &entry, thumbnailSide);
                    thumbnailSeconds += timer.nsecsElapsed() / 1e9;
                    if (outcome.failure == decodeFailure::none && !entry.thumbnail.isNull())
                        ++thumbnails;
                } else {
                    // Reading the file is inside the clock, because the thumbnail decoder is given
                    // a path and has to fetch the file itself.
                    const bool bDone = format.fullDecode(readFile(files.at(i)));
                    fullSeconds += timer.nsecsElapsed() / 1e9;
                    fulls += bDone ? 1 : 0;
                }
            }
        }
        thumbnailTimes.push_back(thumbnailSeconds);
        fullTimes.push_back(fullSeconds);
    }
    const int n = int(files.size());
    std::printf("%s files: %d, mean size %.2f MB\n", format.name, n, bytes / 1e6 / n);
    if (thumbnails != n)
        std::printf("%s thumbnail failed: %d files\n", format.name, n - thumbnails);
    if (fulls != n)
        std::printf("%s full decode failed: %d files\n", format.name, n - fulls);
    std::printf("%s thumbnail: %.1f images/s\n", format.name, n / median(thumbnailTimes));
    std::printf("%s full decode: %.1f images/s\n", format.name, n / median(fullTimes));
    // How many times longer the full decode takes: 4 s against 0.5 s prints 8.0 x.
    std::printf("%s thumbnail vs full decode: %.1f x\n", format.name,
                median(fullTimes) / median(thumbnailTimes));
    std::fflush(stdout);
}

} // namespace

void benchPhotoFormats(const QStringList &jpegs)
{
    // Converting is slow (seconds per 12-megapixel file and encoder): a few
    // dozen files give stable figures.
    int count = 16;
    // The variable replaces the default of 16; text that isn't a number becomes 0 and is raised to
    // 1. A count above the number of JPEGs simply takes them all.
    if (const char *wanted = std::getenv("VELUMO_BENCH_FORMAT_FILES"))
        count = std::max(1, std::atoi(wanted));
    const QStringList sources = jpegs.mid(0, count);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::printf("photo formats: skipped (no temporary folder)\n");
        return;
    }
    const photoFormat formats[] = {
        {"heic", "heic", heifFullDecode}, {"avif", "avif", heifFullDecode},
        {"webp", "webp", webpFullDecode}, {"jxl", "jxl", jxlFullDecode},
        {"raw", "dng", rawFullDecode},
    };
    for (const photoFormat &format : formats) {
        const QStringList files =
            convertJpegs(QLatin1String(format.suffix), sources, QDir(folder.path()));
        // One format that can't be converted is reported and left out; the others are still
        // measured.
        if (files.isEmpty()) {
            std::printf("%s: conversion failed\n", format.name);
            continue;
        }
        // Warm file caches, as for the JPEG figures.
        for (const QString &path : files)
            readFile(path);
        benchOne(format, files);
        // Removed before the next format is made, so the temporary folder doesn't have to hold the
        // files of all formats at once.
        for (const QString &path : files)
            QFile::remove(path);
    }
}
