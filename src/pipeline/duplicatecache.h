#ifndef VELUMO_PIPELINE_DUPLICATECACHE_H
#define VELUMO_PIPELINE_DUPLICATECACHE_H

#include "pipeline/cachestore.h"
#include "pipeline/signaturerecord.h"

#include <QString>

#include <mutex>

// The duplicate search's signatures on disk: the store "dupcache" (index
// "mastercache.vlu"), one entry file per image folder, records by entry key,
// as many folders as the thumbnail cache keeps.
//
// Threads: any, one call at a time by the lock; a search still ending after
// its successor started may save while the new one loads.
class duplicateCache
{
public:
    // Inside rootDir, or where the worker keeps its caches when rootDir is
    // empty. False (nothing cached) when neither works.
    bool setUp(const QString &rootDir);
    bool isValid() const;
    QString cacheFolderPath() const;

    // The folder's records; empty when none are cached or the file is damaged.
    SignatureTable load(const QString &folder);
    void save(const QString &folder, const SignatureTable &table);

private:
    mutable std::mutex mutex;
    CacheStore store;
};

#endif
