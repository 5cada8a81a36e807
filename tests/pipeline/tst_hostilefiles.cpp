// Files made to hurt a reader: decompression bombs, endless scans, a FIFO
// behind an image name. Each must end as a load failure, within the memory
// cap, promptly, and without a word on the terminal.

#include "hostilejpeg.h"

#include "imageio/imageio.h"
#include "pipeline/imagecollection.h"
#include "pipeline/imageentry.h"
#include "imageio/imagefiledevice.h"
#include "pipeline/thumbnaildecoder.h"
#include "pipeline/signalrelay.h"
#include "pipeline/velumoworker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

// Typed as std::size_t, so a product such as 64 * megabyte is computed in that type and not in
// int.
constexpr std::size_t megabyte = 1024 * 1024;

using hostileJpeg::progressiveJpeg;
using hostileJpeg::singleComponentScansJpeg;
using hostileJpeg::withClaimedSize;
using hostileJpeg::withScans;

// The checks return only from this helper. After a failed write the test is marked as failed, but
// its caller goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Linux counts ru_maxrss in kilobytes, and the mark never falls. The tests therefore take it
// before and after a decode and judge only the growth.
qint64 peakResidentKb()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The second field of statm is the resident set in pages: 2,000 pages of 4,096 bytes give
// 8,192,000. Unlike the peak this value can fall again. It is 0 when the file can't be opened or
// has too few fields.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// What the load job does with a file: JPEG names try the JPEG decoder first.
bool decodesLikeLoadJob(const QString &path, const std::function<bool()> &abortCheck = {})
{
    imageEntry entry;
    // Lower case makes a name such as PHOTO.JPG take the JPEG branch too.
    const QString lower = path.toLower();
    if ((lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) &&
        thumbnailDecoder::decodeJpegThumbnail(path, &entry, 128, abortCheck))
        return true;
    // Reached for other names and also when the JPEG decoder gave up, so a hostile .jpg must be
    // refused by both decoders before this returns false.
    return thumbnailDecoder::decodeThumbnail(path, &entry, 128, abortCheck);
}

// Everything written to the standard error stream while f runs.
QByteArray standardErrorOf(const std::function<void()> &f)
{
    // Text still buffered from before f must go to the real stream, or it would be counted as
    // output of f.
    std::fflush(stderr);
    // The duplicate keeps the original stream open while descriptor 2 points at the capture file.
    const int saved = dup(STDERR_FILENO);
    QTemporaryFile capture;
    if (saved < 0 || !capture.open())
        return "cannot capture";
    dup2(capture.handle(), STDERR_FILENO);
    f();
    // Flushed before the descriptor is restored. Otherwise buffered text of f would reach the
    // terminal and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its file offset with the capture, so after output the
    // offset stands at the end and reading must go back to the start.
    capture.seek(0);
    return capture.readAll();
}

// A collection and its worker, the worker's closing signals queued as the
// sorting view gets them.
struct Session
{
    // Members are built in this order and destroyed in reverse. The collection exists before the
    // worker that is given it, and outlives it.
    imageCollection collection;
    signalRelay relay; // before the worker, which is gone before it
    velumoWorker worker;
    // Names of the signals in the order in which the posted functions ran. Nothing removes a name
    // again.
    QStringList events;

    explicit Session(const QString &cacheRoot) : worker(collection, cacheRoot)
    {
        // The direct connection runs the outer lambda in the emitting thread, where it only posts;
        // the posted function is what changes events. The capture name = name is needed because a
        // C++17 lambda can't capture a structured binding itself.
        for (auto [signal, name] :
             {std::pair{&velumoWorker::loadingThumbsDBCompleted, "tableRead"},
              std::pair{&velumoWorker::loadAborted, "loadAborted"},
              std::pair{&velumoWorker::loadCompleted, "loadCompleted"}})
            QObject::connect(&worker, signal, &relay, [this, name = name] {
                relay.post([this, name] { events << QLatin1String(name); });
            }, Qt::DirectConnection);
    }

    // qWaitFor processes events while it polls, which lets queued work run. A name that has
    // already arrived ends the wait at once; the timeout is in milliseconds.
    bool waitFor(const char *name, int timeout = 60000)
    {
        return QTest::qWaitFor([&] { return events.contains(QLatin1String(name)); }, timeout);
    }

    // File name -> load failed.
    QMap<QString, bool> failures()
    {
        // The view is held for the whole loop, so the list can't be changed through another view
        // while it is walked.
        imageCollection::lockedView images = collection.locked();
        QMap<QString, bool> result;
        for (const imageEntry &entry : images.visibleList())
            result.insert(entry.fileInfo.fileName(), entry.flags & imageEntry::flagLoadFailed);
        return result;
    }
};

} // namespace

