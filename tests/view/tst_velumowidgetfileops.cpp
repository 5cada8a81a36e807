#include "recordingbridge.h"
#include "viewtesthelpers.h"
#include "view/velumowidget.h"

#include <QClipboard>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

QImage colouredImage(int i)
{
    QImage image(QSize(160, 120), QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 200, 60 + (i * 53) % 190));
    return image;
}

QString photoName(int i)
{
    return QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_velumoWidgetFileOps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuEnabledStates_data();
    void menuEnabledStates();
    void keyboardMenuDoesNotOpen();
    void showInFileManager_data();
    void showInFileManager();
    void operations_data();
    void operations();
    void progressCancelsBetweenFiles_data();
    void progressCancelsBetweenFiles();
    void removedEntriesLeaveTheSelection();
    void openAsksAboveTen_data();
    void openAsksAboveTen();
    void clipboard_data();
    void clipboard();
    void doubleClick();

private:
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<velumoWidget> view;
    recordingBridge *bridge = nullptr;
    QString photos() const { return root->filePath(QStringLiteral("photos")); }
    QString target() const { return root->filePath(QStringLiteral("target")); }
    QString photo(int i) const { return QDir(photos()).filePath(photoName(i)); }

    void loadPhotos(int count);
    imageEntry *entryNamed(const QString &name);
    void ctrlClick(const QString &name);
    QPoint emptySpot();
    QAction *action(const QString &text);
    QMap<QString, bool> openMenu();
};

void tst_velumoWidgetFileOps::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(viewTest::makeFileOperationFolders(*root));
    view = std::make_unique<velumoWidget>(nullptr, root->filePath(QStringLiteral("cache")));
    auto recorder = std::make_unique<recordingBridge>();
    bridge = recorder.get();
    view->setDesktopBridge(std::move(recorder));
    view->bShowSplash = false;
    view->resize(600, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void tst_velumoWidgetFileOps::cleanup()
{
    view.reset();
    bridge = nullptr;
    root.reset();
}

// Loads `count` real JPEGs through the worker, waits for the stored
// arrangement and shows them by name.
void tst_velumoWidgetFileOps::loadPhotos(int count)
{
    for (int i = 0; i < count; ++i)
        QVERIFY(colouredImage(i).save(photo(i), "JPG", 90));
    QList<int> states;
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    view->addDir(photos());
    view->load();
    QTRY_VERIFY_WITH_TIMEOUT(
        states.contains(velumoWidget::saving) && states.last() == velumoWidget::ready, 30000);
    disconnect(view.get(), &velumoWidget::stateChanged, this, nullptr);
    view->setSortMode(velumoWidget::sortByName, true);
    view->grab();
}

imageEntry *tst_velumoWidgetFileOps::entryNamed(const QString &name)
{
    imageCollection::lockedView images = view->collection.locked();
    for (imageEntry &entry : images.visibleList()) {
        if (entry.fileInfo.fileName() == name)
            return &entry;
    }
    return nullptr;
}

void tst_velumoWidgetFileOps::ctrlClick(const QString &name)
{
    view->grab();
    const imageEntry *entry = entryNamed(name);
    QVERIFY2(entry && viewTest::isDrawn(*view, entry), qPrintable(name));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, viewTest::drawnRect(*view, entry).center());
}

QPoint tst_velumoWidgetFileOps::emptySpot()
{
    view->grab();
    for (int y = view->height() - 1; y > 0; y -= 7) {
        for (int x = view->width() - 1; x > 0; x -= 7) {
            if (!viewTest::entryHitAt(*view, QPoint(x, y)))
                return QPoint(x, y);
        }
    }
    return QPoint(0, 0);
}

