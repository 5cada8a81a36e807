#include "pipeline/picturepool.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

picturePool::picturePool(QObject *parent, int threadCount)
    : QObject(parent), decoder(std::make_shared<pictureDecoder>())
{
    qRegisterMetaType<decodedPicture>();
    threads.setMaxThreadCount(std::max(1, threadCount));
    connect(this, &picturePool::decoded, this, &picturePool::deliver, Qt::QueuedConnection);
}

picturePool::~picturePool()
{
    for (pending &p : requests)
        p.cancelled->store(true);
    threads.clear();
    threads.waitForDone();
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
    QMutexLocker locker(&decoderLock);
    decoder = replacement ? std::move(replacement) : std::make_shared<pictureDecoder>();
}

std::shared_ptr<const pictureDecoder> picturePool::currentDecoder() const
{
    QMutexLocker locker(&decoderLock);
    return decoder;
}

picturePool::ticket picturePool::request(const QString &path, int longSide, QObject *receiver,
                                         handler done, priority level)
{
    const ticket t = ++lastTicket;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    requests.insert(t, pending{receiver, std::move(done), cancelled});
    std::shared_ptr<const pictureDecoder> decoding = currentDecoder();
    threads.start(
        [this, t, path, longSide, cancelled, decoding] {
            if (cancelled->load())
                return;
            const auto abortCheck = [cancelled] { return cancelled->load(); };
            decodedPicture picture = decoding->decode(path, longSide, abortCheck);
            if (!cancelled->load())
                emit decoded(t, picture, QPrivateSignal());
        },
        int(level));
    return t;
}

void picturePool::cancel(ticket t)
{
    const auto it = requests.find(t);
    if (it == requests.end())
        return;
    it->cancelled->store(true);
    requests.erase(it);
}

void picturePool::deliver(quint64 t, decodedPicture picture)
{
    const auto it = requests.find(t);
    if (it == requests.end())
        return; // cancelled after the decode ended
    const pending p = *it;
    requests.erase(it);
    if (p.receiver)
        p.done(picture);
}
