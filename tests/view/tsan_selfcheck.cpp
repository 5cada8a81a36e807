// A deliberate data race in our own code, run by hand in a -DVELUMO_TSAN=ON
// build to show that tests/tsan.supp hides none of our races:
//   TSAN_OPTIONS=suppressions=$PWD/../tests/tsan.supp bin/velumo-tsan-selfcheck
// must print a ThreadSanitizer data-race report naming velumoWorker's load and
// this file, and exit with TSan's status 66. With the argument "queued" the
// race is in a queued slot instead, delivered by the toolkit's event loop,
// which must be reported just the same. Not part of ctest.
#include "pipeline/imagecollection.h"
#include "view/velumowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <list>

namespace {
// The list itself, kept past the locked view it came from: exactly the
// mistake the locked view exists to prevent, made on purpose.
const std::list<imageEntry> &escapedList(velumoWidget &view)
{
    imageCollection::lockedView images = view.collection.locked();
    return images.visibleList();
}
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir photos;
    QTemporaryDir cache;
    for (int i = 0; i < 200; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        image.save(QStringLiteral("%1/p%2.jpg").arg(photos.path()).arg(i), "JPG");
    }
    velumoWidget view(nullptr, cache.path());
    if (app.arguments().contains(QStringLiteral("queued"))) {
        // Each row loaded walks the list the worker goes on appending to,
        // through the escaped reference, from a slot the event loop delivers.
        long flags = 0;
        const std::list<imageEntry> &list = escapedList(view);
        QObject::connect(&view.worker, &velumoWorker::lineLoaded, &view, [&] {
            for (const imageEntry &entry : list)
                flags += entry.flags;
        }, Qt::QueuedConnection);
        QObject::connect(&view.worker, &velumoWorker::loadCompleted, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        view.addDir(photos.path());
        view.load();
        app.exec();
        std::printf("walked the list in slots: %ld\n", flags);
        return 0;
    }
    view.addDir(photos.path());
    view.load();
    // Walks the list the worker is appending to, through the escaped
    // reference: what a gesture sent before loadingStarted used to do.
    long flags = 0;
    const std::list<imageEntry> &list = escapedList(view);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && list.size() < 200) {
        for (const imageEntry &entry : list)
            flags += entry.flags;
    }
    std::printf("walked the list: %ld\n", flags);
    return 0;
}
