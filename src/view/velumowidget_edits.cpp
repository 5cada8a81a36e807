#include "view/velumowidget.h"

#include "view/sortarrangement.h"

#include <iterator>

// Edits of the collection from the context menu: hide, resort, show all and
// the selection commands. Each change happens inside one locked stretch;
// signals, repaints and jobs follow once the lock is released.

void velumoWidget::hideSelected()
{
    int hiddenInPlace = 0;
    int hiddenTotal = 0;
    {
        imageCollection::lockedView images = collection.locked();
        for (imageEntry &entry : images.visibleList()) {
            if (entry.hasFlag(imageEntry::flagSelected)) {
                entry.flags |= imageEntry::flagHidden;
                entry.flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingDeselect);
            }
            if (entry.hasFlag(imageEntry::flagHidden))
                ++hiddenInPlace;
        }
        images.hiddenInPlaceCount() = hiddenInPlace;
        images.selectedCount() = 0;
        hiddenTotal = images.counts().hiddenTotal();
    }
    emit imagesHidden(unsigned(hiddenTotal));
    reportSelection();
    if (hiddenInPlace == 0)
        return;
    if (bResortOnHideMoveDelete)
        resort();
    else
        repaint();
}

void velumoWidget::resort()
{
    const imageCollection::counters counts = collection.counts();
    if (counts.hiddenInPlaceCount == 0 && counts.removedCount == 0)
        return;
    if (counts.removedCount > 0)
        purgeRemoved();
    if (counts.hiddenInPlaceCount > 0) {
        emit startWorking();
        {
            imageCollection::lockedView images = collection.locked();
            std::list<imageEntry> &visible = images.visibleList();
            const viewState::heldEntries held = view.holdEntries(images, false);
            QVector<imageEntry *> names;
            for (auto it = visible.begin(); it != visible.end();) {
                auto next = std::next(it);
                if (it->hasFlag(imageEntry::flagHidden)) {
                    it->flags &= ~(imageEntry::flagHidden | imageEntry::flagPendingSelect);
                    it->flags |= imageEntry::flagSelected;
                    images.hiddenList().splice(images.hiddenList().end(), visible, it);
                } else {
                    names.append(&*it);
                }
                it = next;
            }
            images.entriesRearranged();
            view.rehandleEntries(images, held);
            images.hiddenInPlaceCount() = 0;
            rebuildSequences(images, names);
        }
        emit stoppedWorking();
    }
    if (collection.entryCount() == 0) {
        repaint();
        return;
    }
    view.bResetColorView = view.bResetGridView = true;
    react(work.resorted(currentSortMode == sortByColor));
}

void velumoWidget::purgeRemoved()
{
    imageCollection::lockedView images = collection.locked();
    auto removed = [](const imageEntry *entry) { return entry->hasFlag(imageEntry::flagRemoved); };
    images.byName().removeIf(removed);
    images.byDate().removeIf(removed);
    images.bySize().removeIf(removed);
    forgetEntryCaches();
    // The removed entries' focus and drawings go with them.
    const viewState::heldEntries held = view.holdEntries(images, true);
    images.visibleList().remove_if([](const imageEntry &entry) { return entry.hasFlag(imageEntry::flagRemoved); });
    images.entriesRearranged();
    view.rehandleEntries(images, held);
    images.imagesToLoad() = images.entryCount();
    images.layoutGrids(unsigned(images.entryCount()));
    images.removedCount() = 0;
}

void velumoWidget::showAll()
{
    const imageCollection::counters counts = collection.counts();
    if (counts.hiddenTotal() == 0)
        return;
    emit startWorking();
    {
        imageCollection::lockedView images = collection.locked();
        const bool bRebuild = counts.hiddenOut > 0;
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
        recountSelection(images);
        images.hiddenInPlaceCount() = 0;
        if (bRebuild)
            rebuildSequences(images, names);
    }
    emit stoppedWorking();
    emit imagesHidden(0);
    reportSelection();
    react(work.allShown(counts.hiddenOut > 0, currentSortMode == sortByColor));
}

void velumoWidget::undoSelection()
{
    {
        imageCollection::lockedView images = collection.locked();
        if (images.selectedCount() == 0)
            return;
        for (imageEntry &entry : images.visibleList())
            deselectEntry(entry);
        images.selectedCount() = 0;
    }
    showSelectionChange();
}

void velumoWidget::invertSelection()
{
    {
        imageCollection::lockedView images = collection.locked();
        for (imageEntry &entry : images.visibleList()) {
            if (entry.hasFlag(imageEntry::flagSelected))
                deselectEntry(entry);
            else if (!entry.hasFlag(imageEntry::flagHidden))
                selectEntry(entry);
        }
        recountSelection(images);
    }
    showSelectionChange();
}
