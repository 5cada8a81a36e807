/*
 * Tests the map that gives each record a grid cell of its own over a series of passes. The main
 * method is comparison: cells are copied after each pass and held against those of a slow plain
 * implementation, or of a one-thread run, and firstDifference() names the first record that went
 * another way. Some generated inputs are chosen to force rare paths such as windows across the
 * edge, full searches and ties. Use follows one order: settings, then initialize(), then train(),
 * which writes the cells into the caller's records.
 */
#include "analysis/imageerror.h"
#include "analysis/som.h"
#include "plainsortmap.h"

#include <QtTest>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

Q_DECLARE_METATYPE(FeatureVector)

namespace {

using Cells = std::vector<std::pair<int, int>>;

// The first cell where two runs' passes differ, as "pass P, record R: (x, y)
// instead of (x, y)"; empty when every pass agrees.
QString firstDifference(const std::vector<Cells> &actual, const std::vector<Cells> &expected)
{
    // Both lists must have an entry for each pass, which is why the tests compare the number of
    // passes before they call this.
    for (int p = 0; p < SortMap::passes; ++p) {
        if (actual[std::size_t(p)] == expected[std::size_t(p)])
            continue;
        const Cells &got = actual[std::size_t(p)];
        const Cells &wanted = expected[std::size_t(p)];
        std::size_t first = 0;
        // Needs no end test: the two passes are known to differ and hold one cell for each record
        // of the same input, so a mismatch comes before either end.
        while (got[first] == wanted[first])
            ++first;
        return QString("pass %1, record %2: (%3, %4) instead of (%5, %6)")
            .arg(p).arg(first).arg(got[first].first).arg(got[first].second)
            .arg(wanted[first].first).arg(wanted[first].second);
    }
    return QString();
}

// Takes a copy, since the next pass overwrites the cells in the records.
Cells cellsOf(const SortMapRecord *records, int count)
{
    Cells cells;
    for (int i = 0; i < count; ++i)
        cells.emplace_back(records[i].gridX, records[i].gridY);
    return cells;
}

// Deterministic features that look like colour-layout vectors: a few colour
// families (DC terms far apart) with smaller, varied detail terms.
std::vector<FeatureVector> clusteredFeatures(int count, unsigned seed, int families, double scale = 1.0)
{
    // Unsigned arithmetic wraps by definition, so a seed gives the same numbers on different
    // platforms, unlike the distributions of the standard library.
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        // Gives a whole number from -range to range: for range 40 the remainder is 0 to 80, and 40
        // is taken off. The lowest 8 bits are dropped because in this kind of generator they
        // repeat after short cycles.
        return int((state >> 8) % uint32_t(2 * range + 1)) - range;
    };
    std::vector<FeatureVector> centres(families);
    for (FeatureVector &c : centres) {
        c[0] = next(1500);
        c[1] = next(1500);
        c[2] = 1020 + next(900);
        for (int k = 3; k < 16; ++k)
            c[k] = next(k < 6 ? 400 : 120);
    }
    std::vector<FeatureVector> out(count);
    for (int i = 0; i < count; ++i) {
        // Records take the families in turn, so neighbours in the list belong to different ones
        // when there are several. Jitter is up to 200 for the first three terms and 40 for the
        // rest. std::trunc() keeps the values whole whatever the scale.
        for (int k = 0; k < 16; ++k)
            out[i][k] = std::trunc((centres[i % families][k] + next(k < 3 ? 200 : 40)) * scale);
    }
    return out;
}

Array<SortMapRecord> recordsFrom(const std::vector<FeatureVector> &features)
{
    Array<SortMapRecord> records(uint32_t(features.size()));
    for (uint32_t i = 0; i < records.count(); ++i)
        records[i].features = features[i];
    return records;
}

} // namespace

