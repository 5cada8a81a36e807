#include "view/velumowidget.h"

#include "pipeline/imagefiledevice.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

// The context menu's file operations: open, copy, move, delete, trash and
// the clipboard copy. The disk work is fileOperations'; every question,
// message and dialog goes through the desktop bridge.

void velumoWidget::setDesktopBridge(std::unique_ptr<desktopBridge> bridge)
{
    desktop = bridge ? std::move(bridge) : std::make_unique<desktopBridge>();
}

QVector<imageEntry *> velumoWidget::selectedEntries()
{
    // An entry whose file was moved away or deleted keeps its selection mark
    // until the next resort; its old path may by now name another file,
    // which the user never chose.
    imageCollection::lockedView images = collection.locked();
    QVector<imageEntry *> entries;
    for (imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved))
            entries.append(&entry);
    }
    return entries;
}

QString velumoWidget::askDestination()
{
    return desktop->existingDirectory(this, tr("Select Destination Directory"),
                                      worker.folderSet.firstFolder());
}

bool velumoWidget::refuseDestination(const QString &destination, const QString &message)
{
    if (!fileOperations::isChosenFolder(destination, worker.folderSet.folders().keys()))
        return false;
    desktop->critical(this, tr("Error"), message);
    return true;
}

QVector<fileOperations::outcome>
velumoWidget::runFileOperation(fileOperations::kind op, const QVector<imageEntry *> &entries,
                               const QString &destination, const QString &progressLabel)
{
    QStringList paths;
    for (const imageEntry *entry : entries)
        paths.append(entry->fileInfo.absoluteFilePath());
    std::unique_ptr<operationProgress> progress;
    if (paths.size() > 1)
        progress = desktop->createProgress(this, progressLabel, int(paths.size()));
    auto proceed = [&progress](int handled) { return !progress || progress->advance(handled); };
    const QVector<fileOperations::outcome> outcomes =
        fileOperations::apply(op, paths, destination, proceed);
    if (progress)
        progress->advance(int(paths.size()));
    return outcomes;
}

int velumoWidget::removeEntryFiles(fileOperations::kind op, const QVector<imageEntry *> &entries,
                                   const QString &destination, const QString &progressLabel,
                                   QSet<QString> &touched)
{
    const QVector<fileOperations::outcome> outcomes =
        runFileOperation(op, entries, destination, progressLabel);
    int removed = 0;
    imageCollection::lockedView images = collection.locked();
    for (int i = 0; i < entries.size(); ++i) {
        if (outcomes.at(i) != fileOperations::done)
            continue;
        entries.at(i)->flags |= imageEntry::flagRemoved;
        touched.insert(entries.at(i)->fileInfo.absolutePath());
        ++removed;
    }
    return removed;
}

void velumoWidget::finishRemoval(int removed)
{
    {
        imageCollection::lockedView images = collection.locked();
        images.selectedCount() = std::max(0, images.selectedCount() - removed);
        images.removedCount() += removed;
    }
    reportSelection();
    if (removed > 0) {
        emit fileSystemChanged();
        emit imageClicked(QFileInfo());
    }
    if (bResortOnHideMoveDelete)
        resort();
    else
        repaint();
}

void velumoWidget::rescanFolders(const QSet<QString> &folders)
{
    if (folders.isEmpty())
        return;
    emit startWorking();
    for (const QString &folder : folders)
        worker.folderSet.rescanFolder(folder);
    emit stoppedWorking();
}

void velumoWidget::removeSelected(fileOperations::kind op, const QString &destination,
                                  const QString &progressLabel, const QString &failureTitle,
                                  const QString &failurePrefix, const QString &failureSuffix)
{
    const QVector<imageEntry *> entries = selectedEntries();
    if (entries.isEmpty())
        return;
    emit startWorking();
    QSet<QString> touched;
    const int removed = removeEntryFiles(op, entries, destination, progressLabel, touched);
    emit stoppedWorking();
    if (removed != entries.size())
        desktop->warning(this, failureTitle,
                         failurePrefix + QString::number(entries.size() - removed) + failureSuffix);
    rescanFolders(touched);
    finishRemoval(removed);
}

void velumoWidget::openSelected()
{
    const int count = int(selectedEntries().size());
    if (count == 0)
        return;
    if (count > 10 && desktop->question(this, tr("Confirm open"),
                                        tr("Do you really want to open %1 images?").arg(count)) !=
                          QMessageBox::Yes)
        return;
    // Taken again after the question: its event loop ran meanwhile.
    for (const imageEntry *entry : selectedEntries())
        desktop->openUrl(QUrl::fromLocalFile(entry->fileInfo.absoluteFilePath()));
}

void velumoWidget::copySelected()
{
    if (collection.counts().selectedCount == 0)
        return;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, tr("Cannot copy to directories currently loaded")))
        return;
    // Taken after the dialog: its event loop ran meanwhile.
    const QVector<imageEntry *> entries = selectedEntries();
    if (entries.isEmpty())
        return;
    const int copied = fileOperations::doneCount(
        runFileOperation(fileOperations::copyFiles, entries, destination, tr("Copying images...")));
    if (copied != entries.size())
        desktop->warning(this, tr("Copy failed"),
                         tr("Copying failed for ") + QString::number(entries.size() - copied) +
                             tr(" files..."));
    if (copied > 0)
        emit fileSystemChanged();
}

void velumoWidget::moveSelected()
{
    if (collection.counts().selectedCount == 0)
        return;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, tr("Cannot move to directories currently loaded")))
        return;
    // The selection is taken after the dialog: its event loop ran meanwhile.
    removeSelected(fileOperations::moveFiles, destination, tr("Moving images..."), tr("Moving failed"),
                   tr("Moving failed for "),
                   tr(" files...\nPossible reason: destination files exist..."));
}

void velumoWidget::deleteSelected()
{
    if (collection.counts().selectedCount == 0)
        return;
    const QMessageBox::StandardButton answer =
        desktop->question(this, tr("Confirm Deletion"),
                          tr("Do you really want do delete the selected files?\nNote: The files "
                             "will not be moved to the recycle bin..."));
    if (answer != QMessageBox::Yes)
        return;
    removeSelected(fileOperations::deleteFiles, QString(), tr("Deleting images..."), tr("Deletion failed"),
                    tr("Deletion failed for "), tr(" files..."));
}

void velumoWidget::trashSelected()
{
    if (collection.counts().selectedCount == 0)
        return;
    removeSelected(fileOperations::trashFiles, QString(), tr("Moving images to trash..."),
                    tr("Moving to trash failed"), tr("Moving to trash failed for "),
                    tr(" files...\nThey were left where they are."));
}

void velumoWidget::copySelectedToClipboard()
{
    if (collection.counts().selectedCount != 1)
        return;
    const QVector<imageEntry *> entries = selectedEntries();
    QClipboard *clipboard = QGuiApplication::clipboard();
    QImage picture;
    // The guarded read: a pipe in the file's place would never return, and a
    // decompression bomb must not take the memory of the whole machine.
    if (clipboard && !entries.isEmpty())
        picture = imageFileDevice::readImage(entries.first()->fileInfo.absoluteFilePath());
    if (!picture.isNull()) {
        clipboard->setImage(picture, QClipboard::Clipboard);
        return;
    }
    desktop->information(this, tr("Clipboard Operation failed"),
                         tr("Could not copy image to clipboard"));
}
