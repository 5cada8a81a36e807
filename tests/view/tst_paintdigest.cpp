/*
 * Paints synthetic thumbnails as a plane, a sphere or a name grid into an off-screen image and
 * compares the outcome with recorded digests. Each row paints twice, applies at most one kind of
 * change to the view or the collection and paints again, so state kept from earlier paints takes
 * part in the result. Last picture, drawing record, hit tests, seen cells and focus are packed
 * into one string that must equal the row's. A second test needs no recording: it paints a plane
 * and a sphere view in turn on one collection and compares the repaint with a fresh view.
 */
#include "finishedload.h"
#include "pipeline/imagecollection.h"
#include "view/collectionedits.h"
#include "view/colorpainter.h"
#include "view/entrymosaic.h"
#include "view/gridpainter.h"
#include "view/overviewmap.h"
#include "view/paintcontext.h"
#include "view/selectionmodel.h"
#include "view/spherepainter.h"
#include "view/thumbnaillevels.h"
#include "view/velumowidget.h"
#include "view/viewstate.h"
#include "viewtesthelpers.h"

#include <QCryptographicHash>
#include <QPainter>
#include <QWidget>
#include <QtTest>

#include <vector>

// The painters against digests of what one projection of every corner on one
// thread, a visit of every window cell and a drawing record found at each
// add give: the pixels, the recorded drawings, the entry hit at every fourth
// point, the cells seen for the overview and the count of visible cells must
// be exactly those, at the screen's edges, the sphere's rim, across the
// torus's seam and after zoom, resize, pans and changes of the marks and the lists.
class tst_paintDigest : public QObject
{
    Q_OBJECT

private slots:
    void drawsAsRecorded_data();
    void drawsAsRecorded();
    void keptCornersYieldToOtherViews_data();
    void keptCornersYieldToOtherViews();
};

namespace {

enum class surface { plane, sphere, grid };
// Applied between the second and the last paint. The values pass through the data table as int and
// are cast back in the test, so the type needs no registration with Qt's meta-type system.
enum class change {
    none,
    zoomIn,
    resize,
    moveCentre,
    pan,
    selectAll,
    invert,
    sweep,
    hideSome,
    resort,
    removeSome,
    fromGrid // the grid painter's pitch handed over: the recentring pass on the focus
};

// Everything about an entry follows from its index, so equal counts give equal scenes. Changing a
// size, a colour or a name here invalidates the recorded digests.
std::vector<imageEntry> entries(int count)
{
    std::vector<imageEntry> made(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        imageEntry &entry = made[std::size_t(i)];
        // Three shapes are mixed: multiples of 3 are upright, other multiples of 7 are wide, the
        // rest are 4:3. So 7 is wide, while 21 is upright because the first test wins.
        const QSize size =
            i % 3 == 0 ? QSize(96, 128) : (i % 7 == 0 ? QSize(128, 71) : QSize(128, 96));
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 37) % 360, 200, 60 + (i * 53) % 190));
        // The number is padded to five digits, img00007.jpg for 7, so that sorting by name gives
        // the index order up to 99999. No such file needs to exist, as the picture is handed over
        // below.
        entry.fileInfo =
            QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        entry.flags = imageEntry::flagLoaded;
        viewTest::giveThumbnail(entry, picture);
    }
    return made;
}

// Twelve hex digits are the first six bytes of the hash. The test cuts the pixel part out of the
// expected string by this length, so the two have to change together.
QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12);
}

// A small scene of the operations whose results vary between processors:
// smooth scaling and blending of translucent pixels. Its digest on the
// machine the painters' digests were recorded on.
bool rasterMatchesRecording()
{
    // A function-local static: the scene is painted on the first call and the answer reused for
    // all later rows.
    static const bool bMatches = [] {
        // The alpha runs from 90 to 148 across the image, so no pixel is opaque or fully clear and
        // every one has to be blended.
        QImage source(37, 23, QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 90 + (x + y) % 160));
        QImage scene(64, 48, QImage::Format_RGB32);
        scene.fill(QColor(30, 60, 90));
        QPainter painter(&scene);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The source is enlarged here from 37 x 23 to 58 x 41 and reduced below to 9 x 7, so
        // smooth scaling is exercised in both directions.
        painter.drawImage(QRect(3, 2, 58, 41), source);
        painter.drawImage(QRect(10, 10, 9, 7), source);
        // Painting has to be finished before the scan lines are read.
        painter.end();
        QByteArray bytes;
        for (int y = 0; y < scene.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(scene.constScanLine(y)), scene.width() * 4);
        return digestOf(bytes) == QByteArray("067c8de27fee");
    }();
    return bMatches;
}

