// A folder of every photo format, made with the encoders, through the real
// worker: each file loads upright at thumbnail size with its features, a
// truncated file of each format gets the failure picture, a warm load takes
// them all from the cache, and an abort returns while a decode that cannot
// stop is still running.
#include "../imageio/fakereader.h"
#include "../imageio/orientedjpeg.h"
#include "../imageio/photoformattest.h"
#include "../imageio/rawfixtures.h"
#include "workersession.h"

#include "imageio/formatregistry.h"

#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The picture as shown: red in its top-left quarter, blue elsewhere.
const QSize uprightSize(300, 200);

// The stored picture whose EXIF-style orientation turns it into the upright one.
QImage storedFor(int orientation)
{
    const QImage upright = photoFixtures::markedPicture(uprightSize.width(), uprightSize.height());
    switch (orientation) {
    case 3:
        return upright.transformed(QTransform().rotate(180));
    case 6:
        return upright.transformed(QTransform().rotate(270));
    case 8:
        return upright.transformed(QTransform().rotate(90));
    default:
        return upright;
    }
}

// A HEIC as phones write it: the primary and its embedded thumbnail both
// carry the orientation as their own rotation.
bool writePhoneHeic(const QString &path, const QImage &stored, int orientation, int thumbnailSide)
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = photoFixtures::toHeifImage(stored);
    heif_encoding_options *options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle *primary = nullptr;
    heif_image_handle *thumbnail = nullptr;
    const bool bDone =
        image &&
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok &&
        heif_encoder_set_lossy_quality(encoder, 92).code == heif_error_Ok &&
        heif_context_encode_image(context, image, encoder, options, &primary).code ==
            heif_error_Ok &&
        heif_context_encode_thumbnail(context, image, primary, encoder, options, thumbnailSide,
                                      &thumbnail)
                .code == heif_error_Ok &&
        thumbnail &&
        heif_context_write_to_file(context, QFile::encodeName(path).constData()).code ==
            heif_error_Ok;
    heif_image_handle_release(thumbnail);
    heif_image_handle_release(primary);
    heif_encoding_options_free(options);
    heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bDone;
}

// A reader that holds every decode until opened, asking no abort check, as
// a library that cannot stop a decode in progress; then it fails the file.
class heldReader : public formatReader
{
public:
    const char *formatName() const override { return "HEIC"; }
    bool probe(const unsigned char *head, std::size_t size) const override
    {
        const QByteArray magic = heicMagic();
        return size >= std::size_t(magic.size()) &&
               std::memcmp(head, magic.constData(), std::size_t(magic.size())) == 0;
    }
    bool readHeader(const imageBytes &, imageHeader *) const override { return false; }
    decodedImage decode(const imageBytes &, const decodeRequest &) const override
    {
        std::unique_lock<std::mutex> locker(lock);
        ++held;
        changed.notify_all();
        changed.wait(locker, [this] { return bOpen; });
        --held;
        decodedImage result;
        result.failure = decodeFailure::corrupt;
        return result;
    }

    void open()
    {
        std::lock_guard<std::mutex> locker(lock);
        bOpen = true;
        changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard<std::mutex> locker(lock);
        return held;
    }
    bool waitForHeld()
    {
        std::unique_lock<std::mutex> locker(lock);
        return changed.wait_for(locker, settleLimit, [this] { return held > 0; });
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable int held = 0;
    bool bOpen = false;
};

} // namespace

class tst_photoFormatLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFormatLoadsUpright_data();
    void everyFormatLoadsUpright();
    void truncatedFilesGetTheFailurePicture_data();
    void truncatedFilesGetTheFailurePicture();
    void warmLoadReadsTheCache();
    void abortReturnsWhileADecodeIsHeld_data();
    void abortReturnsWhileADecodeIsHeld();

private:
    // Writes one file of each format and a truncated copy of the new ones.
    void writeFolder();
    void addTruncated(const QString &name);
    QString pathOf(const QString &name) const { return folder + QLatin1Char('/') + name; }
    int indexOf(const QString &name) const { return int(cold.paths.indexOf(pathOf(name))); }

    QTemporaryDir root;
    QString folder;
    QString cacheRoot;
    QStringList goodFiles;
    QStringList truncatedFiles;
    Session::Snapshot cold;
    Session::Snapshot warm;
    int coldDecodes = -1;
    int warmDecodes = -1;
};

void tst_photoFormatLoad::addTruncated(const QString &name)
{
    const QByteArray bytes = photoFixtures::readAll(pathOf(name));
    QVERIFY2(bytes.size() > 20, qPrintable(name));
    const QString cut = QStringLiteral("cut-") + name;
    QVERIFY(photoFixtures::writeAll(pathOf(cut), bytes.left(bytes.size() / 2)));
    truncatedFiles << cut;
}

