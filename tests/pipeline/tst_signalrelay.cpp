/*
 * Checks that signalRelay takes calls from any thread and runs them later in the thread that owns
 * it, either from the event loop or through deliverPending. Calls are posted directly or come from
 * a forwarded signal. The tests also cover calls still waiting when the relay is destroyed or told
 * to discard them.
 */
#include "pipeline/signalrelay.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class emitter : public QObject
{
    Q_OBJECT

signals:
    void happened();
};

// Notes the thread of each call, so both the number of calls and where they ran can be checked.
class counter : public QObject
{
    Q_OBJECT

public:
    QVector<Qt::HANDLE> threads;

public slots:
    void count() { threads.append(QThread::currentThreadId()); }
};

} // namespace

class tst_signalRelay : public QObject
{
    Q_OBJECT

private slots:
    void callsFromManyThreadsArriveInOrderOnTheOwningThread();
    void deliverPendingRunsWhatWasPostedFromACall();
    void forwardedSignalRunsTheSlotOnTheOwningThread();
    void callsLeftWhenTheRelayGoesAreDropped();
    void discardedCallsNeverRun();
};

void tst_signalRelay::callsFromManyThreadsArriveInOrderOnTheOwningThread()
{
    constexpr int threadCount = 4;
    constexpr int callsPerThread = 500;
    signalRelay relay;
    // Sized before the threads start and changed only by the delivered calls, so it needs no lock
    // as long as those run in the owning thread.
    QVector<QVector<int>> seen(threadCount);
    std::atomic<int> wrongThread{0};
    const Qt::HANDLE owner = QThread::currentThreadId();
    std::vector<std::thread> posters;
    for (int t = 0; t < threadCount; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < callsPerThread; ++i) {
                relay.post([&, t, i] {
                    if (QThread::currentThreadId() != owner)
                        ++wrongThread;
                    seen[t].append(i);
                });
            }
        });
    }
    for (std::thread &poster : posters)
        poster.join();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(seen.cbegin(), seen.cend(),
                            [](const QVector<int> &calls) { return calls.size() == callsPerThread; }),
                             5000 * VELUMO_WAIT_FACTOR);
    QCOMPARE(wrongThread.load(), 0);
    // Order is promised for the calls of one thread only; how the four threads mix is left open.
    for (const QVector<int> &calls : seen) {
        for (int i = 0; i < callsPerThread; ++i)
            QCOMPARE(calls[i], i);
    }
}

void tst_signalRelay::deliverPendingRunsWhatWasPostedFromACall()
{
    signalRelay relay;
    QStringList order;
    relay.post([&] {
        order << QStringLiteral("first");
        relay.post([&] { order << QStringLiteral("posted by first"); });
    });
    relay.post([&] { order << QStringLiteral("second"); });
    // The call posted from inside "first" runs in this same delivery, but after "second", which
    // was already waiting.
    relay.deliverPending();
    QCOMPARE(order, QStringList({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("posted by first")}));
    // Nothing is delivered twice when the notifier fires afterwards.
    QTest::qWait(20);
    QCOMPARE(order.size(), 3);
}

void tst_signalRelay::forwardedSignalRunsTheSlotOnTheOwningThread()
{
    signalRelay relay;
    emitter source;
    counter target;
    relay.forward(&source, &emitter::happened, &target, &counter::count);
    std::thread other([&] {
        emit source.happened();
        emit source.happened();
    });
    // Joined before the event loop runs, so a slot that had already run could only have been
    // called inside the emit.
    other.join();
    QVERIFY(target.threads.isEmpty()); // nothing runs inside the emit
    QTRY_COMPARE_WITH_TIMEOUT(target.threads.size(), 2, 5000 * VELUMO_WAIT_FACTOR);
    QCOMPARE(target.threads[0], QThread::currentThreadId());
    QCOMPARE(target.threads[1], QThread::currentThreadId());
}

void tst_signalRelay::callsLeftWhenTheRelayGoesAreDropped()
{
    bool bRan = false;
    {
        signalRelay relay;
        relay.post([&bRan] { bRan = true; });
    }
    // Gives the event loop time to run a call that had wrongly outlived its relay.
    QTest::qWait(20);
    QVERIFY(!bRan);
}

void tst_signalRelay::discardedCallsNeverRun()
{
    signalRelay relay;
    QStringList ran;
    std::thread other([&] { relay.post([&] { ran << QStringLiteral("stale"); }); });
    other.join();
    // Drops what waits now but does not close the relay: the call posted next must still run.
    relay.discardPending();
    relay.post([&] { ran << QStringLiteral("fresh"); });
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList{QStringLiteral("fresh")}, 5000 * VELUMO_WAIT_FACTOR);
    QTest::qWait(20);
    QCOMPARE(ran, QStringList{QStringLiteral("fresh")});
}

QTEST_MAIN(tst_signalRelay)
#include "tst_signalrelay.moc"
