/*
 * Checks JPEG decoding at reduced scale and the guard that silences libtiff's process-wide message
 * handlers. The JPEG cases write a computed pattern to a shared temporary directory, open it, set
 * the output colour space, let chooseJpegScale pick a reduction and then decode or just inspect
 * the result. A reader ends either in closeJpeg or in decodeJpeg, which releases it even when it
 * throws. The TIFF cases put marker handlers in place first, then compare what libtiff holds while
 * guards live and after they end.
 */
#include "analysis/imageerror.h"
#include "analysis/imagev2.h"
#include "imageio/imageio.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdarg>
#include <thread>
#include <tiffio.h>
#include <utility>
#include <vector>

namespace {

// The colours depend on the coordinates alone, so a size gives the same picture on each run.
// Masking wraps the values at 256: pixel (40, 5) gets red 280 + 15 = 295, stored as 39, green 40 ^
// 5 = 45 and blue 200 / 64 = 3.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y * 3) & 0xFF, (x ^ y) & 0xFF, (x * y / 64) & 0xFF);
    }
    return image;
}

QString makeJpeg(const QTemporaryDir &dir, int width, int height, int quality = 90)
{
    // The name holds the size but not the quality, so a second call for the same size returns the
    // first file, whatever quality it asks for. Cases share these files and must not change them.
    const QString path = dir.filePath(QStringLiteral("%1x%2.jpg").arg(width).arg(height));
    if (!QFile::exists(path))
        pattern(width, height).save(path, "JPG", quality);
    return path;
}

int openFileCount()
{
    // Linux lists one link per open descriptor here. QDir::System keeps those whose link leads to
    // no regular file, such as pipes and sockets. Only the difference between two counts means
    // something.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// Everything after the module has given up; -1 when no error was thrown.
template <typename F> int errorCode(F f)
{
    try {
        f();
    } catch (const imageError &e) {
        return e.code();
    }
    return -1;
}

// Does nothing; its address is what counts. Being non-null, it tells restored handlers apart from
// ones switched off.
void noteTiffMessage(const char *, const char *, va_list) {}

// The handlers libtiff has in place, read without changing them.
std::pair<TIFFErrorHandler, TIFFErrorHandler> tiffHandlers()
{
    // libtiff hands out the present handler only as the return value of the setter, so null goes
    // in for a moment and the old one straight back. Other threads must not set handlers
    // meanwhile, or their change could be lost.
    const TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandler(warning);
    const TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandler(error);
    return {warning, error};
}

// Puts known handlers in place for one test and the previous ones back after it.
struct knownTiffHandlers
{
    // As a member initialiser this runs before the constructor body, so it saves the handlers
    // found and not noteTiffMessage.
    std::pair<TIFFErrorHandler, TIFFErrorHandler> previous = tiffHandlers();
    knownTiffHandlers()
    {
        TIFFSetWarningHandler(noteTiffMessage);
        TIFFSetErrorHandler(noteTiffMessage);
    }
    ~knownTiffHandlers()
    {
        TIFFSetWarningHandler(previous.first);
        TIFFSetErrorHandler(previous.second);
    }
};

} // namespace

// Qt Test runs the slots in the order declared, so tiffGuardCountsAcrossThreads has to stay ahead
// of the case that starts djpeg.
class tst_imageio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void tiffGuardCountsAcrossThreads();
    void scaleRule_data();
    void scaleRule();
    void oneEighthMatchesReferenceDecoder();
    void decodesIntoOwnedAndAdoptedTargets();
    void failures_data();
    void failures();
    void tiffGuardNests();

private:
    QTemporaryDir dir;
};

