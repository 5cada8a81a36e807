#ifndef VELUMO_TESTS_VIEW_FINISHEDLOAD_H
#define VELUMO_TESTS_VIEW_FINISHEDLOAD_H

// A collection as a finished load leaves it, for the view's tests and the paint
// benchmark alike; apart from viewtesthelpers.h so that the benchmark needs no
// test library.

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/sortarrangement.h"

#include <vector>

namespace viewTest {

// Appends the entries in their order, which is then also their date and size
// order. Entry i goes on map cell `cellOf(i, mapSide)`, counted in reading
// order, and the entries are placed on their cells as a sort leaves them.
template <typename CellOf>
inline void fillLoaded(imageCollection &collection, const std::vector<imageEntry> &entries, CellOf cellOf)
{
    const int count = int(entries.size());
    collection.prepareForLoad(unsigned(count));
    const int side = collection.counts().mapSide;
    for (int i = 0; i < count; ++i) {
        imageEntry entry = entries[std::size_t(i)];
        const int cell = cellOf(i, side);
        entry.gridX = cell % side;
        entry.gridY = cell / side;
        collection.appendEntry(entry);
    }
    imageCollection::lockedView images = collection.locked();
    images.byDate() = images.byName();
    images.bySize() = images.byName();
    images.bColorPositionsValid() = true;
    sortArrangement::placeOnCells(images, true);
}

} // namespace viewTest

#endif
