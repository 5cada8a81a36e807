/*
 * Keeps what a paint drew and answers which entry lies at a point. New drawings wait in added
 * until a query calls settle, which merges them into drawings, one per entry. slotOfIndex leads
 * from an entry's index to its drawing, and raising stamp makes all its slots stale at once. To
 * carry drawings across a rearrangement, entries must be called before it and rehandle after it.
 */
#include "view/drawnentries.h"

#include <algorithm>

namespace {
bool holds(const QRect &rect, const QPoint &point)
{
    // The picture's first row and column do not count, its last ones do.
    return rect.left() < point.x() && point.x() <= rect.right() && rect.top() < point.y() &&
           point.y() <= rect.bottom();
}
} // namespace

void drawnEntries::forgetPlaces()
{
    // Stamp 0 marks a slot never used, so the current stamp must not be 0.
    if (++stamp == 0) {
        // After four billion paints the stamps start again from a clean table.
        std::fill(slotOfIndex.begin(), slotOfIndex.end(), slot());
        stamp = 1;
    }
}

drawnEntries::slot &drawnEntries::slotFor(std::size_t index) const
{
    // Growing moves the slots, so a returned reference lasts only until the next call.
    if (index >= slotOfIndex.size())
        slotOfIndex.resize(index + 1);
    slot &found = slotOfIndex[index];
    if (found.stamp != stamp)
        found = slot{stamp, -1};
    return found;
}

void drawnEntries::clear()
{
    forgetPlaces();
    drawings.clear();
    added.clear();
}

void drawnEntries::settle() const
{
    for (const addedDrawing &drawn : added) {
        slot &place = slotFor(std::size_t(drawn.index));
        if (place.place >= 0) {
            // A third drawing replaces the second rectangle; the first stays.
            drawing &earlier = drawings[std::size_t(place.place)];
            earlier.second = drawn.rect;
            earlier.bTwice = true;
            continue;
        }
        place.place = int(drawings.size());
        drawings.emplace_back(entryHandle{drawn.index, generation}, drawn.rect);
    }
    added.clear();
}

entryHandle drawnEntries::entryAt(const QPoint &point) const
{
    settle();
    const drawing *hit = nullptr;
    for (const drawing &drawn : drawings) {
        // Drawings are unordered, so the scan goes through all of them and keeps the lowest index.
        if (hit && hit->entry.index < drawn.entry.index)
            continue;
        if ((drawn.bTwice && holds(drawn.second, point)) || holds(drawn.first, point))
            hit = &drawn;
    }
    return hit ? hit->entry : entryHandle();
}

const drawnEntries::drawing *drawnEntries::find(entryHandle entry) const
{
    if (entry.isNull())
        return nullptr;
    settle();
    const int place = placeOf(std::size_t(entry.index));
    // The slot knows only the index; comparing handles also rejects one of another generation.
    if (place < 0 || drawings[std::size_t(place)].entry != entry)
        return nullptr;
    return &drawings[std::size_t(place)];
}

bool drawnEntries::touches(const drawing &drawn, const QRect &area)
{
    return (drawn.bTwice && drawn.second.intersects(area)) || drawn.first.intersects(area);
}

std::vector<imageEntry *> drawnEntries::entries(const imageCollection::lockedView &images) const
{
    settle();
    std::vector<imageEntry *> held;
    held.reserve(drawings.size());
    for (const drawing &drawn : drawings)
        held.push_back(images.resolve(drawn.entry));
    return held;
}

void drawnEntries::rehandle(const imageCollection::lockedView &images,
                            const std::vector<imageEntry *> &entries)
{
    settle();
    std::vector<drawing> before;
    before.swap(drawings);
    forgetPlaces();
    // Places are given out anew: if the second of three entries is null, the others get 0 and 1.
    for (std::size_t i = 0; i < before.size() && i < entries.size(); ++i) {
        const entryHandle entry = images.handleOf(entries[i]);
        if (entry.isNull())
            continue;
        drawing moved = before[i];
        moved.entry = entry;
        generation = entry.generation;
        slotFor(std::size_t(entry.index)).place = int(drawings.size());
        drawings.push_back(moved);
    }
}
