/*
 * Carries out copying, moving, deleting, trashing and opening of the chosen pictures, with the
 * questions and messages around them. A selection is first turned into a list of handles and
 * paths, to which the hidden RAW files of its JPEGs are added; fileOperations works through the
 * paths and gives a report for each. For operations that take files away, the reports then mark
 * the entries as removed, and the folders concerned are rescanned. Dialogs run an event loop in
 * which the collection may change, so the lists acted on are taken or checked again after a
 * question. The collection's lock is held only while entries are read or marked, not during
 * dialogs or file work.
 */
#include "view/fileopscontroller.h"

#include "imageio/imagefiledevice.h"
#include "pipeline/folderset.h"
#include "pipeline/rawpairs.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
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

// A null replacement puts a plain desktopBridge in place, so the other methods can use bridge
// without testing it.
void fileOpsController::setDesktopBridge(std::unique_ptr<desktopBridge> replacement)
{
    bridge = replacement ? std::move(replacement) : std::make_unique<desktopBridge>();
}

// Gives copies of handles and paths in the order of the visible list, so callers can go on after
// the lock is released. A handle must be resolved again before its entry is touched.
QVector<fileOpsController::chosenFile> fileOpsController::selectedFiles()
{
    // An entry whose file was moved away or deleted stays until the next
    // resort; its old path may by now name another file, which the user
    // never chose.
    imageCollection::lockedView images = collection.locked();
    QVector<chosenFile> files;
    for (const imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved))
            files.append(chosenFile{images.handleOf(&entry), entry.fileInfo.absoluteFilePath()});
    }
    return files;
}

QVector<fileOpsController::chosenFile> fileOpsController::filesActedOn(const QString &destination)
{
    return withCompanionRaws(selectedFiles(), destination);
}

// Puts each JPEG's RAW files directly behind it, with a null handle because they have no entry of
// their own here. trashFiles relies on both the order and the null handles.
QVector<fileOpsController::chosenFile> fileOpsController::withCompanionRaws(QVector<chosenFile> files,
                                                                            const QString &destination)
{
    // RAW files shown beside their JPEGs are entries themselves, so they go only when chosen.
    if (folderSet.showsRawBesideJpeg())
        return files;
    // A JPEG whose name is already present at the destination brings no RAW files along, so the
    // pair is not split when the JPEG cannot go. Without a destination there is no name to collide
    // with.
    auto isNameTaken = [&destination](const QString &path) {
        if (destination.isEmpty())
            return false;
        const QFileInfo target(fileOperations::targetPath(destination, path));
        // exists() follows links and is false for a dangling one, which occupies the name all the
        // same.
        return target.exists() || target.isSymLink();
    };
    QStringList jpegs;
    QSet<QString> chosenPaths;
    for (const chosenFile &file : files) {
        chosenPaths.insert(file.path);
        if (rawPairs::isJpegFileName(file.path) && !isNameTaken(file.path))
            jpegs.append(file.path);
    }
    const QHash<QString, QStringList> companions = rawPairs::companionRawFiles(jpegs);
    if (companions.isEmpty())
        return files;
    QVector<chosenFile> withRaws;
    withRaws.reserve(files.size() + companions.size());
    for (const chosenFile &file : files) {
        withRaws.append(file);
        for (const QString &raw : companions.value(file.path)) {
            // A RAW file chosen in its own right is in the list already; adding it here would have
            // it handled twice.
            if (!chosenPaths.contains(raw))
                withRaws.append(chosenFile{entryHandle(), raw});
        }
    }
    return withRaws;
}

int fileOpsController::selectedCount()
{
    return collection.counts().selectedCount;
}

// A null string means that the dialog was cancelled, which the callers test before going on.
QString fileOpsController::askDestination()
{
    return bridge->existingDirectory(dialogParent, QCoreApplication::translate("velumoWidget", "Select Destination Directory"),
                                     folderSet.firstFolder());
}

// True when the destination is one of the loaded folders; the message has then been shown and the
// caller has only to stop.
bool fileOpsController::refuseDestination(const QString &destination, const QString &message)
{
    if (!fileOperations::isChosenFolder(destination, folderSet.folders().keys()))
        return false;
    bridge->critical(dialogParent, QCoreApplication::translate("velumoWidget", "Error"), message);
    return true;
}

