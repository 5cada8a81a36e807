#ifndef VELUMO_VIEW_SELECTIONMODEL_H
#define VELUMO_VIEW_SELECTIONMODEL_H

#include "pipeline/imagecollection.h"

#include <QPoint>
#include <QRect>
#include <Qt>

class drawnEntries;

// The sorting view's selection rules on a locked collection: an entry's
// flagSelected, the similarity sweep's pending marks, and the collection's
// selectedCount kept in step with them. Entries whose file went away
// (flagRemoved, until a resort) are never counted and take no new mark.
//
// Threads: GUI thread; made on a lockedView and used only while it lives,
// so every call runs inside that locked stretch and locks nothing itself.
class selectionModel
{
public:
    explicit selectionModel(imageCollection::lockedView &images);

    // The entry's own marks, no count: selecting drops a pending select,
    // deselecting both selected and a pending deselect.
    static void select(imageEntry &entry);
    static void deselect(imageEntry &entry);

    int count() const;
    // One entry's selection flipped, the count following it.
    void toggle(imageEntry &entry);
    // The count from the marks.
    void recount();
    // Every entry deselected; false, with nothing changed, when none was selected.
    bool clear();
    // Selected entries deselected, the others neither hidden nor removed selected.
    void invert();
    // Every shown entry (loaded, neither hidden nor removed) selected; false
    // when the count stayed.
    bool selectAllShown();
    // entry becomes the only selection (the count is set to one).
    void selectOnly(imageEntry &entry);

    // The similarity sweep from the entry pressed at pressPos, the pointer
    // now at pointer: drawn entries within the reach (5 per pixel across,
    // 1 per pixel down) of the pressed entry's colours take the pending mark,
    // those beyond lose it. bDeselect (Alt at the press) marks selected
    // entries for deselection, else unselected ones for selection.
    void markSweep(const drawnEntries &drawn, entryHandle pressed, const QPoint &pressPos,
                   const QPoint &pointer, bool bDeselect);
    // The sweep's end: the marks become selections only while its keys are
    // still held (Control alone; Alt as well for a deselecting sweep), and
    // every mark goes either way.
    void applySweep(bool bDeselect, Qt::KeyboardModifiers heldAtRelease);
    // The rubber band's end: drawn entries touching band selected, or
    // deselected for bDeselect.
    void applyRubberBand(const drawnEntries &drawn, const QRect &band, bool bDeselect);

private:
    // Whether the entry counts in selectedCount.
    static bool isCounted(const imageEntry &entry);

    imageCollection::lockedView &images;
};

#endif
