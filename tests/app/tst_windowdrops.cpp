/*
 * Sends hand-built drag, drop and mouse events to a complete main window and checks what is
 * accepted, loaded and selected in the folder tree. Short names in the data rows become URLs in a
 * QMimeData, which is then sent to the sorting view as a drag enter, followed by a drop where
 * loading is tested. Loading goes on after the drop event returns, so the tests wait for the view
 * to be ready before they count images. The last test goes the other way and drags a loaded
 * picture out of the preview. The window fixture is opened before and closed after each run.
 */
#include "apptesthelpers.h"
#include "windowfixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "pipeline/imageentry.h"
#include "viewers/previewcanvas.h"
#include <QtTest>

// Folders and images dropped on the main window from another program are
// chosen and loaded as the command line's are; anything else is refused.
class tst_windowDrops : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dragEnterTakesFoldersAndImagesOnly_data();
    void dragEnterTakesFoldersAndImagesOnly();
    void dropLoadsAsTheCommandLine_data();
    void dropLoadsAsTheCommandLine();
    void refusedDropLoadsNothing_data();
    void refusedDropLoadsNothing();
    void previewMovedOutRemovesItsEntry();

private:
    apptest::windowFixture fixture;
    // Folders "a" and "b" with two pictures each, "notes.txt", and the URLs
    // named in a row: a, b, a/jpg, a/png, b/jpg, notes, missing, web.
    QUrl urlFor(const QString &name) const;
    QString canonical(const QString &name) const;
    // The caller owns the result; the events only point to it, so it has to outlive them.
    QMimeData *dataFor(const QStringList &names) const;
    // A drag entering the sorting view, then its drop there, as the toolkit
    // sends them; whether the drop was taken, with its action.
    bool dropOnView(const QMimeData *data, Qt::DropAction &action);
};

bool tst_windowDrops::dropOnView(const QMimeData *data, Qt::DropAction &action)
{
    // Both actions are offered, so the receiver has a choice to make. The tests expect copy,
    // because a move would tell the source that it may delete its files.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(50, 50), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fixture.view, &enter);
    // A drop comes with the release of the button, so none is held any more, unlike in the enter
    // event above.
    QDropEvent drop(QPointF(50, 50), offered, data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(fixture.view, &drop);
    // Read only after delivery, since handling the event is what settles the action.
    action = drop.dropAction();
    return drop.isAccepted();
}

void tst_windowDrops::init()
{
    // Has to come first: the paths below are taken from the fixture's folder.
    QVERIFY(fixture.open());
    // The image counts in the data rows rest on two pictures per folder: 2 for one folder, 4 for
    // both.
    QVERIFY(apptest::writePictures(fixture.dir->filePath(QStringLiteral("a")), 2));
    QVERIFY(apptest::writePictures(fixture.dir->filePath(QStringLiteral("b")), 2));
    // A real file with content, so that its refusal is due to its kind and not to its absence.
    QFile notes(fixture.dir->filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a picture\n") > 0);
}

void tst_windowDrops::cleanup()
{
    fixture.close();
}

QString tst_windowDrops::canonical(const QString &name) const
{
    // Symbolic links are resolved, so the comparison with the loaded folders also holds where the
    // temporary folder is itself reached through a link.
    return QDir(fixture.dir->filePath(name)).canonicalPath();
}

QUrl tst_windowDrops::urlFor(const QString &name) const
{
    // A name that is not in this table gives the temporary folder itself and no error, so a new
    // data row may need an entry here. "missing" has a picture's suffix but no file behind it,
    // which tests that the suffix alone is not enough.
    static const QHash<QString, QString> files{{QStringLiteral("a"), QStringLiteral("a")},
                                               {QStringLiteral("b"), QStringLiteral("b")},
                                               {QStringLiteral("a/jpg"), QStringLiteral("a/picture00.jpg")},
                                               {QStringLiteral("a/png"), QStringLiteral("a/picture01.png")},
                                               {QStringLiteral("b/jpg"), QStringLiteral("b/picture00.jpg")},
                                               {QStringLiteral("notes"), QStringLiteral("notes.txt")},
                                               {QStringLiteral("missing"), QStringLiteral("a/gone.jpg")}};
    if (name == QLatin1String("web"))
        return QUrl(QStringLiteral("https://example.org/picture.jpg"));
    return QUrl::fromLocalFile(fixture.dir->filePath(files.value(name)));
}

QMimeData *tst_windowDrops::dataFor(const QStringList &names) const
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &name : names)
        urls << urlFor(name);
    // An empty list stands for a drag that carries no URLs at all, only text.
    if (names.isEmpty())
        data->setText(QStringLiteral("some text"));
    else
        data->setUrls(urls);
    return data;
}

