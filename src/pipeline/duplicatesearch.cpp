/*
 * Runs a duplicate search as phases of pool tasks over one shared state. start() fills the state
 * and, with a valid cache, has readCache load the folder tables first; signAll then spreads the
 * signatures over the pool. The last signing task goes on to examineMembers, which groups the
 * images and posts describeRange and confirmIdentical tasks. The last of those calls finish, which
 * updates the cache, sorts the groups and posts the hand-over to deliver. The pending counter must
 * be set before a phase's tasks are posted, since it decides which task carries on.
 */
#include "pipeline/duplicatesearch.h"

#include "imageio/imageio.h"
#include "pipeline/duplicatesignatures.h"
#include "pipeline/entrykey.h"
#include "pipeline/filedescriptor.h"
#include "pipeline/imageentry.h"
#include "pipeline/thumbnaildecoder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t readChunk = 256 * 1024;

// Reads the regular file at path chunk by chunk into take; false when it is
// no regular file, a read fails or aborted says so.
bool readRegularFile(const QString &path, const std::function<void(const char *, std::size_t)> &take,
                     const std::function<bool()> &aborted)
{
    fileDescriptor file(openRegularFile(QFile::encodeName(path).constData()));
    if (!file.isOpen())
        return false;
    std::vector<char> buffer(readChunk);
    for (;;) {
        // Asked before each chunk, so an abort waits for one read of at most 256 KiB, not for the
        // whole file.
        if (aborted && aborted())
            return false;
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        // A read may return less than was asked for, so only the got bytes are passed on; the rest
        // of the buffer is not part of this chunk.
        take(buffer.data(), std::size_t(got));
    }
}

// The first bytes of the content's SHA-256; false when the file cannot be read whole.
bool contentDigest(const QString &path, const std::function<bool()> &aborted,
                   std::array<unsigned char, signatureRecord::digestBytes> *digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool bRead = readRegularFile(
        path, [&hash](const char *data, std::size_t size) { hash.addData(QByteArrayView(data, qsizetype(size))); },
        aborted);
    // A failed or aborted read leaves digest untouched, so the hash of half a file is not taken
    // for the file's own.
    if (!bRead)
        return false;
    const QByteArray whole = hash.result();
    // SHA-256 gives 32 bytes; digestBytes must not exceed that or the copy would run past the
    // result.
    std::copy(whole.cbegin(), whole.cbegin() + signatureRecord::digestBytes, digest->begin());
    return true;
}

// Tries thumbnailDecoder first and Qt's JPEG reader when that gives nothing. A null image means
// there were no bytes or both failed: signRange then leaves the image unsigned, and describeRange
// leaves it without an icon.
QImage decodedThumbnail(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QImage();
    QImage image = thumbnailDecoder::decodeJpegData(bytes);
    if (image.isNull())
        image = QImage::fromData(bytes, "JPEG");
    return image;
}

} // namespace

// The vectors candidates, images and thumbnailBytes run parallel, and with a cache so do keys,
// folderOf and records: index i is the same picture in each. They get their size before the
// signing tasks are posted and keep it, so that tasks can fill their own elements without a lock.
// Each task holds the state by shared_ptr, which keeps an aborted search's data alive until its
// last task has ended.
struct duplicateSearchState
{
    std::vector<duplicateCandidate> candidates;
    std::vector<duplicateImage> images;
    std::vector<QByteArray> thumbnailBytes;
    // With a cache: per image its entry key (empty when the file is gone),
    // its folder and its record; per folder the table read at the start.
    std::shared_ptr<duplicateCache> cache;
    entryKeyMaker keyMaker;
    std::vector<QString> keys;
    std::vector<int> folderOf;
    std::vector<signatureRecord> records;
    std::vector<QString> folders;
    std::vector<SignatureTable> tables;
    // Set by tasks that add something to a record; while it is false, fillCache writes nothing.
    std::atomic<bool> bCacheChanged{false};
    // Indexed by the duplicateSimilarity value; outside groupEverySimilarity the members are
    // indices into images.
    std::array<std::vector<std::vector<int>>, 3> groups;
    std::atomic<bool> bAborted{false};
    // Tasks of the running phase that have not counted down yet; used for the signatures first and
    // again for the members.
    std::atomic<int> pending{0};
    int threads = 1;
    threadPool *pool = nullptr;
    std::function<void()> deliver;
    std::function<void(const std::function<bool()> &)> hook;

