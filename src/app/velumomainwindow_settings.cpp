#include "app/velumomainwindow.h"

#include "app/commandline.h"
#include "app/vltreeview.h"
#include "view/velumowidget.h"
#include "viewers/imageviewer.h"
#include "viewers/previewcanvas.h"

#include <QAction>
#include <QEvent>
#include <QDir>
#include <QCoreApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

// The settings read at construction and written at close, and the folders
// chosen in the tree at start-up.

namespace {

const QColor defaultBackground(64, 64, 64);

// Where the toolkit's native store keeps the settings on Linux.
QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
           + QCoreApplication::applicationName() + QStringLiteral(".conf");
}

// Reading a FIFO or a device would block the start-up for ever; a file that
// does not exist yet is fine, the first close writes it.
bool isUsableSettingsFile(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

} // namespace

void velumoMainWindow::readSettings(const QStringList &startFolders)
{
    const QString path = settingsFilePath();
    bSettingsUsable = isUsableSettingsFile(path);
    if (!bSettingsUsable) {
        qWarning("%s", qPrintable(commandLine::oneLine(
                           QStringLiteral("velumo: settings not read, starting with defaults: "
                                          "not a regular file: ")
                           + path)));
        // An empty store that is never written stands in for the file.
        QSettings defaults(QString(), QSettings::IniFormat);
        readSettings(defaults, startFolders);
        return;
    }
    QSettings settings;
    readSettings(settings, startFolders);
}

void velumoMainWindow::readSettings(QSettings &settings, const QStringList &startFolders)
{
    settings.beginGroup(QStringLiteral("MainWindow"));
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) {
        // A first start fills most of the screen it opens on, centred.
        const QRect available = screen()->availableGeometry();
        const QSize windowSize = available.size() * 0.8;
        resize(windowSize);
        const QPoint centred = available.center() - QPoint(windowSize.width() / 2, windowSize.height() / 2);
        const QVariant savedPos = settings.value(QStringLiteral("windowPos"));
        move(savedPos.typeId() == QMetaType::QPoint ? savedPos.toPoint() : centred);
    }
    restoreState(settings.value(QStringLiteral("state")).toByteArray(), 0);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Velumo"));
    const QColor background =
        settings.value(QStringLiteral("bgColor"), defaultBackground).value<QColor>();
    sortWidget->setBackgroundColor(background);
    previewCanvas->setBackgroundColor(background);

    // Setting the check emits toggled only on a change; the explicit call with
    // the returned value makes sure the receiver holds it in every case.
    auto restoreCheck = [&settings](QAction *action, const QString &key) {
        action->setChecked(settings.value(key, false).toBool());
        return action->isChecked();
    };
    sortWidget->enablePreviewOnMouseOver(
        restoreCheck(previewOnMouseOverAction, QStringLiteral("previewOnMouseOver")));
    previewCanvas->enableHighResPreview(
        restoreCheck(highResPreviewAction, QStringLiteral("highResPreview")));
    sortWidget->enableResortOnHideMoveDelete(
        restoreCheck(resortAction, QStringLiteral("resortOnHideMoveDelete")));
    sortWidget->enableZoomInWithWheelUp(
        restoreCheck(zoomInWithWheelUpAction, QStringLiteral("zoomInWithWheelUp")));
    sortWidget->showRawBesideJpeg(
        restoreCheck(showRawBesideJpegAction, QStringLiteral("showRawBesideJpeg")));

    // Applied once the start-up's load is ready: the load itself decides the
    // arrangement it shows first.
    const int savedMode = settings.value(QStringLiteral("sortMode"), -1).toInt();
    if (savedMode >= velumoWidget::sortByName && savedMode <= velumoWidget::sortByDateTaken) {
        restoredSortMode = savedMode;
        bRestoredSphere = settings.value(QStringLiteral("sphere"), false).toBool();
    }

    readRecentFolders(settings);

    QStringList folders = startFolders;
    if (folders.isEmpty()) {
        // A damaged count (say two billion) must not make the start-up walk that
        // many missing keys; there cannot be more folders than keys in the group.
        const int numFolders = std::min(settings.value(QStringLiteral("numFolders"), 0).toInt(),
                                        int(settings.childKeys().size()));
        for (int i = 0; i < numFolders; ++i)
            folders << settings.value(QStringLiteral("folder") + QString::number(i)).toString();
    }
    if (chooseFolders(folders)) {
        if (!startFolders.isEmpty())
            scrollTreeTo(startFolders.first());
        sortWidget->load();
    } else {
        restoredSortMode = -1;
        showHomeFolder();
    }
    settings.endGroup();
}

void velumoMainWindow::applyRestoredArrangement()
{
    if (restoredSortMode < 0 || sortWidget->workState() != velumoWidget::ready)
        return;
    const int mode = restoredSortMode;
    restoredSortMode = -1;
    if (mode != velumoWidget::sortByColor) {
        sortWidget->enableSphere(false, false);
        sortWidget->setSortMode(mode, true);
    } else if (bRestoredSphere && sphereAction->isEnabled()) {
        sortWidget->enableSphere(true, true);
    }
    syncPlaneOrSphereActions();
}

