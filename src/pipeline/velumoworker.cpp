#include "pipeline/velumoworker.h"

#include "analysis/colorlayoutextractor.h"
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "pipeline/readablefile.h"
#include "pipeline/thumbnaildecoder.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>

#include <algorithm>
#include <new>
#include <utility>

namespace {

QString entryKey(const QFileInfo &info)
{
    return info.absoluteFilePath() + info.lastModified().toString(Qt::TextDate)
        + QString::number(info.size());
}

struct CurrentFile
{
    QFileInfo info;
    QString key;
};

// A fresh look at each listed file: it may have been changed or deleted since
// the folder was listed, and the listed objects are shared with the GUI
// thread's copy of the folder set. Files gone meanwhile are left out.
QList<CurrentFile> currentFiles(const QFileInfoList &files, QSet<QString> *keys, bool *bGone)
{
    QList<CurrentFile> current;
    current.reserve(files.size());
    keys->reserve(files.size());
    for (const QFileInfo &listed : files) {
        QFileInfo info(listed.filePath());
        if (!info.exists()) {
            *bGone = true;
            continue;
        }
        QString key = entryKey(info);
        keys->insert(key);
        current.append(CurrentFile{std::move(info), std::move(key)});
    }
    return current;
}

bool isJpegCandidate(const QString &absolutePath)
{
    return absolutePath.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
        || absolutePath.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

QImage makeLoadFailureImage()
{
    QImage image(QStringLiteral(":/loadFailureImage"));
    if (image.isNull()) {
        // Without the resource (a library used on its own) a plain grey square
        // still marks the file and keeps the 8 x 8 feature grid computable.
        image = QImage(128, 128, QImage::Format_RGB32);
        image.fill(QColor(128, 128, 128));
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}

} // namespace

velumoWorker::velumoWorker(QObject *parent)
    : QThread(parent), loadFailureImage(makeLoadFailureImage())
{
}

velumoWorker::~velumoWorker()
{
    stop();
    folderSet.clear();
}

void velumoWorker::attach(imageCollection *collection, const QString &cacheRoot)
{
    std::unique_lock<std::mutex> locker(mutex);
    view = collection;
    if (cacheRoot.isEmpty()) {
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"));
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"));
    } else {
        QDir().mkpath(cacheRoot);
        sortCache.setUp(QStringLiteral("sortcache"), QStringLiteral("vls"), cacheRoot);
        thumbsCache.setUp(QStringLiteral("thumbscache"), QStringLiteral("vlt"), cacheRoot);
    }
}

QString velumoWorker::thumbnailCacheFolder() const
{
    std::unique_lock<std::mutex> locker(mutex);
    return thumbsCache.isValid() ? thumbsCache.cacheFolderPath() : QString();
}

QString velumoWorker::sortCacheFolder() const
{
    std::unique_lock<std::mutex> locker(mutex);
    return sortCache.isValid() ? sortCache.cacheFolderPath() : QString();
}

void velumoWorker::startColorSort(int interval) { startJob(colorSortJobCode, interval); }
void velumoWorker::startLoad() { startJob(loadJobCode, 0); }
void velumoWorker::startSave() { startJob(saveJobCode, 0); }
void velumoWorker::startCachedSort(int interval) { startJob(cachedSortJobCode, interval); }

void velumoWorker::startJob(int code, int interval)
{
    // The folder set's lock is a leaf, but asking before taking `mutex` keeps
    // the two apart altogether.
    if (code == loadJobCode && folderSet.folderCount() == 0)
        return;
    std::unique_lock<std::mutex> locker(mutex);
    if (!view)
        return;
    if (code == colorSortJobCode || code == cachedSortJobCode)
        progressInterval = interval;
    job = code;
    bAbort = false;
    if (isRunning()) {
        bNewJob = true;
        wakeUp.notify_one();
    } else {
        bQuit = false;
        bIdle = false;
        bNewJob = false;
        start();
    }
}

void velumoWorker::requestAbort()
{
    std::unique_lock<std::mutex> locker(mutex);
    bAbort = true;
    bSilent = false;
}

void velumoWorker::abortSilently(bool bWake)
{
    std::unique_lock<std::mutex> locker(mutex);
    bAbort = true;
    bSilent = true;
    bWakeWidget = bWake;
}

void velumoWorker::waitUntilIdle()
{
    if (!isRunning())
        return;
    std::unique_lock<std::mutex> locker(mutex);
    // A job started just now may not have woken the thread yet, which is
    // still marked idle: that job has to be waited for as well.
    view->workerIdle.wait(locker, [this] { return bIdle && !bNewJob; });
}

void velumoWorker::stop()
{
    if (isRunning()) {
        std::unique_lock<std::mutex> locker(mutex);
        if (!bIdle) {
            bAbort = true;
            bSilent = true;
            bWakeWidget = false;
            // A job queued behind the running one must not start any more.
            bNewJob = false;
        }
        // Waiting on the idle condition instead of polling: the worker wakes
        // it under `mutex` each time it goes idle.
        view->workerIdle.wait(locker, [this] { return bIdle; });
        bQuit = true;
        wakeUp.notify_one();
        locker.unlock();
        wait();
        // The join happens inside the toolkit, out of a thread checker's
        // sight; the thread's last act was under `mutex`, so taking it once
        // more makes the hand-over visible before the members go.
        std::lock_guard<std::mutex> joined(mutex);
    }
    sortRecords.reset();
}

bool velumoWorker::abortRequested()
{
    std::unique_lock<std::mutex> locker(mutex);
    // Once seen, the abort holds for the rest of the job: a starter may clear
    // bAbort while the job winds down, but the job has stopped all the same.
    if (bAbort && !bAbortSeen) {
        bAbortSeen = true;
        bAbortSeenSilent = bSilent;
    }
    return bAbortSeen;
}

void velumoWorker::run()
{
    {
        std::unique_lock<std::mutex> locker(mutex);
        if (!view)
            return;
    }
    for (;;) {
        int code;
        {
            std::unique_lock<std::mutex> locker(mutex);
            if (bQuit)
                break;
            code = job;
            bAbortSeen = false;
            bAbortSeenSilent = false;
        }

        bool bRestored = false;
        switch (code) {
        case colorSortJobCode:
            colorSortJob();
            break;
        case loadJobCode:
            loadJob();
            break;
        case saveJobCode:
            saveJob();
            break;
        case cachedSortJobCode: {
            int hidden;
            {
                QMutexLocker listLocker(&view->listLock);
                hidden = view->hiddenInPlaceCount;
            }
            if (hidden == 0 && cachedSortJob())
                bRestored = true;
            else
                colorSortJob();
            break;
        }
        default:
            break;
        }

        bool bAborted, bQuiet, bWake;
        {
            std::unique_lock<std::mutex> locker(mutex);
            bAborted = bAbortSeen || bAbort;
            // A silent abort requested after a user abort was seen still
            // keeps the job quiet.
            bQuiet = (bAbortSeen && bAbortSeenSilent) || (bAbort && bSilent);
            bWake = bWakeWidget;
        }
        // The closing signal names the job that ran, even when a starter has
        // meanwhile queued another one.
        switch (code) {
        case loadJobCode:
            if (!bAborted)
                emit loadCompleted();
            else if (!bQuiet)
                emit loadAborted();
            else if (bWake)
                view->workerIdle.notify_all();
            break;
        case saveJobCode:
            emit saveCompleted();
            break;
        case cachedSortJobCode:
            if (bRestored) {
                emit loadSortCompleted();
                break;
            }
            Q_FALLTHROUGH();
        case colorSortJobCode:
            if (!bAborted)
                emit sortCompleted();
            else if (!bQuiet)
                emit sortAborted();
            break;
        default:
            break;
        }

        std::unique_lock<std::mutex> locker(mutex);
        if (!bNewJob) {
            bIdle = true;
            view->workerIdle.notify_all();
            // The predicate: a spurious wake-up must not run the last job again.
            wakeUp.wait(locker, [this] { return bNewJob || bQuit; });
        }
        // bAbort and bSilent stay: every starter clears bAbort, so one still
        // set was requested after the newest starter and belongs to the job
        // that runs next.
        bIdle = false;
        bNewJob = false;
    }
}

void velumoWorker::loadJob()
{
    // Key and need to load come from the same snapshot as the folders walked:
    // asked of the folder set separately, a folder chosen in between would
    // give a key (and a stored arrangement) of folders this load never reads.
    const QMap<QString, QFileInfoList> folders = folderSet.folders();
    const QSet<QString> loaded = folderSet.loadedFolders();
    QString key;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        key += it.key();
    {
        std::unique_lock<std::mutex> locker(mutex);
        collectionKey = key;
    }
    bool bNeeded = folders.size() != loaded.size();
    for (const QString &path : loaded)
        bNeeded = bNeeded || !folders.contains(path);
    if (folders.isEmpty() || !bNeeded)
        return;
    folderSet.clearLoadedFolders();

    unsigned fileCount = 0;
    for (const QFileInfoList &files : folders)
        fileCount += unsigned(files.size());
    if (fileCount == 0)
        return;

    view->prepareForLoad(fileCount);
    emit loadingStarted();

    auto positions = std::make_unique<PositionTable>();
    if (!sortCache.load(key, positions.get()))
        positions.reset();

    bool bAborted = false;
    bool bFirst = true;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const bool bComplete = loadFolder(it.key(), it.value(), positions.get(), bFirst);
        bFirst = false;
        if (abortRequested()) {
            folderSet.clearLoadedFolders();
            bAborted = true;
            break;
        }
        if (positions && !bComplete) {
            sortCache.remove(key);
            positions.reset();
        }
    }

    if (!bAborted && positions && positions->size() != view->entryCount()) {
        sortCache.remove(key);
        positions.reset();
    }

    QMutexLocker listLocker(&view->listLock);
    view->bColorPositionsValid = !bAborted && positions;
    view->hiddenInPlaceCount = 0;
}

bool velumoWorker::loadFolder(const QString &path, const QFileInfoList &files,
                              PositionTable *positions, bool bFirst)
{
    // The keys come first so that the table read decodes only the records
    // of these files: a table of records for files that are not there costs
    // no decoding.
    QSet<QString> wantedKeys;
    bool bChanged = false; // a listed file is gone
    const QList<CurrentFile> current = currentFiles(files, &wantedKeys, &bChanged);

    if (bFirst)
        emit loadingThumbsDBStarted();
    ThumbnailTable table;
    int skippedRecords = 0;
    const bool bCacheLoaded = thumbsCache.load(path, &table, wantedKeys, &skippedRecords);
    if (bFirst)
        emit loadingThumbsDBCompleted();

    const int thumbnailSize = view->thumbnailSize;
    bool bPositionMissing = false;
    bool bNotStored = false;
    int added = 0;
    int stored = 0;

    for (const CurrentFile &file : current) {
        if (abortRequested()) {
            folderSet.removeLoadedFolder(path);
            return true;
        }

        const QFileInfo &info = file.info;
        const QString absolutePath = info.absoluteFilePath();
        const QString &key = file.key;

        imageEntry entry;
        bool bFresh = true;
        bool bStore = true;
        if (bCacheLoaded) {
            auto record = table.find(key);
            if (record != table.end()) {
                record->flags |= imageEntry::flagLoaded;
                entry = *record;
                bFresh = false;
                if (positions) {
                    auto position = positions->constFind(absolutePath);
                    if (position != positions->constEnd()) {
                        entry.gridX = position->column;
                        entry.gridY = position->row;
                    } else {
                        bPositionMissing = true;
                        positions = nullptr;
                    }
                }
            }
        }

        if (bFresh) {
            // The decoders ask for the abort inside a decode, too.
            const auto bAbortNow = [this] { return abortRequested(); };
            bool bDecoded = isJpegCandidate(absolutePath)
                && thumbnailDecoder::decodeJpegThumbnail(absolutePath, &entry, thumbnailSize, bAbortNow);
            if (!bDecoded)
                bDecoded = thumbnailDecoder::decodeThumbnail(absolutePath, &entry, thumbnailSize, bAbortNow);
            if (abortRequested()) { // a decode cut short is no failure of the file
                folderSet.removeLoadedFolder(path);
                return true;
            }
            if (!bDecoded) {
                entry.thumbnail = loadFailureImage;
                entry.flags |= imageEntry::flagLoadFailed;
                // Only bad content is cached as a failure: a file that could
                // not be read now keeps its key once it is readable again.
                bStore = readableFile::isReadable(absolutePath, bAbortNow);
            }
            if (bStore)
                bChanged = true;
            else
                bNotStored = true;
            decodedImages.fetch_add(1);
        }

        entry.fileInfo = info;
        entry.flags |= imageEntry::flagLoaded;
        if (bFresh)
            computeFeatures(&entry);
        else
            entry.flags |= imageEntry::flagHasFeatures;

        const bool bRowFull = view->appendEntry(entry);
        ++added;
        if (bFresh && bStore)
            table.insert(key, entry);
        if (bStore)
            ++stored;
        if (bRowFull)
            emit lineLoaded();
    }

    folderSet.insertLoadedFolder(path);

    // Records stepped over at the read are gone from the table already.
    bool bPruned = skippedRecords > 0;
    if (stored != table.size()) {
        for (auto it = table.begin(); it != table.end();) {
            if (!(it->flags & imageEntry::flagLoaded)) {
                it = table.erase(it);
                bPruned = true;
            } else {
                ++it;
            }
        }
    }

    if (added == 0 || table.isEmpty()) {
        thumbsCache.remove(path);
    } else if (!bCacheLoaded || bChanged || bPruned) {
        thumbsCache.save(path, table);
        tableWrites.fetch_add(1);
    }
    return !bChanged && !bNotStored && !bPositionMissing;
}

void velumoWorker::computeFeatures(imageEntry *entry)
{
    entry->flags &= ~imageEntry::flagHasFeatures;
    std::fill(entry->features.values, entry->features.values + FeatureVector::size, 0.0);

    QImage image = entry->thumbnail;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32
        && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.bytesPerLine() != image.width() * 4)
        return;