QAction *tst_velumoWidgetFileOps::action(const QString &text)
{
    const QList<QAction *> actions = view->findChildren<QAction *>();
    for (QAction *candidate : actions) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Opens the context menu with the mouse over empty space (so that no
// right-click rule changes the selection) and returns each entry's enabled
// state by its text, in menu order under the key "order".
QMap<QString, bool> tst_velumoWidgetFileOps::openMenu()
{
    const QPoint spot = emptySpot();
    QContextMenuEvent event(QContextMenuEvent::Mouse, spot, view->mapToGlobal(spot));
    QCoreApplication::sendEvent(view.get(), &event);
    QMap<QString, bool> states;
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!event.isAccepted() || !menu)
        return states;
    QStringList order;
    for (const QAction *entry : menu->actions()) {
        if (entry->isSeparator())
            continue;
        states.insert(entry->text(), entry->isEnabled());
        order.append(entry->text());
    }
    menu->close();
    states.insert(order.join(QLatin1Char('|')), true);
    return states;
}

void tst_velumoWidgetFileOps::menuEnabledStates_data()
{
    QTest::addColumn<int>("selected");
    QTest::addRow("none selected") << 0;
    QTest::addRow("one selected") << 1;
    QTest::addRow("two selected") << 2;
}

void tst_velumoWidgetFileOps::menuEnabledStates()
{
    QFETCH(int, selected);
    loadPhotos(3);
    for (int i = 0; i < selected; ++i)
        ctrlClick(photoName(i));
    QCOMPARE(view->collection.counts().selectedCount, selected);

    const QMap<QString, bool> states = openMenu();
    QVERIFY(!states.isEmpty());
    QVERIFY2(states.contains(QStringLiteral(
                 "Hide selected images|Show Similar Images|Copy selected images|"
                 "Move selected images|Move selected "
                 "images to trash|"
                 "Delete selected images|Show all images|Resort|Open selected images|"
                 "Copy selected image to clipboard|Show in File Manager|Clear selection|"
                 "Invert selection")),
             qPrintable(states.lastKey()));
    for (const char *text :
         {"Copy selected images", "Move selected images", "Move selected images to trash",
          "Delete selected images", "Open selected images"})
        QCOMPARE(states.value(QString::fromLatin1(text)), selected != 0);
    QCOMPARE(states.value(QStringLiteral("Copy selected image to clipboard")), selected == 1);
    // Opened over empty space: no image to show, whatever is selected.
    QCOMPARE(states.value(QStringLiteral("Show in File Manager")), false);
    // Over empty space no image is pointed at.
    QCOMPARE(states.value(QStringLiteral("Show Similar Images"), true), false);
}

void tst_velumoWidgetFileOps::showInFileManager_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("pointed"); // -1: empty space
    QTest::addRow("unselected image") << QList<int>{} << 1;
    QTest::addRow("the selected image") << QList<int>{1} << 1;
    QTest::addRow("beside two selected") << QList<int>{0, 2} << 1;
    QTest::addRow("one of two selected") << QList<int>{0, 2} << 2;
    QTest::addRow("empty space") << QList<int>{0} << -1;
}

void tst_velumoWidgetFileOps::showInFileManager()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, pointed);
    loadPhotos(3);
    for (int i : selected)
        ctrlClick(photoName(i));
    view->grab();
    const imageEntry *entry = pointed >= 0 ? entryNamed(photoName(pointed)) : nullptr;
    QVERIFY(pointed < 0 || (entry && viewTest::isDrawn(*view, entry)));
    const QPoint at = entry ? viewTest::drawnRect(*view, entry).center() : emptySpot();
    viewTest::contextMenu(*view, at);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *show = action(QStringLiteral("Show in File Manager"));
    QVERIFY(show && menu->actions().contains(show));
    QCOMPARE(show->isEnabled(), pointed >= 0);
    menu->close();
    // The menu acts on the image it was opened on, even after the pointer moved on.
    viewTest::hover(*view, emptySpot());
    show->trigger();
    QCOMPARE(bridge->shownInFileManager,
             pointed >= 0 ? QStringList{photo(pointed)} : QStringList{});
    QVERIFY(bridge->asked.isEmpty());
}

void tst_velumoWidgetFileOps::keyboardMenuDoesNotOpen()
{
    loadPhotos(2);
    ctrlClick(photoName(0));
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            view->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(view.get(), &event);
    QVERIFY(!event.isAccepted());
    QVERIFY(!QApplication::activePopupWidget());
}

