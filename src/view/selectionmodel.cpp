#include "view/selectionmodel.h"

#include "view/drawnentries.h"
#include "view/focusnavigation.h"
#include "view/painthelpers.h"

#include <cstdlib>

namespace {
// step(entry) for every entry of visibleList, returning the sum of what the
// steps return; each step may touch its entry alone. The list's entries lie
// apart in memory and a walk along the list waits for each in turn: the
// collection's index of them lets the walk ask for entries ahead, and a
// long walk is shared among the paint helpers, each entry stepped by one.
template <typename Step>
int sumOverVisible(imageCollection::lockedView &images, Step step)
{
    const int count = images.entryCount();
    const quint64 generation = images.generation();
    const bool bIndexed = count == 0 || (images.resolve(entryHandle{count - 1, generation}) &&
                                         !images.resolve(entryHandle{count, generation}));
    if (!bIndexed) {
        int sum = 0;
        for (imageEntry &entry : images.visibleList())
            sum += step(entry);
        return sum;
    }
    constexpr int prefetchDistance = 16;
    auto walk = [&](int from, int to) {
        int sum = 0;
        for (int i = from; i < to; ++i) {
            if (i + prefetchDistance < to)
                __builtin_prefetch(&images.resolve(entryHandle{i + prefetchDistance, generation})->flags, 1);
            sum += step(*images.resolve(entryHandle{i, generation}));
        }
        return sum;
    };
    constexpr int fewestPerPart = 8192;
    return paintHelpers::shared().sumOverParts(count, fewestPerPart, walk);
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
    images.selectedCount() = sumOverVisible(images, [](const imageEntry &entry) { return isCounted(entry) ? 1 : 0; });
}

bool selectionModel::clear()
{
    if (images.selectedCount() == 0)
        return false;
    sumOverVisible(images, [](imageEntry &entry) {
        deselect(entry);
        return 0;
    });
    images.selectedCount() = 0;
    return true;
}

void selectionModel::invert()
{
    // The count taken in the same walk: one pass over the entries instead of two.
    images.selectedCount() = sumOverVisible(images, [](imageEntry &entry) {
        if (entry.hasFlag(imageEntry::flagSelected))
            deselect(entry);
        else if (!entry.hasFlag(imageEntry::flagHidden) && !entry.hasFlag(imageEntry::flagRemoved))
            select(entry);
        return isCounted(entry) ? 1 : 0;
    });
}

bool selectionModel::selectAllShown()
{
    const int before = images.selectedCount();
    const int selected = sumOverVisible(images, [](imageEntry &entry) {
        if (focusNavigation::isShown(&entry))
            select(entry);
        return isCounted(entry) ? 1 : 0;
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
    // The origin's colours as they are now: its own drawing takes the mark
    // on some thread while the others measure from it.
    imageEntry measured;
    measured.flags = origin->flags & imageEntry::flagHasFeatures;
    measured.features = origin->features;
    const std::vector<drawnEntries::drawing> &drawings = drawn.all();
    // The drawn entries lie apart in memory: the walk waits on them, so a
    // large one is shared among the paint helpers, each entry drawn once
    // and its mark written by one of them; asking for an entry a few
    // drawings ahead overlaps the waits further.
    constexpr int prefetchDistance = 8;
    auto markRange = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (i + prefetchDistance < to) {
                if (const imageEntry *ahead = images.resolve(drawings[std::size_t(i + prefetchDistance)].entry)) {
                    __builtin_prefetch(&ahead->flags);
                    __builtin_prefetch(ahead->features.data());
                    __builtin_prefetch(ahead->features.data() + 8);
                }
            }
            imageEntry *entry = images.resolve(drawings[std::size_t(i)].entry);
            if (!entry || entry->hasFlag(imageEntry::flagRemoved) || entry->hasFlag(imageEntry::flagSelected) == !bDeselect)
                continue;
            const double distance = entry == origin ? 0.0 : measured.distance(*entry);
            if (!entry->hasFlag(mark) && distance <= reach)
                entry->flags |= mark;
            else if (entry->hasFlag(mark) && distance > reach)
                entry->flags &= ~mark;
        }
    };
    constexpr int fewestPerPart = 4096;
    paintHelpers::shared().sumOverParts(int(drawings.size()), fewestPerPart, [&](int from, int to) {
        markRange(from, to);
        return 0;
    });
}

void selectionModel::applySweep(bool bDeselect, Qt::KeyboardModifiers heldAtRelease)
{
    // Each entry's two steps depend on that entry alone, so one walk does both and the count.
    const bool bApplyDeselect = bDeselect && (heldAtRelease & Qt::AltModifier);
    const bool bApplySelect = heldAtRelease == Qt::ControlModifier;
    images.selectedCount() = sumOverVisible(images, [=](imageEntry &entry) {
        if (bDeselect) {
            if (bApplyDeselect && entry.hasFlag(imageEntry::flagPendingDeselect))
                deselect(entry);
            entry.flags &= ~imageEntry::flagPendingDeselect;
        }
        if (bApplySelect && entry.hasFlag(imageEntry::flagPendingSelect))
            select(entry);
        entry.flags &= ~imageEntry::flagPendingSelect;
        return isCounted(entry) ? 1 : 0;
    });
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
