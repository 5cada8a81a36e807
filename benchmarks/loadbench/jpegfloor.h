#ifndef VELUMO_BENCHMARKS_JPEGFLOOR_H
#define VELUMO_BENCHMARKS_JPEGFLOOR_H

#include <QStringList>

// libjpeg's own 1/8 scaled decode of every file, read into memory first, on
// one thread: the floor a thumbnail load cannot beat. Returns images per
// second over the files that decoded.
double jpegFloorImagesPerSecond(const QStringList &files, int *decoded);

#endif
