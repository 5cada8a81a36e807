/*
 * Turns mouse, wheel and key events into changes of the view, the selection and the context menu.
 * A left press records its position, modifiers and pan centres in view; the moves read that record
 * to choose between sweep, rubber band, dragging files out and panning, and the release completes
 * the gesture and clears it. Handles from hitTest() are resolved under the collection lock before
 * an entry is touched. Selecting, hovering and the menu wait for collectionInputAllowed(), while
 * panning and zooming go on during a job.
 */
#include "view/velumowidget.h"

#include "view/selectionmodel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

// Mouse, wheel and key input: navigation, the selection gestures and the
// context menu. The keys of the arrangement are in velumowidget_keys.cpp.

namespace {
// The file of a hit entry; none for a null or stale handle.
QFileInfo fileOf(imageCollection &collection, entryHandle hit)
{
    if (hit.isNull())
        return QFileInfo();
    // The file info is copied into the result before the lock ends, so callers can emit signals
    // with it unlocked.
    imageCollection::lockedView images = collection.locked();
    const imageEntry *entry = images.resolve(hit);
    return entry ? entry->fileInfo : QFileInfo();
}

// A hit entry that is selected and still has its file.
bool isSelected(imageCollection &collection, entryHandle hit)
{
    if (hit.isNull())
        return false;
    imageCollection::lockedView images = collection.locked();
    const imageEntry *entry = images.resolve(hit);
    // A removed entry stays in the collection until the next purge, so the selected flag alone
    // does not prove that there is a file to drag.
    return entry && entry->hasFlag(imageEntry::flagSelected) && !entry->hasFlag(imageEntry::flagRemoved);
}
} // namespace

void velumoWidget::createContextMenu()
{
    // The actions are children of the widget, so Qt deletes them with it. contextMenuEvent() sets
    // their enabled state at each opening, except that of the invert action.
    hideSelectedAction = new QAction(tr("Hide selected images"), this);
    showSimilarAction = new QAction(tr("Show Similar Images"), this);
    copySelectedAction = new QAction(tr("Copy selected images"), this);
    moveSelectedAction = new QAction(tr("Move selected images"), this);
    trashSelectedAction = new QAction(tr("Move selected images to trash"), this);
    deleteSelectedAction = new QAction(tr("Delete selected images"), this);
    showAllAction = new QAction(tr("Show all images"), this);
    resortAction = new QAction(tr("Resort"), this);
    openSelectedAction = new QAction(tr("Open selected images"), this);
    copyToClipboardAction = new QAction(tr("Copy selected image to clipboard"), this);
    undoSelectionAction = new QAction(tr("Clear selection"), this);
    invertSelectionAction = new QAction(tr("Invert selection"), this);
    showInFileManagerAction = new QAction(tr("Show in File Manager"), this);
    connect(hideSelectedAction, &QAction::triggered, this, &velumoWidget::hideSelected);
    connect(showSimilarAction, &QAction::triggered, this, &velumoWidget::showSimilar);
    connect(copySelectedAction, &QAction::triggered, this, &velumoWidget::copySelected);
    connect(moveSelectedAction, &QAction::triggered, this, &velumoWidget::moveSelected);
    connect(trashSelectedAction, &QAction::triggered, this, &velumoWidget::trashSelected);
    connect(deleteSelectedAction, &QAction::triggered, this, &velumoWidget::deleteSelected);
    connect(showAllAction, &QAction::triggered, this, &velumoWidget::showAll);
    connect(resortAction, &QAction::triggered, this, &velumoWidget::resort);
    connect(openSelectedAction, &QAction::triggered, this, &velumoWidget::openSelected);
    connect(copyToClipboardAction, &QAction::triggered, this, &velumoWidget::copySelectedToClipboard);
    connect(undoSelectionAction, &QAction::triggered, this, &velumoWidget::undoSelection);
    connect(invertSelectionAction, &QAction::triggered, this, &velumoWidget::invertSelection);
    connect(showInFileManagerAction, &QAction::triggered, this,
            &velumoWidget::showMenuFileInFileManager);
    contextMenu.addAction(hideSelectedAction);
    contextMenu.addAction(showSimilarAction);
    contextMenu.addAction(copySelectedAction);
    contextMenu.addAction(moveSelectedAction);
    contextMenu.addAction(trashSelectedAction);
    contextMenu.addAction(deleteSelectedAction);
    contextMenu.addSeparator();
    contextMenu.addAction(showAllAction);
    contextMenu.addAction(resortAction);
    contextMenu.addSeparator();
    contextMenu.addAction(openSelectedAction);
    contextMenu.addAction(copyToClipboardAction);
    contextMenu.addAction(showInFileManagerAction);
    contextMenu.addSeparator();
    contextMenu.addAction(undoSelectionAction);
    contextMenu.addAction(invertSelectionAction);
}

