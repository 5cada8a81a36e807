/*
 * Loads folder combinations picked in a dialog or from a menu of recent ones. Both routes end in
 * loadFolders, which replaces the tree's selection and starts the load. The recent list keeps the
 * newest combination first, and the menu is rebuilt from it after a change. The list is saved and
 * read back through a settings array inside whatever group the caller has open.
 */
#include "app/velumomainwindow.h"

#include "view/velumowidget.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSettings>

#include <algorithm>

// The File menu's folders: Open Folder... through the desktop's folder
// dialog, and the folder combinations loaded last.

namespace {

QString askFolderWithDialog(const QString &start, QWidget *parent)
{
    return QFileDialog::getExistingDirectory(parent, velumoMainWindow::tr("Open Folder"), start);
}

} // namespace

velumoMainWindow::FolderChooser velumoMainWindow::defaultFolderChooser()
{
    return askFolderWithDialog;
}

void velumoMainWindow::setFolderChooser(FolderChooser chooser)
{
    // An empty chooser restores the desktop dialog, so openFolderActionTriggered can call
    // folderChooser unchecked.
    folderChooser = chooser ? std::move(chooser) : FolderChooser(askFolderWithDialog);
}

void velumoMainWindow::openFolderActionTriggered()
{
    const QSet<QString> loadedSet = sortWidget->loadedFolders();
    QStringList loaded(loadedSet.cbegin(), loadedSet.cend());
    // A set has no fixed order; sorting makes the dialog start at the same folder each time, /a
    // when /b and /a are loaded.
    loaded.sort();
    const QString start = loaded.isEmpty() ? QDir::homePath() : loaded.first();
    const QString chosen = folderChooser(start, this);
    if (chosen.isEmpty())
        return;
    loadFolders({QDir(chosen).canonicalPath()});
}

void velumoMainWindow::loadFolders(const QStringList &folders)
{
    // chooseFolders only adds to the selection, so folders selected earlier would be loaded too.
    treeSelection->clearSelection();
    if (!chooseFolders(folders))
        return;
    // first() is valid here: chooseFolders returns false for an empty list.
    scrollTreeTo(folders.first());
    sortWidget->load();
}

void velumoMainWindow::rememberLoadedFolders()
{
    const QSet<QString> loadedSet = sortWidget->loadedFolders();
    QStringList loaded(loadedSet.cbegin(), loadedSet.cend());
    if (loaded.isEmpty())
        return;
    // Lists compare by order, so sorting makes the same set of folders equal to its earlier entry.
    loaded.sort();
    if (!recentFolders.isEmpty() && recentFolders.first() == loaded)
        return;
    // Moves a known combination to the front instead of listing it twice: A, B, C becomes C, A, B
    // once C is loaded.
    recentFolders.removeAll(loaded);
    recentFolders.prepend(loaded);
    while (recentFolders.size() > maxRecentFolders)
        recentFolders.removeLast();
    updateRecentFoldersMenu();
}

void velumoMainWindow::updateRecentFoldersMenu()
{
    recentFoldersMenu->clear();
    for (const QStringList &folders : std::as_const(recentFolders)) {
        // Ampersands would turn into mnemonics.
        QString text = folders.join(QStringLiteral("; "));
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = recentFoldersMenu->addAction(text);
        connect(action, &QAction::triggered, this, [this, folders] { loadFolders(folders); });
    }
    recentFoldersMenu->setEnabled(!recentFolders.isEmpty());
}

void velumoMainWindow::readRecentFolders(QSettings &settings)
{
    recentFolders.clear();
    // A damaged count must not make the start-up walk millions of entries.
    const int count = std::min(settings.beginReadArray(QStringLiteral("recentFolders")), maxRecentFolders);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        QStringList folders = settings.value(QStringLiteral("folders")).toStringList();
        folders.removeAll(QString());
        if (!folders.isEmpty() && !recentFolders.contains(folders))
            recentFolders << folders;
    }
    settings.endArray();
    updateRecentFoldersMenu();
}

void velumoMainWindow::writeRecentFolders(QSettings &settings) const
{
    // The explicit size is stored even when it is 0, so leftover entries beyond it are not read
    // back.
    settings.beginWriteArray(QStringLiteral("recentFolders"), int(recentFolders.size()));
    for (int i = 0; i < recentFolders.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("folders"), recentFolders.at(i));
    }
    settings.endArray();
}