// The reports come back in the order of files, one for each, and callers match the two by index. A
// single file gets no progress display and so cannot be cancelled from here.
QVector<fileOperations::report>
fileOpsController::runOperation(fileOperations::kind operation, const QVector<chosenFile> &files,
                                const QString &destination, const QString &progressLabel)
{
    const QStringList paths = pathsOf(files);
    std::unique_ptr<operationProgress> progress;
    if (paths.size() > 1)
        progress = bridge->createProgress(dialogParent, progressLabel, int(paths.size()));
    // Asked with the number of files handled so far; false, after a cancel, ends the operation.
    auto proceed = [&progress](int handled) { return !progress || progress->advance(handled); };
    const QVector<fileOperations::report> reports =
        fileOperations::applyWithReports(operation, paths, destination, proceed);
    if (progress)
        progress->advance(int(paths.size()));
    return reports;
}

// Marks the entries of files that are done, where outcomes.at(i) belongs to files.at(i). Flags and
// counters change under one lock, so no other holder of it sees them disagree. Entries are only
// flagged here, not destroyed.
fileOpsController::removal fileOpsController::applyRemoval(const QVector<chosenFile> &files,
                                                           const QVector<fileOperations::outcome> &outcomes,
                                                           QSet<QString> &touched)
{
    removal result;
    int deselected = 0;
    imageCollection::lockedView images = collection.locked();
    for (int i = 0; i < files.size(); ++i) {
        if (outcomes.at(i) != fileOperations::done)
            continue;
        ++result.filesDone;
        // Noted before the entry is looked up, so the folder of a file without an entry is
        // rescanned too.
        touched.insert(QFileInfo(files.at(i).path).absolutePath());
        imageEntry *entry = images.resolve(files.at(i).handle);
        // A RAW file taken along has no entry, and an entry may have gone during the operation.
        // Such files count as done only: a JPEG with one RAW file gives filesDone 2 and
        // entriesRemoved 1.
        if (!entry)
            continue;
        // A removed entry's old path may soon name another file: no edit of
        // the selection may take it along.
        if (entry->hasFlag(imageEntry::flagSelected))
            ++deselected;
        entry->flags |= imageEntry::flagRemoved;
        // The pending flags go as well, since a pending select alone is enough for
        // entryPainter::isMarked.
        entry->flags &= ~(imageEntry::flagSelected | imageEntry::flagPendingSelect | imageEntry::flagPendingDeselect);
        ++result.entriesRemoved;
    }
    // Only entries that carried flagSelected are taken off; the lower bound keeps the count from
    // going negative.
    images.selectedCount() = std::max(0, images.selectedCount() - deselected);
    images.removedCount() += result.entriesRemoved;
    return result;
}

// Folders come as a set, so one that lost many files is rescanned once. With nothing to rescan no
// signal is sent, and otherwise the two signals enclose all the rescans.
void fileOpsController::rescanFolders(const QSet<QString> &folders)
{
    if (folders.isEmpty())
        return;
    emit startWorking();
    for (const QString &folder : folders)
        folderSet.rescanFolder(folder);
    emit stoppedWorking();
}

QStringList fileOpsController::pathsOf(const QVector<chosenFile> &files)
{
    QStringList paths;
    for (const chosenFile &file : files)
        paths.append(file.path);
    return paths;
}

// Keeps a question short for large selections: seven paths give five names and a last line for the
// 2 more, while five paths give just their names.
QString fileOpsController::fileNameList(const QStringList &paths)
{
    constexpr int namesShown = 5;
    QStringList lines;
    for (int i = 0; i < std::min(int(paths.size()), namesShown); ++i)
        lines.append(QFileInfo(paths.at(i)).fileName());
    const int more = int(paths.size()) - namesShown;
    if (more > 0)
        lines.append(QCoreApplication::translate("velumoWidget", "and %n more", nullptr, more));
    return lines.join(QLatin1Char('\n'));
}

// An empty text means that the file did not fail. Files not reached after a cancel are among
// these, as nothing was tried on them.
QString fileOpsController::failureReason(const fileOperations::report &report)
{
    if (report.result == fileOperations::done || report.result == fileOperations::notReached)
        return QString();
    return fileOperations::reasonText(report);
}

QVector<fileOperations::outcome> fileOpsController::outcomesOf(const QVector<fileOperations::report> &reports)
{
    QVector<fileOperations::outcome> outcomes;
    outcomes.reserve(reports.size());
    for (const fileOperations::report &report : reports)
        outcomes.append(report.result);
    return outcomes;
}

