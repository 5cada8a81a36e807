#include "view/sortarrangement.h"

#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cmath>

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

bool sortArrangement::nameLess(const imageEntry *a, const imageEntry *b)
{
    return QString::localeAwareCompare(a->fileInfo.fileName(), b->fileInfo.fileName()) < 0;
}

bool sortArrangement::dateLess(const imageEntry *a, const imageEntry *b)
{
    return a->fileInfo.lastModified() < b->fileInfo.lastModified();
}

bool sortArrangement::sizeLess(const imageEntry *a, const imageEntry *b)
{
    return a->fileInfo.size() < b->fileInfo.size();
}

void sortArrangement::sortSequences(QVector<imageEntry *> &byName, QVector<imageEntry *> &byDate,
                                    QVector<imageEntry *> &bySize)
{
    std::sort(byName.begin(), byName.end(), nameLess);
    std::sort(byDate.begin(), byDate.end(), dateLess);
    std::sort(bySize.begin(), bySize.end(), sizeLess);
}

void sortArrangement::placeRowByRow(imageCollection &collection, int count)
{
    const int side = collection.mapSide;
    std::fill(collection.positionGrid.begin(), collection.positionGrid.end(), nullptr);
    if (side <= 0)
        return;
    count = std::min({count, int(collection.byName.size()), side * side});
    for (int i = 0; i < count; ++i)
        collection.positionAt(i % side, i / side) = collection.byName[i];
}

void sortArrangement::placeOnCells(imageCollection &collection, bool bPlaceEntries)
{
    const int side = collection.mapSide;
    std::fill(collection.positionGrid.begin(), collection.positionGrid.end(), nullptr);
    if (!bPlaceEntries || side <= 0)
        return;
    for (imageEntry &entry : collection.visibleList) {
        if (entry.gridX < 0 || entry.gridX >= side || entry.gridY < 0 || entry.gridY >= side)
            continue;
        collection.positionAt(entry.gridX, entry.gridY) = &entry;
    }
}