void tst_imageio::scaleRule_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<unsigned>("minSide");
    QTest::addColumn<bool>("bUsable");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<QSize>("output");

    QTest::newRow("4000x3000 at 1/8") << 4000 << 3000 << 8u << true << 8 << QSize(500, 375);
    // At 1/8 the long side would be 125, short of the 128 asked for, so 1/4 is expected; 750 / 4 =
    // 187.5 becomes 188 rows.
    QTest::newRow("1000x750 at 1/4, rounded up")
        << 1000 << 750 << 8u << true << 4 << QSize(250, 188);
    // 1/2 would leave a long side of 100, under 128. With a minimum side given, falling back to
    // full size counts as a refusal; the last row has the same picture accepted with minimum 0.
    QTest::newRow("200x150 too small to reduce") << 200 << 150 << 8u << false << 0 << QSize();
    QTest::newRow("100x80 needs no reduction") << 100 << 80 << 8u << true << 1 << QSize(100, 80);
    // 1/8 satisfies the long side with 375 but leaves 40 / 8 = 5 rows, fewer than the minimum of
    // 8.
    QTest::newRow("3000x40 keeps 10 rows at 1/4")
        << 3000 << 40 << 8u << true << 4 << QSize(750, 10);
    QTest::newRow("1000x12 too narrow") << 1000 << 12 << 8u << false << 0 << QSize();
    QTest::newRow("1024x1024 at 1/8") << 1024 << 1024 << 8u << true << 8 << QSize(128, 128);
    QTest::newRow("portrait 1500x2000 at 1/8")
        << 1500 << 2000 << 8u << true << 8 << QSize(188, 250);
    QTest::newRow("no minimum: 3000x40 at 1/8") << 3000 << 40 << 0u << true << 8 << QSize(375, 5);
    QTest::newRow("no minimum: 200x150 at 1/1") << 200 << 150 << 0u << true << 1 << QSize(200, 150);
}

void tst_imageio::scaleRule()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(unsigned, minSide);
    QFETCH(bool, bUsable);
    QFETCH(int, denominator);
    QFETCH(QSize, output);

    const QByteArray path = QFile::encodeName(makeJpeg(dir, width, height));
    JpegReader *reader = openJpeg(path.constData());
    QCOMPARE(int(reader->decompressor.image_width), width);
    QCOMPARE(int(reader->decompressor.image_height), height);
    reader->decompressor.out_color_space = JCS_RGB;
    const bool bResult = chooseJpegScale(reader, 128, minSide);
    // The results are copied out before closeJpeg and compared after it, since a failing QCOMPARE
    // returns at once and would leave the reader open.
    const int denom = int(reader->decompressor.scale_denom);
    const QSize size(int(reader->decompressor.output_width),
                     int(reader->decompressor.output_height));
    closeJpeg(reader);
    QCOMPARE(bResult, bUsable);
    if (bUsable) {
        QCOMPARE(denom, denominator);
        QCOMPARE(size, output);
    }
}

void tst_imageio::oneEighthMatchesReferenceDecoder()
{
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty())
        QSKIP("djpeg (libjpeg-turbo-progs) is not installed");
    const QString path = makeJpeg(dir, 1024, 1024);
    QProcess process;
    // These options match the reader settings below: -nosmooth goes with do_fancy_upsampling off
    // and -dct float with JDCT_FLOAT. If the two sides differ in one of them, equality pixel for
    // pixel can no longer be expected.
    process.start(djpeg,
                  {QStringLiteral("-scale"), QStringLiteral("1/8"), QStringLiteral("-nosmooth"),
                   QStringLiteral("-dct"), QStringLiteral("float"), QStringLiteral("-rgb"),
                   QStringLiteral("-pnm"), path});
    QVERIFY(process.waitForFinished());
    QImage reference;
    QVERIFY(reference.loadFromData(process.readAllStandardOutput(), "PPM"));
    QCOMPARE(reference.size(), QSize(128, 128));

    // The thumbnail layout: RGB32 memory, alpha filled, then B, G, R from the decoder.
    const QByteArray local = QFile::encodeName(path);
    JpegReader *reader = openJpeg(local.constData());
    reader->decompressor.out_color_space = JCS_RGB;
    reader->decompressor.do_fancy_upsampling = FALSE;
    reader->decompressor.do_block_smoothing = FALSE;
    reader->decompressor.dct_method = JDCT_FLOAT;
    QVERIFY(chooseJpegScale(reader, 128, 8));
    QImage image(128, 128, QImage::Format_RGB32);
    imagev2<unsigned char> target;
    // The target writes into the image's own memory, so the image must outlive it. 1024 / 8 = 128
    // gives rows of 512 bytes, which QImage stores without padding.
    adoptOpaqueBgrx(&target, 128, 128, image.bits());
    decodeJpeg(reader, &target);

    int differing = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if (image.pixel(x, y) != (reference.pixel(x, y) | 0xFF000000u))
                ++differing;
    QCOMPARE(differing, 0);
    QCOMPARE(qAlpha(image.pixel(77, 3)), 255);
}

