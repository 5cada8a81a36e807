#ifndef VELUMO_VIEW_POOLEDPICTURES_H
#define VELUMO_VIEW_POOLEDPICTURES_H

#include "pipeline/picturepool.h"

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <unordered_map>
#include <vector>

class imageEntry;

// The bookkeeping shared by the caches of pictures the painters ask the
// picture pool for: one record per entry, checked against the entry's small
// copy's cache key (so a stale pointer never shows a wrong picture), dropped
// with its request when a paint did not draw it, and all pictures together
// within a byte limit, the least recently drawn going first. Record has at
// least thumbnailKey, picture, ticket, lastDrawn, paint, bFailed and bEvicted
// as thumbnailLevels' and sharperPictures' records do.
//
// Threads: GUI thread only, as its owners.
template <typename Record>
class pooledPictures
{
public:
    // The record of entry for that thumbnail key, or null; a record left by
    // another entry at the same address, or for a replaced thumbnail, is dropped.
    Record *find(const imageEntry &entry, qint64 thumbnailKey, picturePool *pool)
    {
        const auto it = records.find(&entry);
        if (it == records.end())
            return nullptr;
        if (it->second.thumbnailKey == thumbnailKey)
            return &it->second;
        forget(it->second, pool);
        records.erase(it);
        return nullptr;
    }
    Record &add(const imageEntry &entry, Record fresh) { return records.emplace(&entry, std::move(fresh)).first->second; }
    // Marks record as drawn by the current paint; true the first time in it.
    bool markDrawn(const imageEntry &entry, Record &record)
    {
        if (record.paint == paintNumber)
            return false;
        record.paint = paintNumber;
        drawnInPaint.push_back(&entry);
        return true;
    }

    void beginPaint() { ++paintNumber; }
    // At the end of a paint: drops the records it did not draw, and hands
    // out the ones it drew, in drawing order, clearing that list.
    std::vector<std::pair<const imageEntry *, Record *>> endPaint(picturePool *pool)
    {
        for (auto it = records.begin(); it != records.end();) {
            if (it->second.paint == paintNumber) {
                ++it;
                continue;
            }
            forget(it->second, pool);
            it = records.erase(it);
        }
        std::vector<std::pair<const imageEntry *, Record *>> drawn;
        drawn.reserve(drawnInPaint.size());
        for (const imageEntry *key : drawnInPaint) {
            const auto it = records.find(key);
            if (it != records.end())
                drawn.emplace_back(key, &it->second);
        }
        drawnInPaint.clear();
        return drawn;
    }

    // The record a result is for, its request done; null when it was dropped
    // meanwhile (its request was cancelled, so the result is a stale race).
    Record *answered(const imageEntry *key, qint64 thumbnailKey)
    {
        const auto it = records.find(key);
        if (it == records.end() || it->second.thumbnailKey != thumbnailKey)
            return nullptr;
        it->second.ticket = 0;
        return &it->second;
    }
    // Keeps picture for record, then makes room.
    void hold(Record &record, const QImage &picture)
    {
        heldBytes -= record.picture.sizeInBytes();
        record.picture = picture;
        heldBytes += record.picture.sizeInBytes();
        makeRoom();
    }

    void clear(picturePool *pool)
    {
        for (auto &item : records)
            forget(item.second, pool);
        records.clear();
        drawnInPaint.clear();
        heldBytes = 0;
    }
    int pendingCount() const
    {
        return int(std::count_if(records.begin(), records.end(), [](const auto &item) { return item.second.ticket != 0; }));
    }
    const Record *held(const imageEntry &entry) const
    {
        const auto it = records.find(&entry);
        return it != records.end() && !it->second.picture.isNull() ? &it->second : nullptr;
    }
    const Record *recordOf(const imageEntry &entry) const
    {
        const auto it = records.find(&entry);
        return it != records.end() ? &it->second : nullptr;
    }

    quint64 nextDrawSequence() { return ++drawSequence; }
    qint64 bytes() const { return heldBytes; }
    qint64 byteLimit = 0;

private:
    void forget(Record &record, picturePool *pool)
    {
        if (record.ticket != 0 && pool)
            pool->cancel(record.ticket);
        record.ticket = 0;
        heldBytes -= record.picture.sizeInBytes();
        record.picture = QImage();
    }
    // The newcomer competes too: drawn before every picture held, it is the one to go.
    void makeRoom()
    {
        while (heldBytes > byteLimit) {
            Record *oldest = nullptr;
            for (auto &item : records) {
                Record &candidate = item.second;
                if (!candidate.picture.isNull() && (!oldest || candidate.lastDrawn < oldest->lastDrawn))
                    oldest = &candidate;
            }
            if (!oldest)
                return;
            heldBytes -= oldest->picture.sizeInBytes();
            oldest->picture = QImage();
            oldest->bEvicted = true;
        }
    }

    std::unordered_map<const imageEntry *, Record> records;
    // The entries the current paint drew, in drawing order.
    std::vector<const imageEntry *> drawnInPaint;
    qint64 heldBytes = 0;
    quint64 drawSequence = 0;
    quint64 paintNumber = 0;
};

#endif
