#ifndef VELUMO_BENCHMARKS_FORMATBENCH_H
#define VELUMO_BENCHMARKS_FORMATBENCH_H

#include <QStringList>

// Converts the given JPEGs into HEIC (with an embedded thumbnail), AVIF, WebP,
// JPEG XL and DNG (with an embedded JPEG preview) in a temporary folder, then
// times on one thread, per format, the load's thumbnail through the decoding
// core and the format library's plain full decode plus scaling to 128.
// Prints "FORMAT thumbnail: N images/s" and "FORMAT full decode: N images/s".
void benchPhotoFormats(const QStringList &jpegs);

#endif