void tst_imageio::decodesIntoOwnedAndAdoptedTargets()
{
    const QByteArray path = QFile::encodeName(makeJpeg(dir, 1000, 750));

    // Unallocated target: created with the output size, RGB, decoded in place.
    JpegReader *reader = openJpeg(path.constData());
    reader->decompressor.out_color_space = JCS_RGB;
    QVERIFY(chooseJpegScale(reader, 128, 8));
    imagev2<unsigned char> owned;
    decodeJpeg(reader, &owned);
    QVERIFY(owned.isCreated());
    QVERIFY(owned.storage() != nullptr); // its own, freed with it (the ASan build checks)
    QCOMPARE(owned.width(), 250u);
    QCOMPARE(owned.height(), 188u);
    QVERIFY(owned.isRgb());

    // A BGR target with a leading skip holds the same samples, reordered.
    reader = openJpeg(path.constData());
    reader->decompressor.out_color_space = JCS_RGB;
    QVERIFY(chooseJpegScale(reader, 128, 8));
    // Five bytes per pixel: skip, B, G, R, skip. The 0xAB filling shows whether the decoder
    // touches the skipped bytes.
    std::vector<unsigned char> memory(250 * 188 * 5, 0xAB);
    imagev2<unsigned char> skipped;
    skipped.create(250, 188, 5, 0, 0, 0, true, memory.data());
    skipped.setLeadingSkip(1);
    skipped.setTrailingSkip(1);
    skipped.setChannelLayout(imagev2<unsigned char>::Bgr);
    decodeJpeg(reader, &skipped);
    const unsigned char *rgb = owned.origin();
    for (std::size_t i = 0; i < 250u * 188u; ++i) {
        // For pixel 2, px starts at byte 10: bytes 11, 12 and 13 must equal rgb[8], rgb[7] and
        // rgb[6], while 10 and 14 still hold 0xAB.
        const unsigned char *px = memory.data() + i * 5;
        if (px[0] != 0xAB || px[1] != rgb[i * 3 + 2] || px[2] != rgb[i * 3 + 1] ||
            px[3] != rgb[i * 3] || px[4] != 0xAB)
            QFAIL(qPrintable(QStringLiteral("pixel %1 differs").arg(i)));
    }
}

void tst_imageio::failures_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("step");       // where the failure must show
    QTest::addColumn<int>("code");

    QFile sound(makeJpeg(dir, 400, 300));
    QVERIFY(sound.open(QIODevice::ReadOnly));
    const QByteArray jpeg = sound.readAll();
    // The second component asks for quantisation table 3, which is never
    // defined: the header reads fine, decoding fails at its start.
    QByteArray missingTable = jpeg;
    const int frame = jpeg.indexOf(QByteArray::fromHex("ffc0"));
    QVERIFY(frame > 0);
    // 2 bytes of marker, 2 of length, 1 of precision, 4 of height and width and 1 of component
    // count make 10. A component takes 3 bytes with its table number last, so the second one's is
    // at 10 + 3 + 2 = 15.
    missingTable[frame + 10 + 3 + 2] = 3;
    QByteArray badTables = jpeg;
    // Each table segment now reads as another frame header, which libjpeg rejects while still
    // reading the header, hence the open step.
    badTables.replace(QByteArray::fromHex("ffc4"),
                      QByteArray::fromHex("ffc1")); // no Huffman tables

    QTest::newRow("missing file") << QByteArray("<none>") << "open" << 35;
    QTest::newRow("empty file") << QByteArray() << "open" << 35;
    QTest::newRow("text") << QByteArray("just some words\n") << "open" << 35;
    QTest::newRow("header cut off") << jpeg.left(100) << "open" << 35;
    QTest::newRow("undefined quantisation table") << missingTable << "decode" << 35;
    QTest::newRow("Huffman tables replaced by frame markers") << badTables << "open" << 35;
    // The file is sound here: 400x300 is reduced by 1/2 to 200x150, which the 7x7 target made in
    // failures() does not match.
    QTest::newRow("decoder target of another size") << jpeg << "target" << 2;
    QTest::newRow("null target") << jpeg << "null target" << 2;
}