// Each number takes eight bytes whatever its value, so neighbouring fields cannot run into each
// other: 1 followed by 23 differs from 12 followed by 3.
void addInt(QByteArray &bytes, qint64 value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// right() and bottom() are inclusive in QRect: a rectangle at 10 with width 5 adds 10 and 14.
void addRect(QByteArray &bytes, const QRect &rect)
{
    addInt(bytes, rect.left());
    addInt(bytes, rect.top());
    addInt(bytes, rect.right());
    addInt(bytes, rect.bottom());
}

} // namespace

void tst_paintDigest::drawsAsRecorded_data()
{
    QTest::addColumn<int>("drawnOn");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("centreShift"); // map cells from the middle
    QTest::addColumn<bool>("bMosaic");
    // The recorded state includes the two paints before the change, so a row is not the same as a
    // single paint of the changed view.
    QTest::addColumn<int>("changeBeforeLastPaint");
    QTest::addColumn<QByteArray>("digest");

    const QSize wide(240, 160);
    const QSize tall(150, 230);
    const QPointF middle(0, 0);
    const QPointF nearWrap(24.3, -17.6); // the map's seam crosses the screen
    // digest is one string of labelled parts in a fixed order. The test builds its own string in
    // the same layout, spaces included, and compares the two as a whole.
    auto row = [](const char *name, surface on, int count, QSize size, double zoom, QPointF shift,
                  bool bMosaic, change what, const char *digest) {
        QTest::newRow(name) << int(on) << count << size << zoom << shift << bMosaic << int(what)
                            << QByteArray(digest);
    };
    // This row and the next differ only in bMosaic and share one digest: drawing through the
    // mosaic must give exactly the pixels of drawing the pictures. The visible count of 2652 is
    // above the 2000 entries because it counts cells, not pictures.
    row("plane, all on screen", surface::plane, 2000, wide, 1.0, middle, true, change::none, "pixels 40a0bbda74e7 drawings 6f9981e47653 hits 818809e15b71 seen a3d38d00f67b visible 2652 focus 118,78");
    row("plane, all on screen, pictures", surface::plane, 2000, wide, 1.0, middle, false, change::none, "pixels 40a0bbda74e7 drawings 6f9981e47653 hits 818809e15b71 seen a3d38d00f67b visible 2652 focus 118,78");
    row("plane zoom 8, edges cut", surface::plane, 2000, wide, 8.0, QPointF(3.4, 2.7), true, change::none, "pixels 3b6787444856 drawings fecfcdd92a8e hits 15b5ed013c81 seen 2dbdd1f5b013 visible 70 focus 0,0");
    row("plane zoom 8, across the seam", surface::plane, 2000, wide, 8.0, nearWrap, true, change::none, "pixels 5fe96062483b drawings 16b393f1f495 hits b25d65e407b8 seen 616c9d53b417 visible 88 focus 0,0");
    row("plane zoom 3, tall, across the seam", surface::plane, 3000, tall, 3.0, nearWrap, true, change::none, "pixels ed125010088a drawings a1da968142b7 hits f0a4dba473b7 seen 8d242e51d5ca visible 748 focus 0,0");
    row("plane zoom 1.4, longer side wraps", surface::plane, 2000, wide, 1.4, QPointF(10.5, 0.3), true, change::none, "pixels 1ce37c7d7212 drawings 465534b3d59e hits 45225a429aa4 seen e90015142cb2 visible 1938 focus 0,0");
    row("plane zoom 12, few cells", surface::plane, 2000, wide, 12.0, QPointF(-7.2, 5.9), false, change::none, "pixels 48cda84a05ad drawings c274065a3596 hits b8ae954af2d4 seen 3c6826715adb visible 35 focus 109,65");
    row("plane, zoom in", surface::plane, 2000, wide, 2.0, QPointF(5.1, -3.3), true, change::zoomIn, "pixels 5c37576c057d drawings 2b8d87cae400 hits 97e055e56705 seen afc22e309d7d visible 384 focus 0,0");
    row("plane, resized", surface::plane, 2000, wide, 4.0, nearWrap, true, change::resize, "pixels 3857fdb374d0 drawings 01a23027e049 hits 10a6ed1f789f seen b09d6215d039 visible 364 focus 0,0");
    row("plane, centre moved", surface::plane, 2000, wide, 4.0, middle, true, change::moveCentre, "pixels 2a8a7350c692 drawings 090245e386dc hits f5a3362d79e3 seen 57375eb493f4 visible 280 focus 160,43");
    row("plane, panned", surface::plane, 2000, wide, 6.0, nearWrap, true, change::pan, "pixels e00a7e28b96b drawings 55898c0450af hits d24d4f3f3e7f seen b94c9d7a7348 visible 130 focus 0,0");
    // Selecting, inverting and sweeping alter the pixels alone: drawings, hits, seen cells and
    // focus are those of the unchanged first row.
    row("plane, select all", surface::plane, 2000, wide, 1.0, middle, true, change::selectAll, "pixels b346077e8b71 drawings 6f9981e47653 hits 818809e15b71 seen a3d38d00f67b visible 2652 focus 118,78");
    row("plane, invert", surface::plane, 2000, wide, 1.0, middle, true, change::invert, "pixels 8efb87dc426a drawings 6f9981e47653 hits 818809e15b71 seen a3d38d00f67b visible 2652 focus 118,78");
    row("plane, sweep", surface::plane, 2000, wide, 1.0, middle, true, change::sweep, "pixels 5261ce8bb4f3 drawings 6f9981e47653 hits 818809e15b71 seen a3d38d00f67b visible 2652 focus 118,78");
    // Hiding, and removing in the next row, also changes the drawings and the hits, while the seen
    // cells and their count stay as in the first row.
    row("plane, hide", surface::plane, 2000, wide, 1.0, middle, true, change::hideSome, "pixels 0a425e6200c3 drawings 96791c9817d5 hits c64cc756fb4a seen a3d38d00f67b visible 2652 focus 118,78");
    row("plane, files removed", surface::plane, 2000, wide, 1.0, middle, true, change::removeSome, "pixels bea250a4ab61 drawings 29c9d1215ae1 hits 0be401af873c seen a3d38d00f67b visible 2652 focus 118,78");
    row("sphere, whole disc", surface::sphere, 2000, wide, 1.0, middle, true, change::none, "pixels 53ea555b63be drawings 9e44aebe744b hits 26392268e7ab seen eb2f7e5451be visible 2305 focus 116,76");
    row("sphere, whole disc, pictures", surface::sphere, 2000, wide, 1.0, middle, false, change::none, "pixels 53ea555b63be drawings 9e44aebe744b hits 26392268e7ab seen eb2f7e5451be visible 2305 focus 116,76");
    row("sphere zoom 1.5, rim at the edges", surface::sphere, 5000, QSize(300, 200), 1.5, QPointF(2.2, -1.1), true, change::none, "pixels e0d601a3a9c5 drawings ceab01fdb961 hits bdb7cfb1ae21 seen 25f7cfab253b visible 2215 focus 142,95");
    row("sphere zoom 2.5, rim outside", surface::sphere, 5000, QSize(300, 200), 2.5, nearWrap, true, change::none, "pixels 5ab3ed62ac38 drawings 19a9ac0c0594 hits 4345687ec28c seen f46baecdaef1 visible 310 focus 136,84");
    row("sphere zoom 8", surface::sphere, 3000, wide, 8.0, QPointF(-4.4, 6.6), true, change::none, "pixels 2677b4c0acd7 drawings 16857490d80b hits 82d76e089523 seen a75a973185aa visible 24 focus 0,0");
    row("sphere zoom 8, tall", surface::sphere, 3000, tall, 8.0, nearWrap, false, change::none, "pixels 271a50f79102 drawings bfd076473de2 hits f072dd6e510e seen f42d5323d650 visible 24 focus 0,0");
    row("sphere zoom 8, 20,000", surface::sphere, 20000, QSize(400, 260), 8.0, nearWrap, true, change::pan, "pixels 7472a065bd71 drawings 06795ff0de22 hits 44991927916b seen 50cd99abaf0b visible 126 focus 200,152");
    row("plane zoom 5, 20,000", surface::plane, 20000, QSize(400, 260), 5.0, nearWrap, true, change::pan, "pixels 049d18cb6729 drawings 4e7b0f9bc6f9 hits 017dadcbb8aa seen 7cb79255d353 visible 1734 focus 206,147");
    row("sphere, zoom in", surface::sphere, 3000, wide, 1.5, middle, true, change::zoomIn, "pixels 0eec846c15d6 drawings b4f8f313bb82 hits 43babc0e6999 seen 62b8802e4035 visible 180 focus 152,72");
    row("sphere, resized", surface::sphere, 3000, wide, 3.0, nearWrap, true, change::resize, "pixels c65cd2393dc6 drawings 0a6eb8af6cb0 hits 31ca43abd4ac seen e928eb4d1bc6 visible 192 focus 0,0");
    row("sphere, centre moved", surface::sphere, 3000, wide, 3.0, middle, true, change::moveCentre, "pixels 018ecfcf516d drawings 77242b73c1a4 hits 429b0771de02 seen 184bcb307702 visible 140 focus 182,23");
    row("sphere, panned", surface::sphere, 3000, wide, 5.0, nearWrap, true, change::pan, "pixels a7ce0971dcda drawings 828ff376a3dc hits 77960ccf089d seen 5b30b8b35fca visible 54 focus 0,0");
    row("sphere, select all", surface::sphere, 3000, wide, 1.0, middle, true, change::selectAll, "pixels fc00d42db580 drawings c813d4a54e7d hits fc3c103d38c0 seen 495508e3ce5d visible 3395 focus 116,76");
    row("sphere, invert", surface::sphere, 3000, wide, 1.0, middle, true, change::invert, "pixels 8cf9590d8ca1 drawings c813d4a54e7d hits fc3c103d38c0 seen 495508e3ce5d visible 3395 focus 116,76");
    // The size and zoom are those of the first row, but after the pitch is handed over only 368
    // cells are visible instead of 2652, with the focus still at 118,78.
    row("plane, recentred from the grid", surface::plane, 2000, wide, 1.0, middle, true, change::fromGrid, "pixels 95db2ab9a3c5 drawings f66262a60e07 hits 89d8c192e364 seen e6b9b21bcec1 visible 368 focus 118,78");
    row("plane, 20,000, recentred from the grid", surface::plane, 20000, QSize(400, 260), 1.0, QPointF(0.5, 0.5), true, change::fromGrid, "pixels fc798d26e96e drawings b8d0b3f00770 hits a4d99a95313a seen 960bb0a964f2 visible 912 focus 199,129");
    row("sphere, recentred from the grid", surface::sphere, 2000, wide, 1.0, middle, true, change::fromGrid, "pixels 050e30ee6db0 drawings bf1d2fa74eee hits 843866f1a017 seen 9f7f8e34ee3d visible 71 focus 116,76");
    row("sphere, 20,000, whole disc", surface::sphere, 20000, QSize(400, 260), 1.0, nearWrap, true, change::pan, "pixels 0939492f3891 drawings de288f863d29 hits 905e78a0d64b seen 7a8c7fae8ccf visible 17819 focus 209,154");
    row("sphere, 20,000, whole disc, pictures", surface::sphere, 20000, QSize(400, 260), 1.0, nearWrap, false, change::none, "pixels 63fb229889db drawings e39958544443 hits 525321fc1402 seen a2a0e2bedb95 visible 17764 focus 198,127");
    row("sphere, 20,000, invert", surface::sphere, 20000, QSize(400, 260), 1.3, middle, true, change::invert, "pixels 5d9e2bdc293c drawings 535f75091d93 hits a9e2a9213364 seen d53493593f02 visible 13492 focus 0,0");
    row("plane, 20,000, all on screen, invert", surface::plane, 20000, QSize(400, 260), 1.0, nearWrap, true, change::invert, "pixels 667377ea3e61 drawings 98d628994a6d hits 61ee5e145dcf seen b5f65ceeaa96 visible 26406 focus 0,0");
    // The name grid rows expect a visible count of 0 and a focus of 0,0: drawing the grid leaves
    // these map values of the view alone.
    row("name grid, zoom 1", surface::grid, 2000, wide, 1.0, middle, true, change::none, "pixels 26cf93b5229b drawings a23bdeb49e55 hits 1c47a24103b5 seen da39a3ee5e6b visible 0 focus 0,0");
    row("name grid, zoom 6, invert", surface::grid, 2000, wide, 6.0, middle, true, change::invert, "pixels fbb55d0dbe86 drawings efd14a30b71a hits 86f97f55988f seen da39a3ee5e6b visible 0 focus 0,0");
    row("name grid, hide", surface::grid, 2000, wide, 1.0, middle, true, change::hideSome, "pixels 10688b4020c8 drawings 7c187761e109 hits 5c2a94fadb5a seen da39a3ee5e6b visible 0 focus 0,0");
    row("name grid, resort", surface::grid, 2000, wide, 1.0, middle, true, change::resort, "pixels b48dae9fa392 drawings 623e825ece6d hits 00d08a8e9f35 seen da39a3ee5e6b visible 0 focus 0,0");
    row("name grid, files removed", surface::grid, 2000, wide, 1.0, middle, true, change::removeSome, "pixels 9c5dbe4395b9 drawings 118663ce85c9 hits df8075b46e42 seen da39a3ee5e6b visible 0 focus 0,0");
}

