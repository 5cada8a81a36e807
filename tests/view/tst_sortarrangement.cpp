/*
 * Checks the computations behind the sorting view: choosing a grid, comparing and sorting entries,
 * placing them on the map, fitting a picture into its cell and wording the status texts. Where a
 * slot has a partner ending in _data, that one fills a table and the slot compares a function's
 * result with each row. The sorting tests sort copies with std::sort and the plain comparators,
 * then demand the same pointers in the same order from sortSequences(). The placement tests fill
 * an imageCollection and read its map back through a locked view. velumoWidget lends its state
 * values; no widget is created.
 */
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/entrypainter.h"
#include "view/sortarrangement.h"
#include "view/statustextpainter.h"
#include "view/velumowidget.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// Geometry and words of the sorting view that need no widget.
class tst_sortArrangement : public QObject
{
    Q_OBJECT

private slots:
    void gridGeometry_data();
    void gridGeometry();
    void comparators();
    void sequencesKeepTieOrder();
    void sequencesOrderAsTheComparators_data();
    void sequencesOrderAsTheComparators();
    void provisionalPlacement();
    void placementOnCells();
    void pictureRect_data();
    void pictureRect();
    void focusBorder_data();
    void focusBorder();
    void statusTexts_data();
    void statusTexts();
    void folderPlaceholder_data();
    void folderPlaceholder();
    void noImagesText_data();
    void noImagesText();
};

void tst_sortArrangement::gridGeometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    // Cells of 66 give 800 / 66 = 12 columns and 600 / 66 = 9 rows, 108 slots. At 67 there would
    // be 11 by 8, only 88 slots for 100 images.
    QTest::newRow("100 images in 800x600") << 800 << 600 << 100 << 66 << 12 << 9;
    // One image and two spare slots need three. Cells of 51 or more leave a single slot in 100 x
    // 100, while cells of 50 give four.
    QTest::newRow("one image in 100x100") << 100 << 100 << 1 << 50 << 2 << 2;
    QTest::newRow("no image still two spare slots") << 100 << 100 << 0 << 50 << 2 << 2;
    // Even cells of one pixel give 50 * 50 = 2500 slots, one short of 2499 images plus two spare
    // ones. No cell size fits, and the whole grid is zero.
    QTest::newRow("more images than pixels") << 50 << 50 << 2499 << 0 << 0 << 0;
    QTest::newRow("empty widget") << 0 << 600 << 10 << 0 << 0 << 0;
}

void tst_sortArrangement::gridGeometry()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, count);
    const sortArrangement::gridGeometry grid = sortArrangement::gridFor(width, height, count);
    // QTEST looks up the expected value in the column of that name, which is why cell, columns and
    // rows are not fetched above.
    QTEST(grid.cell, "cell");
    QTEST(grid.columns, "columns");
    QTEST(grid.rows, "rows");
}

void tst_sortArrangement::comparators()
{
    imageEntry a, b;
    // Sizes beyond 32 bits compare as 64-bit numbers; the folder plays no part in names.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile big(dir.filePath(QStringLiteral("b.jpg")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Five GiB. The cast has to come before the shift, because 5 << 30 does not fit a 32-bit int.
    // resize() sets the length without the test writing that much data.
    QVERIFY(big.resize(qint64(5) << 30));
    big.close();
    QFile small(dir.filePath(QStringLiteral("a.jpg")));
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write("x");
    // Closing flushes the one byte, so the QFileInfo objects made below find a size of 1.
    small.close();
    a.fileInfo = QFileInfo(dir.filePath(QStringLiteral("a.jpg")));
    b.fileInfo = QFileInfo(dir.filePath(QStringLiteral("b.jpg")));
    // Checked in both directions, since a comparator that answers true both ways would break
    // std::sort.
    QVERIFY(sortArrangement::sizeLess(&a, &b));
    QVERIFY(!sortArrangement::sizeLess(&b, &a));
    QVERIFY(sortArrangement::nameLess(&a, &b));

    // Ordered by whole path, /aaa/b1.jpg would come first; by file name a2.jpg does. Neither file
    // has to exist for that.
    imageEntry deep;
    deep.fileInfo = QFileInfo(QStringLiteral("/zzz/folder/a2.jpg"));
    imageEntry shallow;
    shallow.fileInfo = QFileInfo(QStringLiteral("/aaa/b1.jpg"));
    QVERIFY(sortArrangement::nameLess(&deep, &shallow));
}

