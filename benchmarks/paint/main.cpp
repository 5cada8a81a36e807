// Paints 10,000 loaded images at 1600 x 1000 offscreen with the sorting view's
// painters, in colour mode on the plane and on the sphere and in name mode, at
// zoom 1 and 8, and prints the median time per paint; then the input steps on
// the colour plane at zoom 1 (sweep, band, select all, invert; each with the
// paint that shows it) and hiding and resorting half the images (at most
// 50,000), and the resident memory per entry.
// With --count N: N entries (up to 1,000,000) sharing a palette of thumbnails.
// With --pictures: every drawing a scaled picture, no mosaic.
// With --only MODE [ZOOM] (colour, sphere or name): those paints alone, for profiling.
// With --digest: after each case a digest of its last drawing (pixels, drawn
// rectangles, seen cells, visible count), to compare two builds' output.
// With --photos FOLDER: the streaming cases over the folder's camera JPEGs
// instead (see photostreaming.h), for example a folder made by make-corpus.sh.
#include "inputsteps.h"
#include "loadedcollection.h"
#include "photostreaming.h"
#include "syntheticentries.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/colorpainter.h"
#include "view/entrymosaic.h"
#include "view/gridpainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/spherepainter.h"
#include "view/thumbnaillevels.h"
#include "view/velumowidget.h"
#include "view/viewstate.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