// The prefix and suffix are joined around the number of failed files, so their inner spaces
// matter. In the cancel text %1 is the number done and %2 the number asked for.
fileOpsController::operationTexts fileOpsController::textsFor(fileOperations::kind operation)
{
    switch (operation) {
    case fileOperations::copyFiles:
        return {QCoreApplication::translate("velumoWidget", "Copying images..."), QCoreApplication::translate("velumoWidget", "Copy failed"),
                QCoreApplication::translate("velumoWidget", "Copying failed for "), QCoreApplication::translate("velumoWidget", " files..."),
                QCoreApplication::translate("velumoWidget", "Copying cancelled"),
                QCoreApplication::translate("velumoWidget", "Cancelled: %1 of %2 files copied")};
    case fileOperations::moveFiles:
        return {QCoreApplication::translate("velumoWidget", "Moving images..."), QCoreApplication::translate("velumoWidget", "Moving failed"),
                QCoreApplication::translate("velumoWidget", "Moving failed for "),
                QCoreApplication::translate("velumoWidget", " files...\nPossible reason: destination files exist..."),
                QCoreApplication::translate("velumoWidget", "Moving cancelled"),
                QCoreApplication::translate("velumoWidget", "Cancelled: %1 of %2 files moved")};
    case fileOperations::deleteFiles:
        return {QCoreApplication::translate("velumoWidget", "Deleting images..."), QCoreApplication::translate("velumoWidget", "Deletion failed"),
                QCoreApplication::translate("velumoWidget", "Deletion failed for "), QCoreApplication::translate("velumoWidget", " files..."),
                QCoreApplication::translate("velumoWidget", "Deletion cancelled"),
                QCoreApplication::translate("velumoWidget", "Cancelled: %1 of %2 files deleted")};
    // Leaves the switch for the texts below, which also give the function a return on every path.
    // Without a default label, compilers can warn when a new kind is not handled.
    case fileOperations::trashFiles: break;
    }
    return {QCoreApplication::translate("velumoWidget", "Moving images to trash..."), QCoreApplication::translate("velumoWidget", "Moving to trash failed"),
            QCoreApplication::translate("velumoWidget", "Moving to trash failed for "),
            QCoreApplication::translate("velumoWidget", " files...\nThey were left where they are."),
            QCoreApplication::translate("velumoWidget", "Moving to trash cancelled"),
            QCoreApplication::translate("velumoWidget", "Cancelled: %1 of %2 files trashed")};
}

// Shows at most one message, and none when every file is done. A cancel comes before failures:
// with 10 files, 4 done, 1 failed and 5 not reached, the text says 4 of 10 and the details name
// the failed one.
void fileOpsController::reportOutcomes(const operationTexts &texts, const QVector<chosenFile> &files,
                                       const QVector<fileOperations::report> &reports)
{
    const QVector<fileOperations::outcome> outcomes = outcomesOf(reports);
    QStringList failures;
    for (int i = 0; i < files.size(); ++i) {
        const QString reason = failureReason(reports.at(i));
        if (!reason.isEmpty())
            failures.append(QFileInfo(files.at(i).path).fileName() + QLatin1String(": ") + reason);
    }
    const int done = fileOperations::doneCount(outcomes);
    if (outcomes.contains(fileOperations::notReached)) {
        bridge->information(dialogParent, texts.cancelTitle, texts.cancelled.arg(done).arg(files.size()),
                            failures.join(QLatin1Char('\n')));
        return;
    }
    // No file was left unreached at this point, so the difference is the number of failures.
    if (done != files.size())
        bridge->warning(dialogParent, texts.failureTitle,
                        texts.failurePrefix + QString::number(files.size() - done) + texts.failureSuffix,
                        failures.join(QLatin1Char('\n')));
}

// Reads the selection at the time of the call, which is why callers use it after their questions
// instead of passing on an earlier list.
std::optional<fileOpsController::removal>
fileOpsController::removeSelected(fileOperations::kind operation, const QString &destination)
{
    return removeFiles(operation, filesActedOn(destination), destination);
}

// The common path of moving, deleting and trashing. No value means that there was nothing to act
// on; a removal with zero counts means that files were tried and none was done.
std::optional<fileOpsController::removal>
fileOpsController::removeFiles(fileOperations::kind operation, const QVector<chosenFile> &files,
                               const QString &destination)
{
    if (files.isEmpty())
        return std::nullopt;
    const operationTexts texts = textsFor(operation);
    emit startWorking();
    const QVector<fileOperations::report> reports =
        runOperation(operation, files, destination, texts.progressLabel);
    QSet<QString> touched;
    // Entries are marked before any message appears: its event loop would otherwise still offer
    // files that have gone.
    const removal result = applyRemoval(files, outcomesOf(reports), touched);
    // Ends the busy state before reportOutcomes, which may wait for the user; rescanFolders starts
    // one of its own.
    emit stoppedWorking();
    reportOutcomes(texts, files, reports);
    rescanFolders(touched);
    return result;
}

