#ifndef VELUMO_PIPELINE_FILEOPERATIONS_H
#define VELUMO_PIPELINE_FILEOPERATIONS_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The disk work behind the sorting view's copy, move, delete and trash
// entries: paths in, one outcome per path out, no dialogs. A user's file is
// never lost or overwritten here:
// - copy and move never replace an existing file; such a file counts as
//   targetExists and stays as it was;
// - a copy is written under a temporary name in the target folder and only
//   then renamed to its name (without replacing), so no half-written copy
//   stays at the target;
// - a copy keeps the source's modification time and permission bits;
// - a move that fails leaves the source where it was; across file systems the
//   source is removed only after a complete copy, and only while it is still
//   the file that was copied (same device, inode, size and modification
//   time): a source replaced or changed meanwhile stays, its copy stays at the
//   target, and the file counts as failed (changedWhileMoving); the copy is
//   removed again when the source cannot be; a symbolic link is not moved
//   across file systems (EXDEV);
// - a file that cannot go to the trash is left alone, never deleted instead
//   (see trash.h for where it goes);
// - paths are handed to the file system only, never to a shell.
// Any one thread at a time; the view calls it on the GUI thread (blocking
// disk work, kept to what the user chose).
class fileOperations
{
public:
    enum kind { copyFiles, moveFiles, deleteFiles, trashFiles };
    enum outcome {
        done,
        targetExists, // copy or move: a file of that name is already there
        sameFile,     // move: source and target are the same path
        failed,       // the file system refused (permissions, missing source, ...)
        notReached    // cancelled before this file
    };

    // Why a file was not done, beside its outcome: error is the errno value
    // of the failing call (EEXIST, EACCES, ENOSPC, ENOENT, ...), 0 when there
    // is none to tell, or changedWhileMoving.
    struct report
    {
        outcome result = done;
        int error = 0;
    };
    // A source that stopped being the copied file before it could be removed.
    static constexpr int changedWhileMoving = -1;

    // A short English reason for a message box, translated in the context
    // "fileOperations": empty for done; "a file of that name already exists",
    // "permission denied", "the disk is full", "not found", "cancelled", ...,
    // else the system's text for error (strerror). For example
    //     "Could not move %1: %2".arg(name, fileOperations::reasonText(r))
    static QString reasonText(const report &why);

    // Asked before each file with the number of files already handled;
    // returning false cancels, and the files not reached count as notReached.
    using proceedFunction = std::function<bool(int handled)>;

    // True when destination is, as a string, one of folders: the view refuses
    // to copy or move into a folder it has loaded.
    static bool isChosenFolder(const QString &destination, const QStringList &folders);

    // destinationFolder, "/" and the file name of source.
    static QString targetPath(const QString &destinationFolder, const QString &source);

    static outcome copyFile(const QString &source, const QString &target);
    static outcome moveFile(const QString &source, const QString &target);
    // Removes the file permanently.
    static outcome deleteFile(const QString &path);
    // Moves the file to the desktop's trash (trash.h).
    static outcome trashFile(const QString &path);

    // The same four with their reasons.
    static report copyWithReport(const QString &source, const QString &target);
    static report moveWithReport(const QString &source, const QString &target);
    static report deleteWithReport(const QString &path);
    static report trashWithReport(const QString &path);

    // Applies op to every path in order, the others still when one fails.
    // destinationFolder is used by copy and move only.
    static QVector<outcome> apply(kind op, const QStringList &paths,
                                  const QString &destinationFolder,
                                  const proceedFunction &proceed = proceedFunction());
    // apply() with a report per path; files not reached are notReached.
    static QVector<report> applyWithReports(kind op, const QStringList &paths,
                                            const QString &destinationFolder,
                                            const proceedFunction &proceed = proceedFunction());

    static int doneCount(const QVector<outcome> &outcomes);

    // Test seams, empty in the program. renameNoReplace stands in for
    // renameat2 with RENAME_NOREPLACE (0, or -1 with errno set), so that a
    // test reaches the link fallback (EINVAL, ENOSYS) or the copy across file
    // systems (EXDEV); beforeTakingTarget is called with the target once it
    // was found free and before it is taken, so that a test can make a file
    // appear there; whileCopying is called with the source once the first
    // block of a copy is written, so that a test can change or replace the
    // source during a copy. Set while no operation runs.
    struct testSeams
    {
        std::function<int(const char *from, const char *to)> renameNoReplace;
        std::function<void(const QString &target)> beforeTakingTarget;
        std::function<void(const QString &source)> whileCopying;
    };
    static void setTestSeams(testSeams seams);
};

#endif
