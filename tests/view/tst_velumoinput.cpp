/*
 * Drives the sorting view with synthetic mouse, wheel and menu events and checks the signals,
 * flags and counts that result. Each case writes its own pictures into a temporary folder, lets
 * the view load them through its worker, and paints once before it sends the first gesture,
 * because positions are taken from what was last painted. Expected sets are worked out from the
 * entries' own distances and drawn rectangles rather than from fixed lists where the picture data
 * decides the result. Gestures, painted geometry and entry flags are reached through the helpers
 * of viewTest.
 */
#include "pipeline/imageentry.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <memory>

using namespace viewTest;

// The sorting view's gestures on real JPEG files loaded by the real worker.
class tst_velumoInput : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() before and cleanup() after every test function, and again for each data
    // row, so no row inherits a cache, a selection or an open menu from the one before.
    void init();
    void cleanup();

    // QtTest pairs a test with its rows by the _data suffix alone. Renaming one of the two without
    // the other leaves the QFETCH lines without data.
    void plainClickFocusesUntilItPans_data();
    void plainClickFocusesUntilItPans();
    void firstPixelRowAndColumnMiss();
    void similaritySweep_data();
    void similaritySweep();
    void similarityDeselectWithAlt();
    void ctrlClickToggles();
    void shiftBandSelects_data();
    void shiftBandSelects();
    void shiftDragSelectingNothingNewToggles();
    void rightClickSelection_data();
    void rightClickSelection();
    void keyboardMenuDoesNotOpen();
    void showSimilarImages_data();
    void showSimilarImages();
    void wheelZoom_data();
    void wheelZoom();
    void hoverPreview();
    void gesturesRightAfterLoadAreIgnored();

private:
    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<QTemporaryDir> photos;
    // Declared after the two folders, so that it is also destroyed before them when members are
    // torn down in reverse order.
    std::unique_ptr<velumoWidget> view;
    // Loads `count` JPEGs of graded greys into a shown view and waits until
    // the arrangement is stored; then shows sort mode `mode`.
    void loadView(int count, int mode, QSize size = QSize(600, 600));
    // The painted entries, the unselected ones first when bUnselected.
    QList<imageEntry *> painted();
    // Returns -1 when the flags and the view's own count disagree, which makes a comparison with
    // any expected number fail.
    int selectedCount();
};

namespace {
// Greys two levels apart (a feature distance of about 16): a sweep's
// threshold of 50 takes the three nearest on each side of the anchor.
void writeGreys(const QString &folder, int count)
{
    // The index is padded to three digits so that name order equals grey order: grey002 comes
    // before grey010. With 30 images the greys run from 40 to 98; the cap at 255 for blue starts
    // to matter at i = 103, where g is 246.
    for (int i = 0; i < count; ++i) {
        QImage image(160, 120, QImage::Format_RGB32);
        const int g = 40 + 2 * i;
        image.fill(QColor(g, g, std::min(255, g + 10)));
        // A failing QVERIFY returns from this function only. The test is marked as failed, but the
        // caller carries on with the images written so far.
        QVERIFY(image.save(QStringLiteral("%1/grey%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')), "JPG", 95));
    }
}

// The row must exist, so callers compare the spy's count first; a failed QCOMPARE then leaves the
// test before at() is reached.
QFileInfo clickedFile(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<QFileInfo>();
}
}

void tst_velumoInput::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    photos = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid() && photos->isValid());
}

void tst_velumoInput::cleanup()
{
    // The order matters: open menus go first, then the view, and only then the folders the view
    // was given for its pictures and its cache.
    closeMenus();
    view.reset();
    photos.reset();
    cacheDir.reset();
}

void tst_velumoInput::loadView(int count, int mode, QSize size)
{
    writeGreys(photos->path(), count);
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    // Called by name through the meta-object; the result is false if no such invokable method
    // exists, so a rename shows up here and not as a timeout further down.
    QVERIFY(QMetaObject::invokeMethod(view.get(), "splashWindowShown"));
    view->resize(size);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // The lambda below writes to this local by reference, which is why the connection is cut
    // before the function ends. A later state change would otherwise write to a dead list.
    QList<int> states;
    connect(view.get(), &velumoWidget::stateChanged, this, [&] { states.append(view->workState()); });
    view->addDir(photos->path());
    view->load();
    // Ready alone does not prove that the load is complete. The list must also contain saving, so
    // a ready reported before the arrangement was stored does not end the wait.
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 2 && states.last() == velumoWidget::ready
                                 && states.contains(velumoWidget::saving),
                             30000);
    disconnect(view.get(), &velumoWidget::stateChanged, this, nullptr);
    QCOMPARE(view->collection.entryCount(), count);
    view->setSortMode(mode, true);
    // Rendering into the discarded pixmap forces a paint in the new sort mode and size. Without it
    // the helpers that read painted positions would still describe the previous picture.
    view->grab();
}

