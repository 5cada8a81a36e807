/*
 * Measures how painting and hovering hold up while larger pictures of real JPEGs are still being
 * decoded. The paths found in the folder are turned into loaded entries by worker threads that are
 * joined before any measuring starts. The paint case works on those entries, while the hover case
 * needs only the paths and runs last. Both run on the calling thread and drive its event loop
 * themselves, so a QApplication must already exist.
 */
#include "photostreaming.h"

#include "loadedcollection.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "imageio/imagefiledevice.h"
#include "pipeline/thumbnaildecoder.h"
#include "view/colorpainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/sharperpictures.h"
#include "view/thumbnaillevels.h"
#include "view/viewstate.h"
#include "viewers/previewcanvas.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int maxPhotos = 240;
constexpr int hoverCount = 20;
constexpr int hoverIntervalMs = 40; // a brisk sweep across a row of photos

// Sorted by name before the cut, so a folder with more photos than the cap gives the same ones on
// every run. QDir matches the filters without regard to case, so names ending in .JPG count too.
QStringList photosIn(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                             QDir::Files, QDir::Name))
        paths << dir.absoluteFilePath(name);
    return paths.mid(0, maxPhotos);
}

// Thumbnails as a cold load makes them, on every core.
std::vector<imageEntry> thumbnailsOf(const QStringList &paths)
{
    // Sized before the threads start: each worker writes only to the elements it claimed, so the
    // vector needs no lock, but it must not grow while they run.
    std::vector<imageEntry> entries(std::size_t(paths.size()));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency() may return 0 when the number is unknown; at least one worker must run
    // or no entry would be filled.
    for (int t = 0; t < std::max(1, int(std::thread::hardware_concurrency())); ++t)
        threads.emplace_back([&] {
            // The atomic increment hands each index to exactly one thread. A slow photo holds up
            // only its own worker while the others go on claiming.
            for (int i = next++; i < paths.size(); i = next++) {
                imageEntry &entry = entries[std::size_t(i)];
                entry.fileInfo = QFileInfo(paths.at(i));
                entry.fileInfo.size(); // cache the key the sharper pictures check
                if (!thumbnailDecoder::decodeJpegThumbnail(paths.at(i), &entry) &&
                    !thumbnailDecoder::decodeThumbnail(paths.at(i), &entry))
                    entry.thumbnail = QImage(128, 128, QImage::Format_RGB32);
                entry.compressThumbnail(entry.thumbnail);
                entry.flags = imageEntry::flagLoaded;
            }
        });
    // The workers refer to locals of this function, so they must have ended before it returns.
    for (std::thread &t : threads)
        t.join();
    return entries;
}

// Entries of the last paint drawn larger than their thumbnail, how many of
// them the widget shows (the painters also draw some just outside it), and
// how many of those have a sharper picture.
int largeDrawings(imageCollection &collection, const drawnEntries &drawn,
                  const QRect &widget = QRect(), int *shown = nullptr,
                  const sharperPictures *sharper = nullptr, int *sharp = nullptr)
{
    // Held for the whole loop, because the entry pointers used below are resolved through it.
    imageCollection::lockedView images = collection.locked();
    int large = 0;
    for (const drawnEntries::drawing &drawing : drawn.all()) {
        const imageEntry *entry = images.resolve(drawing.entry);
        // Compares the long sides: a 128 x 96 thumbnail drawn at 200 x 150 counts, one drawn at
        // exactly 128 x 96 does not.
        if (entry && std::max(drawing.first.width(), drawing.first.height()) >
                         std::max(entry->thumbnailSize.width(), entry->thumbnailSize.height())) {
            ++large;
            if (!shown || !drawing.first.intersects(widget))
                continue;
            // The counters are added to and not reset here, so the caller must pass them in at
            // zero.
            ++*shown;
            if (sharper && sharp && sharper->holds(*entry))
                ++*sharp;
        }
    }
    return large;
}

