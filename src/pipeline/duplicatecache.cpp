/*
 * Guards one on-disk signature store with a mutex, so that searches on different threads load and
 * save whole folder tables one call at a time; setUp chooses the store's location and key limit.
 */
#include "pipeline/duplicatecache.h"

#include <QDir>

bool duplicateCache::setUp(const QString &rootDir)
{
    std::lock_guard<std::mutex> locker(mutex);
    store.setKeyLimit(CacheStore::thumbnailMaxKeys, CacheStore::thumbnailEvictionCount);
    if (rootDir.isEmpty())
        return store.setUp(QStringLiteral("dupcache"), QStringLiteral("vlu"));
    QDir().mkpath(rootDir);
    return store.setUp(QStringLiteral("dupcache"), QStringLiteral("vlu"), rootDir);
}

bool duplicateCache::isValid() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return store.isValid();
}

QString duplicateCache::cacheFolderPath() const
{
    std::lock_guard<std::mutex> locker(mutex);
    // Asks the store itself: calling isValid() here would lock the non-recursive mutex a second
    // time on the same thread.
    return store.isValid() ? store.cacheFolderPath() : QString();
}

SignatureTable duplicateCache::load(const QString &folder)
{
    std::lock_guard<std::mutex> locker(mutex);
    SignatureTable table;
    store.load(folder, &table);
    return table;
}

void duplicateCache::save(const QString &folder, const SignatureTable &table)
{
    std::lock_guard<std::mutex> locker(mutex);
    store.save(folder, table);
}