// Asks only above ten pictures: 10 open at once, 11 need a yes. Hidden RAW files are not opened,
// as the plain selection is used here.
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
    QStringList unopened;
    for (const chosenFile &file : selectedFiles()) {
        // One failure does not stop the rest; the paths are gathered for a single message at the
        // end.
        if (!bridge->openUrl(QUrl::fromLocalFile(file.path)))
            unopened.append(file.path);
    }
    if (unopened.isEmpty())
        return;
    const QString title = QCoreApplication::translate("velumoWidget", "Open failed");
    if (unopened.size() == 1)
        bridge->warning(dialogParent, title,
                        QCoreApplication::translate("velumoWidget", "Could not open %1:\nno application is set up for files of its type.")
                            .arg(QDir::toNativeSeparators(unopened.first())));
    else
        bridge->warning(dialogParent, title,
                        QCoreApplication::translate("velumoWidget", "Could not open %n files:\nno application is set up for files of their types.",
                                                    nullptr, int(unopened.size())),
                        fileNameList(unopened));
}

// Copying leaves the entries and their selection as they are, so there is no applyRemoval and no
// rescan, only a signal when files were added on disk.
void fileOpsController::copySelected()
{
    if (selectedCount() == 0)
        return;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, QCoreApplication::translate("velumoWidget", "Cannot copy to directories currently loaded")))
        return;
    // Taken after the dialog: its event loop ran meanwhile.
    const QVector<chosenFile> files = filesActedOn(destination);
    // The selection may have been emptied while the dialog was open, although the count above was
    // not zero.
    if (files.isEmpty())
        return;
    const operationTexts texts = textsFor(fileOperations::copyFiles);
    const QVector<fileOperations::report> reports =
        runOperation(fileOperations::copyFiles, files, destination, texts.progressLabel);
    reportOutcomes(texts, files, reports);
    // One copied file is enough, so a copy that was cancelled or failed in part is announced too.
    if (fileOperations::doneCount(outcomesOf(reports)) > 0)
        emit fileSystemChanged();
}

// Gives no value when nothing is selected, the dialog is cancelled or the destination is a loaded
// folder. Otherwise removeSelected does the work, leaving out the RAW files of JPEGs whose names
// are taken at the destination.
std::optional<fileOpsController::removal> fileOpsController::moveSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    const QString destination = askDestination();
    if (destination.isNull() ||
        refuseDestination(destination, QCoreApplication::translate("velumoWidget", "Cannot move to directories currently loaded")))
        return std::nullopt;
    // The selection is taken after the dialog: its event loop ran meanwhile.
    return removeSelected(fileOperations::moveFiles, destination);
}

// The names in the question include hidden RAW files, so the user sees what goes with the JPEGs.
// That list serves only the question; removeSelected takes the selection anew.
std::optional<fileOpsController::removal> fileOpsController::deleteSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    const QMessageBox::StandardButton answer =
        bridge->question(dialogParent, QCoreApplication::translate("velumoWidget", "Confirm Deletion"),
                         QCoreApplication::translate("velumoWidget", "Do you really want do delete the selected files?\nNote: The files "
                            "will not be moved to the recycle bin..."),
                         fileNameList(pathsOf(filesActedOn())));
    if (answer != QMessageBox::Yes)
        return std::nullopt;
    return removeSelected(fileOperations::deleteFiles, QString());
}

// Trashes without a question; discardSelected is the way that asks first.
std::optional<fileOpsController::removal> fileOpsController::trashSelected()
{
    if (selectedCount() == 0)
        return std::nullopt;
    return removeSelected(fileOperations::trashFiles, QString());
}

