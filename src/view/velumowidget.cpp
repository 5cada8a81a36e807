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

velumoWidget::velumoWidget(QWidget *parent, const QString &cacheRoot)
    : QWidget(parent), worker(collection, cacheRoot)
{
    createContextMenu();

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

    // An arrived picture is drawn at the next paint; painting never waits for one.
    connect(&sharpPictures, &sharperPictures::arrived, this, qOverload<>(&QWidget::update));

    setPalette(QPalette(backgroundColor));
    splashImage = QImage(QStringLiteral(":/splash"));
    setAutoFillBackground(true);
    setMouseTracking(true);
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

QString velumoWidget::statusTextFor(int s)
{
    const imageCollection::counters counts = collection.counts();
    return statusTextPainter::statusText(s, counts.imagesToLoad, counts.entries, counts.hiddenTotal());
}

void velumoWidget::setState(int s)
{
    state = s;
    statusText = statusTextFor(s);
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
    view.dragDelta = QPointF(0, 0);
    bLoadingThumbsDB = false;
    statusText = statusTextPainter::statusText(ready, 0, 0, 0);
    collection.clear();
    forgetEntryCaches();
    view.seenCells.clear();
    bColorSortPending = bMayReuseCachedSort = false;
    view.resetNavigation();
    emit imagesHidden(0);
    reportSelection();
}

void velumoWidget::forgetEntryCaches()
{
    view.pressEntry = entryHandle();
    thumbnailCopies.clear();
    sharpPictures.clear();
    gridOverview.clear();
    colorOverview.clear();
}

void velumoWidget::resetViewForSort()
{
    view.dragDelta = QPointF(0, 0);
    imageSpacing = 10;
    view.zoom = 1.0;
    bSphere = false;
    view.resetNavigation();
}

void velumoWidget::rebuildSequences(imageCollection::lockedView &images, const QVector<imageEntry *> &names)
{
    images.byName() = names;
    images.byDate() = names;
    images.bySize() = names;
    images.layoutGrids(unsigned(images.entryCount()));
    sortArrangement::sortSequences(images.byName(), images.byDate(), images.bySize());
}

void velumoWidget::placeByPositions()
{
    {
        imageCollection::lockedView images = collection.locked();
        sortArrangement::placeOnCells(images, currentSortMode == sortByColor);
    }
    repaint();
}

void velumoWidget::clearDrawnFlags()
{
    entryPainter::forgetDrawn(view, bLoadJobRunning);
}

paintContext velumoWidget::paintContextFor(imageCollection::lockedView &images, overviewMap &overview)
{
    return paintContext{*this, images, view, backgroundColor, imageSpacing, thumbnailCopies, overview,
                        bLoadJobRunning, &sharpPictures, devicePixelRatioF()};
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
    worker.abortSilently();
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
        imageCollection::lockedView images = collection.locked();
        sortArrangement::placeRowByRow(images, images.entryCount());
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
        imageCollection::lockedView images = collection.locked();
        images.byDate() += images.byName();
        images.bySize() += images.byName();
        sortArrangement::sortSequences(images.byName(), images.byDate(), images.bySize());
        positionsValid = images.bColorPositionsValid();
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
    collection.locked().bColorPositionsValid() = true;
    placeByPositions();
}

void velumoWidget::colorSortCompleted()
{
    newColorSort();
    setState(ready);
    if (collection.counts().hiddenTotal() == 0)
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
    view.dragDelta = QPointF(0, 0);
    QWidget::resizeEvent(event);
    repaint();
}

void velumoWidget::paintEvent(QPaintEvent *)
{
    // Entries not drawn by this paint lose their sharper pictures at its end.
    sharpPictures.beginPaint();
    paintCollection();
    sharpPictures.endPaint();
}

void velumoWidget::paintCollection()
{
    // A paint that shows no entry leaves none to be hit: a click or right
    // click on the placeholder must not pick up a picture that is not there.
    if (bShowSplash) {
        clearDrawnFlags();
        statusTextPainter::paintSplash(*this, backgroundColor, splashImage);
        QTimer::singleShot(1000, this, &velumoWidget::splashWindowShown);
        return;
    }
    if (!isEnabled() && bLoadingThumbsDB) {
        clearDrawnFlags();
        statusTextPainter::paintText(*this, backgroundColor, statusTextPainter::loadingText());
        return;
    }
    if (isEnabled() && state == waitingForLoad) {
        clearDrawnFlags();
        statusTextPainter::paintText(*this, backgroundColor, statusTextPainter::folderPlaceholder(worker.folderSet.folderCount(),
                                                                                 worker.folderSet.fileCount()));
        return;
    }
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
    if (count == 0 || images.hiddenInPlaceCount() >= count)
        return false;
    view.bModeChanged = currentSortMode != previousSortMode;
    if (currentSortMode == sortByColor) {
        paintContext context = paintContextFor(images, colorOverview);
        QPainter painter(this);
        if (bSphere)
            spherePainter(context).paint(painter);
        else
            colorPainter(context).paint(painter);
    } else {
        paintContext context = paintContextFor(images, gridOverview);
        setPalette(QPalette(backgroundColor));
        QPainter painter(this);
        painter.fillRect(rect(), backgroundColor);
        gridPainter(context).paint(painter, currentSortMode);
    }
    previousSortMode = currentSortMode;
    return true;
}
