#ifndef VELUMO_VIEW_COLLECTIONEDITS_H
#define VELUMO_VIEW_COLLECTIONEDITS_H

#include "pipeline/imagecollection.h"

#include <QVector>

struct viewState;

// The context menu's edits of the collection's lists: hiding the selection
// in place, moving the hidden images out of the arrangement, purging the
// entries whose files went away, and showing every hidden image again. The
// three sequences and the grids follow, and the view state's handles (focus,
// press entry, drawings) are renewed across every rearrangement, so they keep
// naming the same entries or none. What the view does next (signals, repaints,
// sorts) is its own.
//
// Threads: GUI thread; made on a lockedView and used only while it lives,
// so every call runs inside that locked stretch and locks nothing itself.
class collectionEdits
{
public:
    collectionEdits(imageCollection::lockedView &images, viewState &view);

    // Selected entries (not removed) hidden in place and deselected, the
    // count of selected zero; returns how many entries are hidden in place now.
    int hideSelected();
    // The pointed entry and the `nearest` shown entries whose features lie
    // nearest its own (ties by their place in order, the current arrangement)
    // stay, the only selection; the other shown entries are hidden as
    // hideSelected hides. With no more than `nearest` others, all stay. An
    // order that misses shown entries gives way to visibleList's. Returns how
    // many entries are hidden in place now.
    int keepNearest(imageEntry &pointed, const QVector<imageEntry *> &order, int nearest);
    // Entries hidden in place leave visibleList for hiddenList, selected
    // (so that show all returns them selected); the sequences are rebuilt
    // from the rest.
    void moveHiddenOut();
    // The entries with flagRemoved destroyed, with every pointer and handle
    // to them; the grids laid out for the rest.
    void purgeRemoved();
    // Every hidden entry shown and selected, those of hiddenList back at the
    // end of visibleList (the sequences then rebuilt); the count recounted.
    void showAll();

    // The three sequences made from names (entries of visibleList) and
    // sorted; the grids laid out for visibleList.
    static void rebuildSequences(imageCollection::lockedView &images, const QVector<imageEntry *> &names);

private:
    imageCollection::lockedView &images;
    viewState &view;
};

#endif