QList<imageEntry *> tst_velumoInput::painted()
{
    QList<imageEntry *> result;
    for (imageEntry &entry : visibleEntries(*view))
        if (isDrawn(*view, &entry))
            result.append(&entry);
    return result;
}

int tst_velumoInput::selectedCount()
{
    int n = 0;
    for (const imageEntry &entry : visibleEntries(*view))
        n += entry.hasFlag(imageEntry::flagSelected);
    // The view's count must agree with the flags.
    if (n != view->collection.counts().selectedCount)
        qWarning("selectedCount %d, flags %d", view->collection.counts().selectedCount, n);
    // Both numbers are taken after the loop, so the warning above names the two values whenever -1
    // is returned.
    return view->collection.counts().selectedCount == n ? n : -1;
}

void tst_velumoInput::plainClickFocusesUntilItPans_data()
{
    // The limit lies between 4 and 5 pixels, counted as the sum of both axes. (2, 2) sums to 4 and
    // still focuses, while (-3, -2) sums to 5 and pans although its straight length is only about
    // 3.6.
    QTest::addColumn<QPoint>("movement");
    QTest::addColumn<bool>("bFocuses");
    QTest::newRow("still") << QPoint(0, 0) << true;
    QTest::newRow("4 pixels right") << QPoint(4, 0) << true;
    QTest::newRow("2 right, 2 down") << QPoint(2, 2) << true;
    QTest::newRow("5 pixels down") << QPoint(0, 5) << false;
    QTest::newRow("3 left, 2 up") << QPoint(-3, -2) << false;
}

void tst_velumoInput::plainClickFocusesUntilItPans()
{
    QFETCH(QPoint, movement);
    QFETCH(bool, bFocuses);
    loadView(30, velumoWidget::sortByColor);
    // Zoomed in so that the colour plane can pan by a few pixels.
    for (int i = 0; i < 8; ++i)
        view->zoomIn(true);
    // The loop keeps the last match. The image has to lie at least 50 pixels inside the 600 x 600
    // view and be wider than 40 pixels, so that a movement of up to 5 pixels from its centre stays
    // well within its rectangle.
    imageEntry *target = nullptr;
    for (imageEntry *entry : painted())
        if (QRect(50, 50, 500, 500).contains(drawnRect(*view, entry)) && drawnRect(*view, entry).width() > 40)
            target = entry;
    QVERIFY(target);
    const QPoint from = drawnRect(*view, target).center();
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    const QPointF centreBefore = view->paintedView().colorCenter;
    drag(*view, from, from + movement);
    if (bFocuses) {
        QCOMPARE(clicked.count(), 1);
        // The expected image is looked up at the release point instead of taken from target, since
        // images on the colour plane may cover one another.
        QCOMPARE(clickedFile(clicked, 0), entryHitAt(*view, from + movement)->fileInfo);
        QCOMPARE(focusedEntry(*view), entryHitAt(*view, from + movement));
    } else {
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(focusedEntry(*view), nullptr);
        QVERIFY(view->paintedView().colorCenter != centreBefore);
    }
    // Neither a focusing click nor a pan may select anything.
    QCOMPARE(selectedCount(), 0);
}

