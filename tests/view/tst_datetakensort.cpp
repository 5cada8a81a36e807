/*
 * Loads folders of small JPEG photos through the real view and checks the order and the dates that
 * its sort by date taken gives. Each test writes its photos with exiftool, opens a view on a
 * temporary cache folder, waits in loadAndSettle() until the load has settled, and then compares
 * the order of the paths with the names it expects. A second view on the same cache folder makes a
 * warm load, in which no picture may be decoded. The tests need exiftool and a fixed local time
 * zone, both seen to before the first test.
 */
#include "pipeline/imageentry.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <memory>

using namespace viewTest;

namespace {

// One photo of a fixture: its name, the date taken exiftool writes into it
// (empty: none), its offset (empty: none) and its modification time in UTC.
struct photo
{
    QString name;
    QString date;   // "2019:07:14 18:02:11", as EXIF writes it
    QString offset; // "+09:00"
    QString modified; // ISO 8601, UTC
};

// The split keeps empty parts, so "b.jpg|||2019-07-14T09:30:00Z" gives an empty date, an empty
// offset and the time in fourth place. value() gives an empty string for a part that is not there,
// so a row that is too short fails only in writePhotos(), where its time is checked.
QList<photo> photosOf(const QStringList &rows)
{
    QList<photo> photos;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        photos.append(photo{parts.value(0), parts.value(1), parts.value(2), parts.value(3)});
    }
    return photos;
}

// False when the program cannot be started, runs for more than two minutes, crashes or ends with a
// code other than 0. A process still running at that point is killed when the QProcess goes out of
// scope.
bool runExiftool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return false;
    return process.exitCode() == 0;
}

// Camera-like JPEGs (larger than a thumbnail, so the JPEG reader's path)
// with their dates written by exiftool in one run, then their file times set.
void writePhotos(const QString &folder, const QList<photo> &photos)
{
    // With a and c dated and b not, the list becomes: the two options, a's date and path,
    // -execute, the two options again, c's date and path. -overwrite_original keeps exiftool from
    // leaving backup copies in the folder that is loaded.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-overwrite_original")};
    bool bFirst = true;
    for (int i = 0; i < photos.size(); ++i) {
        const photo &shot = photos[i];
        const QString path = folder + QLatin1Char('/') + shot.name;
        QVERIFY(colouredImage(QSize(320, 240), i).save(path, "JPEG", 90));
        // An undated photo is left as saved, without the tag, but still gets its file time below.
        if (shot.date.isEmpty())
            continue;
        // -execute ends one command and starts the next. Without it exiftool would take the whole
        // list as a single command and write the same tags into all the files named in it. Options
        // do not carry over to the next command, so they are repeated.
        if (!bFirst)
            arguments << QStringLiteral("-execute") << QStringLiteral("-q")
                      << QStringLiteral("-overwrite_original");
        bFirst = false;
        arguments << QStringLiteral("-DateTimeOriginal=") + shot.date;
        if (!shot.offset.isEmpty())
            arguments << QStringLiteral("-OffsetTimeOriginal=") + shot.offset;
        arguments << path;
    }
    // When bFirst is still true no photo has a date, and exiftool would have no file to work on.
    if (!bFirst)
        QVERIFY(runExiftool(arguments));
    // This has to be a second loop after exiftool has run, because exiftool rewrites the files and
    // so gives them new modification times.
    for (const photo &shot : photos) {
        QFile file(folder + QLatin1Char('/') + shot.name);
        // setFileTime() needs the file to be open.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The Z at the end of the string makes this a UTC time, so the local zone has no part in
        // it.
        const QDateTime modified = QDateTime::fromString(shot.modified, Qt::ISODate);
        QVERIFY(modified.isValid());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// The folder has another path in each run, so expected orders are written as bare file names.
QStringList namesOf(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

} // namespace

// Sort By Date Taken over a real load: the dates read on the decode threads,
// kept in the date cache for the next load.
class tst_dateTakenSort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ordersByTheMomentTaken_data();
    void ordersByTheMomentTaken();
    void warmLoadReadsNoImageFile();
    void damagedDateCacheCountsAsNotCached_data();
    void damagedDateCacheCountsAsNotCached();
    void clickedEntryGivesItsDateTaken();

private:
    std::unique_ptr<velumoWidget> openView();
    // Loads the folder and waits until the load and what follows it (the
    // colour sort and its save, or the stored arrangement) are done.
    void loadAndSettle(velumoWidget &view, int count);
    void writeStandardFolder();
    QStringList dateCacheFiles() const;

    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<QTemporaryDir> photos;
};

void tst_dateTakenSort::initTestCase()
{
    // A skip in initTestCase() skips the whole class. All the tests write dated photos, so none
    // could run without the tool.
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool (libimage-exiftool-perl) is not installed");
    // Dates without an offset are read as local time: a zone with daylight
    // saving time, whatever the machine's.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the changed TZ, as it may have read the zone before.
    tzset();
}

// Runs before each test function and each of its data rows, so every row starts with an empty
// cache folder and its first load is a cold one.
void tst_dateTakenSort::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    photos = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid() && photos->isValid());
}