    try {
        imagev2<unsigned char> buffer;
        // The extractor only reads the pixels, so the shared bits are adopted
        // without detaching (copying) the thumbnail.
        buffer.create(uint32_t(image.width()), uint32_t(image.height()), 4, 0, 0, 0, true,
                      const_cast<unsigned char *>(image.constBits()));
        buffer.setTrailingSkip(1);
        buffer.setChannelLayout(imagev2<unsigned char>::Bgr);
        ColorLayoutExtractor extractor;
        extractor.setImage(&buffer);
        FeatureVector features;
        extractor.extract(features, 4.0);
        entry->features = features;
        entry->flags |= imageEntry::flagHasFeatures;
    } catch (const imageError &) {
        // Too small a thumbnail (or any other failure): the image stays
        // without features, with a zero vector, and is still placed.
    } catch (const std::bad_alloc &) {
    }
}

void velumoWorker::colorSortJob()
{
    emit sortingStarted();

    int interval;
    {
        std::unique_lock<std::mutex> locker(mutex);
        interval = progressInterval;
    }
    const int n = view->entryCount();

    try {
        SortMap map;
        map.setCellFactor(std::max(view->cellsPerImage, 1.0));
        map.setProgressCallback([this](void *) { applyPositions(); }, nullptr,
                                uint32_t(std::max(interval, 1)));

        if (sortRecords && sortRecords->count() != uint32_t(n))
            sortRecords.reset();
        if (!sortRecords && n > 0)
            sortRecords = std::make_unique<Array<SortMapRecord>>(uint32_t(n));

        if (sortRecords) {
            QMutexLocker listLocker(&view->listLock);
            const int count = std::min<int>(n, view->byName.size());
            for (int i = 0; i < count; ++i)
                (*sortRecords)[uint32_t(i)].features = view->byName[i]->features;
        }

        if (sortRecords) {
            map.initialize(sortRecords.get(), [this] { return abortRequested(); });
            map.train();
        }
    } catch (const imageError &) {
        // The cells reached so far stay; the closing signal follows as usual.
    } catch (const std::bad_alloc &) {
        sortRecords.reset();
    }
    applyPositions();
}