void tst_sortArrangement::sequencesKeepTieOrder()
{
    // Many equal names, dates and sizes across enough entries that std::sort
    // partitions: the three sequences must match sorting with the comparators.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    constexpr int count = 300;
    // Created at full size, because the sequences below hold pointers into this vector and growing
    // it would invalidate them.
    std::vector<imageEntry> entries(count);
    for (int i = 0; i < count; ++i) {
        // Seven folders and 23 names give 161 paths, so entries 161 apart share a file. Names
        // alone repeat every 23 entries, the lengths set every 5 and the times every 4, which
        // makes ties in all three orders.
        const QString folder = dir.filePath(QString::number(i % 7));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/img%1.jpg").arg((i * 37) % 23);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize((i * 13) % 5));
        // The time is set after resize(), which could otherwise replace it with the current time,
        // and before close(), as setFileTime() needs an open file.
        QVERIFY(file.setFileTime(base.addSecs((i * 11) % 4), QFileDevice::FileModificationTime));
        file.close();
        entries[std::size_t(i)].fileInfo = QFileInfo(path);
    }
    QVector<imageEntry *> byName, byDate, bySize;
    for (imageEntry &entry : entries) {
        byName << &entry;
        byDate << &entry;
        bySize << &entry;
    }
    QVector<imageEntry *> nameExpected = byName, dateExpected = byDate, sizeExpected = bySize;
    // std::sort is not stable: where equal entries end up follows from the starting order and the
    // result of each comparison. The expected sequences are therefore copies taken before
    // sortSequences() rearranges the originals.
    std::sort(nameExpected.begin(), nameExpected.end(), sortArrangement::nameLess);
    std::sort(dateExpected.begin(), dateExpected.end(), sortArrangement::dateLess);
    std::sort(sizeExpected.begin(), sizeExpected.end(), sortArrangement::sizeLess);
    sortArrangement::sortSequences(byName, byDate, bySize);
    // These are pointers, so two entries of equal name that changed places would fail as well.
    QCOMPARE(byName, nameExpected);
    QCOMPARE(byDate, dateExpected);
    QCOMPARE(bySize, sizeExpected);
}

void tst_sortArrangement::sequencesOrderAsTheComparators_data()
{
    QTest::addColumn<int>("count");
    // Few entries are sorted on the calling thread, many on several.
    QTest::newRow("60 entries") << 60;
    QTest::newRow("3,000 entries") << 3000;
}

