/*
 * Reads the collection under its lock for two answers: the paths in browsing order, and the date
 * taken of the image last shown.
 */
#include "view/velumowidget.h"

// The order in which the viewer browses: what the current mode shows, as
// file paths.

QStringList velumoWidget::orderedPaths()
{
    imageCollection::lockedView images = collection.locked();
    auto shown = [](const imageEntry *entry) {
        return entry && !entry->hasFlag(imageEntry::flagHidden) && !entry->hasFlag(imageEntry::flagRemoved);
    };
    const QVector<imageEntry *> *grid = gridSequence(images);
    // Colour mode has no sorted sequence and takes its map instead; shown() also skips null cells
    // there.
    const QVector<imageEntry *> &sequence = grid ? *grid : images.positionGrid();
    QStringList paths;
    for (const imageEntry *entry : sequence) {
        if (shown(entry))
            paths << entry->fileInfo.absoluteFilePath();
    }
    return paths;
}

takenDate velumoWidget::dateTakenOf(const QFileInfo &file)
{
    if (shownEntry.isNull() || file.filePath().isEmpty())
        return takenDate();
    imageCollection::lockedView images = collection.locked();
    const imageEntry *entry = images.resolve(shownEntry);
    // A date is given only while shownEntry still names the asked file.
    if (!entry || entry->fileInfo.absoluteFilePath() != file.absoluteFilePath())
        return takenDate();
    return entry->dateTaken;
}
