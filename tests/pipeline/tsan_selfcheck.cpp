// Deliberate data races, run by ctest in ThreadSanitizer builds to show that
// the checker sees what it checks: tests/tsan.supp and the ignored Qt helper
// threads (cmake/tsan_qt_threads.cpp) must hide none of these. Each mode
// must make TSan print a data-race report (the tests stop at the first one);
// the same scenarios done right are the rest of the suite, which must print
// none.
//   velumo-tsan-selfcheck list     the GUI thread walks the collection's list
//                                  through a reference kept past its locked
//                                  view while the worker's load appends
//   velumo-tsan-selfcheck relay    a thread keeps writing what it handed to the
//                                  GUI thread through a signalRelay while the
//                                  delivered call reads it
//   velumo-tsan-selfcheck qstring  one thread copies a QString that another
//                                  appended to, with nothing ordering the two;
//                                  both copy the characters inside QtCore
//   velumo-tsan-selfcheck-unlocked collection
//                                  the worker's load against GUI-thread reads
//                                  through locked views, built with the
//                                  collection's lock taken out
//   velumo-tsan-selfcheck collection
//                                  the same with the lock: no report
#include "pipeline/imagecollection.h"
#include "pipeline/signalrelay.h"
#include "pipeline/velumoworker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

namespace {

constexpr int photoCount = 200;

void makePhotos(const QString &folder)
{
    for (int i = 0; i < photoCount; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        image.save(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i), "JPG");
    }
}

// The list itself, kept past the locked view it came from: exactly the
// mistake the locked view exists to prevent, made on purpose.
const std::list<imageEntry> &escapedList(imageCollection &collection)
{
    imageCollection::lockedView images = collection.locked();
    return images.visibleList();
}

// Runs a load of photoCount files on the worker while read() is called on
// this thread until the load is done or ten seconds passed.
template <typename Reader>
long readWhileLoading(Reader read)
{
    QTemporaryDir photos;
    QTemporaryDir cache;
    makePhotos(photos.path());
    imageCollection collection;
    velumoWorker worker(collection, cache.path());
    worker.setLoadThreadCount(4);
    worker.folderSet.addFolder(photos.path());
    worker.startLoad();
    long seen = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && collection.entryCount() < photoCount)
        seen += read(collection);
    worker.stop();
    return seen;
}

long walkEscapedList()
{
    return readWhileLoading([](imageCollection &collection) {
        long flags = 0;
        for (const imageEntry &entry : escapedList(collection))
            flags += entry.flags;
        return flags;
    });
}

long walkLockedViews()
{
    return readWhileLoading([](imageCollection &collection) {
        long flags = 0;
        imageCollection::lockedView images = collection.locked();
        for (const imageEntry &entry : images.visibleList())
            flags += entry.flags;
        return flags;
    });
}

long readRelayedWhileWritten()
{
    signalRelay relay;
    long value = 0;
    long seen = 0;
    std::atomic<bool> bRead{false};
    std::thread writer([&] {
        relay.post([&] {
            seen = value;
            bRead = true;
        });
        while (!bRead)
            ++value;
    });
    QElapsedTimer timer;
    timer.start();
    while (!bRead && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    writer.join();
    return seen;
}

long copyWhatAnotherThreadAppended()
{
    QString shared;
    std::atomic<bool> bAppended{false};
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i)
            shared.append(QLatin1Char('x'));
        // Relaxed: it tells the reader when to look, but orders nothing.
        bAppended.store(true, std::memory_order_relaxed);
    });
    while (!bAppended.load(std::memory_order_relaxed)) {
    }
    // Both the appends and this copy move the characters inside QtCore.
    const QString copy(shared.constData(), shared.size());
    writer.join();
    return copy.size();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    long result = 0;
    if (std::strcmp(mode, "list") == 0)
        result = walkEscapedList();
    else if (std::strcmp(mode, "relay") == 0)
        result = readRelayedWhileWritten();
    else if (std::strcmp(mode, "qstring") == 0)
        result = copyWhatAnotherThreadAppended();
    else if (std::strcmp(mode, "collection") == 0)
        result = walkLockedViews();
    else {
        std::fprintf(stderr, "usage: %s list|relay|qstring|collection\n", argv[0]);
        return 2;
    }
    std::printf("%s: %ld\n", mode, result);
    return 0;
}