void tst_velumoInput::firstPixelRowAndColumnMiss()
{
    loadView(30, velumoWidget::sortByName);
    imageEntry *first = entryAt(*view, 0);
    // The hit area is the drawn rectangle without its first row and column: top and left miss,
    // while top + 1 and the bottom right corner hit. QRect::bottomRight() is the last pixel inside
    // the rectangle, not the one after it.
    const QRect r = drawnRect(*view, first);
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    click(*view, QPoint(r.center().x(), r.top()));
    click(*view, QPoint(r.left(), r.center().y()));
    click(*view, QPoint(r.center().x(), r.top() + 1));
    click(*view, r.bottomRight());
    // A miss is reported too, with a file that does not exist, so four clicks give four signals.
    QCOMPARE(clicked.count(), 4);
    QVERIFY(!clickedFile(clicked, 0).exists());
    QVERIFY(!clickedFile(clicked, 1).exists());
    QCOMPARE(clickedFile(clicked, 2), first->fileInfo);
    QCOMPARE(clickedFile(clicked, 3), first->fileInfo);
}

void tst_velumoInput::similaritySweep_data()
{
    QTest::addColumn<QPoint>("movement");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<Qt::KeyboardModifiers>("releaseModifiers");
    // The marks are kept only in the rows released with Ctrl and nothing else. Letting go of Ctrl
    // first, or adding Shift, drops them.
    QTest::addColumn<bool>("bKept");
    QTest::newRow("10 right, released with Ctrl") << QPoint(10, 0) << 50 << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("10 right, Ctrl let go first") << QPoint(10, 0) << 50 << Qt::KeyboardModifiers(Qt::NoModifier) << false;
    QTest::newRow("10 right, released with Ctrl+Shift") << QPoint(10, 0) << 50 << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("20 down, 2 left, released with Ctrl") << QPoint(-2, 20) << 30 << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
}

void tst_velumoInput::similaritySweep()
{
    QFETCH(QPoint, movement);
    QFETCH(int, threshold);
    QFETCH(Qt::KeyboardModifiers, releaseModifiers);
    QFETCH(bool, bKept);
    loadView(30, velumoWidget::sortByName);
    imageEntry *anchor = entryAt(*view, 14);
    // One image selected beforehand takes no part in the sweep.
    imageEntry *before = entryAt(*view, 15);
    // This neighbour of the anchor would fall within the threshold, so it shows that an image
    // already selected is neither marked nor changed by the sweep.
    click(*view, drawnRect(*view, before).center(), Qt::ControlModifier);
    QVERIFY(before->hasFlag(imageEntry::flagSelected));

    // With steps of about 16, a threshold of 50 gives images 11 to 14, 16 and 17, and one of 30
    // gives 13 and 14; 15 is left out as already selected. The size check below guards against a
    // threshold that takes nothing but the anchor or nearly everything.
    QSet<imageEntry *> near;
    for (imageEntry *entry : painted())
        if (entry != before && anchor->distance(*entry) <= threshold)
            near.insert(entry);
    QVERIFY2(near.size() > 1 && near.size() < 20, qPrintable(QString::number(near.size())));

    const QPoint from = drawnRect(*view, anchor).center();
    press(*view, from, Qt::ControlModifier);
    moveHeld(*view, from + movement, Qt::ControlModifier);
    // Read while the button is still down: during the sweep the images carry only a pending flag,
    // which the release turns into a selection or discards.
    QSet<imageEntry *> marked;
    for (imageEntry &entry : visibleEntries(*view))
        if (entry.hasFlag(imageEntry::flagPendingSelect))
            marked.insert(&entry);
    QCOMPARE(marked, near);
    // Created after the press and the move, so it counts what the release alone emits.
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    release(*view, from + movement, releaseModifiers);

    QSet<imageEntry *> selected;
    for (imageEntry &entry : visibleEntries(*view)) {
        QVERIFY(!entry.hasFlag(imageEntry::flagPendingSelect));
        if (entry.hasFlag(imageEntry::flagSelected))
            selected.insert(&entry);
    }
    if (bKept) {
        QCOMPARE(selected, near + QSet<imageEntry *>{before});
        QCOMPARE(clicked.count(), 0);
    } else {
        // Marks dropped: nothing changed, so the release toggles the image under it.
        imageEntry *under = entryHitAt(*view, from + movement);
        QCOMPARE(selected, (QSet<imageEntry *>{before, under}));
        QCOMPARE(clicked.count(), 1);
    }
    QCOMPARE(selectedCount(), selected.size());
}