// Qt Test runs initTestCase once, then each test once for every row of its _data function, with
// cleanup after every row. The JPEG limits outlast a single row, hence the saved defaults.
class tst_hostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void decodesWithinLimits_data();
    void decodesWithinLimits();
    void bombsLoadAsFailures();
    void abortInsideADecode_data();
    void abortInsideADecode();
    void abortDuringLoad_data();
    void abortDuringLoad();
    void fifoBehindAJpegName();
    void corruptJpegsPrintNothing_data();
    void corruptJpegsPrintNothing();
    void onlyTheJpegReaderIsSilenced();

private:
    QString folder(const QString &name);
    QTemporaryDir dir;
    std::size_t defaultMemoryLimit = 0;
    int defaultScanLimit = 0;
};

void tst_hostileFiles::initTestCase()
{
    QVERIFY(dir.isValid());
    // Read before any test changes a limit, since cleanup puts these values back.
    defaultMemoryLimit = jpegMemoryLimit();
    defaultScanLimit = jpegScanLimit();
    // As at start-up: the toolkit's own limit must not be what refuses a bomb.
    QImageReader::setAllocationLimit(1024);
}

// Runs after a failed row as well, so a lowered cap or a raised scan limit can't leak into the
// next row.
void tst_hostileFiles::cleanup()
{
    setJpegMemoryLimit(defaultMemoryLimit);
    setJpegScanLimit(defaultScanLimit);
}

QString tst_hostileFiles::folder(const QString &name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    return path;
}

void tst_hostileFiles::decodesWithinLimits_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("capMegabytes"); // 0: the program's cap
    QTest::addColumn<bool>("bLoads");

    const QByteArray progressive = progressiveJpeg(64, 48, 3);
    const QByteArray separateScans = singleComponentScansJpeg(64, 48);
    // 1024 x 768 pixels with 3 components of 2 bytes each make 4,718,592 bytes. The cap of 8 MB
    // further down leaves room for that, the cap of 2 MB does not.
    const QByteArray photo = progressiveJpeg(1024, 768, 3); // 4.5 MB of coefficients

    // With 3 components of 2 bytes, 12000 x 12000 pixels need 864,000,000 bytes of coefficients,
    // far above the cap of 64 MB.
    QTest::newRow("progressive bomb 12000x12000")
        << "bomb-progressive.jpg" << withClaimedSize(progressive, 12000, 12000) << 64 << false;
    // Separate scans make even a baseline file need coefficient buffers for the whole picture,
    // because no pixel is complete before the last component is read. Here that is about 22.9 GB.
    QTest::newRow("baseline bomb of single-component scans 64358x59392")
        << "bomb-scans.jpg" << withClaimedSize(separateScans, 64358, 59392) << 64 << false;
    // As 32-bit pixels this picture takes 576,000,000 bytes, which the toolkit's limit of 1024 MB
    // would let pass. The JPEG cap has to refuse it.
    QTest::newRow("progressive bomb named .png (toolkit path)")
        << "bomb-progressive.png" << withClaimedSize(progressive, 12000, 12000) << 64 << false;
    QTest::newRow("baseline bomb named .png (toolkit path)")
        << "bomb-scans.png" << withClaimedSize(separateScans, 64358, 59392) << 64 << false;
    QTest::newRow("baseline bomb under the program's own cap")
        << "bomb-scans-512.jpg" << withClaimedSize(separateScans, 64358, 59392) << 0 << false;
    QTest::newRow("2,000 scans") << "scans-2000.jpg" << withScans(progressive, 2000) << 0 << false;
    QTest::newRow("2,000 scans named .png (toolkit path)")
        << "scans-2000.png" << withScans(progressive, 2000) << 0 << false;
    // Together with the rows of 2,000 scans this brackets the default scan limit. The picture is
    // only 64 x 48, so memory plays no part.
    QTest::newRow("1,000 scans is still a picture")
        << "scans-1000.jpg" << withScans(progressive, 1000) << 0 << true;
    QTest::newRow("progressive photo within the cap") << "photo.jpg" << photo << 8 << true;
    QTest::newRow("progressive photo within the cap (toolkit path)")
        << "photo.png" << photo << 8 << true;
    QTest::newRow("progressive photo above the cap") << "photo-capped.jpg" << photo << 2 << false;
    QTest::newRow("progressive photo above the cap (toolkit path)")
        << "photo-capped.png" << photo << 2 << false;
}

