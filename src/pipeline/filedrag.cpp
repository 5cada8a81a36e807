/*
 * Builds what a file drag carries, the icon under the pointer and the function that runs the drag.
 * The runner takes over the data, blocks in the toolkit's drag loop and returns the action of the
 * drop.
 */
#include "pipeline/filedrag.h"

#include <QDrag>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

std::unique_ptr<QMimeData> fileDrag::mimeDataFor(const QStringList &paths, const QImage &picture)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    if (paths.size() == 1 && !picture.isNull())
        data->setImageData(picture);
    return data;
}

fileDrag::runner fileDrag::toolkitRunner()
{
    return [](QObject *source, std::unique_ptr<QMimeData> data, const QPixmap &icon) {
        // The drag owns itself and its data; exec returns after the drop.
        auto *drag = new QDrag(source);
        // release() hands ownership to the drag, which deletes the data with itself.
        drag->setMimeData(data.release());
        if (!icon.isNull()) {
            drag->setPixmap(icon);
            // The pointer holds the icon by its centre: 96 by 72 gives 48, 36.
            drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
        }
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        drag->deleteLater();
        return action;
    };
}

QPixmap fileDrag::iconFor(const QImage &picture, int side)
{
    if (picture.isNull())
        return QPixmap();
    // Small pictures are not enlarged; 4000 by 3000 at side 96 becomes 96 by 72.
    if (std::max(picture.width(), picture.height()) <= side)
        return QPixmap::fromImage(picture);
    return QPixmap::fromImage(
        picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
