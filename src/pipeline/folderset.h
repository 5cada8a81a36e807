#ifndef VELUMO_PIPELINE_FOLDERSET_H
#define VELUMO_PIPELINE_FOLDERSET_H

#include <QFileInfoList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// The chosen folders, each with the image files listed when it was chosen,
// the folders whose load completed, and the key naming the combination.
//
// Threads: the GUI thread adds, removes and rescans folders; the worker thread
// reads while a job runs and updates the loaded folders. Every operation takes
// the set's own lock, which is a leaf: nothing else is locked while it is held,
// so it never meets the collection's lock or the worker's mutex in a cycle.
// A job takes one snapshot with folders() (and folderKey()) when it starts, so
// a folder chosen or dropped meanwhile never changes what that job walks.
class FolderSet
{
public:
    FolderSet();

    static QStringList defaultNameFilters();

    void addFolder(const QString &path);
    void removeFolder(const QString &path);
    void rescanFolder(const QString &path);

    bool needsLoad() const;
    QString folderKey() const;
    QString firstFolder() const;
    int folderCount() const;
    unsigned fileCount() const;
    QStringList nameFilters() const;

    // Implicitly shared copy of the chosen folders in path order.
    QMap<QString, QFileInfoList> folders() const;

    QSet<QString> loadedFolders() const;
    void insertLoadedFolder(const QString &path);
    void removeLoadedFolder(const QString &path);
    void clearLoadedFolders();

    void clear();

private:
    QFileInfoList listFolder(const QString &path) const;

    mutable QMutex lock;
    QStringList filters;
    mutable bool keyDirty = true;
    mutable QString cachedKey;
    QMap<QString, QFileInfoList> chosen;
    QSet<QString> loaded;
    unsigned totalFiles = 0;
};

#endif