void velumoWorker::applyPositions()
{
    const int n = view->entryCount();
    if (sortRecords) {
        QMutexLocker listLocker(&view->listLock);
        const int count = std::min({n, int(view->byName.size()), int(sortRecords->count())});
        for (int i = 0; i < count; ++i) {
            const SortMapRecord &record = (*sortRecords)[uint32_t(i)];
            view->byName[i]->gridX = record.gridX;
            view->byName[i]->gridY = record.gridY;
        }
    }
    emit newSort();
}

bool velumoWorker::cachedSortJob()
{
    if (folderSet.needsLoad())
        return false;
    QString key;
    {
        std::unique_lock<std::mutex> locker(mutex);
        key = collectionKey;
    }
    PositionTable table;
    if (key.isEmpty() || !sortCache.load(key, &table))
        return false;

    QMutexLocker listLocker(&view->listLock);
    if (table.size() != int(view->visibleList.size()))
        return false;
    for (imageEntry &entry : view->visibleList) {
        auto position = table.constFind(entry.fileInfo.absoluteFilePath());
        if (position == table.constEnd())
            return false;
        entry.gridX = position->column;
        entry.gridY = position->row;
    }
    return true;
}

void velumoWorker::saveJob()
{
    emit savingStarted();

    PositionTable table;
    {
        QMutexLocker listLocker(&view->listLock);
        table.reserve(int(view->visibleList.size()));
        for (const imageEntry &entry : view->visibleList) {
            CellPosition position;
            position.column = entry.gridX;
            position.row = entry.gridY;
            table.insert(entry.fileInfo.absoluteFilePath(), position);
        }
    }
    QString key;
    {
        std::unique_lock<std::mutex> locker(mutex);
        key = collectionKey;
    }
    if (!key.isEmpty())
        sortCache.save(key, table);
}
