#ifndef VELUMO_VIEW_FILEOPSCONTROLLER_H
#define VELUMO_VIEW_FILEOPSCONTROLLER_H

#include "pipeline/fileoperations.h"
#include "pipeline/imagecollection.h"
#include "view/desktopbridge.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class FolderSet;
class QWidget;

// The context menu's file operations on the selection: open, copy, move,
// delete, trash and the clipboard copy. It asks the desktop bridge (every
// question, folder dialog, progress dialog, message and openUrl), runs
// fileOperations and marks the entries whose files went away removed.
//
// The selection is taken as entry handles with their paths under one locked
// stretch; the disk work and the dialogs (whose event loops run meanwhile)
// follow with no lock held, and the outcomes are applied only to entries
// whose handles still resolve: an entry rearranged, purged or replaced by a
// load in the meantime is left alone.
//
// Threads: GUI thread only. Takes the collection's lock for single stretches
// and never while a dialog is up; the folder set's calls lock themselves.
class fileOpsController : public QObject
{
    Q_OBJECT

public:
    // What a move, deletion or trashing did: files the disk work completed
    // and entries then marked removed (fewer when some went stale).
    struct removal
    {
        int filesDone = 0;
        int entriesRemoved = 0;
    };

    // dialogParent: the parent of every dialog the bridge shows (may be null).
    fileOpsController(imageCollection &collection, FolderSet &folders, QWidget *dialogParent);

    // Replaces the bridge; null restores the real desktop's.
    void setDesktopBridge(std::unique_ptr<desktopBridge> bridge);
    desktopBridge &desktop() { return *bridge; }

    void openSelected();
    void copySelected();
    // Nothing when no selected file was handed to the disk work (nothing
    // selected, a question declined, a dialog cancelled, a refused folder).
    std::optional<removal> moveSelected();
    std::optional<removal> deleteSelected();
    std::optional<removal> trashSelected();
    // The Delete keys: the selection to the trash, or deleted for good when
    // bPermanently, after a question that names the count and the files
    // (Yes the default).
    std::optional<removal> discardSelected(bool bPermanently);
    void copySelectedToClipboard();

    struct chosenFile
    {
        entryHandle handle;
        QString path;
    };
    // Selected entries whose file is still there, in list order.
    QVector<chosenFile> selectedFiles();
    // After a drag of files whose target reported a move: the entries of the
    // files no longer at their paths are removed as a move removes them; a
    // file still there keeps its entry (a target may report a move it did
    // not make). Nothing when no file went.
    std::optional<removal> removeMovedAway(const QVector<chosenFile> &files);

    // The first five file names of paths, one a line, then how many more.
    static QString fileNameList(const QStringList &paths);
    // Why a file operation left a file alone, for the failure box's details;
    // empty for done and notReached, which are no failures.
    static QString failureReason(const fileOperations::report &report);
    static QVector<fileOperations::outcome> outcomesOf(const QVector<fileOperations::report> &reports);

    // These files to the trash after the question of the Delete key, with
    // the hidden RAW files of their JPEGs; only the ones whose entries still
    // hold them once it is answered. Nothing when none went to the disk work.
    std::optional<removal> trashFiles(const QVector<chosenFile> &files);

signals:
    // Around blocking disk work: the wait cursor.
    void startWorking();
    void stoppedWorking();
    // A copy wrote files to a folder.
    void fileSystemChanged();

private:
    // The selected files with, while paired RAW files are not listed, the
    // RAW files each selected JPEG stands for, right after it and with a
    // null handle: they go wherever their JPEG goes. A JPEG whose name is
    // taken in destination stays, and so its RAW files stay with it.
    QVector<chosenFile> filesActedOn(const QString &destination = QString());
    QVector<chosenFile> withCompanionRaws(QVector<chosenFile> files, const QString &destination);
    int selectedCount();
    QString askDestination();
    // Shows message and returns true when destination is a chosen folder.
    bool refuseDestination(const QString &destination, const QString &message);
    // Runs operation on the files, with the progress dialog for more than one.
    QVector<fileOperations::report> runOperation(fileOperations::kind operation,
                                                  const QVector<chosenFile> &files,
                                                  const QString &destination,
                                                  const QString &progressLabel);
    // The texts an operation shows while it runs and after it.
    struct operationTexts
    {
        QString progressLabel;
        QString failureTitle;
        QString failurePrefix;
        QString failureSuffix;
        QString cancelTitle;
        QString cancelled; // %1 of %2 files done
    };
    static operationTexts textsFor(fileOperations::kind operation);
    static QStringList pathsOf(const QVector<chosenFile> &files);
    // After the disk work: a Cancel in the progress dialog is told as such,
    // files that failed in the failure box, each with its reason in the details.
    void reportOutcomes(const operationTexts &texts, const QVector<chosenFile> &files,
                        const QVector<fileOperations::report> &reports);
    // Moving (to destination), deletion or trashing of the selection after
    // any question or dialog was answered.
    std::optional<removal> removeSelected(fileOperations::kind operation, const QString &destination);
    std::optional<removal> removeFiles(fileOperations::kind operation, const QVector<chosenFile> &files,
                                       const QString &destination);
    // Marks the entries whose file went away removed (and no longer
    // selected) and updates the counters;
    // adds the folders of the files gone to touched.
    removal applyRemoval(const QVector<chosenFile> &files,
                         const QVector<fileOperations::outcome> &outcomes, QSet<QString> &touched);
    // The folder set learns what the file operations left in folders.
    void rescanFolders(const QSet<QString> &folders);

    imageCollection &collection;
    FolderSet &folderSet;
    QWidget *dialogParent;
    std::unique_ptr<desktopBridge> bridge = std::make_unique<desktopBridge>();
};

#endif
