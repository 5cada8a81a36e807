/*
 * Lets the duplicate search build its candidates from the locked collection, and trashes a list of
 * file paths by turning them back into entry handles. The handles then take the same removal path
 * as the view's other file operations.
 */
#include "view/velumowidget.h"

#include "pipeline/duplicatesearch.h"

#include <QHash>

// What the duplicate finder takes from the view and hands back to it.

QVector<duplicateCandidate> velumoWidget::duplicateCandidates()
{
    imageCollection::lockedView images = collection.locked();
    return duplicateSearch::candidatesFrom(images);
}

void velumoWidget::trashFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    if (!collectionInputAllowed()) {
        files.desktop().information(this, tr("Move to Trash"),
                                    tr("The images are busy. Try again when the load or sort has finished."));
        return;
    }
    QVector<fileOpsController::chosenFile> chosen;
    {
        QHash<QString, int> wanted;
        for (int i = 0; i < paths.size(); ++i)
            wanted.insert(paths.at(i), i);
        // One slot per requested path, filled in collection order but read in request order: for
        // the paths b, a the entry of a lands in slot 1. A path without a live entry leaves its
        // slot's handle null, and the loop below drops it.
        QVector<fileOpsController::chosenFile> inOrder(paths.size());
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            if (entry.hasFlag(imageEntry::flagRemoved))
                continue;
            const QString path = entry.fileInfo.absoluteFilePath();
            const auto found = wanted.constFind(path);
            if (found != wanted.constEnd())
                inOrder[found.value()] = fileOpsController::chosenFile{images.handleOf(&entry), path};
        }
        for (const fileOpsController::chosenFile &file : inOrder)
            if (!file.handle.isNull())
                chosen.append(file);
    }
    finishRemoval(files.trashFiles(chosen));
}
