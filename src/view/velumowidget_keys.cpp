#include "view/velumowidget.h"

#include "view/selectionmodel.h"
#include "view/sortarrangement.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>

// The keyboard in the arrangement: moving the focus image, selecting,
// opening and discarding. Every read of the collection here is made through
// its locked view, and nothing is read unless collectionInputAllowed().

namespace {
bool focusMoveFor(int key, focusNavigation::move &move)
{
    switch (key) {
    case Qt::Key_Left: move = focusNavigation::left; return true;
    case Qt::Key_Right: move = focusNavigation::right; return true;
    case Qt::Key_Up: move = focusNavigation::up; return true;
    case Qt::Key_Down: move = focusNavigation::down; return true;
    case Qt::Key_Home: move = focusNavigation::first; return true;
    case Qt::Key_End: move = focusNavigation::last; return true;
    case Qt::Key_PageUp: move = focusNavigation::pageUp; return true;
    case Qt::Key_PageDown: move = focusNavigation::pageDown; return true;
    default: return false;
    }
}
}

bool velumoWidget::handleBrowsingKey(QKeyEvent *event)
{
    if (!collectionInputAllowed())
        return false;
    // Keys of the keypad carry this modifier; they mean the same here.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllShown();
        return true;
    }
    if (key == Qt::Key_Delete && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        discardSelectionOrFocus(modifiers == Qt::ShiftModifier);
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    focusNavigation::move move;
    if (focusMoveFor(key, move))
        moveFocus(move);
    else if (key == Qt::Key_Space)
        toggleFocusSelection();
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        openFocus();
    else
        return false;
    return true;
}

const QVector<imageEntry *> *velumoWidget::gridSequence(imageCollection::lockedView &images) const
{
    switch (currentSortMode) {
    case sortByName: return &images.byName();
    case sortByDate: return &images.byDate();
    case sortBySize: return &images.bySize();
    case sortByDateTaken: return &images.byDateTaken();
    default: return nullptr;
    }
}

imageEntry *velumoWidget::arrangedFocus(imageCollection::lockedView &images)
{
    imageEntry *entry = images.resolve(view.focusEntry);
    if (!focusNavigation::isShown(entry))
        return nullptr;
    const QVector<imageEntry *> *sequence = gridSequence(images);
    const bool bPlaced = sequence ? sequence->contains(entry) : images.positionGrid().contains(entry);
    return bPlaced ? entry : nullptr;
}

bool velumoWidget::moveGridFocus(imageCollection::lockedView &images, focusNavigation::move move)
{
    const QVector<imageEntry *> *sequence = gridSequence(images);
    const sortArrangement::gridGeometry grid = sortArrangement::gridFor(width(), height(), images.entryCount());
    if (!sequence || !grid.isValid())
        return false;
    const double cellPitch = grid.cell * view.zoom; // the grid painter's, at the current zoom
    imageEntry *focus = images.resolve(view.focusEntry);
    const int from = focus ? int(sequence->indexOf(focus)) : -1;
    const int to = focusNavigation::gridTarget(*sequence, grid.columns, from, move, int(height() / cellPitch));
    if (to < 0)
        return false;
    view.focusOn(images.handleOf(sequence->at(to)));
    QPointF &centre = view.gridCenter;
    centre.setX(focusNavigation::centreShowing(centre.x(), to % grid.columns, cellPitch, width()));
    centre.setY(focusNavigation::centreShowing(centre.y(), to / grid.columns, cellPitch, height()));
    return true;
}

bool velumoWidget::moveMapFocus(imageCollection::lockedView &images, focusNavigation::move move)
{
    const int mapSide = images.mapSide();
    const int shortSide = std::min(width(), height());
    if (mapSide <= 0 || shortSide <= 0)
        return false;
    // The colour painter's plane pitch at the current zoom.
    const double cellPitch = double(shortSide) / mapSide * view.zoom;
    const QVector<imageEntry *> &cells = images.positionGrid();
    imageEntry *focus = images.resolve(view.focusEntry);
    const int from = focus ? int(cells.indexOf(focus)) : -1;
    const int to = focusNavigation::mapTarget(cells, mapSide, from, move, int(height() / cellPitch));
    if (to < 0)
        return false;
    view.focusOn(images.handleOf(cells.at(to)));
    QPointF &centre = view.colorCenter;
    const int column = focusNavigation::nearestCopy(to % mapSide, centre.x(), mapSide);
    const int row = focusNavigation::nearestCopy(to / mapSide, centre.y(), mapSide);
    if (bSphere) {
        // The fisheye magnifies the middle: the focus image goes there.
        centre = QPointF(column + 0.5, row + 0.5);
    } else {
        centre.setX(focusNavigation::centreShowing(centre.x(), column, cellPitch, width()));
        centre.setY(focusNavigation::centreShowing(centre.y(), row, cellPitch, height()));
    }
    return true;
}

void velumoWidget::moveFocus(focusNavigation::move move)
{
    QFileInfo file;
    {
        imageCollection::lockedView images = collection.locked();
        const bool bMoved = currentSortMode == sortByColor ? moveMapFocus(images, move) : moveGridFocus(images, move);
        if (!bMoved)
            return;
        file = images.resolve(view.focusEntry)->fileInfo;
        shownEntry = view.focusEntry;
    }
    // As a click on the image would.
    emit imageClicked(file);
    repaint();
}

void velumoWidget::toggleFocusSelection()
{
    {
        imageCollection::lockedView images = collection.locked();
        imageEntry *entry = arrangedFocus(images);
        if (!entry)
            return;
        selectionModel(images).toggle(*entry);
    }
    showSelectionChange();
}

void velumoWidget::selectAllShown()
{
    {
        imageCollection::lockedView images = collection.locked();
        if (!selectionModel(images).selectAllShown())
            return;
    }
    showSelectionChange();
}

void velumoWidget::openFocus()
{
    QFileInfo file;
    bool bLoadFailed = false;
    {
        imageCollection::lockedView images = collection.locked();
        const imageEntry *entry = arrangedFocus(images);
        if (!entry)
            return;
        file = entry->fileInfo;
        bLoadFailed = entry->hasFlag(imageEntry::flagLoadFailed);
    }
    openInViewerOrReport(file, bLoadFailed);
}

void velumoWidget::discardSelectionOrFocus(bool bPermanently)
{
    // A handle: the removal's dialogs run event loops, and its resort may
    // rearrange or destroy entries.
    entryHandle focusOnly;
    {
        imageCollection::lockedView images = collection.locked();
        if (images.selectedCount() == 0) {
            imageEntry *focus = arrangedFocus(images);
            if (!focus)
                return;
            selectionModel(images).selectOnly(*focus);
            focusOnly = images.handleOf(focus);
        }
    }
    if (!focusOnly.isNull()) {
        // Marked while the question is asked, so the user sees what it is about.
        showSelectionChange();
    }
    finishRemoval(files.discardSelected(bPermanently));
    // A focus image whose file stayed (question declined, or the file
    // refused) was never chosen by the user: it is not left selected. While
    // the count is still 1 its file stayed.
    {
        imageCollection::lockedView images = collection.locked();
        imageEntry *focus = images.resolve(focusOnly);
        if (!focus || images.selectedCount() != 1)
            return;
        selectionModel::deselect(*focus);
        images.selectedCount() = 0;
    }
    showSelectionChange();
}
