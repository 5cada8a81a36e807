#ifndef VELUMO_TESTS_RAWFIXTURES_H
#define VELUMO_TESTS_RAWFIXTURES_H

// DNG and TIFF files written with libtiff at run time, for the RAW and TIFF
// readers' tests and for benchmarks that turn JPEGs into camera files.
//
// A DNG here is what cameras and converters write: IFD 0 holds the embedded
// JPEG preview (NewSubFileType 1, Compression 7, the whole JPEG stream as its
// one strip) with DNGVersion, Make, Model and Orientation, and a SubIFD holds
// a small 16-bit RGGB mosaic, which is what LibRaw needs to take the file as
// raw. Without a preview the mosaic is IFD 0 itself.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QVector>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rawFixtures {

struct dngSpec
{
    QImage preview;          // null: no embedded preview
    QByteArray previewJpeg;  // written as the preview instead of encoding preview
    int previewQuality = 90; // JPEG quality of the preview
    QSize rawSize{64, 48};   // sides of the mosaic (even)
    QColor rawColor{200, 120, 60};
    int orientation = 1;
    const char *make = "Tarnholm";
    const char *model = "Fixture One";
};

inline QByteArray jpegOf(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", quality);
    return bytes;
}

namespace detail {

inline bool setCameraTags(TIFF *tiff, const dngSpec &spec)
{
    static const uint8_t version[4] = {1, 4, 0, 0};
    static const uint8_t backward[4] = {1, 1, 0, 0};
    return TIFFSetField(tiff, TIFFTAG_DNGVERSION, version) &&
           TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward) &&
           TIFFSetField(tiff, TIFFTAG_MAKE, spec.make) &&
           TIFFSetField(tiff, TIFFTAG_MODEL, spec.model) &&
           TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, spec.model) &&
           TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(spec.orientation));
}

// The mosaic of one flat colour: R at even rows and columns, B at odd ones,
// 12-bit samples.
inline bool writeMosaic(TIFF *tiff, const dngSpec &spec)
{
    const uint32_t width = uint32_t(spec.rawSize.width());
    const uint32_t height = uint32_t(spec.rawSize.height());
    static const uint16_t repeat[2] = {2, 2};
    static const uint8_t pattern[4] = {0, 1, 1, 2};
    static const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float neutral[3] = {1, 1, 1};
    const uint32_t white = 4095;
    if (!TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0) ||
        !TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) ||
        !TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) ||
        !TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) ||
        !TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) ||
        !TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) ||
        !TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803) ||
        !TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height) ||
        !TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat) ||
        !TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern) ||
        !TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white) ||
        !TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix) ||
        !TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) ||
        !TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21))
        return false;
    const uint16_t red = uint16_t(spec.rawColor.red() * 16);
    const uint16_t green = uint16_t(spec.rawColor.green() * 16);
    const uint16_t blue = uint16_t(spec.rawColor.blue() * 16);
    std::vector<uint16_t> samples(std::size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            samples[std::size_t(y) * width + x] =
                (y % 2 == 0) ? (x % 2 == 0 ? red : green) : (x % 2 == 0 ? green : blue);
    const tmsize_t bytes = tmsize_t(samples.size() * sizeof(uint16_t));
    return TIFFWriteEncodedStrip(tiff, 0, samples.data(), bytes) == bytes;
}

inline bool writePreview(TIFF *tiff, const dngSpec &spec)
{
    const QByteArray jpeg =
        spec.previewJpeg.isEmpty() ? jpegOf(spec.preview, spec.previewQuality) : spec.previewJpeg;
    uint64_t subIfd = 0;
    if (!TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) ||
        !TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(spec.preview.width())) ||
        !TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(spec.preview.height())) ||
        !TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) ||
        !TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) ||
        !TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) ||
        !TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) ||
        !TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(spec.preview.height())) ||
        !setCameraTags(tiff, spec) || !TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &subIfd))
        return false;
    return TIFFWriteRawStrip(tiff, 0, const_cast<char *>(jpeg.constData()), jpeg.size()) ==
           jpeg.size();
}

} // namespace detail

// Writes a DNG at path; false when libtiff refuses a step.
inline bool writeDng(const QString &path, const dngSpec &spec)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return false;
    bool bWritten;
    if (spec.preview.isNull()) {
        bWritten = detail::setCameraTags(tiff, spec) && detail::writeMosaic(tiff, spec) &&
                   TIFFWriteDirectory(tiff);
    } else {
        // The directory after one that announced a SubIFD becomes that SubIFD.
        bWritten = detail::writePreview(tiff, spec) && TIFFWriteDirectory(tiff) &&
                   detail::writeMosaic(tiff, spec) && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return bWritten;
}

// One page of a plain TIFF.
struct tiffPage
{
    QImage image;          // the pixels; alpha is written when it has some
    int bitsPerSample = 8; // 8 or 16
    bool bPalette = false; // 8-bit palette of the image's first 256 colours
    bool bReduced = false; // NewSubFileType's reduced-image bit
    bool bTiled = false;   // 16x16 tiles instead of strips
    int orientation = 1;
    QByteArray iccProfile; // empty: none
    uint16_t compression = COMPRESSION_NONE;
    const char *make = nullptr; // a camera maker, as photos edited from cameras carry
};

