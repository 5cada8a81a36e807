/*
 * Turns an RGB or BGR image into a short vector of weighted, whole-number frequency coefficients.
 * Binding an image fixes an 8 x 8 grid of blocks, and this must come before extraction. Extraction
 * averages each block, converts the means to one luma and two chroma grids, transforms each grid
 * with a two-dimensional DCT and writes coefficients in a fixed mixed-channel order. The block
 * table is kept between images of equal size, and the image's region is changed during averaging
 * and then restored.
 */
#include "analysis/colorlayoutextractor.h"

#include "analysis/imageerror.h"
#include "analysis/wholenumber.h"

#include <cmath>

namespace {

// These values index the transforms array in extract, so the two orders must stay the same.
enum Channel { Y = 0, Cb = 1, Cr = 2 };

// One output position: the channel picks the transformed grid and the frequencies pick cell 8 x
// vertical + horizontal. Entry 3, {Cb, 1, 0}, reads m_cbDct[8].
struct Coefficient {
    unsigned char channel;
    unsigned char verticalFrequency;   // u of F(u, v)
    unsigned char horizontalFrequency; // v of F(u, v)
};

// The order in which coefficients are written out.
constexpr Coefficient selectionOrder[64] = {
    {Cr, 0, 0}, {Cb, 0, 0}, {Y, 0, 0}, {Cb, 1, 0}, {Cr, 1, 0}, {Y, 1, 0}, {Cr, 2, 0}, {Y, 2, 0},
    {Cb, 2, 0}, {Y, 0, 1}, {Cr, 0, 1}, {Cr, 3, 0}, {Y, 0, 2}, {Cb, 0, 1}, {Cr, 0, 2}, {Y, 3, 0},
    {Cb, 3, 0}, {Cb, 0, 2}, {Cr, 4, 0}, {Cr, 1, 1}, {Cr, 2, 2}, {Y, 1, 1}, {Cb, 4, 0}, {Cb, 1, 1},
    {Y, 4, 0}, {Cr, 0, 3}, {Y, 2, 2}, {Y, 1, 2}, {Y, 2, 1}, {Cb, 2, 2}, {Cb, 1, 2}, {Cr, 2, 1},
    {Cb, 2, 1}, {Y, 0, 4}, {Cr, 3, 1}, {Y, 5, 0}, {Y, 0, 3}, {Cb, 0, 3}, {Cb, 3, 1}, {Y, 3, 2},
    {Y, 3, 1}, {Cr, 1, 2}, {Cr, 1, 3}, {Cb, 0, 4}, {Y, 6, 0}, {Y, 1, 3}, {Cb, 1, 3}, {Y, 1, 4},
    {Y, 2, 3}, {Y, 4, 2}, {Y, 2, 4}, {Y, 0, 5}, {Y, 4, 1}, {Y, 0, 6}, {Cr, 0, 4}, {Cr, 0, 5},
    {Cb, 0, 5}, {Y, 5, 1}, {Y, 1, 5}, {Y, 0, 7}, {Y, 3, 3}, {Y, 3, 4}, {Y, 2, 5}, {Y, 1, 6},
};

// cos(k pi / 16) / 2 for k = 0 .. 7 (k = 0 unused), computed once before main.
struct DctConstants {
    // Entry 4 is about 0.35355, or 1 / sqrt(8), which is the scale of the constant term.
    double halfCosine[8];
    DctConstants()
    {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 8; ++i)
            halfCosine[i] = std::cos(i * pi / 16.0) / 2.0;
    }
};
const DctConstants dct;

// Orthonormal 8-point DCT-II, C(u)/2 scaling, even/odd split:
// the even half is a 4-point transform of the sums, the odd half uses the
// differences. in and out step by the given strides.
inline void dct8(const double *in, int inStride, double *out, int outStride)
{
    const double *cosine = dct.halfCosine;
    const double in0 = in[0], in1 = in[inStride], in2 = in[2 * inStride], in3 = in[3 * inStride];
    const double in4 = in[4 * inStride], in5 = in[5 * inStride], in6 = in[6 * inStride], in7 = in[7 * inStride];
    // Sums and differences of the mirrored pairs (0, 7), (1, 6), (2, 5), (3, 4).
    const double sum07 = in0 + in7, sum16 = in1 + in6, sum25 = in2 + in5, sum34 = in3 + in4;
    const double difference07 = in0 - in7, difference16 = in1 - in6, difference25 = in2 - in5,
                 difference34 = in3 - in4;
    // The even cosines are symmetric about the middle of the eight samples, so outputs 0, 2, 4 and
    // 6 need just the sums.
    const double outerSum = sum07 + sum34, innerSum = sum16 + sum25;
    const double outerDifference = sum07 - sum34, innerDifference = sum16 - sum25;
    out[0] = cosine[4] * (outerSum + innerSum);
    out[4 * outStride] = cosine[4] * (outerSum - innerSum);
    out[2 * outStride] = cosine[2] * outerDifference + cosine[6] * innerDifference;
    out[6 * outStride] = cosine[6] * outerDifference - cosine[2] * innerDifference;
    // Odd output k weights sample n by cos((2n + 1) k pi / 16), folded back into entries 1, 3, 5
    // and 7. For k = 3 the angles 3, 9, 15 and 21 give +c3, -c7, -c1 and -c5, which are the signs
    // of output 3.
    out[1 * outStride] = cosine[1] * difference07 + cosine[3] * difference16 + cosine[5] * difference25
        + cosine[7] * difference34;
    out[3 * outStride] = cosine[3] * difference07 - cosine[7] * difference16 - cosine[1] * difference25
        - cosine[5] * difference34;
    out[5 * outStride] = cosine[5] * difference07 - cosine[1] * difference16 + cosine[7] * difference25
        + cosine[3] * difference34;
    out[7 * outStride] = cosine[7] * difference07 - cosine[5] * difference16 + cosine[3] * difference25
        - cosine[1] * difference34;
}

