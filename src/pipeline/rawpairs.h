#ifndef VELUMO_PIPELINE_RAWPAIRS_H
#define VELUMO_PIPELINE_RAWPAIRS_H

#include <QFileInfoList>
#include <QHash>
#include <QString>
#include <QStringList>

// A camera that writes IMG_0001.CR2 beside IMG_0001.JPG takes one photo as
// two files. The rule that shows such a pair once, as the JPEG, works on
// names alone: a RAW file is paired when a JPEG (.jpg or .jpeg, any case) of
// the same base name, the name before its last dot compared case for case as
// the file system does, lies in the same folder. A RAW without its JPEG always
// stands on its own.
//
// Plain functions; any thread may call them. The companion lookups read the
// folders on disk; the others look at names only.
namespace rawPairs {

// The RAW extensions, lower case, without the dot.
const QStringList &rawExtensions();

// Whether the name's extension (after its last dot) is a RAW's or a JPEG's, whatever its case.
bool isRawFileName(const QString &fileName);
bool isJpegFileName(const QString &fileName);

// One folder's listing without the RAW files that a JPEG of theirs stands
// for, in the listing's order.
QFileInfoList withoutPairedRaws(const QFileInfoList &listing);

// The RAW files that the JPEG at jpegPath stands for, as paths in its folder
// by name; empty for a file that is no JPEG. Hidden (dot) files are not
// looked at, as the folder listing does not list them.
QStringList companionRawFiles(const QString &jpegPath);

// The same for many JPEGs, each folder read once: each path given that has
// companions maps to them.
QHash<QString, QStringList> companionRawFiles(const QStringList &jpegPaths);

} // namespace rawPairs

#endif
