/*
 * Checks which entry a point in the view belongs to, and that references to entries stay right
 * when the collection changes. The first tests fill a drawnEntries by hand with handles and
 * rectangles and ask it for hits. The others paint a real view and take positions from it, then
 * sort, hide or show entries and compare the focus and the hits with the entries noted before. A
 * handle carries the generation of the collection it was made for, so an old one no longer
 * resolves after a rearrangement. The painted rectangles have to exist before a test asks for
 * them, which is why the view is grabbed first.
 */
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/drawnentries.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <future>
#include <iterator>
#include <memory>
#include <thread>

using namespace viewTest;

// Hit rectangles kept in the view's state, and the entry handles the view
// keeps across events and rearrangements of the collection.
class tst_drawnEntries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hitRule_data();
    void hitRule();
    void olderGenerationForgotten();
    void laterDrawingsBecomeTheSecond_data();
    void laterDrawingsBecomeTheSecond();
    void handlesFollowTheirEntries_data();
    void handlesFollowTheirEntries();
    void hiddenOutFocusComesBackWithShowAll();
    void hitTestWhileAnotherThreadHoldsTheLock();

private:
    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<velumoWidget> view;
    void makeGridView(int count);
};

void tst_drawnEntries::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid());
}

void tst_drawnEntries::cleanup()
{
    // The view was given the path of the cache folder, so it is destroyed before the folder is
    // deleted.
    view.reset();
    cacheDir.reset();
}

// Leaves a painted view sorted by name with count entries. Tests may ask for drawn rectangles
// right after it.
void tst_drawnEntries::makeGridView(int count)
{
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    view->bShowSplash = false;
    // Both modes are set directly, before the collection is filled, so no change of sort mode
    // takes place.
    view->currentSortMode = view->previousSortMode = velumoWidget::sortByName;
    view->resize(800, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    fillCollection(*view, count);
    // Rendering into a pixmap forces a paint now, and that paint records the rectangles.
    view->grab();
}

// Entry 0 covers x 10 to 49 and y 10 to 39. The rule leaves out the first column and row and
// counts the last ones, so x = 10 misses and x = 49 hits.
void tst_drawnEntries::hitRule_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("expected"); // index in visibleList, -1 for none

    QTest::newRow("inside") << QPoint(30, 20) << 0;
    QTest::newRow("left edge does not count") << QPoint(10, 20) << -1;
    QTest::newRow("right edge counts") << QPoint(49, 20) << 0;
    QTest::newRow("top edge does not count") << QPoint(30, 10) << -1;
    QTest::newRow("bottom edge counts") << QPoint(30, 39) << 0;
    QTest::newRow("first copy of a wrapped entry") << QPoint(120, 20) << 2;
    QTest::newRow("second copy of a wrapped entry") << QPoint(120, 320) << 2;
    QTest::newRow("overlap: earlier in visibleList wins, drawn later") << QPoint(230, 30) << 1;
    QTest::newRow("nothing drawn there") << QPoint(400, 400) << -1;
}