// Rows first (index 8 x row + column), then columns: out[8 u + v].
void dct8x8(const double *in, double *out)
{
    // Holds the horizontal frequencies of each row until the column pass. A grid filled with 100
    // gives about 282.84 in the first cell of each row, then 800 in out[0] and about 0 elsewhere.
    double rows[64];
    for (int row = 0; row < 8; ++row)
        dct8(in + 8 * row, 1, rows + 8 * row, 1);
    for (int column = 0; column < 8; ++column)
        dct8(rows + column, 8, out + column, 8);
}

// Sums the three samples of every pixel of the image's region. The
// four-bytes-per-pixel case (a 32-bit toolkit image) gets a loop the compiler
// can unroll; the general one steps by bytesPerPixel.
void sumRegion(const imagev2<unsigned char> &image, uint32_t sums[3])
{
    const imageRect roi = image.roi();
    // The leading skip moves the pointer to the first colour sample. With a skip of 1 and 4 bytes
    // per pixel, the loop reads bytes 1 to 3, then 5 to 7.
    const unsigned char *row = image.roiOrigin() + image.leadingSkip();
    const std::size_t stride = image.rowStride();
    const uint32_t step = image.bytesPerPixel();
    // Summed in locals because an unsigned char pointer may alias sums, which would force a store
    // and reload for each sample.
    uint32_t firstSum = 0, secondSum = 0, thirdSum = 0;
    if (step == 4) {
        for (uint32_t y = 0; y < roi.height; ++y, row += stride) {
            const unsigned char *pixel = row;
            for (uint32_t x = 0; x < roi.width; ++x, pixel += 4) {
                firstSum += pixel[0];
                secondSum += pixel[1];
                thirdSum += pixel[2];
            }
        }
    } else {
        for (uint32_t y = 0; y < roi.height; ++y, row += stride) {
            const unsigned char *pixel = row;
            for (uint32_t x = 0; x < roi.width; ++x, pixel += step) {
                firstSum += pixel[0];
                secondSum += pixel[1];
                thirdSum += pixel[2];
            }
        }
    }
    // The sums are in memory order, so for BGR the first is blue; extract sorts that out.
    sums[0] = firstSum;
    sums[1] = secondSum;
    sums[2] = thirdSum;
}

// Restores the image's region however the extraction ends, so that a failed
// extraction leaves the caller's image as it was.
class RoiGuard
{
public:
    // If pushRoi throws, the guard was never constructed and its destructor does not pop.
    explicit RoiGuard(imagev2<unsigned char> &image) : m_image(image) { m_image.pushRoi(); }
    ~RoiGuard()
    {
        if (!m_bDone)
            m_image.popRoi();
    }
    void restore()
    {
        // Set before the pop, so that if popRoi throws, the destructor does not pop a second time.
        m_bDone = true;
        m_image.popRoi();
    }
    RoiGuard(const RoiGuard &) = delete;
    RoiGuard &operator=(const RoiGuard &) = delete;

private:
    imagev2<unsigned char> &m_image;
    bool m_bDone = false;
};

} // namespace

ColorLayoutExtractor::ColorLayoutExtractor()
{
    for (int i = 0; i < 64; ++i) {
        m_y[i] = m_cb[i] = m_cr[i] = 0.0;
        m_yDct[i] = m_cbDct[i] = m_crDct[i] = 0.0;
    }
}

// Splits a side into eight lengths that differ by at most one and add up to the side. The odd
// positions take the correction, which spreads it along the side.
void ColorLayoutExtractor::blockSizes(uint32_t side, uint32_t sizes[gridSide])
{
    const uint32_t quotient = side / 8;
    const uint32_t remainder = side % 8;
    uint32_t base = quotient;
    uint32_t extra = remainder;
    bool bGrow = true;
    // Rounding the base up leaves at most three blocks to correct. Side 103 gives base 13 with one
    // block cut to 12 (7 x 13 + 12); side 100 stays at base 12 with four blocks of 13.
    if (remainder > 4) {
        base = quotient + 1;
        extra = 8 - remainder;
        bGrow = false;
    }
    for (int i = 0; i < gridSide; ++i)
        sizes[i] = base;
    for (int i = 1; i < gridSide && extra > 0; i += 2, --extra)
        sizes[i] = bGrow ? base + 1 : base - 1;
}

