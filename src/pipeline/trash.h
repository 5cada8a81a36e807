#ifndef VELUMO_PIPELINE_TRASH_H
#define VELUMO_PIPELINE_TRASH_H

#include "pipeline/fileoperations.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// The desktop's trash as file managers read it (the freedesktop layout), so
// that they can list and restore what Velumo trashed:
// - a file on the file system of the home trash ($XDG_DATA_HOME/Trash,
//   by default ~/.local/share/Trash) goes there;
// - a file on another file system goes to its top directory's trash:
//   $topdir/.Trash/$uid when $topdir/.Trash is a real folder (not a link)
//   with the sticky bit and $uid in it a real folder of the user, else
//   $topdir/.Trash-$uid when that is, or is made as, a real folder owned by
//   the user with mode 700. A link, another owner or a wider mode there is
//   never used: another user could have planted it;
// - when no top directory trash may be used the file goes to the home trash
//   (across file systems a copy that keeps its dates, then the source is
//   removed only while it is still the copied file), or stays and fails.
// Each trashed file has files/<name> and info/<name>.trashinfo; the info is
// created exclusively before the move, under a free name ("a.jpg", then
// "a.2.jpg", "a.3.jpg", ...), and removed again when the move fails. Its
// Path= is the absolute path percent-encoded with "/" kept, so any name
// (newlines, "%", non-ASCII) restores whole.
// Any one thread at a time, as fileOperations.
class trash
{
public:
    // Moves path into the trash; never deletes it instead.
    static fileOperations::report moveToTrash(const QString &path);

    // The contents of the info file for a file at absolutePath trashed at deleted.
    static QByteArray infoText(const QString &absolutePath, const QDateTime &deleted);

    // Test seam, empty in the program: topDirectory says for a path the top
    // directory of its file system, or an empty string when it is on the home
    // trash's file system. Set while no operation runs.
    struct testSeams
    {
        std::function<QString(const QString &path)> topDirectory;
    };
    static void setTestSeams(testSeams seams);
};

#endif
