/*
 * Presses keys in a shown velumoWidget and checks what follows: the focus image, the signals, the
 * selection, the questions asked and the files left on disk. init() gives each test row its own
 * folder for photos, cache and trash, a new view, and a bridge that answers for the desktop and
 * notes what was asked. loadPhotos() runs a load through to the saved arrangement and picks the
 * mode; after that focus() and key() have entries to work on. Images are addressed by their index
 * in name order.
 */
#include "pipeline/imageentry.h"
#include "recordingbridge.h"
#include "view/sortarrangement.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <memory>

using namespace viewTest;

// The sorting view's keys on real JPEG files loaded by the real worker.
class tst_velumoKeys : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every row of a data-driven test, not just around
    // every function, so no row sees files, focus or selection from the one before.
    void init();
    void cleanup();

    void gridMoves_data();
    void gridMoves();
    void gridPageKeysMoveByAScreenful();
    void mapMovesWrapOnTheTorus_data();
    void mapMovesWrapOnTheTorus();
    void mapFocusStaysOnScreenWhenZoomed();
    void sphereBringsTheFocusToTheMiddle();
    void spaceAndCtrlA();
    void enterOpensTheFocusImage();
    void deleteKeys_data();
    void deleteKeys();
    void keysDoNothing_data();
    void keysDoNothing();

private:
    // The view's cache and the trash lie inside this folder, so it has to outlive the view;
    // cleanup() resets the two in that order.
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<velumoWidget> view;
    // Not owned: init() moves the bridge into the view and keeps this pointer to read the record.
    // It is valid as long as the view lives.
    recordingBridge *bridge = nullptr;
    QString photos() const { return root->filePath(QStringLiteral("photos")); }
    // The number is padded to three digits so that name order equals number order: photo(4) ends
    // in photo004.jpg. With only these files loaded, photo(i) is therefore the file of named(i).
    QString photo(int i) const { return QStringLiteral("%1/photo%2.jpg").arg(photos()).arg(i, 3, 10, QLatin1Char('0')); }
    // Trashed files lie in Trash/files below XDG_DATA_HOME, which init() points at the data
    // folder. They keep their names there, as each row starts with an empty trash.
    QString trashed(int i) const { return root->filePath(QStringLiteral("data/Trash/files/")) + QFileInfo(photo(i)).fileName(); }

    // Loads `count` JPEGs into the shown view, waits for the stored
    // arrangement and shows them in `mode`.
    void loadPhotos(int count, int mode = velumoWidget::sortByName);
    imageEntry *named(int i) { return entryAt(*view, i); }
    // The click is delivered before keyClick() returns, so callers can check the result on the
    // next line without waiting.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(view.get(), Qt::Key(k), modifiers); }
    // Focuses byName[i] with a click; i = -1 leaves nothing focused.
    void focus(int i);
    int selectedFlags();
};

namespace {
const QList<int> navigationKeys{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,     Qt::Key_Down,
                                Qt::Key_Home, Qt::Key_End,   Qt::Key_PageUp, Qt::Key_PageDown};

// Reads the first argument of the i-th recorded emission; it fits imageClicked and openInViewer,
// which both carry a QFileInfo there.
QFileInfo fileOf(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<QFileInfo>();
}
}

void tst_velumoKeys::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The trash lives on the same file system as the photos, inside the test's folder.
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("data"))));
    // The variable holds for the whole process, so it is set anew for each row, before the view
    // exists and any key can trash a file.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root->filePath(QStringLiteral("data"))));
    QVERIFY(QDir().mkpath(photos()));
    // loadPhotos() depends on this empty cache: it waits for the saving state, and a load that
    // finds a stored arrangement goes to ready without saving.
    view = std::make_unique<velumoWidget>(nullptr, root->filePath(QStringLiteral("cache")));
    auto recorder = std::make_unique<recordingBridge>();
    // The pointer has to be taken before the move below, which leaves recorder empty.
    bridge = recorder.get();
    view->setDesktopBridge(std::move(recorder));
    view->bShowSplash = false;
    // Nine images fill three columns of 100-pixel cells.
    view->resize(300, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void tst_velumoKeys::cleanup()
{
    view.reset();
    bridge = nullptr;
    root.reset();
}

void tst_velumoKeys::loadPhotos(int count, int mode)
{
    writeJpegs(photos(), count);
    QList<int> states;
    // Connected before addDir() and load() so that no state change of this load is missed.
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    view->addDir(photos());
    view->load();
    // The state becomes ready twice, once after the colour sort and again after the save. Asking
    // for saving in the list as well makes the wait end at the second one, when the worker has
    // finished storing the arrangement.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.contains(velumoWidget::saving) && states.last() == velumoWidget::ready,
                             30000);
    disconnect(view.get(), &velumoWidget::stateChanged, this, nullptr);
    // A load leaves the view in colour mode, so the mode the test wants is set only now, after the
    // load is through.
    view->setSortMode(mode, true);
    // Paints the new mode once, so that positions on screen belong to it before a test clicks or
    // measures.
    view->grab();
}