    bool aborted() const { return bAborted.load(std::memory_order_acquire); }
    std::function<bool()> abortCheck() const
    {
        // Captures a bare pointer, so the returned function must not outlive the state; the tasks
        // use it only while they hold their shared_ptr.
        return [this] { return aborted(); };
    }
};

namespace {

using state = std::shared_ptr<duplicateSearchState>;

void finish(const state &search);
void examineMembers(const state &search);
void signAll(const state &search);

// True for the last of the tasks counted in pending.
bool isLastTask(duplicateSearchState &search)
{
    // fetch_sub returns the value before the decrement: three tasks see 3, 2 and 1, and the one
    // that sees 1 is the last. The acquire-release order makes the other tasks' results visible to
    // it. A task that returns early on an abort does not count down, so the next phase is then not
    // started.
    return search.pending.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The cached record of image i, taken as its signature; false when there is none.
bool signFromCache(duplicateSearchState &search, std::size_t i)
{
    if (!search.cache)
        return false;
    const QFileInfo info(search.images[i].path);
    // Made from the file as it is on disk now, and kept even when the table has no match: later
    // steps record new findings only under a non-empty key.
    search.keys[i] = info.exists() ? search.keyMaker.key(info) : QString();
    if (search.keys[i].isEmpty())
        return false;
    const SignatureTable &table = search.tables[std::size_t(search.folderOf[i])];
    // Many tasks may look into the same folder's table at once, so the lookup must be a const one
    // that cannot detach it.
    const auto found = table.constFind(search.keys[i]);
    if (found == table.cend())
        return false;
    // The whole record is taken, so a pixel size or digest learnt earlier also spares
    // describeRange and confirmIdentical their reads.
    search.records[i] = *found;
    duplicateImage &image = search.images[i];
    image.signature.hash = found->hash;
    image.signature.features = search.candidates[i].features;
    image.bSigned = true;
    // Stays empty when the candidate holds only a QImage. Nothing is encoded for a cache hit;
    // describeRange falls back on that image.
    search.thumbnailBytes[i] = search.candidates[i].jpegData;
    return true;
}

void signRange(const state &search, int begin, int end)
{
    const std::function<bool()> aborted = search->abortCheck();
    for (int i = begin; i < end; ++i) {
        if (search->aborted())
            return;
        if (search->hook)
            search->hook(aborted);
        if (signFromCache(*search, std::size_t(i)))
            continue;
        const duplicateCandidate &candidate = search->candidates[std::size_t(i)];
        QByteArray bytes = candidate.jpegData;
        if (bytes.isEmpty() && !candidate.thumbnail.isNull())
            bytes = encodeThumbnail(candidate.thumbnail);
        // The picture is decoded from the JPEG bytes even when a QImage was at hand, because the
        // encoding loses detail and the two could hash differently.
        const QImage thumbnail = decodedThumbnail(bytes);
        duplicateImage &image = search->images[std::size_t(i)];
        image.signature = duplicateSignatureFor(thumbnail, candidate.features);
        // An unsigned image is left out of the grouping and is not written to the cache.
        image.bSigned = !thumbnail.isNull();
        search->thumbnailBytes[std::size_t(i)] = bytes;
        if (search->cache && image.bSigned && !search->keys[std::size_t(i)].isEmpty()) {
            search->records[std::size_t(i)].hash = image.signature.hash;
            search->bCacheChanged.store(true, std::memory_order_relaxed);
        }
    }
    if (isLastTask(*search))
        examineMembers(search);
}

// Pixel sizes and icons of the images in a group.
void describeRange(const state &search, std::vector<int> members)
{
    for (int i : members) {
        if (search->aborted())
            return;
        duplicateImage &image = search->images[std::size_t(i)];
        image.modified = QFileInfo(image.path).lastModified();
        // Touches only the pixel size part of the record. A confirmIdentical task may be working
        // on the digest part of the same record at the same time, and on identicalTo of the same
        // image.
        signatureRecord *record = search->cache ? &search->records[std::size_t(i)] : nullptr;
        if (record && record->bPixelSizeRead) {
            image.pixelSize = record->pixelSize;
        } else {
            image.pixelSize = duplicateSearch::pixelSizeOf(image.path);
            if (record && !search->keys[std::size_t(i)].isEmpty()) {
                // An invalid size is recorded as read too, so a later search that finds this key
                // does not open the file again just to learn nothing.
                record->pixelSize = image.pixelSize;
                record->bPixelSizeRead = true;
                search->bCacheChanged.store(true, std::memory_order_relaxed);
            }
        }
        const QByteArray &bytes = search->thumbnailBytes[std::size_t(i)];
        const duplicateCandidate &candidate = search->candidates[std::size_t(i)];
        const QImage thumbnail = bytes.isEmpty() ? candidate.thumbnail : decodedThumbnail(bytes);
        // The longer side becomes iconSide: a 160 by 120 thumbnail gives a 64 by 48 icon.
        if (!thumbnail.isNull())
            image.icon = thumbnail.scaled(duplicateSearch::iconSide, duplicateSearch::iconSide,
                                          Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (isLastTask(*search))
        finish(search);
}

// Images of one file size: the ones with equal bytes marked as copies of the first.
void confirmIdentical(const state &search, std::vector<int> sameSize)
{
    const std::function<bool()> aborted = search->abortCheck();
    using digestBytes = std::array<unsigned char, signatureRecord::digestBytes>;
    std::vector<digestBytes> digests(sameSize.size());
    std::vector<bool> bKnown(sameSize.size(), false);
    std::vector<bool> bCached(sameSize.size(), false);
    // Collects a digest for each image first, from its record or by reading the file once. An
    // image whose file cannot be read stays unknown and is neither a copy nor an original below.
    for (std::size_t j = 0; j < sameSize.size(); ++j) {
        const std::size_t i = std::size_t(sameSize[j]);
        signatureRecord *record = search->cache ? &search->records[i] : nullptr;
        if (record && record->bDigest) {
            digests[j] = record->digest;
            bKnown[j] = bCached[j] = true;
            continue;
        }
        bKnown[j] = contentDigest(search->images[i].path, aborted, &digests[j]);
        if (bKnown[j] && record && !search->keys[i].isEmpty()) {
            record->digest = digests[j];
            record->bDigest = true;
            search->bCacheChanged.store(true, std::memory_order_relaxed);
        }
    }
    // Compares each image with the ones before it, which have lower indices. Entries that are
    // copies themselves are passed over, so identicalTo names an original and no chain forms: if
    // images 3, 5 and 8 are equal, both 5 and 8 get 3.
    for (std::size_t j = 1; j < sameSize.size() && !search->aborted(); ++j) {
        if (!bKnown[j])
            continue;
        for (std::size_t k = 0; k < j; ++k) {
            duplicateImage &first = search->images[std::size_t(sameSize[k])];
            if (!bKnown[k] || digests[k] != digests[j] || first.identicalTo >= 0)
                continue;
            duplicateImage &copy = search->images[std::size_t(sameSize[j])];
            // Digests an earlier search took of these very files (same entry
            // keys) decide alone, so that a warm search reads no file; a
            // digest taken now is confirmed byte by byte.
            const bool bBothCached = bCached[j] && bCached[k];
            // haveSameBytes also returns false on an abort or a failed read; the pair then stays
            // unmarked instead of being called identical.
            if (bBothCached || duplicateSearch::haveSameBytes(first.path, copy.path, aborted)) {
                copy.identicalTo = sameSize[k];
                break;
            }
        }
    }
    if (isLastTask(*search))
        finish(search);
}

// Finds the root of i's tree, the element that is its own parent. On the way each visited element
// is hung onto its grandparent, which shortens later walks: with parents 1, 2, 3, 3 a walk from 0
// goes to 2, then to 3, and leaves 2, 2, 3, 3.
int rootOf(std::vector<int> &parents, int i)
{
    while (parents[std::size_t(i)] != i)
        i = parents[std::size_t(i)] = parents[std::size_t(parents[std::size_t(i)])];
    return i;
}

// The groups of limits among the members of one looser group: linked by
// pairs, transitively, as findDuplicateGroups links them.
std::vector<std::vector<int>> groupsWithin(const std::vector<int> &members,
                                           const std::vector<duplicateSignatureOf> &signatures,
                                           const duplicateLimits &limits, const duplicateSearchState &search)
{
    // Indexed by position in members, not by signature; each position starts as its own root.
    std::vector<int> parents(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        parents[i] = int(i);
    // Joining roots makes the links transitive. For members 4, 7 and 9 with the pairs 4-7 and 7-9,
    // position 0 goes under 1 and then 1 under 2, so all three share root 2 and form one group,
    // though 4 and 9 are no pair.
    for (std::size_t i = 0; i < members.size() && !search.aborted(); ++i)
        for (std::size_t j = i + 1; j < members.size(); ++j)
            if (isDuplicatePair(signatures[std::size_t(members[i])], signatures[std::size_t(members[j])], limits))
                parents[std::size_t(rootOf(parents, int(i)))] = rootOf(parents, int(j));
    std::map<int, std::vector<int>> byRoot;
    for (std::size_t i = 0; i < members.size(); ++i)
        byRoot[rootOf(parents, int(i))].push_back(members[i]);
    std::vector<std::vector<int>> groups;
    // A member without a partner at these limits is alone under its root and is dropped.
    for (auto &entry : byRoot)
        if (entry.second.size() > 1)
            groups.push_back(std::move(entry.second));
    return groups;
}

// The groups of every similarity, as indices into the images. The loosest
// come from the index; each stricter pair lies inside one of them, so the
// stricter groups come from the pairs within each loose group.
void groupEverySimilarity(duplicateSearchState &search)
{
    // Only signed images take part, so positions in signatures differ from those in images;
    // imageOf leads back.
    std::vector<duplicateSignatureOf> signatures;
    std::vector<int> imageOf;
    for (int i = 0; i < int(search.images.size()); ++i) {
        if (search.images[std::size_t(i)].bSigned) {
            signatures.push_back(search.images[std::size_t(i)].signature);
            imageOf.push_back(i);
        }
    }
    std::vector<std::vector<int>> loose =
        findDuplicateGroups(signatures, limitsFor(duplicateSimilarity::loose), search.threads);
    for (duplicateSimilarity similarity : {duplicateSimilarity::strict, duplicateSimilarity::normal}) {
        std::vector<std::vector<int>> &groups = search.groups[std::size_t(similarity)];
        groups.clear();
        for (const std::vector<int> &outer : loose)
            for (std::vector<int> &inner : groupsWithin(outer, signatures, limitsFor(similarity), search))
                groups.push_back(std::move(inner));
    }
    // Moved only now, because the loops above still read the loose groups.
    search.groups[std::size_t(duplicateSimilarity::loose)] = std::move(loose);
    // Turns signature positions into image indices. If image 1 of four is unsigned, imageOf is 0,
    // 2, 3, and a group of 1 and 2 becomes one of images 2 and 3.
    for (std::vector<std::vector<int>> &groups : search.groups)
        for (std::vector<int> &group : groups)
            for (int &member : group)
                member = imageOf[std::size_t(member)];
}

// After every signature: the groups, then the work on their members alone.
void examineMembers(const state &search)
{
    if (search->aborted())
        return;
    groupEverySimilarity(*search);
    // An abort during the grouping can leave the groups incomplete, so they must not be used after
    // it.
    if (search->aborted())
        return;
    // The same image can be in a strict, a normal and a loose group; the flags make sure that it
    // is described once.
    std::vector<bool> bMember(search->images.size(), false);
    for (const std::vector<std::vector<int>> &groups : search->groups)
        for (const std::vector<int> &group : groups)
            for (int member : group)
                bMember[std::size_t(member)] = true;
    std::vector<int> members;
    std::map<qint64, std::vector<int>> bySize;
    for (int i = 0; i < int(bMember.size()); ++i) {
        if (!bMember[std::size_t(i)])
            continue;
        members.push_back(i);
        // Files of different sizes cannot be equal, so only images that share a size are read for
        // a digest. Size 0 is left out, and such files are not marked as copies.
        if (search->images[std::size_t(i)].fileSize > 0)
            bySize[search->images[std::size_t(i)].fileSize].push_back(i);
    }
    std::vector<std::vector<int>> sameSizes;
    for (auto &entry : bySize)
        if (entry.second.size() > 1)
            sameSizes.push_back(std::move(entry.second));
    // Aims at about four chunks per thread, so that a slow chunk does not hold up the others, but
    // at least 16 images each. With 8 threads, 1000 members give chunks of 32, and 100 members
    // give chunks of 16, the last holding 4.
    const std::size_t chunk = std::max<std::size_t>(16, members.size() / std::size_t(search->threads * 4) + 1);
    std::vector<std::vector<int>> chunks;
    for (std::size_t i = 0; i < members.size(); i += chunk)
        chunks.emplace_back(members.begin() + std::ptrdiff_t(i),
                            members.begin() + std::ptrdiff_t(std::min(members.size(), i + chunk)));
    // Without a task nobody would count down to the end, so a search that found no groups finishes
    // here.
    if (chunks.empty() && sameSizes.empty()) {
        finish(search);
        return;
    }
    // Must hold the full count before the first post: a quick task could otherwise see itself as
    // the last. The signing tasks have brought the counter to zero by now, so it is free for
    // reuse.
    search->pending.store(int(chunks.size() + sameSizes.size()), std::memory_order_release);
    for (std::vector<int> &part : chunks)
        search->pool->post([search, part = std::move(part)] { describeRange(search, part); });
    for (std::vector<int> &part : sameSizes)
        search->pool->post([search, part = std::move(part)] { confirmIdentical(search, part); });
}

// Writes what this search learnt into the cache, one table per folder.
void fillCache(duplicateSearchState &search)
{
    // A relaxed load is enough, since the countdown in isLastTask already orders the other tasks'
    // stores before this point.
    if (!search.cache || !search.bCacheChanged.load(std::memory_order_relaxed))
        return;
    // A record of an earlier form of a file searched now only grows the file.
    static const QRegularExpression keyTail(
        QStringLiteral("[A-Z][a-z]{2} [A-Z][a-z]{2} +\\d{1,2} \\d\\d:\\d\\d:\\d\\d -?\\d+$"));
    QSet<QString> paths;
    QSet<QString> keys;
    for (std::size_t i = 0; i < search.images.size(); ++i) {
        paths.insert(search.images[i].path);
        keys.insert(search.keys[i]);
    }
    // Drops a record only when its key is not a current one and the text before the key's time and
    // number tail is the path of an image searched now. Records of other files in the folder stay,
    // because the search may have covered only some of them.
    for (SignatureTable &table : search.tables)
        table.removeIf([&](const SignatureTable::iterator &record) {
            if (keys.contains(record.key()))
                return false;
            const QRegularExpressionMatch tail = keyTail.match(record.key());
            return tail.hasMatch() && paths.contains(record.key().left(tail.capturedStart()));
        });
    // Replaces the record under the same key, so what was loaded and what was learnt now are saved
    // together.
    for (std::size_t i = 0; i < search.images.size(); ++i)
        if (search.images[i].bSigned && !search.keys[i].isEmpty())
            search.tables[std::size_t(search.folderOf[i])].insert(search.keys[i], search.records[i]);
    for (std::size_t f = 0; f < search.folders.size() && !search.aborted(); ++f)
        search.cache->save(search.folders[f], search.tables[f]);
}

// Keep order inside each group, the biggest groups first, then the hand-over.
void finish(const state &search)
{
    if (search->aborted())
        return;
    fillCache(*search);
    const std::vector<duplicateImage> &images = search->images;
    for (std::vector<std::vector<int>> &groups : search->groups) {
        // Needs the pixel sizes and times from describeRange, so it cannot run before that phase
        // is over. Only the indices are moved; images keeps its order, on which identicalTo
        // relies.
        for (std::vector<int> &group : groups)
            std::sort(group.begin(), group.end(), [&images](int a, int b) {
                return duplicateSearch::keepsBefore(images[std::size_t(a)], images[std::size_t(b)]);
            });
        // Comes after the sort inside the groups, since groups of equal size are ordered by the
        // path of their front member, the one to keep. A group is never empty here, so front() is
        // valid.
        std::stable_sort(groups.begin(), groups.end(),
                         [&images](const std::vector<int> &a, const std::vector<int> &b) {
                             if (a.size() != b.size())
                                 return a.size() > b.size();
                             return images[std::size_t(a.front())].path < images[std::size_t(b.front())].path;
                         });
    }
    search->deliver();
}

// The signatures in chunks over the pool, then the members' examination.
void signAll(const state &search)
{
    const int count = int(search->candidates.size());
    // About eight chunks per thread, each of at least 32 images: 10000 candidates on 8 threads
    // give chunks of 157. The count below rounds up to 64 and must equal the number of tasks the
    // loop posts, or the phase would end too early or not at all.
    const int chunk = std::max(32, count / (search->threads * 8) + 1);
    const int chunks = (count + chunk - 1) / chunk;
    // With no candidates the later steps run directly on the calling thread, and the empty result
    // still goes out through the relay.
    if (chunks == 0) {
        examineMembers(search);
        return;
    }
    search->pending.store(chunks, std::memory_order_release);
    for (int begin = 0; begin < count; begin += chunk) {
        const int end = std::min(count, begin + chunk);
        search->pool->post([search, begin, end] { signRange(search, begin, end); });
    }
}

// The tables of the candidates' folders, before any signature.
void readCache(duplicateSearchState &search)
{
    // Sized here, before signAll posts its tasks, which write into these vectors by index and must
    // not see them move.
    const std::size_t count = search.candidates.size();
    search.keys.resize(count);
    search.records.resize(count);
    search.folderOf.resize(count);
    QHash<QString, int> folderNumbers;
    for (std::size_t i = 0; i < count; ++i) {
        // Numbers the folders in order of first appearance: /a/1.jpg, /b/2.jpg and /a/3.jpg give
        // the folders /a and /b and the numbers 0, 1, 0, so each table is loaded once.
        const QString folder = QFileInfo(search.images[i].path).absolutePath();
        auto found = folderNumbers.find(folder);
        if (found == folderNumbers.end()) {
            found = folderNumbers.insert(folder, int(search.folders.size()));
            search.folders.push_back(folder);
        }
        search.folderOf[i] = *found;
    }
    search.tables.resize(search.folders.size());
    for (std::size_t f = 0; f < search.folders.size() && !search.aborted(); ++f)
        search.tables[f] = search.cache->load(search.folders[f]);
}

} // namespace

duplicateSearch::duplicateSearch(QObject *parent) : QObject(parent) {}

duplicateSearch::~duplicateSearch()
{
    // The flag lets running tasks end at their next check, so that the shutdown does not wait for
    // the whole search. The threads must be gone before the members are, since tasks use the pool
    // and the relay through this object.
    abort();
    searchThreads.shutdown();
}

void duplicateSearch::setCache(std::shared_ptr<duplicateCache> signatures)
{
    cache = std::move(signatures);
}

void duplicateSearch::setThreadCount(int count)
{
    // Takes effect at the next start(). Zero and negative counts become 1; only an untouched
    // threadCount of 0 means one thread per core.
    threadCount = std::max(1, count);
}

void duplicateSearch::setCandidateHook(std::function<void(const std::function<bool()> &)> hook)
{
    candidateHook = std::move(hook);
}

void duplicateSearch::start(QVector<duplicateCandidate> candidates)
{
    abort();
    // hardware_concurrency() may return 0 when the number of cores is unknown, hence the lower
    // bound of 1.
    const int threads = threadCount > 0 ? threadCount : std::max(1, int(std::thread::hardware_concurrency()));
    searchThreads.resize(threads);
    auto search = std::make_shared<duplicateSearchState>();
    search->candidates.assign(std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
    search->images.resize(search->candidates.size());
    search->thumbnailBytes.resize(search->candidates.size());
    for (std::size_t i = 0; i < search->candidates.size(); ++i) {
        const duplicateCandidate &candidate = search->candidates[i];
        duplicateImage &image = search->images[i];
        image.handle = candidate.handle;
        image.path = candidate.path;
        image.fileSize = candidate.fileSize;
    }
    search->threads = threads;
    search->pool = &searchThreads;
    // A copy, so that a hook set later does not change a search already running.
    search->hook = candidateHook;
    // The relay lives as long as this object, whose destructor joins the
    // threads first; a call still queued then is dropped with the relay.
    // Weak: the state must not hold itself.
    std::weak_ptr<duplicateSearchState> weak = search;
    search->deliver = [this, weak] {
        if (std::shared_ptr<duplicateSearchState> finishedSearch = weak.lock())
            handOver.post([this, finishedSearch] { deliver(finishedSearch); });
    };
    current = search;
    if (cache && cache->isValid() && !search->candidates.empty()) {
        search->cache = cache;
        // Loading the tables reads files, so it is done on a pool thread; signAll follows in the
        // same task because signRange looks into the finished tables.
        searchThreads.post([search] {
            readCache(*search);
            signAll(search);
        });
        return;
    }
    signAll(search);
}

QVector<duplicateCandidate> duplicateSearch::candidatesFrom(imageCollection::lockedView &images)
{
    QVector<duplicateCandidate> candidates;
    candidates.reserve(images.entryCount());
    // A load-failure picture is the same for every such file.
    const quint32 notShown = imageEntry::flagHidden | imageEntry::flagRemoved | imageEntry::flagLoadFailed;
    for (const imageEntry &entry : images.visibleList()) {
        if ((entry.flags & notShown) || !entry.hasFlag(imageEntry::flagHasFeatures))
            continue;
        // A signature needs a picture, either as JPEG bytes or as an image.
        if (entry.jpegData.isEmpty() && entry.thumbnail.isNull())
            continue;
        duplicateCandidate candidate;
        candidate.handle = images.handleOf(&entry);
        candidate.path = entry.fileInfo.absoluteFilePath();
        candidate.features = entry.features;
        candidate.jpegData = entry.jpegData;
        // Encoded on a search thread, not under the collection's lock.
        if (candidate.jpegData.isEmpty())
            candidate.thumbnail = entry.thumbnail;
        candidate.fileSize = entry.fileInfo.size();
        candidates.append(candidate);
    }
    return candidates;
}

void duplicateSearch::abort()
{
    if (!current)
        return;
    // Tasks of the old search may go on for a while, but they work on their own state. Resetting
    // current makes deliver refuse that state, and a hand-over already waiting is discarded.
    current->bAborted.store(true, std::memory_order_release);
    current.reset();
    handOver.discardPending();
}

void duplicateSearch::deliver(const std::shared_ptr<duplicateSearchState> &state)
{
    // Accepts only the search started last; a late result of an earlier one ends here.
    if (state != current)
        return;
    // Cleared before the signal, so that a slot sees isRunning() as false and may start a new
    // search at once.
    current.reset();
    // The search threads are done with this state: the last of them posted the hand-over.
    duplicateResults results;
    results.images.reserve(int(state->images.size()));
    for (duplicateImage &image : state->images)
        results.images.append(std::move(image));
    for (std::size_t s = 0; s < state->groups.size(); ++s)
        for (const std::vector<int> &group : state->groups[s])
            results.groups[s].append(QVector<int>(group.begin(), group.end()));
    // Stored before the signal is emitted, because receivers read results() from their slots.
    found = std::move(results);
    emit finished();
}

bool duplicateSearch::keepsBefore(const duplicateImage &a, const duplicateImage &b)
{
    // Multiplied in 64 bits, since 50000 by 50000 pixels is 2500000000 and does not fit a 32-bit
    // int. An unknown size counts as 0 pixels and goes behind a known one.
    const qint64 pixelsA = a.pixelSize.isValid() ? qint64(a.pixelSize.width()) * a.pixelSize.height() : 0;
    const qint64 pixelsB = b.pixelSize.isValid() ? qint64(b.pixelSize.width()) * b.pixelSize.height() : 0;
    if (pixelsA != pixelsB)
        return pixelsA > pixelsB;
    if (a.fileSize != b.fileSize)
        return a.fileSize > b.fileSize;
    if (a.modified != b.modified) {
        // An unknown date never counts as the oldest.
        if (!a.modified.isValid() || !b.modified.isValid())
            return a.modified.isValid();
        return a.modified < b.modified;
    }
    // The last tie-break gives images with different paths a fixed order, so the front of a group
    // does not depend on how the tasks ran.
    return a.path < b.path;
}
