#include "view/velumowidget.h"

#include "view/colorpainter.h"
#include "view/gridpainter.h"
#include "view/sortarrangement.h"
#include "view/statustextpainter.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

velumoWidget::velumoWidget(QWidget *parent, const QString &cacheRoot)
    : QWidget(parent)
{
    hideSelectedAction = new QAction(tr("Hide selected images"), this);
    copySelectedAction = new QAction(tr("Copy selected images"), this);
    moveSelectedAction = new QAction(tr("Move selected images"), this);
    deleteSelectedAction = new QAction(tr("Delete selected images"), this);
    showAllAction = new QAction(tr("Show all images"), this);
    resortAction = new QAction(tr("Resort"), this);
    openSelectedAction = new QAction(tr("Open selected images"), this);
    copyToClipboardAction = new QAction(tr("Copy selected image to clipboard"), this);
    undoSelectionAction = new QAction(tr("Clear selection"), this);
    invertSelectionAction = new QAction(tr("Invert selection"), this);
    connect(hideSelectedAction, &QAction::triggered, this, &velumoWidget::hideSelected);
    connect(copySelectedAction, &QAction::triggered, this, &velumoWidget::copySelected);
    connect(moveSelectedAction, &QAction::triggered, this, &velumoWidget::moveSelected);
    connect(deleteSelectedAction, &QAction::triggered, this, &velumoWidget::deleteSelected);
    connect(showAllAction, &QAction::triggered, this, &velumoWidget::showAll);
    connect(resortAction, &QAction::triggered, this, &velumoWidget::resort);
    connect(openSelectedAction, &QAction::triggered, this, &velumoWidget::openSelected);
    connect(copyToClipboardAction, &QAction::triggered, this, &velumoWidget::copySelectedToClipboard);
    connect(undoSelectionAction, &QAction::triggered, this, &velumoWidget::undoSelection);
    connect(invertSelectionAction, &QAction::triggered, this, &velumoWidget::invertSelection);
    contextMenu.addAction(hideSelectedAction);
    contextMenu.addAction(copySelectedAction);
    contextMenu.addAction(moveSelectedAction);
    contextMenu.addAction(deleteSelectedAction);
    contextMenu.addSeparator();
    contextMenu.addAction(showAllAction);
    contextMenu.addAction(resortAction);
    contextMenu.addSeparator();
    contextMenu.addAction(openSelectedAction);
    contextMenu.addAction(copyToClipboardAction);
    contextMenu.addSeparator();
    contextMenu.addAction(undoSelectionAction);
    contextMenu.addAction(invertSelectionAction);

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

void velumoWidget::selectEntry(imageEntry &entry)
{
    entry.flags |= imageEntry::flagSelected;
    entry.flags &= ~imageEntry::flagPendingSelect;
}

void velumoWidget::deselectEntry(imageEntry &entry)
{
    entry.flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingDeselect);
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

// ---------------------------------------------------------------- collection operations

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
        if (focusEntry && focusEntry->hasFlag(imageEntry::flagRemoved))
            focusEntry = nullptr;
        pressEntry = nullptr;
        thumbnailCopies.clear();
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
    bResetColorView = bResetGridView = true;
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
    repaint();
}

// The file operations arrive with the context-menu work; until then they
// leave files and collection untouched.
void velumoWidget::openSelected() {}
void velumoWidget::moveSelected() {}
void velumoWidget::deleteSelected() {}
void velumoWidget::copySelected() {}
void velumoWidget::copySelectedToClipboard() {}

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

// ---------------------------------------------------------------- input

imageEntry *velumoWidget::hitTest(const QPoint &point)
{
    QMutexLocker locker(&collection.listLock);
    auto inside = [&point](const QRect &r) {
        return r.left() < point.x() && point.x() <= r.right() && r.top() < point.y() && point.y() <= r.bottom();
    };
    for (imageEntry &entry : collection.visibleList) {
        if (!entry.hasFlag(imageEntry::flagDrawn))
            continue;
        if (entry.hasFlag(imageEntry::flagDrawnTwice) && inside(entry.drawRect2))
            return &entry;
        if (inside(entry.drawRect))
            return &entry;
    }
    return nullptr;
}

void velumoWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    bLeftDown = true;
    pressModifiers = event->modifiers();
    pressPos = event->position().toPoint();
    if (pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier)) {
        pressEntry = hitTest(pressPos);
    } else {
        setCursor(Qt::ClosedHandCursor);
        lastDragPos = pressPos;
    }
    event->accept();
}

void velumoWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    mousePos = pos;
    if (event->buttons() != Qt::LeftButton) {
        if (bPreviewOnMouseOver && state == ready) {
            const imageEntry *entry = hitTest(mousePos);
            emit imageHovered(entry ? entry->fileInfo : QFileInfo());
        }
        event->ignore();
        return;
    }
    if (pressModifiers & Qt::ControlModifier) {
        if (pressEntry) {
            const int t = 5 * std::abs(pos.x() - pressPos.x()) + std::abs(pos.y() - pressPos.y());
            if (t > 0) {
                const bool bDeselect = pressModifiers & Qt::AltModifier;
                const quint32 mark = bDeselect ? imageEntry::flagPendingDeselect : imageEntry::flagPendingSelect;
                for (imageEntry &entry : collection.visibleList) {
                    if (!entry.hasFlag(imageEntry::flagDrawn) || entry.hasFlag(imageEntry::flagSelected) == !bDeselect)
                        continue;
                    const double d = pressEntry->distance(entry);
                    if (!entry.hasFlag(mark) && d <= t)
                        entry.flags |= mark;
                    else if (entry.hasFlag(mark) && d > t)
                        entry.flags &= ~mark;
                }
            }
        }
    } else if (pressModifiers & Qt::ShiftModifier) {
        rubberBand = QRect(QPoint(std::min(pressPos.x(), pos.x()), std::min(pressPos.y(), pos.y())),
                           QPoint(std::max(pressPos.x(), pos.x()) - 1, std::max(pressPos.y(), pos.y()) - 1));
    } else {
        dragDelta = QPointF(pos.x() - lastDragPos.x(), pos.y() - lastDragPos.y());
        lastDragPos = pos;
    }
    repaint();
    event->accept();
}

void velumoWidget::mouseReleaseEvent(QMouseEvent *event)
{
    bLeftDown = false;
    bOverviewDrag = false;
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && (pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier))) {
        const int before = collection.selectedCount;
        auto recount = [this] {
            collection.selectedCount = 0;
            for (const imageEntry &entry : collection.visibleList)
                collection.selectedCount += entry.hasFlag(imageEntry::flagSelected) ? 1 : 0;
        };
        if (pressModifiers & Qt::ControlModifier) {
            if (pressModifiers & Qt::AltModifier) {
                for (imageEntry &entry : collection.visibleList) {
                    if (entry.hasFlag(imageEntry::flagPendingDeselect) && (event->modifiers() & Qt::AltModifier))
                        deselectEntry(entry);
                    entry.flags &= ~imageEntry::flagPendingDeselect;
                }
                recount();
            }
            for (imageEntry &entry : collection.visibleList) {
                if (entry.hasFlag(imageEntry::flagPendingSelect) && event->modifiers() == Qt::ControlModifier)
                    selectEntry(entry);
                entry.flags &= ~imageEntry::flagPendingSelect;
            }
            recount();
        } else if (rubberBand.left() <= rubberBand.right() && rubberBand.top() <= rubberBand.bottom()) {
            const bool bDeselect = pressModifiers & Qt::AltModifier;
            for (imageEntry &entry : collection.visibleList) {
                if (!entry.hasFlag(imageEntry::flagDrawn))
                    continue;
                const bool bTouches = (entry.hasFlag(imageEntry::flagDrawnTwice) && entry.drawRect2.intersects(rubberBand))
                                      || entry.drawRect.intersects(rubberBand);
                if (!bTouches)
                    continue;
                if (bDeselect)
                    deselectEntry(entry);
                else
                    selectEntry(entry);
            }
            recount();
        }
        if (collection.selectedCount == before) {
            imageEntry *entry = hitTest(pos);
            if (entry) {
                if (entry->hasFlag(imageEntry::flagSelected)) {
                    deselectEntry(*entry);
                    --collection.selectedCount;
                } else {
                    selectEntry(*entry);
                    ++collection.selectedCount;
                }
            }
            if (state == ready)
                emit imageClicked(entry ? entry->fileInfo : QFileInfo());
        }
        event->accept();
    } else if (event->button() == Qt::LeftButton) {
        if (state == ready && (pos - pressPos).manhattanLength() < 5) {
            imageEntry *entry = hitTest(pos);
            focusEntry = entry;
            emit imageClicked(entry ? entry->fileInfo : QFileInfo());
        }
    } else if (event->button() == Qt::RightButton) {
        imageEntry *entry = hitTest(pos);
        if (entry) {
            if (collection.selectedCount == 0) {
                selectEntry(*entry);
                collection.selectedCount = 1;
            } else if (collection.selectedCount == 1 && !entry->hasFlag(imageEntry::flagSelected)) {
                undoSelection();
                selectEntry(*entry);
                collection.selectedCount = 1;
            }
        }
        event->accept();
    } else {
        event->ignore();
    }
    pressModifiers = Qt::NoModifier;
    rubberBand = QRect(QPoint(0, 0), QPoint(-1, -1));
    setCursor(Qt::OpenHandCursor);
    pressEntry = nullptr;
    repaint();
}

void velumoWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (state == waitingForLoad) {
        load();
        return;
    }
    const imageEntry *entry = hitTest(event->position().toPoint());
    if (!entry)
        return;
    if (entry->hasFlag(imageEntry::flagLoadFailed)) {
        QMessageBox::critical(this, tr("Error"), tr("Could not open image file ") + entry->fileInfo.absoluteFilePath(),
                              QMessageBox::Ok);
        return;
    }
    emit openInViewer(entry->fileInfo);
}

void velumoWidget::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    if (delta < 0)
        zoom = std::min(zoom * 1.1, 100.0);
    else
        zoom = std::max(zoom / 1.1, 1.0);
    repaint();
    event->accept();
}

void velumoWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        worker.requestAbort();
        event->accept();
    } else if (event->key() == Qt::Key_F5) {
        load();
        event->accept();
    } else if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        setCursor(Qt::ArrowCursor);
        event->accept();
    } else {
        event->ignore();
    }
}

void velumoWidget::keyReleaseEvent(QKeyEvent *event)
{
    setCursor(Qt::OpenHandCursor);
    event->ignore();
}

void velumoWidget::enterEvent(QEnterEvent *)
{
    setFocus(Qt::OtherFocusReason);
}

void velumoWidget::leaveEvent(QEvent *)
{
    if (bPreviewOnMouseOver)
        emit imageHovered(QFileInfo());
}

void velumoWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() != QContextMenuEvent::Mouse || (collection.visibleList.empty() && collection.hiddenList.empty())) {
        event->ignore();
        return;
    }
    const int selected = collection.selectedCount;
    const int count = collection.entryCount();
    // The file operations are not built yet; their entries stay disabled so
    // that no click looks as if it had copied, moved, deleted or opened a file.
    const bool bFileOperations = false;
    hideSelectedAction->setEnabled(selected != 0 && selected != count);
    copySelectedAction->setEnabled(bFileOperations && selected != 0);
    moveSelectedAction->setEnabled(bFileOperations && selected != 0);
    deleteSelectedAction->setEnabled(bFileOperations && selected != 0);
    showAllAction->setEnabled(collection.hiddenInPlaceCount != 0 || !collection.hiddenList.empty());
    resortAction->setEnabled((!bResortOnHideMoveDelete && collection.hiddenInPlaceCount != 0) || collection.removedCount != 0);
    openSelectedAction->setEnabled(bFileOperations && selected != 0);
    copyToClipboardAction->setEnabled(bFileOperations && selected == 1);
    undoSelectionAction->setEnabled(selected != 0);
    contextMenu.popup(event->globalPos());
    event->accept();
}
