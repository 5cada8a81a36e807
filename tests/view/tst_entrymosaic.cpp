/*
 * Paints the same collection twice, once with every picture scaled and once with an entryMosaic,
 * and compares the results. The collection is filled with single-colour pictures, which makes any
 * pixel difference a fault of colour or place, not of scaling. A change of marks, hides or cells
 * comes between a first mosaic paint and the two compared ones, so anything the mosaic keeps from
 * before would show. Two smaller tests check the colours it works with, the mean of a picture and
 * the colour taken from an entry's features.
 */
#include "analysis/colorlayoutextractor.h"
#include "analysis/imagev2.h"
#include "finishedload.h"
#include "pipeline/imagecollection.h"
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

#include <QPainter>
#include <QWidget>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <vector>

// The mosaic that draws the small pictures of the colour map: against the
// same paint with every picture drawn scaled, it gives the same drawings
// for hit testing and the same pixels within a small tolerance, with the
// selection marks and the focus frame, and follows changes of marks,
// hides and cells at the next paint.
class tst_entryMosaic : public QObject
{
    Q_OBJECT

private slots:
    void matchesScaledPictures_data();
    void matchesScaledPictures();
    void meanColourOfPicture_data();
    void meanColourOfPicture();
    void colourFromFeatures_data();
    void colourFromFeatures();
};

