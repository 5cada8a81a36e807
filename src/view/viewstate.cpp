/*
 * Carries entry references over a change of the collection's lists: holdEntries turns handles into
 * pointers, and rehandleEntries, called after the change, makes new handles from them.
 */
#include "view/viewstate.h"

#include <iterator>

namespace {
imageEntry *unlessRemoved(imageEntry *entry, bool bDropRemoved)
{
    return entry && bDropRemoved && entry->hasFlag(imageEntry::flagRemoved) ? nullptr : entry;
}
} // namespace

viewState::heldEntries viewState::holdEntries(imageCollection::lockedView &images,
                                              bool bDropRemoved) const
{
    heldEntries held;
    imageEntry *focus = images.resolve(focusEntry);
    std::list<imageEntry> &hidden = images.hiddenList();
    // Index 2 needs at least three hidden entries; otherwise there is no focus.
    if (!focus && focusHiddenOutIndex >= 0 && std::size_t(focusHiddenOutIndex) < hidden.size())
        focus = &*std::next(hidden.begin(), focusHiddenOutIndex);
    held.focus = unlessRemoved(focus, bDropRemoved);
    held.press = unlessRemoved(images.resolve(pressEntry), bDropRemoved);
    held.drawn = drawn.entries(images);
    // A dropped entry leaves a null in its place, so the vector keeps its length and order.
    for (imageEntry *&entry : held.drawn)
        entry = unlessRemoved(entry, bDropRemoved);
    return held;
}

void viewState::rehandleEntries(imageCollection::lockedView &images, const heldEntries &held)
{
    focusOn(images.handleOf(held.focus));
    // No handle for a held focus: its place is sought in hiddenList, 2 for the third entry, else
    // -1 stays.
    if (held.focus && focusEntry.isNull()) {
        int place = 0;
        for (const imageEntry &entry : images.hiddenList()) {
            if (&entry == held.focus) {
                focusHiddenOutIndex = place;
                break;
            }
            ++place;
        }
    }
    pressEntry = images.handleOf(held.press);
    drawn.rehandle(images, held.drawn);
}