// A slot whose name ends in _data fills the table for the test of the same name; Qt Test then
// calls that test once for each row.
class tst_SortMap : public QObject
{
    Q_OBJECT

private slots:
    void gridSide_data();
    void gridSide();
    void radii_data();
    void radii();
    void rejectsEmptyInput();
    void matchesPlainImplementation_data();
    void matchesPlainImplementation();
    void everyRecordGetsItsOwnCell_data();
    void everyRecordGetsItsOwnCell();
    void threadsGiveTheOneThreadCells_data();
    void threadsGiveTheOneThreadCells();
    void suggestedThreadCount_data();
    void suggestedThreadCount();
    void stopDuringPassSevenKeepsEarlierPlacements_data();
    void stopDuringPassSevenKeepsEarlierPlacements();
    void progressCallbackInterval_data();
    void progressCallbackInterval();
    void trainWithoutInitializeChangesNothing();
};

void tst_SortMap::gridSide_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("side");
    // The side is the square root of images x 1.3, rounded up: 1000 images give 1300, whose root
    // is 36.06, so 37. One image gives 1.14 and so a 2 x 2 map.
    QTest::newRow("one image") << 1 << 2;
    QTest::newRow("two images") << 2 << 2;
    QTest::newRow("ten images") << 10 << 4;
    QTest::newRow("a hundred images") << 100 << 12;
    QTest::newRow("a thousand images") << 1000 << 37;
}

void tst_SortMap::gridSide()
{
    QFETCH(int, images);
    QFETCH(int, side);
    QCOMPARE(SortMap::gridSide(uint32_t(images), 1.3), uint32_t(side));

    Array<SortMapRecord> records{uint32_t(images)};
    for (SortMapRecord &r : records)
        r.features = FeatureVector{};
    SortMap map;
    map.initialize(&records);
    // No factor was set on this map, so its default must lead to the same side as the 1.3 above.
    QCOMPARE(map.width(), uint32_t(side));
    QCOMPARE(map.height(), uint32_t(side));
    // The seed plane: element 0 down the rows, element 1 across the columns.
    const double *last = map.nodeVector(uint32_t(side - 1), uint32_t(side - 1));
    QCOMPARE(map.nodeVector(0, 0)[0], -100.0);
    QCOMPARE(map.nodeVector(0, 0)[1], -100.0);
    // The far end stays short of 100 and is cut to a whole number: side 2 ends at 0, side 37 at
    // 94.
    QCOMPARE(last[0], std::trunc(200.0 * (side - 1) / side - 100.0));
    QCOMPARE(last[2], 128.0);
    QCOMPARE(last[15], 0.0);
}

void tst_SortMap::radii_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("smoothing");
    QTest::newRow("37 cells, pass 0") << 0 << 37 << 15;
    QTest::newRow("37 cells, pass 1") << 1 << 37 << 14;
    QTest::newRow("37 cells, pass 5") << 5 << 37 << 10;
    QTest::newRow("37 cells, pass 13") << 13 << 37 << 2;
    QTest::newRow("37 cells, pass 14") << 14 << 37 << 1;
    QTest::newRow("37 cells, pass 24") << 24 << 37 << 1;
    // (1 - 3/18) x 36 / 2 is 15 exactly; rounding noise must not make it 14.
    QTest::newRow("36 cells, pass 3, whole product") << 3 << 36 << 12;
    QTest::newRow("2 cells, pass 0") << 0 << 2 << 1;
}

void tst_SortMap::radii()
{
    QFETCH(int, pass);
    QFETCH(int, side);
    QFETCH(int, smoothing);
    QCOMPARE(SortMap::smoothingRadius(pass, uint32_t(side)), smoothing);
    QCOMPARE(SortMap::searchRadius(37), 4);
    QCOMPARE(SortMap::searchRadius(4), 2);
}

void tst_SortMap::rejectsEmptyInput()
{
    SortMap map;
    Array<SortMapRecord> none;
    for (Array<SortMapRecord> *records : {&none, static_cast<Array<SortMapRecord> *>(nullptr)}) {
        try {
            map.initialize(records);
            QFAIL("initialize accepted no records");
        } catch (const imageError &e) {
            QCOMPARE(e.code(), 2);
            QCOMPARE(e.module(), std::string("som"));
        }
        // A refused initialize() must also leave nothing that train() would work on.
        QVERIFY(!map.train());
    }
}