namespace {

// What applyChange() does to the collection between the first mosaic paint and the compared
// paints. Both enums go through the data table as int and are cast back in the test.
enum class change { none, selectSome, hideSome, swapCells, pendingSweep };
enum class surface { plane, sphere, grid };

QImage solidPicture(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The features as the load computes them from the thumbnail.
void computeFeatures(imageEntry &entry)
{
    const QImage image = entry.thumbnail;
    imagev2<unsigned char> buffer;
    buffer.create(uint32_t(image.width()), uint32_t(image.height()), 4, 0, 0, 0, true,
                  const_cast<unsigned char *>(image.constBits()));
    // An RGB32 pixel takes four bytes, on little-endian machines blue, green and red and then one
    // without colour. This skip and the Bgr layout tell the extractor so.
    buffer.setTrailingSkip(1);
    buffer.setChannelLayout(imagev2<unsigned char>::Bgr);
    ColorLayoutExtractor extractor;
    extractor.setImage(&buffer);
    extractor.extract(entry.features, 4.0);
    entry.flags |= imageEntry::flagHasFeatures;
}

// Makes count loaded entries of three picture shapes. Multiples of 3 are upright, other multiples
// of 7 are wide and the rest are 128 by 96. So 7 gives 128 by 71, and 21 is upright because 3 is
// asked first.
std::vector<imageEntry> entries(int count, bool bFeatures)
{
    std::vector<imageEntry> made(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        imageEntry &entry = made[std::size_t(i)];
        const QSize size =
            i % 3 == 0 ? QSize(96, 128) : (i % 7 == 0 ? QSize(128, 71) : QSize(128, 96));
        // The steps give neighbours clearly different colours: entry 1 has hue 37 and value 113,
        // entry 10 has hue 10 and value 210. The value stays between 60 and 249, so no picture is
        // black.
        entry.thumbnail =
            solidPicture(size, QColor::fromHsv((i * 37) % 360, 200, 60 + (i * 53) % 190));
        // Padding the number to five digits makes the order by name the order by number, as in
        // img00007.jpg before img00010.jpg.
        entry.fileInfo =
            QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        entry.flags = imageEntry::flagLoaded;
        if (bFeatures)
            computeFeatures(entry);
        // computeFeatures() reads entry.thumbnail, so it has to run before the picture is taken
        // out here and handed over through giveThumbnail().
        const QImage picture = entry.thumbnail;
        entry.thumbnail = QImage();
        viewTest::giveThumbnail(entry, picture);
    }
    return made;
}

// What one paint leaves behind: the pixels, the rectangles for hit testing, and the entry under
// the middle of the picture.
struct painted
{
    QImage picture;
    std::vector<drawnEntries::drawing> drawings;
    entryHandle focus;
};

// Changes the entries in place under the collection's lock. Entries keep their positions in the
// list, and swapCells moves only the cells of the map.
void applyChange(imageCollection &collection, change what)
{
    imageCollection::lockedView images = collection.locked();
    int i = 0;
    switch (what) {
    case change::none:
        break;
    case change::selectSome:
        for (imageEntry &entry : images.visibleList())
            if (i++ % 3 == 0)
                selectionModel::select(entry);
        // The entries were selected one by one, so the count is brought into line afterwards.
        selectionModel(images).recount();
        break;
    case change::hideSome:
        // Hides entries 1, 5, 9 and so on by flag only, so they stay in the list as hidden in
        // place.
        for (imageEntry &entry : images.visibleList())
            if (i++ % 4 == 1)
                entry.flags |= imageEntry::flagHidden;
        break;
    case change::swapCells: {
        const int side = images.mapSide();
        // Swaps rows 0 and 1, 2 and 3, and so on. With an odd side the last row has no partner and
        // stays.
        for (int row = 0; row + 1 < side; row += 2)
            for (int column = 0; column < side; ++column)
                std::swap(images.positionAt(column, row), images.positionAt(column, row + 1));
        break;
    }
    case change::pendingSweep:
        for (imageEntry &entry : images.visibleList()) {
            // Entries 0, 5, 10 get a pending select, and 1, 6, 11 are selected with a pending
            // deselect. The counter goes up in the second condition only, so both see the same
            // number.
            if (i % 5 == 0)
                entry.flags |= imageEntry::flagPendingSelect;
            if (i++ % 5 == 1)
                entry.flags |= imageEntry::flagSelected | imageEntry::flagPendingDeselect;
        }
        break;
    }
}

} // namespace

// Each row sets the painter, the number of entries, the widget size and zoom, the change and the
// source of the colours. A sphere row with a zoom above 1 must also draw some pictures too large
// for the mosaic, which the test checks at its end.
void tst_entryMosaic::matchesScaledPictures_data()
{
    QTest::addColumn<int>("drawnOn");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("changeAfterFirstPaint");
    QTest::addColumn<bool>("bFeatures"); // the colours from the features, else from the pictures
    QTest::newRow("plane, 2,000 at 3 px")
        << int(surface::plane) << 2000 << QSize(240, 160) << 1.0 << int(change::none) << false;
    QTest::newRow("plane, 4,000 at 2 px")
        << int(surface::plane) << 4000 << QSize(180, 160) << 1.0 << int(change::none) << false;
    QTest::newRow("plane, tall widget")
        << int(surface::plane) << 2000 << QSize(160, 240) << 1.0 << int(change::none) << false;
    QTest::newRow("plane, zoomed to 5 px")
        << int(surface::plane) << 2000 << QSize(240, 160) << 1.9 << int(change::none) << false;
    QTest::newRow("sphere, 2,000")
        << int(surface::sphere) << 2000 << QSize(240, 160) << 1.0 << int(change::none) << false;
    QTest::newRow("sphere zoomed, mixed sizes")
        << int(surface::sphere) << 5000 << QSize(300, 200) << 1.5 << int(change::none) << false;
    QTest::newRow("plane, some selected") << int(surface::plane) << 2000 << QSize(240, 160) << 1.0
                                          << int(change::selectSome) << false;
    QTest::newRow("sphere, some selected") << int(surface::sphere) << 2000 << QSize(240, 160) << 1.0
                                           << int(change::selectSome) << false;
    QTest::newRow("plane, sweep marks") << int(surface::plane) << 2000 << QSize(240, 160) << 1.0
                                        << int(change::pendingSweep) << false;
    QTest::newRow("plane, some hidden")
        << int(surface::plane) << 2000 << QSize(240, 160) << 1.0 << int(change::hideSome) << false;
    QTest::newRow("name grid, 2,000 at 4 px")
        << int(surface::grid) << 2000 << QSize(240, 160) << 1.0 << int(change::none) << false;
    QTest::newRow("name grid, some selected")
        << int(surface::grid) << 2000 << QSize(240, 160) << 1.0 << int(change::selectSome) << false;
    QTest::newRow("name grid, some hidden")
        << int(surface::grid) << 3000 << QSize(240, 160) << 1.0 << int(change::hideSome) << false;
    QTest::newRow("plane, colours from features")
        << int(surface::plane) << 2000 << QSize(240, 160) << 1.0 << int(change::selectSome) << true;
    QTest::newRow("sphere, colours from features")
        << int(surface::sphere) << 5000 << QSize(300, 200) << 1.5 << int(change::none) << true;
    QTest::newRow("plane, cells moved")
        << int(surface::plane) << 2000 << QSize(240, 160) << 1.0 << int(change::swapCells) << false;
}

// The scaled paint is the reference. The mosaic paint must match it first in drawings, then in
// hits and last in pixels.
void tst_entryMosaic::matchesScaledPictures()
{
    QFETCH(int, drawnOn);
    const bool bSphere = surface(drawnOn) == surface::sphere;
    QFETCH(int, count);
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(int, changeAfterFirstPaint);
    QFETCH(bool, bFeatures);

    QWidget host;
    host.resize(size);
    imageCollection collection;
    // Spreads the entries evenly over the side * side cells. With 2000 entries and a side of 50,
    // entry 4 goes to cell 5 and entry 1999 to cell 2498. No two share a cell as long as there are
    // at least as many cells as entries. The 64-bit product leaves room for larger numbers.
    viewTest::fillLoaded(collection, entries(count, bFeatures),
                         [count](int i, int side) { return int(qint64(i) * side * side / count); });
    thumbnailLevels copies;
    entryMosaic mosaic;

    // Each call has its own viewState and overviewMap, so only the collection, the thumbnail
    // copies and the mosaic live on from one paint to the next. A null mosaic means that every
    // picture is drawn scaled.
    auto paint = [&](entryMosaic *withMosaic, entryHandle focus) {
        viewState view;
        overviewMap overview;
        view.zoom = zoom;
        view.mousePos = QPoint(size.width() / 2, size.height() / 2);
        view.focusOn(focus);
        painted result;
        result.picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        imageCollection::lockedView images = collection.locked();
        paintContext context{host,    images, view,      QColor(120, 120, 120),
                             10,      copies, overview,  false,
                             nullptr, 1.0,    withMosaic};
        QPainter painter(&result.picture);
        if (bSphere) {
            spherePainter(context).paint(painter);
        } else if (surface(drawnOn) == surface::grid) {
            // A new QImage has undefined pixels. Without this fill, those that no grid cell covers
            // could differ between the two paints.
            painter.fillRect(result.picture.rect(), context.backgroundColor);
            gridPainter(context).paint(painter, velumoWidget::sortByName);
        } else {
            colorPainter(context).paint(painter);
        }
        // Copied out, as the viewState ends with this call.
        result.drawings = view.drawn.all();
        result.focus = view.drawn.entryAt(view.mousePos);
        return result;
    };

    // A first paint fills the mosaic's looks; the change must show in the next.
    const entryHandle focus = paint(nullptr, entryHandle()).focus;
    // The result is not used. The same mosaic object goes into the compared paint below, where a
    // look it failed to renew would give differing pixels.
    paint(&mosaic, focus);
    applyChange(collection, change(changeAfterFirstPaint));

    // Both compared paints come after the change and get the same focus, so its frame has to
    // appear in both pictures.
    const painted scaled = paint(nullptr, focus);
    const painted mosaicked = paint(&mosaic, focus);
    // Keeps the comparisons below from passing on an almost empty paint.
    QVERIFY(scaled.drawings.size() > 200);

    // The same drawings, so hit testing gives the same entries.
    QCOMPARE(mosaicked.drawings.size(), scaled.drawings.size());
    // The two paints may record their drawings in different order, so both lists are put back into
    // a drawnEntries and compared by entry.
    drawnEntries fromMosaic;
    drawnEntries fromScaled;
    for (const drawnEntries::drawing &drawing : mosaicked.drawings) {
        fromMosaic.add(drawing.entry, drawing.first);
        if (drawing.bTwice)
            fromMosaic.add(drawing.entry, drawing.second);
    }
    for (const drawnEntries::drawing &drawing : scaled.drawings) {
        fromScaled.add(drawing.entry, drawing.first);
        if (drawing.bTwice)
            fromScaled.add(drawing.entry, drawing.second);
        const drawnEntries::drawing *same = fromMosaic.find(drawing.entry);
        QVERIFY(same);
        QCOMPARE(same->first, drawing.first);
        QCOMPARE(same->bTwice, drawing.bTwice);
        if (drawing.bTwice)
            QCOMPARE(same->second, drawing.second);
    }
    // Every third point in both directions is compared, background included, where both must give
    // a null handle.
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 3)
            QCOMPARE(fromMosaic.entryAt(QPoint(x, y)), fromScaled.entryAt(QPoint(x, y)));

