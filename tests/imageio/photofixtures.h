/*
 * Draws test pictures, turns them into files through external programs or direct library calls,
 * and reads or writes whole files as byte arrays. The marked picture has one red quarter on blue,
 * so a turn or a mirror shows in where the red ends up. The two library writers copy the pixels
 * out as 8-bit RGB and pass the orientation on as metadata, leaving the stored pixels unturned.
 * Failures come back as false, null or empty bytes.
 */
#ifndef VELUMO_TESTS_PHOTOFIXTURES_H
#define VELUMO_TESTS_PHOTOFIXTURES_H

// Pictures for the photo-format readers' tests, encoded at test time by the
// Debian encoders (heif-enc, avifenc, cwebp, img2webp, webpmux, cjxl) or, where
// a tool cannot write what a test needs (HEIF rotation, a thumbnail unlike its
// primary, JPEG XL orientation), by libheif's and libjxl's encoding interfaces.

#include <QByteArray>
#include <QColor>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <jxl/encode.h>
#include <libheif/heif.h>

#include <cstdint>
#include <vector>

namespace photoFixtures {

inline const QColor markColour(255, 0, 0);
inline const QColor groundColour(0, 0, 255);

// Blue with a red block in the stored top-left quarter, so that every turn
// and mirror puts the red somewhere else.
inline QImage markedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(groundColour);
    // Halves round down: 300x200 gives red at x 0 to 149 and y 0 to 99.
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            picture.setPixelColor(x, y, markColour);
    return picture;
}