void tst_velumoWidgetFileOps::operations_data()
{
    QTest::addColumn<QString>("entry"); // menu entry triggered
    QTest::addColumn<QString>(
        "destination"); // "target", "photos", "unloaded" (photos, no longer chosen), "" cancelled
    QTest::addColumn<bool>("bYes"); // the answer to a question
    QTest::addColumn<bool>("bResortOn");
    QTest::addColumn<QList<int>>("vanished");  // photos removed from disk before the operation
    QTest::addColumn<QStringList>("messages"); // every box shown, in order, after the folder dialog
    QTest::addColumn<QList<int>>("leftInPhotos");
    QTest::addColumn<QList<int>>(
        "inTarget"); // photo files now in the target folder (photo 1 was there already)
    QTest::addColumn<QList<int>>("inTrash");
    QTest::addColumn<int>("removed"); // files moved away, deleted or trashed

    const QString copy = QStringLiteral("Copy selected images");
    const QString move = QStringLiteral("Move selected images");
    const QString trash = QStringLiteral("Move selected images to trash");
    const QString remove = QStringLiteral("Delete selected images");
    const QString confirm = QStringLiteral(
        "question|Confirm Deletion|Do you really want do delete the selected files?\n"
        "Note: The files will not be moved to the recycle bin...");
    const QList<int> all{0, 1, 2, 3};
    // Photos 0, 1 and 2 are selected; the target folder holds another photo001.jpg.

    QTest::newRow("copy, one name taken")
        << copy << "target" << true << false << QList<int>()
        << QStringList{"warning|Copy failed|Copying failed for 1 files..."} << all
        << QList<int>{0, 2} << QList<int>() << 0;
    QTest::newRow("copy into a chosen folder")
        << copy << "photos" << true << false << QList<int>()
        << QStringList{"critical|Error|Cannot copy to directories currently loaded"} << all
        << QList<int>() << QList<int>() << 0;
    QTest::newRow("copy, folder dialog cancelled")
        << copy << "" << true << false << QList<int>() << QStringList() << all << QList<int>()
        << QList<int>() << 0;
    QTest::newRow("move, one name taken")
        << move << "target" << true << false << QList<int>()
        << QStringList{"warning|Moving failed|Moving failed for 1 files...\nPossible reason: "
                       "destination files exist..."}
        << QList<int>{1, 3} << QList<int>{0, 2} << QList<int>() << 2;
    QTest::newRow("move into a chosen folder")
        << move << "photos" << true << false << QList<int>()
        << QStringList{"critical|Error|Cannot move to directories currently loaded"} << all
        << QList<int>() << QList<int>() << 0;
    QTest::newRow("move onto the same paths")
        << move << "unloaded" << true << false << QList<int>()
        << QStringList{"warning|Moving failed|Moving failed for 3 files...\nPossible reason: "
                       "destination files exist..."}
        << all << QList<int>() << QList<int>() << 0;
    QTest::newRow("move with resort")
        << move << "target" << true << true << QList<int>()
        << QStringList{"warning|Moving failed|Moving failed for 1 files...\nPossible reason: "
                       "destination files exist..."}
        << QList<int>{1, 3} << QList<int>{0, 2} << QList<int>() << 2;
    QTest::newRow("delete, Yes") << remove << "" << true << false << QList<int>()
                                 << QStringList{confirm} << QList<int>{3} << QList<int>()
                                 << QList<int>() << 3;
    QTest::newRow("delete, No") << remove << "" << false << false << QList<int>()
                                << QStringList{confirm} << all << QList<int>() << QList<int>() << 0;
    QTest::newRow("delete, one file already gone")
        << remove << "" << true << false << QList<int>{1}
        << QStringList{confirm, "warning|Deletion failed|Deletion failed for 1 files..."}
        << QList<int>{3} << QList<int>() << QList<int>() << 2;
    QTest::newRow("trash") << trash << "" << true << false << QList<int>() << QStringList()
                           << QList<int>{3} << QList<int>() << QList<int>{0, 1, 2} << 3;
    QTest::newRow("trash, one file already gone")
        << trash << "" << true << false << QList<int>{1}
        << QStringList{"warning|Moving to trash failed|Moving to trash failed for 1 files...\n"
                       "They were left where they are."}
        << QList<int>{3} << QList<int>() << QList<int>{0, 2} << 2;
    QTest::newRow("trash with resort")
        << trash << "" << true << true << QList<int>() << QStringList() << QList<int>{3}
        << QList<int>() << QList<int>{0, 1, 2} << 3;
}