void tst_imageio::failures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, step);
    QFETCH(int, code);

    const QString path = dir.filePath(QStringLiteral("failure.jpg"));
    // The rows share one file name, so the file of the row before must go or the missing-file row
    // would find it.
    QFile::remove(path);
    if (content != "<none>") {
        // The inner scope closes the file, so its content is written out and its descriptor is
        // gone before the count is taken.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray local = QFile::encodeName(path);
    const int filesBefore = openFileCount();

    int got = -1;
    JpegReader *reader = nullptr;
    got = errorCode([&] { reader = openJpeg(local.constData()); });
    if (got < 0) {
        QVERIFY(step != QLatin1String("open"));
        reader->decompressor.out_color_space = JCS_RGB;
        got = errorCode([&] { chooseJpegScale(reader, 128, 8); });
        if (got >= 0) {
            closeJpeg(reader); // chooseJpegScale leaves the reader with its caller
        } else {
            imagev2<unsigned char> target;
            if (step == QLatin1String("target"))
                target.create(7, 7, 3);
            // decodeJpeg releases the reader on every path.
            got = errorCode([&] {
                decodeJpeg(reader, step == QLatin1String("null target") ? nullptr : &target);
            });
        }
    } else {
        QCOMPARE(step, QStringLiteral("open"));
    }
    // Still -1 if nothing threw, so a row passes only when its failure really shows.
    QCOMPARE(got, code);
    QCOMPARE(openFileCount(), filesBefore);

    QCOMPARE(errorCode([] { openJpeg(nullptr); }), 2);
    QCOMPARE(errorCode([] { chooseJpegScale(nullptr, 128, 8); }), 2);
    QCOMPARE(errorCode([] { setJpegScale(nullptr, 2); }), 2);
    JpegReader *scaled = openJpeg(QFile::encodeName(makeJpeg(dir, 64, 48)).constData());
    // A refused denominator must leave the reader usable: the same one then takes 4 and gives 64 /
    // 4 = 16 by 48 / 4 = 12.
    QCOMPARE(errorCode([&] { setJpegScale(scaled, 3); }), 2);
    setJpegScale(scaled, 4);
    QCOMPARE(QSize(int(scaled->decompressor.output_width), int(scaled->decompressor.output_height)),
             QSize(16, 12));
    closeJpeg(scaled);
    imagev2<unsigned char> unused;
    QCOMPARE(errorCode([&] { decodeJpeg(nullptr, &unused); }), 2);
    closeJpeg(nullptr);
}

// An inner guard's end leaves the handlers off while the outer one lives.
void tst_imageio::tiffGuardNests()
{
    const knownTiffHandlers known;
    using handlers = std::pair<TIFFErrorHandler, TIFFErrorHandler>;
    const handlers none{nullptr, nullptr}, noted{noteTiffMessage, noteTiffMessage};
    {
        TiffHandlerGuard outer;
        QVERIFY(tiffHandlers() == none);
        {
            TiffHandlerGuard inner;
            QVERIFY(tiffHandlers() == none);
        }
        QVERIFY(tiffHandlers() == none);
    }
    QVERIFY(tiffHandlers() == noted);
}

// Decode threads make guards at the same time: the count must not tear and the
// handlers in place before must be back once the last one ends. First of the
// cases: a thread checker refuses new threads once the reference decoder was
// started by fork.
void tst_imageio::tiffGuardCountsAcrossThreads()
{
    const knownTiffHandlers known;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                TiffHandlerGuard guard;
        });
    // tiffHandlers() itself swaps handlers, so it may run only once the threads are done.
    for (std::thread &thread : threads)
        thread.join();
    const std::pair<TIFFErrorHandler, TIFFErrorHandler> noted{noteTiffMessage, noteTiffMessage};
    QVERIFY(tiffHandlers() == noted);
    // The count is back at zero: the next guard turns the handlers off and back on.
    {
        TiffHandlerGuard guard;
        QVERIFY(tiffHandlers() == std::make_pair(TIFFErrorHandler(nullptr), TIFFErrorHandler(nullptr)));
    }
    QVERIFY(tiffHandlers() == noted);
}

QTEST_GUILESS_MAIN(tst_imageio)
#include "tst_imageio.moc"
