#ifndef VELUMO_VIEW_PAINTCONTEXT_H
#define VELUMO_VIEW_PAINTCONTEXT_H

#include "pipeline/imagecollection.h"

#include <QColor>

class QWidget;
class entryMosaic;
class overviewMap;
class sharperPictures;
class thumbnailLevels;
struct viewState;

// Everything one paint of the grid or colour painter reads and writes,
// handed over by the sorting view (or a benchmark) for the length of a paint.
// GUI thread.
struct paintContext
{
    QWidget &widget; // size, and the palette the painter sets
    imageCollection::lockedView &images; // the collection, locked for the whole paint
    viewState &view;
    QColor backgroundColor;
    int imageSpacing; // percent of a cell left free around a thumbnail
    thumbnailLevels &thumbnailCopies;
    overviewMap &overview; // this painter's overview picture cache
    // A load runs: what earlier paints drew stays recorded.
    bool bKeepEarlierDrawings = false;
    // Pictures sharper than the thumbnails for large drawings; none: the
    // thumbnails alone are drawn.
    sharperPictures *sharper = nullptr;
    // Device pixels per widget pixel of the surface painted on.
    double devicePixelRatio = 1.0;
    // Draws the small drawings of the painters in one layer; none:
    // every drawing is a scaled picture.
    entryMosaic *mosaic = nullptr;
};

#endif
