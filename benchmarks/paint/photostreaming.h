#ifndef VELUMO_BENCHMARKS_PHOTOSTREAMING_H
#define VELUMO_BENCHMARKS_PHOTOSTREAMING_H

#include <QString>
#include <QTextStream>

// The streaming cases over a folder of camera JPEGs: the colour plane zoomed
// until about a dozen entries are drawn above their thumbnail's size while
// their sharper pictures stream in, and a hover sweep over 20 photos in the
// preview. Prints the longest paint, the time until all are sharp, the
// sharper pictures' peak bytes and the GUI thread's longest stall.
int runPhotoStreaming(const QString &folder, QTextStream &out);

#endif
