/*
 * Drives a folder tree with synthetic mouse and key events and checks which rows stay selected and
 * what fileClicked carries. A fresh temporary folder, model and tree are built before each test
 * run, data rows included, and deleted after it, so no selection or preview carries over. Tests
 * name entries by file name, which is turned into a model index and then into a mouse position.
 * Where signals are counted, the spies are made after the preparatory clicks, so the counts cover
 * only the step under test.
 */
#include "app/vltreeview.h"

#include <QDir>
#include <QFileSystemModel>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The tree alone, over a model rooted in a temporary folder:
//   root/a, root/b, root/c (folders), root/photo.png, root/SHOUT.PNG, root/notes.txt
class tst_VLTreeView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsImageFilesWhateverTheCase();
    void clicks_data();
    void clicks();
    void fileClickKeepsSelectionAndLeavingClearsPreview();
    void arrowKeyOntoFilePreviewsIt();
    void rightClickOffersNoMenu();

private:
    QModelIndex indexOf(const QString &name) const { return model->index(dir->filePath(name)); }
    void click(const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QStringList selectedNames() const;
    QStringList namesInRoot() const;

    QTemporaryDir *dir = nullptr;
    QFileSystemModel *model = nullptr;
    VLTreeView *tree = nullptr;
};

void tst_VLTreeView::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    QDir root(dir->path());
    for (const char *name : {"a", "b", "c"})
        QVERIFY(root.mkdir(QString::fromLatin1(name)));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(dir->filePath("photo.png")));
    // The name filters below are written in lower case, so this upper-case suffix shows whether
    // matching ignores case.
    QVERIFY(picture.save(dir->filePath("SHOUT.PNG"), "PNG"));
    QFile text(dir->filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();

    model = new QFileSystemModel;
    model->setReadOnly(true);
    model->setResolveSymlinks(true);
    model->setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    model->setNameFilters({"*.jpg", "*.png"});
    // Entries that fail the name filters are hidden instead of greyed out, so notes.txt gets no
    // row. Folders need not match the filters, because AllDirs exempts them.
    model->setNameFilterDisables(false);
    model->setRootPath(dir->path());

    tree = new VLTreeView;
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setModel(model);
    tree->setRootIndex(model->index(dir->path()));
    tree->resize(300, 400);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree));
    // The model reads the folder on a background thread, so its rows arrive after setRootPath has
    // returned. Clicks need those rows in place, hence the retry until the whole list is there in
    // order.
    QTRY_COMPARE(namesInRoot(), QStringList({"a", "b", "c", "photo.png", "SHOUT.PNG"}));
}

void tst_VLTreeView::cleanup()
{
    // The tree goes before the model it shows, and the folder last, since deleting it also removes
    // the files on disk that the model watches.
    delete tree;
    delete model;
    delete dir;
}

void tst_VLTreeView::click(const QString &name, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = indexOf(name);
    QVERIFY(index.isValid());
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the tree
    // itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, tree->visualRect(index).center());
}

QStringList tst_VLTreeView::selectedNames() const
{
    QStringList names;
    for (const QModelIndex &index : tree->selectionModel()->selectedRows())
        names << model->fileName(index);
    // Selected rows need not come in name order; sorting lets the tests compare plain lists.
    names.sort();
    return names;
}

QStringList tst_VLTreeView::namesInRoot() const
{
    QStringList names;
    const QModelIndex root = tree->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        names << model->fileName(model->index(row, 0, root));
    return names;
}

void tst_VLTreeView::listsImageFilesWhateverTheCase()
{
    // Folders first, then the images, whatever the case of their extension; notes.txt stays out.
    QCOMPARE(namesInRoot(), QStringList({"a", "b", "c", "photo.png", "SHOUT.PNG"}));
}

void tst_VLTreeView::clicks_data()
{
    QTest::addColumn<QStringList>("plainThenCtrl");
    QTest::addColumn<QStringList>("selected");
    // The first name is a plain click, every further one a Ctrl+click.
    QTest::newRow("plain click chooses one folder") << QStringList({"a"}) << QStringList({"a"});
    // An "@" marks a further plain click: a, Ctrl+b, then plain c leaves only c.
    QTest::newRow("plain click replaces the choice")
        << QStringList({"a", "b", "@c"}) << QStringList({"c"});
    QTest::newRow("ctrl click adds") << QStringList({"a", "b"}) << QStringList({"a", "b"});
    // Ctrl+clicks on b and c build up a, b, c; the second one on b takes it out again.
    QTest::newRow("ctrl click on a chosen folder removes it")
        << QStringList({"a", "b", "c", "b"}) << QStringList({"a", "c"});
}

void tst_VLTreeView::clicks()
{
    QFETCH(QStringList, plainThenCtrl);
    QFETCH(QStringList, selected);
    QSignalSpy previews(tree, &VLTreeView::fileClicked);
    for (int i = 0; i < plainThenCtrl.size(); ++i) {
        QString name = plainThenCtrl.at(i);
        const bool bPlain = i == 0 || name.startsWith('@');
        // The mark must go before the lookup, as no entry has it in its name.
        name.remove('@');
        click(name, bPlain ? Qt::NoModifier : Qt::ControlModifier);
    }
    QCOMPARE(selectedNames(), selected);
    // A folder click clears the preview.
    QVERIFY(!previews.isEmpty());
    QVERIFY(previews.last().at(0).value<QFileInfo>().filePath().isEmpty());
}

void tst_VLTreeView::fileClickKeepsSelectionAndLeavingClearsPreview()
{
    click("a");
    click("b", Qt::ControlModifier);
    QSignalSpy previews(tree, &VLTreeView::fileClicked);
    QSignalSpy selectionChanges(tree->selectionModel(), &QItemSelectionModel::selectionChanged);

    click("photo.png");
    QCOMPARE(selectedNames(), QStringList({"a", "b"}));
    // Stricter than comparing names: a selection cleared and then restored would pass the line
    // above but fail here.
    QCOMPARE(selectionChanges.count(), 0);
    QCOMPARE(previews.count(), 1);
    QCOMPARE(previews.at(0).at(0).value<QFileInfo>().absoluteFilePath(), dir->filePath("photo.png"));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tree, &leave);
    QCOMPARE(previews.count(), 2);
    QVERIFY(previews.at(1).at(0).value<QFileInfo>().filePath().isEmpty());

    // Leaving again without a new file click says nothing.
    QApplication::sendEvent(tree, &leave);
    QCOMPARE(previews.count(), 2);
}

void tst_VLTreeView::arrowKeyOntoFilePreviewsIt()
{
    // c is the last folder, so Down lands on the row after it, photo.png. The selection must stay
    // on c although the key moved on to a file.
    click("c");
    QSignalSpy previews(tree, &VLTreeView::fileClicked);
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(selectedNames(), QStringList({"c"}));
    QCOMPARE(previews.count(), 1);
    QCOMPARE(previews.at(0).at(0).value<QFileInfo>().fileName(), QStringLiteral("photo.png"));
}

void tst_VLTreeView::rightClickOffersNoMenu()
{
    // Unlike NoContextMenu, this policy also keeps the request from being passed on to the parent
    // widget.
    QCOMPARE(tree->contextMenuPolicy(), Qt::PreventContextMenu);
}

QTEST_MAIN(tst_VLTreeView)
#include "tst_vltreeview.moc"