void tst_velumoKeys::focus(int i)
{
    view->grab();
    // With -1 nothing is clicked and no focus is taken away; the comparison below then only
    // confirms that none was there. Tests can pass -1 only before they have focused something.
    if (i >= 0)
        focusOn(*view, named(i));
    QCOMPARE(focusedEntry(*view), i >= 0 ? named(i) : nullptr);
}

// Counts from the entries' own flags, so that a test can hold the result against the selectedCount
// kept by the collection. An entry that is both selected and removed does not count.
int tst_velumoKeys::selectedFlags()
{
    int n = 0;
    for (const imageEntry &entry : visibleEntries(*view))
        n += entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved);
    return n;
}

void tst_velumoKeys::gridMoves_data()
{
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<int>("from"); // -1: nothing focused
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to"); // -1: the focus stays
    // byName on three columns:  0 1 2 / 3 4 5 / 6 7 8
    QTest::newRow("left of the centre") << QList<int>{} << 4 << int(Qt::Key_Left) << 3;
    QTest::newRow("right of the centre") << QList<int>{} << 4 << int(Qt::Key_Right) << 5;
    QTest::newRow("above the centre") << QList<int>{} << 4 << int(Qt::Key_Up) << 1;
    QTest::newRow("below the centre") << QList<int>{} << 4 << int(Qt::Key_Down) << 7;
    // Left and right follow the name order across row ends: 5 is the last of its row, and 5 + 1 =
    // 6 is the first of the next.
    QTest::newRow("right at a row's end reads on") << QList<int>{} << 5 << int(Qt::Key_Right) << 6;
    QTest::newRow("left at a row's start reads back") << QList<int>{} << 3 << int(Qt::Key_Left) << 2;
    QTest::newRow("left of the first") << QList<int>{} << 0 << int(Qt::Key_Left) << -1;
    QTest::newRow("right of the last") << QList<int>{} << 8 << int(Qt::Key_Right) << -1;
    // One row up from 1 would be 1 - 3 = -2, outside the sequence. The key is then ignored; it
    // does not fall back to the first image.
    QTest::newRow("up from the first row") << QList<int>{} << 1 << int(Qt::Key_Up) << -1;
    QTest::newRow("down from the last row") << QList<int>{} << 7 << int(Qt::Key_Down) << -1;
    QTest::newRow("Home") << QList<int>{} << 4 << int(Qt::Key_Home) << 0;
    QTest::newRow("End") << QList<int>{} << 4 << int(Qt::Key_End) << 8;
    // Without a focus there is nothing to move from, so the arrow key focuses the first image
    // whatever its direction; here Down gives 0, not 3.
    QTest::newRow("an arrow with nothing focused") << QList<int>{} << -1 << int(Qt::Key_Down) << 0;
    QTest::newRow("End with nothing focused") << QList<int>{} << -1 << int(Qt::Key_End) << 8;
    QTest::newRow("right over a hidden image") << QList<int>{5} << 4 << int(Qt::Key_Right) << 6;
    // The slot below 4 is 7, which is hidden, so the search goes on in the direction of the key
    // and ends at 8.
    QTest::newRow("down onto a hidden image") << QList<int>{7} << 4 << int(Qt::Key_Down) << 8;
    QTest::newRow("End with the last hidden") << QList<int>{8} << 4 << int(Qt::Key_End) << 7;
    // A hidden image keeps its slot and may keep the focus. Up is counted from there: 4 - 3 = 1.
    QTest::newRow("from a hidden image") << QList<int>{4} << 4 << int(Qt::Key_Up) << 1;
}

