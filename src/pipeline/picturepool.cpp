/*
 * Carries decodes to pool threads and their results back to the thread that owns the pool.
 * enqueue() splits a request into two halves under one ticket: the delivery stays in requests, the
 * queued decode crosses over under queueLock, and both share one cancelled flag. decodeNext()
 * takes a decode, works without the lock and passes the result to handOver(), which wakes the
 * owner's event loop. deliver() then matches results to the deliveries still registered and drops
 * the rest.
 */
#include "pipeline/picturepool.h"

#include "pipeline/imageentry.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

picturePool::picturePool(QObject *parent, int threadCount)
    : QObject(parent), threadCount(std::max(1, threadCount)),
      decoder(std::make_shared<pictureDecoder>())
{
    qRegisterMetaType<decodedPicture>();
    // Non-blocking, so that deliver() gets an error rather than a stall when the counter is
    // already 0. If no counter can be made, handOver() posts a queued call instead.
    wakeCounter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeCounter >= 0) {
        resultsWaiting = new QSocketNotifier(qintptr(wakeCounter), QSocketNotifier::Read, this);
        connect(resultsWaiting, &QSocketNotifier::activated, this, &picturePool::deliver);
    }
}

picturePool::~picturePool()
{
    {
        // The flags are set first so that running decodes can end early. The lock has to be
        // released before shutdown(), because the tasks being waited for take it themselves.
        std::lock_guard<std::mutex> locker(queueLock);
        bQuit = true;
        for (delivery &waiting : requests)
            waiting.cancelled->store(true);
        shownDecodes.clear();
        backgroundDecodes.clear();
    }
    decodeThreads.shutdown();
    // The notifier goes before the descriptor it watches, and the descriptor closes after the pool
    // threads are done, since handOver() writes to it.
    delete resultsWaiting;
    if (wakeCounter >= 0)
        ::close(wakeCounter);
}

// A quarter of the cores within 2 to 4: 4 cores give 2, 12 give 3, 32 give 4.
int picturePool::defaultThreadCount()
{
    // Enough for a dozen sharper pictures at once without taking the cores
    // of a running load.
    return std::clamp(QThread::idealThreadCount() / 4, 2, 4);
}

picturePool *picturePool::shared()
{
    // Becomes null when the application object deletes the pool, so a later call makes a new one
    // instead of returning a dangling pointer.
    static QPointer<picturePool> pool;
    if (!pool)
        pool = new picturePool(QCoreApplication::instance());
    return pool;
}

void picturePool::setDecoder(std::shared_ptr<const pictureDecoder> replacement)
{
    std::lock_guard<std::mutex> locker(queueLock);
    // Null brings back the standard decoder. A decode already running holds its own reference, so
    // the replaced decoder lives until that decode ends.
    decoder = replacement ? std::move(replacement) : std::make_shared<pictureDecoder>();
}

picturePool::ticket picturePool::request(const QString &path, int longSide, QObject *receiver,
                                         handler done, priority level)
{
    queuedDecode queued;
    // Building from pointer and length forces a real copy; plain assignment would share the
    // caller's buffer across threads.
    queued.path = QString(path.constData(), path.size());
    queued.longSide = longSide;
    return enqueue(std::move(queued), delivery{receiver, std::move(done), {}, {}}, level);
}

picturePool::ticket picturePool::requestThumbnail(const QByteArray &jpegData, QObject *receiver,
                                                  handler done, priority level)
{
    queuedDecode queued;
    queued.thumbnailBytes = jpegData;
    return enqueue(std::move(queued), delivery{receiver, std::move(done), {}, {}}, level);
}

picturePool::ticket picturePool::requestInfo(const QString &path, QObject *receiver,
                                             infoHandler done, priority level)
{
    queuedDecode queued;
    queued.path = QString(path.constData(), path.size());
    queued.bInfo = true;
    return enqueue(std::move(queued), delivery{receiver, {}, std::move(done), {}}, level);
}