void tst_dateTakenSort::cleanup()
{
    photos.reset();
    cacheDir.reset();
}

// A second call within a test gives a new view on the same cache folder. That is how the tests get
// a warm load.
std::unique_ptr<velumoWidget> tst_dateTakenSort::openView()
{
    auto view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    view->bShowSplash = false;
    view->resize(400, 400);
    view->show();
    return view;
}

void tst_dateTakenSort::loadAndSettle(velumoWidget &view, int count)
{
    // Remembers that loading was seen at least once. The state may be ready before the load has
    // begun, so waiting for ready alone could end at once.
    bool bLoading = false;
    QMetaObject::Connection watch = connect(&view, &velumoWidget::stateChanged, this, [&] {
        bLoading = bLoading || view.workState() == velumoWidget::loading;
    });
    view.addDir(photos->path());
    view.load();
    // The wait keeps the event loop running, so the state can change meanwhile. The worker is
    // asked only once the state is ready, and with a time of 0 the question does not block the
    // loop.
    QTRY_VERIFY_WITH_TIMEOUT(bLoading && view.workState() == velumoWidget::ready &&
                                 view.worker.waitUntilIdle(std::chrono::milliseconds(0)),
                             60000 * VELUMO_WAIT_FACTOR);
    disconnect(watch);
    QCOMPARE(view.loadedImageCount(), count);
}

// In UTC the photos were taken at 09:00 (c), 09:15 (d, local time two hours ahead), 09:30 (b, by
// its file time) and 10:00 (a). The right order c d b a differs from the order by name, a b c d,
// and from the one by file time, d c a b, so neither can pass for it.
void tst_dateTakenSort::writeStandardFolder()
{
    writePhotos(photos->path(),
                photosOf({"c.jpg|2019:07:14 18:00:00|+09:00|2001-01-01T00:00:00Z",
                          "a.jpg|2019:07:14 12:00:00|+02:00|2002-01-01T00:00:00Z",
                          "b.jpg|||2019-07-14T09:30:00Z",
                          "d.jpg|2019:07:14 11:15:00||2000-01-01T00:00:00Z"}));
}

// Full paths of the date cache files. The list is empty when the folder does not exist, so callers
// check its size before they take an element.
QStringList tst_dateTakenSort::dateCacheFiles() const
{
    const QDir folder(cacheDir->filePath(QStringLiteral("datecache")));
    QStringList files;
    for (const QString &name : folder.entryList({QStringLiteral("cs*.vld")}, QDir::Files))
        files << folder.filePath(name);
    return files;
}

