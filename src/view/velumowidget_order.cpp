#include "view/velumowidget.h"

// The order in which the viewer browses: what the current mode shows, as
// file paths.

QStringList velumoWidget::orderedPaths()
{
    imageCollection::lockedView images = collection.locked();
    auto shown = [](const imageEntry *entry) {
        return entry && !entry->hasFlag(imageEntry::flagHidden) && !entry->hasFlag(imageEntry::flagRemoved);
    };
    const QVector<imageEntry *> &sequence = currentSortMode == sortByColor  ? images.positionGrid()
                                            : currentSortMode == sortByDate ? images.byDate()
                                            : currentSortMode == sortBySize ? images.bySize()
                                                                            : images.byName();
    QStringList paths;
    for (const imageEntry *entry : sequence) {
        if (shown(entry))
            paths << entry->fileInfo.absoluteFilePath();
    }
    return paths;
}