void tst_velumoInput::similarityDeselectWithAlt()
{
    loadView(30, velumoWidget::sortByName);
    // Nothing is selected after a load, so inverting selects all 30 images.
    menuAction(*view, QStringLiteral("Invert selection"))->trigger();
    QCOMPARE(selectedCount(), 30);
    imageEntry *anchor = entryAt(*view, 10);
    QSet<imageEntry *> near;
    for (imageEntry *entry : painted())
        if (anchor->distance(*entry) <= 50)
            near.insert(entry);
    QVERIFY(near.size() > 1 && near.size() < 20);

    // Released without Alt: the deselect marks are dropped.
    const QPoint from = drawnRect(*view, anchor).center();
    drag(*view, from, from + QPoint(10, 0), Qt::ControlModifier | Qt::AltModifier, Qt::ControlModifier);
    QCOMPARE(selectedCount(), 30 - 1); // nothing changed, so the image under the release toggled

    // Clearing first is needed: inverting the 29 images left selected would select just the one
    // that was toggled off.
    menuAction(*view, QStringLiteral("Clear selection"))->trigger();
    menuAction(*view, QStringLiteral("Invert selection"))->trigger();
    QCOMPARE(selectedCount(), 30);
    drag(*view, from, from + QPoint(10, 0), Qt::ControlModifier | Qt::AltModifier, Qt::ControlModifier | Qt::AltModifier);
    for (imageEntry &entry : visibleEntries(*view)) {
        QVERIFY(!entry.hasFlag(imageEntry::flagPendingDeselect));
        QCOMPARE(entry.hasFlag(imageEntry::flagSelected), !near.contains(&entry));
    }
    // For anchor 10 and steps of about 16 the sweep takes images 7 to 13, so 7 are deselected and
    // 23 remain.
    QCOMPARE(selectedCount(), 30 - near.size());
}

void tst_velumoInput::ctrlClickToggles()
{
    loadView(30, velumoWidget::sortByName);
    imageEntry *entry = entryAt(*view, 3);
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    click(*view, drawnRect(*view, entry).center(), Qt::ControlModifier);
    QVERIFY(entry->hasFlag(imageEntry::flagSelected));
    QCOMPARE(selectedCount(), 1);
    click(*view, drawnRect(*view, entry).center(), Qt::ControlModifier);
    QVERIFY(!entry->hasFlag(imageEntry::flagSelected));
    QCOMPARE(selectedCount(), 0);
    // Both clicks report the image, the one that deselects it as well.
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(clickedFile(clicked, 1), entry->fileInfo);
}

void tst_velumoInput::shiftBandSelects_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("pressModifiers");
    QTest::newRow("Shift selects") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Shift+Alt deselects") << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier);
}

