#ifndef VELUMO_BENCHMARKS_JPEGFLOOR_H
#define VELUMO_BENCHMARKS_JPEGFLOOR_H

#include <QStringList>

// libjpeg's own 1/8 scaled decode of every file, read into memory first, on
// `threads` threads taking the files in turn: the floor a thumbnail load on
// that many cores cannot beat. Returns images per second over the files that
// decoded.
double jpegFloorImagesPerSecond(const QStringList &files, int *decoded, int threads = 1);

#endif
