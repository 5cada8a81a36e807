/*
 * Draws a repeatable RGB picture and compresses an image in memory to JPEG bytes, with one enum
 * value choosing colour space, scan order and chroma sampling. Nothing touches the disk. The
 * libjpeg calls follow the order the library demands: defaults first, then the layout's overrides,
 * the start, the profile and the rows.
 */
#ifndef VELUMO_TESTS_IMAGEIO_JPEGFIXTURES_H
#define VELUMO_TESTS_IMAGEIO_JPEGFIXTURES_H

// JPEG fixtures made at test time with libjpeg, for layouts the toolkit cannot
// write: progressive, CMYK, 4:2:2, greyscale, and an embedded colour profile.

#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace jpegFixtures {

// A busy picture, so that every scale and every turn gives different pixels.
inline QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Each channel wraps at 256 and weighs x and y differently: at x = 3, y = 1 the pixel is
        // (16, 6, 4).
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 5 + y) & 0xFF, (x + y * 3) & 0xFF, ((x ^ y) * 2) & 0xFF);
    }
    return image;
}

enum class layout { baseline, progressive, subsampled422, grey, cmyk };

// image written by libjpeg in the given layout at quality 90, with iccProfile
// (when not empty) in APP2 segments.
inline QByteArray encode(const QImage &image, layout kind, const QByteArray &iccProfile = {})
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal libjpeg error, so no failure comes back to
    // the caller.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = kind == layout::grey ? 1 : kind == layout::cmyk ? 4 : 3;
    info.in_color_space = kind == layout::grey   ? JCS_GRAYSCALE
                          : kind == layout::cmyk ? JCS_CMYK
                                                 : JCS_RGB;
    // Derives the stored colour space and sampling from in_color_space, so it must follow that
    // line and precede the overrides below, which it would reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (kind == layout::progressive)
        jpeg_simple_progression(&info);
    if (kind == layout::subsampled422) {
        // Luma at 2x1 against chroma at 1x1 halves only the chroma's width; the default 2x2 would
        // halve its height too.
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    // The profile's markers must come after the start and before the first scanline.
    if (!iccProfile.isEmpty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET *>(iccProfile.constData()),
                               unsigned(iccProfile.size()));
    std::vector<JSAMPLE> row(std::size_t(image.width()) * std::size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        const QRgb *line =
            reinterpret_cast<const QRgb *>(image.constScanLine(int(info.next_scanline)));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            JSAMPLE *out = row.data() + std::size_t(x) * std::size_t(info.input_components);
            if (kind == layout::grey) {
                out[0] = JSAMPLE(qGray(line[x]));
            } else if (kind == layout::cmyk) {
                out[0] = JSAMPLE(255 - r);
                out[1] = JSAMPLE(255 - g);
                out[2] = JSAMPLE(255 - b);
                // K repeats every 64 columns, so x = 70 gives 6.
                out[3] = JSAMPLE(x & 0x3F);
            } else {
                out[0] = JSAMPLE(r);
                out[1] = JSAMPLE(g);
                out[2] = JSAMPLE(b);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after the finish. The bytes are copied because the block is
    // the caller's to free; destroying info leaves it allocated.
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

} // namespace jpegFixtures

#endif
