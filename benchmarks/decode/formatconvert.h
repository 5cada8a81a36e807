#ifndef VELUMO_BENCHMARKS_FORMATCONVERT_H
#define VELUMO_BENCHMARKS_FORMATCONVERT_H

#include <QDir>
#include <QString>
#include <QStringList>

// Converts JPEGs into the photo format of suffix ("heic" with an embedded
// thumbnail, "avif", "webp", "jxl" with its pixels re-encoded, "dng" with the
// JPEG as its embedded preview and a camera-size mosaic) in folder, named
// baseName (with one %1 for the index) plus the suffix. The paths in the
// order of jpegs; empty when the encoder is missing or failed.
QStringList convertJpegs(const QString &suffix, const QStringList &jpegs, const QDir &folder,
                         const QString &baseName = QStringLiteral("photo-%1"));

#endif
