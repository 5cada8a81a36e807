#include "view/velumowidget.h"

#include <QMutexLocker>

// The order in which the viewer browses: what the current mode shows, as
// file paths.

QStringList velumoWidget::orderedPaths() const
{
    imageCollection &images = const_cast<imageCollection &>(collection);
    QMutexLocker locker(&images.listLock);
    auto shown = [](const imageEntry *entry) {
        return entry && !entry->hasFlag(imageEntry::flagHidden) && !entry->hasFlag(imageEntry::flagRemoved);
    };
    QStringList paths;
    if (currentSortMode == sortByColor) {
        for (const imageEntry *entry : std::as_const(images.positionGrid)) {
            if (shown(entry))
                paths << entry->fileInfo.absoluteFilePath();
        }
        return paths;
    }
    const QVector<imageEntry *> &sequence = currentSortMode == sortByDate ? images.byDate
                                            : currentSortMode == sortBySize ? images.bySize
                                                                            : images.byName;
    for (const imageEntry *entry : sequence) {
        if (shown(entry))
            paths << entry->fileInfo.absoluteFilePath();
    }
    return paths;
}