void tst_windowDrops::dragEnterTakesFoldersAndImagesOnly_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("bTaken");

    const int copyOrMove = int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("a folder") << QStringList{"a"} << copyOrMove << true;
    QTest::newRow("an image file") << QStringList{"a/png"} << copyOrMove << true;
    // One usable URL is enough, even when an unusable one comes before it.
    QTest::newRow("a folder and a web address") << QStringList{"web", "b"} << copyOrMove << true;
    QTest::newRow("a text file") << QStringList{"notes"} << copyOrMove << false;
    QTest::newRow("a missing image") << QStringList{"missing"} << copyOrMove << false;
    QTest::newRow("a web address") << QStringList{"web"} << copyOrMove << false;
    QTest::newRow("text without URLs") << QStringList{} << copyOrMove << false;
    // The same folder is taken in the first row; here copy is not on offer, so the offer and not
    // the content decides.
    QTest::newRow("a folder offered only to move") << QStringList{"a"} << int(Qt::MoveAction) << false;
}

void tst_windowDrops::dragEnterTakesFoldersAndImagesOnly()
{
    QFETCH(QStringList, names);
    QFETCH(int, offered);
    QFETCH(bool, bTaken);
    std::unique_ptr<QMimeData> data(dataFor(names));
    // Sent to the sorting view, as the pointer would be over it: the window takes it.
    QDragEnterEvent enter(QPoint(50, 50), Qt::DropActions(offered), data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fixture.view, &enter);
    QCOMPARE(enter.isAccepted(), bTaken);
    // The action matters only for a drag that was taken.
    if (bTaken)
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
}

void tst_windowDrops::dropLoadsAsTheCommandLine_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<int>("images");

    QTest::newRow("a folder") << QStringList{"a"} << QStringList{"a"} << 2;
    // The loaded folders are compared as a set, so the order of the dropped URLs does not matter.
    QTest::newRow("two folders") << QStringList{"b", "a"} << QStringList{"a", "b"} << 4;
    QTest::newRow("an image chooses its folder") << QStringList{"b/jpg"} << QStringList{"b"} << 2;
    // Both images lie in a, which must be loaded once: 2 images, not 4.
    QTest::newRow("two images of one folder") << QStringList{"a/png", "a/jpg"} << QStringList{"a"} << 2;
    QTest::newRow("images of two folders") << QStringList{"a/jpg", "b/jpg"} << QStringList{"a", "b"} << 4;
    // As a is dropped as a folder, the image from b does not bring in its own folder: 2 images,
    // not 4.
    QTest::newRow("a folder given wins over an image") << QStringList{"b/jpg", "a"} << QStringList{"a"} << 2;
    QTest::newRow("other URLs are passed over") << QStringList{"web", "notes", "a/jpg"} << QStringList{"a"} << 2;
}

void tst_windowDrops::dropLoadsAsTheCommandLine()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, loaded);
    QFETCH(int, images);
    QSet<QString> expected;
    for (const QString &name : loaded)
        expected << canonical(name);
    std::unique_ptr<QMimeData> data(dataFor(names));
    Qt::DropAction action = Qt::IgnoreAction;
    QVERIFY(dropOnView(data.get(), action));
    QCOMPARE(action, Qt::CopyAction);
    // Both conditions are needed, since a ready state alone would not tell which folders were
    // loaded.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.view->workState() == velumoWidget::ready
                                 && fixture.view->loadedFolders() == expected,
                             20000);
    QCOMPARE(fixture.view->loadedImageCount(), images);
    // The tree must show the same choice as the view, as if the folders had been clicked there.
    for (const QString &folder : std::as_const(expected))
        QVERIFY(fixture.tree->selectionModel()->isSelected(fixture.model->index(folder)));
}