// The instants in UTC decide each row. Across zones, Tokyo's 18:00 is 09:00, Berlin's 12:00 is
// 10:00 and New York's 06:30 is 10:30. Across daylight saving, d_winter's 10:30 is 09:30 and comes
// before 09:45, while b_summer's 10:30 is 08:30 and comes before 08:45.
void tst_dateTakenSort::ordersByTheMomentTaken_data()
{
    QTest::addColumn<QStringList>("photos"); // name|EXIF date|offset|modified (UTC)
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("shownDates"); // per photo in expected order; "" for none

    // Name order a b c, wall-clock order b a c: only the instant gives c a b.
    QTest::newRow("across time zones")
        << QStringList{"a_berlin.jpg|2019:07:14 12:00:00|+02:00|2000-01-01T00:00:00Z",
                       "b_newyork.jpg|2019:07:14 06:30:00|-04:00|2000-01-01T00:00:00Z",
                       "c_tokyo.jpg|2019:07:14 18:00:00|+09:00|2000-01-01T00:00:00Z"}
        << QStringList{"c_tokyo.jpg", "a_berlin.jpg", "b_newyork.jpg"}
        << QStringList{"2019-07-14 18:00:00 +09:00", "2019-07-14 12:00:00 +02:00",
                       "2019-07-14 06:30:00 -04:00"};
    // 11:30 without an offset is 09:30 UTC in Berlin's summer; read as UTC it
    // would come last.
    QTest::newRow("without an offset, as local time")
        << QStringList{"a_local.jpg|2019:07:14 11:30:00||2000-01-01T00:00:00Z",
                       "b_utc.jpg|2019:07:14 09:15:00|+00:00|2000-01-01T00:00:00Z",
                       "c_berlin.jpg|2019:07:14 11:45:00|+02:00|2000-01-01T00:00:00Z"}
        << QStringList{"b_utc.jpg", "a_local.jpg", "c_berlin.jpg"}
        << QStringList{"2019-07-14 09:15:00 +00:00", "2019-07-14 11:30:00",
                       "2019-07-14 11:45:00 +02:00"};
    // By file date alone: c a b; by date taken with the file date for a: b a c.
    QTest::newRow("no date taken falls back to the file date")
        << QStringList{"a_nodate.jpg|||2019-07-14T10:00:00Z",
                       "b_dated.jpg|2019:07:14 09:00:00|+00:00|2030-01-01T00:00:00Z",
                       "c_dated.jpg|2019:07:14 11:00:00|+00:00|2000-01-01T00:00:00Z"}
        << QStringList{"b_dated.jpg", "a_nodate.jpg", "c_dated.jpg"}
        << QStringList{"2019-07-14 09:00:00 +00:00", "", "2019-07-14 11:00:00 +00:00"};
    // The same moment in different zones and wall clocks: ties go by name,
    // against the file dates.
    QTest::newRow("ties by name")
        << QStringList{"c_same.jpg|2019:07:14 10:00:00|+00:00|2001-01-01T00:00:00Z",
                       "b_same.jpg|2019:07:14 12:00:00|+02:00|2002-01-01T00:00:00Z",
                       "a_same.jpg|2019:07:14 19:00:00|+09:00|2003-01-01T00:00:00Z",
                       "d_early.jpg|2019:07:14 09:00:00|+00:00|2004-01-01T00:00:00Z"}
        << QStringList{"d_early.jpg", "a_same.jpg", "b_same.jpg", "c_same.jpg"}
        << QStringList{"2019-07-14 09:00:00 +00:00", "2019-07-14 19:00:00 +09:00",
                       "2019-07-14 12:00:00 +02:00", "2019-07-14 10:00:00 +00:00"};
    // A winter date without an offset is an hour from UTC, a summer one two.
    QTest::newRow("local time across daylight saving")
        << QStringList{"d_winter.jpg|2019:01:10 10:30:00||2000-01-01T00:00:00Z",
                       "c_winter.jpg|2019:01:10 09:45:00|+00:00|2000-01-01T00:00:00Z",
                       "b_summer.jpg|2019:07:10 10:30:00||2000-01-01T00:00:00Z",
                       "a_summer.jpg|2019:07:10 08:45:00|+00:00|2000-01-01T00:00:00Z"}
        << QStringList{"d_winter.jpg", "c_winter.jpg", "b_summer.jpg", "a_summer.jpg"}
        << QStringList{"2019-01-10 10:30:00", "2019-01-10 09:45:00 +00:00",
                       "2019-07-10 10:30:00", "2019-07-10 08:45:00 +00:00"};
}

// Both runs must give the same order and the same date texts, though the second gets its dates
// from the cache that the first one wrote.
void tst_dateTakenSort::ordersByTheMomentTaken()
{
    // This local list hides the member of the same name, so the folder is reached through
    // this->photos.
    QFETCH(QStringList, photos);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, shownDates);
    writePhotos(this->photos->path(), photosOf(photos));

    for (int run = 0; run < 2; ++run) { // cold, then from the caches
        std::unique_ptr<velumoWidget> view = openView();
        loadAndSettle(*view, photos.size());
        view->setSortMode(velumoWidget::sortByDateTaken, true);
        QCOMPARE(view->currentSortMode, int(velumoWidget::sortByDateTaken));
        QCOMPARE(namesOf(view->orderedPaths()), expected);
        QStringList shown;
        for (const imageEntry *entry : view->collection.locked().byDateTaken())
            shown << entry->dateTaken.text();
        // The order alone would still be right if the cache kept just the instants. The texts show
        // that the offset comes back as written, that a local time has none, and that a photo
        // sorted by its file date has no date taken.
        QCOMPARE(shown, shownDates);
        if (run == 1)
            QCOMPARE(view->worker.decodedImageCount(), 0);
    }
}

