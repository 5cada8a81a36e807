#ifndef VELUMO_PIPELINE_SIGNALRELAY_H
#define VELUMO_PIPELINE_SIGNALRELAY_H

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

// Carries calls from any thread to the thread that owns the relay (the GUI
// thread), in the order they were posted: a queue under a standard mutex and
// an eventfd whose notifier that thread's event loop serves. A queued signal
// would do the same inside Qt's libraries, behind locks a thread checker
// cannot see; here every hand-over is visible to it, so a race in what the
// calls read is reported instead of being hidden among Qt's own.
//
// Threads: post() and the forwarded signals from any thread; deliverPending() and the deliveries on the
// owning thread. Calls still queued when the relay goes are dropped.
class signalRelay : public QObject
{
    Q_OBJECT

public:
    explicit signalRelay(QObject *parent = nullptr);
    ~signalRelay() override;
    signalRelay(const signalRelay &) = delete;
    signalRelay &operator=(const signalRelay &) = delete;

    // Queues call to run on the owning thread. Any thread.
    void post(std::function<void()> call);
    // Connects signal of sender, emitted on any thread, to slot of receiver,
    // which then runs on the owning thread through this relay. The relay
    // must not outlive receiver: it is usually one of receiver's members.
    template <typename Sender, typename Receiver>
    QMetaObject::Connection forward(Sender *sender, void (Sender::*signal)(), Receiver *receiver,
                                    void (Receiver::*slot)())
    {
        return QObject::connect(
            sender, signal, this, [this, receiver, slot] { post([receiver, slot] { (receiver->*slot)(); }); },
            Qt::DirectConnection);
    }

    // Drops the calls queued so far without running them. Owning thread.
    void discardPending();

    // Runs the calls queued so far, in order, and those they post meanwhile.
    // Owning thread; also what the notifier does.
    void deliverPending();

private:
    std::mutex lock;
    std::deque<std::function<void()>> pending; // guarded by lock
    bool bWakeSent = false;                    // guarded by lock
    int wakeCounter = -1;                      // eventfd, written by post()
    QSocketNotifier *wakeNotifier = nullptr;
};

#endif
