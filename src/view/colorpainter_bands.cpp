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
// entries show and the pictures of the mosaic cells met before; the paint
// thread keeps to what must go in visiting order (the looks taken anew, the
// drawings recorded, the scaled pictures, the focus entry); helpers write
// the mosaic's pictures, each into rows of the layer of its own and in
// visiting order there, so every pixel ends as one thread would leave it.

namespace {
enum bandState : int { untaken, taken, found };

void waitFor(const std::atomic<int> &state, int value)
{
    for (int spins = 0; state.load(std::memory_order_acquire) != value; ++spins) {
        if (spins > 64)
            std::this_thread::yield();
    }
}
} // namespace

// One paint's shared cells. Runs until the end or the focus entry's mosaic
// cell, which is drawn between runs, after the layer is flushed.
class colorPainter::bandRun
{
public:
    bandRun(colorPainter &owner, QPainter &painter, const windowSpan &window, double fill);
    // Draws the cells; returns how many were visible.
    int paint();

private:
    // A place in the cells of all bands, in visiting order.
    struct cellPosition
    {
        int band = 0;
        int index = 0;
        int ordinal = 0;
    };
    struct alignas(64) stripe
    {
        entryMosaic::writtenArea area = entryMosaic::writtenArea::none();
    };

    bool take(int band);
    void gather(int band);
    // Helpers' work in a run: the bands (first run only), then the stripes.
    void runJob(int index, int gathers);
    // The paint thread's ordered pass, up to the end or to the focus entry's mosaic cell.
    void pass();
    void passCell(shownCell &cell);
    void recordPlaced(const shownCell &cell);
    // Writes the placed pictures of this run that reach the stripe's rows.
    void writeStripe(int index);
    void mergeStripes();
    void drawFocus();

    colorPainter &owner;
    QPainter &painter;
    paintContext &context;
    entryMosaic *const mosaic;
    const QRgb markColour;
    const imageEntry *const focus;
    const quint64 generation;
    const bandContext shared;
    const int rows;
    int bandCount = 1;
    bool bShared = false;
    int stripeCount = 0;
    std::unique_ptr<std::atomic<int>[]> states; // per band
    std::vector<stripe> stripes;
    // The cells before `published` are final; a run's stripes stop at `end`.
    alignas(64) std::atomic<int> published{0};
    alignas(64) std::atomic<int> end{-1};
    cellPosition runStart; // where this run's stripes begin
    cellPosition next; // the pass's place
};

colorPainter::bandRun::bandRun(colorPainter &owner, QPainter &painter, const windowSpan &window, double fill)
    : owner(owner), painter(painter), context(owner.context), mosaic(owner.context.mosaic),
      markColour(painter.pen().color().rgba()), focus(context.images.resolve(context.view.focusEntry)),
      generation(context.images.generation()), shared{window, fill, focus, generation, mosaic},
      rows(window.rowTo - window.rowFrom + 1)
{
    constexpr int rowsPerBand = 8;
    const int threads = paintHelpers::shared().threadCount();
    bandCount = std::clamp(rows / rowsPerBand, 1, 6 * threads);
    bShared = bandCount > 1 && threads > 1;
    // Rows of the layer per stripe: enough that a stripe's share of the
    // pictures outweighs its walk over every cell.
    constexpr int fewestRowsPerStripe = 32;
    if (mosaic) {
        const int mapSide = context.images.mapSide();
        mosaic->begin(context.widget.size());
        mosaic->holdCells(std::size_t(mapSide) * std::size_t(mapSide));
        stripeCount = bShared ? std::clamp(mosaic->height() / fewestRowsPerStripe, 1, threads) : 1;
    }
    stripes.resize(std::size_t(stripeCount));
    if (int(owner.cellBands.size()) < bandCount)
        owner.cellBands.resize(std::size_t(bandCount));
    states.reset(new std::atomic<int>[std::size_t(bandCount)]);
    for (int band = 0; band < bandCount; ++band)
        states[std::size_t(band)].store(untaken, std::memory_order_relaxed);
}

bool colorPainter::bandRun::take(int band)
{
    int expected = untaken;
    return states[std::size_t(band)].compare_exchange_strong(expected, taken, std::memory_order_acq_rel);
}

void colorPainter::bandRun::gather(int band)
{
    const int firstRow = shared.window.rowFrom;
    owner.gatherBand(shared, firstRow + rows * band / bandCount, firstRow + rows * (band + 1) / bandCount - 1,
                     owner.cellBands[std::size_t(band)]);
    states[std::size_t(band)].store(found, std::memory_order_release);
}

void colorPainter::bandRun::runJob(int index, int gathers)
{
    if (index >= gathers)
        writeStripe(index - gathers);
    else if (take(index))
        gather(index);
}