void velumoWidget::showMenuFileInFileManager()
{
    // menuFile was stored when the menu opened, so moving the pointer to a menu item does not
    // change which file is meant.
    if (!menuFile.isEmpty())
        files.desktop().showInFileManager(menuFile);
}

// ---------------------------------------------------------------- input

void velumoWidget::selectForContextMenu(const QPoint &pos)
{
    // The entry hit becomes the selection when nothing is selected or when exactly one other entry
    // is. A larger selection stays: with three selected, a right click on a fourth changes
    // nothing, and the menu acts on the three.
    const entryHandle hit = hitTest(pos);
    if (hit.isNull())
        return;
    int selected = 0;
    bool bHitSelected = false;
    {
        imageCollection::lockedView images = collection.locked();
        const imageEntry *entry = images.resolve(hit);
        if (!entry)
            return;
        // Both facts are copied out because undoSelection() below takes the lock itself.
        selected = images.selectedCount();
        bHitSelected = entry->hasFlag(imageEntry::flagSelected);
    }
    if (selected == 1 && !bHitSelected)
        undoSelection();
    else if (selected != 0)
        return;
    // The lock was released in between, so the handle has to be resolved afresh.
    imageCollection::lockedView images = collection.locked();
    if (imageEntry *entry = images.resolve(hit))
        selectionModel(images).selectOnly(*entry);
}

entryHandle velumoWidget::hitTest(const QPoint &point) const
{
    // Answered from view.drawn without the collection lock. The handle may be null or already
    // stale, which is why callers resolve it before use.
    return view.drawn.entryAt(point);
}

void velumoWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    view.bLeftDown = true;
    view.pressModifiers = event->modifiers();
    view.pressPos = event->position().toPoint();
    view.bDraggedOut = false;
    view.bPressOnSelected = false;
    // Shift or Ctrl at the press starts a selection gesture and leaves the pan values alone.
    // Without them both centres are saved, and dragSelectionOut() puts them back if the pan turns
    // into a file drag.
    if (view.pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier)) {
        view.pressEntry = collectionInputAllowed() ? hitTest(view.pressPos) : entryHandle();
    } else {
        setCursor(Qt::ClosedHandCursor);
        view.lastDragPos = view.pressPos;
        view.pressGridCenter = view.gridCenter;
        view.pressColorCenter = view.colorCenter;
        view.bPressOnSelected = collectionInputAllowed() && isSelected(collection, hitTest(view.pressPos));
    }
    event->accept();
}

void velumoWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    view.mousePos = pos;
    // The left button must be the only one down; with a second button held the move counts as
    // hovering.
    if (event->buttons() != Qt::LeftButton) {
        if (bPreviewOnMouseOver && collectionInputAllowed()) {
            shownEntry = hitTest(view.mousePos);
            emit imageHovered(fileOf(collection, shownEntry));
        }
        event->ignore();
        return;
    }
    // The flag stays set until the next left press, so moves that still arrive after a file drag
    // neither pan nor start another one.
    if (view.bDraggedOut) {
        event->accept();
        return;
    }
    // Ctrl is tested before Shift, here and in finishSelectionGesture(), so both together make a
    // sweep. The move only marks the sweep; the release applies it.
    if (view.pressModifiers & Qt::ControlModifier) {
        if (!view.pressEntry.isNull() && collectionInputAllowed()) {
            imageCollection::lockedView images = collection.locked();
            selectionModel(images).markSweep(view.drawn, view.pressEntry, view.pressPos, pos,
                                             view.pressModifiers & Qt::AltModifier);
        }
    } else if (view.pressModifiers & Qt::ShiftModifier) {
        // A QRect made from two points includes the second one, hence the - 1. From (50, 40) to
        // (20, 70) the corners are (20, 40) and (49, 69), 30 by 30 pixels; min and max allow
        // dragging in any direction.
        view.rubberBand = QRect(QPoint(std::min(view.pressPos.x(), pos.x()), std::min(view.pressPos.y(), pos.y())),
                           QPoint(std::max(view.pressPos.x(), pos.x()) - 1, std::max(view.pressPos.y(), pos.y()) - 1));
    } else if (view.bPressOnSelected && !view.bOverviewDrag && !rect().contains(pos) && collectionInputAllowed()) {
        // The press was on a selected entry and the pointer has left the widget. The call resets
        // the press state and repaints by itself, so the pan step and the repaint below are
        // skipped.
        dragSelectionOut();
        event->accept();
        return;
    } else {
        // The step since the last move, not since the press: x positions 10, 14, 20 give 4 and
        // then 6.
        view.dragDelta = QPointF(pos.x() - view.lastDragPos.x(), pos.y() - view.lastDragPos.y());
        view.lastDragPos = pos;
    }
    repaint();
    event->accept();
}

