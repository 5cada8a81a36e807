#ifndef VELUMO_PIPELINE_PICTUREPOOL_H
#define VELUMO_PIPELINE_PICTUREPOOL_H

#include "pipeline/picturedecoder.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// A small pool of threads decoding pictures for the preview, the viewers and
// the sorting view's sharper pictures, apart from the worker and its jobs.
// Every request carries a ticket; a cancelled request is skipped when still
// queued, aborted when running, and its result is never delivered, so a
// result for a file no longer wanted cannot reach the screen.
//
// Threads: request, cancel and the deliveries belong to the GUI thread (the
// pool's own). The decodes run on the pool's threads and hand their results
// back by a queued signal. The decoder is shared under decoderLock.
class picturePool : public QObject
{
    Q_OBJECT

public:
    using ticket = quint64;
    using handler = std::function<void(const decodedPicture &)>;
    enum priority { background = 0, shown = 1 }; // shown: preview and viewers

    explicit picturePool(QObject *parent = nullptr, int threads = defaultThreadCount());
    // Cancels every request and waits for the decodes running.
    ~picturePool() override;

    // The pool the program's widgets share: made on first use, owned by the
    // application object. GUI thread.
    static picturePool *shared();
    static int defaultThreadCount();

    // Replaces the decoder for the requests that start from now on.
    void setDecoder(std::shared_ptr<const pictureDecoder> decoder);

    // Queues the decode of path at longSide (0: whole). done runs in the GUI
    // thread with the result, unless the request was cancelled first or
    // receiver is gone by then. Never 0.
    ticket request(const QString &path, int longSide, QObject *receiver, handler done,
                   priority level = background);
    // Forgets a request; 0 and delivered tickets are ignored.
    void cancel(ticket t);
    // Requests neither delivered nor cancelled.
    int pendingCount() const { return int(requests.size()); }

signals:
    // Emitted from a pool thread; reaches deliver() in the GUI thread.
    void decoded(quint64 ticket, decodedPicture picture, QPrivateSignal);

private slots:
    void deliver(quint64 ticket, decodedPicture picture);

private:
    struct pending
    {
        QPointer<QObject> receiver;
        handler done;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    std::shared_ptr<const pictureDecoder> currentDecoder() const;

    QHash<ticket, pending> requests; // GUI thread only
    ticket lastTicket = 0;
    QThreadPool threads;
    mutable QMutex decoderLock;
    std::shared_ptr<const pictureDecoder> decoder; // guarded by decoderLock
};

#endif
