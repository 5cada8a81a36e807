// Paints the sorting view offscreen at 1600 x 1000 with 10,000 loaded images
// in colour and name mode at zoom 1 and 8 and prints the median time per paint.
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "view/sortarrangement.h"
#include "view/velumowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int imageCount = 10000;
constexpr int rounds = 41;

void fill(velumoWidget &view)
{
    imageCollection &collection = view.collection;
    collection.prepareForLoad(imageCount);
    const int side = collection.mapSide;
    for (int i = 0; i < imageCount; ++i) {
        imageEntry entry;
        // Landscape and portrait thumbnails as the decoder makes them.
        entry.thumbnail = QImage(i % 3 ? QSize(128, 96) : QSize(96, 128), QImage::Format_RGB32);
        entry.thumbnail.fill(QColor::fromHsv((i * 37) % 360, 180, 80 + (i * 53) % 170));
        entry.fileInfo = QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        entry.flags = imageEntry::flagLoaded;
        // Spread over the map with spare cells left empty, as a sort leaves them.
        const int cell = int((qint64(i) * side * side) / imageCount);
        entry.gridX = cell % side;
        entry.gridY = cell / side;
        collection.appendEntry(entry);
    }
    collection.byDate = collection.byName;
    collection.bySize = collection.byName;
    collection.bColorPositionsValid = true;
    sortArrangement::placeOnCells(collection, true);
}

double medianPaint(velumoWidget &view, QImage &target)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // A small pan between paints, as while dragging.
        view.dragDelta = QPointF(i % 2 ? 3 : -3, 0);
        QElapsedTimer timer;
        timer.start();
        view.render(&target);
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
    QTemporaryDir cacheRoot;

    velumoWidget view(nullptr, cacheRoot.path());
    view.bShowSplash = false;
    view.resize(1600, 1000);
    fill(view);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);

    QTextStream out(stdout);
    const struct { int mode; const char *name; } modes[] = {
        {velumoWidget::sortByColor, "colour"},
        {velumoWidget::sortByName, "name"},
    };
    for (const auto &mode : modes) {
        for (const double zoom : {1.0, 8.0}) {
            view.resetVisualization(false);
            view.setSortMode(mode.mode, false);
            view.mousePos = QPoint(800, 500);
            view.zoom = zoom;
            view.render(&target); // settle the view at this zoom
            const double ms = medianPaint(view, target);
            out << "paint " << mode.name << " zoom " << zoom << ": " << QString::number(ms, 'f', 2) << " ms\n";
            out.flush();
        }
    }
    return 0;
}
