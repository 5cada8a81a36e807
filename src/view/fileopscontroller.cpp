#include "view/fileopscontroller.h"

#include "pipeline/folderset.h"
#include "pipeline/imagefiledevice.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

#include <algorithm>

// The texts are translated in the context of velumoWidget, like the
// rest of the sorting view's.

fileOpsController::fileOpsController(imageCollection &images, FolderSet &folders, QWidget *parent)
    : collection(images), folderSet(folders), dialogParent(parent)
{
}

void fileOpsController::setDesktopBridge(std::unique_ptr<desktopBridge> replacement)
{
    bridge = replacement ? std::move(replacement) : std::make_unique<desktopBridge>();
}

QVector<fileOpsController::chosenFile> fileOpsController::selectedFiles()
{
    // An entry whose file was moved away or deleted keeps its selection mark
    // until the next resort; its old path may by now name another file,
    // which the user never chose.
    imageCollection::lockedView images = collection.locked();
    QVector<chosenFile> files;
    for (const imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved))
            files.append(chosenFile{images.handleOf(&entry), entry.fileInfo.absoluteFilePath()});
    }
    return files;
}

int fileOpsController::selectedCount()
{
    return collection.counts().selectedCount;
}

QString fileOpsController::askDestination()
{
    return bridge->existingDirectory(dialogParent, QCoreApplication::translate("velumoWidget", "Select Destination Directory"),
                                     folderSet.firstFolder());
}

bool fileOpsController::refuseDestination(const QString &destination, const QString &message)
{
    if (!fileOperations::isChosenFolder(destination, folderSet.folders().keys()))
        return false;
    bridge->critical(dialogParent, QCoreApplication::translate("velumoWidget", "Error"), message);
    return true;
}

QVector<fileOperations::outcome>
fileOpsController::runOperation(fileOperations::kind operation, const QVector<chosenFile> &files,
                                const QString &destination, const QString &progressLabel)
{
    QStringList paths;
    for (const chosenFile &file : files)
        paths.append(file.path);
    std::unique_ptr<operationProgress> progress;
    if (paths.size() > 1)
        progress = bridge->createProgress(dialogParent, progressLabel, int(paths.size()));
    auto proceed = [&progress](int handled) { return !progress || progress->advance(handled); };
    const QVector<fileOperations::outcome> outcomes =
        fileOperations::apply(operation, paths, destination, proceed);
    if (progress)
        progress->advance(int(paths.size()));
    return outcomes;
}

fileOpsController::removal fileOpsController::applyRemoval(const QVector<chosenFile> &files,
                                                           const QVector<fileOperations::outcome> &outcomes,
                                                           QSet<QString> &touched)
{
    removal result;
    imageCollection::lockedView images = collection.locked();
    for (int i = 0; i < files.size(); ++i) {
        if (outcomes.at(i) != fileOperations::done)
            continue;
        ++result.filesDone;
        touched.insert(QFileInfo(files.at(i).path).absolutePath());
        imageEntry *entry = images.resolve(files.at(i).handle);
        if (!entry)
            continue;
        entry->flags |= imageEntry::flagRemoved;
        ++result.entriesRemoved;
    }
    images.selectedCount() = std::max(0, images.selectedCount() - result.entriesRemoved);
    images.removedCount() += result.entriesRemoved;
    return result;
}

void fileOpsController::rescanFolders(const QSet<QString> &folders)
{
    if (folders.isEmpty())
        return;
    emit startWorking();
    for (const QString &folder : folders)
        folderSet.rescanFolder(folder);
    emit stoppedWorking();
}

std::optional<fileOpsController::removal>
fileOpsController::removeSelected(fileOperations::kind operation, const QString &destination,
                                  const removalTexts &texts)
{
    const QVector<chosenFile> files = selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    emit startWorking();
    const QVector<fileOperations::outcome> outcomes =
        runOperation(operation, files, destination, texts.progressLabel);
    QSet<QString> touched;
    const removal result = applyRemoval(files, outcomes, touched);
    emit stoppedWorking();
    if (result.filesDone != files.size())
        bridge->warning(dialogParent, texts.failureTitle,
                        texts.failurePrefix + QString::number(files.size() - result.filesDone) +
                            texts.failureSuffix);
    rescanFolders(touched);
    return result;
}