void tst_sortArrangement::sequencesOrderAsTheComparators()
{
    QFETCH(int, count);
    // Case, accents composed and not, digits, ligatures, full-width and
    // private-use letters beside ones outside the basic plane, and names
    // that collate equal: whatever the locale, the sequences must come out
    // as sorting with the comparators, which ask the toolkit per comparison.
    const QStringList names = {QStringLiteral("a.jpg"),          QStringLiteral("A.jpg"),
                               QStringLiteral("b.jpg"),          QStringLiteral("B.jpg"),
                               QStringLiteral("\u00e1.jpg"),     QStringLiteral("\u00c1.jpg"),
                               QStringLiteral("\u00e4.jpg"),     QStringLiteral("a1.jpg"),
                               QStringLiteral("a10.jpg"),        QStringLiteral("a2.jpg"),
                               QStringLiteral("a 1.jpg"),        QStringLiteral("a-1.jpg"),
                               QStringLiteral("a_1.jpg"),        QStringLiteral("\u00df.jpg"),
                               QStringLiteral("ss.jpg"),         QStringLiteral("SS.jpg"),
                               QStringLiteral("\u00e9.jpg"),     QStringLiteral("e\u0301.jpg"),
                               QStringLiteral("\u00e6.jpg"),     QStringLiteral("ae.jpg"),
                               QStringLiteral("z.jpg"),          QStringLiteral("Z.jpg"),
                               QStringLiteral("\U0001F600.jpg"), QStringLiteral("\uFF21.jpg"),
                               QStringLiteral("\uE000.jpg"),     QStringLiteral("\u30A2.jpg"),
                               QStringLiteral("\u3042.jpg"),     QStringLiteral("IMG_0001.JPG"),
                               QStringLiteral("img_0001.jpg"),   QStringLiteral("Img_0001.Jpg"),
                               QStringLiteral("ph\u00f6to.jpg"), QStringLiteral(".jpg"),
                               QStringLiteral("1.jpg"),          QStringLiteral("01.jpg"),
                               QStringLiteral("001.jpg"),        QStringLiteral("\uFB01.jpg"),
                               QStringLiteral("fi.jpg"),         QStringLiteral("\u00A0a.jpg"),
                               QStringLiteral(" a.jpg"),         QStringLiteral("\u0131.jpg"),
                               QStringLiteral("i.jpg"),          QStringLiteral("\u0130.jpg"),
                               QStringLiteral("\u2126.jpg"),     QStringLiteral("\u03A9.jpg"),
                               QStringLiteral("\u212B.jpg"),     QStringLiteral("\u00C5.jpg")};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    std::vector<imageEntry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Nine folders and 46 names. 31 and 46 share no factor, so 46 entries in a row use every
        // name once. Paths repeat after 414 entries, which the row of 3,000 reaches and the row of
        // 60 does not.
        const QString folder = dir.filePath(QString::number(i % 9));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + names[(i * 31) % names.size()];
        // Every fifth file is gone: no date, no size.
        if (i % 5 != 4 && !QFileInfo::exists(path)) {
            // A file made for an earlier entry is not written again: that entry has already read
            // its size, and a later one with the same path must find the same size and date.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Lengths run from 0 to 5, so an empty file ties with a missing one, whose size also
            // reads as 0.
            QVERIFY(file.resize((i * 13) % 6));
            // The remainder is taken before the multiplication, so the times lie whole hours apart
            // and many entries share one.
            QVERIFY(file.setFileTime(base.addSecs((i * 11) % 5 * 3600),
                                     QFileDevice::FileModificationTime));
        }
        entries[std::size_t(i)].fileInfo = QFileInfo(path);
        // Asking for the size makes QFileInfo look at the file now and keep what it finds. Entry 4
        // finds no file, but entry 418 has the same path and creates it later; without this call
        // entry 4 might be read only after that and no longer count as missing.
        entries[std::size_t(i)].fileInfo.size();
    }
    QVector<imageEntry *> byName;
    // 7919 is prime and divides neither 60 nor 3000, so the products modulo count visit every
    // entry exactly once, in a scrambled order. The sort thus starts from neither creation nor
    // name order.
    for (int i = 0; i < count; ++i)
        byName << &entries[std::size_t((i * 7919) % count)];
    // All three sequences and their expected copies start in the same order here; the second half
    // of the test covers different starts.
    QVector<imageEntry *> byDate = byName, bySize = byName;
    QVector<imageEntry *> nameExpected = byName, dateExpected = byName, sizeExpected = byName;
    std::sort(nameExpected.begin(), nameExpected.end(), sortArrangement::nameLess);
    std::sort(dateExpected.begin(), dateExpected.end(), sortArrangement::dateLess);
    std::sort(sizeExpected.begin(), sizeExpected.end(), sortArrangement::sizeLess);
    sortArrangement::sortSequences(byName, byDate, bySize);
    QCOMPARE(byName, nameExpected);
    QCOMPARE(byDate, dateExpected);
    QCOMPARE(bySize, sizeExpected);

    // Sequences that start apart are keyed apart.
    QVector<imageEntry *> names2 = byName, dates2 = byName, sizes2 = byName;
    // The three starts now differ: names2 is sorted by name already, dates2 runs backwards and
    // sizes2 begins a third of the way in, at index 20 of 60.
    std::reverse(dates2.begin(), dates2.end());
    std::rotate(sizes2.begin(), sizes2.begin() + count / 3, sizes2.end());
    // Copied after the reversal and the rotation, since with ties the expected result depends on
    // the starting order.
    QVector<imageEntry *> name2Expected = names2, date2Expected = dates2, size2Expected = sizes2;
    std::sort(name2Expected.begin(), name2Expected.end(), sortArrangement::nameLess);
    std::sort(date2Expected.begin(), date2Expected.end(), sortArrangement::dateLess);
    std::sort(size2Expected.begin(), size2Expected.end(), sortArrangement::sizeLess);
    sortArrangement::sortSequences(names2, dates2, sizes2);
    QCOMPARE(names2, name2Expected);
    QCOMPARE(dates2, date2Expected);
    QCOMPARE(sizes2, size2Expected);
}