namespace detail {

inline bool writeTags(TIFF *tiff, const tiffPage &page, uint16_t samples)
{
    const QImage &image = page.image;
    bool bSet = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width())) &&
                TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height())) &&
                TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(page.bitsPerSample)) &&
                TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) &&
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression) &&
                TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(page.orientation)) &&
                TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                             page.bPalette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
    if (page.bReduced)
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    if (samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (page.make)
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_MAKE, page.make) &&
               TIFFSetField(tiff, TIFFTAG_MODEL, "EOS 5D");
    if (!page.iccProfile.isEmpty())
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(page.iccProfile.size()),
                                    page.iccProfile.constData());
    if (page.bTiled)
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16) &&
               TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    else
        bSet = bSet && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    return bSet;
}

// The page's samples, row after row.
inline std::vector<uint8_t> pixelBytes(const tiffPage &page, uint16_t samples,
                                       QVector<QRgb> *palette)
{
    const QImage image = page.image.convertToFormat(QImage::Format_ARGB32);
    const int sampleBytes = page.bitsPerSample / 8;
    std::vector<uint8_t> bytes;
    bytes.reserve(std::size_t(image.width()) * image.height() * samples * sampleBytes);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (page.bPalette) {
                int index = palette->indexOf(row[x] | 0xFF000000u);
                if (index < 0 && palette->size() < 256) {
                    index = palette->size();
                    palette->append(row[x] | 0xFF000000u);
                }
                bytes.push_back(uint8_t(qMax(index, 0)));
                continue;
            }
            const int values[4] = {qRed(row[x]), qGreen(row[x]), qBlue(row[x]), qAlpha(row[x])};
            for (int i = 0; i < samples; ++i) {
                if (sampleBytes == 2) {
                    const uint16_t wide = uint16_t(values[i] * 257);
                    uint8_t host[2]; // libtiff takes samples in the machine's order
                    std::memcpy(host, &wide, 2);
                    bytes.insert(bytes.end(), host, host + 2);
                } else {
                    bytes.push_back(uint8_t(values[i]));
                }
            }
        }
    }
    return bytes;
}

inline bool writePixels(TIFF *tiff, const tiffPage &page, const std::vector<uint8_t> &bytes,
                        std::size_t pixelBytes)
{
    const uint32_t width = uint32_t(page.image.width());
    const uint32_t height = uint32_t(page.image.height());
    const std::size_t rowBytes = width * pixelBytes;
    if (!page.bTiled) {
        for (uint32_t y = 0; y < height; ++y)
            if (TIFFWriteScanline(tiff, const_cast<uint8_t *>(&bytes[y * rowBytes]), y, 0) < 0)
                return false;
        return true;
    }
    std::vector<uint8_t> tile(16 * 16 * pixelBytes);
    for (uint32_t top = 0; top < height; top += 16) {
        for (uint32_t left = 0; left < width; left += 16) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = top; y < std::min(height, top + 16); ++y)
                for (uint32_t x = left; x < std::min(width, left + 16); ++x)
                    std::copy_n(&bytes[y * rowBytes + x * pixelBytes], pixelBytes,
                                &tile[((y - top) * 16 + (x - left)) * pixelBytes]);
            if (TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) < 0)
                return false;
        }
    }
    return true;
}

inline bool writePage(TIFF *tiff, const tiffPage &page)
{
    const uint16_t samples = page.bPalette ? 1 : page.image.hasAlphaChannel() ? 4 : 3;
    if (!writeTags(tiff, page, samples))
        return false;
    QVector<QRgb> palette;
    const std::vector<uint8_t> bytes = pixelBytes(page, samples, &palette);
    if (page.bPalette) {
        std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        for (int i = 0; i < palette.size(); ++i) {
            red[i] = uint16_t(qRed(palette[i]) * 257);
            green[i] = uint16_t(qGreen(palette[i]) * 257);
            blue[i] = uint16_t(qBlue(palette[i]) * 257);
        }
        if (!TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()))
            return false;
    }
    return writePixels(tiff, page, bytes, std::size_t(samples) * (page.bitsPerSample / 8));
}

} // namespace detail

// Writes pages as a plain TIFF: each page its own IFD, in order. With
// bSubIfds the pages after the first become SubIFDs of the first (the other
// way pyramids are stored). False when libtiff refuses a step.
inline bool writeTiff(const QString &path, const std::vector<tiffPage> &pages,
                      bool bSubIfds = false)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return false;
    bool bWritten = !pages.empty();
    for (std::size_t i = 0; i < pages.size() && bWritten; ++i) {
        bWritten = detail::writePage(tiff, pages[i]);
        if (bWritten && i == 0 && bSubIfds && pages.size() > 1) {
            std::vector<uint64_t> offsets(pages.size() - 1, 0);
            bWritten = TIFFSetField(tiff, TIFFTAG_SUBIFD, uint16_t(offsets.size()), offsets.data());
        }
        bWritten = bWritten && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return bWritten;
}

} // namespace rawFixtures

#endif
