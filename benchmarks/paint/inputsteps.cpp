/*
 * Times the view's input steps without showing a window, by changing the selection or view state
 * and repainting into an image of the host's size. run() covers the sweep, the rubber band, select
 * all and invert, and prints the median of each. runHideAndResort() times one hide and
 * rearrangement of up to half the collection, without a repaint. Both build a fresh view state but
 * work on the same collection, so what one call selects or hides is there for the next.
 */
#include "inputsteps.h"

#include "view/collectionedits.h"
#include "view/colorpainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/selectionmodel.h"
#include "view/viewstate.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: the third smallest of four.
double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

void print(QTextStream &out, const char *name, double ms)
{
    out << name << ": " << QString::number(ms, 'f', 2) << " ms\n";
    out.flush();
}

} // namespace

inputSteps::inputSteps(QWidget &host, imageCollection &collection, thumbnailLevels &thumbnailCopies,
                       entryMosaic *mosaic, int rounds)
    : host(host), collection(collection), thumbnailCopies(thumbnailCopies), mosaic(mosaic),
      rounds(rounds)
{
}

void inputSteps::run(QTextStream &out)
{
    viewState view;
    overviewMap overview;
    view.mousePos = QPoint(host.width() / 2, host.height() / 2);
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    auto paint = [&](imageCollection::lockedView &images) {
        paintContext context{
            host,    images, view,  QColor(120, 120, 120), 10, thumbnailCopies, overview, false,
            nullptr, 1.0,    mosaic};
        QPainter painter(&target);
        colorPainter(context).paint(painter);
    };
    // Each step as the view runs it: the change in one locked stretch, then the repaint in another.
    auto timed = [&](const std::function<void(imageCollection::lockedView &)> &step) {
        // The timer starts before the first lock, so waiting for the collection counts too. The
        // inner block releases that lock before the repaint takes its own.
        QElapsedTimer timer;
        timer.start();
        {
            imageCollection::lockedView images = collection.locked();
            step(images);
        }
        imageCollection::lockedView images = collection.locked();
        paint(images);
        return timer.nsecsElapsed() / 1e6;
    };
    {
        // An untimed paint comes first, so that view.drawn is asked for the pressed entry only
        // after the view has been painted.
        imageCollection::lockedView images = collection.locked();
        paint(images);
    }

    auto showDigest = [&]() {
        // Digests the picture of the last timed step, since nothing repaints target between that
        // step and this call.
        if (bDigest)
            out << "  digest " << drawingDigest(target, view) << "\n";
    };
    const QPoint press = view.mousePos;
    view.pressPos = press;
    view.pressEntry = view.drawn.entryAt(press);
    std::vector<double> sweep;
    for (int i = 1; i <= rounds; ++i) {
        sweep.push_back(timed([&](imageCollection::lockedView &images) {
            // The sweep always starts at the press and grows by 3 pixels across and 1 down each
            // round: round 10 ends 30 right and 10 below.
            selectionModel(images).markSweep(view.drawn, view.pressEntry, press,
                                             press + QPoint(3 * i, i), false);
        }));
    }
    {
        imageCollection::lockedView images = collection.locked();
        // Applying the sweep is left out of the timing, which covers only the marking and the
        // repaint.
        selectionModel(images).applySweep(false, Qt::NoModifier);
    }
    print(out, "sweep step", median(sweep));
    showDigest();

    std::vector<double> band;
    for (int i = 1; i <= rounds; ++i) {
        band.push_back(timed([&](imageCollection::lockedView &) {
            // Only the view state changes here; the entries under the band are selected once,
            // after the loop. In round 5 the band reaches 50 pixels to each side of the press and
            // 40 above and below.
            view.rubberBand = QRect(press - QPoint(10 * i, 8 * i), press + QPoint(10 * i, 8 * i));
        }));
    }
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel(images).applyRubberBand(view.drawn, view.rubberBand, false);
        view.clearRubberBand();
    }
    print(out, "band step", median(band));
    showDigest();

    std::vector<double> all;
    std::vector<double> inverted;
    for (int i = 0; i < rounds; ++i) {
        // The two alternate so that each invert starts from a full selection of the shown entries,
        // and not from its own previous result.
        all.push_back(timed(
            [](imageCollection::lockedView &images) { selectionModel(images).selectAllShown(); }));
        inverted.push_back(
            timed([](imageCollection::lockedView &images) { selectionModel(images).invert(); }));
    }
    showDigest();
    print(out, "select all", median(all));
    print(out, "invert", median(inverted));
}

void inputSteps::runHideAndResort(QTextStream &out)
{
    viewState view;
    overviewMap overview;
    view.mousePos = QPoint(host.width() / 2, host.height() / 2);
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    int hidden = 0;
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel selection(images);
        // Drops whatever selection earlier steps left, so that only the entries picked below are
        // hidden.
        selection.clear();
        // At most half the entries and never more than 50,000: 7 entries give 3, taken from
        // positions 0, 2 and 4 of the visible list.
        const int wanted = std::min(50000, images.entryCount() / 2);
        int i = 0;
        for (imageEntry &entry : images.visibleList()) {
            if (i++ % 2 == 0 && hidden < wanted) {
                selectionModel::select(entry);
                ++hidden;
            }
        }
        // select() is static and sees just the one entry, so the model has to count again after
        // the loop.
        selection.recount();
        // The drawings and the focus are carried across the rearrangement.
        paintContext context{
            host,    images, view,  QColor(120, 120, 120), 10, thumbnailCopies, overview, false,
            nullptr, 1.0,    mosaic};
        QPainter painter(&target);
        colorPainter(context).paint(painter);
        view.focusOn(view.drawn.entryAt(view.mousePos));
    }
    QElapsedTimer timer;
    timer.start();
    {
        imageCollection::lockedView images = collection.locked();
        collectionEdits edits(images, view);
        // Hiding comes first because moveHiddenOut() works on the entries already hidden. They are
        // not shown again afterwards.
        edits.hideSelected();
        edits.moveHiddenOut();
    }
    out << "hide and resort " << hidden << ": "
        << QString::number(timer.nsecsElapsed() / 1e6, 'f', 2) << " ms\n";
    out.flush();
}
