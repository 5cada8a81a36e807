/*
 * Carries out the commands that change which entries are shown or selected. Hiding at first only
 * marks entries in place; resort() later purges the removed ones, moves the hidden ones out and
 * has the rest arranged again, while showAll() brings the hidden ones back. Counts decide whether
 * a command ends in a repaint, a resort or nothing at all.
 */
#include "view/velumowidget.h"

#include "view/collectionedits.h"
#include "view/selectionmodel.h"

// The context menu's edits: hide, resort, show all and the selection
// commands. The change itself is collectionEdits' or selectionModel's inside
// one locked stretch; signals, repaints and jobs follow once the lock is released.

void velumoWidget::hideSelected()
{
    int hiddenInPlace = 0;
    int hiddenTotal = 0;
    {
        imageCollection::lockedView images = collection.locked();
        hiddenInPlace = collectionEdits(images, view).hideSelected();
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

void velumoWidget::showSimilar()
{
    int hiddenInPlace = 0;
    int hiddenTotal = 0;
    {
        imageCollection::lockedView images = collection.locked();
        imageEntry *pointed = images.resolve(similarEntry);
        // The entry was picked when the menu opened and may have been purged, hidden or removed
        // since, so the handle is resolved and its flags are tested again.
        if (!pointed || !pointed->hasFlag(imageEntry::flagHasFeatures) ||
            pointed->hasFlag(imageEntry::flagHidden | imageEntry::flagRemoved))
            return;
        const QVector<imageEntry *> *sequence = gridSequence(images);
        hiddenInPlace =
            collectionEdits(images, view)
                .keepNearest(*pointed, sequence ? *sequence : images.positionGrid(), similarCount);
        hiddenTotal = images.counts().hiddenTotal();
    }
    emit imagesHidden(unsigned(hiddenTotal));
    reportSelection();
    // Unlike hideSelected(), this resorts whatever bResortOnHideMoveDelete says.
    if (hiddenInPlace == 0)
        repaint();
    else
        resort();
}

void velumoWidget::resort()
{
    // A snapshot: the hidden count tested below is the one from before the purge.
    const imageCollection::counters counts = collection.counts();
    if (counts.hiddenInPlaceCount == 0 && counts.removedCount == 0)
        return;
    if (counts.removedCount > 0)
        purgeRemoved();
    if (counts.hiddenInPlaceCount > 0) {
        emit startWorking();
        {
            imageCollection::lockedView images = collection.locked();
            collectionEdits(images, view).moveHiddenOut();
        }
        emit stoppedWorking();
    }
    // The purge and the move may have left nothing to arrange; no job is started then.
    if (collection.entryCount() == 0) {
        repaint();
        return;
    }
    view.bResetColorView = view.bResetGridView = true;
    react(work.resorted(currentSortMode == sortByColor));
}

void velumoWidget::purgeRemoved()
{
    forgetEntryCaches();
    imageCollection::lockedView images = collection.locked();
    collectionEdits(images, view).purgeRemoved();
}

void velumoWidget::showAll()
{
    // Read before the edit, so that work.allShown() learns whether entries had been moved out, not
    // what is left after showing them.
    const imageCollection::counters counts = collection.counts();
    if (counts.hiddenTotal() == 0)
        return;
    emit startWorking();
    {
        imageCollection::lockedView images = collection.locked();
        collectionEdits(images, view).showAll();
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
        if (!selectionModel(images).clear())
            return;
    }
    showSelectionChange();
}

void velumoWidget::invertSelection()
{
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel(images).invert();
    }
    showSelectionChange();
}
