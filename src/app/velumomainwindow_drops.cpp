#include "app/velumomainwindow.h"

#include "app/commandline.h"
#include "view/velumowidget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

// Drops from other programs: folders and image files to load.

QStringList velumoMainWindow::droppedPaths(const QDropEvent *event)
{
    // The program's own drags carry images it shows already.
    // A source that offers no copy would take the files away once dropped.
    const QMimeData *data = event->mimeData();
    if (event->source() || !(event->possibleActions() & Qt::CopyAction) || !data ||
        !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo file(url.toLocalFile());
        if (file.isDir() || (file.isFile() && commandLine::isImageFileName(file.fileName())))
            paths.append(file.absoluteFilePath());
    }
    return paths;
}

void velumoMainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void velumoMainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedPaths(event).isEmpty()) {
        event->ignore();
        return;
    }
    // Never a move: the source would delete the user's files once loaded.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void velumoMainWindow::dropEvent(QDropEvent *event)
{
    const commandLine::request dropped = commandLine::forPaths(droppedPaths(event));
    if (dropped.result != commandLine::startProgram || dropped.folders.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // After the drop returns: the source waits for it, and a load first
    // waits for the running job to stop.
    const QStringList folders = dropped.folders;
    QMetaObject::invokeMethod(
        this, [this, folders] { loadFolders(folders); }, Qt::QueuedConnection);
}
