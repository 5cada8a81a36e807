#include "app/velumomainwindow.h"

#include "app/vltreeview.h"
#include "view/velumowidget.h"
#include "viewers/previewcanvas.h"

#include <QAction>
#include <QEvent>
#include <QDir>
#include <QSettings>

#include <algorithm>

// The settings read at construction and written at close, and the folders
// chosen in the tree at start-up.

namespace {

const QColor defaultBackground(64, 64, 64);

} // namespace

void velumoMainWindow::readSettings(const QStringList &startFolders)
{
    QSettings settings;

    settings.beginGroup(QStringLiteral("MainWindow"));
    move(settings.value(QStringLiteral("windowPos"), QPoint(100, 100)).toPoint());
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(800, 600);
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
        showHomeFolder();
    }
    settings.endGroup();
}

bool velumoMainWindow::chooseFolders(const QStringList &folders)
{
    bool bChosen = false;
    for (const QString &path : folders) {
        if (path.isEmpty())
            continue;
        // Folders deleted since they were saved have no index and are skipped.
        const QModelIndex index = dirModel.index(path);
        if (!index.isValid())
            continue;
        for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent())
            treeView->expand(ancestor);
        treeSelection->select(index, QItemSelectionModel::Select);
        bChosen = true;
    }
    return bChosen;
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