picturePool::ticket picturePool::enqueue(queuedDecode &&queued, delivery &&waiting,
                                         priority level)
{
    // Counting starts at 1, which leaves 0 free to mean "no request".
    const ticket id = ++lastTicket;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    waiting.cancelled = cancelled;
    requests.insert(id, std::move(waiting));
    queued.id = id;
    queued.cancelled = cancelled;
    {
        std::lock_guard<std::mutex> locker(queueLock);
        (level == shown ? shownDecodes : backgroundDecodes).push_back(std::move(queued));
    }
    decodeThreads.resize(threadCount);
    // One task per request, so that every queued decode has a task to take
    // it, whichever request that task was posted for.
    decodeThreads.post([this] { decodeNext(); });
    return id;
}

void picturePool::decodeNext()
{
    std::unique_lock<std::mutex> locker(queueLock);
    if (bQuit || (shownDecodes.empty() && backgroundDecodes.empty()))
        return;
    // With background A queued before shown B, the first task takes B and the second A.
    std::deque<queuedDecode> &queue = shownDecodes.empty() ? backgroundDecodes : shownDecodes;
    queuedDecode next = std::move(queue.front());
    queue.pop_front();
    // A cancelled decode uses up this task, but no other decode loses its own.
    if (next.cancelled->load())
        return;
    // Taken under the lock because setDecoder() may swap it; the decode itself runs unlocked so
    // that the other threads can go on.
    const std::shared_ptr<const pictureDecoder> decoding = decoder;
    locker.unlock();

    // A reference of its own, as next is emptied before the flag is asked for the last time.
    const std::shared_ptr<std::atomic<bool>> cancelled = next.cancelled;
    finishedDecode finished{next.id, decodedPicture(), photoInfo()};
    if (next.bInfo) {
        finished.info = readPhotoInfo(next.path, [cancelled] { return cancelled->load(); });
    } else if (!next.thumbnailBytes.isEmpty()) {
        finished.picture.image = decodeThumbnailBytes(next.thumbnailBytes);
        if (!finished.picture.image.isNull())
            finished.picture.fullSize = finished.picture.image.size();
    } else {
        finished.picture = decoding->decode(next.path, next.longSide, [cancelled] { return cancelled->load(); });
    }
    next = queuedDecode(); // the path's buffer goes on this thread
    if (!cancelled->load())
        handOver(std::move(finished));
}

void picturePool::handOver(finishedDecode &&finished)
{
    std::lock_guard<std::mutex> locker(queueLock);
    if (bQuit)
        return;
    // One wake-up per batch is enough: deliver() takes the whole list, so results added to a
    // non-empty one ride along.
    const bool bFirst = results.empty();
    results.push_back(std::move(finished));
    if (bFirst && wakeCounter >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeCounter, &one, sizeof one);
    } else if (bFirst) {
        QMetaObject::invokeMethod(this, &picturePool::deliver, Qt::QueuedConnection);
    }
}

void picturePool::cancel(ticket id)
{
    const auto it = requests.find(id);
    if (it == requests.end())
        return;
    // The flag stops the decode, the erase stops the delivery. The queued entry stays where it is
    // until a task pops and skips it.
    it->cancelled->store(true);
    requests.erase(it);
}

void picturePool::deliver()
{
    std::vector<finishedDecode> arrived;
    {
        std::lock_guard<std::mutex> locker(queueLock);
        // Resets the counter; it may be 0 already when one wake-up took two batches.
        std::uint64_t count = 0;
        // Reset under the same lock as the swap: done after it and unlocked, the reset could
        // swallow the wake-up of a result that arrived in between, which would then lie
        // undelivered.
        if (wakeCounter >= 0 && ::read(wakeCounter, &count, sizeof count) < 0)
            count = 0;
        arrived.swap(results);
    }
    // The handlers run without queueLock, so they may call request(), which locks it. Each ticket
    // is looked up afresh, so a handler can still cancel a later result of this batch.
    for (finishedDecode &finished : arrived) {
        const auto it = requests.find(finished.id);
        if (it == requests.end())
            continue; // cancelled after its decode ended
        // Copied and erased before the call, because a handler that makes a new request changes
        // the hash and may invalidate the iterator.
        const delivery waiting = *it;
        requests.erase(it);
        if (waiting.receiver && waiting.infoDone)
            waiting.infoDone(finished.info);
        else if (waiting.receiver)
            waiting.done(finished.picture);
    }
}
