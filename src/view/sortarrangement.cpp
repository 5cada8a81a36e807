#include "view/sortarrangement.h"

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

sortArrangement::gridGeometry sortArrangement::gridFor(int width, int height, int count)
{
    gridGeometry geometry;
    if (width <= 0 || height <= 0 || count < 0)
        return geometry;
    const qint64 needed = qint64(count) + 2;
    int cell = int(std::sqrt(double(width) * double(height) / double(needed)));
    while (cell > 0 && qint64(width / cell) * qint64(height / cell) < needed)
        --cell;
    if (cell <= 0)
        return geometry;
    geometry.cell = cell;
    geometry.columns = width / cell;
    geometry.rows = height / cell;
    return geometry;
}

bool sortArrangement::nameLess(const imageEntry *first, const imageEntry *second)
{
    return QString::localeAwareCompare(first->fileInfo.fileName(), second->fileInfo.fileName()) < 0;
}

bool sortArrangement::dateLess(const imageEntry *first, const imageEntry *second)
{
    return first->fileInfo.lastModified() < second->fileInfo.lastModified();
}

bool sortArrangement::sizeLess(const imageEntry *first, const imageEntry *second)
{
    return first->fileInfo.size() < second->fileInfo.size();
}

namespace {

// Entries below this many are keyed and sorted on the calling thread alone.
constexpr int parallelFrom = 2048;
constexpr int keyThreadLimit = 8;

// An entry's sort keys, taken once: fileName() builds a new string each
// call and lastModified() converts to local time, a time-zone lookup each.
// The comparisons are those of the comparators.
struct entryKeys
{
    // The collator's sort key orders as localeAwareCompare does, without
    // its per-comparison work; in the C locale the toolkit compares code
    // units, which the sort key (UTF-8) does not, so the name is compared.
    std::optional<QCollatorSortKey> collated;
    QString name;
    // As the toolkit gives it: two local times of the same daylight-saving
    // status compare without a conversion, which milliseconds since the
    // epoch would cost per entry.
    QDateTime modified;
    qint64 size = 0;
};

bool collatorKeysOrderAsCompare()
{
    return QCollator().locale().language() != QLocale::C;
}

// The collator's keys of the names first .. last - 1.
void collateNames(int first, int last, std::vector<entryKeys> *keys)
{
    QCollator collator; // one per thread: a collator is not for sharing
    for (int i = first; i < last; ++i) {
        entryKeys &key = (*keys)[std::size_t(i)];
        key.collated = collator.sortKey(key.name);
    }
}

// The keys of every entry of sequence, by its place there. The file records
// are read on this thread alone: their conversions to local time queue on
// the C library's zone lock anyway. The collator's keys, the costly part
// of a name, are made on several.
std::vector<entryKeys> keysOf(const QVector<imageEntry *> &sequence)
{
    const int count = int(sequence.size());
    std::vector<entryKeys> keys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QFileInfo &info = sequence[i]->fileInfo;
        entryKeys &key = keys[std::size_t(i)];
        key.name = info.fileName();
        key.modified = info.lastModified();
        key.size = info.size();
    }
    if (!collatorKeysOrderAsCompare())
        return keys;
    const int threads = count < parallelFrom ? 1
                                             : std::clamp(int(std::thread::hardware_concurrency()),
                                                          1, keyThreadLimit);
    const int slice = (count + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (int first = slice; first < count; first += slice) {
        const int last = std::min(count, first + slice);
        helpers.emplace_back([first, last, &keys] { collateNames(first, last, &keys); });
    }
    collateNames(0, std::min(count, slice), &keys);
    for (std::thread &helper : helpers)
        helper.join();
    return keys;
}

// Sorts the sequence by the keys, given by the entries' places in the
// sequence the keys were taken from. The comparator gives the answers the
// per-entry comparator would, so std::sort makes the same moves and equal
// entries end where they did before.
template <typename Less>
void sortByKeys(QVector<imageEntry *> &sequence, const std::vector<entryKeys> &keys, Less less)
{
    std::vector<std::pair<const entryKeys *, imageEntry *>> keyed;
    keyed.reserve(std::size_t(sequence.size()));
    for (int i = 0; i < sequence.size(); ++i)
        keyed.emplace_back(&keys[std::size_t(i)], std::as_const(sequence)[i]);
    std::sort(keyed.begin(), keyed.end(), [&less](const auto &first, const auto &second) {
        return less(*first.first, *second.first);
    });
    imageEntry **out = sequence.data();
    for (const auto &item : keyed)
        *out++ = item.second;
}

bool nameKeyLess(const entryKeys &first, const entryKeys &second)
{
    if (first.collated && second.collated)
        return first.collated->compare(*second.collated) < 0;
    return QString::localeAwareCompare(first.name, second.name) < 0;
}

bool dateKeyLess(const entryKeys &first, const entryKeys &second)
{
    return first.modified < second.modified;
}

bool sizeKeyLess(const entryKeys &first, const entryKeys &second)
{
    return first.size < second.size;
}

} // namespace

