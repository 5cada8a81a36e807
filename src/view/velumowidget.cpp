/*
 * Drives the sorting view: it starts loads, follows the worker's progress and paints the result.
 * Each progress slot brings the view up to date where needed and hands the event to the work-state
 * machine; for most events react() then carries out the answer as signals, repaints, placement of
 * the entries and the start of the next job. The collection is shared with the worker thread, so
 * it is locked in short inner blocks that end before a repaint or a report, because those lock it
 * again. A new load first brings the worker to rest and then empties the collection.
 */
#include "view/velumowidget.h"

#include "view/colorpainter.h"
#include "view/entrypainter.h"
#include "view/gridpainter.h"
#include "view/paintcontext.h"
#include "view/sortarrangement.h"
#include "view/spherepainter.h"
#include "view/statustextpainter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

// collection and worker are declared before work and files, so they are built first and destroyed
// last; the references and the lambda handed on here depend on that order.
velumoWidget::velumoWidget(QWidget *parent, const QString &cacheRoot)
    : QWidget(parent), worker(collection, cacheRoot), work([this] { return collection.counts(); }),
      files(collection, worker.folderSet, this)
{
    createContextMenu();
    connect(&files, &fileOpsController::startWorking, this, &velumoWidget::startWorking);
    connect(&files, &fileOpsController::stoppedWorking, this, &velumoWidget::stoppedWorking);
    connect(&files, &fileOpsController::fileSystemChanged, this, &velumoWidget::fileSystemChanged);

    // The worker reports from its own thread; the relay brings each report
    // to this thread in order, by a hand-over a thread checker can see.
    workerReports.forward(&worker, &velumoWorker::loadingStarted, this, &velumoWidget::loadingStarted);
    workerReports.forward(&worker, &velumoWorker::loadingThumbsDBStarted, this, &velumoWidget::loadingThumbsDBStarted);
    workerReports.forward(&worker, &velumoWorker::loadingThumbsDBCompleted, this, &velumoWidget::loadingThumbsDBCompleted);
    workerReports.forward(&worker, &velumoWorker::lineLoaded, this, &velumoWidget::lineLoaded);
    workerReports.forward(&worker, &velumoWorker::loadCompleted, this, &velumoWidget::loadCompleted);
    workerReports.forward(&worker, &velumoWorker::loadAborted, this, &velumoWidget::loadAborted);
    workerReports.forward(&worker, &velumoWorker::sortingStarted, this, &velumoWidget::colorSortStarted);
    workerReports.forward(&worker, &velumoWorker::newSort, this, &velumoWidget::newColorSort);
    workerReports.forward(&worker, &velumoWorker::sortCompleted, this, &velumoWidget::colorSortCompleted);
    workerReports.forward(&worker, &velumoWorker::loadSortCompleted, this, &velumoWidget::loadColorSortCompleted);
    workerReports.forward(&worker, &velumoWorker::sortAborted, this, &velumoWidget::colorSortAborted);
    workerReports.forward(&worker, &velumoWorker::savingStarted, this, &velumoWidget::savingStarted);
    workerReports.forward(&worker, &velumoWorker::saveCompleted, this, &velumoWidget::saveCompleted);
    // The direct connection runs the lambda in the emitting thread, where it does no more than
    // post; the widget's own signal goes out later in the GUI thread. format is captured by value
    // because the reference may not last until then.
    connect(
        &worker, &velumoWorker::decoderMissing, &workerReports,
        [this](const QString &format) {
            workerReports.post([this, format] { emit decoderMissing(format); });
        },
        Qt::DirectConnection);

    // An arrived picture is drawn at the next paint; painting never waits for one.
    connect(&sharpPictures, &sharperPictures::arrived, this, qOverload<>(&QWidget::update));
    connect(&thumbnailCopies, &thumbnailLevels::arrived, this, qOverload<>(&QWidget::update));
    // The flag is set before the signal, so a slot that asks hasFolderChangedOnDisk() already gets
    // true.
    connect(&folderWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        bFolderChangedOnDisk = true;
        emit loadedFoldersChanged();
    });

    setPalette(QPalette(backgroundColor));
    splashImage = QImage(QStringLiteral(":/splash"));
    setAutoFillBackground(true);
    setMouseTracking(true);
    // The signals sent from here reach no outside listener, as none can be connected yet. The
    // count text for an empty collection is now remembered as reported, so a window has to fetch
    // its first text through countText().
    clearCollection();
    view.dragDelta = QPointF(0, 0);
    view.zoom = 1.0;
    imageSpacing = 10;
    bSphere = false;
    view.resetNavigation();
    setCursor(Qt::OpenHandCursor);
    setFocusPolicy(Qt::WheelFocus);
}

