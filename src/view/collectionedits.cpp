/*
 * Edits entry flags and moves entries between two linked lists, then brings the counters, pointer
 * sequences and grids back in line. Hiding has two stages: hideSelected only sets a flag, so
 * entries keep their place, and moveHiddenOut splices the flagged ones into hiddenList.
 * keepNearest ends in hideSelected, and showAll undoes both stages. Wherever entries change list
 * or are destroyed, holdEntries runs first and rehandleEntries follows entriesRearranged.
 */
#include "view/collectionedits.h"

#include "view/selectionmodel.h"
#include "view/sortarrangement.h"
#include "view/viewstate.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {
struct nearCandidate
{
    double distance;
    // Position among the accepted candidates, from 0. Ranks differ, so two entries at equal
    // distance still have a fixed order and the kept set does not hinge on how nth_element
    // shuffles them.
    int rank;
    imageEntry *entry;

    bool operator<(const nearCandidate &other) const
    {
        return distance < other.distance || (distance == other.distance && rank < other.rank);
    }
};

bool isShown(const imageEntry *entry)
{
    return entry && !entry->hasFlag(imageEntry::flagHidden) &&
           !entry->hasFlag(imageEntry::flagRemoved);
}
} // namespace

collectionEdits::collectionEdits(imageCollection::lockedView &lockedImages, viewState &state)
    : images(lockedImages), view(state)
{
}

void collectionEdits::rebuildSequences(imageCollection::lockedView &images, const QVector<imageEntry *> &names)
{
    images.byName() = names;
    images.byDate() = names;
    images.bySize() = names;
    images.layoutGrids(unsigned(images.entryCount()));
    sortArrangement::sortSequences(images.byName(), images.byDate(), images.bySize());
    // Comes after sortSequences, so the byName passed here is already sorted.
    sortArrangement::sortByDateTaken(images.byName(), images.byDateTaken());
}

int collectionEdits::hideSelected()
{
    int hiddenInPlace = 0;
    for (imageEntry &entry : images.visibleList()) {
        // A removed entry is no image any more: a resort drops it, nothing hides it.
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved)) {
            entry.flags |= imageEntry::flagHidden;
            entry.flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingDeselect);
        }
        // Entries hidden by earlier calls count too: with 2 hidden before and 3 selected now, the
        // result is 5.
        if (entry.hasFlag(imageEntry::flagHidden))
            ++hiddenInPlace;
    }
    images.hiddenInPlaceCount() = hiddenInPlace;
    images.selectedCount() = 0;
    return hiddenInPlace;
}

int collectionEdits::keepNearest(imageEntry &pointed, const QVector<imageEntry *> &order,
                                 int nearest)
{
    std::vector<nearCandidate> candidates;
    candidates.reserve(std::size_t(images.entryCount()));
    auto consider = [&](imageEntry *entry) {
        if (entry != &pointed && isShown(entry))
            candidates.push_back({pointed.distance(*entry), int(candidates.size()), entry});
    };
    for (imageEntry *entry : order)
        consider(entry);
    const int shownOthers = int(std::count_if(
        images.visibleList().begin(), images.visibleList().end(),
        [&](const imageEntry &entry) { return &entry != &pointed && isShown(&entry); }));
    // Only the counts are compared. With 9 other shown entries and 7 found through order, the
    // candidates are gathered afresh and ranks restart at 0 in visibleList order.
    if (int(candidates.size()) != shownOthers) {
        candidates.clear();
        for (imageEntry &entry : images.visibleList())
            consider(&entry);
    }
    // The first index to hide, capped at the end; nearest must not be negative. For nearest 2 and
    // distances 5, 1, 3, 1, the two 1s land before kept, while 5 and 3 are hidden.
    const auto kept =
        candidates.begin() + std::min(std::ptrdiff_t(nearest), std::ptrdiff_t(candidates.size()));
    std::nth_element(candidates.begin(), kept, candidates.end());
    // The rest selected alone, so that hiding them is hideSelected's own work.
    for (imageEntry &entry : images.visibleList()) {
        if (!entry.hasFlag(imageEntry::flagRemoved))
            selectionModel::deselect(entry);
    }
    for (auto it = kept; it != candidates.end(); ++it)
        it->entry->flags |= imageEntry::flagSelected;
    const int hiddenInPlace = hideSelected();
    // Selecting has to wait until here: hideSelected hides whatever is selected and zeroes the
    // count, which recount then restores.
    selectionModel::select(pointed);
    for (auto it = candidates.begin(); it != kept; ++it)
        selectionModel::select(*it->entry);
    selectionModel(images).recount();
    return hiddenInPlace;
}

void collectionEdits::moveHiddenOut()
{
    std::list<imageEntry> &visible = images.visibleList();
    const viewState::heldEntries held = view.holdEntries(images, false);
    QVector<imageEntry *> names;
    for (auto it = visible.begin(); it != visible.end();) {
        // Taken before the splice, after which it belongs to hiddenList and stepping on from it
        // would leave visibleList.
        auto next = std::next(it);
        if (it->hasFlag(imageEntry::flagHidden)) {
            it->flags &= ~(imageEntry::flagHidden | imageEntry::flagPendingSelect);
            it->flags |= imageEntry::flagSelected;
            images.hiddenList().splice(images.hiddenList().end(), visible, it);
        } else {
            // List nodes keep their address when others are spliced away, so these pointers stay
            // good for rebuildSequences.
            names.append(&*it);
        }
        it = next;
    }
    images.entriesRearranged();
    view.rehandleEntries(images, held);
    images.hiddenInPlaceCount() = 0;
    rebuildSequences(images, names);
}

void collectionEdits::purgeRemoved()
{
    auto removed = [](const imageEntry *entry) { return entry->hasFlag(imageEntry::flagRemoved); };
    // The sequences drop their pointers while the entries still exist, since the test reads each
    // entry's flags. Removal keeps the order, so no new sort is needed.
    images.byName().removeIf(removed);
    images.byDate().removeIf(removed);
    images.bySize().removeIf(removed);
    images.byDateTaken().removeIf(removed);
    // The removed entries' focus and drawings go with them.
    const viewState::heldEntries held = view.holdEntries(images, true);
    images.visibleList().remove_if([](const imageEntry &entry) { return entry.hasFlag(imageEntry::flagRemoved); });
    images.entriesRearranged();
    view.rehandleEntries(images, held);
    images.imagesToLoad() = images.entryCount();
    images.layoutGrids(unsigned(images.entryCount()));
    images.removedCount() = 0;
}

void collectionEdits::showAll()
{
    // Asked before the splice empties hiddenList. Entries merely hidden in place never left the
    // sequences, so for them clearing flags is enough.
    const bool bRebuild = !images.hiddenList().empty();
    if (bRebuild) {
        const viewState::heldEntries held = view.holdEntries(images, false);
        images.visibleList().splice(images.visibleList().end(), images.hiddenList());
        images.entriesRearranged();
        view.rehandleEntries(images, held);
    }
    QVector<imageEntry *> names;
    for (imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagHidden)) {
            entry.flags &= ~(imageEntry::flagHidden | imageEntry::flagPendingSelect);
            entry.flags |= imageEntry::flagSelected;
        }
        if (bRebuild)
            names.append(&entry);
    }
    selectionModel(images).recount();
    images.hiddenInPlaceCount() = 0;
    if (bRebuild)
        rebuildSequences(images, names);
}
