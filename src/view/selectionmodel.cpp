#include "view/selectionmodel.h"

#include "view/drawnentries.h"
#include "view/focusnavigation.h"

#include <cstdlib>

selectionModel::selectionModel(imageCollection::lockedView &lockedImages) : images(lockedImages)
{
}

void selectionModel::select(imageEntry &entry)
{
    entry.flags |= imageEntry::flagSelected;
    entry.flags &= ~imageEntry::flagPendingSelect;
}

void selectionModel::deselect(imageEntry &entry)
{
    entry.flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingDeselect);
}

int selectionModel::count() const
{
    return images.counts().selectedCount;
}

void selectionModel::toggle(imageEntry &entry)
{
    if (entry.hasFlag(imageEntry::flagSelected)) {
        deselect(entry);
        --images.selectedCount();
    } else {
        select(entry);
        ++images.selectedCount();
    }
}

void selectionModel::recount()
{
    int selected = 0;
    for (const imageEntry &entry : images.visibleList())
        selected += entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved) ? 1 : 0;
    images.selectedCount() = selected;
}

bool selectionModel::clear()
{
    if (images.selectedCount() == 0)
        return false;
    for (imageEntry &entry : images.visibleList())
        deselect(entry);
    images.selectedCount() = 0;
    return true;
}

void selectionModel::invert()
{
    for (imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagSelected))
            deselect(entry);
        else if (!entry.hasFlag(imageEntry::flagHidden) && !entry.hasFlag(imageEntry::flagRemoved))
            select(entry);
    }
    recount();
}

bool selectionModel::selectAllShown()
{
    const int before = images.selectedCount();
    for (imageEntry &entry : images.visibleList()) {
        if (focusNavigation::isShown(&entry))
            select(entry);
    }
    recount();
    return images.selectedCount() != before;
}

void selectionModel::selectOnly(imageEntry &entry)
{
    select(entry);
    images.selectedCount() = 1;
}

void selectionModel::markSweep(const drawnEntries &drawn, entryHandle pressed, const QPoint &pressPos,
                               const QPoint &pointer, bool bDeselect)
{
    const int reach = 5 * std::abs(pointer.x() - pressPos.x()) + std::abs(pointer.y() - pressPos.y());
    if (reach <= 0)
        return;
    const quint32 mark = bDeselect ? imageEntry::flagPendingDeselect : imageEntry::flagPendingSelect;
    const imageEntry *origin = images.resolve(pressed);
    if (!origin)
        return;
    for (const drawnEntries::drawing &drawing : drawn.all()) {
        imageEntry *entry = images.resolve(drawing.entry);
        if (!entry || entry->hasFlag(imageEntry::flagRemoved) || entry->hasFlag(imageEntry::flagSelected) == !bDeselect)
            continue;
        const double distance = origin->distance(*entry);
        if (!entry->hasFlag(mark) && distance <= reach)
            entry->flags |= mark;
        else if (entry->hasFlag(mark) && distance > reach)
            entry->flags &= ~mark;
    }
}

void selectionModel::applySweep(bool bDeselect, Qt::KeyboardModifiers heldAtRelease)
{
    if (bDeselect) {
        for (imageEntry &entry : images.visibleList()) {
            if (entry.hasFlag(imageEntry::flagPendingDeselect) && (heldAtRelease & Qt::AltModifier))
                deselect(entry);
            entry.flags &= ~imageEntry::flagPendingDeselect;
        }
    }
    for (imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagPendingSelect) && heldAtRelease == Qt::ControlModifier)
            select(entry);
        entry.flags &= ~imageEntry::flagPendingSelect;
    }
    recount();
}

void selectionModel::applyRubberBand(const drawnEntries &drawn, const QRect &band, bool bDeselect)
{
    for (const drawnEntries::drawing &drawing : drawn.all()) {
        imageEntry *entry = images.resolve(drawing.entry);
        if (!entry || !drawnEntries::touches(drawing, band))
            continue;
        if (bDeselect)
            deselect(*entry);
        else if (!entry->hasFlag(imageEntry::flagRemoved))
            select(*entry);
    }
    recount();
}