void tst_sortArrangement::provisionalPlacement()
{
    imageCollection collection;
    collection.prepareForLoad(20); // map side 6
    for (int i = 0; i < 14; ++i)
        collection.appendEntry(imageEntry());
    // The entries are appended through the collection itself; the locked view is taken once they
    // are in.
    imageCollection::lockedView images = collection.locked();
    QCOMPARE(images.mapSide(), 6);
    // On a side of 6, entry n goes to column n % 6 and row n / 6, so entry 11 lands on (5, 1). The
    // limit of 12 ends the placing after two full rows: entries 12 and 13 stay off the map and (0,
    // 2) is empty.
    sortArrangement::placeRowByRow(images, 12);
    QCOMPARE(images.positionAt(0, 0), images.byName()[0]);
    QCOMPARE(images.positionAt(5, 1), images.byName()[11]);
    QCOMPARE(images.positionAt(0, 2), nullptr);
}

void tst_sortArrangement::placementOnCells()
{
    imageCollection collection;
    collection.prepareForLoad(4); // map side 3
    for (int i = 0; i < 4; ++i)
        collection.appendEntry(imageEntry());
    imageCollection::lockedView images = collection.locked();
    // Taken in list order, because which of two entries on one cell counts as the later depends on
    // it.
    auto it = images.visibleList().begin();
    imageEntry *first = &*it++;
    imageEntry *second = &*it++;
    imageEntry *third = &*it++;
    imageEntry *fourth = &*it;
    first->gridX = 1; first->gridY = 2;
    second->gridX = 1; second->gridY = 2; // same cell: the later entry wins
    // The column has to be checked by itself: counted row by row on a side of 3, x 7 in row 0
    // would be slot 7, which is cell (1, 2) and would push out second.
    third->gridX = 7; third->gridY = 0;   // off the map: ignored
    fourth->gridX = 0; fourth->gridY = 0;
    sortArrangement::placeOnCells(images, true);
    QCOMPARE(images.positionAt(1, 2), second);
    QCOMPARE(images.positionAt(0, 0), fourth);
    // With false the cell that held fourth is empty again, so an earlier placing does not linger.
    sortArrangement::placeOnCells(images, false);
    QCOMPARE(images.positionAt(0, 0), nullptr);
    // The index wraps around in both directions. In C++ -1 % 3 is -1 and -3001 % 3 is -1 too, so a
    // bare remainder would be no valid index; both must come out as 2, however many turns away the
    // value is.
    QCOMPARE(sortArrangement::torusIndex(-1, 3), 2);
    QCOMPARE(sortArrangement::torusIndex(3, 3), 0);
    QCOMPARE(sortArrangement::torusIndex(-3001, 3), 2);
}

void tst_sortArrangement::pictureRect_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("box");
    QTest::addColumn<QRect>("expected");
    // The longer side fills the box of 90 and the other becomes 96 * 90 / 128 = 67.5, rounded to
    // 68. Centred in 100 that leaves (100 - 90) / 2 = 5 and (100 - 68) / 2 = 16.
    QTest::newRow("landscape thumbnail in pitch 100") << QSize(128, 96) << 100 << 90 << QRect(5, 16, 90, 68);
    QTest::newRow("portrait thumbnail in pitch 100") << QSize(96, 128) << 100 << 90 << QRect(16, 5, 68, 90);
    // One pixel is left over, and the half-pixel offset goes up to 1. The picture then covers 1 to
    // 9 and still ends inside the cell of 10.
    QTest::newRow("square thumbnail in pitch 10") << QSize(128, 128) << 10 << 9 << QRect(1, 1, 9, 9);
    // A picture without size has no proportions to scale by and gives a null rectangle.
    QTest::newRow("null image") << QSize(0, 0) << 100 << 90 << QRect();
}

void tst_sortArrangement::pictureRect()
{
    QFETCH(QSize, image);
    QFETCH(int, cell);
    QFETCH(int, box);
    QFETCH(QRect, expected);
    QCOMPARE(entryPainter::pictureRect(image, cell, cell, box), expected);
}

void tst_sortArrangement::focusBorder_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("border");
    // A tenth of 20 would be 2, below the minimum of 3.
    QTest::newRow("small picture clamps to 3") << 20 << 15 << 3;
    // A tenth of 300 would be 30, cut to the maximum of 8.
    QTest::newRow("large picture clamps to 8") << 300 << 200 << 8;
    // The tenth is taken of the 60, not of the 40, and lies between the limits.
    QTest::newRow("medium picture takes a tenth") << 60 << 40 << 6;
}

void tst_sortArrangement::focusBorder()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QTEST(entryPainter::focusBorder(width, height), "border");
}