void tst_velumoInput::shiftBandSelects()
{
    QFETCH(Qt::KeyboardModifiers, pressModifiers);
    // Alt in the press turns the band into a deselecting one. That case starts with everything
    // selected, since otherwise there would be nothing to take away.
    const bool bDeselect = pressModifiers & Qt::AltModifier;
    loadView(30, velumoWidget::sortByName, QSize(300, 300));
    if (bDeselect)
        menuAction(*view, QStringLiteral("Invert selection"))->trigger();
    // QRect built from two points includes both corners, so this is 40 x 30 pixels. The pointer
    // goes to (50, 40), one pixel past the last column and row of the band.
    const QRect band(QPoint(10, 10), QPoint(49, 39));
    QSet<imageEntry *> touched;
    for (imageEntry *entry : painted())
        if (drawnRect(*view, entry).intersects(band))
            touched.insert(entry);
    QVERIFY(!touched.isEmpty());

    press(*view, QPoint(10, 10), pressModifiers);
    moveHeld(*view, QPoint(50, 40), pressModifiers);
    QCOMPARE(view->paintedView().rubberBand, band);
    // Outlined in the pen of the marks as a 40 x 30 rectangle from (10, 10),
    // whose stroke lies one pixel beyond the band's last column.
    const QImage shot = view->grab().toImage();
    // The palette built from a single colour derives its text colour from it, so the expected pen
    // follows the view's background setting.
    const QColor pen = QPalette(view->backgroundColor).color(QPalette::WindowText);
    QCOMPARE(shot.pixelColor(50, 25), pen);
    release(*view, QPoint(50, 40));
    QVERIFY(!view->paintedView().hasRubberBand());
    // The comparison works as an exclusive or. When selecting, touched images end up selected;
    // when deselecting, touched ones are cleared and all others stay selected.
    for (imageEntry &entry : visibleEntries(*view))
        QCOMPARE(entry.hasFlag(imageEntry::flagSelected), touched.contains(&entry) != bDeselect);
    selectedCount();
}

void tst_velumoInput::shiftDragSelectingNothingNewToggles()
{
    loadView(30, velumoWidget::sortByName);
    imageEntry *entry = entryAt(*view, 0);
    // Selects the image beforehand, so that the band drawn below has nothing new to add and the
    // release counts as a click on it.
    click(*view, drawnRect(*view, entry).center(), Qt::ControlModifier);
    QVERIFY(entry->hasFlag(imageEntry::flagSelected));
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    // The band only touches the image already selected.
    drag(*view, drawnRect(*view, entry).center(), drawnRect(*view, entry).center() + QPoint(3, 3), Qt::ShiftModifier);
    QVERIFY(!entry->hasFlag(imageEntry::flagSelected));
    QCOMPARE(selectedCount(), 0);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clickedFile(clicked, 0), entry->fileInfo);
}

void tst_velumoInput::rightClickSelection_data()
{
    QTest::addColumn<bool>("bMenuAtPress");
    QTest::addColumn<QList<int>>("selectedBefore");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QList<int>>("selectedAfter");
    // Platforms differ in whether the context menu event arrives with the press or after the
    // release, so every row runs in both orders and has to end with the same selection.
    for (const bool bAtPress : {true, false}) {
        const QByteArray order = bAtPress ? "menu at the press: " : "menu after the release: ";
        // With none or one image selected, the clicked image becomes the whole selection. Two or
        // more are left alone even if the click lands on another image, and -1 stands for a click
        // beside the images, which changes nothing.
        QTest::newRow(order + "nothing selected") << bAtPress << QList<int>{} << 4 << QList<int>{4};
        QTest::newRow(order + "one other selected") << bAtPress << QList<int>{7} << 4 << QList<int>{4};
        QTest::newRow(order + "the one selected") << bAtPress << QList<int>{4} << 4 << QList<int>{4};
        QTest::newRow(order + "two selected") << bAtPress << QList<int>{7, 8} << 4 << QList<int>{7, 8};
        QTest::newRow(order + "beside the images") << bAtPress << QList<int>{7} << -1 << QList<int>{7};
    }
}