void velumoWidget::mouseReleaseEvent(QMouseEvent *event)
{
    view.bLeftDown = false;
    view.bOverviewDrag = false;
    const QPoint pos = event->position().toPoint();
    if (!collectionInputAllowed()) {
        // Nothing to select or focus while a job may change the collection.
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            event->accept();
        else
            event->ignore();
    } else if (event->button() == Qt::LeftButton && (view.pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier))) {
        // The modifiers held at the press choose the gesture; those held at the release are only
        // passed on to the sweep.
        finishSelectionGesture(event->modifiers(), pos);
        event->accept();
    } else if (event->button() == Qt::LeftButton) {
        // Tells a click from a pan: a shift of 2 by 2 pixels adds up to 4 and is a click, 3 by 2
        // adds up to 5 and is not.
        if ((pos - view.pressPos).manhattanLength() < 5) {
            const entryHandle hit = hitTest(pos);
            QFileInfo file;
            {
                imageCollection::lockedView images = collection.locked();
                const imageEntry *entry = images.resolve(hit);
                // A click beside the entries, or on one that is gone, hands focusOn() a null
                // handle, and the signal below then carries an empty file info.
                view.focusOn(entry ? hit : entryHandle());
                if (entry)
                    file = entry->fileInfo;
            }
            shownEntry = hit;
            emit imageClicked(file);
        }
    } else if (event->button() == Qt::RightButton) {
        selectForContextMenu(pos);
        event->accept();
    } else {
        event->ignore();
    }
    // Reached from every branch, also when a job blocks input, so no gesture outlives its button.
    // It must come after finishSelectionGesture(), which still reads the modifiers and the rubber
    // band.
    view.pressModifiers = Qt::NoModifier;
    view.clearRubberBand();
    setCursor(Qt::OpenHandCursor);
    view.pressEntry = entryHandle();
    showSelectionChange();
}

void velumoWidget::finishSelectionGesture(Qt::KeyboardModifiers modifiers, const QPoint &pos)
{
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel selection(images);
        // A different count afterwards means that the sweep or the band did the work. An equal
        // count falls through to toggling the entry under the pointer.
        const int before = selection.count();
        const bool bDeselect = view.pressModifiers & Qt::AltModifier;
        if (view.pressModifiers & Qt::ControlModifier)
            selection.applySweep(bDeselect, modifiers);
        else if (view.hasRubberBand())
            selection.applyRubberBand(view.drawn, view.rubberBand, bDeselect);
        if (selection.count() != before)
            return;
    }
    // Nothing changed: the gesture was a click on one entry.
    const entryHandle hit = hitTest(pos);
    QFileInfo file;
    if (!hit.isNull()) {
        imageCollection::lockedView images = collection.locked();
        if (imageEntry *entry = images.resolve(hit)) {
            selectionModel(images).toggle(*entry);
            file = entry->fileInfo;
        }
    }
    shownEntry = hit;
    emit imageClicked(file);
}

void velumoWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Tested before the hit, so a double click anywhere in the widget starts the waiting load.
    if (work.state() == waitingForLoad) {
        load();
        return;
    }
    const entryHandle hit = hitTest(event->position().toPoint());
    QFileInfo file;
    bool bLoadFailed = false;
    {
        imageCollection::lockedView images = collection.locked();
        const imageEntry *entry = images.resolve(hit);
        if (!entry)
            return;
        // Copied out so that the message box or the viewer signal comes after the lock is
        // released.
        file = entry->fileInfo;
        bLoadFailed = entry->hasFlag(imageEntry::flagLoadFailed);
    }
    openInViewerOrReport(file, bLoadFailed);
}