    // The same pixels: solid pictures scale to their own colour, so only the
    // rounding of a mean (or of the features' whole numbers) may differ.
    int differing = 0;
    int marked = 0;
    // The selection mark has a fixed light grey on the sphere and the palette's text colour on the
    // plane and the grid.
    const QRgb markColour =
        bSphere ? qRgb(248, 248, 248) : host.palette().color(QPalette::WindowText).rgb();
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = scaled.picture.pixel(x, y);
            const QRgb b = mosaicked.picture.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                std::abs(qBlue(a) - qBlue(b)) > 2) {
                // Where a small cell meets a large one on the sphere, the
                // small one's mark may lie over the large one's edge.
                const bool bMark = (a & 0xffffff) == (markColour & 0xffffff) ||
                                   (b & 0xffffff) == (markColour & 0xffffff);
                if (!bSphere || !bMark)
                    ++differing;
            }
            // Counts the mark's colour in the mosaic picture over all pixels, whether they differ
            // or not.
            marked += (b & 0xffffff) == (markColour & 0xffffff) ? 1 : 0;
        }
    }
    QCOMPARE(differing, 0);
    // About a third of the entries are selected, so this asks for more than one mark pixel per
    // selected drawing on average. With 2000 drawings there must be more than 666.
    if (change(changeAfterFirstPaint) == change::selectSome)
        QVERIFY(marked > int(scaled.drawings.size()) / 3);
    // Some drawings come from the mosaic, and in the mixed rows some do not.
    int small = 0;
    // Sorts the drawings by the longer side of their first rectangle. Those up to largestBox are
    // the ones the mosaic may draw.
    for (const drawnEntries::drawing &drawing : scaled.drawings)
        small += std::max(drawing.first.width(), drawing.first.height()) <= entryMosaic::largestBox
                     ? 1
                     : 0;
    QVERIFY(small > 0);
    if (bSphere && zoom > 1)
        QVERIFY(small < int(scaled.drawings.size()));
}

