/*
 * Tests that drive a velumoWidget with simulated mouse events and check what leaves it when a drag
 * crosses its edge. loadView writes the JPEGs, loads them and installs the runner; select marks
 * entries; a press and held moves then start the drag. The runner is called inside the move that
 * leaves the widget, so recorded is filled when moveHeld returns. A test therefore has to set
 * targetWork and answer before that move. Afterwards it compares recorded, the entries' flags and
 * the collection's counters with what the data row expects.
 */
#include "pipeline/imageentry.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QMimeData>
#include <QPixmap>
#include <QtTest>

#include <memory>

using namespace viewTest;

// The selection dragged out of the sorting view as files, on real JPEG
// files loaded by the real worker. The drag loop is replaced by a runner
// that records what the drag carries and answers as a drop target would.
class tst_velumoDrag : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dragLeavingTheWidget_data();
    void dragLeavingTheWidget();
    void panUndoneWhenTheDragGoesOut();
    void pictureOnlyWhenWholeAtHand_data();
    void pictureOnlyWhenWholeAtHand();
    void moveRemovesOnlyEntriesWhoseFilesLeft_data();
    void moveRemovesOnlyEntriesWhoseFilesLeft();
    void filesMovedAwayElsewhere_data();
    void filesMovedAwayElsewhere();

private:
    // runs adds up over a test, while the other fields hold the latest drag only. A test that
    // expects no drag can rely on runs alone.
    struct recordedDrag
    {
        int runs = 0;
        QObject *source = nullptr;
        QList<QUrl> urls;
        bool bImage = false;
        QImage image;
        QPixmap icon;
    };

    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<QTemporaryDir> photos;
    std::unique_ptr<QTemporaryDir> target;
    std::unique_ptr<velumoWidget> view;
    recordedDrag recorded;
    // What the drop target does before it answers.
    std::function<void()> targetWork;
    // Returned by the runner as the drop action once targetWork has finished; the view decides
    // from it whether entries may be removed.
    Qt::DropAction answer = Qt::CopyAction;

    // Loads `count` JPEGs of size `size` into a shown view of viewSize and
    // waits until the arrangement is stored; then shows sort mode `mode`.
    void loadView(int count, int mode, QSize size = QSize(160, 120), QSize viewSize = QSize(600, 600));
    // Entries drawn completely inside the widget, in list order. The pointers refer to the view's
    // collection, so they must not outlive the view.
    QList<imageEntry *> painted();
    void select(const QList<imageEntry *> &entries);
    // A plain press on the entry, a move inside by 30 pixels, a move out of the widget.
    void dragOut(const imageEntry *from, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static QStringList localPaths(const QList<QUrl> &urls);
};

// Qt Test calls this before every data row on the same object, so whatever the previous row left
// in the members has to be reset here.
void tst_velumoDrag::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    photos = std::make_unique<QTemporaryDir>();
    target = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid() && photos->isValid() && target->isValid());
    recorded = recordedDrag();
    // An earlier test's lambda holds references to that test's locals, so it must not survive into
    // the next one.
    targetWork = nullptr;
    answer = Qt::CopyAction;
}

void tst_velumoDrag::cleanup()
{
    closeMenus();
    // The view goes before the directories, since it was given the paths of the cache and photo
    // folders and they are deleted with their objects.
    view.reset();
    target.reset();
    photos.reset();
    cacheDir.reset();
}

// Postcondition: all files are loaded, the wanted mode has been painted once and the runner is in
// place, so positions can be asked for immediately.
void tst_velumoDrag::loadView(int count, int mode, QSize size, QSize viewSize)
{
    writeJpegs(photos->path(), count, size);
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    QVERIFY(QMetaObject::invokeMethod(view.get(), "splashWindowShown"));
    view->resize(viewSize);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QList<int> states;
    // Connected before load() so that no state is missed, however quickly the worker gets through
    // them.
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    view->addDir(photos->path());
    view->load();
    // Ready alone is not enough: the list must also contain saving, and ready must come last. A
    // sequence ending in ready with no saving before it keeps waiting, for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 2 && states.last() == velumoWidget::ready
                                 && states.contains(velumoWidget::saving),
                             30000);
    // The lambda writes to the local list by reference; left connected, a later state change would
    // write to a list that no longer exists.
    disconnect(view.get(), &velumoWidget::stateChanged, this, nullptr);
    QCOMPARE(view->collection.entryCount(), count);
    view->setSortMode(mode, true);
    view->grab();
    // The runner owns the mime data, which is destroyed when it returns, so everything the tests
    // look at is copied into recorded first.
    view->setDragRunner([this](QObject *source, std::unique_ptr<QMimeData> data, const QPixmap &icon) {
        ++recorded.runs;
        recorded.source = source;
        recorded.urls = data->urls();
        recorded.bImage = data->hasImage();
        // Without a picture the variant is empty and the cast yields a null image.
        recorded.image = qvariant_cast<QImage>(data->imageData());
        recorded.icon = icon;
        // Runs before the answer goes back, as with a real target: when the view learns of a move,
        // the files have already gone.
        if (targetWork)
            targetWork();
        return answer;
    });
}