void tst_velumoInput::rightClickSelection()
{
    QFETCH(bool, bMenuAtPress);
    QFETCH(QList<int>, selectedBefore);
    QFETCH(int, clicked);
    QFETCH(QList<int>, selectedAfter);
    loadView(30, velumoWidget::sortByName, QSize(800, 400));
    for (int i : selectedBefore)
        click(*view, drawnRect(*view, entryAt(*view, i)).center(), Qt::ControlModifier);
    // The point near the lower right corner has to be free of images for the -1 rows; the next
    // check fails the test if a changed layout puts one there.
    const QPoint at = clicked >= 0 ? drawnRect(*view, entryAt(*view, clicked)).center() : QPoint(795, 395);
    QVERIFY(clicked >= 0 || !entryHitAt(*view, at));

    press(*view, at, Qt::NoModifier, Qt::RightButton);
    if (bMenuAtPress)
        contextMenu(*view, at);
    else
        release(*view, at, Qt::NoModifier, Qt::RightButton);
    // The menu opens with the enabled states of the selection it acts on.
    if (!bMenuAtPress)
        contextMenu(*view, at);
    QVERIFY(openMenu());
    QCOMPARE(menuAction(*view, QStringLiteral("Clear selection"))->isEnabled(), !selectedAfter.isEmpty());
    QCOMPARE(menuAction(*view, QStringLiteral("Hide selected images"))->isEnabled(), !selectedAfter.isEmpty());
    if (bMenuAtPress)
        release(*view, at, Qt::NoModifier, Qt::RightButton);
    QList<int> after;
    // Walks the indices upwards, so the lists in the data rows must be in ascending order to
    // compare equal.
    for (int i = 0; i < view->collection.locked().byName().size(); ++i)
        if (entryAt(*view, i)->hasFlag(imageEntry::flagSelected))
            after.append(i);
    QCOMPARE(after, selectedAfter);
    QCOMPARE(selectedCount(), selectedAfter.size());
}

void tst_velumoInput::keyboardMenuDoesNotOpen()
{
    loadView(10, velumoWidget::sortByName);
    // Both events use the same position, so the reason alone decides whether a menu opens.
    contextMenu(*view, QPoint(20, 20), QContextMenuEvent::Keyboard);
    QCOMPARE(openMenu(), nullptr);
    contextMenu(*view, QPoint(20, 20), QContextMenuEvent::Mouse);
    QVERIFY(openMenu());
}

void tst_velumoInput::showSimilarImages_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<bool>("bWithoutFeatures");
    // A middle image has neighbours on both sides, so equal distances occur and their order
    // counts. The first one has darker neighbours on neither side and takes all its 50 from above.
    QTest::newRow("by name, a middle one") << int(velumoWidget::sortByName) << 35 << false;
    QTest::newRow("by name, the first") << int(velumoWidget::sortByName) << 0 << false;
    QTest::newRow("by colour") << int(velumoWidget::sortByColor) << 60 << false;
    QTest::newRow("without features") << int(velumoWidget::sortByName) << 35 << true;
}