namespace {

constexpr int defaultCount = 10000;
constexpr int maxCount = 1000000;
constexpr int rounds = 41;
constexpr int stepRounds = 11;

enum class kind { plane, sphere, grid };

void paintOnce(paintContext &context, QImage &target, kind k)
{
    QPainter painter(&target);
    switch (k) {
    case kind::plane:
        colorPainter(context).paint(painter);
        break;
    case kind::sphere:
        spherePainter(context).paint(painter);
        break;
    case kind::grid:
        painter.fillRect(target.rect(), context.backgroundColor);
        gridPainter(context).paint(painter, velumoWidget::sortByName);
        break;
    }
}

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Median wall time and median processor time of this thread per paint; on a
// busy machine the second shows what the paint itself costs.
std::pair<double, double> medianPaint(paintContext &context, QImage &target, kind k)
{
    std::vector<double> times;
    std::vector<double> processorTimes;
    for (int i = 0; i < rounds; ++i) {
        // A small pan between paints, as while dragging.
        context.view.dragDelta = QPointF(i % 2 ? 3 : -3, 0);
        QElapsedTimer timer;
        timer.start();
        const double processorStart = threadMilliseconds();
        paintOnce(context, target, k);
        processorTimes.push_back(threadMilliseconds() - processorStart);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::sort(processorTimes.begin(), processorTimes.end());
    return {times[times.size() / 2], processorTimes[processorTimes.size() / 2]};
}

} // namespace

QByteArray drawingDigest(const QImage &target, const viewState &view)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < target.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(target.constScanLine(y)), target.width() * 4));
    const QByteArray pixels = hash.result().toHex().left(12);
    hash.reset();
    for (const drawnEntries::drawing &drawn : view.drawn.all()) {
        const int values[] = {drawn.entry.index,     int(drawn.entry.generation), drawn.first.left(),
                              drawn.first.top(),     drawn.first.right(),         drawn.first.bottom(),
                              drawn.bTwice ? 1 : 0,  drawn.second.left(),         drawn.second.top(),
                              drawn.second.right(),  drawn.second.bottom()};
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(values), sizeof values));
    }
    const QByteArray drawings = hash.result().toHex().left(12);
    hash.reset();
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(view.seenCells.constData()), view.seenCells.size()));
    return "pixels " + pixels + " drawings " + drawings + " seen " + hash.result().toHex().left(12) +
           " visible " + QByteArray::number(view.visibleCellCount) + " focus " +
           QByteArray::number(view.focusScreenPos.x()) + "," + QByteArray::number(view.focusScreenPos.y());
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImageReader::setAllocationLimit(1024); // as the program does at start-up
    const QStringList arguments = app.arguments();
    const int photos = arguments.indexOf(QStringLiteral("--photos"));
    if (photos > 0) {
        QTextStream out(stdout);
        if (photos + 1 >= arguments.size()) {
            out << "usage: velumo-bench-paint [--photos FOLDER]\n";
            return 2;
        }
        return runPhotoStreaming(arguments.at(photos + 1), out);
    }

    int count = defaultCount;
    const int countAt = arguments.indexOf(QStringLiteral("--count"));
    bool bCountGiven = false;
    if (countAt > 0) {
        bool bNumber = false;
        count = countAt + 1 < arguments.size() ? arguments.at(countAt + 1).toInt(&bNumber) : 0;
        if (!bNumber || count < 1 || count > maxCount) {
            QTextStream(stdout) << "usage: velumo-bench-paint [--count N (1 .. 1000000)] [--pictures]\n";
            return 2;
        }
        bCountGiven = true;
    }

    QWidget host; // gives the painters their size and takes their palette
    host.resize(1600, 1000);
    QTextStream out(stdout);
    const qint64 residentBefore = residentBytes();
    imageCollection collection;
    {
        const std::vector<imageEntry> entries = syntheticEntries(count, !bCountGiven);
        fillLoadedCollection(collection, entries);
    }
    const qint64 residentFilled = residentBytes();
    out << count << " entries, map side " << collection.counts().mapSide << "\n";
    thumbnailLevels thumbnailCopies;
    entryMosaic mosaic;
    entryMosaic *smallDrawings = arguments.contains(QStringLiteral("--pictures")) ? nullptr : &mosaic;
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    const bool bDigest = arguments.contains(QStringLiteral("--digest"));

    const struct
    {
        kind k;
        const char *name;
    } modes[] = {
        {kind::plane, "colour"},
        {kind::sphere, "sphere"},
        {kind::grid, "name"},
    };
    // --only MODE [ZOOM]: that mode alone, for profiling.
    const int onlyAt = arguments.indexOf(QStringLiteral("--only"));
    const QString onlyMode = onlyAt > 0 ? arguments.value(onlyAt + 1) : QString();
    const double onlyZoom = onlyAt > 0 ? arguments.value(onlyAt + 2).toDouble() : 0;
    for (const auto &mode : modes) {
        for (const double zoom : {1.0, 8.0}) {
            if ((!onlyMode.isEmpty() && onlyMode != QLatin1String(mode.name)) || (onlyZoom > 0 && onlyZoom != zoom))
                continue;
            viewState view;
            overviewMap overview;
            view.mousePos = QPoint(800, 500);
            view.zoom = zoom;
            // Held for the rounds of this mode, as a paint event holds it for one paint.
            imageCollection::lockedView images = collection.locked();
            paintContext context{host,  images,  view,    QColor(120, 120, 120), 10, thumbnailCopies,
                                 overview, false, nullptr, 1.0,   smallDrawings};
            paintOnce(context, target, mode.k); // settle the view at this zoom
            const std::pair<double, double> ms = medianPaint(context, target, mode.k);
            out << "paint " << mode.name << " zoom " << zoom << ": " << QString::number(ms.first, 'f', 2)
                << " ms (processor " << QString::number(ms.second, 'f', 2) << " ms)\n";
            if (bDigest)
                out << "  digest " << drawingDigest(target, view) << "\n";
            out.flush();
        }
    }

    if (!onlyMode.isEmpty())
        return 0;
    inputSteps steps(host, collection, thumbnailCopies, smallDrawings, stepRounds);
    steps.bDigest = bDigest;
    steps.run(out);
    const qint64 residentPainted = residentBytes();
    out << "memory per entry: " << QString::number(double(residentFilled - residentBefore) / count, 'f', 0)
        << " bytes loaded, " << QString::number(double(residentPainted - residentBefore) / count, 'f', 0)
        << " bytes after painting\n";
    out.flush();
    steps.runHideAndResort(out);
    return 0;
}