void tst_velumoKeys::gridMoves()
{
    QFETCH(QList<int>, hidden);
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    loadPhotos(9);
    // The expected targets and pixel positions hold for three columns only, so the layout is
    // confirmed before any key is pressed.
    QCOMPARE(sortArrangement::gridFor(300, 400, 9).columns, 3);
    // The focus comes before the hiding, because a hidden image can't be clicked and one row
    // starts on an image that is hidden.
    focus(from);
    for (int i : hidden)
        named(i)->flags |= imageEntry::flagSelected;
    // The flags above were set directly on the entries, so the collection's counter has to be
    // brought in line by hand.
    view->collection.locked().selectedCount() = int(hidden.size());
    menuAction(*view, QStringLiteral("Hide selected images"))->trigger();
    // Created after focus() so that its click is not counted; what the spy holds comes from the
    // key alone.
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    // The fetched variable key hides the method of the same name, hence this->.
    this->key(key);
    // Every row with to = -1 names a real starting image, so named(from) is valid here.
    if (to < 0) {
        QCOMPARE(focusedEntry(*view), named(from));
        QCOMPARE(clicked.count(), 0);
        return;
    }
    QCOMPARE(focusedEntry(*view), named(to));
    // The preview follows as after a click, and the frame is drawn at the image's cell.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(fileOf(clicked, 0), named(to)->fileInfo);
    // Column and row follow from the index: 7 gives 7 % 3 = 1 and 7 / 3 = 2, so the cell starts at
    // (100, 200).
    QCOMPARE(view->paintedView().focusScreenPos, QPoint(to % 3 * 100, to / 3 * 100));
    // Hiding took the selected flag off the hidden images, and moving the focus selects nothing.
    QCOMPARE(selectedFlags(), 0);
}

void tst_velumoKeys::gridPageKeysMoveByAScreenful()
{
    loadPhotos(30);
    const sortArrangement::gridGeometry grid = sortArrangement::gridFor(300, 400, 30);
    QCOMPARE(grid.columns, 5);
    // Zoomed in until about three and a half rows fit.
    for (int i = 0; i < 7; ++i)
        view->zoomIn(true);
    // Cells of 60 pixels times 1.1 to the seventh, about 1.95, make 117 pixels; 400 / 117 = 3.4,
    // of which three whole rows count.
    const int rowsOnScreen = int(400 / (grid.cell * view->paintedView().zoom));
    QCOMPARE(rowsOnScreen, 3);
    focus(0);
    // A page is 3 rows of 5, so 15 images. Unlike the arrows, a page that overshoots goes to the
    // end of the sequence: 15 + 15 = 30 becomes 29, and 14 - 15 = -1 becomes 0.
    const QList<QPair<int, int>> steps{{Qt::Key_PageDown, 15}, {Qt::Key_PageDown, 29}, {Qt::Key_PageDown, 29},
                                       {Qt::Key_PageUp, 14},   {Qt::Key_PageUp, 0},    {Qt::Key_End, 29},
                                       {Qt::Key_Home, 0}};
    for (const auto &[k, to] : steps) {
        key(k);
        QCOMPARE(focusedEntry(*view), named(to));
        // Scrolled so that the whole picture is on screen.
        QVERIFY(isDrawn(*view, named(to)));
        QVERIFY2(view->rect().contains(drawnRect(*view, named(to))), qPrintable(QString::number(to)));
    }
}

