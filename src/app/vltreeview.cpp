#include "app/vltreeview.h"

#include <QEvent>
#include <QFileSystemModel>

VLTreeView::VLTreeView(QWidget *parent) : QTreeView(parent)
{
    // Swallow the right-click here, so that neither the dock nor the window offers a menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

VLTreeView::~VLTreeView() = default;

QFileInfo VLTreeView::fileInfoAt(const QModelIndex &index) const
{
    if (const auto *fsModel = qobject_cast<const QFileSystemModel *>(model()))
        return fsModel->fileInfo(index);
    return QFileInfo();
}

void VLTreeView::enterEvent(QEnterEvent *event)
{
    bFilePreviewed = false;
    QTreeView::enterEvent(event);
}

void VLTreeView::leaveEvent(QEvent *event)
{
    if (bFilePreviewed)
        emit fileClicked(QFileInfo());
    bFilePreviewed = false;
    QTreeView::leaveEvent(event);
}

QItemSelectionModel::SelectionFlags VLTreeView::selectionCommand(const QModelIndex &index,
                                                                 const QEvent *event) const
{
    if (!index.isValid())
        return QTreeView::selectionCommand(index, event);

    // The base view asks again on the release of the same click; answering
    // without a second signal spares the preview a second full decode.
    const bool bRepeat = event && event->type() == QEvent::MouseButtonRelease;
    auto *self = const_cast<VLTreeView *>(this);

    const QFileInfo info = fileInfoAt(index);
    if (info.isDir()) {
        if (!bRepeat)
            emit self->fileClicked(QFileInfo());
        bFilePreviewed = false;
        return QTreeView::selectionCommand(index, event);
    }

    if (!bRepeat)
        emit self->fileClicked(info);
    bFilePreviewed = true;
    return QItemSelectionModel::NoUpdate;
}

void VLTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    emit selectionChangedSignal(selected, deselected);
}