void tst_paintDigest::drawsAsRecorded()
{
    QFETCH(int, drawnOn);
    QFETCH(int, count);
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(QPointF, centreShift);
    QFETCH(bool, bMosaic);
    QFETCH(int, changeBeforeLastPaint);
    QFETCH(QByteArray, digest);

    QWidget host;
    host.resize(size);
    imageCollection collection;
    // Spreads the entries evenly over the map. With a side of 50 and 2000 entries, entry 4 goes to
    // 4 * 2500 / 2000 = 5. As i stays below count, the result stays below side * side; the product
    // is formed in 64 bits because it grows with both the count and the map's area.
    viewTest::fillLoaded(collection, entries(count),
                         [count](int i, int side) { return int(qint64(i) * side * side / count); });
    thumbnailLevels copies;
    entryMosaic mosaic;
    viewState view;
    overviewMap overview;
    // Both zooms start out equal; change::zoomIn later alters view.zoom alone, so the last paint
    // finds them different.
    view.zoom = zoom;
    view.colorLastZoom = zoom;
    // Also the starting point of the sweep: for a window of 240 x 160 it is 80,80.
    view.mousePos = QPoint(size.width() / 3, size.height() / 2);
    QImage picture;
    // Each call starts from a new, cleared picture in the host's current size, so a resize takes
    // effect here and only the last paint reaches the pixel digest.
    auto paint = [&]() {
        picture = QImage(host.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(0);
        imageCollection::lockedView images = collection.locked();
        // The side is known only once the collection is filled, so the centre is set at the first
        // paint. With a side of 50, a shift of 24.3,-17.6 gives 49.3,7.4. Clearing the flag keeps
        // later paints from undoing a moved or panned centre.
        if (view.bResetColorView) {
            const int side = images.mapSide();
            view.colorCenter = QPointF(side * 0.5, side * 0.5) + centreShift;
            view.bResetColorView = false;
        }
        paintContext context{host,    images, view,    QColor(120, 120, 120), 10, copies, overview, false,
                             nullptr, 1.0,    bMosaic ? &mosaic : nullptr};
        QPainter painter(&picture);
        switch (surface(drawnOn)) {
        case surface::plane:
            colorPainter(context).paint(painter);
            break;
        case surface::sphere:
            spherePainter(context).paint(painter);
            break;
        case surface::grid:
            // The background is filled here for the grid only; the other two painters are called
            // on the cleared picture as it is.
            painter.fillRect(picture.rect(), context.backgroundColor);
            gridPainter(context).paint(painter, velumoWidget::sortByName);
            break;
        }
    };
    paint();
    // entryAt() reads the record made by the paint above, so a paint has to come first. The second
    // paint then repeats the same geometry with the focus set, before anything is changed.
    view.focusOn(view.drawn.entryAt(QPoint(size.width() / 2, size.height() / 2)));
    paint();

    switch (change(changeBeforeLastPaint)) {
    case change::none:
        break;
    case change::zoomIn:
        view.zoom *= 1.7;
        break;
    case change::resize:
        // The width grows and the height shrinks, 240 x 160 to 277 x 139, so kept values for
        // either direction no longer fit.
        host.resize(size.width() + 37, size.height() - 21);
        break;
    case change::moveCentre:
        view.colorCenter += QPointF(-3.7, 2.45);
        break;
    case change::pan:
        // The steps alternate between -3,5 and 7,5, adding up to 8,20 over the four. Each is
        // painted before the next is set, so one delta does not overwrite another unseen.
        for (int i = 0; i < 4; ++i) {
            view.dragDelta = QPointF(i % 2 ? 7 : -3, 5);
            paint();
        }
        break;
    // The braces end the locked view before the closing paint() asks for one of its own; the other
    // cases that lock the collection do the same.
    case change::selectAll: {
        imageCollection::lockedView images = collection.locked();
        selectionModel(images).selectAllShown();
        break;
    }
    // Marks the entries 0, 3, 6 and so on, then inverts, which leaves two of every three selected.
    case change::invert: {
        imageCollection::lockedView images = collection.locked();
        int i = 0;
        for (imageEntry &entry : images.visibleList())
            if (i++ % 3 == 0)
                selectionModel::select(entry);
        selectionModel(images).invert();
        break;
    }
    case change::sweep: {
        imageCollection::lockedView images = collection.locked();
        const QPoint press = view.mousePos;
        // Works on the record of the second paint, as the view has not been drawn since. The sweep
        // runs from the press to a point 12 pixels right and 3 down.
        selectionModel(images).markSweep(view.drawn, view.drawn.entryAt(press), press,
                                         press + QPoint(12, 3), false);
        break;
    }
    // Both cases select the entries 1, 5, 9 and so on, 500 out of 2000, and hide them; only resort
    // goes on to move the hidden ones out.
    case change::hideSome:
    case change::resort: {
        imageCollection::lockedView images = collection.locked();
        int i = 0;
        for (imageEntry &entry : images.visibleList())
            if (i++ % 4 == 1)
                selectionModel::select(entry);
        // select() is given nothing but the entry and so cannot keep the collection's count; it
        // has to be brought up to date before the edits use the selection.
        selectionModel(images).recount();
        collectionEdits edits(images, view);
        edits.hideSelected();
        if (change(changeBeforeLastPaint) == change::resort)
            edits.moveHiddenOut();
        break;
    }
    case change::fromGrid:
        view.gridPitch = 11.0;
        break;
    case change::removeSome: {
        imageCollection::lockedView images = collection.locked();
        int i = 0;
        for (imageEntry &entry : images.visibleList())
            if (i++ % 7 == 2)
                entry.flags |= imageEntry::flagRemoved;
        // Only the flag is set and the list keeps its length: the painters themselves have to
        // treat flagged entries differently.
        break;
    }
    }
    paint();

    QByteArray pixels;
    // Rows are added one by one with four bytes per pixel, so the digest does not depend on any
    // padding at the end of a scan line.
    for (int y = 0; y < picture.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(picture.constScanLine(y)), picture.width() * 4);
    QByteArray drawings;
    for (const drawnEntries::drawing &drawn : view.drawn.all()) {
        addInt(drawings, drawn.entry.index);
        // The generation is digested along with the index, so a step added before the last paint
        // that raises it changes the digest even if every rectangle stays the same.
        addInt(drawings, qint64(drawn.entry.generation));
        addRect(drawings, drawn.first);
        // The flag is written in both cases, so the data shows whether a second rectangle follows.
        // second is read only where bTwice holds.
        addInt(drawings, drawn.bTwice ? 1 : 0);
        if (drawn.bTwice)
            addRect(drawings, drawn.second);
    }
    QByteArray hits;
    // The grid starts two pixels outside the left and top edges, so misses are recorded too. For a
    // width of 240, x runs from -2 to 238 in 61 steps.
    for (int y = -2; y < host.height() + 2; y += 4)
        for (int x = -2; x < host.width() + 2; x += 4)
            addInt(hits, view.drawn.entryAt(QPoint(x, y)).index);
    const QByteArray seen(reinterpret_cast<const char *>(view.seenCells.constData()), view.seenCells.size());
    // The toolkit's raster code takes vector paths that differ between
    // processors in the last bit of blended and scaled pixels: on another
    // kind of processor than the one the digests were recorded on, only
    // the geometry is held to them.
    const QByteArray pixelDigest = rasterMatchesRecording() ? digestOf(pixels) : digest.mid(7, 12);
    const QByteArray painted = "pixels " + pixelDigest + " drawings " + digestOf(drawings) +
                               " hits " + digestOf(hits) + " seen " + digestOf(seen) + " visible " +
                               QByteArray::number(view.visibleCellCount) + " focus " +
                               QByteArray::number(view.focusScreenPos.x()) + "," +
                               QByteArray::number(view.focusScreenPos.y());
    // Guards against a row that draws next to nothing: a digest of an almost empty record would
    // say little about the painters.
    QVERIFY(view.drawn.all().size() > 10);
    QCOMPARE(painted, digest);
}

void tst_paintDigest::keptCornersYieldToOtherViews_data()
{
    QTest::addColumn<bool>("bSphereFirst");
    QTest::newRow("plane, the sphere between") << false;
    QTest::newRow("sphere, the plane between") << true;
}

// Two views over one collection share its work grids: a view repainting at
// its last geometry after the other projected must draw what a fresh view draws.
void tst_paintDigest::keptCornersYieldToOtherViews()
{
    QFETCH(bool, bSphereFirst);
    QWidget host;
    host.resize(240, 160);
    imageCollection collection;
    viewTest::fillLoaded(collection, entries(3000),
                         [](int i, int side) { return int(qint64(i) * side * side / 3000); });
    thumbnailLevels copies;
    overviewMap overview;
    // Unlike the paint step of the other test, this one takes the view as an argument, so several
    // views can share the collection, the thumbnail copies and the overview. The mosaic stays off.
    auto paint = [&](viewState &view, bool bSphere) {
        QImage picture(host.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(0);
        imageCollection::lockedView images = collection.locked();
        paintContext context{host,    images, view,    QColor(120, 120, 120), 10, copies, overview, false,
                             nullptr, 1.0,    nullptr};
        QPainter painter(&picture);
        if (bSphere)
            spherePainter(context).paint(painter);
        else
            colorPainter(context).paint(painter);
        return picture;
    };
    viewState first;
    viewState other;
    viewState fresh;
    // Equal zoom in all three views: first and fresh may differ only in their history, or the
    // comparison would prove nothing.
    for (viewState *view : {&first, &other, &fresh})
        view->zoom = 2.0;
    // The first view is painted twice so that it has already repeated its own geometry. The other
    // surface then projects over the same collection, and the third paint of first must not pick
    // up what that left behind.
    paint(first, bSphereFirst);
    paint(first, bSphereFirst);
    paint(other, !bSphereFirst);
    const QImage again = paint(first, bSphereFirst);
    // fresh is painted after again was taken, so its projection cannot help the repaint under
    // test.
    const QImage expected = paint(fresh, bSphereFirst);
    // Both images come from the same run, so the pixels are compared directly on any processor,
    // without the raster check.
    QCOMPARE(again, expected);
    // Equal pixels are not enough: the count, the seen cells and the number of drawings are read
    // by other code and must not be left over from the other view either.
    QCOMPARE(first.visibleCellCount, fresh.visibleCellCount);
    QCOMPARE(first.seenCells, fresh.seenCells);
    QCOMPARE(first.drawn.all().size(), fresh.drawn.all().size());
}

QTEST_MAIN(tst_paintDigest)
#include "tst_paintdigest.moc"
