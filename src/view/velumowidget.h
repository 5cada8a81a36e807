#ifndef VELUMO_VIEW_VELUMOWIDGET_H
#define VELUMO_VIEW_VELUMOWIDGET_H

#include "pipeline/filedrag.h"
#include "pipeline/imagecollection.h"
#include "pipeline/signalrelay.h"
#include "pipeline/velumoworker.h"
#include "view/desktopbridge.h"
#include "view/fileopscontroller.h"
#include "view/focusnavigation.h"
#include "view/overviewmap.h"
#include "view/sharperpictures.h"
#include "view/entrymosaic.h"
#include "view/thumbnaillevels.h"
#include "view/viewmodes.h"
#include "view/viewstate.h"
#include "view/workstatemachine.h"

#include <QColor>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QMenu>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QMimeData;
struct duplicateCandidate;
struct paintContext;

// The sorting view: holds the loaded collection, arranges it by the chosen
// sort mode, paints it (grid painter for name/date/size, colour painter for
// the colour map) and carries out what its work-state machine decides on
// the worker's progress.
//
// Threads: every member function, slot and event handler runs in the GUI
// thread. The worker thread touches only `collection` (see imageCollection)
// and reports back through its signals, which all reach the progress slots
// through workerReports (a signalRelay), in signal order, in the GUI thread. Every read and change of the collection
// goes through its locked view or its locking calls; a member given a
// lockedView runs inside such a locked stretch and must not call anything
// that locks again (entryCount(), counts(), reportSelection(),
// placeByPositions()) nor emit a signal whose slots might.
//
// The main window reaches the collection and the worker only through the
// calls below (workState, statusText, imageNameFilters, loadedFolders,
// imagesToLoad, loadedImageCount, countText, the progress signals). The public data
// members are for reading: only this class writes them. The painters get the
// view state they share with the input handlers as a viewState (see paintContext).
class velumoWidget : public QWidget, public viewModes
{
    Q_OBJECT

public:
    // cacheRoot: where the worker keeps its caches; empty for the normal
    // location beside the executable (tests pass a temporary folder).
    explicit velumoWidget(QWidget *parent = nullptr, const QString &cacheRoot = QString());
    // Stops the worker (silent abort, wait, join) before the collection goes.
    ~velumoWidget() override;

    QSize minimumSizeHint() const override;

    // Empties the collection and resets the view state (not the work state); emits imagesHidden(0).
    void clearCollection();
    // The entry painted at point in the last paint, or null; resolve it
    // through the collection's locked view. Takes no lock.
    entryHandle hitTest(const QPoint &point) const;
    // Paths of the entries shown, in the current mode's order (colour mode:
    // the map's cells in reading order). Locks the collection.
    QStringList orderedPaths();
    // The date taken of file when it is the entry last sent through
    // imageClicked or imageHovered; invalid otherwise or when it has none.
    // Locks the collection.
    takenDate dateTakenOf(const QFileInfo &file);
    // Replaces the message boxes, dialogs and desktop calls (tests answer them).
    void setDesktopBridge(std::unique_ptr<desktopBridge> bridge);
    // Replaces the drag loop of a selection dragged out (tests answer at
    // once); null restores the toolkit's.
    void setDragRunner(fileDrag::runner runner);
    // Files dragged out elsewhere (the preview's picture) whose target
    // reported a move: the entries of those no longer on disk are removed as
    // a move removes them. Locks the collection.
    void filesMovedAway(const QStringList &paths);
    // The program's close: the running job is dropped silently (a save, which
    // has no checkpoint, finishes); true when the worker is idle within limit.
    bool settleWork(std::chrono::milliseconds limit)
    {
        worker.abortSilently();
        return worker.waitUntilIdle(limit);
    }

    // The work state, its status text and the work owed (see workStateMachine).
    int workState() const { return work.state(); }
    const QString &statusText() const { return work.statusText(); }
    const workStateMachine &workStates() const { return work; }
    // Test seam: puts the view in work state `state` with its text, emitting nothing.
    void enterWorkStateForTest(int state) { work.enterForTest(state); }

