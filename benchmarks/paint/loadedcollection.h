#ifndef VELUMO_BENCHMARKS_LOADEDCOLLECTION_H
#define VELUMO_BENCHMARKS_LOADEDCOLLECTION_H

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"

#include <vector>

// Fills the collection with the entries as a finished load leaves it, in
// their order, spread over the colour map with spare cells left empty, as a
// sort leaves them.
void fillLoadedCollection(imageCollection &collection, const std::vector<imageEntry> &entries);

#endif
