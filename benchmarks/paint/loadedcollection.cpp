#include "loadedcollection.h"

#include "view/sortarrangement.h"

void fillLoadedCollection(imageCollection &collection, const std::vector<imageEntry> &entries)
{
    const int count = int(entries.size());
    collection.prepareForLoad(unsigned(count));
    const int side = collection.counts().mapSide;
    for (int i = 0; i < count; ++i) {
        imageEntry entry = entries[std::size_t(i)];
        const int cell = int((qint64(i) * side * side) / count);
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