velumoWidget::~velumoWidget()
{
    worker.stop();
}

QSize velumoWidget::minimumSizeHint() const
{
    return QSize(50, 50);
}

// ---------------------------------------------------------------- state

void velumoWidget::react(const workStateMachine::reaction &next)
{
    if (next.bStateChanged)
        emit stateChanged();
    if (next.bSortModeChanged)
        emit sortModeChanged();
    if (next.bClearCollection)
        clearCollection();
    if (next.bResetView)
        resetViewForSort();
    // repaint() paints before it returns, while update() queues a paint; when both are asked for,
    // the immediate one is enough.
    if (next.bRepaint)
        repaint();
    else if (next.bUpdate)
        update();
    // Must come before placeByPositions(), which reads currentSortMode to decide how the entries
    // are placed.
    if (next.bShowColorMode && currentSortMode != sortByColor) {
        currentSortMode = sortByColor;
        emit sortModeChanged();
    }
    if (next.bPlaceByPositions)
        placeByPositions();
    // Started last, so that the view has finished its own changes before the worker thread takes
    // up the collection again.
    startJob(next.start);
}

void velumoWidget::startJob(workStateMachine::job job)
{
    switch (job) {
    case workStateMachine::colorSortJob: worker.startColorSort(1); break;
    case workStateMachine::cachedSortJob: worker.startCachedSort(1); break;
    case workStateMachine::saveJob: worker.startSave(); break;
    case workStateMachine::noJob: break;
    }
}

void velumoWidget::applyFolderSetRule()
{
    // The machine gets the same needsLoad() answer that load() tests, so the state shown agrees
    // with what a load would do.
    react(work.folderSetChanged(worker.folderSet.needsLoad()));
}

void velumoWidget::clearCollection()
{
    view.dragDelta = QPointF(0, 0);
    work.collectionCleared();
    collection.clear();
    forgetEntryCaches();
    view.seenCells.clear();
    view.resetNavigation();
    emit imagesHidden(0);
    // Reads the counts afresh, so it has to follow the clearing for listeners to learn that
    // nothing is selected any more.
    reportSelection();
}

QString velumoWidget::countText()
{
    // All numbers come from one call, so they fit together. 100 entries with 7 hidden in place and
    // 3 removed give "90 images".
    const imageCollection::counters counts = collection.counts();
    return statusTextPainter::countText(counts.entries - counts.hiddenInPlaceCount - counts.removedCount,
                                        counts.selectedCount);
}

void velumoWidget::reportSelection()
{
    emit selectionChanged(collection.counts().selectedCount);
    reportCounts();
}

void velumoWidget::reportCounts()
{
    QString text = countText();
    if (text == reportedCountText)
        return;
    // Stored before the signal goes out, so a slot that leads back here compares with the new text
    // and does not send it twice.
    reportedCountText = text;
    emit countTextChanged(reportedCountText);
}

void velumoWidget::forgetEntryCaches()
{
    view.pressEntry = entryHandle();
    thumbnailCopies.clear();
    mosaic.clear();
    sharpPictures.clear();
    gridOverview.clear();
    colorOverview.clear();
}

// Does not repaint by itself and leaves the sort mode alone; react() and resetVisualization()
// decide whether a paint follows.
void velumoWidget::resetViewForSort()
{
    view.dragDelta = QPointF(0, 0);
    imageSpacing = 10;
    view.zoom = 1.0;
    bSphere = false;
    view.resetNavigation();
}