// Two proofs that the warm load leaves the photos alone: the worker counts no decoded picture, and
// the files hold nothing but zero bytes by then.
void tst_dateTakenSort::warmLoadReadsNoImageFile()
{
    writeStandardFolder();
    const QStringList expected{"c.jpg", "d.jpg", "b.jpg", "a.jpg"};
    {
        std::unique_ptr<velumoWidget> view = openView();
        loadAndSettle(*view, 4);
        // Shows that the counter does count, which gives the 0 after the warm load its meaning.
        QCOMPARE(view->worker.decodedImageCount(), 4);
        view->setSortMode(velumoWidget::sortByDateTaken, true);
        QCOMPARE(namesOf(view->orderedPaths()), expected);
    }
    QCOMPARE(dateCacheFiles().size(), 1);

    // The image bytes are gone, the files (their keys) stay: a load that read
    // any of them would find no date and no picture.
    const QDir folder(photos->path());
    for (const QString &name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        const QString path = folder.filePath(name);
        // Taken before the write, which changes it. With size and time as before, the file still
        // looks the same to the caches.
        const QDateTime modified = QFileInfo(path).lastModified();
        QFile file(path);
        const qint64 size = file.size();
        // ReadWrite does not truncate, so the zeros replace the old bytes from the start and the
        // size stays.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(QByteArray(int(size), '\0')) == size);
        // Bytes still in the buffer would be written at close, after setFileTime(), and would give
        // the file a new time.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    std::unique_ptr<velumoWidget> view = openView();
    loadAndSettle(*view, 4);
    QCOMPARE(view->worker.decodedImageCount(), 0);
    view->setSortMode(velumoWidget::sortByDateTaken, true);
    QCOMPARE(namesOf(view->orderedPaths()), expected);
    // An attempt to decode the zero bytes would fail, so no entry may carry the flag.
    for (const imageEntry &entry : visibleEntries(*view))
        QVERIFY(!entry.hasFlag(imageEntry::flagLoadFailed));
}

// Each row describes one way to damage a sound cache file. A keptBytes of 0 or more keeps that
// many bytes from the front, -2 cuts three bytes off the end, and -3 keeps the full length for a
// patch. Going by the row names, the magic is at byte 0, the version at 4, the count at 8 and the
// first key's length at 12.
void tst_dateTakenSort::damagedDateCacheCountsAsNotCached_data()
{
    QTest::addColumn<int>("keptBytes"); // of the sound file; -1: garbage instead
    QTest::addColumn<QByteArray>("patch"); // written at patchAt when not empty
    QTest::addColumn<int>("patchAt");
    QTest::newRow("empty") << 0 << QByteArray() << 0;
    QTest::newRow("cut in the magic") << 3 << QByteArray() << 0;
    QTest::newRow("cut after the count") << 12 << QByteArray() << 0;
    QTest::newRow("cut in the first key") << 20 << QByteArray() << 0;
    QTest::newRow("cut in the last record") << -2 << QByteArray() << 0;
    QTest::newRow("garbage") << -1 << QByteArray() << 0;
    QTest::newRow("wrong magic") << -3 << QByteArray("\x12\x34\x56\x78", 4) << 0;
    // The explicit length of 4 is needed because a QByteArray made from a plain string would end
    // at the first zero byte.
    QTest::newRow("newer version") << -3 << QByteArray("\x00\x00\x00\x02", 4) << 4;
    QTest::newRow("count beyond the records") << -3 << QByteArray("\x00\x00\x10\x00", 4) << 8;
    QTest::newRow("count of two billion") << -3 << QByteArray("\x7f\xff\xff\xff", 4) << 8;
    QTest::newRow("negative count") << -3 << QByteArray("\xff\xff\xff\xfe", 4) << 8;
    QTest::newRow("key length past the end") << -3 << QByteArray("\x7f\xff\xff\xf0", 4) << 12;
}

// Three loads on one cache folder: the first writes the date cache, the second meets the damaged
// file and must decode all four photos, and the third must find a sound cache again.
void tst_dateTakenSort::damagedDateCacheCountsAsNotCached()
{
    QFETCH(int, keptBytes);
    QFETCH(QByteArray, patch);
    QFETCH(int, patchAt);
    writeStandardFolder();
    const QStringList expected{"c.jpg", "d.jpg", "b.jpg", "a.jpg"};
    {
        std::unique_ptr<velumoWidget> view = openView();
        loadAndSettle(*view, 4);
    }
    // No sort mode was set for this load, yet it must have left a date cache file.
    const QStringList files = dateCacheFiles();
    QCOMPARE(files.size(), 1);
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray sound = file.readAll();
    QByteArray damaged;
    if (keptBytes >= 0)
        damaged = sound.left(keptBytes);
    else if (keptBytes == -1)
        damaged = QByteArray(sound.size(), '\x5a');
    else if (keptBytes == -2)
        damaged = sound.left(sound.size() - 3);
    else
        damaged = sound;
    // The patch replaces as many bytes as it has, so the length stays and only the field at
    // patchAt changes.
    if (!patch.isEmpty())
        damaged.replace(patchAt, patch.size(), patch);
    // Fails a row whose damage changes nothing, for example a patch equal to the bytes already
    // there. Such a row would test a sound file.
    QVERIFY(damaged != sound);
    // Emptied first, so that a shorter damaged version is not followed by the rest of the sound
    // one.
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(damaged), qint64(damaged.size()));
    // Closing writes out the buffer, so the next view reads the damaged bytes.
    file.close();

    // The dates are read again with the pictures, and written anew.
    {
        std::unique_ptr<velumoWidget> view = openView();
        loadAndSettle(*view, 4);
        QCOMPARE(view->worker.decodedImageCount(), 4);
        view->setSortMode(velumoWidget::sortByDateTaken, true);
        QCOMPARE(namesOf(view->orderedPaths()), expected);
    }
    // This load finds no work for the decoder only if the one before replaced the damaged file.
    std::unique_ptr<velumoWidget> view = openView();
    loadAndSettle(*view, 4);
    QCOMPARE(view->worker.decodedImageCount(), 0);
    view->setSortMode(velumoWidget::sortByDateTaken, true);
    QCOMPARE(namesOf(view->orderedPaths()), expected);
}