QList<imageEntry *> tst_velumoDrag::painted()
{
    // Entries cut off by the widget's edge are left out too, so the centre of each returned one
    // can be clicked.
    QList<imageEntry *> result;
    for (imageEntry &entry : visibleEntries(*view))
        if (isDrawn(*view, &entry) && view->rect().contains(drawnRect(*view, &entry)))
            result.append(&entry);
    return result;
}

// Ctrl+clicks the entries one by one. The closing count covers the whole collection, so nothing
// may be selected beforehand; an empty list just checks that.
void tst_velumoDrag::select(const QList<imageEntry *> &entries)
{
    for (const imageEntry *entry : entries)
        click(*view, drawnRect(*view, entry).center(), Qt::ControlModifier);
    QCOMPARE(view->collection.counts().selectedCount, int(entries.size()));
}

// Leaves the button held: a test that needs the gesture finished has to send the release itself.
// The last move goes 40 pixels past the left edge at the height of the press.
void tst_velumoDrag::dragOut(const imageEntry *from, Qt::KeyboardModifiers modifiers)
{
    const QPoint start = drawnRect(*view, from).center();
    press(*view, start, modifiers);
    moveHeld(*view, start + QPoint(30, 0), modifiers);
    moveHeld(*view, QPoint(-40, start.y()), modifiers);
}

QStringList tst_velumoDrag::localPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    // A URL that is not a local file is kept in full, so that a mismatch shows it instead of an
    // empty path.
    for (const QUrl &url : urls)
        paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    return paths;
}

void tst_velumoDrag::dragLeavingTheWidget_data()
{
    QTest::addColumn<int>("selected");      // the first painted ones
    QTest::addColumn<int>("pressOn");       // painted index pressed on
    QTest::addColumn<int>("modifiers");     // held at the press
    QTest::addColumn<bool>("bLeaves");      // the last move goes out of the widget
    QTest::addColumn<bool>("bDrags");

    QTest::newRow("one selected, pressed on it") << 1 << 0 << int(Qt::NoModifier) << true << true;
    QTest::newRow("three selected, pressed on the second") << 3 << 1 << int(Qt::NoModifier) << true << true;
    // Images 0 to 2 are selected and 5 is pressed, which is why the test asks for more than six
    // painted ones.
    QTest::newRow("pressed on an unselected image") << 3 << 5 << int(Qt::NoModifier) << true << false;
    QTest::newRow("nothing selected") << 0 << 0 << int(Qt::NoModifier) << true << false;
    QTest::newRow("kept inside the widget") << 2 << 0 << int(Qt::NoModifier) << false << false;
    QTest::newRow("Ctrl sweep from a selected image") << 2 << 0 << int(Qt::ControlModifier) << true << false;
    QTest::newRow("Shift band from a selected image") << 2 << 0 << int(Qt::ShiftModifier) << true << false;
}

// A drag needs all three: a press on a selected image, no modifier held, and a move out of the
// widget. Each row without a drag breaks just one of them.
void tst_velumoDrag::dragLeavingTheWidget()
{
    QFETCH(int, selected);
    QFETCH(int, pressOn);
    QFETCH(int, modifiers);
    QFETCH(bool, bLeaves);
    QFETCH(bool, bDrags);
    loadView(30, velumoWidget::sortByColor);
    const QList<imageEntry *> shown = painted();
    QVERIFY(shown.size() > 6);
    const QList<imageEntry *> chosen = shown.mid(0, selected);
    select(chosen);

    const auto mods = Qt::KeyboardModifiers(modifiers);
    const QPoint start = drawnRect(*view, shown.at(pressOn)).center();
    press(*view, start, mods);
    moveHeld(*view, start + QPoint(30, 0), mods);
    moveHeld(*view, bLeaves ? QPoint(-40, start.y()) : start + QPoint(60, 0), mods);
    QCOMPARE(recorded.runs, bDrags ? 1 : 0);
    if (bDrags) {
        // The selection in list order, every file by its URL.
        QStringList expected;
        // Collected after the drag, so the size check also shows that a copy leaves the selection
        // as it was.
        for (imageEntry &entry : visibleEntries(*view))
            if (entry.hasFlag(imageEntry::flagSelected))
                expected << entry.fileInfo.absoluteFilePath();
        QCOMPARE(expected.size(), selected);
        QCOMPARE(localPaths(recorded.urls), expected);
        for (const QUrl &url : std::as_const(recorded.urls))
            QVERIFY(url.isLocalFile());
        QCOMPARE(recorded.source, view.get());
        QVERIFY(!recorded.icon.isNull());
        // Moves after the drag went out do nothing more.
        moveHeld(*view, QPoint(-80, start.y()), mods);
        QCOMPARE(recorded.runs, 1);
    }
    release(*view, QPoint(-80, start.y()), mods);
    // A copy changes nothing of the collection.
    QCOMPARE(view->collection.counts().removedCount, 0);
    QCOMPARE(view->collection.counts().entries, 30);
}

