#include "view/velumowidget.h"

#include <QMimeData>
#include <QPixmap>

// The selection dragged out of the sorting view as files.

namespace {
constexpr int iconSide = 96;
} // namespace

void velumoWidget::setDragRunner(fileDrag::runner runner)
{
    dragRunner = runner ? std::move(runner) : fileDrag::toolkitRunner();
}

std::unique_ptr<QMimeData>
velumoWidget::selectionMimeData(const QVector<fileOpsController::chosenFile> &chosen, QPixmap &icon)
{
    QStringList paths;
    paths.reserve(chosen.size());
    for (const fileOpsController::chosenFile &file : chosen)
        paths.append(file.path);
    // The drag starts at once: a single image carries its picture only when
    // the whole of it is already decoded; the target reads the file otherwise.
    QImage picture;
    QImage iconPicture;
    {
        imageCollection::lockedView images = collection.locked();
        const imageEntry *pressed = images.resolve(hitTest(view.pressPos));
        const imageEntry *first = images.resolve(chosen.first().handle);
        const imageEntry *shown =
            pressed && pressed->hasFlag(imageEntry::flagSelected) ? pressed : first;
        if (chosen.size() == 1 && first) {
            if (const QImage *whole = sharpPictures.wholePicture(*first))
                picture = *whole;
        }
        if (shown) {
            const QImage *whole = sharpPictures.wholePicture(*shown);
            iconPicture = whole ? *whole : shown->smallThumbnail;
        }
    }
    if (!iconPicture.isNull() && std::max(iconPicture.width(), iconPicture.height()) < iconSide / 2)
        iconPicture = iconPicture.scaled(iconSide / 2, iconSide / 2, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
    icon = fileDrag::iconFor(iconPicture, iconSide);
    return fileDrag::mimeDataFor(paths, picture);
}

void velumoWidget::dragSelectionOut()
{
    // The drag and drop takes over the gesture: the pan made so far is
    // undone, and the release, which the drag loop takes, is done here.
    view.gridCenter = view.pressGridCenter;
    view.colorCenter = view.pressColorCenter;
    view.dragDelta = QPointF(0.0, 0.0);
    view.bLeftDown = false;
    view.bOverviewDrag = false;
    view.bPressOnSelected = false;
    view.bDraggedOut = true;
    view.pressModifiers = Qt::NoModifier;
    setCursor(Qt::OpenHandCursor);
    repaint();

    const QVector<fileOpsController::chosenFile> chosen = files.selectedFiles();
    if (chosen.isEmpty())
        return;
    QPixmap icon;
    std::unique_ptr<QMimeData> data = selectionMimeData(chosen, icon);
    const Qt::DropAction action = dragRunner(this, std::move(data), icon);
    if (action != Qt::MoveAction)
        return;
    // The drag loop ran events: a job may have started, which owns the collection now.
    if (!collectionInputAllowed())
        return;
    finishRemoval(files.removeMovedAway(chosen));
}

void velumoWidget::filesMovedAway(const QStringList &paths)
{
    if (!collectionInputAllowed())
        return;
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    QVector<fileOpsController::chosenFile> chosen;
    {
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList()) {
            if (entry.hasFlag(imageEntry::flagRemoved))
                continue;
            const QString path = entry.fileInfo.absoluteFilePath();
            if (wanted.contains(path))
                chosen.append(fileOpsController::chosenFile{images.handleOf(&entry), path});
        }
    }
    if (!chosen.isEmpty())
        finishRemoval(files.removeMovedAway(chosen));
}