// Asks before trashing or deleting, with a text that fits what will be taken: two JPEGs with one
// hidden RAW file make 3 against 2 selected, so it speaks of files and not of images.
std::optional<fileOpsController::removal> fileOpsController::discardSelected(bool bPermanently)
{
    const QVector<chosenFile> files = filesActedOn();
    if (files.isEmpty())
        return std::nullopt;
    // The selection may lie off screen: the question says what it takes.
    const int count = int(files.size());
    QString question;
    // A JPEG's hidden RAW files go with it: then the count is of files.
    if (count > selectedCount())
        question = bPermanently
                       ? QCoreApplication::translate("velumoWidget", "Delete %n files permanently?", nullptr, count)
                       : QCoreApplication::translate("velumoWidget", "Move %n files to the trash?", nullptr, count);
    else if (bPermanently)
        question = count == 1 ? QCoreApplication::translate("velumoWidget", "Delete %n image permanently?", nullptr, count)
                              : QCoreApplication::translate("velumoWidget", "Delete %n images permanently?", nullptr, count);
    else
        question = count == 1 ? QCoreApplication::translate("velumoWidget", "Move %n image to the trash?", nullptr, count)
                              : QCoreApplication::translate("velumoWidget", "Move %n images to the trash?", nullptr, count);
    const QString title = bPermanently ? QCoreApplication::translate("velumoWidget", "Confirm Deletion")
                                       : QCoreApplication::translate("velumoWidget", "Confirm Move to Trash");
    const QMessageBox::StandardButton answer =
        bridge->question(dialogParent, title, question + QLatin1String("\n\n") + fileNameList(pathsOf(files)),
                         QString(), QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return std::nullopt;
    // Taken again inside: the question's event loop ran meanwhile.
    return removeSelected(bPermanently ? fileOperations::deleteFiles : fileOperations::trashFiles, QString());
}

// For files that may have been moved by something other than this class: it touches no file, but
// looks which paths are gone and turns that into outcomes, so that applyRemoval can mark the
// entries as after a move of its own.
std::optional<fileOpsController::removal>
fileOpsController::removeMovedAway(const QVector<chosenFile> &files)
{
    QVector<fileOperations::outcome> outcomes;
    outcomes.reserve(files.size());
    for (const chosenFile &file : files) {
        const QFileInfo info(file.path);
        // A dangling link does not exist for exists(), yet it is still in its folder, so it counts
        // as not moved.
        outcomes.append(!info.exists() && !info.isSymLink() ? fileOperations::done
                                                            : fileOperations::failed);
    }
    if (fileOperations::doneCount(outcomes) == 0)
        return std::nullopt;
    QSet<QString> touched;
    const removal result = applyRemoval(files, outcomes, touched);
    rescanFolders(touched);
    return result;
}

// Works for exactly one selected picture and does nothing for any other number.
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
    // The picture stays null without a clipboard, without a file or after a failed read, so this
    // one test covers them all and also ensures that clipboard is not null below.
    if (!picture.isNull()) {
        clipboard->setImage(picture, QClipboard::Clipboard);
        return;
    }
    bridge->information(dialogParent, QCoreApplication::translate("velumoWidget", "Clipboard Operation failed"),
                        QCoreApplication::translate("velumoWidget", "Could not copy image to clipboard"));
}

// Acts on the files given, whatever is selected, and adds their hidden RAW files. Unlike the
// methods for the selection it cannot read its list again after the question, so it checks each
// file against the collection instead.
std::optional<fileOpsController::removal> fileOpsController::trashFiles(const QVector<chosenFile> &given)
{
    const QVector<chosenFile> files = withCompanionRaws(given, QString());
    if (files.isEmpty())
        return std::nullopt;
    const int count = int(files.size());
    QString question;
    if (count > given.size())
        question = QCoreApplication::translate("velumoWidget", "Move %n files to the trash?", nullptr, count);
    else
        question = count == 1 ? QCoreApplication::translate("velumoWidget", "Move %n image to the trash?", nullptr, count)
                              : QCoreApplication::translate("velumoWidget", "Move %n images to the trash?", nullptr, count);
    const QMessageBox::StandardButton answer =
        bridge->question(dialogParent, QCoreApplication::translate("velumoWidget", "Confirm Move to Trash"),
                         question + QLatin1String("\n\n") + fileNameList(pathsOf(files)), QString(), QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return std::nullopt;
    // The question's event loop ran meanwhile: a file whose entry went or
    // was removed is left alone, and so are the RAW files of its JPEG.
    QVector<chosenFile> still;
    {
        // Held for this block only: removeFiles shows dialogs and takes the lock itself through
        // applyRemoval.
        imageCollection::lockedView images = collection.locked();
        // Carries the verdict on an entry over to the RAW files behind it, as withCompanionRaws
        // ordered them. For a JPEG with its RAW file followed by a second JPEG, when the first
        // one's entry has gone, only the second JPEG is kept.
        bool bJpegStays = false;
        for (const chosenFile &file : files) {
            if (file.handle.isNull()) {
                if (bJpegStays)
                    still.append(file);
                continue;
            }
            const imageEntry *entry = images.resolve(file.handle);
            // The path is compared as well, since an entry that now names another file is not what
            // the user agreed to.
            bJpegStays = entry && !entry->hasFlag(imageEntry::flagRemoved) &&
                         entry->fileInfo.absoluteFilePath() == file.path;
            if (bJpegStays)
                still.append(file);
        }
    }
    // When no file is left, removeFiles returns no value and shows nothing.
    return removeFiles(fileOperations::trashFiles, still, QString());
}