    // loadedFoldersChanged came since the last completed load.
    bool hasFolderChangedOnDisk() const { return bFolderChangedOnDisk; }

    // The file-name patterns of the images a load lists.
    QStringList imageNameFilters() const { return worker.folderSet.nameFilters(); }
    // The folders whose load completed.
    QSet<QString> loadedFolders() const { return worker.folderSet.loadedFolders(); }
    // Image files of the running load, and the entries loaded. Lock the collection.
    int imagesToLoad() { return collection.counts().imagesToLoad; }
    int loadedImageCount() { return collection.entryCount(); }
    // The status bar's counts: the images shown (loaded, neither hidden nor
    // removed) as "N images", with ", M selected" when any are selected.
    // Locks the collection. countTextChanged carries every new text.
    QString countText();

    // Reached by tests only, as their seam into the pipeline; the window uses
    // the calls above. The worker thread works on `collection` (see the
    // thread contract above).
    imageCollection collection;
    velumoWorker worker;

    int currentSortMode = sortByName;
    int previousSortMode = sortByName;

    bool bPreviewOnMouseOver = false;
    bool bResortOnHideMoveDelete = false;
    bool bZoomInWithWheelUp = false;

    int imageSpacing = 10;     // percent of a cell left free around a thumbnail
    bool bSphere = false;
    QColor backgroundColor{120, 120, 120};

    QImage splashImage;
    bool bShowSplash = true;

    // The images shown (neither hidden nor removed, their thumbnail loaded
    // with its features) as the duplicate search takes them, in one locked
    // step (velumowidget_duplicates.cpp).
    QVector<duplicateCandidate> duplicateCandidates();
    // The shown images at these paths to the trash, as the selection's
    // trash does it (question, progress, report); others are left alone.
    void trashFiles(const QStringList &paths);

    // Zoom, centres, focus and what the last paint showed; read-only outside.
    const viewState &paintedView() const { return view; }
    // The sharper pictures of large drawings (tests set their pool and limit).
    sharperPictures &sharperPictureCache() { return sharpPictures; }
    // The pictures entries are drawn from (tests set their pool and limit).
    thumbnailLevels &thumbnailPictureCache() { return thumbnailCopies; }

signals:
    void stateChanged();
    void imageClicked(QFileInfo file);
    void imageHovered(QFileInfo file);
    void sortModeChanged();
    void fileSystemChanged();
    void openInViewer(QFileInfo file);
    void startWorking();
    void stoppedWorking();
    void imagesHidden(unsigned count);
    void selectionChanged(int count);
    // countText() changed: a load went on, or entries were hidden, shown,
    // removed, selected or deselected.
    void countTextChanged(const QString &text);
    // The worker's progress, after the view took it: a row of the map
    // loaded, a pass of the colour sort done.
    void loadAdvanced();
    void sortAdvanced();
    // A loaded folder changed on disk since its load completed (files added,
    // removed or renamed); refresh() brings the collection up to date.
    void loadedFoldersChanged();
    // A load met files whose format's decoder is not installed; once per
    // format and load.
    void decoderMissing(const QString &format);

public slots:
    void addDir(QString absPath);
    void removeDir(QString absPath);
    // Many folders in one change of the folder set and one repaint.
    void addDirs(const QStringList &absPaths);
    void removeDirs(const QStringList &absPaths);
    void load();
    // With the chosen folders loaded: lists them again and loads what is on
    // disk, keeping the sort mode, zoom, centres, sphere, focus and the
    // selection of the files still there; otherwise load().
    void refresh();
    // F5: refresh() once the view is ready with folders loaded, else load().
    void loadOrRefresh();
    // Whether the RAW files paired with a JPEG are listed too; a change lists
    // the chosen folders again and loads them as refresh() does.
    void showRawBesideJpeg(bool bShow);
    void abortLoadOrSort();
    void resetVisualization(bool bRedraw = true);
    void enableSphere(bool bEnable, bool bForceRedraw);
    void zoomIn(bool bForceRedraw = true);
    void zoomOut(bool bForceRedraw = true);
    void resetZoom(bool bForceRedraw = true);
    void setBackgroundColor(QColor color);
    void setSortMode(int mode, bool bForceRedraw = true);
    void enablePreviewOnMouseOver(bool bEnable);
    void enableResortOnHideMoveDelete(bool bEnable);
    void enableZoomInWithWheelUp(bool bEnable);

private slots:
    // Worker progress, relayed from the worker thread.
    void loadingStarted();
    void loadingThumbsDBStarted();
    void loadingThumbsDBCompleted();
    void lineLoaded();
    void loadCompleted();
    void loadAborted();
    void colorSortStarted();
    void newColorSort();
    void colorSortCompleted();
    void colorSortAborted();
    void loadColorSortCompleted();
    void savingStarted();
    void saveCompleted();

