/*
 * Fills an image collection by hand, without a worker or image files, and checks its grids, lists
 * and counters. A test sizes the collection with prepareForLoad or layoutGrids, adds entries, and
 * changes the rest through a locked view. The results are then read through such a view or as a
 * copied set of counters, and both must agree. Views are kept in inner blocks where the collection
 * itself is asked afterwards.
 */
#include "pipeline/imagecollection.h"

#include <QtTest>

class tst_imageCollection : public QObject
{
    Q_OBJECT

private slots:
    void layoutGrids_data();
    void layoutGrids();
    void prepareForLoadEmptiesEverything();
    void appendReportsFullRows();
    void countsFollowTheLockedView();
};

// The side leaves spare cells: 12 x 12 is 144 for 100 images, and 115 x 115 is 13,225 for 10,000.
// No images must give 0, not a map of one cell.
void tst_imageCollection::layoutGrids_data()
{
    QTest::addColumn<unsigned>("count");
    QTest::addColumn<int>("side");
    QTest::newRow("hundred images, twelve by twelve") << 100u << 12;
    QTest::newRow("one image, two by two") << 1u << 2;
    QTest::newRow("no images, no grids") << 0u << 0;
    QTest::newRow("ten thousand images") << 10000u << 115;
}

void tst_imageCollection::layoutGrids()
{
    QFETCH(unsigned, count);
    QFETCH(int, side);
    imageCollection collection;
    imageCollection::lockedView images = collection.locked();
    QVERIFY(images.layoutGrids(count));
    QCOMPARE(images.mapSide(), side);
    QCOMPARE(imageCollection::mapSideFor(count), side);
    QCOMPARE(images.positionGrid().size(), side * side);
    QVERIFY(std::all_of(images.positionGrid().cbegin(), images.positionGrid().cend(),
                        [](imageEntry *e) { return e == nullptr; }));
    // The working grids have a border of one cell on each side, so a map side of 12 gives 14 rows
    // and columns. An empty map has no border either.
    const uint32_t work = side ? uint32_t(side + 2) : 0;
    for (const Array2D *grid : {&images.screenXGrid(), &images.screenYGrid(), &images.torusColumnGrid(),
                                &images.torusRowGrid()}) {
        QCOMPARE(grid->rows(), work);
        QCOMPARE(grid->columns(), work);
    }
    // The probe uses row 1, which exists only from a side of 2 on.
    if (side > 1) {
        imageEntry entry;
        images.positionAt(side - 1, 1) = &entry;
        // Positions are stored row by row with the column as first argument. For a side of 12,
        // column 11 of row 1 is index 12 + 11 = 23.
        QCOMPARE(images.positionGrid()[side + side - 1], &entry);
        images.clearPositions();
        QCOMPARE(images.positionAt(side - 1, 1), nullptr);
    }
}

void tst_imageCollection::prepareForLoadEmptiesEverything()
{
    imageCollection collection;
    collection.prepareForLoad(5);
    collection.appendEntry(imageEntry());
    {
        imageCollection::lockedView images = collection.locked();
        // The hidden list and the date sequence are filled by hand, so that finding them empty
        // later proves they were cleared.
        images.hiddenList().push_back(imageEntry());
        images.byDate().append(&images.visibleList().back());
    }
    imageCollection::counters counts = collection.counts();
    QCOMPARE(counts.entries, 1);
    QCOMPARE(counts.hiddenOut, 1);
    QCOMPARE(counts.mapSide, 3);
    QCOMPARE(counts.imagesToLoad, 5);

    // A load of 0 images must wipe what the previous load left behind, as well as set the sizes to
    // 0.
    collection.prepareForLoad(0);
    counts = collection.counts();
    QCOMPARE(collection.entryCount(), 0);
    QCOMPARE(counts.hiddenOut, 0);
    QCOMPARE(counts.mapSide, 0);
    QCOMPARE(counts.imagesToLoad, 0);
    imageCollection::lockedView images = collection.locked();
    QVERIFY(images.byName().isEmpty());
    QVERIFY(images.byDate().isEmpty());
    QVERIFY(images.positionGrid().isEmpty());
    QCOMPARE(images.screenXGrid().count(), 0u);
}

void tst_imageCollection::appendReportsFullRows()
{
    imageCollection collection;
    collection.prepareForLoad(100);
    QCOMPARE(collection.counts().mapSide, 12);
    int fullRows = 0;
    const imageEntry *first = nullptr;
    for (int i = 0; i < 100; ++i) {
        imageEntry entry;
        // Serves as a serial number, by which the last entry is recognised at the end.
        entry.gridX = i;
        if (collection.appendEntry(entry))
            ++fullRows;
        // The address is taken after the first append and must still be right after 99 more, which
        // a container that moves its elements would break.
        if (!first)
            first = &collection.locked().visibleList().front();
        QCOMPARE(collection.entryCount(), i + 1);
    }
    // With a side of 12 a row is full after 12, 24 and so on up to 96 entries, which is 8 times.
    // The last 4 entries start a ninth row.
    QCOMPARE(fullRows, 8);
    // Appending never moves an entry: the sequence still points at the first.
    imageCollection::lockedView images = collection.locked();
    QCOMPARE(images.byName().first(), first);
    QCOMPARE(images.byName().last()->gridX, 99);
}

void tst_imageCollection::countsFollowTheLockedView()
{
    imageCollection collection;
    collection.prepareForLoad(4);
    for (int i = 0; i < 4; ++i)
        collection.appendEntry(imageEntry());
    {
        imageCollection::lockedView images = collection.locked();
        // Splicing moves the first entry over without copying it, leaving 3 visible and 1 hidden.
        images.hiddenList().splice(images.hiddenList().end(), images.visibleList(), images.visibleList().begin());
        // An entry hidden in place stays in the visible list. It adds to hiddenTotal(), 1 + 1 = 2,
        // but does not lower the 3 entries.
        images.hiddenInPlaceCount() = 1;
        images.selectedCount() = 2;
        images.removedCount() = 1;
        images.bColorPositionsValid() = true;
        const imageCollection::counters inside = images.counts();
        QCOMPARE(inside.entries, images.entryCount());
        QCOMPARE(inside.hiddenTotal(), 2);
    }
    const imageCollection::counters counts = collection.counts();
    QCOMPARE(counts.entries, 3);
    QCOMPARE(counts.hiddenOut, 1);
    QCOMPARE(counts.hiddenTotal(), 2);
    QCOMPARE(counts.selectedCount, 2);
    QCOMPARE(counts.removedCount, 1);
    QVERIFY(counts.bColorPositionsValid);

    collection.clear();
    const imageCollection::counters cleared = collection.counts();
    // Before clear() the four values were 3, 2, 2 and 1.
    QCOMPARE(cleared.entries + cleared.hiddenTotal() + cleared.selectedCount + cleared.removedCount, 0);
    QVERIFY(!cleared.bColorPositionsValid);
}

QTEST_APPLESS_MAIN(tst_imageCollection)
#include "tst_imagecollection.moc"