void tst_photoFormatLoad::writeFolder()
{
    using namespace photoFixtures;
    QVERIFY(QDir().mkpath(folder));
    const QString scratch = root.filePath(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(scratch));
    const QString uprightPng = scratch + QStringLiteral("/upright.png");
    const QString turnedPng = scratch + QStringLiteral("/turned.png");
    QVERIFY(writePng(uprightPng, storedFor(1)));
    QVERIFY(writePng(turnedPng, storedFor(6)));

    QVERIFY(orientedJpeg::writeFile(pathOf("photo.jpg"), orientedJpeg::jpegBytes(storedFor(6), 6)));
    QVERIFY(writePng(pathOf("picture.png"), storedFor(1)));

    QVERIFY(writePhoneHeic(pathOf("phone.heic"), storedFor(6), 6, 160));
    // A phone's photo renamed by hand: the content decides.
    QVERIFY(writeAll(pathOf("phone-named.jpg"), readAll(pathOf("phone.heic"))));
    // irot 3: turned 270 degrees anticlockwise, which undoes orientation 6.
    QVERIFY(runTool(QStringLiteral("avifenc"),
                    {QStringLiteral("--irot"), QStringLiteral("3"), turnedPng, pathOf("web.avif")},
                    pathOf("web.avif")));
    QVERIFY(
        runTool(QStringLiteral("cwebp"),
                {QStringLiteral("-quiet"), uprightPng, QStringLiteral("-o"), pathOf("web.webp")},
                pathOf("web.webp")));
    QVERIFY(writeOrientedJxl(pathOf("photo.jxl"), storedFor(8), 8));

    rawFixtures::dngSpec camera;
    camera.preview = storedFor(6);
    camera.orientation = 6;
    QVERIFY(rawFixtures::writeDng(pathOf("camera.dng"), camera));
    rawFixtures::tiffPage scan;
    scan.image = storedFor(3);
    scan.orientation = 3;
    QVERIFY(rawFixtures::writeTiff(pathOf("scan.tif"), {scan}));

    // A camera's RAW + JPEG pair shows once, as the JPEG.
    QVERIFY(orientedJpeg::writeFile(pathOf("pair.jpg"), orientedJpeg::jpegBytes(storedFor(1), 1)));
    rawFixtures::dngSpec pairRaw;
    pairRaw.preview = storedFor(1);
    QVERIFY(rawFixtures::writeDng(pathOf("pair.dng"), pairRaw));

    goodFiles =
        QStringList{"photo.jpg", "picture.png", "phone.heic", "phone-named.jpg", "web.avif",
                    "web.webp",  "photo.jxl",   "camera.dng", "scan.tif",        "pair.jpg"};
    for (const char *name :
         {"phone.heic", "web.avif", "web.webp", "photo.jxl", "camera.dng", "scan.tif"})
        addTruncated(QLatin1String(name));
}

void tst_photoFormatLoad::initTestCase()
{
    for (const char *tool : {"avifenc", "cwebp"})
        if (!photoFixtures::hasTool(QLatin1String(tool)))
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    QVERIFY(root.isValid());
    folder = root.filePath(QStringLiteral("photos"));
    cacheRoot = root.filePath(QStringLiteral("caches"));
    writeFolder();
    if (QTest::currentTestFailed())
        return;

    for (int run = 0; run < 2; ++run) {
        Session session(cacheRoot);
        QVERIFY(session.load({folder}));
        QVERIFY(session.settle());
        (run == 0 ? cold : warm) = session.snapshot();
        (run == 0 ? coldDecodes : warmDecodes) = session.worker->decodedImageCount();
    }
}

void tst_photoFormatLoad::everyFormatLoadsUpright_data()
{
    QTest::addColumn<QString>("fileName");
    for (const QString &name : std::as_const(goodFiles))
        QTest::newRow(qPrintable(name)) << name;
}

void tst_photoFormatLoad::everyFormatLoadsUpright()
{
    QFETCH(QString, fileName);
    const int index = indexOf(fileName);
    QVERIFY2(index >= 0, "not loaded");
    const quint32 flags = cold.flags.at(index);
    QVERIFY(flags & imageEntry::flagLoaded);
    QVERIFY2(!(flags & imageEntry::flagLoadFailed), "shows the failure picture");
    QVERIFY(flags & imageEntry::flagHasFeatures);
    const QList<double> &features = cold.features.at(index);
    QVERIFY(std::any_of(features.begin(), features.end(), [](double value) { return value != 0; }));

    const QImage thumbnail = cold.thumbnails.at(2 * index);
    QCOMPARE(std::max(thumbnail.width(), thumbnail.height()), 128);
    QVERIFY2(thumbnail.width() > thumbnail.height(), "not upright");
    QCOMPARE(photoFixtures::redCorner(thumbnail), int(photoFixtures::corner::topLeft));
}

