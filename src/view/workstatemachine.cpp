/*
 * Tracks the work state and decides what follows from each event without doing it. A method
 * updates the state, the status text or the flags of an owed colour sort, and most return a
 * reaction that names the job to start and the view steps to take. State changes go through
 * enter(), which also rebuilds the text. Outside colour mode a sort can stay owed until
 * takePendingSort hands it out.
 */
#include "view/workstatemachine.h"

#include "view/statustextpainter.h"

#include <utility>

workStateMachine::workStateMachine(countersSource source)
    : counters(std::move(source)), text(statusTextPainter::statusText(ready, 0, 0, 0))
{
}

workStateMachine::reaction workStateMachine::enter(int entered)
{
    currentState = entered;
    // Without a source, default counts are used; an empty one must not be called.
    const imageCollection::counters counts = counters ? counters() : imageCollection::counters();
    text = statusTextPainter::statusText(entered, counts.imagesToLoad, counts.entries, counts.hiddenTotal());
    reaction next;
    next.bStateChanged = true;
    return next;
}

workStateMachine::reaction workStateMachine::folderSetChanged(bool bNeedsLoad)
{
    if (bNeedsLoad)
        return enter(waitingForLoad);
    reaction next = enter(ready);
    next.bSortModeChanged = true;
    return next;
}

void workStateMachine::collectionCleared()
{
    bLoadingThumbsDB = false;
    // A sort owed for the cleared entries must not start later.
    bColorSortPending = bMayReuseCachedSort = false;
    text = statusTextPainter::statusText(ready, 0, 0, 0);
}

workStateMachine::reaction workStateMachine::resorted(bool bColorModeShown)
{
    // A full sort is owed. In colour mode it starts at once; in another mode it stays owed, and
    // the first takePendingSort returns colorSortJob, the next noJob.
    bColorSortPending = true;
    bMayReuseCachedSort = false;
    reaction next;
    if (bColorModeShown)
        next.start = takePendingSort();
    else
        next.bPlaceByPositions = true;
    return next;
}

workStateMachine::reaction workStateMachine::allShown(bool bRebuilt, bool bColorModeShown)
{
    // Without a rebuild the flags keep their values, so outside colour mode a full sort owed by
    // resorted stays a full sort.
    if (bRebuilt)
        bColorSortPending = bMayReuseCachedSort = true;
    reaction next;
    if (bColorModeShown) {
        next.start = cachedSortJob;
        bColorSortPending = bMayReuseCachedSort = false;
    } else {
        next.bPlaceByPositions = true;
    }
    return next;
}

workStateMachine::job workStateMachine::takePendingSort()
{
    if (!bColorSortPending)
        return noJob;
    // Chosen before the flags are cleared, since the choice depends on one of them.
    const job owed = bMayReuseCachedSort ? cachedSortJob : colorSortJob;
    bColorSortPending = bMayReuseCachedSort = false;
    return owed;
}

workStateMachine::reaction workStateMachine::loadingStarted()
{
    reaction next = enter(loading);
    next.bRepaint = true;
    return next;
}

workStateMachine::reaction workStateMachine::loadingThumbsDBStarted()
{
    bLoadingThumbsDB = true;
    reaction next;
    next.bRepaint = true;
    return next;
}

workStateMachine::reaction workStateMachine::loadCompleted(bool bHasEntries, bool bStoredArrangement)
{
    bLoadJobRunning = false;
    // Tested first: an empty load ends at ready and starts no sort, whatever bStoredArrangement
    // says.
    if (!bHasEntries) {
        reaction next = enter(ready);
        next.bUpdate = true;
        return next;
    }
    if (bStoredArrangement) {
        reaction next = enter(ready);
        next.bShowColorMode = true;
        next.bPlaceByPositions = true;
        return next;
    }
    // Still loading until the worker reports the sort started.
    reaction next;
    next.bResetView = true;
    next.bRepaint = true;
    next.bShowColorMode = true;
    next.start = colorSortJob;
    return next;
}

workStateMachine::reaction workStateMachine::loadAborted()
{
    bLoadJobRunning = false;
    reaction next = enter(waitingForLoad);
    next.bClearCollection = true;
    next.bRepaint = true;
    return next;
}

workStateMachine::reaction workStateMachine::colorSortStarted()
{
    return enter(colorSorting);
}

workStateMachine::reaction workStateMachine::colorSortCompleted(bool bNothingHidden)
{
    reaction next = enter(ready);
    // With images hidden the sort ends at ready without a save.
    if (bNothingHidden)
        next.start = saveJob;
    return next;
}

workStateMachine::reaction workStateMachine::colorSortAborted()
{
    return enter(ready);
}

workStateMachine::reaction workStateMachine::loadColorSortCompleted()
{
    // Unlike colorSortCompleted, no save follows here.
    return enter(ready);
}

workStateMachine::reaction workStateMachine::savingStarted()
{
    return enter(saving);
}

workStateMachine::reaction workStateMachine::saveCompleted()
{
    return enter(ready);
}