void tst_SortMap::matchesPlainImplementation_data()
{
    QTest::addColumn<QVector<FeatureVector>>("features");
    QTest::addColumn<bool>("mustWrap");
    QTest::addColumn<bool>("mustFallBack");
    QTest::addColumn<double>("cellFactor");
    QTest::addColumn<int>("kernel");

    // The fixtures added below are repeated with each search kernel, because the kernels must
    // agree on the exact cell.
    const std::pair<SortMap::SearchKernel, const char *> kernels[] = {
        {SortMap::SearchKernel::Automatic, ""},
        {SortMap::SearchKernel::Portable, ", portable search"},
        {SortMap::SearchKernel::Sse2, ", SSE2 search"},
        {SortMap::SearchKernel::Avx2, ", AVX2 search"},
    };
    // bWrap and bFallBack state what the fixture has to provoke; the test checks them against the
    // plain run's counts. A false asks for nothing, it does not forbid the path.
    auto add = [&](const char *name, const std::vector<FeatureVector> &f, bool bWrap, bool bFallBack,
                   double cellFactor = 1.3) {
        for (const auto &k : kernels)
            QTest::newRow(qPrintable(QString(name) + k.second))
                << QVector<FeatureVector>(f.begin(), f.end()) << bWrap << bFallBack << cellFactor << int(k.first);
    };
    add("one image", clusteredFeatures(1, 1, 1), false, false);
    // On a 2 x 2 map the seed values step from -100 to 0, so -50 lies halfway between two nodes.
    add("one image next to a seed node", {FeatureVector{{-100, -50, 128}}}, false, false);
    add("two images on a 2x2 map", clusteredFeatures(2, 2, 2), false, false);
    add("ten images, window wider than the map", clusteredFeatures(10, 3, 3), true, false);
    add("forty varied images", clusteredFeatures(40, 4, 6), true, false);
    add("thirty identical vectors", std::vector<FeatureVector>(30, clusteredFeatures(1, 5, 1)[0]), true, false);
    // Every cell used: the last records of a pass find their windows full
    // and search the whole map.
    add("a full 10x10 map", clusteredFeatures(100, 1, 3), true, true, 1.0);
    add("a full 8x8 map of one crowd", clusteredFeatures(64, 1, 1), true, true, 1.0);
    // 250 x 1.3 = 325 gives a side of 19, and 361 nodes are 45 groups of eight with one left over.
    add("250 images, node count not a multiple of eight", clusteredFeatures(250, 7, 12), true, false);
    // 65 x 65 nodes: 9 x 9 tiles in 2 x 2 groups, the last ones partial. The
    // plain smoothing of so large a map is slow: the best kernel only.
    const std::vector<FeatureVector> spread = clusteredFeatures(200, 11, 9);
    // 200 x 21 = 4200, whose root 64.8 is rounded up to 65.
    QTest::newRow("200 images on a 65x65 map, several groups of tiles")
        << QVector<FeatureVector>(spread.begin(), spread.end()) << true << false << 21.0
        << int(SortMap::SearchKernel::Automatic);
    // Whole numbers beyond the packed integer range take the double path.
    add("large whole values", clusteredFeatures(40, 8, 5, 9.0), true, false);
}

