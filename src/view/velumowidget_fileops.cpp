#include "view/velumowidget.h"

#include <QFileInfo>

// The context menu's file operations, carried out by the file-operations
// controller; the view follows a removal with its signals and the resort or
// repaint.

void velumoWidget::setDesktopBridge(std::unique_ptr<desktopBridge> bridge)
{
    files.setDesktopBridge(std::move(bridge));
}

void velumoWidget::finishRemoval(const std::optional<fileOpsController::removal> &result)
{
    if (!result)
        return;
    reportSelection();
    if (result->filesDone > 0) {
        emit fileSystemChanged();
        emit imageClicked(QFileInfo());
    }
    if (bResortOnHideMoveDelete)
        resort();
    else
        repaint();
}

void velumoWidget::openSelected()
{
    files.openSelected();
}

void velumoWidget::copySelected()
{
    files.copySelected();
}

void velumoWidget::moveSelected()
{
    finishRemoval(files.moveSelected());
}

void velumoWidget::deleteSelected()
{
    finishRemoval(files.deleteSelected());
}

void velumoWidget::trashSelected()
{
    finishRemoval(files.trashSelected());
}

void velumoWidget::copySelectedToClipboard()
{
    files.copySelectedToClipboard();
}