void colorPainter::bandRun::writeStripe(int index)
{
    const int fromRow = mosaic->height() * index / stripeCount;
    const int toRow = mosaic->height() * (index + 1) / stripeCount - 1;
    entryMosaic::writtenArea &area = stripes[std::size_t(index)].area;
    cellPosition at = runStart;
    for (int spins = 0;; ++spins) {
        const int last = end.load(std::memory_order_acquire);
        const int limit = published.load(std::memory_order_acquire);
        while (at.ordinal < limit) {
            // A published cell lies in this band or a later one, every one of them found.
            const cellBand &band = owner.cellBands[std::size_t(at.band)];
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
}

void colorPainter::bandRun::recordPlaced(const shownCell &cell)
{
    const entryMosaic::placedPicture &placed = cell.placed;
    context.view.drawn.add(entryHandle{placed.index, generation},
                           QRect(placed.x, placed.y, placed.width, placed.height));
}

void colorPainter::bandRun::passCell(shownCell &cell)
{
    switch (cell.kind) {
    case cellKind::mustLook:
        cell.kind = mosaic->lookFor(context, cell.cell, cell.entry, cell.left, cell.top, cell.width, cell.height,
                                    cell.box, cell.placed) == entryMosaic::placing::placed
                        ? cellKind::placed
                        : cellKind::nothing;
        if (cell.kind == cellKind::placed)
            recordPlaced(cell);
        break;
    case cellKind::placed:
        recordPlaced(cell);
        break;
    case cellKind::picture:
        owner.clipFor(painter, cell.entry != focus, cell.left, cell.top, cell.width, cell.height, cell.box);
        entryPainter::paint(context, painter, cell.entry, cell.left, cell.top, cell.width, cell.height, cell.box);
        break;
    case cellKind::focus:
    case cellKind::nothing:
        break;
    }
}

void colorPainter::bandRun::pass()
{
    // Published in steps, so the stripes' reads of the mark stay few.
    constexpr int publishEvery = 64;
    int sincePublished = 0;
    for (; next.band < bandCount; ++next.band, next.index = 0) {
        if (take(next.band))
            gather(next.band);
        waitFor(states[std::size_t(next.band)], found);
        cellBand &band = owner.cellBands[std::size_t(next.band)];
        for (; next.index < int(band.cells.size()); ++next.index, ++next.ordinal) {
            shownCell &cell = band.cells[std::size_t(next.index)];
            if (cell.kind == cellKind::focus) {
                published.store(next.ordinal, std::memory_order_release);
                end.store(next.ordinal, std::memory_order_release);
                return;
            }
            passCell(cell);
            if (++sincePublished == publishEvery) {
                sincePublished = 0;
                published.store(next.ordinal + 1, std::memory_order_release);
            }
        }
        published.store(next.ordinal, std::memory_order_release);
    }
    end.store(next.ordinal, std::memory_order_release);
}

void colorPainter::bandRun::mergeStripes()
{
    for (stripe &written : stripes) {
        mosaic->addWritten(written.area);
        written.area = entryMosaic::writtenArea::none();
    }
}

void colorPainter::bandRun::drawFocus()
{
    // The focus entry's drawing draws the layer first, what the stripes wrote before it included.
    mergeStripes();
    const shownCell &cell = owner.cellBands[std::size_t(next.band)].cells[std::size_t(next.index)];
    owner.clipFor(painter, false, 0, 0, 0, 0, 0);
    mosaic->paintShown(context, painter, cell.cell, cell.entry, cell.left, cell.top, cell.width, cell.height, cell.box,
                       markColour, cell.bMarked);
    ++next.index;
    ++next.ordinal;
    published.store(next.ordinal, std::memory_order_relaxed);
    end.store(-1, std::memory_order_relaxed);
    runStart = next;
}

int colorPainter::bandRun::paint()
{
    for (bool bFirstRun = true;; bFirstRun = false) {
        const int gathers = bFirstRun ? bandCount : 0;
        const std::function<void(int)> job = [this, gathers](int index) { runJob(index, gathers); };
        if (bShared) {
            paintHelpers::shared().run(gathers + stripeCount, job, [this] { pass(); });
        } else {
            pass();
            for (int index = 0; index < gathers + stripeCount; ++index)
                job(index);
        }
        if (next.band >= bandCount)
            break;
        drawFocus();
    }
    if (mosaic)
        mergeStripes();
    int visible = 0;
    for (int band = 0; band < bandCount; ++band)
        visible += owner.cellBands[std::size_t(band)].visible;
    return visible;
}

int colorPainter::paintSharedCells(QPainter &painter, const windowSpan &window, double fill)
{
    const int visible = bandRun(*this, painter, window, fill).paint();
    clipFor(painter, false, 0, 0, 0, 0, 0);
    replaySeen(window, fill);
    if (context.mosaic)
        context.mosaic->finish(painter, openArea());
    return visible;
}
