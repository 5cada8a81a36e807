#ifndef VELUMO_VIEW_DRAWNENTRIES_H
#define VELUMO_VIEW_DRAWNENTRIES_H

#include "pipeline/imagecollection.h"

#include <QPoint>
#include <QRect>

#include <vector>

// What the painters drew: per drawn entry its handle and one or two
// rectangles, since the colour map wraps and may show an entry twice. The
// painters record into it during a paint, the input handlers hit test it
// between paints. Recording and hit testing read no entry and take no lock;
// the handles it gives back are turned into entries by the caller through a
// locked view, which only carrying the drawings across a rearrangement needs.
// Owned by viewState; GUI thread only.
class drawnEntries
{
public:
    struct drawing
    {
        // Built in place field by field: a value-initialised one is cleared as a block first.
        drawing() {}
        drawing(entryHandle entry, const QRect &first) : entry(entry), first(first) {}

        entryHandle entry;
        QRect first;
        QRect second; // valid while bTwice
        bool bTwice = false;
    };

    // Nothing drawn.
    void clear();
    // One more drawing of entry, a handle of the paint's locked view. A
    // second drawing of an entry (or a later one) becomes its second
    // rectangle. Drawings of an older generation are forgotten first: their
    // entries are gone.
    void add(entryHandle entry, const QRect &rect)
    {
        if (entry.isNull())
            return;
        if (entry.generation != generation) {
            if (!drawings.empty() || !added.empty())
                clear();
            generation = entry.generation;
        }
        // A paint adds one per visible entry; kept small, as the paint's
        // other writes are, until the drawings are first asked for.
        added.push_back(addedDrawing{entry.index, rect});
    }

    // The entry drawn at point, or null: inside means left < x <= right and
    // top < y <= bottom; an entry's second rectangle is tried first; of
    // several entries the first in visibleList order wins.
    entryHandle entryAt(const QPoint &point) const;
    // The drawing of entry, or null when it was not drawn.
    const drawing *find(entryHandle entry) const;
    bool isDrawn(entryHandle entry) const { return find(entry) != nullptr; }
    // Whether a rectangle of the drawing overlaps area.
    static bool touches(const drawing &drawn, const QRect &area);
    // Every drawing, in no particular order.
    const std::vector<drawing> &all() const
    {
        settle();
        return drawings;
    }

    // Across a change of the collection's lists: the drawn entries before
    // it (null for a stale handle), then, after entriesRearranged, their
    // drawings under the new handles; entries that left visibleList or are
    // null in `entries` lose theirs. `entries` lines up with all().
    std::vector<imageEntry *> entries(const imageCollection::lockedView &images) const;
    void rehandle(const imageCollection::lockedView &images,
                  const std::vector<imageEntry *> &entries);

private:
    // Where an entry index's drawing lies; valid only while stamp is the
    // current one, so forgetting every drawing writes nothing per drawing.
    struct slot
    {
        quint32 stamp = 0;
        int place = -1;
    };
    int placeOf(std::size_t index) const
    {
        return index < slotOfIndex.size() && slotOfIndex[index].stamp == stamp
                   ? slotOfIndex[index].place
                   : -1;
    }
    slot &slotFor(std::size_t index) const;
    void forgetPlaces();
    // Gives the drawings added since the last call their places, a later
    // drawing of an entry becoming its second rectangle: a paint only
    // appends, and the places are found when the drawings are first asked for.
    void settle() const;

    struct addedDrawing
    {
        int index;
        QRect rect;
    };
    mutable std::vector<drawing> drawings; // settled
    mutable std::vector<addedDrawing> added; // in the order added, not yet settled
    quint64 generation = 0; // of every drawing held
    mutable std::vector<slot> slotOfIndex;
    quint32 stamp = 1;
};

#endif
