#ifndef VELUMO_IMAGEIO_UPRIGHTIMAGE_H
#define VELUMO_IMAGEIO_UPRIGHTIMAGE_H

#include <QImage>

// A 32-bit image stored under an EXIF orientation (1..8), turned upright; the
// image itself for 1 and for values outside 1..8. Throws imageError when the
// upright copy cannot be allocated. Any thread.
QImage uprightImage(const QImage &image, int orientation);

// The same for readers, which never throw: a null image when the copy cannot
// be allocated.
QImage uprightImageOrNull(const QImage &image, int orientation);

#endif
