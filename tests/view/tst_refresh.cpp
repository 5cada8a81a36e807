#include "pipeline/imageentry.h"
#include "view/velumowidget.h"
#include "viewtesthelpers.h"

#include <QtTest>

#include <memory>

using namespace viewTest;

// F5 on loaded folders: the collection follows the disk, the view stays as it was.
class tst_refresh : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refreshShowsTheFilesOnDisk();
    void refreshBeforeALoadLoads();
    void folderChangeIsReported();

private:
    // Loads photos and waits until the load, its colour sort and its save are done.
    void loadAndSettle();
    void waitUntilSettled();
    QString photoPath(int i) const
    {
        return QStringLiteral("%1/photo%2.jpg").arg(photos->path()).arg(i, 3, 10, QLatin1Char('0'));
    }

    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<QTemporaryDir> photos;
    std::unique_ptr<velumoWidget> view;
    QList<int> states;
};

void tst_refresh::init()
{
    cacheDir = std::make_unique<QTemporaryDir>();
    photos = std::make_unique<QTemporaryDir>();
    QVERIFY(cacheDir->isValid() && photos->isValid());
    writeJpegs(photos->path(), 6);
    view = std::make_unique<velumoWidget>(nullptr, cacheDir->path());
    view->bShowSplash = false;
    view->resize(600, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    states.clear();
    connect(view.get(), &velumoWidget::stateChanged, this,
            [this] { states.append(view->workState()); });
}

void tst_refresh::cleanup()
{
    view.reset();
    photos.reset();
    cacheDir.reset();
}

void tst_refresh::waitUntilSettled()
{
    // A load whose files are not all filed under the cache's arrangement
    // sorts by colour and then saves; its last states are saving, ready.
    const QList<int> settled{velumoWidget::saving, velumoWidget::ready};
    QTRY_COMPARE_WITH_TIMEOUT(states.mid(states.size() - 2), settled, 30000);
    states.clear();
}

void tst_refresh::loadAndSettle()
{
    view->addDir(photos->path());
    view->load();
    waitUntilSettled();
}

void tst_refresh::refreshShowsTheFilesOnDisk()
{
    loadAndSettle();
    QCOMPARE(view->collection.entryCount(), 6);
    view->setSortMode(velumoWidget::sortByName, true);
    focusOn(*view, entryAt(*view, 1));
    for (int i : {1, 4}) {
        entryAt(*view, i)->flags |= imageEntry::flagSelected;
        ++view->collection.locked().selectedCount();
    }
    view->zoomIn();
    view->zoomIn();
    const double zoom = view->paintedView().zoom;

    QVERIFY(QFile::remove(photoPath(4)));
    QVERIFY(colouredImage(QSize(200, 150), 30).save(photoPath(10), "JPG", 90));
    // Another size, so that the cache cannot take it for the file it had.
    QVERIFY(colouredImage(QSize(240, 180), 31).save(photoPath(2), "JPG", 90));
    const int decodedBefore = view->worker.decodedImageCount();

    view->refresh();
    waitUntilSettled();

    QStringList expected;
    for (int i : {0, 1, 2, 3, 5, 10})
        expected << photoPath(i);
    QStringList shown = view->orderedPaths();
    QCOMPARE(shown, expected);
    // Only the new and the changed file are read again.
    QCOMPARE(view->worker.decodedImageCount() - decodedBefore, 2);
    QCOMPARE(view->currentSortMode, int(velumoWidget::sortByName));
    QCOMPARE(view->paintedView().zoom, zoom);
    QCOMPARE(view->collection.counts().selectedCount, 1);
    QVERIFY(entryAt(*view, 1)->hasFlag(imageEntry::flagSelected));
    QCOMPARE(focusedEntry(*view), entryAt(*view, 1));
    const imageEntry *changed = entryAt(*view, 2);
    QCOMPARE(changed->fileInfo.size(), QFileInfo(photoPath(2)).size());
}

void tst_refresh::refreshBeforeALoadLoads()
{
    view->addDir(photos->path());
    view->refresh();
    waitUntilSettled();
    QCOMPARE(view->collection.entryCount(), 6);
    QCOMPARE(view->loadedFolders(), QSet<QString>{photos->path()});
}

void tst_refresh::folderChangeIsReported()
{
    QSignalSpy changed(view.get(), &velumoWidget::loadedFoldersChanged);
    loadAndSettle();
    QCOMPARE(changed.count(), 0);
    QVERIFY(colouredImage(QSize(160, 120), 40).save(photoPath(20), "JPG", 90));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 10000);
    QVERIFY(view->hasFolderChangedOnDisk());

    // The refresh's load watches again, from a clean slate.
    view->refresh();
    QVERIFY(!view->hasFolderChangedOnDisk());
    waitUntilSettled();
    QCOMPARE(view->collection.entryCount(), 7);
    changed.clear();
    QVERIFY(QFile::remove(photoPath(0)));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 10000);
}

QTEST_MAIN(tst_refresh)
#include "tst_refresh.moc"
