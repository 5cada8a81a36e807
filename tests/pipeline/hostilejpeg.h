#ifndef VELUMO_TESTS_PIPELINE_HOSTILEJPEG_H
#define VELUMO_TESTS_PIPELINE_HOSTILEJPEG_H

// Real JPEGs from libjpeg turned into files made to hurt a reader:
// decompression bombs and endless scans. Shared by the pipeline's tests and
// the hostile-file benchmark.

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace hostileJpeg {

// A small real JPEG: a ramp, or flat grey so that a scan of even a large
// image takes a few bytes. configure runs after the defaults.
inline QByteArray libjpegBytes(int width, int height, int components,
                               const std::function<void(jpeg_compress_struct &)> &configure,
                               bool bFlat = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    for (int c = 0; c < info.num_components; ++c) // 4:4:4: one block per sample
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(components));
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = bFlat ? 128 : JSAMPLE(96 + (i / std::size_t(components) + info.next_scanline) % 64);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

inline QByteArray progressiveJpeg(int width, int height, int components, bool bFlat = false)
{
    return libjpegBytes(
        width, height, components, [](jpeg_compress_struct &info) { jpeg_simple_progression(&info); },
        bFlat);
}

// Baseline, but each colour component in a scan of its own: libjpeg must then
// keep the whole image's coefficients, as for a progressive file.
inline QByteArray singleComponentScansJpeg(int width, int height)
{
    static const jpeg_scan_info scans[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0},
                                           {1, {2}, 0, 63, 0, 0}};
    return libjpegBytes(width, height, 3, [](jpeg_compress_struct &info) {
        info.scan_info = scans;
        info.num_scans = 3;
    });
}

// Offset of the frame header's marker, walking the segments after SOI.
inline int frameHeader(const QByteArray &jpeg)
{
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return at;
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    }
    return -1;
}

// The bomb: the frame header claims a size the data never fills.
// Empty when the bytes hold no whole frame header.
inline QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    const int frame = frameHeader(jpeg);
    if (frame < 0 || frame + 9 > jpeg.size())
        return QByteArray();
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

// The last scan repeated until the file holds `scans` of them; libjpeg reads
// a repeated refinement scan with a warning, as the whole image once more.
inline QByteArray withScans(const QByteArray &jpeg, int scans)
{
    const int last = int(jpeg.lastIndexOf(QByteArray::fromHex("ffda")));
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    const int present = int(jpeg.count(QByteArray::fromHex("ffda")));
    QByteArray bytes = jpeg.left(jpeg.size() - 2);
    bytes.reserve(bytes.size() + scan.size() * (scans - present) + 2);
    for (int i = present; i < scans; ++i)
        bytes += scan;
    return bytes + QByteArray::fromHex("ffd9");
}

} // namespace hostileJpeg

#endif
