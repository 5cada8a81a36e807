#ifndef VELUMO_APP_VLTREEVIEW_H
#define VELUMO_APP_VLTREEVIEW_H

#include <QFileInfo>
#include <QItemSelection>
#include <QTreeView>

// The explorer tree. Selecting folders is left to the base view's extended
// selection; a click (or arrow key) onto a file only previews it through
// fileClicked and leaves the folder selection untouched. Expects a
// QFileSystemModel as its model. GUI thread only.
class VLTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit VLTreeView(QWidget *parent = nullptr);
    ~VLTreeView() override;

signals:
    void selectionChangedSignal(const QItemSelection &selected, const QItemSelection &deselected);
    // An empty file information clears the preview.
    void fileClicked(const QFileInfo &file);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

protected slots:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    QFileInfo fileInfoAt(const QModelIndex &index) const;

    // The preview shows a file because it was clicked here; leaving the tree clears it.
    // Changed from the const selectionCommand, hence mutable.
    mutable bool bFilePreviewed = false;
};

#endif