void velumoWidget::placeByPositions()
{
    {
        // The block ends the lock before repaint(), because paintCollection() locks the collection
        // again.
        imageCollection::lockedView images = collection.locked();
        sortArrangement::placeOnCells(images, currentSortMode == sortByColor);
    }
    repaint();
}

void velumoWidget::clearDrawnFlags()
{
    entryPainter::forgetDrawn(view, work.isLoadJobRunning());
}

paintContext velumoWidget::paintContextFor(imageCollection::lockedView &images, overviewMap &overview)
{
    return paintContext{*this, images, view, backgroundColor, imageSpacing, thumbnailCopies, overview,
                        work.isLoadJobRunning(), &sharpPictures, devicePixelRatioF(), &mosaic};
}

// ---------------------------------------------------------------- public slots

void velumoWidget::addDir(QString absPath)
{
    addDirs(QStringList{absPath});
}

void velumoWidget::addDirs(const QStringList &absPaths)
{
    // The two signals bracket the folder set's work, which runs in the GUI thread and holds it up
    // until done.
    emit startWorking();
    worker.folderSet.addFolders(absPaths);
    emit stoppedWorking();
    applyFolderSetRule();
    repaint();
}

void velumoWidget::removeDir(QString absPath)
{
    removeDirs(QStringList{absPath});
}

void velumoWidget::removeDirs(const QStringList &absPaths)
{
    worker.folderSet.removeFolders(absPaths);
    applyFolderSetRule();
    repaint();
}

void velumoWidget::load()
{
    if (!worker.folderSet.needsLoad())
        return;
    // A view kept by an earlier refresh() must not be restored at the end of a plain load.
    refreshKept.reset();
    startFreshLoad();
}

void velumoWidget::startFreshLoad()
{
    // The image last clicked goes with the old collection, so listeners get an empty file in its
    // place.
    emit imageClicked(QFileInfo());
    // The worker thread uses the collection too, so it has to be idle before clearCollection()
    // below destroys the entries.
    worker.abortSilently();
    worker.waitUntilIdle();
    // Progress of the job just stopped may still wait in the relay; it must
    // not act on the collection of the next load.
    workerReports.discardPending();
    // The reports that would have ended the old job may have been discarded above, so the flag is
    // lowered by hand.
    work.setLoadJobRunning(false);
    // Changes on disk during the load are not reported; loadCompleted() sets the new folders to
    // watch.
    watchFolders({});
    if (worker.folderSet.folderCount() == 0) {
        clearCollection();
        repaint();
        return;
    }
    clearCollection();
    resetVisualization(true);
    setSortMode(sortByColor, true);
    // Raised after the repaints above, so that clearDrawnFlags() in them still forgets the old
    // pictures, and before the worker can report its first row.
    work.setLoadJobRunning(true);
    worker.startLoad();
}

void velumoWidget::abortLoadOrSort()
{
    // The work state is not changed here; it follows when loadAborted() or colorSortAborted()
    // comes back from the worker.
    worker.requestAbort();
}

void velumoWidget::resetVisualization(bool bRedraw)
{
    resetViewForSort();
    if (bRedraw)
        repaint();
}

void velumoWidget::enableSphere(bool bEnable, bool bForceRedraw)
{
    bSphere = bEnable;
    if (bForceRedraw)
        repaint();
}

void velumoWidget::zoomIn(bool bForceRedraw)
{
    // Each step multiplies by 1.1 within 1 to 100: three steps from 1.0 give 1.331, and the 49th
    // reaches the limit. After a step cut short by the limit, zooming out does not return to the
    // earlier values.
    view.zoom = std::min(view.zoom * 1.1, 100.0);
    if (bForceRedraw)
        repaint();
}

void velumoWidget::zoomOut(bool bForceRedraw)
{
    view.zoom = std::max(view.zoom / 1.1, 1.0);
    if (bForceRedraw)
        repaint();
}

void velumoWidget::resetZoom(bool bForceRedraw)
{
    view.zoom = 1.0;
    if (bForceRedraw)
        repaint();
}

