#include "view/sortarrangement.h"

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cmath>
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

// Sorts the sequence by a key taken once per entry. The comparator sees only
// the keys and gives the same answers as the per-entry comparator would, so
// std::sort makes the same moves and equal entries end where they did before.
template <typename Key, typename KeyOf, typename Less>
void sortByKey(QVector<imageEntry *> &sequence, KeyOf keyOf, Less less)
{
    std::vector<std::pair<Key, imageEntry *>> keyed;
    keyed.reserve(std::size_t(sequence.size()));
    for (imageEntry *entry : std::as_const(sequence))
        keyed.emplace_back(keyOf(entry), entry);
    std::sort(keyed.begin(), keyed.end(),
              [&less](const std::pair<Key, imageEntry *> &first, const std::pair<Key, imageEntry *> &second) {
                  return less(first.first, second.first);
              });
    imageEntry **out = sequence.data();
    for (const auto &item : keyed)
        *out++ = item.second;
}

} // namespace

void sortArrangement::sortSequences(QVector<imageEntry *> &byName, QVector<imageEntry *> &byDate,
                                    QVector<imageEntry *> &bySize)
{
    // lastModified() converts to local time on every call, a time-zone lookup
    // each; fileName() builds a new string each.
    sortByKey<QString>(
        byName, [](const imageEntry *entry) { return entry->fileInfo.fileName(); },
        [](const QString &first, const QString &second) { return QString::localeAwareCompare(first, second) < 0; });
    sortByKey<QDateTime>(
        byDate, [](const imageEntry *entry) { return entry->fileInfo.lastModified(); },
        [](const QDateTime &first, const QDateTime &second) { return first < second; });
    sortByKey<qint64>(
        bySize, [](const imageEntry *entry) { return entry->fileInfo.size(); },
        [](qint64 first, qint64 second) { return first < second; });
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
