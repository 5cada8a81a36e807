/*
 * Overwrites a cache store's entry file with the fuzzer's bytes and loads it twice, first plainly
 * and then with decodes on worker threads, trapping when the answers differ. The plain load is the
 * reference, so a refused file passes if both loads refuse it alike. The store, its folder and its
 * threads are made on the first input and reused, so each input must replace the whole file.
 */
#include "pipeline/cachestore.h"
#include "pipeline/loaddecodes.h"
#include "pipeline/threadpool.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

// A thumbnail table file of any bytes, read whole in parts on decode threads:
// the same answer as the record-by-record read, table and skipped count alike.
namespace {

struct tableReader
{
    QTemporaryDir dir;
    CacheStore store;
    QString entryPath;
    threadPool decodeThreads;

    tableReader()
    {
        if (!dir.isValid() ||
            !store.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), dir.path()))
            __builtin_trap();
        // The entry file's name comes from the id in the key's record, so something is saved under
        // the key before the path is asked for.
        store.save(key(), ThumbnailTable{{QStringLiteral("/a"), imageEntry()}});
        entryPath = store.cacheFolderPath() + store.entryFileName(store.record(key()).id);
        decodeThreads.resize(3);
    }
    static QString key() { return QStringLiteral("/photos"); }
};

bool sameEntry(const imageEntry &first, const imageEntry &second)
{
    if (first.jpegData != second.jpegData || first.thumbnailSize != second.thumbnailSize ||
        first.smallThumbnail != second.smallThumbnail || first.flags != second.flags)
        return false;
    // NaN is unequal to itself, so a plain != would tell apart two identical vectors holding one.
    // NaN against a number still counts as a difference.
    for (int i = 0; i < FeatureVector::size; ++i) {
        if (first.features[i] != second.features[i] &&
            !(first.features[i] != first.features[i] && second.features[i] != second.features[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static tableReader *reader = new tableReader;
    {
        // The block closes the file, flushing what QFile buffers, before the loads read it.
        QFile file(reader->entryPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            __builtin_trap();
    }
    // The seeds' keys, an empty key and a null one.
    const QSet<QString> wanted = {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"),
                                  QString(), QStringLiteral("")};
    ThumbnailTable expected;
    int expectedSkipped = -1;
    const bool bExpected =
        reader->store.load(tableReader::key(), &expected, wanted, &expectedSkipped);
    cachedThumbnailDecodes decodes(reader->decodeThreads, [] { return false; });
    ThumbnailTable table;
    int skipped = -1;
    const bool bLoaded = reader->store.load(tableReader::key(), &table, wanted, &skipped, &decodes);
    if (bLoaded != bExpected || skipped != expectedSkipped || table.size() != expected.size())
        __builtin_trap();
    // With the sizes equal, finding each expected key in table proves the key sets match, so no
    // second loop over table is needed.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto found = table.constFind(it.key());
        if (found == table.cend() || !sameEntry(*found, *it))
            __builtin_trap();
    }
    return 0;
}
