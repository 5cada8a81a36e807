// The pool type the decode threads and the picture pool run on: posted tasks
// run on the pool's threads, a shutdown drops what has not started, and a
// task that throws stays on its thread, which goes on.
#include "pipeline/threadpool.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// Long enough for any machine; a pool that lost a task fails here, not at
// ctest's time-out.
constexpr std::chrono::milliseconds patience(5000 * VELUMO_WAIT_FACTOR);

// Holds the tasks that wait on it until the test opens it (or patience runs
// out, so that a failed test still ends).
class gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> locker(lock);
        ++arrived;
        changed.notify_all();
        changed.wait_for(locker, patience, [this] { return bOpen; });
    }
    void open()
    {
        std::lock_guard<std::mutex> locker(lock);
        bOpen = true;
        changed.notify_all();
    }
    // Waits until count tasks have come to the gate; false when they did not.
    bool awaitArrivals(int count)
    {
        std::unique_lock<std::mutex> locker(lock);
        return changed.wait_for(locker, patience, [&] { return arrived >= count; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    bool bOpen = false;
};

} // namespace

class tst_threadPool : public QObject
{
    Q_OBJECT

private slots:
    void everyTaskRunsOnAPoolThread_data();
    void everyTaskRunsOnAPoolThread();
    void shutdownDropsQueuedTasks();
    void throwingTaskLeavesItsThreadServing();
    void resizeKeepsOrReplacesThreads();
};

void tst_threadPool::everyTaskRunsOnAPoolThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four threads") << 4;
}

void tst_threadPool::everyTaskRunsOnAPoolThread()
{
    QFETCH(int, threads);
    constexpr int taskCount = 200;
    threadPool pool;
    pool.resize(threads);
    QCOMPARE(pool.size(), threads);

    // Every thread held at the gate at once shows that the pool has that
    // many threads serving, not one taking the tasks in turn.
    gate held;
    for (int i = 0; i < threads; ++i)
        pool.post([&held] { held.pass(); });
    QVERIFY(held.awaitArrivals(threads));
    held.open();

    std::mutex lock;
    std::condition_variable allDone;
    std::set<std::thread::id> seen;     // guarded by lock
    int finished = 0;                   // guarded by lock
    std::vector<int> ran(taskCount, 0); // each slot written by its task alone
    for (int i = 0; i < taskCount; ++i) {
        pool.post([&, i] {
            ++ran[std::size_t(i)];
            std::lock_guard<std::mutex> locker(lock);
            seen.insert(std::this_thread::get_id());
            if (++finished == taskCount)
                allDone.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> locker(lock);
        QVERIFY(allDone.wait_for(locker, patience, [&] { return finished == taskCount; }));
    }
    pool.shutdown();
    QCOMPARE(pool.size(), 0);
    QVERIFY(seen.count(std::this_thread::get_id()) == 0);
    QVERIFY(int(seen.size()) <= threads);
    for (int i = 0; i < taskCount; ++i)
        QVERIFY2(ran[std::size_t(i)] == 1, qPrintable(QString::number(i)));
}

// shutdown() lets the running task end but never starts the queued ones.
void tst_threadPool::shutdownDropsQueuedTasks()
{
    threadPool pool;
    pool.resize(1);
    gate held;
    pool.post([&held] { held.pass(); });
    QVERIFY(held.awaitArrivals(1));

    std::atomic<int> ran{0};
    auto owned = std::make_shared<int>(0);
    for (int i = 0; i < 5; ++i)
        pool.post([&ran, owned] { ++ran; });
    QCOMPARE(pool.queuedCount(), 5);
    QCOMPARE(owned.use_count(), 6L);

    {
        std::thread stopper([&pool] { pool.shutdown(); });
        // Opens the gate and joins also when a check below fails.
        const std::shared_ptr<void> release(nullptr, [&](void *) {
            held.open();
            stopper.join();
        });
        // The queue is emptied before the join waits for the running task,
        // and what the dropped tasks held goes with them.
        QTRY_COMPARE(pool.queuedCount(), 0);
        QTRY_COMPARE(owned.use_count(), 1L);
    }
    QCOMPARE(ran.load(), 0);

    // The pool serves again after a resize.
    pool.resize(2);
    gate again;
    pool.post([&again] { again.pass(); });
    QVERIFY(again.awaitArrivals(1));
    again.open();
    pool.shutdown();
    QCOMPARE(ran.load(), 0);
}

// An exception ends its task, not its thread, and never reaches the poster:
// the one thread goes on with the next task.
void tst_threadPool::throwingTaskLeavesItsThreadServing()
{
    threadPool pool;
    pool.resize(1);
    std::mutex lock;
    std::vector<std::thread::id> ranOn; // guarded by lock
    const auto record = [&] {
        std::lock_guard<std::mutex> locker(lock);
        ranOn.push_back(std::this_thread::get_id());
    };
    gate done;
    pool.post([&] {
        record();
        throw std::runtime_error("a task's failure");
    });
    pool.post([] { throw 42; });
    pool.post([&] {
        record();
        done.pass();
    });
    QVERIFY(done.awaitArrivals(1));
    done.open();
    pool.shutdown();
    QCOMPARE(int(ranOn.size()), 2);
    QCOMPARE(ranOn.at(1), ranOn.at(0));
    QVERIFY(ranOn.at(0) != std::this_thread::get_id());
}

void tst_threadPool::resizeKeepsOrReplacesThreads()
{
    threadPool pool;
    // A task posted before the threads exist waits for them.
    std::atomic<int> ran{0};
    gate done;
    pool.post([&] {
        ++ran;
        done.pass();
    });
    QCOMPARE(pool.queuedCount(), 1);
    pool.resize(0); // at least one thread
    QCOMPARE(pool.size(), 1);
    QVERIFY(done.awaitArrivals(1));
    done.open();
    pool.resize(1);
    QCOMPARE(pool.size(), 1);
    pool.resize(3);
    QCOMPARE(pool.size(), 3);
    pool.shutdown();
    QCOMPARE(ran.load(), 1);
}

QTEST_GUILESS_MAIN(tst_threadPool)
#include "tst_threadpool.moc"
