// Deliberate data races in our own code, run by hand in a -DVELUMO_TSAN=ON
// build to show that tests/tsan.supp hides none of our races:
//   TSAN_OPTIONS=suppressions=$PWD/../tests/tsan.supp bin/velumo-tsan-selfcheck [list|queued]
// Each race must print a ThreadSanitizer data-race report naming this file,
// and the program must exit with TSan's status 66:
// - list: the GUI thread walks the collection's list while velumoWorker's
//   load appends to it, through a reference kept past the locked view it
//   came from (what a gesture sent before loadingStarted used to do);
// - queued: a thread keeps writing what it handed to the GUI thread with a
//   queued signal, while the slot reads it inside the event loop.
// Without an argument both run. Not part of ctest.
#include "pipeline/imagecollection.h"
#include "view/velumowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

namespace {

// The list itself, kept past the locked view it came from: exactly the
// mistake the locked view exists to prevent, made on purpose.
const std::list<imageEntry> &escapedList(velumoWidget &view)
{
    imageCollection::lockedView images = view.collection.locked();
    return images.visibleList();
}

class sampleSource : public QObject
{
    Q_OBJECT

signals:
    void sampled(long *value);
};

long walkListWhileLoading()
{
    QTemporaryDir photos;
    QTemporaryDir cache;
    for (int i = 0; i < 200; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        image.save(QStringLiteral("%1/p%2.jpg").arg(photos.path()).arg(i), "JPG");
    }
    velumoWidget view(nullptr, cache.path());
    view.addDir(photos.path());
    view.load();
    long flags = 0;
    const std::list<imageEntry> &list = escapedList(view);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && list.size() < 200) {
        for (const imageEntry &entry : list)
            flags += entry.flags;
    }
    return flags;
}

long readQueuedWhileWritten(QApplication &app)
{
    sampleSource source;
    long value = 0;
    long seen = 0;
    std::atomic<bool> bRead{false};
    QObject receiver; // lives in the GUI thread, so the call is queued to it
    QObject::connect(&source, &sampleSource::sampled, &receiver, [&](long *sample) {
        seen = *sample;
        bRead = true;
        app.quit();
    }, Qt::QueuedConnection);
    std::thread writer([&] {
        emit source.sampled(&value);
        while (!bRead)
            ++value;
    });
    app.exec();
    writer.join();
    return seen;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char *which = argc > 1 ? argv[1] : "";
    const bool bAll = *which == '\0';
    if (bAll || std::strcmp(which, "list") == 0)
        std::printf("walked the list: %ld\n", walkListWhileLoading());
    if (bAll || std::strcmp(which, "queued") == 0)
        std::printf("read the queued sample: %ld\n", readQueuedWhileWritten(app));
    return 0;
}

#include "tsan_selfcheck.moc"