void tst_drawnEntries::hitRule()
{
    QFETCH(QPoint, point);
    QFETCH(int, expected);
    // Four blank entries are enough, as only their indexes and the generation matter here.
    imageCollection collection;
    fillLoaded(collection, std::vector<imageEntry>(4), [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    auto handle = [&images](int index) { return entryHandle{index, images.generation()}; };

    // The adds are out of index order on purpose of the overlap row: the point (230, 30) lies in
    // the rectangles of entries 3 and 1, and the lower index must win whatever was added first.
    drawnEntries drawn;
    drawn.add(handle(3), QRect(QPoint(200, 10), QPoint(239, 39)));
    drawn.add(handle(0), QRect(QPoint(10, 10), QPoint(49, 39)));
    drawn.add(handle(2), QRect(QPoint(100, 10), QPoint(139, 39)));
    drawn.add(handle(2), QRect(QPoint(100, 310), QPoint(139, 339)));
    drawn.add(handle(1), QRect(QPoint(220, 20), QPoint(259, 49)));

    const entryHandle hit = drawn.entryAt(point);
    QCOMPARE(hit.isNull() ? -1 : hit.index, expected);
    if (!hit.isNull())
        QCOMPARE(images.resolve(hit), images.resolve(handle(expected)));
    // Two adds for entry 2 make one drawing with two rectangles, and a single add leaves the mark
    // unset.
    QVERIFY(drawn.find(handle(2))->bTwice);
    QVERIFY(!drawn.find(handle(0))->bTwice);
}

// The first add of a newer generation must drop all that was kept for the older one.
void tst_drawnEntries::olderGenerationForgotten()
{
    imageCollection collection;
    fillLoaded(collection, std::vector<imageEntry>(4), [](int i, int) { return i; });
    drawnEntries drawn;
    entryHandle old;
    {
        imageCollection::lockedView images = collection.locked();
        old = images.handleOf(&images.visibleList().front());
        drawn.add(old, QRect(QPoint(10, 10), QPoint(49, 39)));
    }
    // A new load: the old entries are gone, and so is what was drawn of them.
    fillLoaded(collection, std::vector<imageEntry>(4), [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    const entryHandle fresh = images.handleOf(&images.visibleList().back());
    drawn.add(fresh, QRect(QPoint(0, 0), QPoint(99, 99)));
    QVERIFY(!drawn.isDrawn(old));
    // The point lies in the old rectangle as well as in the new one. The old entry had the lower
    // index and would win here if its drawing were still kept.
    QCOMPARE(drawn.entryAt(QPoint(30, 20)), fresh);
    QCOMPARE(drawn.all().size(), std::size_t(1));
}

void tst_drawnEntries::laterDrawingsBecomeTheSecond_data()
{
    QTest::addColumn<int>("askAfter"); // the drawings asked for after this many adds; -1: only at the end
    QTest::newRow("asked at the end") << -1;
    QTest::newRow("asked after the first") << 1;
    QTest::newRow("asked after the second") << 2;
    QTest::newRow("asked after the third") << 3;
}

// Entry 1 drawn three times among others: one drawing, its first rectangle
// the first drawn, its second the last, in the place of its first drawing.
void tst_drawnEntries::laterDrawingsBecomeTheSecond()
{
    QFETCH(int, askAfter);
    imageCollection collection;
    fillLoaded(collection, std::vector<imageEntry>(4), [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    auto handle = [&images](int i) { return images.handleOf(&*std::next(images.visibleList().begin(), i)); };
    const QRect first(QPoint(10, 10), QPoint(19, 19));
    const QRect middle(QPoint(30, 10), QPoint(39, 19));
    const QRect last(QPoint(50, 10), QPoint(59, 19));
    const std::vector<std::pair<int, QRect>> adds = {
        {2, QRect(QPoint(0, 40), QPoint(9, 49))}, {1, first},  {3, QRect(QPoint(20, 40), QPoint(29, 49))},
        {1, middle},                              {0, QRect(QPoint(40, 40), QPoint(49, 49))}, {1, last}};
    drawnEntries drawn;
    int added = 0;
    for (const auto &[index, rect] : adds) {
        drawn.add(handle(index), rect);
        // Counts the adds of entry 1 only. With askAfter at 2 the question comes right after its
        // middle rectangle, and with -1 it is never asked. A question in between must not change
        // the result.
        if (index == 1 && ++added == askAfter)
            QVERIFY(drawn.isDrawn(handle(1)));
    }
    QCOMPARE(drawn.all().size(), std::size_t(4));
    QCOMPARE(drawn.all()[1].entry, handle(1));
    const drawnEntries::drawing *found = drawn.find(handle(1));
    QVERIFY(found);
    QCOMPARE(found->first, first);
    QVERIFY(found->bTwice);
    QCOMPARE(found->second, last);
    // The middle rectangle, x 30 to 39, was replaced by the last one, so a point in it hits
    // nothing.
    QCOMPARE(drawn.entryAt(QPoint(35, 15)), entryHandle());
    QCOMPARE(drawn.entryAt(QPoint(55, 15)), handle(1));
    QCOMPARE(drawn.entryAt(QPoint(15, 15)), handle(1));
    QCOMPARE(drawn.all()[0].entry, handle(2));
    QCOMPARE(drawn.all()[2].entry, handle(3));
    QCOMPARE(drawn.all()[3].entry, handle(0));
}

void tst_drawnEntries::handlesFollowTheirEntries_data()
{
    QTest::addColumn<quint32>("flag");
    QTest::newRow("resort moves a hidden entry out") << imageEntry::flagHidden;
    QTest::newRow("resort purges a removed entry") << imageEntry::flagRemoved;
}

// Entry 3 leaves the collection in the resort and entry 10 stays. The old handle must stop
// resolving, while the focus and the kept drawings must still lead to the same entry 10.
void tst_drawnEntries::handlesFollowTheirEntries()
{
    QFETCH(quint32, flag);
    makeGridView(100);
    imageEntry *gone = entryAt(*view, 3);
    imageEntry *kept = entryAt(*view, 10);
    const QPoint onGone = drawnRect(*view, gone).center();
    const QPoint onKept = drawnRect(*view, kept).center();
    focusOn(*view, kept);
    QCOMPARE(focusedEntry(*view), kept);
    const entryHandle before = view->hitTest(onKept);

    // The flag is set by hand, so the matching count has to be set by hand too. After the resort
    // the code does not touch gone again, since a purged entry may no longer exist.
    gone->flags |= flag;
    if (flag == imageEntry::flagHidden)
        view->collection.locked().hiddenInPlaceCount() = 1;
    else
        view->collection.locked().removedCount() = 1;
    // Hidden, the view does not paint, so the last paint's drawings stay.
    view->hide();
    // The slot is called by name. In the same thread it has run by the time invokeMethod()
    // returns.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "resort"));
    QCOMPARE(view->collection.entryCount(), 99);

    // The entry is still there, but the handle belongs to the arrangement before the resort.
    QVERIFY(view->collection.locked().resolve(before) == nullptr);
    QCOMPARE(focusedEntry(*view), kept);
    QCOMPARE(entryHitAt(*view, onKept), kept);
    QCOMPARE(entryHitAt(*view, onGone), nullptr);
}

// While its entry is hidden out the focus reads as null, but it is not forgotten: showing all
// entries brings it back to the same one.
void tst_drawnEntries::hiddenOutFocusComesBackWithShowAll()
{
    makeGridView(100);
    imageEntry *focus = entryAt(*view, 3);
    focusOn(*view, focus);
    focus->flags |= imageEntry::flagSelected;
    view->collection.locked().selectedCount() = 1;
    QVERIFY(QMetaObject::invokeMethod(view.get(), "hideSelected"));
    QVERIFY(QMetaObject::invokeMethod(view.get(), "resort"));
    QCOMPARE(view->collection.counts().hiddenOut, 1);
    QCOMPARE(focusedEntry(*view), nullptr);
    // Losing the focused entry must not cost the widget its keyboard focus.
    QVERIFY(view->paintedView().hasFocus());

    QVERIFY(QMetaObject::invokeMethod(view.get(), "showAll"));
    QCOMPARE(focusedEntry(*view), focus);
    // The entry counts as drawn only after a new paint.
    view->grab();
    QVERIFY(isDrawn(*view, focus));
}

void tst_drawnEntries::hitTestWhileAnotherThreadHoldsTheLock()
{
    makeGridView(20);
    imageEntry *target = entryAt(*view, 7);
    const QPoint onTarget = drawnRect(*view, target).center();

    // One promise reports that the other thread has the lock, the second tells it to let go.
    // Waiting for the first makes sure that the hit tests run while the lock is held.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([this, &locked, &release] {
        imageCollection::lockedView images = view->collection.locked();
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // A hit test that took the collection's lock would wait here for ever.
    const entryHandle hit = view->hitTest(onTarget);
    const entryHandle miss = view->hitTest(QPoint(-5, -5));
    release.set_value();
    holder.join();

    // Resolving a handle needs the lock, so this waits until the other thread has ended.
    QCOMPARE(view->collection.locked().resolve(hit), target);
    QVERIFY(miss.isNull());
}

QTEST_MAIN(tst_drawnEntries)
#include "tst_drawnentries.moc"
