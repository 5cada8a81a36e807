#ifndef VELUMO_APP_VELUMOMAINWINDOW_H
#define VELUMO_APP_VELUMOMAINWINDOW_H

#include <QColor>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelection>
#include <QMainWindow>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>

#include "viewers/imageinfo.h"

class duplicateCache;

class QAction;
class QActionGroup;
class QDockWidget;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QItemSelectionModel;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSettings;
class QStatusBar;
class QToolBar;
class ImageViewer;
class PreviewCanvas;
class infoPanel;
class VLTreeView;
class velumoWidget;

// The program's main window: the sorting view in the middle, the explorer tree
// and the preview on the left, the actions kept in step with the view's work
// state and sort mode, the readouts in the status bar, and the settings read at
// construction and written at close. SIGTERM and SIGINT close the window like
// its close box, so the settings are written then too. GUI thread only.
//
// Children carry their member names as object names, so that tests and tools
// can find them; the docks carry the names their saved layout is stored under.
class velumoMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // cacheRoot: where the sorting view keeps its caches; empty for the usual
    // place beside the executable (tests pass a temporary folder).
    // startFolders: existing folders to choose and load instead of the saved
    // ones (the command line's); empty to restore the saved folders.
    explicit velumoMainWindow(QWidget *parent = nullptr, const QString &cacheRoot = QString(),
                              const QStringList &startFolders = QStringList());
    ~velumoMainWindow() override;

    // Asks the user for a colour; the default runs the toolkit's colour
    // dialog. Replaceable so that tests answer without a modal loop.
    using ColorChooser = std::function<QColor(const QColor &initial, QWidget *parent)>;
    void setColorChooser(ColorChooser chooser);

    // Asks the user for a folder, starting in start; empty when none was
    // chosen. The default runs the desktop's folder dialog; replaceable so
    // that tests answer without a modal loop.
    using FolderChooser = std::function<QString(const QString &start, QWidget *parent)>;
    void setFolderChooser(FolderChooser chooser);

    // Byte count as "%L1 Byte", "%L1 KByte" or "%L1 MByte" in the user's locale.
    static QString formatFileSize(qint64 size);

    // The viewer windows open; a closed viewer is deleted and leaves the list.
    const QVector<ImageViewer *> &viewerWindows() const { return viewers; }

    // After the window closed: whether the worker went idle within the
    // close's first wait (closeWait); when it did not, the close waited on
    // until the write in progress ended. Either way nothing that needs the
    // destructors is left: the settings are written and the caches are whole.
    bool isWorkSettled() const { return bWorkSettled; }
    static constexpr std::chrono::milliseconds closeWait{300};

    // No menu: the tool bar and the docks cannot be hidden by the user.
    QMenu *createPopupMenu() override;

public slots:
    void sortWidgetStateChanged();
    void sortWidgetSortModeChanged();
    void refreshFileSystem();
    void openInViewer(const QFileInfo &file);
    // The command line's images: one viewer on the first, browsing the
    // arrangement (or the first's folder) and then the other images given.
    void openImages(const QStringList &images);
    void openInPreview(const QFileInfo &file);
    void showWaitCursor();
    void hideWaitCursor();
    void showImageInfo(const imageInfo &info);
    void showNumIgnored(unsigned hidden);
    void about();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Folders and images dropped from other programs are chosen and loaded
    // as the command line's are (velumomainwindow_drops.cpp).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void dockFloatStateChanged(bool bFloating);
    void backgroundColorActionTriggered();
    void planeOrSphereActionTriggered();
    void sortByActionTriggered();
    void resetVisualization(bool bRedraw);
    void resetVisualization();
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void loadProgressed();
    void sortPassCompleted();
    void showSelectedCount(int count);
    void keepTreeScrolled();
    void openFolderActionTriggered();

