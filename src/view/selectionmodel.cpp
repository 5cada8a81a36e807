#include "view/selectionmodel.h"

#include "view/drawnentries.h"
#include "view/focusnavigation.h"

#include <cstdlib>

namespace {
// step(entry) for every entry of visibleList, in its order. The list's
// entries lie apart in memory and a walk along the list waits for each in
// turn; the collection's index of them lets the walk ask for entries ahead.
template <typename Step>
void forEachVisible(imageCollection::lockedView &images, Step step)
{
    const int count = images.entryCount();
    const quint64 generation = images.generation();
    const bool bIndexed = count == 0 || (images.resolve(entryHandle{count - 1, generation}) &&
                                         !images.resolve(entryHandle{count, generation}));
    if (!bIndexed) {
        for (imageEntry &entry : images.visibleList())
            step(entry);
        return;
    }
    constexpr int prefetchDistance = 16;
    for (int i = 0; i < count; ++i) {
        if (i + prefetchDistance < count)
            __builtin_prefetch(&images.resolve(entryHandle{i + prefetchDistance, generation})->flags, 1);
        step(*images.resolve(entryHandle{i, generation}));
    }
}
} // namespace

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

bool selectionModel::isCounted(const imageEntry &entry)
{
    return entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved);
}

void selectionModel::recount()
{
    int selected = 0;
    forEachVisible(images, [&selected](const imageEntry &entry) { selected += isCounted(entry) ? 1 : 0; });
    images.selectedCount() = selected;
}

bool selectionModel::clear()
{
    if (images.selectedCount() == 0)
        return false;
    forEachVisible(images, [](imageEntry &entry) { deselect(entry); });
    images.selectedCount() = 0;
    return true;
}

void selectionModel::invert()
{
    // The count taken in the same walk: one pass over the entries instead of two.
    int selected = 0;
    forEachVisible(images, [&selected](imageEntry &entry) {
        if (entry.hasFlag(imageEntry::flagSelected))
            deselect(entry);
        else if (!entry.hasFlag(imageEntry::flagHidden) && !entry.hasFlag(imageEntry::flagRemoved))
            select(entry);
        selected += isCounted(entry) ? 1 : 0;
    });
    images.selectedCount() = selected;
}

bool selectionModel::selectAllShown()
{
    const int before = images.selectedCount();
    int selected = 0;
    forEachVisible(images, [&selected](imageEntry &entry) {
        if (focusNavigation::isShown(&entry))
            select(entry);
        selected += isCounted(entry) ? 1 : 0;
    });
    images.selectedCount() = selected;
    return selected != before;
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
    // The drawn entries lie apart in memory; asking for one a few drawings
    // ahead overlaps the waits for them.
    constexpr std::size_t prefetchDistance = 8;
    const std::vector<drawnEntries::drawing> &drawings = drawn.all();
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        if (i + prefetchDistance < drawings.size()) {
            if (const imageEntry *ahead = images.resolve(drawings[i + prefetchDistance].entry)) {
                __builtin_prefetch(&ahead->flags);
                __builtin_prefetch(ahead->features.data());
                __builtin_prefetch(ahead->features.data() + 8);
            }
        }
        imageEntry *entry = images.resolve(drawings[i].entry);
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
    // Each entry's two steps depend on that entry alone, so one walk does both and the count.
    const bool bApplyDeselect = bDeselect && (heldAtRelease & Qt::AltModifier);
    const bool bApplySelect = heldAtRelease == Qt::ControlModifier;
    int selected = 0;
    forEachVisible(images, [&](imageEntry &entry) {
        if (bDeselect) {
            if (bApplyDeselect && entry.hasFlag(imageEntry::flagPendingDeselect))
                deselect(entry);
            entry.flags &= ~imageEntry::flagPendingDeselect;
        }
        if (bApplySelect && entry.hasFlag(imageEntry::flagPendingSelect))
            select(entry);
        entry.flags &= ~imageEntry::flagPendingSelect;
        selected += isCounted(entry) ? 1 : 0;
    });
    images.selectedCount() = selected;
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