void velumoWidget::openInViewerOrReport(const QFileInfo &file, bool bLoadFailed)
{
    if (bLoadFailed)
        files.desktop().critical(this, tr("Error"), tr("Could not open image file ") + file.absoluteFilePath());
    else
        emit openInViewer(file);
}

void velumoWidget::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // Each event is one step of 1.1 whatever the size of its delta, kept between 1 and 100: 95
    // goes up to 100 rather than 104.5, and 1.05 goes down to 1.
    const bool bZoomIn = bZoomInWithWheelUp ? delta > 0 : delta < 0;
    if (bZoomIn)
        view.zoom = std::min(view.zoom * 1.1, 100.0);
    else
        view.zoom = std::max(view.zoom / 1.1, 1.0);
    repaint();
    event->accept();
}

void velumoWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Not held back by collectionInputAllowed(), so the abort can be requested while a job
        // runs.
        worker.requestAbort();
        event->accept();
    } else if (event->key() == Qt::Key_F5) {
        loadOrRefresh();
        event->accept();
    } else if (handleBrowsingKey(event)) {
        event->accept();
    } else if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        // Reached only when handleBrowsingKey() did not take the key. The arrow stays until
        // keyReleaseEvent() restores the hand.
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
    // Key events go to the widget with the focus, so pointing at the view is enough for its keys
    // to work.
    setFocus(Qt::OtherFocusReason);
}

void velumoWidget::leaveEvent(QEvent *)
{
    // The empty file info tells listeners that no image is under the pointer any more.
    if (bPreviewOnMouseOver)
        emit imageHovered(QFileInfo());
}

void velumoWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() != QContextMenuEvent::Mouse || !collectionInputAllowed()) {
        event->ignore();
        return;
    }
    const imageCollection::counters before = collection.counts();
    // Entries moved out still count: with all of them hidden the menu has to open, or "Show all
    // images" could not be reached.
    if (before.entries == 0 && before.hiddenOut == 0) {
        event->ignore();
        return;
    }
    // On X11 and Wayland this event comes at the press, before the release
    // that selects for the menu; the rule does not change a selection it made.
    selectForContextMenu(event->pos());
    // Kept for showSimilar(), which runs later and tests the same flags again.
    similarEntry = hitTest(event->pos());
    bool bPointedHasFeatures = false;
    if (!similarEntry.isNull()) {
        imageCollection::lockedView images = collection.locked();
        const imageEntry *entry = images.resolve(similarEntry);
        bPointedHasFeatures = entry && entry->hasFlag(imageEntry::flagHasFeatures) &&
                              !entry->hasFlag(imageEntry::flagHidden | imageEntry::flagRemoved);
    }
    repaint();
    // Counted anew because selectForContextMenu() may have changed the selection since the first
    // count.
    const imageCollection::counters counts = collection.counts();
    const int selected = counts.selectedCount;
    // Hiding must leave something to show: with 4 of 5 entries selected it is offered, with 5 of 5
    // it is not.
    hideSelectedAction->setEnabled(selected != 0 && selected != counts.entries);
    showSimilarAction->setEnabled(bPointedHasFeatures);
    copySelectedAction->setEnabled(selected != 0);
    moveSelectedAction->setEnabled(selected != 0);
    trashSelectedAction->setEnabled(selected != 0);
    deleteSelectedAction->setEnabled(selected != 0);
    showAllAction->setEnabled(counts.hiddenTotal() != 0);
    // Entries hidden in place matter only with automatic resorting off, since hideSelected()
    // otherwise resorts at once. Removed entries waiting for the purge enable it in either case.
    resortAction->setEnabled((!bResortOnHideMoveDelete && counts.hiddenInPlaceCount != 0) || counts.removedCount != 0);
    openSelectedAction->setEnabled(selected != 0);
    copyToClipboardAction->setEnabled(selected == 1);
    undoSelectionAction->setEnabled(selected != 0);
    menuFile = fileOf(collection, hitTest(event->pos())).absoluteFilePath();
    showInFileManagerAction->setEnabled(!menuFile.isEmpty());
    // popup() returns without waiting for a choice, so what the actions need later is held in
    // similarEntry and menuFile, not in locals.
    contextMenu.popup(event->globalPos());
    event->accept();
}