private:
    // The duplicate windows' signatures, beside the sorting view's caches.
    QString duplicateCacheRoot;
    std::shared_ptr<duplicateCache> duplicateSignatures;

    void createDocksAndViews(const QString &cacheRoot);
    void createInfoDock();
    // The Info dock follows the Preview; an empty path clears it.
    void showInfoOf(const QString &path);
    void readInfo();
    void createActions();
    // The sort modes with plane and sphere; the checkable options.
    void createArrangementActions();
    void createOptionActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    QAction *makeAction(const char *objectName, const QString &text, const QString &toolTip,
                        const QString &shortcut, const char *icon);

    void updateActionStates();
    void syncPlaneOrSphereActions();
    void showStatusMessage(const QString &text);
    // Reads the settings file only when it is a regular file (or absent);
    // otherwise starts with the defaults and never writes over it.
    void readSettings(const QStringList &startFolders);
    void readSettings(QSettings &settings, const QStringList &startFolders);
    void writeSettings();
    // Selects each folder in the tree with its ancestors expanded; true when
    // any could be selected.
    bool chooseFolders(const QStringList &folders);
    // Shows the saved sort mode and sphere once the start-up's load is ready.
    void applyRestoredArrangement();
    void showHomeFolder();
    // Scrolls the tree to path now and again whenever the model lists or
    // sorts rows, which would push it out of sight, until the user first
    // touches the tree.
    void scrollTreeTo(const QString &path);
    // Shows, sizes and fills the progress bar for the view's work state.
    void updateProgress();
    // What a viewer of path browses: the arrangement's order when the image
    // is in it, else the images of its own folder by name.
    QStringList browsingListFor(const QString &path) const;
    static FolderChooser defaultFolderChooser();
    // Chooses exactly these folders in the tree and loads them.
    void loadFolders(const QStringList &folders);
    // The local folders and image files a drop carries; empty when the drop
    // is not one to take.
    static QStringList droppedPaths(const QDropEvent *event);
    // The folders loaded, first in the recent list; the ten last ones are kept.
    void rememberLoadedFolders();
    void updateRecentFoldersMenu();
    void readRecentFolders(QSettings &settings);
    void writeRecentFolders(QSettings &settings) const;
    ImageViewer *openViewer(const QFileInfo &file, const QStringList &browsingList);
    // The window "Find Duplicates" over the images loaded (velumomainwindow_actions.cpp).
    void openDuplicatesWindow();
    void openSideBySide(const QString &first, const QString &second);
    void centreViewer(ImageViewer *viewer);

    QMenuBar *mainMenuBar = nullptr;
    QToolBar *mainToolBar = nullptr;
    QStatusBar *mainStatusBar = nullptr;
    VLTreeView *treeView = nullptr;
    QItemSelectionModel *treeSelection = nullptr;
    QFileSystemModel dirModel;
    QDockWidget *explorerDock = nullptr;
    QDockWidget *previewDock = nullptr;
    velumoWidget *sortWidget = nullptr;
    PreviewCanvas *previewCanvas = nullptr;
    QDockWidget *infoDock = nullptr;
    infoPanel *infoView = nullptr;
    QString infoPath;      // the previewed file
    QString infoShownPath; // the file whose fields the dock shows
    quint64 infoTicket = 0; // the picture pool's, while a read is pending
    quint64 infoRequests = 0; // answers to older requests are stale

    QLabel *messageLabel = nullptr;
    QLabel *numIgnoredLabel = nullptr;
    QLabel *fileSizeLabel = nullptr;
    QLabel *imageSizeLabel = nullptr;
    QLabel *filePathLabel = nullptr;
    QLabel *fileDateLabel = nullptr;
    QLabel *selectedCountLabel = nullptr;
    QLabel *imageCountLabel = nullptr; // "N images, M selected" beside the work state
    QProgressBar *progressBar = nullptr;
    int sortPasses = 0; // passes of the running colour sort reported so far
    bool bSettingsUsable = true;
    bool bWorkSettled = false;
    // The saved sort mode and sphere, waiting for the start-up's load; -1 once applied.
    int restoredSortMode = -1;
    bool bRestoredSphere = false;
    QString treeScrollTarget; // held in sight of the tree; empty once the user takes over

    QAction *exitAction = nullptr;
    QAction *openFolderAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *backgroundColorAction = nullptr;
    QAction *sphereAction = nullptr;
    QAction *planeAction = nullptr;
    QAction *zoomInAction = nullptr;
    QAction *zoomOutAction = nullptr;
    QAction *sortByNameAction = nullptr;
    QAction *sortByColorAction = nullptr;
    QAction *sortBySizeAction = nullptr;
    QAction *sortByDateAction = nullptr;
    QAction *sortByDateTakenAction = nullptr;
    QAction *resetVisualizationAction = nullptr;
    QAction *resetZoomAction = nullptr;
    QAction *previewOnMouseOverAction = nullptr;
    QAction *highResPreviewAction = nullptr;
    QAction *resortAction = nullptr;
    QAction *zoomInWithWheelUpAction = nullptr;
    QAction *showRawBesideJpegAction = nullptr;
    QAction *findDuplicatesAction = nullptr;

    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *recentFoldersMenu = nullptr;
    QMenu *viewMenu = nullptr;
    QMenu *optionsMenu = nullptr;
    QMenu *infoMenu = nullptr;

    QActionGroup *sortByGroup = nullptr;
    QActionGroup *planeOrSphereGroup = nullptr;

    QVector<ImageViewer *> viewers;
    // Opened viewers kept centred while they size themselves, until first touched.
    QSet<ImageViewer *> viewersToCentre;

    ColorChooser colorChooser;
    FolderChooser folderChooser;
    // Sorted folder combinations, the last loaded first.
    QList<QStringList> recentFolders;
    static constexpr int maxRecentFolders = 10;
};

#endif