inline QImage solidPicture(int width, int height, const QColor &colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

inline bool hasTool(const QString &tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

// Runs an encoder; true when it wrote its output.
inline bool runTool(const QString &tool, const QStringList &arguments, const QString &output)
{
    QProcess process;
    // Merged, so that the warning below also shows what the tool wrote to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    // The wait lasts two minutes at most and also fails when the program could not be started.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), process.readAll().constData());
        return false;
    }
    return QFile::exists(output);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives empty bytes, just as an empty file does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // write returns the count written or -1, so a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray adobeRgbProfile()
{
    return QColorSpace(QColorSpace::AdobeRgb).iccProfile();
}

// A PNG of the picture, tagged with an ICC profile when one is given.
inline bool writePng(const QString &path, QImage picture, const QByteArray &profile = {})
{
    // Tags the picture without converting its pixel values. picture is a copy, so the caller's
    // image keeps its own colour space.
    if (!profile.isEmpty())
        picture.setColorSpace(QColorSpace::fromIccProfile(profile));
    return picture.save(path, "PNG");
}

struct heifPicture
{
    QImage picture;
    int orientation = 1; // EXIF-style, written as irot/imir
    QByteArray profile;  // written as a `prof` colour profile
    QImage thumbnail;    // encoded as the primary's thumbnail when not null
    // Side of the square the thumbnail is scaled down to fit: 160 turns 320x240 into 160x120.
    int thumbnailSide = 0;
};

// Copies a picture into a new 8-bit interleaved RGB image, dropping alpha. The caller owns the
// result and must release it; null means that it could not be created.
inline heif_image *toHeifImage(const QImage &picture)
{
    heif_image *image = nullptr;
    if (heif_image_create(picture.width(), picture.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &image)
            .code != heif_error_Ok)
        return nullptr;
    heif_image_add_plane(image, heif_channel_interleaved, picture.width(), picture.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // Rows start stride bytes apart, which may be more than width * 3: pixel (2, 1) begins
            // at stride + 6.
            uint8_t *to = plane + y * stride + x * 3;
            to[0] = uint8_t(qRed(pixel));
            to[1] = uint8_t(qGreen(pixel));
            to[2] = uint8_t(qBlue(pixel));
        }
    return image;
}

// A HEIC written through libheif's encoder.
inline bool writeHeic(const QString &path, const heifPicture &spec)
{
    // bDone carries the outcome from step to step in place of early returns, so the releases at
    // the end are reached whichever step fails.
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    bool bDone =
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
        heif_error_Ok;
    heif_image *image = bDone ? toHeifImage(spec.picture) : nullptr;
    heif_encoding_options *options = heif_encoding_options_alloc();
    heif_image_handle *primary = nullptr;
    if (image) {
        heif_encoder_set_lossy_quality(encoder, 92);
        // The encoder takes the profile from the image, so it has to be attached before the
        // encode.
        if (!spec.profile.isEmpty())
            heif_image_set_raw_color_profile(image, "prof", spec.profile.constData(),
                                             std::size_t(spec.profile.size()));
        // The enum's values are the EXIF numbers 1 to 8, so a cast is enough.
        options->image_orientation = heif_orientation(spec.orientation);
        bDone = heif_context_encode_image(context, image, encoder, options, &primary).code ==
                heif_error_Ok;
    }
    if (bDone && !spec.thumbnail.isNull()) {
        heif_image *thumbnail = toHeifImage(spec.thumbnail);
        heif_image_handle *thumbnailHandle = nullptr;
        // libheif reports success but gives no handle when the picture already fits the square, so
        // the handle is tested too: 320x240 with a side of 320 ends as false.
        bDone = thumbnail &&
                heif_context_encode_thumbnail(context, thumbnail, primary, encoder, nullptr,
                                              spec.thumbnailSide, &thumbnailHandle)
                        .code == heif_error_Ok &&
                thumbnailHandle;
        heif_image_handle_release(thumbnailHandle);
        heif_image_release(thumbnail);
    }
    if (bDone)
        bDone = heif_context_write_to_file(context, QFile::encodeName(path).constData()).code ==
                heif_error_Ok;
    heif_image_handle_release(primary);
    heif_encoding_options_free(options);
    heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bDone;
}

// A lossless JPEG XL written through libjxl's encoder with an orientation.
inline bool writeOrientedJxl(const QString &path, const QImage &picture, int orientation)
{
    // Three bytes per pixel and no row padding, as the 3 channels and the alignment of 0 in format
    // tell libjxl; 300x200 makes 180000 bytes.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            pixels.push_back(uint8_t(qRed(pixel)));
            pixels.push_back(uint8_t(qGreen(pixel)));
            pixels.push_back(uint8_t(qBlue(pixel)));
        }
    JxlEncoder *encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(picture.width());
    info.ysize = uint32_t(picture.height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossless coding needs the original colour space kept; with JXL_FALSE the encoder would
    // convert to XYB.
    info.uses_original_profile = JXL_TRUE;
    info.orientation = JxlOrientation(orientation);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    JxlEncoderFrameSettings *settings = nullptr;
    const JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // libjxl wants the basic info before the colour encoding and both before the frame; && keeps
    // that order and stops at the first refusal.
    bool bDone =
        JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
        JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS &&
        (settings = JxlEncoderFrameSettingsCreate(encoder, nullptr)) != nullptr &&
        JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS &&
        JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
    QByteArray encoded;
    if (bDone) {
        // Tells the encoder that nothing more follows; without it the loop below could not bring
        // the file to its end.
        JxlEncoderCloseInput(encoder);
        std::vector<uint8_t> buffer(1 << 16);
        JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
        while (status == JXL_ENC_NEED_MORE_OUTPUT) {
            uint8_t *next = buffer.data();
            std::size_t available = buffer.size();
            // The call lowers available by what it wrote, so with 60000 left of 65536, 5536 bytes
            // are appended. The next round fills the buffer from its start again.
            status = JxlEncoderProcessOutput(encoder, &next, &available);
            encoded.append(reinterpret_cast<const char *>(buffer.data()),
                           qsizetype(buffer.size() - available));
        }
        // The loop also ends on an encoder error, which must not pass as a finished file.
        bDone = status == JXL_ENC_SUCCESS;
    }
    JxlEncoderDestroy(encoder);
    return bDone && writeAll(path, encoded);
}

} // namespace photoFixtures

#endif
