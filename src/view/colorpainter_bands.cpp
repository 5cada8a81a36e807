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
// drawings recorded, the scaled pictures, the focus entry); then helpers
// write the mosaic's pictures, each into rows of the layer of its own and in
// visiting order there, so every pixel ends as one thread would leave it.
// Nothing waits on a thread that may be held up but the paint thread on a
// band it has not found yet: threads that spin for each other lose their
// processors on a busy machine.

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

// One paint's shared cells. The pass runs until the end or the focus
// entry's mosaic cell, which is drawn after the layer is flushed; the
// stripes then write what the pass reached.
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
    };
    struct alignas(64) stripe
    {
        entryMosaic::writtenArea area = entryMosaic::writtenArea::none();
    };

    bool take(int band);
    void gather(int band);
    // The paint thread's ordered pass, up to the end or to the focus entry's mosaic cell.
    void pass();
    void passCell(shownCell &cell);
    void recordPlaced(const shownCell &cell);
    // Writes the placed pictures from runStart to next that reach the stripe's rows.
    void writeStripe(int index);
    void writeStripes();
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
    cellPosition runStart; // where the stripes begin
    cellPosition next; // the pass's place, where the stripes end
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

void colorPainter::bandRun::writeStripe(int index)
{
    const int fromRow = mosaic->height() * index / stripeCount;
    const int toRow = mosaic->height() * (index + 1) / stripeCount - 1;
    entryMosaic::writtenArea &area = stripes[std::size_t(index)].area;
    for (int band = runStart.band; band <= next.band && band < bandCount; ++band) {
        const cellBand &cells = owner.cellBands[std::size_t(band)];
        if (cells.lowestRow > toRow || cells.highestRow < fromRow)
            continue;
        const std::size_t from = band == runStart.band ? std::size_t(runStart.index) : 0;
        const std::size_t to = band == next.band ? std::size_t(next.index) : cells.cells.size();
        for (std::size_t i = from; i < to; ++i) {
            const shownCell &cell = cells.cells[i];
            if (cell.kind == cellKind::placed)
                mosaic->write(cell.placed, cell.bMarked, markColour, fromRow, toRow, area);
        }
    }
}

void colorPainter::bandRun::writeStripes()
{
    if (!mosaic)
        return;
    if (bShared)
        paintHelpers::shared().run(stripeCount, [this](int index) { writeStripe(index); });
    else
        for (int index = 0; index < stripeCount; ++index)
            writeStripe(index);
    for (stripe &written : stripes) {
        mosaic->addWritten(written.area);
        written.area = entryMosaic::writtenArea::none();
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
    for (; next.band < bandCount; ++next.band, next.index = 0) {
        if (take(next.band))
            gather(next.band);
        waitFor(states[std::size_t(next.band)], found);
        cellBand &band = owner.cellBands[std::size_t(next.band)];
        for (; next.index < int(band.cells.size()); ++next.index) {
            shownCell &cell = band.cells[std::size_t(next.index)];
            if (cell.kind == cellKind::focus)
                return;
            passCell(cell);
        }
    }
}

void colorPainter::bandRun::drawFocus()
{
    // The focus entry's drawing draws the layer first, with what came before it.
    const shownCell &cell = owner.cellBands[std::size_t(next.band)].cells[std::size_t(next.index)];
    owner.clipFor(painter, false, 0, 0, 0, 0, 0);
    mosaic->paintShown(context, painter, cell.cell, cell.entry, cell.left, cell.top, cell.width, cell.height, cell.box,
                       markColour, cell.bMarked);
    ++next.index;
    runStart = next;
}

int colorPainter::bandRun::paint()
{
    // The bands are found in the first pass; a pass taken up again after the
    // focus entry finds them there.
    if (bShared)
        paintHelpers::shared().run(
            bandCount,
            [this](int band) {
                if (take(band))
                    gather(band);
            },
            [this] { pass(); });
    else
        pass();
    for (;;) {
        writeStripes();
        if (next.band >= bandCount)
            break;
        drawFocus();
        pass();
    }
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
