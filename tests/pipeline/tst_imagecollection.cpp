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
};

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
    QVERIFY(collection.layoutGrids(count));
    QCOMPARE(collection.mapSide, side);
    QCOMPARE(collection.positionGrid.size(), side * side);
    QVERIFY(std::all_of(collection.positionGrid.cbegin(), collection.positionGrid.cend(),
                        [](imageEntry *e) { return e == nullptr; }));
    const uint32_t work = side ? uint32_t(side + 2) : 0;
    for (const Array2D *grid : {&collection.screenXGrid, &collection.screenYGrid,
                                &collection.torusColumnGrid, &collection.torusRowGrid}) {
        QCOMPARE(grid->rows(), work);
        QCOMPARE(grid->columns(), work);
    }
    if (side > 1) {
        imageEntry entry;
        collection.positionAt(side - 1, 1) = &entry;
        QCOMPARE(collection.positionGrid[side + side - 1], &entry);
    }
}

void tst_imageCollection::prepareForLoadEmptiesEverything()
{
    imageCollection collection;
    collection.prepareForLoad(5);
    collection.appendEntry(imageEntry());
    collection.hiddenList.push_back(imageEntry());
    collection.byDate.append(&collection.visibleList.back());
    QCOMPARE(collection.entryCount(), 1);
    QCOMPARE(collection.mapSide, 3);
    QCOMPARE(collection.imagesToLoad, 5);

    collection.prepareForLoad(0);
    QCOMPARE(collection.entryCount(), 0);
    QVERIFY(collection.hiddenList.empty());
    QVERIFY(collection.byName.isEmpty());
    QVERIFY(collection.byDate.isEmpty());
    QCOMPARE(collection.mapSide, 0);
    QVERIFY(collection.positionGrid.isEmpty());
    QCOMPARE(collection.screenXGrid.count(), 0u);
    QCOMPARE(collection.imagesToLoad, 0);
}

void tst_imageCollection::appendReportsFullRows()
{
    imageCollection collection;
    collection.prepareForLoad(100);
    QCOMPARE(collection.mapSide, 12);
    int fullRows = 0;
    const imageEntry *first = nullptr;
    for (int i = 0; i < 100; ++i) {
        imageEntry entry;
        entry.gridX = i;
        if (collection.appendEntry(entry))
            ++fullRows;
        if (!first)
            first = &collection.visibleList.front();
        QCOMPARE(collection.entryCount(), i + 1);
    }
    QCOMPARE(fullRows, 8);
    // Appending never moves an entry: the sequence still points at the first.
    QCOMPARE(collection.byName.first(), first);
    QCOMPARE(collection.byName.last()->gridX, 99);
}

QTEST_APPLESS_MAIN(tst_imageCollection)
#include "tst_imagecollection.moc"
