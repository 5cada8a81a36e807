#ifndef VELUMO_TESTS_APP_WINDOWFIXTURE_H
#define VELUMO_TESTS_APP_WINDOWFIXTURE_H

#include "app/velumomainwindow.h"
#include "app/vltreeview.h"
#include "view/velumowidget.h"

#include <QFileSystemModel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace apptest {

// A shown main window with its caches in a temporary folder of its own and
// the settings cleared first, and the parts the window tests reach.
struct windowFixture
{
    QTemporaryDir *dir = nullptr;
    velumoMainWindow *window = nullptr;
    velumoWidget *view = nullptr;
    VLTreeView *tree = nullptr;
    QFileSystemModel *model = nullptr;

    // False when a part is missing or the window was never shown.
    bool open()
    {
        QSettings().clear();
        dir = new QTemporaryDir;
        if (!dir->isValid())
            return false;
        window = new velumoMainWindow(nullptr, dir->filePath(QStringLiteral("caches")));
        view = window->findChild<velumoWidget *>(QStringLiteral("sortWidget"));
        tree = window->findChild<VLTreeView *>(QStringLiteral("treeView"));
        model = tree ? qobject_cast<QFileSystemModel *>(tree->model()) : nullptr;
        if (!view || !model)
            return false;
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }

    void close()
    {
        delete window;
        window = nullptr;
        delete dir;
        dir = nullptr;
    }
};

} // namespace apptest

#endif
