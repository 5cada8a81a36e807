#include "view/velumowidget.h"

#include "view/colorpainter.h"
#include "view/gridpainter.h"
#include "view/sortarrangement.h"
#include "view/statustextpainter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

velumoWidget::velumoWidget(QWidget *parent, const QString &cacheRoot)
    : QWidget(parent)
{
    createContextMenu();

    worker.attach(&collection, cacheRoot);
    const auto queued = Qt::QueuedConnection;
    connect(&worker, &velumoWorker::loadingStarted, this, &velumoWidget::loadingStarted, queued);
    connect(&worker, &velumoWorker::loadingThumbsDBStarted, this, &velumoWidget::loadingThumbsDBStarted, queued);
    connect(&worker, &velumoWorker::loadingThumbsDBCompleted, this, &velumoWidget::loadingThumbsDBCompleted, queued);
    connect(&worker, &velumoWorker::lineLoaded, this, &velumoWidget::lineLoaded, queued);
    connect(&worker, &velumoWorker::loadCompleted, this, &velumoWidget::loadCompleted, queued);
    connect(&worker, &velumoWorker::loadAborted, this, &velumoWidget::loadAborted, queued);
    connect(&worker, &velumoWorker::sortingStarted, this, &velumoWidget::colorSortStarted, queued);
    connect(&worker, &velumoWorker::newSort, this, &velumoWidget::newColorSort, queued);
    connect(&worker, &velumoWorker::sortCompleted, this, &velumoWidget::colorSortCompleted, queued);
    connect(&worker, &velumoWorker::loadSortCompleted, this, &velumoWidget::loadColorSortCompleted, queued);
    connect(&worker, &velumoWorker::sortAborted, this, &velumoWidget::colorSortAborted, queued);
    connect(&worker, &velumoWorker::savingStarted, this, &velumoWidget::savingStarted, queued);
    connect(&worker, &velumoWorker::saveCompleted, this, &velumoWidget::saveCompleted, queued);

    setPalette(QPalette(backgroundColor));
    splashImage = QImage(QStringLiteral(":/splash"));
    setAutoFillBackground(true);
    setMouseTracking(true);
    clearCollection();
    dragDelta = QPointF(0, 0);
    zoom = 1.0;
    imageSpacing = 10;
    bSphere = false;
    gridPitch = colorPitch = -1;
    bLeftDown = bOverviewDrag = bOverviewShown = false;
    focusEntry = nullptr;
    bResetColorView = bResetGridView = true;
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

int velumoWidget::hiddenTotal() const
{
    return collection.hiddenInPlaceCount + int(collection.hiddenList.size());
}

void velumoWidget::setState(int s)
{
    state = s;
    statusText = statusTextPainter::statusText(s, collection.imagesToLoad, collection.entryCount(), hiddenTotal());
    emit stateChanged();
}

void velumoWidget::applyFolderSetRule()
{
    if (worker.folderSet.needsLoad()) {
        setState(waitingForLoad);
    } else {
        setState(ready);
        emit sortModeChanged();
    }
}

void velumoWidget::clearCollection()
{
    dragDelta = QPointF(0, 0);
    bResetColorView = bResetGridView = true;
    bLoadingThumbsDB = false;
    statusText = statusTextPainter::statusText(ready, 0, 0, 0);
    collection.clear();
    thumbnailCopies.clear();
    seenCells.clear();
    gridPitch = colorPitch = -1;
    bColorSortPending = bMayReuseCachedSort = false;
    bLeftDown = bOverviewDrag = bOverviewShown = false;
    focusEntry = nullptr;
    pressEntry = nullptr;
    emit imagesHidden(0);
    reportSelection();
}

void velumoWidget::resetViewForSort()
{
    dragDelta = QPointF(0, 0);
    imageSpacing = 10;
    zoom = 1.0;
    bSphere = false;
    bLeftDown = false;
    gridPitch = colorPitch = -1;
    bOverviewDrag = bOverviewShown = false;
    focusEntry = nullptr;
    bResetColorView = bResetGridView = true;
}

void velumoWidget::sortSequences()
{
    sortArrangement::sortSequences(collection.byName, collection.byDate, collection.bySize);
}

void velumoWidget::placeByPositions()
{
    {
        QMutexLocker locker(&collection.listLock);
        sortArrangement::placeOnCells(collection, currentSortMode == sortByColor);
    }
    repaint();
}

void velumoWidget::clearDrawnFlags()
{
    if (bLoadJobRunning)
        return;
    for (imageEntry &entry : collection.visibleList)
        entry.flags &= ~(imageEntry::flagDrawn | imageEntry::flagDrawnTwice);
}

double velumoWidget::adoptOtherPitch(double cell, double &otherPitch, bool &bRecentre)
{
    bRecentre = false;
    if (focusEntry && otherPitch > 0) {
        zoom = std::clamp(otherPitch / cell, 1.0, 100.0);
        bRecentre = true;
        otherPitch = -1;
    }
    if (!focusEntry)
        otherPitch = -1;
    return cell * zoom;
}

// ---------------------------------------------------------------- public slots

void velumoWidget::addDir(QString absPath)
{
    emit startWorking();
    worker.folderSet.addFolder(absPath);
    emit stoppedWorking();
    applyFolderSetRule();
    repaint();
}

void velumoWidget::removeDir(QString absPath)
{
    worker.folderSet.removeFolder(absPath);
    applyFolderSetRule();
    repaint();
}

void velumoWidget::load()
{
    if (!worker.folderSet.needsLoad())
        return;
    emit imageClicked(QFileInfo());
    worker.abortSilently(true);
    worker.waitUntilIdle();
    // Progress of the job just stopped may still be queued; it must not act
    // on the collection of the next load.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    bLoadJobRunning = false;
    if (worker.folderSet.folderCount() == 0) {
        clearCollection();
        repaint();
        return;
    }
    clearCollection();
    resetVisualization(true);
    setSortMode(sortByColor, true);
    bLoadJobRunning = true;
    worker.startLoad();
}

void velumoWidget::abortLoadOrSort()
{
    worker.requestAbort();
}

void velumoWidget::resetVisualization(bool bRedraw)
{
    dragDelta = QPointF(0, 0);
    zoom = 1.0;
    imageSpacing = 10;
    bSphere = false;
    if (bRedraw)
        repaint();
    gridPitch = colorPitch = -1;
    bLeftDown = bOverviewDrag = bOverviewShown = false;
    focusEntry = nullptr;
    bResetColorView = bResetGridView = true;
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
    zoom = std::min(zoom * 1.1, 100.0);
    if (bForceRedraw)
        repaint();
}

void velumoWidget::zoomOut(bool bForceRedraw)
{
    zoom = std::max(zoom / 1.1, 1.0);
    if (bForceRedraw)
        repaint();
}

void velumoWidget::resetZoom(bool bForceRedraw)
{
    zoom = 1.0;
    if (bForceRedraw)
        repaint();
}

void velumoWidget::setBackgroundColor(QColor color)
{
    backgroundColor = color;
}

void velumoWidget::setSortMode(int mode, bool bForceRedraw)
{
    const bool bChanged = mode != currentSortMode;
    if (bChanged) {
        currentSortMode = mode;
        emit sortModeChanged();
    }
    if (currentSortMode == sortByColor && bColorSortPending) {
        if (bMayReuseCachedSort)
            worker.startCachedSort(1);
        else
            worker.startColorSort(1);
        bColorSortPending = bMayReuseCachedSort = false;
        return;
    }
    if (bForceRedraw) {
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
    setState(loading);
    repaint();
}

void velumoWidget::loadingThumbsDBStarted()
{
    bLoadingThumbsDB = true;
    repaint();
}

void velumoWidget::loadingThumbsDBCompleted()
{
    bLoadingThumbsDB = false;
}

void velumoWidget::lineLoaded()
{
    {
        QMutexLocker locker(&collection.listLock);
        sortArrangement::placeRowByRow(collection, int(collection.visibleList.size()));
    }
    repaint();
}

void velumoWidget::loadCompleted()
{
    bLoadJobRunning = false;
    if (collection.entryCount() == 0) {
        setState(ready);
        update();
        return;
    }
    emit fileSystemChanged();
    bool positionsValid = false;
    {
        QMutexLocker locker(&collection.listLock);
        collection.byDate += collection.byName;
        collection.bySize += collection.byName;
        sortSequences();
        positionsValid = collection.bColorPositionsValid;
    }
    if (positionsValid) {
        setState(ready);
        setSortMode(sortByColor, false);
        placeByPositions();
        return;
    }
    resetViewForSort();
    repaint();
    if (currentSortMode != sortByColor) {
        currentSortMode = sortByColor;
        emit sortModeChanged();
    }
    worker.startColorSort(1);
}

void velumoWidget::loadAborted()
{
    bLoadJobRunning = false;
    setState(waitingForLoad);
    clearCollection();
    repaint();
}

void velumoWidget::colorSortStarted()
{
    setState(colorSorting);
}

void velumoWidget::newColorSort()
{
    if (currentSortMode != sortByColor)
        return;
    {
        // The worker sets the flag under the same lock at the end of a load.
        QMutexLocker locker(&collection.listLock);
        collection.bColorPositionsValid = true;
    }
    placeByPositions();
}

void velumoWidget::colorSortCompleted()
{
    newColorSort();
    setState(ready);
    if (hiddenTotal() == 0)
        worker.startSave();
}

void velumoWidget::colorSortAborted()
{
    newColorSort();
    setState(ready);
}

void velumoWidget::loadColorSortCompleted()
{
    if (currentSortMode == sortByColor)
        newColorSort();
    else
        repaint();
    setState(ready);
}

void velumoWidget::savingStarted()
{
    setState(saving);
}

void velumoWidget::saveCompleted()
{
    setState(ready);
}

void velumoWidget::splashWindowShown()
{
    bShowSplash = false;
    repaint();
}

// ---------------------------------------------------------------- painting

void velumoWidget::resizeEvent(QResizeEvent *event)
{
    dragDelta = QPointF(0, 0);
    QWidget::resizeEvent(event);
    repaint();
}

void velumoWidget::paintEvent(QPaintEvent *)
{
    // A paint that shows no entry leaves none to be hit: a click or right
    // click on the placeholder must not pick up a picture that is not there.
    auto forgetDrawn = [this] {
        QMutexLocker locker(&collection.listLock);
        clearDrawnFlags();
    };
    if (bShowSplash) {
        forgetDrawn();
        statusTextPainter::paintSplash(*this);
        QTimer::singleShot(1000, this, &velumoWidget::splashWindowShown);
        return;
    }
    if (!isEnabled() && bLoadingThumbsDB) {
        forgetDrawn();
        statusTextPainter::paintText(*this, statusTextPainter::loadingText());
        return;
    }
    if (isEnabled() && state == waitingForLoad) {
        forgetDrawn();
        statusTextPainter::paintText(*this, statusTextPainter::folderPlaceholder(worker.folderSet.folderCount(),
                                                                                 worker.folderSet.fileCount()));
        return;
    }
    bool bHiddenOut = false;
    {
        QMutexLocker locker(&collection.listLock);
        const int count = int(collection.visibleList.size());
        bHiddenOut = !collection.hiddenList.empty();
        if (count > 0 && collection.hiddenInPlaceCount < count) {
            bModeChanged = currentSortMode != previousSortMode;
            if (currentSortMode == sortByColor) {
                QPainter painter(this);
                colorPainter(*this).paint(painter);
            } else {
                setPalette(QPalette(backgroundColor));
                QPainter painter(this);
                painter.fillRect(rect(), backgroundColor);
                gridPainter(*this).paint(painter, count);
            }
            previousSortMode = currentSortMode;
            return;
        }
        clearDrawnFlags();
    }
    statusTextPainter::paintText(*this, statusTextPainter::noImagesText(bHiddenOut));
}