void tst_velumoKeys::mapMovesWrapOnTheTorus_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    // byName[i] on cell (i mod 3, i div 3) of the 4 x 4 map; column 3 and row 3 stay empty.
    QTest::newRow("left from the leftmost column") << 3 << int(Qt::Key_Left) << 5;
    QTest::newRow("left within a row") << 4 << int(Qt::Key_Left) << 3;
    // Image 5 is on cell (2, 1). The next cell, (3, 1), is empty and is passed over; the row then
    // wraps to (0, 1), which holds image 3.
    QTest::newRow("right from the rightmost image") << 5 << int(Qt::Key_Right) << 3;
    // Going up from (1, 0) wraps to row 3, which is empty in this column, and on to (1, 2), which
    // holds image 7.
    QTest::newRow("up from the top row") << 1 << int(Qt::Key_Up) << 7;
    QTest::newRow("down from the bottom row") << 7 << int(Qt::Key_Down) << 1;
    QTest::newRow("down within a column") << 4 << int(Qt::Key_Down) << 7;
    QTest::newRow("Home") << 4 << int(Qt::Key_Home) << 0;
    QTest::newRow("End") << 4 << int(Qt::Key_End) << 8;
    // A screenful is four rows here, more than half the map: two rows.
    QTest::newRow("Page Down") << 0 << int(Qt::Key_PageDown) << 6;
    // Two rows up from (0, 2) is (0, 0). On a map four rows high that is the same distance as two
    // rows down.
    QTest::newRow("Page Up") << 6 << int(Qt::Key_PageUp) << 0;
}

void tst_velumoKeys::mapMovesWrapOnTheTorus()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    view->resize(400, 400);
    loadPhotos(9);
    QCOMPARE(view->collection.counts().mapSide, 4);
    // Replaces the cells chosen by the worker with known ones. This happens while the name grid is
    // shown; the switch to colour mode below then works with these cells.
    for (int i = 0; i < 9; ++i) {
        named(i)->gridX = i % 3;
        named(i)->gridY = i / 3;
    }
    view->setSortMode(velumoWidget::sortByColor, true);
    focus(from);
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    this->key(key);
    QCOMPARE(focusedEntry(*view), named(to));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(fileOf(clicked, 0), named(to)->fileInfo);
    QVERIFY(isDrawn(*view, named(to)));
}

void tst_velumoKeys::mapFocusStaysOnScreenWhenZoomed()
{
    view->resize(400, 400);
    loadPhotos(20, velumoWidget::sortByColor);
    // About two cells across.
    for (int i = 0; i < 16; ++i)
        view->zoomIn(true);
    // Nothing is focused after the load, so Home supplies the image from which the twelve moves
    // start.
    key(Qt::Key_Home);
    QSet<imageEntry *> seen;
    for (int i = 0; i < 12; ++i) {
        key(i < 6 ? Qt::Key_Right : Qt::Key_Down);
        imageEntry *focused = focusedEntry(*view);
        QVERIFY(focused && isDrawn(*view, focused));
        // An image at the seam of the map may be drawn on both sides of the window. It is enough
        // that one of the two copies lies wholly inside the view.
        const bool bInside = view->rect().contains(drawnRect(*view, focused))
                             || (isDrawnTwice(*view, focused) && view->rect().contains(secondDrawnRect(*view, focused)));
        QVERIFY2(bInside, qPrintable(QStringLiteral("step %1").arg(i)));
        seen.insert(focused);
    }
    // Without this the loop would also pass if the keys left the focus on one visible image all
    // the time.
    QVERIFY(seen.size() > 1);
}

void tst_velumoKeys::sphereBringsTheFocusToTheMiddle()
{
    view->resize(400, 400);
    loadPhotos(9, velumoWidget::sortByColor);
    view->enableSphere(true, true);
    // The centre of the 400 x 400 view. After each key the focus image has to cover this point
    // with one of its copies, so the sphere must have turned.
    const QPoint middle(200, 200);
    for (int k : {int(Qt::Key_Home), int(Qt::Key_Right), int(Qt::Key_Down), int(Qt::Key_Left), int(Qt::Key_End)}) {
        key(k);
        imageEntry *focused = focusedEntry(*view);
        QVERIFY(focused && isDrawn(*view, focused));
        QVERIFY2(drawnRect(*view, focused).contains(middle) || (isDrawnTwice(*view, focused) && secondDrawnRect(*view, focused).contains(middle)),
                 qPrintable(QStringLiteral("key %1").arg(k, 0, 16)));
    }
}

