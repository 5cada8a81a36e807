/*
 * Posting queues a call under the lock and wakes the owning thread unless a wake-up is already
 * under way. Delivery then takes calls one at a time until the queue is empty, and only then lets
 * the next post wake it again.
 */
#include "pipeline/signalrelay.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

signalRelay::signalRelay(QObject *parent) : QObject(parent)
{
    // Non-blocking, so that a direct deliverPending() with the counter at zero does not hang in
    // its read.
    wakeCounter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeCounter >= 0) {
        wakeNotifier = new QSocketNotifier(qintptr(wakeCounter), QSocketNotifier::Read, this);
        connect(wakeNotifier, &QSocketNotifier::activated, this, &signalRelay::deliverPending);
    }
}

signalRelay::~signalRelay()
{
    // The notifier must go before the descriptor it watches is closed.
    delete wakeNotifier;
    if (wakeCounter >= 0)
        ::close(wakeCounter);
}

void signalRelay::post(std::function<void()> call)
{
    bool bWake = false;
    {
        std::lock_guard<std::mutex> locker(lock);
        pending.push_back(std::move(call));
        // Three posts before a delivery cause one wake-up: the first finds the flag clear, the
        // others find it set.
        bWake = !bWakeSent;
        bWakeSent = true;
    }
    if (!bWake)
        return;
    if (wakeCounter >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeCounter, &one, sizeof one);
    } else {
        // No eventfd (descriptors exhausted): Qt's own queue still gets the
        // delivery to the owning thread.
        QMetaObject::invokeMethod(this, &signalRelay::deliverPending, Qt::QueuedConnection);
    }
}

void signalRelay::deliverPending()
{
    // Reset the counter before emptying the queue; done afterwards, it could swallow the wake-up
    // of a later post.
    if (wakeCounter >= 0) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeCounter, &count, sizeof count);
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> locker(lock);
            if (pending.empty()) {
                // Cleared under the lock that saw the queue empty, so a later post is sure to send
                // its own wake-up.
                bWakeSent = false;
                return;
            }
            call = std::move(pending.front());
            pending.pop_front();
        }
        // Run without the lock, because the call may post again.
        call();
    }
}

void signalRelay::discardPending()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> locker(lock);
        dropped.swap(pending);
    }
    // The calls go outside the lock: what they hold may post again.
}