void fileOpsController::openSelected()
{
    const int count = int(selectedFiles().size());
    if (count == 0)
        return;
    if (count > 10 && bridge->question(dialogParent, QCoreApplication::translate("velumoWidget", "Confirm open"),
                                       QCoreApplication::translate("velumoWidget", "Do you really want to open %1 images?").arg(count)) !=
                          QMessageBox::Yes)
        return;
    // Taken again after the question: its event loop ran meanwhile.
    for (const chosenFile &file : selectedFiles())
        bridge->openUrl(QUrl::fromLocalFile(file.path));
}

void fileOpsController::copySelected()
{
    if (selectedCount() == 0)
        return;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, QCoreApplication::translate("velumoWidget", "Cannot copy to directories currently loaded")))
        return;
    // Taken after the dialog: its event loop ran meanwhile.
    const QVector<chosenFile> files = selectedFiles();
    if (files.isEmpty())
        return;
    const int copied = fileOperations::doneCount(
        runOperation(fileOperations::copyFiles, files, destination, QCoreApplication::translate("velumoWidget", "Copying images...")));
    if (copied != files.size())
        bridge->warning(dialogParent, QCoreApplication::translate("velumoWidget", "Copy failed"),
                        QCoreApplication::translate("velumoWidget", "Copying failed for ") + QString::number(files.size() - copied) +
                            QCoreApplication::translate("velumoWidget", " files..."));
    if (copied > 0)
        emit fileSystemChanged();
}

std::optional<fileOpsController::removal> fileOpsController::moveSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, QCoreApplication::translate("velumoWidget", "Cannot move to directories currently loaded")))
        return std::nullopt;
    // The selection is taken after the dialog: its event loop ran meanwhile.
    return removeSelected(fileOperations::moveFiles, destination,
                          {QCoreApplication::translate("velumoWidget", "Moving images..."), QCoreApplication::translate("velumoWidget", "Moving failed"), QCoreApplication::translate("velumoWidget", "Moving failed for "),
                           QCoreApplication::translate("velumoWidget", " files...\nPossible reason: destination files exist...")});
}

std::optional<fileOpsController::removal> fileOpsController::deleteSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    const QMessageBox::StandardButton answer =
        bridge->question(dialogParent, QCoreApplication::translate("velumoWidget", "Confirm Deletion"),
                         QCoreApplication::translate("velumoWidget", "Do you really want do delete the selected files?\nNote: The files "
                            "will not be moved to the recycle bin..."));
    if (answer != QMessageBox::Yes)
        return std::nullopt;
    return removeSelected(fileOperations::deleteFiles, QString(),
                          {QCoreApplication::translate("velumoWidget", "Deleting images..."), QCoreApplication::translate("velumoWidget", "Deletion failed"), QCoreApplication::translate("velumoWidget", "Deletion failed for "),
                           QCoreApplication::translate("velumoWidget", " files...")});
}

std::optional<fileOpsController::removal> fileOpsController::trashSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    return removeSelected(fileOperations::trashFiles, QString(),
                          {QCoreApplication::translate("velumoWidget", "Moving images to trash..."), QCoreApplication::translate("velumoWidget", "Moving to trash failed"),
                           QCoreApplication::translate("velumoWidget", "Moving to trash failed for "),
                           QCoreApplication::translate("velumoWidget", " files...\nThey were left where they are.")});
}

void fileOpsController::copySelectedToClipboard()
{
    if (selectedCount() != 1)
        return;
    const QVector<chosenFile> files = selectedFiles();
    QClipboard *clipboard = QGuiApplication::clipboard();
    QImage picture;
    // The guarded read: a pipe in the file's place would never return, and a
    // decompression bomb must not take the memory of the whole machine.
    if (clipboard && !files.isEmpty())
        picture = imageFileDevice::readImage(files.first().path);
    if (!picture.isNull()) {
        clipboard->setImage(picture, QClipboard::Clipboard);
        return;
    }
    bridge->information(dialogParent, QCoreApplication::translate("velumoWidget", "Clipboard Operation failed"),
                        QCoreApplication::translate("velumoWidget", "Could not copy image to clipboard"));
}