// Clicks every photo in sort order and asks the view for the date of the file named in the signal.
// b.jpg has a file date only, so its text is empty.
void tst_dateTakenSort::clickedEntryGivesItsDateTaken()
{
    writeStandardFolder();
    std::unique_ptr<velumoWidget> view = openView();
    loadAndSettle(*view, 4);
    view->setSortMode(velumoWidget::sortByDateTaken, true);
    QSignalSpy clicks(view.get(), &velumoWidget::imageClicked);
    QStringList shown;
    // The click positions come from what was last drawn, so the new order has to be painted first.
    view->repaint();
    const QStringList order = view->orderedPaths();
    for (const QString &path : order) {
        const imageEntry *target = nullptr;
        for (const imageEntry &entry : visibleEntries(*view))
            if (entry.fileInfo.absoluteFilePath() == path)
                target = &entry;
        QVERIFY(target);
        const QRect rect = drawnRect(*view, target);
        QVERIFY(!rect.isEmpty());
        click(*view, rect.center());
        QCOMPARE(clicks.size(), 1);
        // Taking the signal out empties the spy, so the size check in the next round again stands
        // for exactly one signal per click.
        const QFileInfo file = clicks.takeFirst().at(0).value<QFileInfo>();
        QCOMPARE(file.absoluteFilePath(), path);
        shown << view->dateTakenOf(file).text();
        // Another file than the one clicked has no date here.
        QVERIFY(!view->dateTakenOf(QFileInfo(photos->filePath(QStringLiteral("x.jpg")))).isValid());
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(shown, (QStringList{"2019-07-14 18:00:00 +09:00", "2019-07-14 11:15:00", "",
                                 "2019-07-14 12:00:00 +02:00"}));
}

QTEST_MAIN(tst_dateTakenSort)
#include "tst_datetakensort.moc"
