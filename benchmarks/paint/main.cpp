// Paints 10,000 loaded images at 1600 x 1000 offscreen with the sorting view's
// painters, in colour mode on the plane and on the sphere and in name mode, at
// zoom 1 and 8, and prints the median time per paint.
// With --photos FOLDER: the streaming cases over the folder's camera JPEGs
// instead (see photostreaming.h), for example a folder made by make-corpus.sh.
#include "loadedcollection.h"
#include "photostreaming.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/colorpainter.h"
#include "view/gridpainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/spherepainter.h"
#include "view/thumbnaillevels.h"
#include "view/velumowidget.h"
#include "view/viewstate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

constexpr int imageCount = 10000;
constexpr int rounds = 41;

// Landscape and portrait thumbnails as the decoder makes them.
std::vector<imageEntry> syntheticEntries()
{
    std::vector<imageEntry> entries(imageCount);
    // The whole thumbnails share two encodings; each small copy has a colour of its own.
    QImage landscape(128, 96, QImage::Format_RGB32);
    landscape.fill(Qt::gray);
    QImage portrait(96, 128, QImage::Format_RGB32);
    portrait.fill(Qt::gray);
    for (int i = 0; i < imageCount; ++i) {
        imageEntry &entry = entries[std::size_t(i)];
        entry.compressThumbnail(i % 3 ? landscape : portrait);
        entry.smallThumbnail = QImage(entry.smallThumbnail.size(), QImage::Format_RGB32);
        entry.smallThumbnail.fill(QColor::fromHsv((i * 37) % 360, 180, 80 + (i * 53) % 170));
        entry.fileInfo =
            QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        entry.flags = imageEntry::flagLoaded;
    }
    return entries;
}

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

double medianPaint(paintContext &context, QImage &target, kind k)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // A small pan between paints, as while dragging.
        context.view.dragDelta = QPointF(i % 2 ? 3 : -3, 0);
        QElapsedTimer timer;
        timer.start();
        paintOnce(context, target, k);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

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

    QWidget host; // gives the painters their size and takes their palette
    host.resize(1600, 1000);
    imageCollection collection;
    fillLoadedCollection(collection, syntheticEntries());
    thumbnailLevels thumbnailCopies;
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);

    QTextStream out(stdout);
    const struct
    {
        kind k;
        const char *name;
    } modes[] = {
        {kind::plane, "colour"},
        {kind::sphere, "sphere"},
        {kind::grid, "name"},
    };
    for (const auto &mode : modes) {
        for (const double zoom : {1.0, 8.0}) {
            viewState view;
            overviewMap overview;
            view.mousePos = QPoint(800, 500);
            view.zoom = zoom;
            // Held for the rounds of this mode, as a paint event holds it for one paint.
            imageCollection::lockedView images = collection.locked();
            paintContext context{host,  images,  view,    QColor(120, 120, 120), 10, thumbnailCopies,
                                 overview, false, nullptr, 1.0};
            paintOnce(context, target, mode.k); // settle the view at this zoom
            const double ms = medianPaint(context, target, mode.k);
            out << "paint " << mode.name << " zoom " << zoom << ": " << QString::number(ms, 'f', 2)
                << " ms\n";
            out.flush();
        }
    }
    return 0;
}