void velumoWidget::setBackgroundColor(QColor color)
{
    // Does not repaint; the colour shows from the next paint on.
    backgroundColor = color;
}

void velumoWidget::setSortMode(int mode, bool bForceRedraw)
{
    const bool bChanged = mode != currentSortMode;
    if (bChanged) {
        currentSortMode = mode;
        emit sortModeChanged();
    }
    // A colour sort that was owed starts as soon as colour mode is chosen. Its progress slots then
    // place and paint the entries, so bForceRedraw is not looked at on this path.
    if (currentSortMode == sortByColor && work.isColorSortPending()) {
        startJob(work.takePendingSort());
        return;
    }
    if (bForceRedraw) {
        // A new mode needs the entries placed again, and placeByPositions() repaints as well. With
        // bForceRedraw false neither happens, so the caller has to see to the placement.
        if (bChanged)
            placeByPositions();
        else
            repaint();
    }
}

void velumoWidget::enablePreviewOnMouseOver(bool bEnable)
{
    bPreviewOnMouseOver = bEnable;
}

void velumoWidget::enableResortOnHideMoveDelete(bool bEnable)
{
    bResortOnHideMoveDelete = bEnable;
}

void velumoWidget::enableZoomInWithWheelUp(bool bEnable)
{
    bZoomInWithWheelUp = bEnable;
}

// ---------------------------------------------------------------- worker progress

void velumoWidget::loadingStarted()
{
    react(work.loadingStarted());
}

void velumoWidget::loadingThumbsDBStarted()
{
    react(work.loadingThumbsDBStarted());
}

void velumoWidget::loadingThumbsDBCompleted()
{
    work.loadingThumbsDBCompleted();
}

void velumoWidget::lineLoaded()
{
    {
        imageCollection::lockedView images = collection.locked();
        sortArrangement::placeRowByRow(images, images.entryCount());
    }
    repaint();
    // Locks the collection, so it stays outside the block above. The signal comes last, when the
    // new row is already painted and counted.
    reportCounts();
    emit loadAdvanced();
}

void velumoWidget::loadCompleted()
{
    const bool bHasEntries = collection.entryCount() > 0;
    bool bStoredArrangement = false;
    if (bHasEntries) {
        // Sent before the lock is taken, since a slot may read the collection itself.
        emit fileSystemChanged();
        imageCollection::lockedView images = collection.locked();
        // Appends the same entry pointers, which then get an order of their own. The two sequences
        // must be empty before this, or entries would stand in them twice.
        images.byDate() += images.byName();
        images.bySize() += images.byName();
        sortArrangement::sortSequences(images.byName(), images.byDate(), images.bySize());
        sortArrangement::sortByDateTaken(images.byName(), images.byDateTaken());
        bStoredArrangement = images.bColorPositionsValid();
    }
    reportCounts();
    // Runs after the lock has ended, because it may place the entries, repaint and start a job.
    // The stored arrangement's flag was therefore copied out above.
    react(work.loadCompleted(bHasEntries, bStoredArrangement));
    watchFolders(worker.folderSet.loadedFolders());
    // Follows react(), which may reset zoom and navigation and would undo what is restored here.
    // The kept view is taken out first, so that no later load restores it again.
    if (refreshKept) {
        const keptView kept = *refreshKept;
        refreshKept.reset();
        restoreView(kept);
    }
}

void velumoWidget::loadAborted()
{
    // The load that was to restore the kept view has ended, and the next one must not pick it up.
    refreshKept.reset();
    react(work.loadAborted());
}

void velumoWidget::colorSortStarted()
{
    react(work.colorSortStarted());
}

void velumoWidget::newColorSort()
{
    showColorSortCells();
    emit sortAdvanced();
}

void velumoWidget::showColorSortCells()
{
    if (currentSortMode != sortByColor)
        return;
    // The temporary locked view goes at the end of this statement, so placeByPositions() can take
    // the lock again.
    collection.locked().bColorPositionsValid() = true;
    placeByPositions();
}

void velumoWidget::colorSortCompleted()
{
    showColorSortCells();
    // The machine learns whether any image is hidden, as that bears on what follows the sort.
    react(work.colorSortCompleted(collection.counts().hiddenTotal() == 0));
}