void tst_windowDrops::refusedDropLoadsNothing_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("a text file") << QStringList{"notes"};
    QTest::newRow("a web address") << QStringList{"web"};
    QTest::newRow("a missing image") << QStringList{"missing"};
    QTest::newRow("text without URLs") << QStringList{};
}

void tst_windowDrops::refusedDropLoadsNothing()
{
    QFETCH(QStringList, names);
    std::unique_ptr<QMimeData> data(dataFor(names));
    Qt::DropAction action = Qt::IgnoreAction;
    QVERIFY(!dropOnView(data.get(), action));
    // A taken drop would have queued its load by now.
    QCoreApplication::processEvents();
    // Checks both ends: no folder reached the worker and none was chosen in the tree.
    QCOMPARE(fixture.view->worker.folderSet.folderCount(), 0);
    QVERIFY(!fixture.tree->selectionModel()->hasSelection());
}

void tst_windowDrops::previewMovedOutRemovesItsEntry()
{
    std::unique_ptr<QMimeData> data(dataFor({QStringLiteral("a")}));
    Qt::DropAction action = Qt::IgnoreAction;
    QVERIFY(dropOnView(data.get(), action));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.view->workState() == velumoWidget::ready
                                 && fixture.view->loadedImageCount() == 2,
                             20000);
    auto *preview = fixture.window->findChild<PreviewCanvas *>(QStringLiteral("previewCanvas"));
    QVERIFY(preview);
    // Taken while the file still exists, because canonicalFilePath gives an empty string for a
    // missing one.
    const QString path = QFileInfo(urlFor(QStringLiteral("a/jpg")).toLocalFile()).canonicalFilePath();
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Takes the place of a real drag, which would wait for a pointer and a receiving program. It
    // does what a receiver does on a move and reports MoveAction only if the rename worked. It
    // refers to path and elsewhere by reference, so both must live until the drag is over.
    preview->setDragRunner([&](QObject *, std::unique_ptr<QMimeData>, const QPixmap &) {
        return QFile::rename(path, elsewhere.filePath(QStringLiteral("moved.jpg"))) ? Qt::MoveAction
                                                                                   : Qt::IgnoreAction;
    });
    fixture.window->openInPreview(QFileInfo(path));
    // The press point below comes from targetRect, so the picture has to be decoded and laid out
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isDecoding() && !preview->targetRect().isEmpty(), 20000);

    const QPoint at = preview->targetRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), QPointF(preview->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(preview, &press);
    // Goes 5 pixels beyond the toolkit's threshold, so that the movement counts as a drag and not
    // as a click: with a distance of 10 the pointer moves 15.
    const QPoint to = at + QPoint(QApplication::startDragDistance() + 5, 0);
    // No button causes a move event, hence NoButton, but the left one is still held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(to), QPointF(preview->mapToGlobal(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(preview, &move);
    // Checked without waiting, as the drag is expected to run inside the delivery of the move
    // event.
    QVERIFY(!QFile::exists(path));

    // The moved file's entry is removed as a move removes it; the other stays.
    QCOMPARE(fixture.view->collection.counts().removedCount, 1);
    imageCollection::lockedView images = fixture.view->collection.locked();
    // The flag must be set exactly when the file is gone from disk, so picture01.png, which is
    // still there, must not carry it.
    for (const imageEntry &entry : images.visibleList())
        QCOMPARE(entry.hasFlag(imageEntry::flagRemoved), !QFileInfo::exists(entry.fileInfo.absoluteFilePath()));
}

QTEST_MAIN(tst_windowDrops)
#include "tst_windowdrops.moc"