void ColorLayoutExtractor::buildBlockTable(uint32_t width, uint32_t height)
{
    uint32_t widths[gridSide];
    uint32_t heights[gridSide];
    blockSizes(width, widths);
    blockSizes(height, heights);
    // x and y are running totals of the preceding sizes, so blocks touch without gaps or overlap.
    // For width 100 the columns start at 0, 12, 25, 37 and so on.
    uint32_t y = 0;
    for (int row = 0; row < gridSide; ++row) {
        uint32_t x = 0;
        for (int column = 0; column < gridSide; ++column) {
            m_blocks[row * gridSide + column] = imageRect{x, y, widths[column], heights[row]};
            x += widths[column];
        }
        y += heights[row];
    }
    m_width = width;
    m_height = height;
    m_initialized = true;
}

void ColorLayoutExtractor::setImage(imagev2<unsigned char> *image)
{
    if (!image)
        throw imageError(imageError::BadParameter, "colorlayoutextractor", __LINE__);
    if (!image->isCreated())
        throw imageError(imageError::NotCreated, "colorlayoutextractor", __LINE__);
    if (!image->isRgb() && !image->isBgr())
        throw imageError(imageError::BadColorspace, "colorlayoutextractor", __LINE__);
    // Assigned after the checks, so a rejected image leaves the earlier binding in place. The
    // pointer is kept, not copied: the image must outlive every later extract call.
    m_image = image;
    if (!m_initialized || m_width != image->width() || m_height != image->height())
        buildBlockTable(image->width(), image->height());
}

// Writes at most maxCoefficients values to out; a larger count is lowered without an error and the
// elements beyond it stay untouched.
void ColorLayoutExtractor::extract(double *out, uint32_t count, double chromaWeight)
{
    if (!m_image || !m_initialized)
        throw imageError(imageError::NotInitialized, "colorlayoutextractor", __LINE__);
    if (!out || count == 0)
        throw imageError(imageError::BadParameter, "colorlayoutextractor", __LINE__);
    if (count > uint32_t(maxCoefficients))
        count = maxCoefficients;
    // The bound image's skips or channel layout may have changed since setImage;
    // its size cannot.
    if (!m_image->isRgb() && !m_image->isBgr())
        throw imageError(imageError::BadColorspace, "colorlayoutextractor", __LINE__);

    const bool bBgr = m_image->channelLayout() == imagev2<unsigned char>::Bgr;
    {
        // The scope covers just the averaging loop, since that is the part that moves the region.
        RoiGuard guard(*m_image);
        for (int i = 0; i < 64; ++i) {
            const imageRect &block = m_blocks[i];
            m_image->setRoi(block);
            uint32_t sums[3];
            sumRegion(*m_image, sums);
            const uint32_t pixels = block.width * block.height;
            // Block means are whole numbers 0 .. 255 (integer division truncates).
            const double first = double(sums[0] / pixels);
            const double green = double(sums[1] / pixels);
            const double third = double(sums[2] / pixels);
            const double red = bBgr ? third : first;
            const double blue = bBgr ? first : third;
            // Chroma is centred on 0, with no offset of 128: equal red, green and blue give about
            // 0 for both. Pure red (255, 0, 0) gives Y 76.245, Cb about -43.03 and Cr 127.5.
            m_y[i] = 0.299 * red + 0.587 * green + 0.114 * blue;
            m_cb[i] = 0.5 * blue - 0.331264 * green - 0.168736 * red;
            m_cr[i] = 0.5 * red - 0.418688 * green - 0.081312 * blue;
        }
        // Popped explicitly on the normal path, because an exception leaving popRoi inside the
        // guard's destructor would end the program.
        guard.restore();
    }

    // All 64 cells of each grid are transformed whatever count is, as the selection order mixes
    // channels from the start: a count of 3 already needs the constant terms of Cr, Cb and Y.
    dct8x8(m_y, m_yDct);
    dct8x8(m_cb, m_cbDct);
    dct8x8(m_cr, m_crDct);

    const double *transforms[3] = {m_yDct, m_cbDct, m_crDct};
    for (uint32_t i = 0; i < count; ++i) {
        const Coefficient &coefficient = selectionOrder[i];
        double value =
            transforms[coefficient.channel][8 * coefficient.verticalFrequency + coefficient.horizontalFrequency];
        // The weight scales the chroma coefficients while they are still full doubles, before
        // truncateWhole; luma is left unweighted.
        if (coefficient.channel != Y)
            value *= chromaWeight;
        out[i] = truncateWhole(value);
    }
}