void tst_velumoInput::showSimilarImages()
{
    QFETCH(int, mode);
    QFETCH(int, clicked);
    QFETCH(bool, bWithoutFeatures);
    // Must exceed 51, the pointed image plus its 50 nearest, or nothing would be hidden. With 70
    // images 19 go.
    const int count = 70;
    loadView(count, mode, QSize(900, 900));
    imageEntry *pointed = entryAt(*view, clicked);
    QVERIFY(isDrawn(*view, pointed));
    const QPoint at = drawnRect(*view, pointed).center();
    if (bWithoutFeatures)
        pointed->flags &= ~imageEntry::flagHasFeatures;
    // The reference: the others by distance, ties by the arrangement's order.
    QList<imageEntry *> others;
    {
        // The braces end the life of this locked view before the gestures below use the collection
        // again.
        imageCollection::lockedView images = view->collection.locked();
        for (imageEntry *entry :
             mode == velumoWidget::sortByColor ? images.positionGrid() : images.byName()) {
            // The grid can hold empty cells, which come as null pointers and are skipped.
            if (entry && entry != pointed)
                others << entry;
        }
    }
    QCOMPARE(others.size(), count - 1);
    // The sort has to be stable to keep ties in arrangement order, which decides who makes the cut
    // at 50. For image 35 by name, evenly growing distances would keep 10 to 34 and 36 to 60.
    std::stable_sort(others.begin(), others.end(), [&](const imageEntry *a, const imageEntry *b) {
        return pointed->distance(*a) < pointed->distance(*b);
    });
    QStringList expected{pointed->fileInfo.fileName()};
    for (const imageEntry *entry : others.mid(0, 50))
        expected << entry->fileInfo.fileName();
    // Both name lists are sorted before the comparison, because which images stay is tested here
    // and not their order.
    expected.sort();

    press(*view, at, Qt::NoModifier, Qt::RightButton);
    release(*view, at, Qt::NoModifier, Qt::RightButton);
    contextMenu(*view, at);
    QVERIFY(openMenu());
    QAction *similar = menuAction(*view, QStringLiteral("Show Similar Images"));
    QVERIFY(similar);
    QCOMPARE(similar->isEnabled(), !bWithoutFeatures);
    closeMenus();
    if (bWithoutFeatures) {
        // Not even a call past the menu hides anything.
        QVERIFY(QMetaObject::invokeMethod(view.get(), "showSimilar"));
        QCOMPARE(view->collection.entryCount(), count);
        QCOMPARE(view->collection.counts().hiddenTotal(), 0);
        return;
    }
    QSignalSpy hidden(view.get(), &velumoWidget::imagesHidden);
    similar->trigger();
    // The images left over are arranged anew after the hide, so the checks wait for the view to be
    // ready again.
    QTRY_COMPARE_WITH_TIMEOUT(view->workState(), int(velumoWidget::ready), 30000);
    QStringList shown;
    for (const imageEntry &entry : visibleEntries(*view)) {
        QVERIFY(entry.hasFlag(imageEntry::flagSelected));
        shown << entry.fileInfo.fileName();
    }
    shown.sort();
    QCOMPARE(shown, expected);
    QCOMPARE(selectedCount(), 51);
    QCOMPARE(view->collection.counts().hiddenOut, count - 51);
    QCOMPARE(hidden.size(), 1);
    QCOMPARE(hidden.at(0).at(0).toUInt(), unsigned(count - 51));

    view->grab();
    // The menu sets the enabled states as it opens, and a disabled action ignores trigger(), so it
    // is opened once more before all images are brought back.
    contextMenu(*view, QPoint(895, 895));
    QVERIFY(openMenu());
    closeMenus();
    menuAction(*view, QStringLiteral("Show all images"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(view->workState(), int(velumoWidget::ready), 30000);
    QCOMPARE(view->collection.entryCount(), count);
    QCOMPARE(view->collection.counts().hiddenTotal(), 0);
}

void tst_velumoInput::wheelZoom_data()
{
    // A step in multiplies the zoom by 1.1, and the result is held between 1 and 100. A negative
    // delta zooms in, a positive one out, and 49 steps would give about 106.7 without the upper
    // limit.
    QTest::addColumn<int>("stepsIn");
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("zoom");
    // 48 steps give 97.0: one more towards the user stops at 100.
    QTest::newRow("-120 near the top") << 48 << -120 << 100.0;
    QTest::newRow("-120 at 100") << 49 << -120 << 100.0;
    QTest::newRow("-120 at 1") << 0 << -120 << 1.1;
    QTest::newRow("+120 at 1") << 0 << 120 << 1.0;
    QTest::newRow("+120 at 1.1") << 1 << 120 << 1.0;
    QTest::newRow("0 is ignored") << 1 << 0 << 1.1;
}

void tst_velumoInput::wheelZoom()
{
    QFETCH(int, stepsIn);
    QFETCH(int, delta);
    QFETCH(double, zoom);
    loadView(10, velumoWidget::sortByColor);
    for (int i = 0; i < stepsIn; ++i)
        view->zoomIn(false);
    wheel(*view, QPoint(300, 300), delta);
    // Repeated factors of 1.1 are not exact in floating point, hence a tolerance instead of
    // equality.
    QVERIFY2(qAbs(view->paintedView().zoom - zoom) < 1e-9, qPrintable(QString::number(view->paintedView().zoom)));
}

void tst_velumoInput::hoverPreview()
{
    loadView(10, velumoWidget::sortByName);
    imageEntry *entry = entryAt(*view, 2);
    QSignalSpy hovered(view.get(), &velumoWidget::imageHovered);
    hover(*view, drawnRect(*view, entry).center());
    QCOMPARE(hovered.count(), 0); // preview on hover is off
    view->enablePreviewOnMouseOver(true);
    hover(*view, drawnRect(*view, entry).center());
    // Moving off the images and leaving the widget each send a file that does not exist, which
    // gives three signals together with the hover on the image.
    hover(*view, QPoint(view->width() - 2, view->height() - 2));
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the
    // stack.
    QApplication::sendEvent(view.get(), &leave);
    QCOMPARE(hovered.count(), 3);
    QCOMPARE(hovered.at(0).at(0).value<QFileInfo>(), entry->fileInfo);
    QVERIFY(!hovered.at(1).at(0).value<QFileInfo>().exists());
    QVERIFY(!hovered.at(2).at(0).value<QFileInfo>().exists());
}

void tst_velumoInput::gesturesRightAfterLoadAreIgnored()
{
    // A loaded view, then other folders chosen and loaded: gestures sent
    // before the worker reports the load started must leave the collection
    // that the worker is filling alone.
    loadView(20, velumoWidget::sortByName);
    view->enablePreviewOnMouseOver(true);
    QTemporaryDir more;
    writeJpegs(more.path(), 60);
    view->addDir(more.path());
    QSignalSpy clicked(view.get(), &velumoWidget::imageClicked);
    QSignalSpy hovered(view.get(), &velumoWidget::imageHovered);
    view->load();
    QCOMPARE(clicked.count(), 1); // the preview cleared by load()
    // These gestures have to follow load() directly. Waiting for events in between would let the
    // worker's report in, and the case under test would be gone.
    drag(*view, QPoint(10, 10), QPoint(200, 200), Qt::ShiftModifier);
    drag(*view, QPoint(30, 30), QPoint(60, 30), Qt::ControlModifier, Qt::ControlModifier);
    click(*view, QPoint(30, 30), Qt::ControlModifier);
    click(*view, QPoint(30, 30));
    hover(*view, QPoint(40, 40));
    press(*view, QPoint(30, 30), Qt::NoModifier, Qt::RightButton);
    contextMenu(*view, QPoint(30, 30));
    release(*view, QPoint(30, 30), Qt::NoModifier, Qt::RightButton);
    QCOMPARE(openMenu(), nullptr);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(hovered.count(), 0);

    // The view may still say ready from the first load, so the entry count is checked as well: 20
    // images from before plus 60 new ones.
    QTRY_VERIFY_WITH_TIMEOUT(view->workState() == velumoWidget::ready && view->collection.entryCount() == 80, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(view->workState(), int(velumoWidget::ready), 30000);
    QCOMPARE(selectedCount(), 0);
    // Once ready, the same gestures act again.
    view->grab();
    // value(0) gives a null pointer for an empty list, where at(0) would assert, so the check
    // below can report the failure.
    imageEntry *first = painted().value(0);
    QVERIFY(first);
    click(*view, drawnRect(*view, first).center(), Qt::ControlModifier);
    QCOMPARE(selectedCount(), 1);
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included here, after the
// class definition.
QTEST_MAIN(tst_velumoInput)
#include "tst_velumoinput.moc"
