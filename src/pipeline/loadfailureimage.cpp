/*
 * Builds the picture on first use, then hands out implicitly shared copies.
 */
#include "pipeline/loadfailureimage.h"

#include <QColor>

namespace {

QImage makeLoadFailureImage()
{
    QImage image(QStringLiteral(":/loadFailureImage"));
    if (image.isNull()) {
        image = QImage(128, 128, QImage::Format_RGB32);
        image.fill(QColor(128, 128, 128));
    }
    // An indexed or greyscale picture is converted; ARGB32 passes unchanged.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}

} // namespace

QImage loadFailureImage()
{
    // Concurrent first calls wait while one builds it.
    static const QImage picture = makeLoadFailureImage();
    return picture;
}
