#ifndef VELUMO_VIEW_WORKSTATEMACHINE_H
#define VELUMO_VIEW_WORKSTATEMACHINE_H

#include "pipeline/imagecollection.h"
#include "view/viewmodes.h"

#include <QString>

#include <functional>

// The sorting view's work state and what the worker's progress does to it:
// the state (ready, loading, colorSorting, saving, waitingForLoad), its status
// text, and the flags of work started or owed (a load job handed to the
// worker, the thumbnail table being read, a colour sort waiting for colour
// mode and whether it may take the stored arrangement). Each transition
// changes only this object and returns a reaction: what the view must do
// next. The view carries it out (signals, repaints, jobs), so the machine
// knows no widget and no worker.
//
// Threads: GUI thread only, like the view that owns it. The counters source
// is called while no lockedView of the collection is alive in this thread.
class workStateMachine : public viewModes
{
public:
    // The counters the status text is made from (tests give a lambda).
    using countersSource = std::function<imageCollection::counters()>;

    enum job { noJob, colorSortJob, cachedSortJob, saveJob };

    // What the view does after a transition, in this order: emit
    // stateChanged, emit sortModeChanged, clear the collection, reset the
    // view's zoom and centres, repaint (or schedule an update), show colour
    // mode, place the entries on their cells, start the job.
    struct reaction
    {
        bool bStateChanged = false;
        bool bSortModeChanged = false;
        bool bClearCollection = false;
        bool bResetView = false;
        bool bRepaint = false;
        bool bUpdate = false;
        bool bShowColorMode = false;
        bool bPlaceByPositions = false;
        job start = noJob;
    };

    explicit workStateMachine(countersSource counters);

    int state() const { return currentState; }
    const QString &statusText() const { return text; }
    bool isLoadJobRunning() const { return bLoadJobRunning; }
    bool isLoadingThumbsDB() const { return bLoadingThumbsDB; }
    bool isColorSortPending() const { return bColorSortPending; }
    bool mayReuseCachedSort() const { return bMayReuseCachedSort; }
    // Input that reads or changes the collection is taken only while this holds:
    // until the worker reports a load started, the collection is already its.
    bool isCollectionInputAllowed() const { return currentState == ready && !bLoadJobRunning; }

    // The chosen folders changed; bNeedsLoad: they differ from the loaded ones.
    reaction folderSetChanged(bool bNeedsLoad);
    // The view hands the collection to a new load job (true) or stopped the
    // one it had (false) before its closing signal.
    void setLoadJobRunning(bool bRunning) { bLoadJobRunning = bRunning; }
    // The collection was emptied: the flags of its work go, and the status
    // text shows an empty ready view until the next transition.
    void collectionCleared();
    // Hidden images left the arrangement (a resort): its colour cells are
    // stale, so a colour sort is owed; bColorModeShown: it starts at once,
    // else the entries are placed again and the sort waits for colour mode.
    reaction resorted(bool bColorModeShown);
    // Every hidden image came back; bRebuilt: some had left the arrangement,
    // so a sort is owed that may take the stored arrangement of the folders.
    // In colour mode that sort starts at once, in any case.
    reaction allShown(bool bRebuilt, bool bColorModeShown);
    // Colour mode is about to be shown: the owed colour sort, if any, which
    // is then settled.
    job takePendingSort();

    // The worker's progress.
    reaction loadingStarted();
    reaction loadingThumbsDBStarted();
    void loadingThumbsDBCompleted() { bLoadingThumbsDB = false; }
    // bHasEntries: the load found images; bStoredArrangement: their cells came
    // from the arrangement stored for exactly these folders.
    reaction loadCompleted(bool bHasEntries, bool bStoredArrangement);
    reaction loadAborted();
    reaction colorSortStarted();
    // A colour sort ended; bNothingHidden: every image took part, so the
    // arrangement is worth storing.
    reaction colorSortCompleted(bool bNothingHidden);
    reaction colorSortAborted();
    reaction loadColorSortCompleted();
    reaction savingStarted();
    reaction saveCompleted();

    // Test seam: state `entered` with its text, as if the worker had reported it.
    void enterForTest(int entered) { enter(entered); }

private:
    // State `entered` and its text; the reaction tells the view to emit stateChanged.
    reaction enter(int entered);

    countersSource counters;
    int currentState = ready;
    QString text;
    bool bLoadJobRunning = false;
    bool bLoadingThumbsDB = false;
    bool bColorSortPending = false;
    bool bMayReuseCachedSort = false;
};

#endif
