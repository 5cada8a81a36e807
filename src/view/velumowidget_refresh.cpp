/*
 * Loads the folders again, on request or when the showing of raw files changes, and keeps the
 * user's view across a refresh. keepView copies zoom, centres, selection and focus; the copy waits
 * in refreshKept while the fresh load starts; restoreView puts it back on the new entries. Before
 * the folder lists are rescanned, the worker is aborted and waited for.
 */
#include "view/velumowidget.h"

#include "view/selectionmodel.h"

void velumoWidget::loadOrRefresh()
{
    if (work.state() == ready && !worker.folderSet.loadedFolders().isEmpty())
        refresh();
    else
        load();
}

void velumoWidget::refresh()
{
    const QSet<QString> loaded = worker.folderSet.loadedFolders();
    if (loaded.isEmpty() || worker.folderSet.needsLoad()) {
        load();
        return;
    }
    keptView kept = keepView();
    // The folder lists change only while no job reads them.
    worker.abortSilently();
    worker.waitUntilIdle();
    worker.folderSet.rescanFolders(QStringList(loaded.cbegin(), loaded.cend()));
    // A load job walks the folders only when their load is owed.
    worker.folderSet.clearLoadedFolders();
    refreshKept = std::move(kept);
    startFreshLoad();
}

void velumoWidget::showRawBesideJpeg(bool bShow)
{
    if (worker.folderSet.showsRawBesideJpeg() == bShow)
        return;
    worker.folderSet.setShowRawBesideJpeg(bShow);
    if (worker.folderSet.folderCount() == 0)
        return;
    if (work.state() == ready && !worker.folderSet.loadedFolders().isEmpty()
        && !worker.folderSet.needsLoad()) {
        refresh();
        return;
    }
    // Chosen but not loaded yet, or a job running: list the folders again
    // while no job reads them, then load them.
    worker.abortSilently();
    worker.waitUntilIdle();
    // keys() makes a list of its own, so rescanFolder may change the folder map during the loop.
    const QStringList chosen = worker.folderSet.folders().keys();
    for (const QString &path : chosen)
        worker.folderSet.rescanFolder(path);
    worker.folderSet.clearLoadedFolders();
    // A view kept for an earlier refresh must not wait for this load.
    refreshKept.reset();
    startFreshLoad();
}

// Selection and focus are kept as absolute paths, because pointers and handles name entries of the
// collection that the load replaces.
velumoWidget::keptView velumoWidget::keepView()
{
    keptView kept;
    kept.sortMode = currentSortMode;
    kept.bSphere = bSphere;
    kept.spacing = imageSpacing;
    kept.zoom = view.zoom;
    kept.gridPitch = view.gridPitch;
    kept.colorPitch = view.colorPitch;
    kept.gridCenter = view.gridCenter;
    kept.colorCenter = view.colorCenter;
    imageCollection::lockedView images = collection.locked();
    for (const imageEntry &entry : images.visibleList()) {
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved))
            kept.selectedPaths.insert(entry.fileInfo.absoluteFilePath());
    }
    if (const imageEntry *focus = images.resolve(view.focusEntry))
        kept.focusPath = focus->fileInfo.absoluteFilePath();
    return kept;
}

void velumoWidget::restoreView(const keptView &kept)
{
    {
        imageCollection::lockedView images = collection.locked();
        for (imageEntry &entry : images.visibleList()) {
            const QString path = entry.fileInfo.absoluteFilePath();
            // A kept path whose file is gone matches no entry and drops out.
            if (kept.selectedPaths.contains(path))
                selectionModel::select(entry);
            if (!kept.focusPath.isEmpty() && path == kept.focusPath)
                view.focusOn(images.handleOf(&entry));
        }
        // select() gets only the entry, so the collection's count is brought up to date once,
        // after the loop.
        selectionModel(images).recount();
    }
    imageSpacing = kept.spacing;
    view.zoom = kept.zoom;
    view.gridPitch = kept.gridPitch;
    view.colorPitch = kept.colorPitch;
    view.gridCenter = kept.gridCenter;
    view.colorCenter = kept.colorCenter;
    // Left set, these would make the painters centre their views and lose the kept centres.
    view.bResetGridView = view.bResetColorView = false;
    bSphere = kept.bSphere;
    // The painters take the kept zoom and centre as they are, with no
    // hand-over between the modes.
    previousSortMode = kept.sortMode;
    setSortMode(kept.sortMode, true);
    showSelectionChange();
}

void velumoWidget::watchFolders(const QSet<QString> &folders)
{
    bFolderChangedOnDisk = false;
    // QFileSystemWatcher warns about an empty list, hence both checks.
    const QStringList watched = folderWatcher.directories();
    if (!watched.isEmpty())
        folderWatcher.removePaths(watched);
    if (!folders.isEmpty())
        folderWatcher.addPaths(QStringList(folders.cbegin(), folders.cend()));
}