void tst_velumoWidgetFileOps::operations()
{
    QFETCH(QString, entry);
    QFETCH(QString, destination);
    QFETCH(bool, bYes);
    QFETCH(bool, bResortOn);
    QFETCH(QList<int>, vanished);
    QFETCH(QStringList, messages);
    QFETCH(QList<int>, leftInPhotos);
    QFETCH(QList<int>, inTarget);
    QFETCH(QList<int>, inTrash);
    QFETCH(int, removed);

    loadPhotos(4);
    view->enableResortOnHideMoveDelete(bResortOn);
    for (int i = 0; i < 3; ++i)
        ctrlClick(photoName(i));
    QCOMPARE(view->collection.counts().selectedCount, 3);
    const QByteArray taken("not a photo, and it must stay so");
    {
        QFile other(QDir(target()).filePath(photoName(1)));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write(taken) == taken.size());
    }
    QList<QByteArray> original;
    for (int i = 0; i < 4; ++i)
        original.append(bytesOf(photo(i)));
    for (int i : vanished)
        QVERIFY(QFile::remove(photo(i)));
    if (destination == QLatin1String("unloaded"))
        view->removeDir(photos());
    const unsigned filesBefore = view->worker.folderSet.fileCount();
    bridge->answer = bYes ? QMessageBox::Yes : QMessageBox::No;
    bridge->folder = destination.isEmpty()                    ? QString()
                     : destination == QLatin1String("target") ? target()
                                                              : photos();

    QSignalSpy changed(view.get(), &velumoWidget::fileSystemChanged);
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    QStringList working;
    connect(view.get(), &velumoWidget::startWorking, this, [&] { working.append("start"); });
    connect(view.get(), &velumoWidget::stoppedWorking, this, [&] { working.append("stop"); });

    QAction *menuEntry = action(entry);
    QVERIFY(menuEntry);
    menuEntry->trigger();

    // What was asked: the folder dialog first for copy and move.
    QStringList asked = bridge->asked;
    asked.removeIf([](const QString &line) { return line.startsWith(QLatin1String("progress|")); });
    if (entry.startsWith(QLatin1String("Copy")) || entry == QLatin1String("Move selected images")) {
        QVERIFY(!asked.isEmpty());
        // The start folder is the first chosen folder, none once it was dropped.
        const QString start = destination == QLatin1String("unloaded") ? QString() : photos();
        QCOMPARE(asked.takeFirst(), QStringLiteral("folder|Select Destination Directory|") + start);
    }
    QCOMPARE(asked, messages);

    // The files: an existing target is never replaced, nothing else is touched.
    for (int i = 0; i < 4; ++i) {
        const bool bLeft = leftInPhotos.contains(i);
        QCOMPARE(QFileInfo::exists(photo(i)), bLeft);
        if (bLeft)
            QCOMPARE(bytesOf(photo(i)), original.at(i));
        const QString copied = QDir(target()).filePath(photoName(i));
        if (inTarget.contains(i))
            QCOMPARE(bytesOf(copied), original.at(i));
        else if (i == 1)
            QCOMPARE(bytesOf(copied), taken);
        else
            QVERIFY(!QFileInfo::exists(copied));
        const QString trashed = root->filePath(QStringLiteral("data/Trash/files/")) + photoName(i);
        QCOMPARE(QFileInfo::exists(trashed), inTrash.contains(i));
        if (inTrash.contains(i)) {
            QCOMPARE(bytesOf(trashed), original.at(i));
            QVERIFY(QFileInfo::exists(root->filePath(QStringLiteral("data/Trash/info/")) +
                                      photoName(i) + QStringLiteral(".trashinfo")));
        }
    }
    QCOMPARE(namesIn(target()).size(), inTarget.size() + 1);

    // The view: counts, signals, wait cursor around the disk work, resort.
    const bool bRemoving = entry != QLatin1String("Copy selected images");
    const int selectedAfter = bRemoving ? 3 - removed : 3;
    QCOMPARE(view->collection.counts().selectedCount, selectedAfter);
    const bool bChanged = removed > 0 || !inTarget.isEmpty();
    QCOMPARE(changed.count(), bChanged ? 1 : 0);
    QCOMPARE(clicked.count(), removed > 0 ? 1 : 0);
    if (removed > 0)
        QVERIFY(!clicked.at(0).at(0).value<QFileInfo>().exists());
    QCOMPARE(working.count("start"), working.count("stop"));
    const bool bDiskWork = removed > 0 || !messages.filter(QStringLiteral("warning|")).isEmpty();
    QCOMPARE(!working.isEmpty(), bRemoving && bDiskWork);
    if (removed > 0) {
        // The folder set was read again: the files gone no longer count.
        QCOMPARE(view->worker.folderSet.fileCount(),
                 filesBefore - unsigned(removed + vanished.size()));
    }
    if (bResortOn) {
        QTRY_COMPARE(view->collection.entryCount(), 4 - removed);
        QCOMPARE(view->collection.counts().removedCount, 0);
    } else {
        QCOMPARE(view->collection.entryCount(), 4);
        QCOMPARE(view->collection.counts().removedCount, removed);
        if (destination != QLatin1String("unloaded"))
            QCOMPARE(openMenu().value(QStringLiteral("Resort")), removed > 0);
    }
}

