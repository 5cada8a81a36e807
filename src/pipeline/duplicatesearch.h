#ifndef VELUMO_PIPELINE_DUPLICATESEARCH_H
#define VELUMO_PIPELINE_DUPLICATESEARCH_H

#include "analysis/duplicatefinder.h"
#include "pipeline/duplicatecache.h"
#include "pipeline/imagecollection.h"
#include "pipeline/signalrelay.h"
#include "pipeline/threadpool.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

// One loaded image as the search takes it from the collection, in one
// locked step: plain values and implicitly shared copies nobody changes in
// place, so the search threads read them without the collection's lock.
struct duplicateCandidate
{
    entryHandle handle;
    QString path;
    FeatureVector features{};
    QByteArray jpegData; // the thumbnail's JPEG bytes; empty when only `thumbnail` is held
    QImage thumbnail;    // encoded on a search thread when jpegData is empty
    qint64 fileSize = 0;
};

// What the search found out about one candidate.
struct duplicateImage
{
    entryHandle handle;
    QString path;
    qint64 fileSize = 0;
    QDateTime modified;    // only for images in a group, read by the search
    QSize pixelSize;       // of the file, upright; invalid when its header does not tell
    QImage icon;           // at most iconSide pixels; only for images in a group
    int identicalTo = -1;  // the first image with the same bytes, or -1
    duplicateSignatureOf signature;
    bool bSigned = false;  // the thumbnail decoded and gave the signature
};

// Everything one search hands to the GUI thread.
struct duplicateResults
{
    QVector<duplicateImage> images;
    // Per similarity (strict, normal, loose): groups of indices into images,
    // each with the one to keep first, the biggest groups first.
    std::array<QVector<QVector<int>>, 3> groups;

    const QVector<QVector<int>> &groupsFor(duplicateSimilarity similarity) const
    {
        return groups[std::size_t(similarity)];
    }
};

// One search's work, shared by its tasks (duplicatesearch.cpp).
struct duplicateSearchState;

// Finds the duplicates among candidates off the GUI thread: each
// candidate's signature from its decoded thumbnail bytes (so that a cold and
// a warm load give the same signature), the groups of every similarity, and,
// for the images in a group only, the modification time, the pixel size from
// the file's header, a small icon, and byte-identical copies confirmed by
// content. (The time is read there: its conversion to local time would cost
// the GUI thread about 2 us per image under the collection's lock.)
// With a cache, what an earlier search learnt of a file of the same entry key
// is taken from it, so that a second search of unchanged files opens none of
// them.
//
// Threads: every public call on the GUI thread, which owns the object. The
// work runs on a threadPool of its own and touches nothing but the state of
// its search; the results reach the GUI thread through a signalRelay, and
// `finished` is emitted there. abort(), a new start() and the destructor
// stop the running search: its tasks end at their next check and nothing of
// it is delivered.
class duplicateSearch : public QObject
{
    Q_OBJECT

public:
    static constexpr int iconSide = 64;

    explicit duplicateSearch(QObject *parent = nullptr);
    ~duplicateSearch() override;

    // Threads of the search; at least one. Default: one per core.
    void setThreadCount(int count);
    // Test seam: called on a search thread before each candidate's signature,
    // with the search's abort check.
    void setCandidateHook(std::function<void(const std::function<bool()> &aborted)> hook);
    // The signatures, pixel sizes and content digests of earlier searches,
    // read at the start and filled at the end; none when null (the default).
    void setCache(std::shared_ptr<duplicateCache> signatures);

    // The images shown (neither hidden, removed nor failed, with features
    // and a thumbnail) as candidates, in collection order. Takes only what the
    // locked view holds; encodes nothing.
    static QVector<duplicateCandidate> candidatesFrom(imageCollection::lockedView &images);

    void start(QVector<duplicateCandidate> candidates);
    void abort();
    bool isRunning() const { return bool(current); }
    // The last finished search's results.
    const duplicateResults &results() const { return found; }

    // The keep order: most pixels, then the largest file, then the oldest,
    // then the path. True when a goes before b.
    static bool keepsBefore(const duplicateImage &a, const duplicateImage &b);
    // Size of the image in the file at path, from its header, upright; read
    // only from a regular file. Invalid when unknown. Any thread.
    static QSize pixelSizeOf(const QString &path);
    // True when both regular files hold the same bytes. Any thread.
    static bool haveSameBytes(const QString &a, const QString &b,
                              const std::function<bool()> &aborted = {});

signals:
    // results() holds a new search's outcome.
    void finished();

private:
    void deliver(const std::shared_ptr<duplicateSearchState> &state);

    // Declared before the pool, so that the pool's threads are joined
    // (by the destructor's abort) before the relay goes.
    signalRelay handOver;
    threadPool searchThreads;
    int threadCount = 0;
    std::function<void(const std::function<bool()> &)> candidateHook;
    std::shared_ptr<duplicateCache> cache;
    std::shared_ptr<duplicateSearchState> current;
    duplicateResults found;
};

#endif