void tst_photoFormatLoad::truncatedFilesGetTheFailurePicture_data()
{
    QTest::addColumn<QString>("fileName");
    for (const QString &name : std::as_const(truncatedFiles))
        QTest::newRow(qPrintable(name)) << name;
}

void tst_photoFormatLoad::truncatedFilesGetTheFailurePicture()
{
    QFETCH(QString, fileName);
    const int index = indexOf(fileName);
    QVERIFY2(index >= 0, "not listed");
    QVERIFY(cold.flags.at(index) & imageEntry::flagLoadFailed);
    QCOMPARE(warm.flags.at(index) & imageEntry::flagLoadFailed,
             quint32(imageEntry::flagLoadFailed));
}

void tst_photoFormatLoad::warmLoadReadsTheCache()
{
    // Every file but the pair's RAW, which the listing leaves out.
    QCOMPARE(cold.paths.size(), goodFiles.size() + truncatedFiles.size());
    QVERIFY(!cold.paths.contains(pathOf("pair.dng")));
    QCOMPARE(coldDecodes, int(cold.paths.size()));
    QCOMPARE(warmDecodes, 0);
    QCOMPARE(warm.paths, cold.paths);
    QCOMPARE(warm.features, cold.features);
    for (int i = 0; i < cold.paths.size(); ++i) {
        QCOMPARE(warm.flags.at(i) & imageEntry::flagLoadFailed,
                 cold.flags.at(i) & imageEntry::flagLoadFailed);
        QCOMPARE(warm.thumbnails.at(2 * i), cold.thumbnails.at(2 * i));
    }
}

void tst_photoFormatLoad::abortReturnsWhileADecodeIsHeld_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("jpegFiles");
    QTest::newRow("one decode thread, the held file first") << 1 << 0;
    QTest::newRow("four decode threads among JPEGs") << 4 << 6;
}

void tst_photoFormatLoad::abortReturnsWhileADecodeIsHeld()
{
    QFETCH(int, threads);
    QFETCH(int, jpegFiles);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString held = dir.filePath(QStringLiteral("held"));
    makeFolder(held, jpegFiles, 0);
    // Named so that the held file comes first in listing order.
    writeFile(held + QStringLiteral("/a-phone.heic"), heicMagic() + QByteArray(500, 'x'));

    heldReader reader;
    const leadingReaderScope scope(&reader);
    {
        Session session(dir.filePath(QStringLiteral("caches")));
        // A failed check must not leave the worker's threads held at its end.
        const std::unique_ptr<heldReader, void (*)(heldReader *)> opener(
            &reader, [](heldReader *latched) { latched->open(); });
        session.worker->setLoadThreadCount(threads);
        session.worker->folderSet.addFolder(held);
        session.worker->startLoad();
        QVERIFY(reader.waitForHeld());
        session.worker->requestAbort();
        QVERIFY(session.waitFor("loadAborted"));
        QVERIFY(session.worker->waitUntilIdle(settleLimit));
        // The decode is still held: the abort did not wait for it.
        QCOMPARE(reader.waiting(), 1);
        QVERIFY(!session.events.contains(QLatin1String("loadCompleted")));

        if (threads > 1) {
            // A new load runs on the other threads beside the held decode;
            // its own decode of the held file waits too, and is left the same way.
            session.events.clear();
            session.worker->startLoad();
            QTRY_COMPARE_WITH_TIMEOUT(reader.waiting(), 2, 20000);
            session.worker->requestAbort();
            QVERIFY(session.waitFor("loadAborted"));
            QVERIFY(session.worker->waitUntilIdle(settleLimit));
            QCOMPARE(reader.waiting(), 2);
        }
        reader.open();
        // The held decodes end, their results dropped, and a load completes.
        session.events.clear();
        QVERIFY(session.load({held}));
        QVERIFY(session.settle());
        const Session::Snapshot loaded = session.snapshot();
        QCOMPARE(loaded.paths.size(), jpegFiles + 1);
        const int heldAt = int(loaded.paths.indexOf(held + QStringLiteral("/a-phone.heic")));
        QVERIFY(heldAt >= 0);
        QVERIFY(loaded.flags.at(heldAt) & imageEntry::flagLoadFailed);
    }
    QCOMPARE(reader.waiting(), 0);
}

QTEST_MAIN(tst_photoFormatLoad)
#include "tst_photoformatload.moc"
