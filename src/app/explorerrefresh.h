#ifndef VELUMO_APP_EXPLORERREFRESH_H
#define VELUMO_APP_EXPLORERREFRESH_H

class QFileSystemModel;
class QTreeView;

// Brings the explorer tree in line with the disk after the program copied,
// moved or deleted files. The directory model watches the folders it has
// listed, but a watcher can miss changes (or be switched off, or run out of
// watches), and then the model neither shows new files nor forgets removed
// ones. Only the folders open in the tree are visited. GUI thread.
class explorerRefresh
{
public:
    static void refresh(QFileSystemModel &model, const QTreeView &tree);
};

#endif
