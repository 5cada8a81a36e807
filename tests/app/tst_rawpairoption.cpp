/*
 * Checks the RAW + JPEG option from the menu down to the folder set, and that the explorer tree
 * and the desktop entry cover the supported formats. The option is a checkable action: toggling it
 * changes the folder set's list at once and starts a load, which the tests wait for through
 * isLoaded() and loadedNames(). Each test gets a window of its own from the fixture, and the saved
 * state is checked by building a second window on the same store. The picture files are made by
 * pairTest::writeFiles below the temporary folder.
 */
#include "../pipeline/pairfixtures.h"
#include "apptesthelpers.h"
#include "windowfixture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QSettings>
#include <QtTest>

// The window's side of RAW + JPEG pairs and of the new formats: the option,
// saved and restored, which lists and loads the folders again; the explorer
// tree's files; the desktop entry's types.
class tst_rawPairOption : public QObject, private apptest::windowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionInTheOptionsMenu();
    void optionIsSavedAndRestored_data();
    void optionIsSavedAndRestored();
    void togglingListsAndLoadsAgain_data();
    void togglingListsAndLoadsAgain();
    void treeListsEveryExtension();
    void desktopEntryNamesEveryKnownType();

private:
    QAction *option() const;
    QStringList loadedNames() const;
    bool isLoaded() const;
};

void tst_rawPairOption::initTestCase()
{
    apptest::usePrivateConfigFolder();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
}

void tst_rawPairOption::init()
{
    QVERIFY(open());
}

void tst_rawPairOption::cleanup()
{
    close();
}

// Found by object name, null if the window has no such action.
QAction *tst_rawPairOption::option() const
{
    return window->findChild<QAction *>(QStringLiteral("showRawBesideJpegAction"));
}

// File names without their folders, sorted, because the order in the view depends on its
// arrangement.
QStringList tst_rawPairOption::loadedNames() const
{
    QStringList names;
    for (const QString &path : view->orderedPaths())
        names << QFileInfo(path).fileName();
    names.sort();
    return names;
}

// Ready and with nothing left to load is also true of a view without folders, hence the last
// condition.
bool tst_rawPairOption::isLoaded() const
{
    return view->workState() == velumoWidget::ready && !view->worker.folderSet.needsLoad() &&
           !view->worker.folderSet.loadedFolders().isEmpty();
}

void tst_rawPairOption::optionInTheOptionsMenu()
{
    QAction *raw = option();
    QVERIFY(raw);
    QCOMPARE(raw->text(), QStringLiteral("Show RAW Files Beside Their JPEGs"));
    QVERIFY(raw->isCheckable());
    QVERIFY(!raw->isChecked());
    QVERIFY(!view->worker.folderSet.showsRawBesideJpeg());
    // The menu is found by its visible text; without a match the pointer stays null and the check
    // below fails.
    QMenu *options = nullptr;
    for (QAction *menu : window->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Options"))
            options = menu->menu();
    }
    QVERIFY(options);
    QVERIFY(options->actions().contains(raw));
}

void tst_rawPairOption::optionIsSavedAndRestored_data()
{
    QTest::addColumn<bool>("bShow");
    QTest::newRow("on") << true;
    QTest::newRow("off again") << false;
}

void tst_rawPairOption::optionIsSavedAndRestored()
{
    QFETCH(bool, bShow);
    // Switched on first in both rows, so that "off again" stores a choice that was changed back
    // and not an option nobody touched.
    option()->setChecked(true);
    option()->setChecked(bShow);
    QCOMPARE(view->worker.folderSet.showsRawBesideJpeg(), bShow);
    QVERIFY(window->close());
    QCOMPARE(QSettings().value(QStringLiteral("Velumo/showRawBesideJpeg")).toBool(), bShow);

    // Built after the first window has closed, since closing is what saves the option.
    velumoMainWindow second(nullptr, dir->filePath(QStringLiteral("caches")));
    auto *restored = second.findChild<QAction *>(QStringLiteral("showRawBesideJpegAction"));
    QVERIFY(restored);
    QCOMPARE(restored->isChecked(), bShow);
    auto *secondView = second.findChild<velumoWidget *>(QStringLiteral("sortWidget"));
    QVERIFY(secondView);
    QCOMPARE(secondView->worker.folderSet.showsRawBesideJpeg(), bShow);
}

void tst_rawPairOption::togglingListsAndLoadsAgain_data()
{
    QTest::addColumn<bool>("bLoadFirst"); // loaded before the toggle; else only chosen
    QTest::newRow("loaded folder") << true;
    QTest::newRow("chosen, not loaded yet") << false;
}

