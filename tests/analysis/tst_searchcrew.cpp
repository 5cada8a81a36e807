#include "analysis/searchcrew.h"

#include <QtTest>

#include <atomic>
#include <vector>

namespace {

// Every unit counts itself and records the worker that ran it.
struct Tally {
    std::vector<std::atomic<int>> runs;
    std::vector<int> workers;
    int size;
    explicit Tally(int units, int size) : runs(std::size_t(units)), workers(std::size_t(units), -1), size(size) {}
};

void countUnit(void *context, int unit, int worker)
{
    Tally &tally = *static_cast<Tally *>(context);
    tally.runs[std::size_t(unit)].fetch_add(1);
    tally.workers[std::size_t(unit)] = worker;
}

// Units a helper runs wait for the release; the caller's take a moment, so
// that the helpers get a chance to claim some even on a busy machine.
struct Held {
    std::atomic<bool> bReleased{false};
    std::atomic<int> holding{0};
    std::vector<std::atomic<int>> runs;
    explicit Held(int units) : runs(std::size_t(units)) {}
};

void holdUnit(void *context, int unit, int worker)
{
    Held &held = *static_cast<Held *>(context);
    if (worker != 0) {
        held.holding.fetch_add(1);
        while (!held.bReleased.load())
            QThread::usleep(100);
        held.holding.fetch_sub(1);
    } else {
        QThread::usleep(200);
    }
    held.runs[std::size_t(unit)].fetch_add(1);
}

} // namespace

class tst_SearchCrew : public QObject
{
    Q_OBJECT

private slots:
    void runsEveryUnitOnce_data();
    void runsEveryUnitOnce();
    void sleepingHelpersWakeForTheNextTask();
    void dispatchReturnsWhileHelpersHoldUnits();
};

void tst_SearchCrew::runsEveryUnitOnce_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("units");
    QTest::newRow("caller alone") << 1 << 5;
    QTest::newRow("two threads, one unit") << 2 << 1;
    QTest::newRow("three threads, no unit") << 3 << 0;
    QTest::newRow("seven threads, sixty units") << 7 << 60;
    QTest::newRow("four threads, four units") << 4 << 4;
}

void tst_SearchCrew::runsEveryUnitOnce()
{
    QFETCH(int, size);
    QFETCH(int, units);
    searchCrew crew(size);
    QCOMPARE(crew.size(), size);
    // Many tasks in a row: each sees its own units exactly once, and what the
    // units wrote is there when run() returns.
    for (int round = 0; round < 2000; ++round) {
        Tally tally(units, size);
        crew.run(&countUnit, &tally, units);
        for (int unit = 0; unit < units; ++unit) {
            QCOMPARE(tally.runs[std::size_t(unit)].load(), 1);
            QVERIFY(tally.workers[std::size_t(unit)] >= 0 && tally.workers[std::size_t(unit)] < size);
        }
    }
}

void tst_SearchCrew::sleepingHelpersWakeForTheNextTask()
{
    searchCrew crew(4);
    for (int round = 0; round < 5; ++round) {
        // Long enough for the helpers to stop spinning and wait.
        QThread::msleep(50);
        Tally tally(40, 4);
        crew.run(&countUnit, &tally, 40);
        for (int unit = 0; unit < 40; ++unit)
            QCOMPARE(tally.runs[std::size_t(unit)].load(), 1);
    }
}

void tst_SearchCrew::dispatchReturnsWhileHelpersHoldUnits()
{
    searchCrew crew(4);
    bool bSeenHeld = false;
    for (int attempt = 0; attempt < 50 && !bSeenHeld; ++attempt) {
        Held held(200);
        crew.dispatch(&holdUnit, &held, 200);
        // Every unit is claimed; those helpers took still wait.
        bSeenHeld = held.holding.load() > 0;
        // The next task goes to another slot and runs on the caller meanwhile.
        Tally tally(30, 4);
        crew.dispatch(&countUnit, &tally, 30);
        held.bReleased.store(true);
        crew.drainAll();
        QCOMPARE(held.holding.load(), 0);
        for (int unit = 0; unit < 200; ++unit)
            QCOMPARE(held.runs[std::size_t(unit)].load(), 1);
        for (int unit = 0; unit < 30; ++unit)
            QCOMPARE(tally.runs[std::size_t(unit)].load(), 1);
    }
    QVERIFY2(bSeenHeld, "no helper ever claimed a unit");
}

QTEST_APPLESS_MAIN(tst_SearchCrew)
#include "tst_searchcrew.moc"