void tst_velumoDrag::panUndoneWhenTheDragGoesOut()
{
    loadView(30, velumoWidget::sortByColor);
    const QList<imageEntry *> shown = painted();
    QVERIFY(shown.size() > 3);
    select({shown.at(2)});
    view->grab();
    // Reference values for the undo: the map centre and the place of one image before any panning.
    const QPointF centre = view->paintedView().colorCenter;
    const QRect before = drawnRect(*view, shown.at(2));

    const QPoint start = before.center();
    press(*view, start);
    moveHeld(*view, start + QPoint(40, 25));
    // A plain drag inside the widget pans, from a selected image too.
    QVERIFY(view->paintedView().colorCenter != centre);
    QCOMPARE(drawnRect(*view, shown.at(2)), before.translated(40, 25));
    QCOMPARE(recorded.runs, 0);

    // Out through the top edge this time. The pan of (40, 25) made on the way must be taken back,
    // so that the image is at its old place again.
    moveHeld(*view, QPoint(start.x(), -30));
    QCOMPARE(recorded.runs, 1);
    QCOMPARE(view->paintedView().colorCenter, centre);
    QCOMPARE(drawnRect(*view, shown.at(2)), before);
    // No release was sent; the view itself has to forget the button when the drag takes over.
    QVERIFY(!view->paintedView().bLeftDown);
    // The gesture is over: moving on pans no more.
    moveHeld(*view, QPoint(start.x() + 50, 20));
    QCOMPARE(drawnRect(*view, shown.at(2)), before);
    QCOMPARE(view->cursor().shape(), Qt::OpenHandCursor);

    // The next press starts a fresh gesture that pans again.
    press(*view, start);
    moveHeld(*view, start + QPoint(0, 30));
    release(*view, start + QPoint(0, 30));
    QCOMPARE(drawnRect(*view, shown.at(2)), before.translated(0, 30));
    QCOMPARE(recorded.runs, 1);
}

void tst_velumoDrag::pictureOnlyWhenWholeAtHand_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("bPicture");

    // In a 800 x 600 view: one 200 x 150 image in a grid cell of 300 pixels
    // is drawn larger than the file, so its whole picture is decoded for
    // drawing; thirty images in the colour map are drawn from their thumbnails.
    QTest::newRow("one image drawn whole") << 1 << int(velumoWidget::sortByName) << 1 << true;
    QTest::newRow("one image drawn small") << 30 << int(velumoWidget::sortByColor) << 1 << false;
    QTest::newRow("two images drawn small") << 30 << int(velumoWidget::sortByColor) << 2 << false;
}

void tst_velumoDrag::pictureOnlyWhenWholeAtHand()
{
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(int, selected);
    QFETCH(bool, bPicture);
    loadView(count, mode, QSize(200, 150), QSize(800, 600));
    QList<imageEntry *> shown = painted();
    QVERIFY(shown.size() >= selected);
    select(shown.mid(0, selected));
    // The whole picture is not there at once, so wait for it; dragging earlier would find no
    // picture to carry.
    if (bPicture)
        QTRY_VERIFY_WITH_TIMEOUT(view->sharperPictureCache().wholePicture(*shown.first()), 20000);
    // Paint again and collect the entries anew, so that the drag starts from the positions now on
    // screen.
    view->grab();
    shown = painted();

    dragOut(shown.first());
    QCOMPARE(recorded.runs, 1);
    QCOMPARE(recorded.urls.size(), selected);
    QCOMPARE(recorded.bImage, bPicture);
    if (bPicture) {
        // The file's own picture, not the thumbnail.
        QImage file(shown.first()->fileInfo.absoluteFilePath());
        QCOMPARE(recorded.image.size(), QSize(200, 150));
        // Both sides are brought to one pixel format, so that only the pixels decide and not how
        // each image happens to be stored.
        QCOMPARE(recorded.image.convertToFormat(QImage::Format_RGB32), file.convertToFormat(QImage::Format_RGB32));
    }
}