void tst_rawPairOption::togglingListsAndLoadsAgain()
{
    QFETCH(bool, bLoadFirst);
    const QString folder = dir->filePath(QStringLiteral("camera"));
    QVERIFY(QDir().mkpath(folder));
    // Four files: IMG_1 is a pair, IMG_2 has no RAW file and IMG_3 has no JPEG. With the option
    // off the RAW file of the pair is left out, which gives 3; IMG_3.NEF stays, as no JPEG stands
    // for it.
    QVERIFY(pairTest::writeFiles(folder, {"IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.NEF"}));
    const QStringList once{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.NEF"};
    const QStringList beside{"IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.NEF"};

    tree->selectionModel()->select(model->index(folder), QItemSelectionModel::Select);
    // Selecting lists the files at once, so the count is right before any load.
    QCOMPARE(view->worker.folderSet.fileCount(), 3u);
    if (bLoadFirst) {
        view->load();
        QTRY_VERIFY_WITH_TIMEOUT(isLoaded(), apptest::programWait(20000));
        QCOMPARE(loadedNames(), once);
    }

    // No load() follows: the toggle itself has to start the load, also in the row where the folder
    // was only chosen.
    option()->setChecked(true);
    QCOMPARE(view->worker.folderSet.fileCount(), 4u);
    // isLoaded() might still hold from the load before, so the names belong to the same condition.
    QTRY_VERIFY_WITH_TIMEOUT(isLoaded() && loadedNames() == beside, apptest::programWait(20000));

    option()->setChecked(false);
    QCOMPARE(view->worker.folderSet.fileCount(), 3u);
    QTRY_VERIFY_WITH_TIMEOUT(isLoaded() && loadedNames() == once, apptest::programWait(20000));
    QCOMPARE(view->worker.folderSet.loadedFolders(), QSet<QString>{folder});
}

void tst_rawPairOption::treeListsEveryExtension()
{
    const QString folder = dir->filePath(QStringLiteral("mixed"));
    QVERIFY(QDir().mkpath(folder));
    // Upper, lower and mixed case, because the tree's name filters must not depend on it.
    QStringList shown{"IMG_1.CR2", "IMG_1.JPG", "a.Heic", "b.heif", "c.HIF",
                      "d.avif",    "e.WebP",    "f.jxl",  "g.TIF",  "h.tiff"};
    for (const QString &extension : rawPairs::rawExtensions())
        shown << QStringLiteral("raw.") + extension.toUpper();
    // The last three are not in shown, so listing any of them makes the comparison fail.
    QVERIFY(pairTest::writeFiles(folder, shown + QStringList{"notes.txt", "edit.xmp", "clip.MOV"}));
    const QModelIndex index = model->index(folder);
    // QFileSystemModel reads a folder only when it is asked for and does so in the background.
    // Expanding the folder and its parents asks for it, and rows may arrive later.
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        tree->expand(up);
    auto listed = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(index); ++row)
            names << model->fileName(model->index(row, 0, index));
        names.sort();
        return names;
    };
    shown.sort();
    // listed() is called anew on each try, until the rows have arrived. Both lists are sorted the
    // same way, so the tree's own order does not matter.
    QTRY_COMPARE(listed(), shown);
}

// Every type the desktop's own database gives an extension of the name
// filters is offered, under its name or an alias of it.
void tst_rawPairOption::desktopEntryNamesEveryKnownType()
{
    QFile entry(QStringLiteral(VELUMO_TEST_DATA_DIR "/../../resources/desktop/velumo.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList offered;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        // The key with its equals sign is 9 characters long, and the types follow it. The list may
        // end in a semicolon, so empty parts are dropped.
        if (line.startsWith("MimeType="))
            offered = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    QVERIFY(!offered.isEmpty());
    // A set drops duplicates, so equal sizes mean that no type is offered twice.
    QCOMPARE(QSet<QString>(offered.cbegin(), offered.cend()).size(), offered.size());

    const QMimeDatabase types;
    QStringList missing;
    for (const QString &filter : FolderSet::defaultNameFilters()) {
        // Turns a filter into a file name: "*.jpg" without its star gives "x.jpg". Matching by
        // extension looks at the name alone, so no such file is needed.
        const QMimeType type = types.mimeTypeForFile(QStringLiteral("x") + filter.mid(1),
                                                     QMimeDatabase::MatchExtension);
        // The default type means that this system's database does not know the extension, so there
        // is nothing to ask of the entry.
        if (type.isDefault())
            continue;
        QStringList names = type.aliases();
        names << type.name();
        if (std::none_of(names.cbegin(), names.cend(),
                         [&](const QString &name) { return offered.contains(name); }))
            missing << filter + QLatin1Char(' ') + type.name();
    }
    // Collected first, so that one failure names all the missing types.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
    // And nothing the database does not know.
    for (const QString &name : offered)
        QVERIFY2(types.mimeTypeForName(name).isValid(), qPrintable(name));
}

QTEST_MAIN(tst_rawPairOption)
#include "tst_rawpairoption.moc"