    void hideSelected();
    void showSimilar();
    void showAll();
    void resort();
    void undoSelection();
    void invertSelection();
    void openSelected();
    void moveSelected();
    void deleteSelected();
    void trashSelected();
    void copySelected();
    void copySelectedToClipboard();
    void showMenuFileInFileManager();

    void splashWindowShown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The entry of the last imageClicked or imageHovered, for dateTakenOf.
    entryHandle shownEntry;

    // Carries out what the work-state machine decided, in its order.
    void react(const workStateMachine::reaction &next);
    void startJob(workStateMachine::job job);
    // In colour mode: the colour sort's cells marked valid and shown.
    void showColorSortCells();
    void createContextMenu();
    void applyFolderSetRule();
    // load() past its needsLoad() test.
    void startFreshLoad();

    // What refresh() keeps of the view across its load (velumowidget_refresh.cpp).
    struct keptView
    {
        int sortMode = sortByName;
        bool bSphere = false;
        int spacing = 10;
        double zoom = 1.0;
        double gridPitch = -1;
        double colorPitch = -1;
        QPointF gridCenter;
        QPointF colorCenter;
        QSet<QString> selectedPaths;
        QString focusPath;
    };
    // Locks the collection.
    keptView keepView();
    // After the load's placement. Locks the collection.
    void restoreView(const keptView &kept);
    // folders become the watched ones.
    void watchFolders(const QSet<QString> &folders);
    // Empties positionGrid and, in colour mode, puts every entry on its cell;
    // repaints. Locks the collection.
    void placeByPositions();
    // Drops the entries whose files went away, with every pointer to them. Locks the collection.
    void purgeRemoved();
    // The zoom, spacing, sphere and navigation of a fresh view.
    void resetViewForSort();
    // Before entries are destroyed: the pictures and the press kept for them go.
    void forgetEntryCaches();
    // Input that reads or changes the collection is taken only while this holds.
    bool collectionInputAllowed() const { return work.isCollectionInputAllowed(); }
    // A right click's selection: the entry under pos becomes the selection
    // unless two or more are selected. Repeating it changes nothing.
    void selectForContextMenu(const QPoint &pos);
    // The end of a Shift or Control gesture at pos: the sweep's or the
    // band's marks become the selection, or else the click toggles the entry under pos.
    void finishSelectionGesture(Qt::KeyboardModifiers modifiers, const QPoint &pos);
    // A plain drag from a selected entry left the widget: the view goes back
    // to where the drag began and the selection is dragged out as files
    // (velumowidget_drag.cpp). A drop the target made as a move removes the
    // entries whose files left.
    void dragSelectionOut();
    // What a drag of the selection carries: the paths, and the whole picture
    // of a single entry when one is held. Locks the collection.
    std::unique_ptr<QMimeData> selectionMimeData(const QVector<fileOpsController::chosenFile> &chosen,
                                                 QPixmap &icon);
    // The double click's and Enter's end: a viewer, or the error box for a
    // picture that could not be read.
    void openInViewerOrReport(const QFileInfo &file, bool bLoadFailed);