void tst_velumoWidgetFileOps::progressCancelsBetweenFiles_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("report");
    QTest::newRow("copy") << "Copy selected images"
                          << "Copying images..."
                          << "information|Copying cancelled|Cancelled: 2 of 4 files copied";
    QTest::newRow("move") << "Move selected images"
                          << "Moving images..."
                          << "information|Moving cancelled|Cancelled: 2 of 4 files moved";
    QTest::newRow("delete") << "Delete selected images"
                            << "Deleting images..."
                            << "information|Deletion cancelled|Cancelled: 2 of 4 files deleted";
    QTest::newRow("trash") << "Move selected images to trash"
                           << "Moving images to trash..."
                           << "information|Moving to trash cancelled|Cancelled: 2 of 4 files trashed";
}

void tst_velumoWidgetFileOps::progressCancelsBetweenFiles()
{
    QFETCH(QString, entry);
    QFETCH(QString, label);
    QFETCH(QString, report);
    loadPhotos(4);
    for (int i = 0; i < 4; ++i)
        ctrlClick(photoName(i));
    bridge->folder = target();
    bridge->cancelAt = 2;
    action(entry)->trigger();

    QVERIFY(bridge->asked.contains(QStringLiteral("progress|") + label + QStringLiteral("|4")));
    QCOMPARE(bridge->progress.mid(0, 3), (QList<int>{0, 1, 2}));
    // The Cancel is reported as such, and no failure box follows.
    QCOMPARE(bridge->asked.last(), report);
    QCOMPARE(bridge->asked.filter(QStringLiteral("warning|")), QStringList());
    const bool bCopy = entry == QLatin1String("Copy selected images");
    // Files 0 and 1 were handled; 2 and 3 were not reached and are where they were.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QFileInfo::exists(photo(i)), bCopy || i >= 2);
    QCOMPARE(view->collection.counts().selectedCount, bCopy ? 4 : 2);
}

// A trashed and a deleted image stay as removed entries until a resort; the
// edits of the selection after them, and the status bar's counts, leave them out.
void tst_velumoWidgetFileOps::removedEntriesLeaveTheSelection()
{
    QSignalSpy counted(view.get(), &velumoWidget::countTextChanged);
    auto countShown = [&](const QString &text) {
        QCOMPARE(view->countText(), text);
        QVERIFY(!counted.isEmpty());
        QCOMPARE(counted.last().at(0).toString(), text);
    };
    loadPhotos(5);
    countShown(QStringLiteral("5 images"));
    QSignalSpy hidden(view.get(), &velumoWidget::imagesHidden);

    ctrlClick(photoName(0));
    countShown(QStringLiteral("5 images, 1 selected"));
    action(QStringLiteral("Move selected images to trash"))->trigger();
    countShown(QStringLiteral("4 images"));
    ctrlClick(photoName(1));
    action(QStringLiteral("Delete selected images"))->trigger();
    countShown(QStringLiteral("3 images"));
    ctrlClick(photoName(2));
    ctrlClick(photoName(3));
    countShown(QStringLiteral("3 images, 2 selected"));
    action(QStringLiteral("Hide selected images"))->trigger();

    QVERIFY(!hidden.isEmpty());
    QCOMPARE(hidden.last().at(0).toUInt(), 2u);
    QCOMPARE(view->collection.counts().hiddenInPlaceCount, 2);
    countShown(QStringLiteral("1 image"));
    for (int i : {0, 1}) {
        const imageEntry *entry = entryNamed(photoName(i));
        QVERIFY(entry->hasFlag(imageEntry::flagRemoved));
        QVERIFY(!entry->hasFlag(imageEntry::flagHidden));
        QVERIFY(!entry->hasFlag(imageEntry::flagSelected));
    }

    action(QStringLiteral("Invert selection"))->trigger();
    QCOMPARE(view->collection.counts().selectedCount, 1);
    QVERIFY(entryNamed(photoName(4))->hasFlag(imageEntry::flagSelected));
    QVERIFY(!entryNamed(photoName(0))->hasFlag(imageEntry::flagSelected));
    countShown(QStringLiteral("1 image, 1 selected"));
    action(QStringLiteral("Show all images"))->trigger();
    countShown(QStringLiteral("3 images, 3 selected"));
}