void tst_hostileFiles::decodesWithinLimits()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, capMegabytes);
    QFETCH(bool, bLoads);

    // Shows that the input itself is small, so large memory use can only come from decoding it.
    QVERIFY(content.size() < 2 * 1024 * 1024);
    const QString path = dir.filePath(fileName);
    writeBytes(path, content);
    if (capMegabytes > 0)
        setJpegMemoryLimit(std::size_t(capMegabytes) * megabyte);

    const qint64 peakBefore = peakResidentKb();
    // Both ways of reading must agree: a file refused for the thumbnail must not open in the
    // viewer, and the reverse.
    QCOMPARE(decodesLikeLoadJob(path), bLoads);
    // The viewer's, the preview's and the painters' reader.
    QCOMPARE(!imageFileDevice::readImage(path).isNull(), bLoads);
    // The 64 MB on top of the cap leave room for everything but the coefficients. With a cap of 64
    // MB the peak may grow by less than 128 MB.
    const std::size_t cap = capMegabytes > 0 ? std::size_t(capMegabytes) * megabyte : defaultMemoryLimit;
    QVERIFY2(std::size_t(peakResidentKb() - peakBefore) * 1024 < cap + 64 * megabyte,
             "the decode went beyond the memory cap");
}

// The same kinds of file go through a whole load by the worker, which must reach its normal end
// and mark just the bad files.
void tst_hostileFiles::bombsLoadAsFailures()
{
    setJpegMemoryLimit(64 * megabyte);
    const QString path = folder(QStringLiteral("bombs"));
    const QByteArray progressive = progressiveJpeg(64, 48, 3);
    const QByteArray separateScans = singleComponentScansJpeg(64, 48);
    writeBytes(path + QStringLiteral("/progressive.jpg"), withClaimedSize(progressive, 12000, 12000));
    writeBytes(path + QStringLiteral("/scans.jpg"), withClaimedSize(separateScans, 64358, 59392));
    // 16000 x 16000 pixels of 4 bytes are 1,024,000,000 bytes, about 977 MB and so just under the
    // toolkit's limit of 1024 MB.
    writeBytes(path + QStringLiteral("/progressive.png"), withClaimedSize(progressive, 16000, 16000));
    writeBytes(path + QStringLiteral("/endless.jpg"), withScans(progressive, 2000));
    // A sound file among the bad ones shows that a failure neither ends the load nor marks its
    // neighbours.
    writeBytes(path + QStringLiteral("/good.jpg"), progressive);

    const qint64 peakBefore = peakResidentKb();
    Session session(dir.filePath(QStringLiteral("cache-bombs")));
    session.worker.folderSet.addFolder(path);
    session.worker.startLoad();
    QVERIFY(session.waitFor("loadCompleted"));

    // The whole map is compared, so a file that is missing from the collection fails the test just
    // like a wrong flag.
    QMap<QString, bool> expected;
    for (const char *name : {"progressive.jpg", "scans.jpg", "progressive.png", "endless.jpg"})
        expected.insert(QLatin1String(name), true);
    expected.insert(QStringLiteral("good.jpg"), false);
    QCOMPARE(session.failures(), expected);
    QVERIFY((peakResidentKb() - peakBefore) * 1024 < qint64(128 * megabyte));
}

// Both rows use the same bytes; only the extension decides which decoder is tried first.
void tst_hostileFiles::abortInsideADecode_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("own JPEG decoder") << "long.jpg";
    QTest::newRow("toolkit reader") << "long.png";
}

void tst_hostileFiles::abortInsideADecode()
{
    QFETCH(QString, fileName);
    // Far more scans than any check would take to notice without the abort.
    setJpegScanLimit(1000000);
    const QString path = dir.filePath(fileName);
    const QByteArray bytes = withScans(progressiveJpeg(1024, 1024, 1, true), 20000);
    QVERIFY(bytes.size() < 2 * 1024 * 1024);
    writeBytes(path, bytes);

    int asked = 0;
    // The counter is captured by reference, so copies of the function share it. For the .jpg name
    // both decoders are asked in turn and add to the same count.
    const auto abortAfterTwenty = [&asked] { return ++asked >= 20; };
    QVERIFY(!decodesLikeLoadJob(path, abortAfterTwenty));
    // The decode left at the first true answer; the toolkit reader ends at
    // its next read and the decoder then asks once more.
    QVERIFY2(asked <= 22, qPrintable(QString::number(asked)));
}

void tst_hostileFiles::abortDuringLoad_data()
{
    QTest::addColumn<bool>("bStop");
    QTest::newRow("user abort") << false;
    QTest::newRow("stop()") << true;
}