void tst_sortArrangement::statusTexts_data()
{
    // The state travels as an int, so the enumerators are cast in the rows and a number outside
    // them can be tried as well.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("toLoad");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("hidden");
    // Qt Test stores a plain literal streamed into a row as a QString, so the texts fit this
    // column.
    QTest::addColumn<QString>("text");
    QTest::newRow("ready") << int(velumoWidget::ready) << 0 << 0 << 0 << "Ready...";
    QTest::newRow("loading 250") << int(velumoWidget::loading) << 250 << 0 << 0
                                 << "loading 250 images... Press ESC to abort...";
    // The 240 is printed as passed; the 10 hidden ones are neither added nor subtracted. Two
    // spaces follow the bracket, and the comparison is exact.
    QTest::newRow("sorting with hidden") << int(velumoWidget::colorSorting) << 0 << 240 << 10
                                         << "sorting 240 images by color... (10 hidden)  Press ESC to abort...";
    // With none hidden the bracket goes together with its extra space.
    QTest::newRow("sorting none hidden") << int(velumoWidget::colorSorting) << 0 << 240 << 0
                                         << "sorting 240 images by color... Press ESC to abort...";
    QTest::newRow("saving") << int(velumoWidget::saving) << 0 << 0 << 0 << "saving thumbs database...";
    QTest::newRow("waiting") << int(velumoWidget::waitingForLoad) << 0 << 0 << 0
                             << "Double click main area or press F5 to load...";
    QTest::newRow("unknown state reads ready") << 17 << 0 << 0 << 0 << "Ready...";
}

void tst_sortArrangement::statusTexts()
{
    QFETCH(int, state);
    QFETCH(int, toLoad);
    QFETCH(int, count);
    QFETCH(int, hidden);
    QTEST(statusTextPainter::statusText(state, toLoad, count, hidden), "text");
}

void tst_sortArrangement::folderPlaceholder_data()
{
    QTest::addColumn<int>("folders");
    // Qt Test requires the streamed type to match the column's, hence the u suffix on the numbers
    // in the rows.
    QTest::addColumn<unsigned>("files");
    QTest::addColumn<QString>("text");
    const QString head = QStringLiteral("Double click here to load and sort images.\n\n");
    const QString tail = QStringLiteral("\n\nUse CTRL- or Shift-click to add more folders.");
    QTest::newRow("no folder") << 0 << 0u << "No folder selected";
    QTest::newRow("one folder, 57 files") << 1 << 57u << head + "Selected folder contains 57 image files." + tail;
    // The wording depends on both numbers separately: the folders choose between "folder contains"
    // and "folders contain", the files between "one image file" and a number with the plural.
    QTest::newRow("one folder, one file") << 1 << 1u << head + "Selected folder contains one image file." + tail;
    QTest::newRow("two folders, one file") << 2 << 1u << head + "Selected folders contain one image file." + tail;
    QTest::newRow("two folders, 9 files") << 2 << 9u << head + "Selected folders contain 9 image files." + tail;
    // Without image files there is nothing to load, so these texts come without head and tail.
    QTest::newRow("one empty folder") << 1 << 0u << "Selected folder does not contain image files.";
    QTest::newRow("two empty folders") << 2 << 0u << "Selected folders do not contain image files.";
}

void tst_sortArrangement::folderPlaceholder()
{
    QFETCH(int, folders);
    QFETCH(unsigned, files);
    QTEST(statusTextPainter::folderPlaceholder(folders, files), "text");
    // Does not depend on the row and is simply repeated with each one.
    QCOMPARE(statusTextPainter::noImagesText(false), QStringLiteral("No images to display...\nChoose different folders..."));
}

void tst_sortArrangement::noImagesText_data()
{
    QTest::addColumn<bool>("bHiddenOut");
    QTest::addColumn<QString>("text");
    // The flag decides whether the text also points to 'Show All Images'; false gives the plain
    // text that folderPlaceholder() compares too.
    QTest::newRow("nothing moved out of the arrangement") << false << "No images to display...\nChoose different folders...";
    QTest::newRow("images moved out by a resort")
        << true << "No images to display...\nSelect 'Show All Images' from the context menu or choose different folders...";
}

void tst_sortArrangement::noImagesText()
{
    QFETCH(bool, bHiddenOut);
    QTEST(statusTextPainter::noImagesText(bHiddenOut), "text");
}

// Creates the application object and runs the slots; the moc include below supplies the
// meta-object code for the class defined here.
QTEST_MAIN(tst_sortArrangement)
#include "tst_sortarrangement.moc"