void tst_velumoKeys::spaceAndCtrlA()
{
    loadPhotos(9);
    key(Qt::Key_Space); // nothing focused yet
    QCOMPARE(view->collection.counts().selectedCount, 0);
    focus(2);
    // Created after the first Space, which had no image to act on. The three reports counted below
    // come from selecting 2, selecting 3 and deselecting 3.
    QSignalSpy reported(view.get(), &velumoWidget::selectionChanged);
    key(Qt::Key_Space);
    // Space leaves the focus where it is, so Right goes from 2 to 3 and the next Space acts on 3.
    key(Qt::Key_Right);
    key(Qt::Key_Space);
    QCOMPARE(view->collection.counts().selectedCount, 2);
    QVERIFY(named(2)->hasFlag(imageEntry::flagSelected) && named(3)->hasFlag(imageEntry::flagSelected));
    key(Qt::Key_Space);
    QCOMPARE(view->collection.counts().selectedCount, 1);
    QVERIFY(!named(3)->hasFlag(imageEntry::flagSelected));
    QCOMPARE(selectedFlags(), 1);
    QCOMPARE(reported.count(), 3);
    QCOMPARE(reported.last().at(0).toInt(), 1);

    // Ctrl+A takes every image but the hidden ones.
    menuAction(*view, QStringLiteral("Hide selected images"))->trigger();
    key(Qt::Key_A, Qt::ControlModifier);
    // Image 2 was the only one selected and so the only one hidden: 9 - 1 = 8.
    QCOMPARE(view->collection.counts().selectedCount, 8);
    QCOMPARE(selectedFlags(), 8);
    QVERIFY(!named(2)->hasFlag(imageEntry::flagSelected));
    QCOMPARE(reported.last().at(0).toInt(), 8);
}

void tst_velumoKeys::enterOpensTheFocusImage()
{
    // Written before loadPhotos() so that it is loaded with the four photos. Its name sorts before
    // photo000.jpg, which makes it named(0) and moves every photo up by one: named(2) is
    // photo001.jpg.
    QFile broken(QStringLiteral("%1/broken.jpg").arg(photos()));
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("no picture in here") > 0);
    broken.close();
    loadPhotos(4);
    QCOMPARE(named(0)->fileInfo.fileName(), QStringLiteral("broken.jpg"));
    QVERIFY(named(0)->hasFlag(imageEntry::flagLoadFailed));
    QSignalSpy opened(view.get(), &velumoWidget::openInViewer);
    key(Qt::Key_Return); // nothing focused
    QCOMPARE(opened.count(), 0);
    focus(2);
    key(Qt::Key_Return);
    key(Qt::Key_Right);
    // The Enter key of the number pad has a key code of its own and arrives with the keypad
    // modifier; both must open the image like Return.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(opened.count(), 2);
    QCOMPARE(fileOf(opened, 0), named(2)->fileInfo);
    QCOMPARE(fileOf(opened, 1), named(3)->fileInfo);
    QVERIFY(bridge->asked.isEmpty());
    // As the double click: the picture that could not be read is reported, not opened.
    key(Qt::Key_Home);
    key(Qt::Key_Return);
    QCOMPARE(opened.count(), 2);
    QCOMPARE(bridge->asked, QStringList{QStringLiteral("critical|Error|Could not open image file ")
                                        + named(0)->fileInfo.absoluteFilePath()});
}