void tst_hostileFiles::abortDuringLoad()
{
    QFETCH(bool, bStop);
    // Raised so that the 50,000 scans are not refused by the scan limit before the abort can be
    // tried.
    setJpegScanLimit(1000000);
    const QString path = folder(bStop ? QStringLiteral("long-stop") : QStringLiteral("long-abort"));
    // 32 MB of coefficients, read 50,000 times: minutes without the abort.
    const QByteArray bytes = withScans(progressiveJpeg(4096, 4096, 1, true), 50000);
    QVERIFY(bytes.size() < 4 * 1024 * 1024);
    writeBytes(path + QStringLiteral("/long.jpg"), bytes);

    // Current memory is the sign that the decode is running: 4096 x 4096 coefficients of 2 bytes
    // are 32 MB, and growth beyond 24 MB means that most of them have been touched.
    const qint64 residentBefore = residentBytes();
    Session session(dir.filePath(QStringLiteral("cache-long")));
    session.worker.folderSet.addFolder(path);
    session.worker.startLoad();
    // The coefficient buffer is cleared when the scans begin: the decode runs.
    QTRY_VERIFY_WITH_TIMEOUT(residentBytes() - residentBefore > qint64(24 * megabyte), 30000);

    QElapsedTimer timer;
    timer.start();
    // stop() must have ended the worker by the time it returns, so that is checked at once. After
    // requestAbort() the end is only known from the signal, which needs the event loop.
    if (bStop) {
        session.worker.stop();
        QVERIFY(!session.worker.isRunning());
    } else {
        session.worker.requestAbort();
        QVERIFY(session.waitFor("loadAborted", 10000));
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    // An empty map means that the file has no entry at all, not merely one without the failure
    // flag.
    QCOMPARE(session.failures().size(), 0); // an aborted decode is no failure of the file
}

void tst_hostileFiles::fifoBehindAJpegName()
{
    const QString path = folder(QStringLiteral("fifo"));
    // The FIFO lies outside the loaded folder, so the load meets it only through the link with the
    // JPEG name.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(fifo, path + QStringLiteral("/pipe.jpg")));
    writeBytes(path + QStringLiteral("/good.jpg"), progressiveJpeg(320, 240, 3));

    // Nobody writes to the FIFO: a blocking open would never return.
    QVERIFY(!decodesLikeLoadJob(path + QStringLiteral("/pipe.jpg")));
    QVERIFY(imageFileDevice::readImage(path + QStringLiteral("/pipe.jpg")).isNull());

    Session session(dir.filePath(QStringLiteral("cache-fifo")));
    session.worker.folderSet.addFolder(path);
    session.worker.startLoad();
    QVERIFY(session.waitFor("loadCompleted"));
    const QMap<QString, bool> failures = session.failures();
    // The default of true makes a missing good.jpg count as failed, so this can't pass by absence.
    QCOMPARE(failures.value(QStringLiteral("good.jpg"), true), false);
    QCOMPARE(failures.value(QStringLiteral("pipe.jpg"), true), true);
}

void tst_hostileFiles::corruptJpegsPrintNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");

    const QByteArray jpeg = progressiveJpeg(400, 300, 3);
    QByteArray scrambled = jpeg;
    // Starts a third into the file to spare the headers and stops before the last two bytes, the
    // end marker. XOR with a value other than zero changes every byte it touches, for example 0x00
    // to 0x33.
    for (int i = int(jpeg.size() / 3); i < jpeg.size() - 2; i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x33);
    QTest::newRow("scrambled scans") << "scrambled.jpg" << scrambled;
    QTest::newRow("scrambled scans named .png") << "scrambled.png" << scrambled;
    QTest::newRow("truncated") << "truncated.jpg" << jpeg.left(jpeg.size() / 2);
    QTest::newRow("repeated scans") << "repeated.jpg" << withScans(jpeg, 40);
    QTest::newRow("header only") << "header.jpg" << jpeg.left(200);
}

void tst_hostileFiles::corruptJpegsPrintNothing()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(fileName);
    writeBytes(path, content);
    // Turns any Qt warning into a failure, whatever its text.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // libjpeg's standard error handler prints to stderr without going through Qt's messages, so
    // the stream itself is captured too. The results of the decodes don't matter here.
    const QByteArray printed = standardErrorOf([&path] {
        decodesLikeLoadJob(path);
        imageFileDevice::readImage(path);
    });
    QCOMPARE(printed, QByteArray());
}

void tst_hostileFiles::onlyTheJpegReaderIsSilenced()
{
    // Nothing is read from the device. It is made first so that the categories are checked with
    // one in place.
    imageFileDevice device;
    const QLoggingCategory jpeg("qt.gui.imageio.jpeg");
    QVERIFY(!jpeg.isWarningEnabled());
    QVERIFY(!jpeg.isInfoEnabled());
    QVERIFY(!jpeg.isDebugEnabled());
    QVERIFY(jpeg.isCriticalEnabled());
    // The toolkit's default rules still hold for every other category.
    const QLoggingCategory png("qt.gui.imageio.png");
    QVERIFY(png.isWarningEnabled());
    QVERIFY(!png.isDebugEnabled());
    // Qt turns debug output off by default for its own categories beginning with qt, but leaves it
    // on for others. That is why png and this one differ.
    const QLoggingCategory own("velumo.check");
    QVERIFY(own.isDebugEnabled());
}

QTEST_MAIN(tst_hostileFiles)
#include "tst_hostilefiles.moc"
