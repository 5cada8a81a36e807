#include "view/painthelpers.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// The painters' helper threads: every band of a run exactly once, what the
// bands wrote seen by the caller, runs after runs and from several threads.
class tst_paintHelpers : public QObject
{
    Q_OBJECT

private slots:
    void everyBandOnce_data();
    void everyBandOnce();
    void runsFromSeveralThreads();
};

void tst_paintHelpers::everyBandOnce_data()
{
    QTest::addColumn<int>("bandCount");
    QTest::addColumn<bool>("bAlongside");
    for (const bool bAlongside : {false, true}) {
        const QString beside = bAlongside ? QStringLiteral(", work alongside") : QString();
        QTest::newRow(qPrintable("none" + beside)) << 0 << bAlongside;
        QTest::newRow(qPrintable("one, the caller's" + beside)) << 1 << bAlongside;
        QTest::newRow(qPrintable("as many as threads" + beside)) << paintHelpers::shared().threadCount() << bAlongside;
        QTest::newRow(qPrintable("more than threads" + beside))
            << 5 * paintHelpers::shared().threadCount() + 3 << bAlongside;
    }
}

void tst_paintHelpers::everyBandOnce()
{
    QFETCH(int, bandCount);
    QFETCH(bool, bAlongside);
    for (int round = 0; round < 50; ++round) {
        // The caller's own work beside the bands: once, on the caller, and
        // what it wrote seen by the bands' caller afterwards as well.
        int alongsideRuns = 0;
        std::thread::id alongsideThread;
        const std::function<void()> alongside = [&] {
            ++alongsideRuns;
            alongsideThread = std::this_thread::get_id();
        };
        // Plain writes, one slot per band: the run orders them before its return.
        std::vector<int> written(std::size_t(bandCount) + 1, 0);
        std::atomic<int> calls{0};
        std::atomic<int> outside{0};
        paintHelpers::shared().run(bandCount, [&](int band) {
            ++calls;
            if (band < 0 || band >= bandCount)
                ++outside;
            else
                written[std::size_t(band)] += band + 1 + round;
        }, bAlongside ? alongside : std::function<void()>());
        QCOMPARE(alongsideRuns, bAlongside ? 1 : 0);
        if (bAlongside)
            QCOMPARE(alongsideThread, std::this_thread::get_id());
        QCOMPARE(calls.load(), bandCount);
        QCOMPARE(outside.load(), 0);
        for (int band = 0; band < bandCount; ++band)
            QCOMPARE(written[std::size_t(band)], band + 1 + round);
        QCOMPARE(written.back(), 0);
    }
}

void tst_paintHelpers::runsFromSeveralThreads()
{
    constexpr int callers = 3;
    constexpr int bandCount = 13;
    std::vector<std::vector<int>> sums(callers, std::vector<int>(bandCount, 0));
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&sums, caller] {
            for (int round = 0; round < 40; ++round)
                paintHelpers::shared().run(bandCount, [&](int band) { sums[std::size_t(caller)][std::size_t(band)] += 1; });
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::vector<int> &sum : sums)
        for (int count : sum)
            QCOMPARE(count, 40);
}

QTEST_GUILESS_MAIN(tst_paintHelpers)
#include "tst_painthelpers.moc"