void tst_velumoWidgetFileOps::openAsksAboveTen_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("bYes");
    QTest::addColumn<int>("opened");
    QTest::newRow("10 open without a question") << 10 << false << 10;
    QTest::newRow("11, answered Yes") << 11 << true << 11;
    QTest::newRow("11, answered No") << 11 << false << 0;
}

void tst_velumoWidgetFileOps::openAsksAboveTen()
{
    QFETCH(int, selected);
    QFETCH(bool, bYes);
    QFETCH(int, opened);
    loadPhotos(12);
    action(QStringLiteral("Invert selection"))->trigger();
    for (int i = 11; i >= selected; --i)
        ctrlClick(photoName(i));
    QCOMPARE(view->collection.counts().selectedCount, selected);
    bridge->answer = bYes ? QMessageBox::Yes : QMessageBox::No;
    action(QStringLiteral("Open selected images"))->trigger();

    const QStringList question{"question|Confirm open|Do you really want to open 11 images?"};
    QCOMPARE(bridge->asked, selected > 10 ? question : QStringList());
    QCOMPARE(bridge->opened.size(), opened);
    for (int i = 0; i < opened; ++i)
        QCOMPARE(bridge->opened.at(i), QUrl::fromLocalFile(photo(i)));
}

void tst_velumoWidgetFileOps::clipboard_data()
{
    QTest::addColumn<QString>("replacement"); // what the file is by the time of the copy
    QTest::addColumn<bool>("bCopied");
    QTest::newRow("readable photo") << "" << true;
    QTest::newRow("no longer a picture") << "garbage" << false;
    QTest::newRow("a pipe in its place") << "pipe" << false;
    QTest::newRow("gone") << "gone" << false;
}

void tst_velumoWidgetFileOps::clipboard()
{
    QFETCH(QString, replacement);
    QFETCH(bool, bCopied);
    loadPhotos(2);
    ctrlClick(photoName(1));
    if (!replacement.isEmpty())
        QVERIFY(QFile::remove(photo(1)));
    if (replacement == QLatin1String("garbage")) {
        QFile file(photo(1));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("no picture here") > 0);
    } else if (replacement == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(photo(1)).constData(), 0600), 0);
    }
    QGuiApplication::clipboard()->clear();
    action(QStringLiteral("Copy selected image to clipboard"))->trigger();

    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(!copied.isNull(), bCopied);
    if (bCopied)
        QCOMPARE(copied.size(), QSize(160, 120));
    QCOMPARE(bridge->asked,
             bCopied
                 ? QStringList()
                 : QStringList{
                       "information|Clipboard Operation failed|Could not copy image to clipboard"});
}

void tst_velumoWidgetFileOps::doubleClick()
{
    {
        QFile bad(QDir(photos()).filePath(QStringLiteral("broken.jpg")));
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a JPEG at all") > 0);
    }
    loadPhotos(2);
    QSignalSpy viewers(view.get(), &velumoWidget::openInViewer);

    view->grab();
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                       viewTest::drawnRect(*view, entryNamed(photoName(0))).center());
    QCOMPARE(viewers.count(), 1);
    QCOMPARE(viewers.at(0).at(0).value<QFileInfo>().absoluteFilePath(), photo(0));
    QVERIFY(bridge->asked.isEmpty());

    const QString broken = QDir(photos()).filePath(QStringLiteral("broken.jpg"));
    QVERIFY(entryNamed(QStringLiteral("broken.jpg"))->hasFlag(imageEntry::flagLoadFailed));
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                       viewTest::drawnRect(*view, entryNamed(QStringLiteral("broken.jpg"))).center());
    QCOMPARE(viewers.count(), 1);
    QCOMPARE(bridge->asked,
             QStringList{QStringLiteral("critical|Error|Could not open image file ") + broken});

    // Waiting for a load, a double click anywhere loads.
    QTemporaryDir more;
    QVERIFY(colouredImage(7).save(QDir(more.path()).filePath(QStringLiteral("more.jpg")), "JPG"));
    view->addDir(more.path());
    QCOMPARE(view->workState(), int(velumoWidget::waitingForLoad));
    QSignalSpy started(view.get(), &velumoWidget::stateChanged);
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTRY_COMPARE_WITH_TIMEOUT(view->collection.entryCount(), 4, 30000);
    QCOMPARE(viewers.count(), 1);
}

QTEST_MAIN(tst_velumoWidgetFileOps)
#include "tst_velumowidgetfileops.moc"
