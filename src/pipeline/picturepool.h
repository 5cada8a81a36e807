#ifndef VELUMO_PIPELINE_PICTUREPOOL_H
#define VELUMO_PIPELINE_PICTUREPOOL_H

#include "pipeline/photoinfo.h"
#include "pipeline/picturedecoder.h"
#include "pipeline/threadpool.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A small pool of threads decoding pictures for the preview, the viewers and
// the sorting view's sharper pictures, and whole thumbnails from their kept
// JPEG bytes for large drawings, and reading the Info dock's photo
// information, apart from the worker and its jobs.
// Every request carries a ticket; a cancelled request is skipped when still
// queued, aborted when running, and its result is never delivered, so a
// result for a file no longer wanted cannot reach the screen.
//
// Threads: request, cancel and the deliveries belong to the GUI thread (the
// pool's own). The decodes run on the pool's threads (a threadPool of plain
// standard threads): each request posts one task, which takes the most urgent
// queued decode. Requests and results cross between the threads only through
// the queues under queueLock, which also guards the decoder. A pool thread
// wakes the GUI thread through an event counter whose notifier signal,
// delivered by the GUI thread's event loop, takes the results. The pool
// threads never call into the toolkit's event machinery, so that a thread
// checker sees every hand-over.
class picturePool : public QObject
{
    Q_OBJECT

public:
    using ticket = quint64;
    using handler = std::function<void(const decodedPicture &)>;
    using infoHandler = std::function<void(const photoInfo &)>;
    enum priority { background = 0, shown = 1 }; // shown: preview and viewers

    explicit picturePool(QObject *parent = nullptr, int threadCount = defaultThreadCount());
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
    // Queues the decode of a thumbnail's kept JPEG bytes (an entry's
    // jpegData) into the whole thumbnail; delivered as request() delivers,
    // with fullSize the thumbnail's size and no file figures. Never 0.
    ticket requestThumbnail(const QByteArray &jpegData, QObject *receiver, handler done,
                            priority level = background);
    // Queues readPhotoInfo(path), which decodes no pixels; delivered as
    // request() delivers, through done. Never 0.
    ticket requestInfo(const QString &path, QObject *receiver, infoHandler done,
                       priority level = shown);
    // Forgets a request; 0 and delivered tickets are ignored.
    void cancel(ticket id);
    // Requests neither delivered nor cancelled.
    int pendingCount() const { return int(requests.size()); }

private slots:
    void deliver();

private:
    // A request waiting for its result, on the GUI thread.
    struct delivery
    {
        QPointer<QObject> receiver;
        handler done;
        infoHandler infoDone; // set for an information request instead of done
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // A request on its way to a pool thread.
    struct queuedDecode
    {
        ticket id = 0;
        QString path; // a copy of its own: nothing else shares its buffer
        int longSide = 0;
        // Non-empty: a thumbnail's bytes to decode instead of a file. Shared
        // with the entry, which never changes them in place.
        QByteArray thumbnailBytes;
        bool bInfo = false; // read the file's information, decode nothing
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    struct finishedDecode
    {
        ticket id = 0;
        decodedPicture picture;
        photoInfo info; // of an information request
    };
    // One task of the pool threads: the most urgent queued decode, if any
    // is left, decoded and handed over.
    void decodeNext();
    ticket enqueue(queuedDecode &&queued, delivery &&waiting, priority level);
    void handOver(finishedDecode &&finished);

    QHash<ticket, delivery> requests; // GUI thread only
    ticket lastTicket = 0;
    const int threadCount;
    int wakeCounter = -1; // eventfd: written by the pool threads when results wait
    QSocketNotifier *resultsWaiting = nullptr;

    std::mutex queueLock;
    // Guarded by queueLock:
    std::deque<queuedDecode> shownDecodes; // before any background decode
    std::deque<queuedDecode> backgroundDecodes;
    std::vector<finishedDecode> results;
    bool bQuit = false;
    std::shared_ptr<const pictureDecoder> decoder;

    // Started by the first request; last, so that its threads are joined
    // before the members their tasks use go.
    threadPool decodeThreads;
};

#endif
