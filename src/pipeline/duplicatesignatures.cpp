/*
 * Stores the features first, so both early returns still carry them, then squeezes the thumbnail
 * to a fixed square grid, reduces each pixel to a luma value and hashes the grid.
 */
#include "pipeline/duplicatesignatures.h"

#include "analysis/duplicatesignature.h"

#include <array>

duplicateSignatureOf duplicateSignatureFor(const QImage &thumbnail, const FeatureVector &features)
{
    duplicateSignatureOf signature;
    signature.features = features;
    if (thumbnail.isNull())
        return signature;
    constexpr int side = duplicateSignature::gridSide;
    // Format_RGB32 holds one QRgb per pixel, which the row cast below relies on.
    const QImage grid = thumbnail.convertToFormat(QImage::Format_RGB32)
                            .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A scaling that failed yields a null image, whose rows must not be read.
    if (grid.width() != side || grid.height() != side)
        return signature;
    std::array<float, side * side> luma{};
    for (int y = 0; y < side; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(grid.constScanLine(y));
        for (int x = 0; x < side; ++x)
            luma[std::size_t(y * side + x)] =
                0.299f * qRed(row[x]) + 0.587f * qGreen(row[x]) + 0.114f * qBlue(row[x]);
    }
    signature.hash = duplicateSignature::dctHash(luma.data());
    return signature;
}