void tst_velumoKeys::deleteKeys_data()
{
    QTest::addColumn<bool>("bShift");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QList<int>>("selected"); // chosen with Space before
    QTest::addColumn<int>("focused");         // -1: nothing focused
    QTest::addColumn<QList<int>>("gone");     // files no longer in the folder
    QTest::addColumn<QString>("question");    // null: none asked
    const QList<int> none;
    const QString toTrash = QStringLiteral("question|Confirm Move to Trash|");
    const QString forGood = QStringLiteral("question|Confirm Deletion|");
    QTest::newRow("Delete, nothing selected: the focus image to the trash")
        << false << QMessageBox::Yes << none << 4 << QList<int>{4}
        << toTrash + "Move 1 image to the trash?\n\nphoto004.jpg";
    // A selection takes precedence over the focus: image 4 has the focus but stays in its folder.
    QTest::newRow("Delete: the selection to the trash, not the focus image")
        << false << QMessageBox::Yes << QList<int>{1, 2} << 4 << QList<int>{1, 2}
        << toTrash + "Move 2 images to the trash?\n\nphoto001.jpg\nphoto002.jpg";
    QTest::newRow("Delete, No: nothing trashed, nothing left selected")
        << false << QMessageBox::No << none << 4 << none << toTrash + "Move 1 image to the trash?\n\nphoto004.jpg";
    // Image 8 is selected first, yet the question lists the files in name order. Five names are
    // spelled out, and 7 - 5 = 2 are left for the last line.
    QTest::newRow("Delete with seven selected: five names, then the rest counted")
        << false << QMessageBox::Yes << QList<int>{8, 0, 1, 2, 3, 4, 5} << 4 << QList<int>{0, 1, 2, 3, 4, 5, 8}
        << toTrash + "Move 7 images to the trash?\n\nphoto000.jpg\nphoto001.jpg\nphoto002.jpg\nphoto003.jpg\n"
                     "photo004.jpg\nand 2 more";
    QTest::newRow("Delete with nothing focused or selected")
        << false << QMessageBox::Yes << none << -1 << none << QString();
    QTest::newRow("Shift+Delete, Yes: the focus image deleted for good")
        << true << QMessageBox::Yes << none << 4 << QList<int>{4} << forGood + "Delete 1 image permanently?\n\nphoto004.jpg";
    QTest::newRow("Shift+Delete, Yes: the selection deleted for good")
        << true << QMessageBox::Yes << QList<int>{0, 8} << 4 << QList<int>{0, 8}
        << forGood + "Delete 2 images permanently?\n\nphoto000.jpg\nphoto008.jpg";
    QTest::newRow("Shift+Delete, No: nothing deleted, nothing left selected")
        << true << QMessageBox::No << none << 4 << none << forGood + "Delete 1 image permanently?\n\nphoto004.jpg";
}

void tst_velumoKeys::deleteKeys()
{
    QFETCH(bool, bShift);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QList<int>, selected);
    QFETCH(int, focused);
    QFETCH(QList<int>, gone);
    QFETCH(QString, question);
    loadPhotos(9);
    bridge->answer = answer;
    // Selects the way a user does, by click and Space. The row without a focus has an empty list
    // here, as focus(-1) below expects that nothing was clicked before.
    for (int i : selected) {
        focus(i);
        key(Qt::Key_Space);
    }
    focus(focused);
    QCOMPARE(view->collection.counts().selectedCount, int(selected.size()));
    key(Qt::Key_Delete, bShift ? Qt::ShiftModifier : Qt::NoModifier);

    // Only the question, Yes its default, and no failure message; more than
    // one file shows progress.
    QStringList asked = bridge->asked;
    // Progress lines appear only when several files are handled, so they are taken out before the
    // record is compared with the single expected question.
    asked.removeIf([](const QString &line) { return line.startsWith(QLatin1String("progress|")); });
    QCOMPARE(asked, question.isNull() ? QStringList() : QStringList{question});
    QCOMPARE(bridge->defaultButtons, question.isNull() ? QList<QMessageBox::StandardButton>()
                                                       : QList<QMessageBox::StandardButton>{QMessageBox::Yes});
    // Removed entries stay in the sequence, marked by their flag, so named(i) still belongs to
    // photo(i) after files have gone. A file deleted with Shift must be missing from both the
    // folder and the trash.
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(QFileInfo::exists(photo(i)), !gone.contains(i));
        QCOMPARE(QFileInfo::exists(trashed(i)), !bShift && gone.contains(i));
        QCOMPARE(named(i)->hasFlag(imageEntry::flagRemoved), gone.contains(i));
    }
    QCOMPARE(view->collection.counts().removedCount, int(gone.size()));
    QCOMPARE(view->collection.counts().selectedCount, 0);
    QCOMPARE(selectedFlags(), 0);
}

void tst_velumoKeys::keysDoNothing_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("bNavigationOnly");
    QTest::newRow("no images") << "no images" << false;
    // Space, Enter and Delete would rightly act on the one focused image, so this row presses only
    // the keys that move.
    QTest::newRow("one image") << "one image" << true;
    QTest::newRow("all hidden") << "all hidden" << false;
    QTest::newRow("during a load") << "during a load" << false;
}

