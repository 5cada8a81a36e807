/*
 * Spaces the entries evenly over the map in 64-bit arithmetic: 4 entries on side 4 land at 0, 4, 8
 * and 12.
 */
#include "loadedcollection.h"

#include "finishedload.h"

void fillLoadedCollection(imageCollection &collection, const std::vector<imageEntry> &entries)
{
    const qint64 count = qint64(entries.size());
    viewTest::fillLoaded(collection, entries,
                         [count](int i, int side) { return int((qint64(i) * side * side) / count); });
}