void sortArrangement::sortSequences(QVector<imageEntry *> &byName, QVector<imageEntry *> &byDate,
                                    QVector<imageEntry *> &bySize)
{
    const std::vector<entryKeys> nameKeys = keysOf(byName);
    // After a load or a resort the three start alike and share the keys.
    const bool bDateAlike = byDate == byName;
    const bool bSizeAlike = bySize == byName;
    const std::vector<entryKeys> dateKeys = bDateAlike ? std::vector<entryKeys>() : keysOf(byDate);
    const std::vector<entryKeys> sizeKeys = bSizeAlike ? std::vector<entryKeys>() : keysOf(bySize);
    const auto sortDates = [&] {
        sortByKeys(byDate, bDateAlike ? nameKeys : dateKeys, dateKeyLess);
    };
    const auto sortSizes = [&] {
        sortByKeys(bySize, bSizeAlike ? nameKeys : sizeKeys, sizeKeyLess);
    };
    // The sequences may share their data (one copied from another): each
    // gets its own here, before threads write into them.
    byName.detach();
    byDate.detach();
    bySize.detach();
    if (byName.size() < parallelFrom) {
        sortByKeys(byName, nameKeys, nameKeyLess);
        sortDates();
        sortSizes();
        return;
    }
    std::thread dates(sortDates);
    std::thread sizes(sortSizes);
    sortByKeys(byName, nameKeys, nameKeyLess);
    dates.join();
    sizes.join();
}

qint64 sortArrangement::dateTakenKey(const imageEntry *entry)
{
    return entry->dateTaken.isValid() ? entry->dateTaken.instant()
                                      : entry->fileInfo.lastModified().toMSecsSinceEpoch();
}

void sortArrangement::sortByDateTaken(const QVector<imageEntry *> &byName,
                                      QVector<imageEntry *> &byDateTaken)
{
    std::vector<std::pair<qint64, imageEntry *>> keyed;
    keyed.reserve(std::size_t(byName.size()));
    for (imageEntry *entry : byName)
        keyed.emplace_back(dateTakenKey(entry), entry);
    // Stable: equal instants keep the name order they came in.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &first, const auto &second) { return first.first < second.first; });
    byDateTaken.resize(byName.size());
    imageEntry **out = byDateTaken.data();
    for (const auto &item : keyed)
        *out++ = item.second;
}

void sortArrangement::placeRowByRow(imageCollection::lockedView &images, int count)
{
    const int side = images.mapSide();
    images.clearPositions();
    if (side <= 0)
        return;
    const QVector<imageEntry *> &byName = images.byName();
    count = std::min({count, int(byName.size()), side * side});
    for (int i = 0; i < count; ++i)
        images.positionAt(i % side, i / side) = byName[i];
}

void sortArrangement::placeOnCells(imageCollection::lockedView &images, bool bPlaceEntries)
{
    const int side = images.mapSide();
    images.clearPositions();
    if (!bPlaceEntries || side <= 0)
        return;
    for (imageEntry &entry : images.visibleList()) {
        if (entry.gridX < 0 || entry.gridX >= side || entry.gridY < 0 || entry.gridY >= side)
            continue;
        images.positionAt(entry.gridX, entry.gridY) = &entry;
    }
}