bool velumoMainWindow::chooseFolders(const QStringList &folders)
{
    // Every folder's row first, which adds the rows the model has not listed
    // yet; then the rows of each parent are walked once and selected in one
    // step. Asked by path again, the model would search the parent's rows for
    // each folder; selected one by one, each selection would be compared with
    // all before it and each row added would move every selected one.
    QHash<QPersistentModelIndex, QSet<QString>> wantedByParent;
    for (const QString &path : folders) {
        if (path.isEmpty())
            continue;
        // Folders deleted since they were saved have no index and are skipped.
        const QModelIndex index = dirModel.index(path);
        if (index.isValid())
            wantedByParent[QPersistentModelIndex(index.parent())].insert(dirModel.filePath(index));
    }
    QItemSelection selection;
    QSet<QModelIndex> expanded;
    for (auto it = wantedByParent.cbegin(); it != wantedByParent.cend(); ++it) {
        const QModelIndex parent = it.key();
        for (QModelIndex ancestor = parent; ancestor.isValid() && !expanded.contains(ancestor);
             ancestor = ancestor.parent()) {
            treeView->expand(ancestor);
            expanded.insert(ancestor);
        }
        const int rows = dirModel.rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = dirModel.index(row, 0, parent);
            if (it.value().contains(dirModel.filePath(index)))
                selection.select(index, index);
        }
    }
    if (selection.isEmpty())
        return false;
    treeSelection->select(selection, QItemSelectionModel::Select);
    return true;
}

void velumoMainWindow::showHomeFolder()
{
    // A collapsed "/" is no place to start on Linux; the pictures live at home.
    const QModelIndex home = dirModel.index(QDir::homePath());
    if (!home.isValid())
        return;
    for (QModelIndex index = home; index.isValid(); index = index.parent())
        treeView->expand(index);
    scrollTreeTo(QDir::homePath());
}

void velumoMainWindow::scrollTreeTo(const QString &path)
{
    treeScrollTarget = path;
    keepTreeScrolled();
}

void velumoMainWindow::keepTreeScrolled()
{
    if (treeScrollTarget.isEmpty())
        return;
    const QModelIndex index = dirModel.index(treeScrollTarget);
    if (index.isValid())
        treeView->scrollTo(index, QAbstractItemView::PositionAtTop);
}

bool velumoMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A viewer sizes itself to its picture when it shows or when the picture
    // arrives; it is kept centred through that until the user first touches it.
    if (auto *viewer = qobject_cast<ImageViewer *>(watched); viewer && viewersToCentre.contains(viewer)) {
        switch (event->type()) {
        case QEvent::Resize:
            centreViewer(viewer);
            break;
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::Wheel:
            viewersToCentre.remove(viewer);
            break;
        default:
            break;
        }
        return false;
    }
    // The user's first touch of the tree ends the start-up's hold on its scrolling.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
        treeScrollTarget.clear();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void velumoMainWindow::writeSettings()
{
    // What stands where the file should be is not ours to replace.
    if (!bSettingsUsable)
        return;
    QSettings settings;

    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("windowPos"), pos());
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Velumo"));
    settings.setValue(QStringLiteral("bgColor"), sortWidget->backgroundColor);
    settings.setValue(QStringLiteral("imageSpace"), sortWidget->imageSpacing);
    settings.setValue(QStringLiteral("previewOnMouseOver"), previewOnMouseOverAction->isChecked());
    settings.setValue(QStringLiteral("highResPreview"), highResPreviewAction->isChecked());
    settings.setValue(QStringLiteral("resortOnHideMoveDelete"), resortAction->isChecked());
    settings.setValue(QStringLiteral("zoomInWithWheelUp"), zoomInWithWheelUpAction->isChecked());
    settings.setValue(QStringLiteral("showRawBesideJpeg"), showRawBesideJpegAction->isChecked());
    // Until the start-up's load is ready, what was read is still what the user chose.
    settings.setValue(QStringLiteral("sortMode"),
                      restoredSortMode >= 0 ? restoredSortMode : sortWidget->currentSortMode);
    settings.setValue(QStringLiteral("sphere"),
                      restoredSortMode >= 0 ? bRestoredSphere : sortWidget->bSphere);
    writeRecentFolders(settings);
    const QSet<QString> loaded = sortWidget->loadedFolders();
    settings.setValue(QStringLiteral("numFolders"), unsigned(loaded.size()));
    int i = 0;
    for (const QString &folder : loaded)
        settings.setValue(QStringLiteral("folder") + QString::number(i++), folder);
    settings.endGroup();
    // A store that cannot be written (read-only file, full disk) is not a
    // reason to keep the window open; the settings of this run are then lost.
    settings.sync();
}