// The numbers index the three chosen entries, not the painted ones. An entry is removed only if
// the target reports a move and its file is gone: one moved file of three removes one entry, and a
// missing file after a copy removes none.
void tst_velumoDrag::moveRemovesOnlyEntriesWhoseFilesLeft_data()
{
    QTest::addColumn<int>("answerAction");
    QTest::addColumn<QList<int>>("movedByTarget"); // of the three selected
    QTest::addColumn<QList<int>>("removed");

    QTest::newRow("move, all three moved") << int(Qt::MoveAction) << QList<int>{0, 1, 2} << QList<int>{0, 1, 2};
    QTest::newRow("move, one moved") << int(Qt::MoveAction) << QList<int>{1} << QList<int>{1};
    QTest::newRow("move reported, nothing moved") << int(Qt::MoveAction) << QList<int>{} << QList<int>{};
    QTest::newRow("copy reported, a file gone") << int(Qt::CopyAction) << QList<int>{0} << QList<int>{};
    QTest::newRow("dropped nowhere") << int(Qt::IgnoreAction) << QList<int>{} << QList<int>{};
}

void tst_velumoDrag::moveRemovesOnlyEntriesWhoseFilesLeft()
{
    QFETCH(int, answerAction);
    QFETCH(QList<int>, movedByTarget);
    QFETCH(QList<int>, removed);
    loadView(30, velumoWidget::sortByColor);
    const QList<imageEntry *> shown = painted();
    QVERIFY(shown.size() > 5);
    // Painted images 1, 3 and 4, with a gap, so that an unselected neighbour lies between selected
    // ones.
    const QList<imageEntry *> chosen{shown.at(1), shown.at(3), shown.at(4)};
    select(chosen);
    // Paths are noted before the drag, because the target work needs them while the drag is
    // running.
    QStringList paths;
    for (const imageEntry *entry : chosen)
        paths << entry->fileInfo.absoluteFilePath();
    answer = Qt::DropAction(answerAction);
    // Capturing by reference works because the lambda runs inside dragOut below, while these
    // locals still exist.
    targetWork = [&] {
        for (int i : movedByTarget)
            QVERIFY(QFile::rename(paths.at(i), target->filePath(QFileInfo(paths.at(i)).fileName())));
    };
    QSignalSpy changed(view.get(), &velumoWidget::fileSystemChanged);

    dragOut(chosen.at(1));
    QCOMPARE(recorded.runs, 1);
    // A removed entry stays in the collection with its flag set, so the pointers remain usable; it
    // loses its selection, while the others keep theirs.
    for (int i = 0; i < chosen.size(); ++i) {
        const bool bRemoved = removed.contains(i);
        QCOMPARE(chosen.at(i)->hasFlag(imageEntry::flagRemoved), bRemoved);
        QCOMPARE(chosen.at(i)->hasFlag(imageEntry::flagSelected), !bRemoved);
    }
    const imageCollection::counters counts = view->collection.counts();
    QCOMPARE(counts.removedCount, int(removed.size()));
    QCOMPARE(counts.selectedCount, int(chosen.size() - removed.size()));
    // One signal for the whole drag, whether one file left or three, and none if nothing was
    // removed.
    QCOMPARE(changed.count(), removed.isEmpty() ? 0 : 1);
    // No entry outside the selection is touched.
    int removedAnywhere = 0;
    for (const imageEntry &entry : visibleEntries(*view))
        removedAnywhere += entry.hasFlag(imageEntry::flagRemoved);
    QCOMPARE(removedAnywhere, int(removed.size()));
    release(*view, QPoint(-80, 10));
}

void tst_velumoDrag::filesMovedAwayElsewhere_data()
{
    QTest::addColumn<bool>("bMoved");
    QTest::newRow("the file left") << true;
    QTest::newRow("the file is still there") << false;
}

// Calls filesMovedAway directly, without a drag. The view must check the disk itself: a path whose
// file still exists changes nothing, and a path it never loaded is passed over.
void tst_velumoDrag::filesMovedAwayElsewhere()
{
    QFETCH(bool, bMoved);
    loadView(4, velumoWidget::sortByName);
    imageEntry *entry = entryAt(*view, 2);
    const QString path = entry->fileInfo.absoluteFilePath();
    if (bMoved)
        QVERIFY(QFile::rename(path, target->filePath(QStringLiteral("moved.jpg"))));
    view->filesMovedAway({path, photos->filePath(QStringLiteral("never-loaded.jpg"))});
    QCOMPARE(entry->hasFlag(imageEntry::flagRemoved), bMoved);
    QCOMPARE(view->collection.counts().removedCount, bMoved ? 1 : 0);
    for (int i : {0, 1, 3})
        QVERIFY(!entryAt(*view, i)->hasFlag(imageEntry::flagRemoved));
}

// The Q_OBJECT class is defined in a source file and not in a header, so its moc output has to be
// included after it.
QTEST_MAIN(tst_velumoDrag)
#include "tst_velumodrag.moc"
