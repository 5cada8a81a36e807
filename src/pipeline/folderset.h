#ifndef VELUMO_PIPELINE_FOLDERSET_H
#define VELUMO_PIPELINE_FOLDERSET_H

#include <QFileInfoList>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <utility>

// The chosen folders, each with the image files listed when it was chosen,
// the folders whose load completed, and the key naming the combination.
//
// Threads: the GUI thread adds, removes and rescans folders; the worker thread
// reads while a job runs and updates the loaded folders. Every operation takes
// the set's own lock, which is a leaf: nothing else is locked while it is held,
// so it never meets the collection's lock or the worker's mutex in a cycle.
// A job takes one snapshot() when it starts, so a folder chosen or dropped
// meanwhile never changes what that job walks, nor the key it files it under.
class FolderSet
{
public:
    // The set at one moment, taken under the lock at once.
    struct snapshotData
    {
        QMap<QString, QFileInfoList> folders; // implicitly shared, in path order
        QString key;                          // folderKey() of these folders
        bool bNeedsLoad = false;              // needsLoad() at that moment
        QStringList unloadedFolders;          // chosen folders whose load has not completed
        unsigned fileCount = 0;               // files listed in all of them
    };

    FolderSet();

    static QStringList defaultNameFilters();

    void addFolder(const QString &path);
    void removeFolder(const QString &path);
    // The same for many folders at once, with one change of the set: adding
    // or removing n folders costs n listings and one copy of the set, where
    // one call per folder would copy the set n times.
    void addFolders(const QStringList &paths);
    void removeFolders(const QStringList &paths);
    void rescanFolder(const QString &path);
    void rescanFolders(const QStringList &paths);

    bool needsLoad() const;
    QString folderKey() const;
    QString firstFolder() const;
    int folderCount() const;
    unsigned fileCount() const;
    QStringList nameFilters() const;

    // Whether a listing keeps the RAW files that a JPEG of the same base name
    // stands for (off: the pair shows once, as the JPEG). Takes effect with
    // the next listing of a folder.
    void setShowRawBesideJpeg(bool bShow);
    bool showsRawBesideJpeg() const;

    // Implicitly shared copy of the chosen folders in path order.
    QMap<QString, QFileInfoList> folders() const;
    snapshotData snapshot() const;

    // A copy of its own, which shares no container with the set.
    QSet<QString> loadedFolders() const;
    void insertLoadedFolder(const QString &path);
    void removeLoadedFolder(const QString &path);
    void clearLoadedFolders();

    void clear();

private:
    QFileInfoList listFolder(const QString &path) const;
    // The folders among paths, each with its listing, in the order given.
    QList<std::pair<QString, QFileInfoList>> listFolders(const QStringList &paths) const;
    // With the lock held.
    bool needsLoadLocked() const;
    QString keyLocked() const;

    // The name filters, made once: the file suffixes they name, and the
    // filters that are more than a suffix as patterns.
    class nameMatcher
    {
    public:
        explicit nameMatcher(const QStringList &filters);
        bool matches(const QString &fileName) const;

    private:
        QSet<QString> suffixes; // lower case
        QList<QRegularExpression> patterns;
    };

    mutable QMutex lock;
    QStringList filters;
    nameMatcher matcher;
    mutable bool keyDirty = true;
    mutable QString cachedKey;
    QMap<QString, QFileInfoList> chosen;
    // Never handed out as a shared copy, so it is changed in place: the load
    // marks its folders one by one.
    QSet<QString> loaded;
    unsigned totalFiles = 0;
    // Read by listings outside the lock.
    std::atomic<bool> bShowRawBesideJpeg{false};
};

#endif
