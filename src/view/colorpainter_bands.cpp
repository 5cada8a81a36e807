#include "view/colorpainter.h"

#include "pipeline/imagecollection.h"
#include "view/entrymosaic.h"
#include "view/entrypainter.h"
#include "view/painthelpers.h"
#include "view/paintcontext.h"
#include "view/viewstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

// The cells of a projection that is no lattice, with the work shared: the
// helpers find each band's visible cells, their seen marks, which of their
// entries show and the pictures of the mosaic cells met before; this thread
// keeps to what must go in visiting order (the looks taken anew, the
// drawings recorded, the scaled pictures, the focus entry); helpers write
// the mosaic's pictures, each into rows of the layer of its own and in
// visiting order there, so every pixel ends as one thread would leave it.

namespace {
enum bandState : int { untaken, taken, found };

// A place in the cells of all bands, in visiting order.
struct cellPosition
{
    int band = 0;
    int index = 0;
    int ordinal = 0;
};

void waitFor(const std::atomic<int> &state, int value)
{
    for (int spins = 0; state.load(std::memory_order_acquire) != value; ++spins) {
        if (spins > 64)
            std::this_thread::yield();
    }
}
} // namespace

int colorPainter::paintSharedCells(QPainter &painter, const windowSpan &window, double fill)
{
    imageCollection::lockedView &images = context.images;
    viewState &view = context.view;
    const int mapSide = images.mapSide();
    entryMosaic *mosaic = context.mosaic;
    const QRgb markColour = painter.pen().color().rgba();
    if (mosaic) {
        mosaic->begin(context.widget.size());
        mosaic->holdCells(std::size_t(mapSide) * std::size_t(mapSide));
    }
    const imageEntry *focus = images.resolve(view.focusEntry);
    const quint64 generation = images.generation();
    const bandContext paint{window, fill, focus, generation, mosaic};

    constexpr int rowsPerBand = 8;
    const int rows = window.rowTo - window.rowFrom + 1;
    const int threads = paintHelpers::shared().threadCount();
    const int bandCount = std::clamp(rows / rowsPerBand, 1, 6 * threads);
    const bool bShared = bandCount > 1 && threads > 1;
    // Rows of the layer per stripe: enough that a stripe's share of the
    // pictures outweighs its walk over every cell.
    constexpr int fewestRowsPerStripe = 32;
    const int stripeCount =
        mosaic ? (bShared ? std::clamp(mosaic->height() / fewestRowsPerStripe, 1, threads) : 1) : 0;
    if (int(cellBands.size()) < bandCount)
        cellBands.resize(std::size_t(bandCount));
    std::unique_ptr<std::atomic<int>[]> states(new std::atomic<int>[std::size_t(bandCount)]);
    for (int band = 0; band < bandCount; ++band)
        states[std::size_t(band)].store(untaken, std::memory_order_relaxed);
    auto take = [&](int band) {
        int expected = untaken;
        return states[std::size_t(band)].compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
    };
    auto gather = [&](int band) {
        gatherBand(paint, window.rowFrom + rows * band / bandCount, window.rowFrom + rows * (band + 1) / bandCount - 1,
                   cellBands[std::size_t(band)]);
        states[std::size_t(band)].store(found, std::memory_order_release);
    };

    // The cells before `published` are final; a run's stripes stop at `end`.
    alignas(64) std::atomic<int> published{0};
    alignas(64) std::atomic<int> end{-1};
    struct alignas(64) stripe
    {
        entryMosaic::writtenArea area = entryMosaic::writtenArea::none();
    };
    std::vector<stripe> stripes(static_cast<std::size_t>(stripeCount));
    cellPosition runStart;
    auto writeStripe = [&](int index) {
        const int fromRow = mosaic->height() * index / stripeCount;
        const int toRow = mosaic->height() * (index + 1) / stripeCount - 1;
        entryMosaic::writtenArea &area = stripes[std::size_t(index)].area;
        cellPosition at = runStart;
        for (int spins = 0;; ++spins) {
            const int last = end.load(std::memory_order_acquire);
            const int limit = published.load(std::memory_order_acquire);
            while (at.ordinal < limit) {
                // A published cell lies in this band or a later one, every one of them found.
                const cellBand &band = cellBands[std::size_t(at.band)];
                const int size = int(band.cells.size());
                if (at.index >= size) {
                    ++at.band;
                    at.index = 0;
                    continue;
                }
                if (at.index == 0 && at.ordinal + size <= limit &&
                    (band.lowestRow > toRow || band.highestRow < fromRow)) {
                    at.ordinal += size;
                    at.index = size;
                    continue;
                }
                const shownCell &cell = band.cells[std::size_t(at.index)];
                if (cell.kind == cellKind::placed)
                    mosaic->write(cell.placed, cell.bMarked, markColour, fromRow, toRow, area);
                ++at.index;
                ++at.ordinal;
            }
            if (last >= 0 && at.ordinal >= last)
                return;
            if (spins > 64)
                std::this_thread::yield();
        }
    };

    // The ordered pass, up to the end or to the focus entry's mosaic cell.
    cellPosition next;
    auto pass = [&] {
        constexpr int publishEvery = 64;
        int sincePublished = 0;
        for (; next.band < bandCount; ++next.band, next.index = 0) {
            if (take(next.band))
                gather(next.band);
            waitFor(states[std::size_t(next.band)], found);
            cellBand &band = cellBands[std::size_t(next.band)];
            for (; next.index < int(band.cells.size()); ++next.index, ++next.ordinal) {
                shownCell &cell = band.cells[std::size_t(next.index)];
                switch (cell.kind) {
                case cellKind::focus:
                    published.store(next.ordinal, std::memory_order_release);
                    end.store(next.ordinal, std::memory_order_release);
                    return;
                case cellKind::mustLook:
                    cell.kind = mosaic->lookFor(context, cell.cell, cell.entry, cell.left, cell.top, cell.width,
                                                cell.height, cell.box, cell.placed) == entryMosaic::placing::placed
                                    ? cellKind::placed
                                    : cellKind::nothing;
                    if (cell.kind == cellKind::placed)
                        view.drawn.add(entryHandle{cell.placed.index, generation},
                                       QRect(cell.placed.x, cell.placed.y, cell.placed.width, cell.placed.height));
                    break;
                case cellKind::placed:
                    view.drawn.add(entryHandle{cell.placed.index, generation},
                                   QRect(cell.placed.x, cell.placed.y, cell.placed.width, cell.placed.height));
                    break;
                case cellKind::picture:
                    clipFor(painter, cell.entry != focus, cell.left, cell.top, cell.width, cell.height, cell.box);
                    entryPainter::paint(context, painter, cell.entry, cell.left, cell.top, cell.width, cell.height,
                                        cell.box);
                    break;
                case cellKind::nothing:
                    break;
                }
                if (++sincePublished == publishEvery) {
                    sincePublished = 0;
                    published.store(next.ordinal + 1, std::memory_order_release);
                }
            }
            published.store(next.ordinal, std::memory_order_release);
        }
        end.store(next.ordinal, std::memory_order_release);
    };

    auto mergeStripes = [&] {
        for (stripe &written : stripes) {
            mosaic->addWritten(written.area);
            written.area = entryMosaic::writtenArea::none();
        }
    };
    for (bool bFirstRun = true;; bFirstRun = false) {
        // The first run finds the bands as well.
        const int gathers = bFirstRun ? bandCount : 0;
        const std::function<void(int)> job = [&, gathers](int index) {
            if (index < gathers) {
                if (take(index))
                    gather(index);
            } else {
                writeStripe(index - gathers);
            }
        };
        if (bShared) {
            paintHelpers::shared().run(gathers + stripeCount, job, pass);
        } else {
            pass();
            for (int index = 0; index < gathers + stripeCount; ++index)
                job(index);
        }
        if (next.band >= bandCount)
            break;
        // The focus entry's drawing draws the layer first, and so what the
        // stripes wrote before it.
        mergeStripes();
        const shownCell &cell = cellBands[std::size_t(next.band)].cells[std::size_t(next.index)];
        clipFor(painter, false, 0, 0, 0, 0, 0);
        mosaic->paintShown(context, painter, cell.cell, cell.entry, cell.left, cell.top, cell.width, cell.height,
                           cell.box, markColour, cell.bMarked);
        ++next.index;
        ++next.ordinal;
        published.store(next.ordinal, std::memory_order_relaxed);
        end.store(-1, std::memory_order_relaxed);
        runStart = next;
    }
    if (mosaic)
        mergeStripes();
    int visible = 0;
    for (int band = 0; band < bandCount; ++band)
        visible += cellBands[std::size_t(band)].visible;
    clipFor(painter, false, 0, 0, 0, 0, 0);
    replaySeen(window, fill);
    if (mosaic)
        mosaic->finish(painter, openArea());
    return visible;
}
