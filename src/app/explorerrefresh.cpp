#include "app/explorerrefresh.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTreeView>

void explorerRefresh::refresh(QFileSystemModel &model, const QTreeView &tree)
{
    QList<QModelIndex> pending;
    auto queueExpandedChildren = [&](const QModelIndex &parent) {
        const int rows = model.rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex child = model.index(row, 0, parent);
            if (model.isDir(child) && tree.isExpanded(child))
                pending.append(child);
        }
    };
    QStringList stale;
    queueExpandedChildren(tree.rootIndex());
    while (!pending.isEmpty()) {
        const QModelIndex folder = pending.takeLast();
        const QString path = model.filePath(folder);
        // Asking for a file by path adds it to its folder's node at once; the
        // filters match without regard to case, as the tree does.
        const QFileInfoList onDisk =
            QDir(path).entryInfoList(model.nameFilters(), QDir::Files);
        for (const QFileInfo &info : onDisk)
            model.index(info.absoluteFilePath());
        const int rows = model.rowCount(folder);
        for (int row = 0; row < rows; ++row) {
            const QFileInfo listed(model.filePath(model.index(row, 0, folder)));
            if (!listed.exists() && !listed.isSymLink()) {
                stale.append(path);
                break;
            }
        }
        queueExpandedChildren(folder);
    }
    if (stale.isEmpty())
        return;
    // The model forgets entries only when it lists a folder again, and it
    // lists again a folder it has populated only after that folder stopped
    // being its root path. Passing the root through each stale folder and
    // back has every one of them read anew (in the model's own thread).
    const QString root = model.rootPath();
    for (const QString &path : stale)
        model.setRootPath(path);
    model.setRootPath(root);
    for (const QString &path : stale)
        model.fetchMore(model.index(path));
}
