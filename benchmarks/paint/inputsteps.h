#ifndef VELUMO_BENCHMARKS_INPUTSTEPS_H
#define VELUMO_BENCHMARKS_INPUTSTEPS_H

#include "pipeline/imagecollection.h"

class QTextStream;
class QWidget;
class entryMosaic;
class QImage;
class QByteArray;
struct viewState;
class thumbnailLevels;

// The input steps on the colour plane at zoom 1, each timed with the paint
// that shows it, as the sorting view repaints after each: a Ctrl-drag
// similarity sweep step, a rubber band step, select all and invert. Then
// hiding half the images (at most 50,000) and resorting them out.
class inputSteps
{
public:
    inputSteps(QWidget &host, imageCollection &collection, thumbnailLevels &thumbnailCopies,
               entryMosaic *mosaic, int rounds);

    void run(QTextStream &out);
    // Prints the digest of the last drawing of each step.
    bool bDigest = false;
    // Changes the collection: run last.
    void runHideAndResort(QTextStream &out);

private:
    QWidget &host;
    imageCollection &collection;
    thumbnailLevels &thumbnailCopies;
    entryMosaic *mosaic;
    int rounds;
};

// Of a drawing and what the painter recorded with it; see main.cpp.
QByteArray drawingDigest(const QImage &target, const viewState &view);

#endif