void tst_SortMap::matchesPlainImplementation()
{
    QFETCH(QVector<FeatureVector>, features);
    QFETCH(bool, mustWrap);
    QFETCH(bool, mustFallBack);
    QFETCH(double, cellFactor);
    QFETCH(int, kernel);
    // A kernel this processor lacks is skipped, not failed, so the number of rows that really
    // compare depends on the machine.
    if (!SortMap::useSearchKernel(SortMap::SearchKernel(kernel)))
        QSKIP("this processor cannot run that search");
    // The kernel is set through a static function and so outlasts this map. A destructor puts
    // Automatic back, since failing checks leave the function early.
    struct Restore {
        ~Restore() { SortMap::useSearchKernel(SortMap::SearchKernel::Automatic); }
    } restore;
    const std::vector<FeatureVector> input(features.begin(), features.end());
    const int n = int(input.size());

    Array<SortMapRecord> plain = recordsFrom(input);
    std::vector<Cells> expected;
    plainsom::Stats stats;
    // The plain run comes first: it supplies the expected cells and the counts that show whether
    // the fixture reaches the paths it is meant for. Without those counts, a change to the
    // generator could quietly leave an edge case untested.
    plainsom::run(plain.data(), n, cellFactor, SortMap::passes,
                  [&](int) { expected.push_back(cellsOf(plain.data(), n)); }, &stats);
    if (mustWrap)
        QVERIFY2(stats.wrappedWindows > 0, "fixture never searches across an edge");
    if (mustFallBack)
        QVERIFY2(stats.fallbacks > 0, "fixture never falls back to the full search");

    Array<SortMapRecord> fast = recordsFrom(input);
    std::vector<Cells> actual;
    SortMap map;
    map.setCellFactor(cellFactor);
    // An interval of 1 calls back for each pass. The callback reads fast while train() is still
    // running, so the cells of a pass are caught before the next one moves them.
    map.setProgressCallback([&](void *) { actual.push_back(cellsOf(fast.data(), n)); }, nullptr, 1);
    map.initialize(&fast);
    QVERIFY(map.train());
    QCOMPARE(int(actual.size()), SortMap::passes);
    const QString difference = firstDifference(actual, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_SortMap::everyRecordGetsItsOwnCell_data()
{
    QTest::addColumn<QVector<FeatureVector>>("features");
    QTest::addColumn<int>("emptyCells");
    const std::vector<FeatureVector> hundred = clusteredFeatures(100, 11, 8);
    // 12 x 12 = 144 cells, less 100 records, leaves 44.
    QTest::newRow("a hundred images on 12x12") << QVector<FeatureVector>(hundred.begin(), hundred.end()) << 44;
    const QVector<FeatureVector> same(2, clusteredFeatures(1, 12, 1)[0]);
    QTest::newRow("two identical vectors") << same << 2;
}

void tst_SortMap::everyRecordGetsItsOwnCell()
{
    QFETCH(QVector<FeatureVector>, features);
    QFETCH(int, emptyCells);
    Array<SortMapRecord> records = recordsFrom(std::vector<FeatureVector>(features.begin(), features.end()));
    SortMap map;
    map.initialize(&records);
    QVERIFY(map.train());
    // A set drops repeats, so two records in one cell would make it smaller than the record count.
    std::set<std::pair<int, int>> used;
    for (const SortMapRecord &r : records) {
        QVERIFY(r.gridX >= 0 && uint32_t(r.gridX) < map.width());
        QVERIFY(r.gridY >= 0 && uint32_t(r.gridY) < map.height());
        used.emplace(r.gridX, r.gridY);
    }
    QCOMPARE(int(used.size()), int(records.count()));
    QCOMPARE(int(map.width() * map.height()) - int(used.size()), emptyCells);
}

// Inputs that make the records of one batch want the same nodes: runs of
// identical vectors (exact ties everywhere) and a few colour families.
std::vector<FeatureVector> withDuplicates(int count, unsigned seed, int runLength)
{
    // Rounds up so that a shorter last run has its vector too: 500 records in runs of 25 need 20
    // vectors, 10 in runs of 4 need 3.
    const std::vector<FeatureVector> distinct = clusteredFeatures((count + runLength - 1) / runLength, seed, 4);
    std::vector<FeatureVector> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = distinct[i / runLength];
    return out;
}

// Runs a whole training and returns the cells after each pass. If train() returns false the list
// comes back empty, which fails the caller's check on the number of passes.
std::vector<Cells> cellsOfEveryPass(const std::vector<FeatureVector> &input, int threads, double cellFactor = 1.3,
                                    int64_t guessWait = -1)
{
    Array<SortMapRecord> records = recordsFrom(input);
    const int n = int(input.size());
    std::vector<Cells> passes;
    SortMap map;
    map.setCellFactor(cellFactor);
    map.setThreadCount(threads);
    map.setGuessWait(guessWait);
    map.setProgressCallback([&](void *) { passes.push_back(cellsOf(records.data(), n)); }, nullptr, 1);
    map.initialize(&records);
    if (!map.train())
        passes.clear();
    return passes;
}

void tst_SortMap::threadsGiveTheOneThreadCells_data()
{
    QTest::addColumn<QVector<FeatureVector>>("features");
    QTest::addColumn<double>("cellFactor");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("bImpatient");

    struct Input {
        const char *name;
        std::vector<FeatureVector> features;
        double cellFactor;
    };
    const Input inputs[] = {
        {"40 varied images", clusteredFeatures(40, 4, 6), 1.3},
        {"300 images, seed 5", clusteredFeatures(300, 5, 9), 1.3},
        {"300 images, seed 6", clusteredFeatures(300, 6, 3), 1.3},
        {"a full 10x10 map", clusteredFeatures(100, 1, 3), 1.0},
        {"500 images in runs of 25 identical ones", withDuplicates(500, 7, 25), 1.3},
        {"400 identical vectors", std::vector<FeatureVector>(400, clusteredFeatures(1, 8, 1)[0]), 1.3},
        {"2500 images, seed 9", clusteredFeatures(2500, 9, 14), 1.3},
        {"3000 images in runs of 8 identical ones", withDuplicates(3000, 10, 8), 1.3},
        // More than one group of tiles: 68 x 68 and 85 x 85 nodes.
        {"3500 images, seed 11", clusteredFeatures(3500, 11, 16), 1.3},
        {"600 images on an 85x85 map", clusteredFeatures(600, 12, 9), 12.0},
        // Beyond the packed integer range: the double search, on one thread.
        {"large whole values", clusteredFeatures(60, 8, 5, 9.0), 1.3},
    };
    // Impatient: the placement never waits for a guess, so that it races
    // the helpers for every unit and searches whatever is not done yet.
    for (const Input &input : inputs)
        for (const auto &[threads, bImpatient] : {std::pair(2, false), std::pair(3, false), std::pair(7, false),
                                                   std::pair(7, true)})
            QTest::newRow(qPrintable(QString("%1, %2 threads%3").arg(input.name).arg(threads)
                                         .arg(bImpatient ? ", impatient" : "")))
                << QVector<FeatureVector>(input.features.begin(), input.features.end()) << input.cellFactor
                << threads << bImpatient;
}

void tst_SortMap::threadsGiveTheOneThreadCells()
{
    QFETCH(QVector<FeatureVector>, features);
    QFETCH(double, cellFactor);
    QFETCH(int, threads);
    const std::vector<FeatureVector> input(features.begin(), features.end());
    // The reference is the same code on one thread; matchesPlainImplementation() is what ties that
    // to the plain version. Large inputs thus need no slow plain run.
    const std::vector<Cells> expected = cellsOfEveryPass(input, 1, cellFactor);
    QFETCH(bool, bImpatient);
    // With a wait of 0 the placement goes on without the helpers' guesses. Timing then decides who
    // does the work, but must not decide the result.
    const std::vector<Cells> actual = cellsOfEveryPass(input, threads, cellFactor, bImpatient ? 0 : -1);
    QCOMPARE(int(expected.size()), SortMap::passes);
    QCOMPARE(int(actual.size()), SortMap::passes);
    const QString difference = firstDifference(actual, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_SortMap::suggestedThreadCount_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("threads");
    // A small job gets one thread however many cores are offered; 1000 images are below that point
    // and 100000 above it.
    QTest::newRow("1000 images, 15 cores") << 1000 << 15 << 1;
    QTest::newRow("100000 images, 15 cores") << 100000 << 15 << 15;
    QTest::newRow("100000 images, one core") << 100000 << 1 << 1;
    QTest::newRow("100000 images, no core count") << 100000 << 0 << 1;
}

void tst_SortMap::suggestedThreadCount()
{
    QFETCH(int, images);
    QFETCH(int, cores);
    QFETCH(int, threads);
    QCOMPARE(SortMap::suggestedThreadCount(uint32_t(images), cores), threads);
}

void tst_SortMap::stopDuringPassSevenKeepsEarlierPlacements_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("three threads") << 3;
}

void tst_SortMap::stopDuringPassSevenKeepsEarlierPlacements()
{
    QFETCH(int, threads);
    const int n = 40, stopBefore = 13;
    const std::vector<FeatureVector> input = clusteredFeatures(n, 21, 5);

    Array<SortMapRecord> plain = recordsFrom(input);
    std::vector<Cells> expected;
    plainsom::run(plain.data(), n, 1.3, 8, [&](int) { expected.push_back(cellsOf(plain.data(), n)); });

    Array<SortMapRecord> records = recordsFrom(input);
    // A plain int, so the predicate must not be called by two threads at once, even when helpers
    // are at work.
    int checks = 0;
    SortMap map;
    map.setThreadCount(threads);
    map.initialize(&records, [&]() {
        // The predicate is asked once before each record. Passes 0 to 6 take 7 x 40 = 280 checks,
        // numbered from 0, so check 293 comes before record 13 of pass 7 and stops there.
        const bool bStop = checks == 7 * n + stopBefore;
        ++checks;
        return bStop;
    });
    QVERIFY(!map.train());
    QCOMPARE(map.currentPass(), 7);
    // The stopping check itself was counted, which makes 294, and none may follow it.
    QCOMPARE(checks, 7 * n + stopBefore + 1);
    const Cells cells = cellsOf(records.data(), n);
    // Records 0 to 12 have moved on to their pass 7 cells; from 13 on, the cells of pass 6 must
    // still be in place.
    for (int i = 0; i < n; ++i)
        QCOMPARE(cells[i], i < stopBefore ? expected[7][i] : expected[6][i]);
}

void tst_SortMap::progressCallbackInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("passes");
    QList<int> all;
    for (int p = 0; p < 25; ++p)
        all << p;
    QTest::newRow("every pass") << 1 << all;
    QTest::newRow("interval 0 counts as 1") << 0 << all;
    // A call comes when the pass number is a multiple of the interval, so pass 0 reports even if
    // the interval is longer than the run.
    QTest::newRow("every fifth pass") << 5 << QList<int>{0, 5, 10, 15, 20};
    QTest::newRow("interval longer than the run") << 30 << QList<int>{0};
}

void tst_SortMap::progressCallbackInterval()
{
    QFETCH(int, interval);
    QFETCH(QList<int>, passes);
    Array<SortMapRecord> records = recordsFrom(clusteredFeatures(12, 31, 3));
    SortMap map;
    QList<int> seen;
    int token = 0;
    map.setProgressCallback(
        [&](void *argument) {
            // The pointer given to setProgressCallback() must come back unchanged. A failed check
            // leaves just the lambda, and the missing pass then fails the comparison at the end as
            // well.
            QCOMPARE(argument, static_cast<void *>(&token));
            seen << map.currentPass();
        },
        &token, uint32_t(interval));
    map.initialize(&records);
    QVERIFY(map.train());
    QCOMPARE(seen, passes);
}

void tst_SortMap::trainWithoutInitializeChangesNothing()
{
    SortMap map;
    QVERIFY(!map.train());
    // A second initialisation that fails leaves nothing to train either.
    Array<SortMapRecord> records = recordsFrom(clusteredFeatures(5, 41, 2));
    // This one succeeds, so that the failing call below has earlier records to forget.
    map.initialize(&records);
    Array<SortMapRecord> none;
    QVERIFY_THROWS_EXCEPTION(imageError, map.initialize(&none));
    QVERIFY(!map.train());
    // Still (0, 0): the records of the first call must not be placed after the second one failed.
    for (const SortMapRecord &r : records)
        QCOMPARE(std::make_pair(r.gridX, r.gridY), std::make_pair(0, 0));
}

QTEST_APPLESS_MAIN(tst_SortMap)
#include "tst_sortmap.moc"