    // Keyboard (velumowidget_keys.cpp). True when event is a key of the
    // arrangement and input is allowed; otherwise it leaves event alone.
    bool handleBrowsingKey(QKeyEvent *event);
    // The focus entry when it is shown in the current arrangement, else null.
    imageEntry *arrangedFocus(imageCollection::lockedView &images);
    // The sequence the grid painter shows, or null in colour mode.
    const QVector<imageEntry *> *gridSequence(imageCollection::lockedView &images) const;
    // Moves the focus and scrolls it into view; false when it stays.
    bool moveGridFocus(imageCollection::lockedView &images, focusNavigation::move move);
    bool moveMapFocus(imageCollection::lockedView &images, focusNavigation::move move);
    void moveFocus(focusNavigation::move move);
    void toggleFocusSelection();
    void selectAllShown();
    void openFocus();
    // The selection, or the focus image when nothing is selected, to the
    // trash or (bPermanently) deleted, after a question naming the files.
    void discardSelectionOrFocus(bool bPermanently);

    // Call after every change of the selection or of the entries shown.
    // Locks the collection.
    void reportSelection();
    // countTextChanged when the text is not the last one sent. Locks the collection.
    void reportCounts();
    // reportSelection, then the change painted.
    void showSelectionChange()
    {
        reportSelection();
        repaint();
    }
    // Forgets what earlier paints drew unless a load runs (its paints keep
    // the rectangles of earlier ones).
    void clearDrawnFlags();
    // Paints the entries of a locked collection; false when there are none to show.
    bool paintEntries(imageCollection::lockedView &images);
    // The painters' view of this widget for one paint with overview cache `overview`.
    paintContext paintContextFor(imageCollection::lockedView &images, overviewMap &overview);
    // The painting of paintEvent between the sharper pictures' begin and end of a paint.
    void paintCollection();

    viewState view;
    // Brings the worker's signals to the GUI thread (see the constructor);
    // it goes before the worker, which stop() has joined by then.
    signalRelay workerReports;

    // After a move, deletion or trashing: signals, then resort or repaint.
    void finishRemoval(const std::optional<fileOpsController::removal> &result);

    workStateMachine work;
    fileOpsController files;
    // Runs the drag loop of the selection dragged out.
    fileDrag::runner dragRunner = fileDrag::toolkitRunner();
    // The last text countTextChanged carried.
    QString reportedCountText;

    // Reduced thumbnails for small drawings; emptied whenever entries go.
    thumbnailLevels thumbnailCopies;
    entryMosaic mosaic;
    // Sharper pictures for large drawings; emptied whenever entries go.
    sharperPictures sharpPictures;
    // The overview maps' thumbnails of each painter.
    overviewMap gridOverview;
    overviewMap colorOverview;

    // Set by refresh(), taken by the load's end.
    std::optional<keptView> refreshKept;
    // The folders of the last completed load; empty while a load runs.
    QFileSystemWatcher folderWatcher;
    bool bFolderChangedOnDisk = false;

    QMenu contextMenu;
    QAction *hideSelectedAction = nullptr;
    QAction *showSimilarAction = nullptr;
    // The entry under the pointer when the context menu opened, and how
    // many of its nearest stay with it on Show Similar Images.
    entryHandle similarEntry;
    static constexpr int similarCount = 50;
    QAction *copySelectedAction = nullptr;
    QAction *moveSelectedAction = nullptr;
    QAction *trashSelectedAction = nullptr;
    QAction *deleteSelectedAction = nullptr;
    QAction *showAllAction = nullptr;
    QAction *resortAction = nullptr;
    QAction *openSelectedAction = nullptr;
    QAction *copyToClipboardAction = nullptr;
    QAction *undoSelectionAction = nullptr;
    QAction *invertSelectionAction = nullptr;
    QAction *showInFileManagerAction = nullptr;
    QString menuFile; // the image under the pointer when the menu opened
};

#endif
