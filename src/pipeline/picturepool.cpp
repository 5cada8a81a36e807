#include "pipeline/picturepool.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

picturePool::picturePool(QObject *parent, int threads)
    : QObject(parent), threadCount(std::max(1, threads)),
      decoder(std::make_shared<pictureDecoder>())
{
    qRegisterMetaType<decodedPicture>();
    wakeCounter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeCounter >= 0) {
        resultsWaiting = new QSocketNotifier(qintptr(wakeCounter), QSocketNotifier::Read, this);
        connect(resultsWaiting, &QSocketNotifier::activated, this, &picturePool::deliver);
    }
}

picturePool::~picturePool()
{
    {
        std::lock_guard<std::mutex> locker(queueLock);
        bQuit = true;
        for (pending &p : requests)
            p.cancelled->store(true);
        shownJobs.clear();
        backgroundJobs.clear();
    }
    jobWaiting.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    delete resultsWaiting;
    if (wakeCounter >= 0)
        ::close(wakeCounter);
}

int picturePool::defaultThreadCount()
{
    // Enough for a dozen sharper pictures at once without taking the cores
    // of a running load.
    return std::clamp(QThread::idealThreadCount() / 4, 2, 4);
}

picturePool *picturePool::shared()
{
    static QPointer<picturePool> pool;
    if (!pool)
        pool = new picturePool(QCoreApplication::instance());
    return pool;
}

void picturePool::setDecoder(std::shared_ptr<const pictureDecoder> replacement)
{
    std::lock_guard<std::mutex> locker(queueLock);
    decoder = replacement ? std::move(replacement) : std::make_shared<pictureDecoder>();
}

picturePool::ticket picturePool::request(const QString &path, int longSide, QObject *receiver,
                                         handler done, priority level)
{
    const ticket t = ++lastTicket;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    requests.insert(t, pending{receiver, std::move(done), cancelled});
    {
        std::lock_guard<std::mutex> locker(queueLock);
        job j{t, QString(path.constData(), path.size()), longSide, cancelled};
        (level == shown ? shownJobs : backgroundJobs).push_back(std::move(j));
    }
    jobWaiting.notify_one();
    while (int(threads.size()) < threadCount)
        threads.emplace_back([this] { runThread(); });
    return t;
}

void picturePool::runThread()
{
    std::unique_lock<std::mutex> locker(queueLock);
    for (;;) {
        jobWaiting.wait(locker,
                        [this] { return bQuit || !shownJobs.empty() || !backgroundJobs.empty(); });
        if (bQuit)
            return;
        std::deque<job> &queue = shownJobs.empty() ? backgroundJobs : shownJobs;
        job j = std::move(queue.front());
        queue.pop_front();
        if (j.cancelled->load())
            continue;
        const std::shared_ptr<const pictureDecoder> decoding = decoder;
        locker.unlock();
        const ticket t = j.t;
        const std::shared_ptr<std::atomic<bool>> cancelled = j.cancelled;
        decodedPicture picture =
            decoding->decode(j.path, j.longSide, [cancelled] { return cancelled->load(); });
        j = job(); // the path's buffer goes on this thread
        locker.lock();
        if (cancelled->load() || bQuit)
            continue;
        const bool bFirst = results.empty();
        results.push_back(result{t, std::move(picture)});
        if (bFirst && wakeCounter >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeCounter, &one, sizeof one);
        } else if (bFirst) {
            QMetaObject::invokeMethod(this, &picturePool::deliver, Qt::QueuedConnection);
        }
    }
}

void picturePool::cancel(ticket t)
{
    const auto it = requests.find(t);
    if (it == requests.end())
        return;
    it->cancelled->store(true);
    requests.erase(it);
}

void picturePool::deliver()
{
    std::vector<result> arrived;
    {
        std::lock_guard<std::mutex> locker(queueLock);
        // Resets the counter; it may be 0 already when one wake-up took two batches.
        std::uint64_t count = 0;
        if (wakeCounter >= 0 && ::read(wakeCounter, &count, sizeof count) < 0)
            count = 0;
        arrived.swap(results);
    }
    for (result &r : arrived) {
        const auto it = requests.find(r.t);
        if (it == requests.end())
            continue; // cancelled after its decode ended
        const pending p = *it;
        requests.erase(it);
        if (p.receiver)
            p.done(r.picture);
    }
}