void tst_velumoKeys::keysDoNothing()
{
    QFETCH(QString, situation);
    QFETCH(bool, bNavigationOnly);
    QList<QPair<int, Qt::KeyboardModifiers>> keys;
    for (int k : navigationKeys)
        keys.append({k, Qt::NoModifier});
    if (!bNavigationOnly)
        keys << qMakePair(int(Qt::Key_Space), Qt::KeyboardModifiers())
             << qMakePair(int(Qt::Key_Return), Qt::KeyboardModifiers())
             << qMakePair(int(Qt::Key_A), Qt::KeyboardModifiers(Qt::ControlModifier))
             << qMakePair(int(Qt::Key_Delete), Qt::KeyboardModifiers())
             << qMakePair(int(Qt::Key_Delete), Qt::KeyboardModifiers(Qt::ShiftModifier));
    auto pressAll = [&] {
        for (const auto &[k, modifiers] : keys)
            key(k, modifiers);
    };
    const bool bDuringLoad = situation == QLatin1String("during a load");
    int shownFiles = 0;
    if (situation == QLatin1String("one image")) {
        loadPhotos(1);
        focus(0);
        shownFiles = 1;
    } else if (situation == QLatin1String("all hidden") || bDuringLoad) {
        loadPhotos(3);
        focus(1);
        // Nothing is selected at this point, so inverting selects all three images. The action
        // below hides them all, while the loading case keeps them selected to see the load drop
        // the selection.
        menuAction(*view, QStringLiteral("Invert selection"))->trigger();
        if (!bDuringLoad)
            menuAction(*view, QStringLiteral("Hide selected images"))->trigger();
        // The number of files expected in the photos folder at the end; hiding leaves the files on
        // disk.
        shownFiles = 3;
    }
    imageEntry *focusBefore = focusedEntry(*view);
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    QSignalSpy opened(view.get(), &velumoWidget::openInViewer);
    QSignalSpy reported(view.get(), &velumoWidget::selectionChanged);
    // A second folder, so that its 60 files don't disturb the count taken in the photos folder.
    QTemporaryDir more;
    QList<int> pressedIn;
    if (bDuringLoad) {
        // Right after load() (the worker has the collection, the state does not
        // say so yet), then while it loads and while it sorts by colour.
        writeJpegs(more.path(), 60);
        view->addDir(more.path());
        // Pressing from inside the signal makes sure the keys arrive while the view is in that
        // state, however fast the worker gets on.
        connect(view.get(), &velumoWidget::stateChanged, this, [&] {
            if (view->workState() == velumoWidget::loading || view->workState() == velumoWidget::colorSorting) {
                pressedIn.append(view->workState());
                pressAll();
            }
        });
        view->load();
        // The load replaces the entries, so the expected focus is none instead of the image
        // focused before.
        focusBefore = nullptr;
        pressAll();
        // 3 images from the first folder and 60 from the second.
        QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && view->collection.entryCount() == 63, 30000);
        disconnect(view.get(), &velumoWidget::stateChanged, this, nullptr);
        // Also proves that the keys were pressed in both states; a load that skipped the colour
        // sort would otherwise pass unnoticed.
        QCOMPARE(pressedIn, (QList<int>{velumoWidget::loading, velumoWidget::colorSorting}));
    } else {
        pressAll();
    }
    // No image previewed, opened or selected (the load clears the preview and the selection).
    for (const QList<QVariant> &signal : std::as_const(clicked))
        QVERIFY(signal.at(0).value<QFileInfo>().fileName().isEmpty());
    for (const QList<QVariant> &signal : std::as_const(reported))
        QCOMPARE(signal.at(0).toInt(), 0);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(view->collection.counts().selectedCount, 0);
    QCOMPARE(selectedFlags(), 0);
    QVERIFY(bridge->asked.isEmpty());
    QCOMPARE(focusedEntry(*view), focusBefore);
    QCOMPARE(QDir(photos()).entryList(QDir::Files).size(), shownFiles);
    // The wait above may have ended at the ready between sort and save, so the state is awaited
    // once more before a key is expected to work.
    if (bDuringLoad) {
        // Once ready, the keys act again.
        QTRY_COMPARE_WITH_TIMEOUT(view->workState(), int(velumoWidget::ready), 30000);
        view->grab();
        key(Qt::Key_Home);
        QVERIFY(focusedEntry(*view));
    }
}

// Qt Test's main() for a widget test. The class is defined in this source file, so the moc output
// has to be included here, after it.
QTEST_MAIN(tst_velumoKeys)
#include "tst_velumokeys.moc"
