#include "view/velumowidget.h"

#include "view/sortarrangement.h"

#include <QMutexLocker>

#include <iterator>

// Edits of the collection from the context menu: hide, resort, show all and
// the selection commands.

void velumoWidget::hideSelected()
{
    collection.hiddenInPlaceCount = 0;
    for (imageEntry &entry : collection.visibleList) {
        if (entry.hasFlag(imageEntry::flagSelected)) {
            entry.flags |= imageEntry::flagHidden;
            entry.flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingDeselect);
        }
        if (entry.hasFlag(imageEntry::flagHidden))
            ++collection.hiddenInPlaceCount;
    }
    emit imagesHidden(unsigned(hiddenTotal()));
    collection.selectedCount = 0;
    reportSelection();
    if (collection.hiddenInPlaceCount == 0)
        return;
    if (bResortOnHideMoveDelete)
        resort();
    else
        repaint();
}

void velumoWidget::resort()
{
    if (collection.hiddenInPlaceCount == 0 && collection.removedCount == 0)
        return;
    if (collection.removedCount > 0) {
        QMutexLocker locker(&collection.listLock);
        auto removed = [](const imageEntry *entry) { return entry->hasFlag(imageEntry::flagRemoved); };
        collection.byName.removeIf(removed);
        collection.byDate.removeIf(removed);
        collection.bySize.removeIf(removed);
        if (view.focusEntry && view.focusEntry->hasFlag(imageEntry::flagRemoved))
            view.focusEntry = nullptr;
        view.pressEntry = nullptr;
        thumbnailCopies.clear();
        sharpPictures.clear();
        gridOverview.clear();
        colorOverview.clear();
        collection.visibleList.remove_if([](const imageEntry &entry) { return entry.hasFlag(imageEntry::flagRemoved); });
        collection.imagesToLoad = int(collection.visibleList.size());
        collection.layoutGrids(unsigned(collection.visibleList.size()));
        collection.removedCount = 0;
    }
    if (collection.hiddenInPlaceCount > 0) {
        emit startWorking();
        {
            QMutexLocker locker(&collection.listLock);
            QVector<imageEntry *> names;
            for (auto it = collection.visibleList.begin(); it != collection.visibleList.end();) {
                auto next = std::next(it);
                if (it->hasFlag(imageEntry::flagHidden)) {
                    it->flags &= ~(imageEntry::flagHidden | imageEntry::flagPendingSelect);
                    it->flags |= imageEntry::flagSelected;
                    // splice keeps the entry's address, so pointers to it stay valid.
                    collection.hiddenList.splice(collection.hiddenList.end(), collection.visibleList, it);
                } else {
                    names.append(&*it);
                }
                it = next;
            }
            collection.hiddenInPlaceCount = 0;
            collection.byName = names;
            collection.byDate = names;
            collection.bySize = names;
            collection.layoutGrids(unsigned(collection.visibleList.size()));
            sortSequences();
        }
        emit stoppedWorking();
    }
    if (collection.entryCount() == 0) {
        repaint();
        return;
    }
    view.bResetColorView = view.bResetGridView = true;
    bColorSortPending = true;
    bMayReuseCachedSort = false;
    if (currentSortMode == sortByColor) {
        worker.startColorSort(1);
        bColorSortPending = false;
    } else {
        placeByPositions();
    }
}

void velumoWidget::showAll()
{
    if (collection.hiddenInPlaceCount == 0 && collection.hiddenList.empty())
        return;
    emit startWorking();
    {
        QMutexLocker locker(&collection.listLock);
        const bool bRebuild = !collection.hiddenList.empty();
        if (bRebuild) {
            collection.visibleList.splice(collection.visibleList.end(), collection.hiddenList);
            collection.byName.clear();
            collection.byDate.clear();
            collection.bySize.clear();
            collection.layoutGrids(unsigned(collection.visibleList.size()));
            bColorSortPending = bMayReuseCachedSort = true;
        }
        collection.selectedCount = 0;
        QVector<imageEntry *> names;
        for (imageEntry &entry : collection.visibleList) {
            if (entry.hasFlag(imageEntry::flagHidden)) {
                entry.flags &= ~(imageEntry::flagHidden | imageEntry::flagPendingSelect);
                entry.flags |= imageEntry::flagSelected;
            }
            if (entry.hasFlag(imageEntry::flagSelected))
                ++collection.selectedCount;
            if (bRebuild)
                names.append(&entry);
        }
        collection.hiddenInPlaceCount = 0;
        if (bRebuild) {
            collection.byName = names;
            collection.byDate = names;
            collection.bySize = names;
            sortSequences();
        }
    }
    emit stoppedWorking();
    emit imagesHidden(0);
    reportSelection();
    if (currentSortMode == sortByColor) {
        worker.startCachedSort(1);
        bColorSortPending = bMayReuseCachedSort = false;
    } else {
        placeByPositions();
    }
}

void velumoWidget::undoSelection()
{
    if (collection.selectedCount == 0)
        return;
    for (imageEntry &entry : collection.visibleList)
        deselectEntry(entry);
    collection.selectedCount = 0;
    reportSelection();
    repaint();
}

void velumoWidget::invertSelection()
{
    collection.selectedCount = 0;
    for (imageEntry &entry : collection.visibleList) {
        if (entry.hasFlag(imageEntry::flagSelected)) {
            deselectEntry(entry);
        } else if (!entry.hasFlag(imageEntry::flagHidden)) {
            selectEntry(entry);
            ++collection.selectedCount;
        }
    }
    reportSelection();
    repaint();
}