void tst_entryMosaic::meanColourOfPicture_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<uint>("mean");
    QTest::newRow("solid") << solidPicture(QSize(16, 12), QColor(10, 200, 30))
                           << uint(qRgb(10, 200, 30));
    // The upper row is (255, 101, 0) and the lower one black. The means 127.5 and 50.5 are rounded
    // up to 128 and 51.
    QImage halves = solidPicture(QSize(4, 2), Qt::black);
    for (int x = 0; x < 4; ++x)
        halves.setPixel(x, 0, qRgb(255, 101, 0));
    QTest::newRow("two halves, rounded") << halves << uint(qRgb(128, 51, 0));
    // An opaque red pixel next to a fully transparent one: red and alpha both have the mean 127.5,
    // so both become 128. The expected value is premultiplied.
    QImage translucent(2, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(255, 0, 0, 255));
    translucent.setPixel(1, 0, qRgba(0, 0, 0, 0));
    QTest::newRow("half transparent, premultiplied") << translucent << uint(qRgba(128, 0, 0, 128));
    QTest::newRow("null") << QImage() << uint(0);
}

void tst_entryMosaic::meanColourOfPicture()
{
    QFETCH(QImage, picture);
    QFETCH(uint, mean);
    QCOMPARE(uint(entryMosaic::meanColour(picture)), mean);
}

// Greys, both ends of the range and strong colours, as the features hold whole numbers and
// rounding may shift each channel.
void tst_entryMosaic::colourFromFeatures_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("grey") << QColor(120, 120, 120);
    QTest::newRow("black") << QColor(0, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("saturated red") << QColor(255, 0, 0);
    QTest::newRow("saturated blue") << QColor(0, 0, 255);
    QTest::newRow("olive") << QColor(128, 128, 0);
    QTest::newRow("sky") << QColor(90, 170, 230);
}

// Takes a single-colour picture to features and back to a colour. Each channel may be off by 1 at
// most and the result must be opaque.
void tst_entryMosaic::colourFromFeatures()
{
    QFETCH(QColor, colour);
    imageEntry entry;
    entry.thumbnail = solidPicture(QSize(128, 96), colour);
    computeFeatures(entry);
    // With the picture gone, the colour can come from the features alone.
    entry.thumbnail = QImage();
    const QRgb mean = entryMosaic::featureColour(entry.features);
    QVERIFY2(std::abs(qRed(mean) - colour.red()) <= 1 &&
                 std::abs(qGreen(mean) - colour.green()) <= 1 &&
                 std::abs(qBlue(mean) - colour.blue()) <= 1 && qAlpha(mean) == 255,
             qPrintable(QColor(mean).name()));
}

QTEST_MAIN(tst_entryMosaic)
#include "tst_entrymosaic.moc"