void velumoWidget::colorSortAborted()
{
    showColorSortCells();
    react(work.colorSortAborted());
}

void velumoWidget::loadColorSortCompleted()
{
    // Outside colour mode showColorSortCells() returns without painting, hence the repaint of its
    // own in the other branch.
    if (currentSortMode == sortByColor)
        showColorSortCells();
    else
        repaint();
    react(work.loadColorSortCompleted());
}

void velumoWidget::savingStarted()
{
    react(work.savingStarted());
}

void velumoWidget::saveCompleted()
{
    react(work.saveCompleted());
}

void velumoWidget::splashWindowShown()
{
    bShowSplash = false;
    repaint();
}

// ---------------------------------------------------------------- painting

void velumoWidget::resizeEvent(QResizeEvent *event)
{
    view.dragDelta = QPointF(0, 0);
    QWidget::resizeEvent(event);
    repaint();
}

void velumoWidget::paintEvent(QPaintEvent *)
{
    // Entries not drawn by this paint lose their sharper pictures at its end.
    sharpPictures.beginPaint();
    // The brackets stand here rather than in paintCollection(), whose early returns would skip the
    // end. A paint that shows only a text draws no entry, so its end drops the whole thumbnails
    // held.
    thumbnailCopies.beginPaint();
    paintCollection();
    thumbnailCopies.endPaint();
    sharpPictures.endPaint();
}

void velumoWidget::paintCollection()
{
    // A paint that shows no entry leaves none to be hit: a click or right
    // click on the placeholder must not pick up a picture that is not there.
    if (bShowSplash) {
        clearDrawnFlags();
        statusTextPainter::paintSplash(*this, backgroundColor, splashImage);
        // Each paint of the splash starts a one-second timer, and the first to run out clears
        // bShowSplash and paints the normal content.
        QTimer::singleShot(1000, this, &velumoWidget::splashWindowShown);
        return;
    }
    if (!isEnabled() && work.isLoadingThumbsDB()) {
        clearDrawnFlags();
        statusTextPainter::paintText(*this, backgroundColor, statusTextPainter::loadingText());
        return;
    }
    if (isEnabled() && work.state() == waitingForLoad) {
        clearDrawnFlags();
        statusTextPainter::paintText(*this, backgroundColor, statusTextPainter::folderPlaceholder(worker.folderSet.folderCount(),
                                                                                 worker.folderSet.fileCount()));
        return;
    }
    // Filled under the lock and used after it, so the text is painted with the collection free.
    bool bHiddenOut = false;
    {
        imageCollection::lockedView images = collection.locked();
        if (paintEntries(images))
            return;
        clearDrawnFlags();
        bHiddenOut = !images.hiddenList().empty();
    }
    statusTextPainter::paintText(*this, backgroundColor, statusTextPainter::noImagesText(bHiddenOut));
}

bool velumoWidget::paintEntries(imageCollection::lockedView &images)
{
    const int count = images.entryCount();
    // With 5 entries and all 5 hidden in place there is nothing to draw, and false sends the
    // caller on to the placeholder text.
    if (count == 0 || images.hiddenInPlaceCount() >= count)
        return false;
    // previousSortMode catches up only after entries were painted, so a placeholder paint in
    // between does not swallow the change of mode.
    view.bModeChanged = currentSortMode != previousSortMode;
    if (currentSortMode == sortByColor) {
        paintContext context = paintContextFor(images, colorOverview);
        QPainter painter(this);
        if (bSphere)
            spherePainter(context).paint(painter);
        else
            colorPainter(context).paint(painter);
    } else {
        // The grid modes and the colour map have an overview cache each, so switching between them
        // does not mix their thumbnails.
        paintContext context = paintContextFor(images, gridOverview);
        setPalette(QPalette(backgroundColor));
        QPainter painter(this);
        painter.fillRect(rect(), backgroundColor);
        gridPainter(context).paint(painter, currentSortMode);
    }
    previousSortMode = currentSortMode;
    return true;
}
