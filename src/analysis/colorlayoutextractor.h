#ifndef VELUMO_ANALYSIS_COLORLAYOUTEXTRACTOR_H
#define VELUMO_ANALYSIS_COLORLAYOUTEXTRACTOR_H

#include "analysis/features.h"
#include "analysis/imagev2.h"

#include <cstdint>

// Computes the colour-layout description of a thumbnail: the mean colour of
// an 8 x 8 grid of blocks, converted to Y, Cb, Cr (no offset), each grid
// transformed by the orthonormal 8 x 8 DCT-II, coefficients written in a
// fixed zig-zag-like selection order as whole numbers (truncated toward zero,
// chroma ones multiplied by a weight).
//
// Threads: one extractor per extraction and thread; it holds no shared state
// (the transform constants are computed once, before main, and only read).
class ColorLayoutExtractor
{
public:
    static constexpr int gridSide = 8;
    static constexpr int maxCoefficients = 64;

    ColorLayoutExtractor();

    // Binds image (not owned; it must outlive the extraction). The block
    // table is rebuilt only when the size differs from the last bound image.
    // Throws 2 (null), 4 (not created), 20 (not three-channel RGB or BGR).
    void setImage(imagev2<unsigned char> *image);

    // Writes the first count coefficients of the selection order into out
    // (count above 64 is taken as 64). The image's region is saved and
    // restored around the work. Throws 33 (no image), 2 (no out, count 0),
    // 20 (the image's channels or layout changed since setImage), 21 (a side
    // below 8 pixels: some block is empty). out is untouched by a throw.
    void extract(double *out, uint32_t count, double chromaWeight);
    // The program's use: the first 16 coefficients.
    void extract(FeatureVector &out, double chromaWeight = 4.0)
    {
        extract(out.data(), FeatureVector::size, chromaWeight);
    }

    // Sizes of the eight blocks along an axis of length side: the remainder
    // goes to the odd blocks 1, 3, 5, 7 (or is taken from them when above 4).
    static void blockSizes(uint32_t side, uint32_t sizes[gridSide]);

private:
    void buildBlockTable(uint32_t width, uint32_t height);

    bool m_initialized = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    imagev2<unsigned char> *m_image = nullptr;
    double m_y[64];
    double m_cb[64];
    double m_cr[64];
    double m_yDct[64];
    double m_cbDct[64];
    double m_crDct[64];
    imageRect m_blocks[64]; // row-major: 8 x block row + block column
};

#endif