// Searches for a suitable zoom with the thumbnails alone, then switches the sharper pictures on
// and repaints until none is pending or a minute has passed.
void streamingPaint(const std::vector<imageEntry> &entries, QTextStream &out)
{
    QWidget host;
    host.resize(1600, 1000);
    imageCollection collection;
    fillLoadedCollection(collection, entries);
    thumbnailLevels levels;
    overviewMap overview;
    sharperPictures sharper;
    viewState view;
    view.mousePos = QPoint(800, 500);
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    // The sharper pictures the paints draw; none at first.
    sharperPictures *drawnSharper = nullptr;
    // Captures by reference, so assigning drawnSharper further down changes what later calls draw.
    // The lock ends with each paint, before largeDrawings takes its own.
    const auto paint = [&] {
        imageCollection::lockedView images = collection.locked();
        paintContext context{host,  images,       view, QColor(120, 120, 120), 10, levels, overview,
                             false, drawnSharper, 1.0};
        QPainter painter(&target);
        sharper.beginPaint();
        colorPainter(context).paint(painter);
        sharper.endPaint();
    };

    // Zoom in without sharper pictures until about a dozen entries are large.
    // Their number grows from none while all fit and falls again beyond.
    bool bMany = false;
    // Counts of 0, 5, 30, 14 and 11 stop the search at 11; without bMany it would stop at the
    // first 0. If the count never passes 12, the zoom runs on to the first step at or above 100.
    for (view.zoom = 1.0; view.zoom < 100; view.zoom *= 1.1) {
        paint();
        const int large = largeDrawings(collection, view.drawn);
        bMany = bMany || large > 12;
        if (bMany && large <= 12)
            break;
    }
    drawnSharper = &sharper;

    // Covers only the paints of the loop below; those of the zoom search are not timed.
    double longest = 0;
    QElapsedTimer clock;
    clock.start();
    // Stays -1, with the three counts below left at 0, if pictures are still pending when the
    // minute is over.
    qint64 sharpAt = -1;
    int paints = 0;
    int large = 0;
    int shown = 0;
    int sharp = 0;
    while (clock.elapsed() < 60000) {
        // A small pan between paints, as while dragging.
        view.dragDelta = QPointF(paints % 2 ? 3 : -3, 0);
        QElapsedTimer one;
        one.start();
        paint();
        longest = std::max(longest, one.nsecsElapsed() / 1e6);
        ++paints;
        // Asks for two paints, so that both pan positions, -3 and 3, have been drawn before a
        // pending count of zero ends the run.
        if (sharper.pendingCount() == 0 && paints > 1) {
            sharpAt = clock.elapsed();
            large = largeDrawings(collection, view.drawn, host.rect(), &shown, &sharper, &sharp);
            break;
        }
        // The deliveries, as the event loop runs them between paints.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    out << "zoom " << QString::number(view.zoom, 'f', 2) << ": " << large
        << " entries above thumbnail size, " << shown << " of them shown, " << sharp
        << " of those sharp, " << paints << " paints\n";
    out << "paint streaming longest: " << QString::number(longest, 'f', 1) << " ms\n";
    out << "sharp after: " << QString::number(sharpAt / 1000.0, 'f', 2) << " s\n";
    out << "sharp cache peak: " << QString::number(sharper.peakBytes() / (1024.0 * 1024.0), 'f', 1)
        << " MB (cap " << sharperPictures::defaultByteLimit / (1024 * 1024) << " MB)\n";
    out.flush();
}

// Needs at least one path, as it takes the first one and divides by their number;
// runPhotoStreaming returns early on an empty list.
void hoverSweep(const QStringList &paths, QTextStream &out)
{
    PreviewCanvas canvas;
    canvas.resize(400, 400);
    canvas.enableHighResPreview(true);
    canvas.show();
    // Handles the events of showing the canvas before the clock starts, so that they do not count
    // as a stall.
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    int hovered = 0;
    QEventLoop loop;
    QTimer ticker; // runs whenever the event loop is free: gaps are stalls
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Updated before the test for the end, so the last gap counts too. Ticks at 10 ms and 45
        // ms, with a load between them, give a stall of 35 ms.
        longest = std::max(longest, now - lastTick);
        lastTick = now;
        // Waits for the last decode as well, since its delivery can also hold up the event loop.
        if (hovered == hoverCount && !canvas.isDecoding())
            loop.quit();
    });
    QTimer hover;
    hover.setInterval(hoverIntervalMs);
    QObject::connect(&hover, &QTimer::timeout, [&] {
        // hovered stays at hoverCount from here on, which is the value the ticker needs to see
        // before it quits the loop.
        if (hovered == hoverCount) {
            hover.stop();
            return;
        }
        // Wraps around in a small folder: with 8 photos, the ninth hover loads the first one
        // again.
        canvas.loadFile(QFileInfo(paths.at(hovered % paths.size())));
        ++hovered;
    });
    ticker.start();
    hover.start();
    loop.exec();

    // For comparison: one whole decode of the first photo, as the GUI thread did it before.
    QElapsedTimer whole;
    whole.start();
    // Runs after the loop has ended, so this blocking decode does not enter the longest stall.
    const QImage full = imageFileDevice::readImage(paths.first());
    const double wholeMs = whole.nsecsElapsed() / 1e6;
    out << "hover longest stall: " << QString::number(longest / 1e6, 'f', 1) << " ms ("
        << hoverCount << " photos, one every " << hoverIntervalMs << " ms; a whole " << full.width()
        << " x " << full.height() << " decode takes " << QString::number(wholeMs, 'f', 1)
        << " ms)\n";
    out.flush();
}

} // namespace

int runPhotoStreaming(const QString &folder, QTextStream &out)
{
    const QStringList paths = photosIn(folder);
    if (paths.isEmpty()) {
        out << "no JPEG files in " << folder << "\n";
        return 1;
    }
    const std::vector<imageEntry> entries = thumbnailsOf(paths);
    out << paths.size() << " photos from " << folder << "\n";
    streamingPaint(entries, out);
    hoverSweep(paths, out);
    return 0;
}
