/*
 * Checks the collection edits (hide, move out, purge, show all, keep the nearest) against expected
 * results that the tests work out on their own. Each test builds a collection from a string with
 * one mark per entry, may name some entries in the view state by handle, runs an edit under a
 * locked view, and then compares lists, sequences, flags and counters. Entry names carry the
 * entry's number, so a list can be checked as a row of digits or names. The helpers that read the
 * view state take a locked view themselves, so the tests end their own before calling them.
 */
#include "finishedload.h"
#include "view/collectionedits.h"
#include "view/viewstate.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// The collection edits on a collection and a view state of their own,
// without the sorting view: the lists, sequences and counters they leave,
// and the handles of the view state across them.

namespace {

// The number is padded to at least two digits: 3 gives img03.jpg, 100 gives img100.jpg. Character
// by character img100.jpg comes before img11.jpg, so in large collections name order can differ
// from entry order.
QString nameOf(int i)
{
    return QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
}

// Marks per entry: '.' nothing, 's' selected, 'h' hidden in place, 'x' file gone.
std::vector<imageEntry> entriesFrom(const QString &marks)
{
    // Entry i belongs to mark i; the tests rely on this to translate between marks, names and
    // positions.
    std::vector<imageEntry> entries(std::size_t(marks.size()));
    for (int i = 0; i < marks.size(); ++i) {
        imageEntry &entry = entries[std::size_t(i)];
        entry.fileInfo = QFileInfo(QStringLiteral("/nonexistent/") + nameOf(i));
        entry.flags = imageEntry::flagLoaded;
        if (marks.at(i) == QLatin1Char('s'))
            entry.flags |= imageEntry::flagSelected;
        // A hidden entry also carries flagPendingSelect, not flagSelected. The tests expect this
        // to become a real selection once the entry is moved out or shown again.
        if (marks.at(i) == QLatin1Char('h'))
            entry.flags |= imageEntry::flagHidden | imageEntry::flagPendingSelect;
        // A removed entry keeps flagSelected on purpose, though fill leaves it out of
        // selectedCount. The edits must tell such a mark from a selection that counts.
        if (marks.at(i) == QLatin1Char('x'))
            entry.flags |= imageEntry::flagRemoved | imageEntry::flagSelected;
    }
    return entries;
}

QStringList namesOf(const std::list<imageEntry> &list)
{
    QStringList names;
    for (const imageEntry &entry : list)
        names << entry.fileInfo.fileName();
    return names;
}

QStringList namesOf(const QVector<imageEntry *> &sequence)
{
    QStringList names;
    for (const imageEntry *entry : sequence)
        names << entry->fileInfo.fileName();
    return names;
}

// The numbers in names, as a string: "024" for img00, img02, img04.
QString numbersOf(const QStringList &names)
{
    // Reads exactly two digits after "img" and joins the numbers without a separator, so the
    // result is unambiguous only while the entries are numbered 0 to 9. The tests with more
    // entries compare whole names instead.
    QString numbers;
    for (const QString &name : names)
        numbers += QString::number(name.mid(3, 2).toInt());
    return numbers;
}

// Features per entry for keepNearest: kind "spread" gives every entry 16
// pseudo-random features, "groups" entry i the first feature i / 10 (ties in
// tens), "some without" the spread with every third entry lacking features.
void giveFeatures(std::vector<imageEntry> &entries, const QString &kind)
{
    // The fixed seed and the wrapping unsigned arithmetic give the same features on every run, so
    // a failing row can be repeated.
    quint32 random = 777;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        imageEntry &entry = entries[i];
        for (int k = 0; k < FeatureVector::size; ++k) {
            // The generator steps for the groups kind as well, where its value goes unused.
            random = random * 1103515245u + 12345u;
            // In groups, i / 10 is an integer division: entries 50 to 59 all get 5 and the other
            // features are 0, so entries of one group are equally far from the pointed one.
            // Otherwise each feature is a whole number from 0 to 63.
            entry.features[k] = kind == QLatin1String("groups") ? (k == 0 ? double(i / 10) : 0.0)
                                                                : double((random >> 16) % 64);
        }
        // Only the flag is withheld, from entries 0, 3, 6 and so on; their feature values are
        // filled in all the same.
        if (kind != QLatin1String("some without") || i % 3 != 0)
            entry.flags |= imageEntry::flagHasFeatures;
    }
}

} // namespace

// Qt Test runs each private slot as a test, feeds it the rows of the slot of the same name ending
// in _data, and calls cleanup after every row. The members live across tests, so a test starts
// with an empty collection only because cleanup ran after the one before.
class tst_collectionEdits : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void hideSelected();
    void moveHiddenOutKeepsHandlesOnTheirEntries();
    void purgeRemovedLetsGoOfTheirHandles();
    void showAll_data();
    void showAll();
    void hideAndResortManyAsReference_data();
    void hideAndResortManyAsReference();
    void keepNearestAsHideOfTheRest_data();
    void keepNearestAsHideOfTheRest();

private:
    imageCollection collection;
    viewState view;

    // The collection from marks, selectedCount and hiddenInPlaceCount from them.
    void fill(const QString &marks);
    // The view state names entry i as the focus, the press entry and a drawing.
    void nameInView(int focus, int press, const QList<int> &drawings);
    QString focusName();
    QString pressName();
    QStringList drawnNames();
};

void tst_collectionEdits::cleanup()
{
    collection.clear();
    // The handles held by the view state belong to the collection just cleared, so the two are
    // reset together.
    view = viewState();
}

void tst_collectionEdits::fill(const QString &marks)
{
    // Puts entry i on cell i. The locked view that fillLoaded uses ends when it returns, before
    // the next line takes one here.
    viewTest::fillLoaded(collection, entriesFrom(marks), [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    // The counters are set by hand to agree with the flags from entriesFrom; the edits are checked
    // on how they change them. ".s.hsx" gives 2 selected, 1 hidden in place and 1 removed.
    images.selectedCount() = int(marks.count(QLatin1Char('s')));
    images.hiddenInPlaceCount() = int(marks.count(QLatin1Char('h')));
    images.removedCount() = int(marks.count(QLatin1Char('x')));
}

// The numbers are positions in byName, which match the entry numbers as long as no edit has moved
// anything. Call it after fill and before the edit, outside any locked view of the caller.
void tst_collectionEdits::nameInView(int focus, int press, const QList<int> &drawings)
{
    imageCollection::lockedView images = collection.locked();
    view.focusOn(images.handleOf(images.byName().at(focus)));
    view.pressEntry = images.handleOf(images.byName().at(press));
    for (int i : drawings)
        view.drawn.add(images.handleOf(images.byName().at(i)), QRect(20 * i, 0, 16, 16));
}

// Gives an empty string when the focus handle resolves to no entry, whether it is null or
// outdated; tests that need to know it is null ask the handle itself.
QString tst_collectionEdits::focusName()
{
    imageCollection::lockedView images = collection.locked();
    const imageEntry *entry = images.resolve(view.focusEntry);
    return entry ? entry->fileInfo.fileName() : QString();
}

QString tst_collectionEdits::pressName()
{
    imageCollection::lockedView images = collection.locked();
    const imageEntry *entry = images.resolve(view.pressEntry);
    return entry ? entry->fileInfo.fileName() : QString();
}

// Drawings whose handle resolves to nothing are left out, and the names are sorted so that the
// order in which drawn keeps them does not matter.
QStringList tst_collectionEdits::drawnNames()
{
    imageCollection::lockedView images = collection.locked();
    QStringList names;
    for (const drawnEntries::drawing &drawing : view.drawn.all()) {
        if (const imageEntry *entry = images.resolve(drawing.entry))
            names << entry->fileInfo.fileName();
    }
    names.sort();
    return names;
}

void tst_collectionEdits::hideSelected()
{
    // The removed entry still carries a selection mark: hiding must not count it.
    fill(".s.hsx");
    imageCollection::lockedView images = collection.locked();
    const entryHandle before = images.handleOf(images.byName().at(1));

    // The result counts everything now hidden in place, not just what this call hid: entries 1 and
    // 4 were selected and entry 3 was hidden before, which makes 3.
    QCOMPARE(collectionEdits(images, view).hideSelected(), 3);

    QString flags;
    // Writes the flags back as marks. Hidden is asked first and removed before selected, so the
    // last entry, removed but still marked selected, reads as 'x'.
    for (const imageEntry &entry : images.visibleList())
        flags += entry.hasFlag(imageEntry::flagHidden)     ? QLatin1Char('h')
                 : entry.hasFlag(imageEntry::flagRemoved)  ? QLatin1Char('x')
                 : entry.hasFlag(imageEntry::flagSelected) ? QLatin1Char('s')
                                                           : QLatin1Char('.');
    QCOMPARE(flags, QStringLiteral(".h.hhx"));
    QCOMPARE(images.counts().selectedCount, 0);
    QCOMPARE(images.counts().hiddenInPlaceCount, 3);
    // Hidden in place, the entries keep their places and their handles.
    QCOMPARE(images.resolve(before), images.byName().at(1));
    QCOMPARE(images.byName().size(), 6);
}

void tst_collectionEdits::moveHiddenOutKeepsHandlesOnTheirEntries()
{
    fill("h.h..");
    nameInView(3, 4, {0, 1, 3});
    entryHandle old;
    {
        // The inner block ends this locked view before focusName, pressName and drawnNames take
        // theirs.
        imageCollection::lockedView images = collection.locked();
        old = images.handleOf(images.byName().at(3));
        collectionEdits(images, view).moveHiddenOut();

        QCOMPARE(numbersOf(namesOf(images.visibleList())), QStringLiteral("134"));
        QCOMPARE(numbersOf(namesOf(images.hiddenList())), QStringLiteral("02"));
        for (const imageEntry &entry : images.hiddenList()) {
            // Entries moved out trade their pending selection for a real one and lose the hidden
            // flag; being in hiddenList is now what marks them as hidden.
            QVERIFY(entry.hasFlag(imageEntry::flagSelected));
            QVERIFY(!entry.hasFlag(imageEntry::flagHidden) && !entry.hasFlag(imageEntry::flagPendingSelect));
        }
        QCOMPARE(numbersOf(namesOf(images.byName())), QStringLiteral("134"));
        QCOMPARE(images.byDate().size(), 3);
        QCOMPARE(images.bySize().size(), 3);
        const imageCollection::counters counts = images.counts();
        QCOMPARE(counts.hiddenInPlaceCount, 0);
        QCOMPARE(counts.hiddenOut, 2);
        QCOMPARE(counts.mapSide, imageCollection::mapSideFor(3));
        // Handles made before the move name nothing.
        QVERIFY(!images.resolve(old));
    }
    QCOMPARE(focusName(), nameOf(3));
    QCOMPARE(pressName(), nameOf(4));
    // The drawing of a hidden-out entry goes; the others follow their entries.
    QCOMPARE(drawnNames(), QStringList({nameOf(1), nameOf(3)}));
}

void tst_collectionEdits::purgeRemovedLetsGoOfTheirHandles()
{
    fill(".x.x.");
    nameInView(1, 3, {1, 2, 3, 4});
    {
        imageCollection::lockedView images = collection.locked();
        collectionEdits(images, view).purgeRemoved();
        QCOMPARE(numbersOf(namesOf(images.visibleList())), QStringLiteral("024"));
        QCOMPARE(numbersOf(namesOf(images.byName())), QStringLiteral("024"));
        QCOMPARE(numbersOf(namesOf(images.byDate())), QStringLiteral("024"));
        QCOMPARE(numbersOf(namesOf(images.bySize())), QStringLiteral("024"));
        const imageCollection::counters counts = images.counts();
        QCOMPARE(counts.removedCount, 0);
        // The number of images to load has to drop along with the purged entries, from the five
        // that were filled to the three left.
        QCOMPARE(counts.imagesToLoad, 3);
        QCOMPARE(counts.mapSide, imageCollection::mapSideFor(3));
    }
    QVERIFY(view.focusEntry.isNull());
    // Unlike a focus whose entry was hidden out, which is remembered by its place in hiddenList, a
    // focus on a purged entry is gone altogether.
    QVERIFY(!view.hasFocus());
    QVERIFY(view.pressEntry.isNull());
    QCOMPARE(drawnNames(), QStringList({nameOf(2), nameOf(4)}));
}

void tst_collectionEdits::showAll_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("moveOut"); // entries hidden and moved out before, by a resort
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("count");

    // Entries 0 and 2 come back selected through their pending selection and entry 3 was selected
    // already: 10110, a count of 3.
    QTest::newRow("hidden in place") << "h.hs." << QString() << "01234" << "10110" << 3;
    // Entries moved out return at the end of visibleList, not in their old places: 0, 2 and 4
    // stayed, then 1 and 3 follow. Both come back selected.
    QTest::newRow("hidden out") << "....." << "13" << "02413" << "01010" << 2;
    // Entry 0 returns from hiding in place, entry 2 was selected all along, and 3 and 4 return
    // from hiddenList, so all but entry 1 end up selected.
    QTest::newRow("hidden out and in place") << "h.s.." << "34" << "01234" << "10111" << 4;
}

void tst_collectionEdits::showAll()
{
    QFETCH(QString, marks);
    QFETCH(QString, moveOut);
    QFETCH(QString, visible);
    QFETCH(QString, selected);
    QFETCH(int, count);

    fill(marks);
    if (!moveOut.isEmpty()) {
        imageCollection::lockedView images = collection.locked();
        // Takes the hidden flag off the entries marked 'h' for now, so that moveHiddenOut takes
        // out only those listed in moveOut. The loop after the move hides them again.
        for (imageEntry &entry : images.visibleList())
            entry.flags &= ~imageEntry::flagHidden;
        for (const QChar number : moveOut)
            images.byName().at(number.digitValue())->flags |= imageEntry::flagHidden;
        collectionEdits(images, view).moveHiddenOut();
        // Entries hidden in place after the resort.
        for (imageEntry &entry : images.visibleList()) {
            if (marks.at(entry.fileInfo.fileName().mid(3, 2).toInt()) == QLatin1Char('h')) {
                entry.flags |= imageEntry::flagHidden;
                // The move has set the counter of entries hidden in place to 0, so each entry
                // hidden again must be counted anew.
                ++images.hiddenInPlaceCount();
            }
        }
    }
    imageCollection::lockedView images = collection.locked();
    collectionEdits(images, view).showAll();

    QCOMPARE(numbersOf(namesOf(images.visibleList())), visible);
    QVERIFY(images.hiddenList().empty());
    QString marked;
    for (int i = 0; i < marks.size(); ++i) {
        // Whatever order visibleList has, byName must be back in name order, which for these five
        // entries is the entry order; position i is therefore entry i.
        const imageEntry *entry = images.byName().at(i);
        QCOMPARE(entry->fileInfo.fileName(), nameOf(i));
        QVERIFY(!entry->hasFlag(imageEntry::flagHidden) && !entry->hasFlag(imageEntry::flagPendingSelect));
        marked += entry->hasFlag(imageEntry::flagSelected) ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(marked, selected);
    const imageCollection::counters counts = images.counts();
    QCOMPARE(counts.selectedCount, count);
    QCOMPARE(counts.hiddenTotal(), 0);
    QCOMPARE(counts.mapSide, imageCollection::mapSideFor(unsigned(marks.size())));
}

void tst_collectionEdits::hideAndResortManyAsReference_data()
{
    QTest::addColumn<QString>("marks");
    const int count = 3000;
    QString everyOther, firstHalf, scattered, allButOne, withHiddenAndGone;
    quint32 random = 12345;
    for (int i = 0; i < count; ++i) {
        everyOther += QLatin1Char(i % 2 ? '.' : 's');
        firstHalf += QLatin1Char(i < count / 2 ? 's' : '.');
        random = random * 1103515245u + 12345u;
        scattered += QLatin1Char((random >> 16) % 3 == 0 ? 's' : '.');
        allButOne += QLatin1Char(i == 1234 ? '.' : 's');
        // The first rule that fits wins: 21 is hidden although it divides by 3, 33 is gone rather
        // than selected, 77 is hidden rather than gone, and 3 is plainly selected.
        withHiddenAndGone += QLatin1Char(i % 7 == 0 ? 'h' : (i % 11 == 0 ? 'x' : (i % 3 == 0 ? 's' : '.')));
    }
    QTest::newRow("3,000, every other selected") << everyOther;
    QTest::newRow("3,000, the first half selected") << firstHalf;
    QTest::newRow("3,000, a third scattered") << scattered;
    QTest::newRow("3,000, all but one selected") << allButOne;
    QTest::newRow("3,000, some hidden already, some gone") << withHiddenAndGone;
}

void tst_collectionEdits::hideAndResortManyAsReference()
{
    QFETCH(QString, marks);
    fill(marks);
    // The reference, written out plainly: the entries that stay keep their
    // order, the hidden ones go out in theirs, and the name sequence is the
    // stayers sorted by name.
    QStringList staying;
    // Entries hidden before the edit and those selected for it leave together, in one run of list
    // order. Removed entries count as staying, since hiding passes them over.
    QStringList leaving;
    QStringList removedStaying;
    for (int i = 0; i < marks.size(); ++i) {
        const QChar mark = marks.at(i);
        (mark == QLatin1Char('s') || mark == QLatin1Char('h') ? leaving : staying) << nameOf(i);
        if (mark == QLatin1Char('x'))
            removedStaying << nameOf(i);
    }
    QStringList byName = staying;
    // The sequence has to be sorted anew from the stayers: with numbers up to 2999, name order can
    // differ from the order in which the entries were appended.
    std::stable_sort(byName.begin(), byName.end(),
                     [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    // The focus goes on the first entry that will leave, the press entry and a drawing on the
    // first that stays. In the last row these are entries 3 and 1.
    const int focusIndex = int(marks.indexOf(QLatin1Char('s')));
    const int drawnIndex = int(marks.indexOf(QLatin1Char('.')));
    nameInView(focusIndex, drawnIndex, {focusIndex, drawnIndex});

    {
        imageCollection::lockedView images = collection.locked();
        collectionEdits edits(images, view);
        edits.hideSelected();
        edits.moveHiddenOut();
    }

    imageCollection::lockedView images = collection.locked();
    QCOMPARE(namesOf(images.visibleList()), staying);
    QCOMPARE(namesOf(images.hiddenList()), leaving);
    QCOMPARE(namesOf(images.byName()), byName);
    QStringList expected = staying;
    expected.sort();
    for (const QVector<imageEntry *> *sequence : {&images.byDate(), &images.bySize()}) {
        // Only membership is compared for the date and size sequences, so both sides are sorted
        // first; their order is not checked here.
        QStringList names = namesOf(*sequence);
        names.sort();
        QCOMPARE(names, expected);
    }
    for (const imageEntry &entry : images.hiddenList()) {
        QVERIFY(entry.hasFlag(imageEntry::flagSelected));
        QVERIFY(!entry.hasFlag(imageEntry::flagHidden) && !entry.hasFlag(imageEntry::flagPendingSelect));
    }
    QStringList removed;
    for (const imageEntry &entry : images.visibleList()) {
        QVERIFY(!entry.hasFlag(imageEntry::flagHidden));
        // A removed entry may keep its selection mark, but none of the other stayers may be
        // selected after hiding.
        if (entry.hasFlag(imageEntry::flagRemoved))
            removed << entry.fileInfo.fileName();
        else
            QVERIFY(!entry.hasFlag(imageEntry::flagSelected));
    }
    QCOMPARE(removed, removedStaying);
    const imageCollection::counters counts = images.counts();
    QCOMPARE(counts.selectedCount, 0);
    QCOMPARE(counts.hiddenInPlaceCount, 0);
    QCOMPARE(counts.hiddenOut, int(leaving.size()));
    QCOMPARE(counts.mapSide, imageCollection::mapSideFor(unsigned(staying.size())));
    // fillLoaded put the entries on cells; after the move no cell may still point to an entry, as
    // the map side and the set of visible entries have changed.
    QVERIFY(std::all_of(images.positionGrid().begin(), images.positionGrid().end(),
                        [](const imageEntry *entry) { return entry == nullptr; }));
    // The focus went out with its entry; the drawing stayed with its own.
    QVERIFY(view.focusEntry.isNull());
    // The focus is kept as a place in hiddenList. In the last row entry 3 has the focus and the
    // leavers begin 0, 3, so the index is 1.
    QCOMPARE(view.focusHiddenOutIndex, int(leaving.indexOf(nameOf(focusIndex))));
    QCOMPARE(view.drawn.all().size(), std::size_t(1));
    QCOMPARE(images.resolve(view.drawn.all().front().entry)->fileInfo.fileName(), nameOf(drawnIndex));
}

void tst_collectionEdits::keepNearestAsHideOfTheRest_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("pointed");
    // The order breaking ties: "forward", "reversed", or "partial" (missing
    // entries, so visibleList's order rules).
    QTest::addColumn<QString>("orderKind");
    QTest::addColumn<QList<int>>("staying"); // checked as well when given

    auto plain = [](int count) { return QString(count, QLatin1Char('.')); };
    QString mixed = plain(400);
    // Hidden goes before gone and gone before selected: 28 fits the first two rules and is hidden.
    // Entry 200, the pointed one in the row using these marks, comes out selected and so is shown.
    for (int i = 0; i < mixed.size(); ++i)
        mixed[i] = i % 9 == 1    ? QLatin1Char('h')
                   : i % 13 == 2 ? QLatin1Char('x')
                   : i % 5 == 0  ? QLatin1Char('s')
                                 : QLatin1Char('.');
    // Groups 3 to 7 lie within 2 of group 5; of groups 2 and 8, at 3, the
    // first in the order takes the last place.
    QList<int> groupsAt55;
    // Entries 30 to 79 are the pointed entry 55 and 49 others, which leaves one of the 50 places
    // open. Groups 2 and 8 tie for it: entry 20 comes first going forward, entry 89 going
    // backward.
    for (int i = 30; i < 80; ++i)
        groupsAt55 << i;
    QList<int> groupsAt55Reversed = groupsAt55;
    groupsAt55.prepend(20);
    groupsAt55Reversed.append(89);
    QList<int> all40;
    for (int i = 0; i < 40; ++i)
        all40 << i;

    QTest::newRow("1,000 spread") << plain(1000) << "spread" << 321 << "forward" << QList<int>();
    QTest::newRow("ties in order") << plain(120) << "groups" << 55 << "forward" << groupsAt55;
    QTest::newRow("ties in reversed order")
        << plain(120) << "groups" << 55 << "reversed" << groupsAt55Reversed;
    // The sequence for this row is reversed and lacks an entry. Expecting entry 20, not 89, shows
    // that the tie is broken by the list and not by the sequence passed in.
    QTest::newRow("ties, partial order") << plain(120) << "groups" << 55 << "partial" << groupsAt55;
    QTest::newRow("hidden and gone are no candidates")
        << mixed << "groups" << 200 << "forward" << QList<int>();
    // Entry 4 has features itself, as 4 % 3 is 1, and so have 132 of the others, more than enough
    // to fill the 50 places.
    QTest::newRow("candidates without features last")
        << plain(200) << "some without" << 4 << "forward" << QList<int>();
    QTest::newRow("fewer than 51") << plain(40) << "spread" << 7 << "forward" << all40;
    // The pointed entry and its 50 nearest make 51, so here nothing is hidden; with 52, in the
    // next row, exactly one entry is.
    QTest::newRow("exactly 51") << plain(51) << "spread" << 50 << "forward" << QList<int>();
    QTest::newRow("52") << plain(52) << "spread" << 0 << "forward" << QList<int>();
}

void tst_collectionEdits::keepNearestAsHideOfTheRest()
{
    QFETCH(QString, marks);
    QFETCH(QString, kind);
    QFETCH(int, pointed);
    QFETCH(QString, orderKind);
    const bool bReversedOrder = orderKind == QLatin1String("reversed");
    QFETCH(QList<int>, staying);
    const int nearest = 50;
    std::vector<imageEntry> entries = entriesFrom(marks);
    giveFeatures(entries, kind);

    // The reference, plainly: the shown others by distance, ties by their
    // place in the order, the first fifty stay with the pointed one.
    QList<int> order;
    for (int i = 0; i < marks.size(); ++i)
        order << (bReversedOrder ? marks.size() - 1 - i : i);
    QList<int> others;
    for (int i : order) {
        if (i != pointed && marks.at(i) != QLatin1Char('h') && marks.at(i) != QLatin1Char('x'))
            others << i;
    }
    // The sort must be stable: equal distances then keep the sequence of order, which is the tie
    // rule being tested.
    std::stable_sort(others.begin(), others.end(), [&](int a, int b) {
        return entries[std::size_t(pointed)].distance(entries[std::size_t(a)]) <
               entries[std::size_t(pointed)].distance(entries[std::size_t(b)]);
    });
    QList<int> stays = others.mid(0, nearest);
    stays << pointed;
    // Back to entry order, to match both the given list and the names collected later from
    // visibleList.
    std::sort(stays.begin(), stays.end());
    if (!staying.isEmpty())
        QCOMPARE(stays, staying);
    // The marks that would have the same effect by hand: shown entries that stay become
    // unselected, the other shown ones selected, while hidden and removed entries keep their
    // marks.
    QString complement = marks;
    for (int i = 0; i < marks.size(); ++i) {
        if (marks.at(i) == QLatin1Char('s') || marks.at(i) == QLatin1Char('.'))
            complement[i] = stays.contains(i) ? QLatin1Char('.') : QLatin1Char('s');
    }

    // Hide and resort of the complement, on a collection of its own.
    imageCollection hidden;
    viewState hiddenView;
    viewTest::fillLoaded(hidden, entries, [](int i, int) { return i; });
    {
        imageCollection::lockedView images = hidden.locked();
        int i = 0;
        for (imageEntry &entry : images.visibleList()) {
            // visibleList is still in the order of filling, so counting along with it pairs each
            // entry with its mark.
            const QChar mark = complement.at(i++);
            // Hidden and removed entries are skipped and keep the flags they were given, including
            // the selection mark on removed ones.
            if (mark == QLatin1Char('s') || mark == QLatin1Char('.'))
                entry.flags = mark == QLatin1Char('s') ? entry.flags | imageEntry::flagSelected
                                                       : entry.flags & ~imageEntry::flagSelected;
        }
        images.hiddenInPlaceCount() = int(marks.count(QLatin1Char('h')));
        images.removedCount() = int(marks.count(QLatin1Char('x')));
        collectionEdits edits(images, hiddenView);
        edits.hideSelected();
        edits.moveHiddenOut();
    }

    viewTest::fillLoaded(collection, entries, [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    images.selectedCount() = int(marks.count(QLatin1Char('s')));
    images.hiddenInPlaceCount() = int(marks.count(QLatin1Char('h')));
    images.removedCount() = int(marks.count(QLatin1Char('x')));
    // A copy, so that reversing or shortening it leaves the collection's own name sequence alone.
    QVector<imageEntry *> sequence = images.byName();
    if (bReversedOrder)
        std::reverse(sequence.begin(), sequence.end());
    if (orderKind == QLatin1String("partial")) {
        std::reverse(sequence.begin(), sequence.end());
        // After the reversal the last element is entry 0, so the sequence is now one short of the
        // visible entries.
        sequence.removeLast();
    }
    collectionEdits edits(images, view);
    // As with hideSelected, the result includes entries hidden before: the 120 plain entries of
    // the tie rows give 120 - 51 = 69.
    const int expectedHidden =
        int(complement.count(QLatin1Char('s')) + marks.count(QLatin1Char('h')));
    QCOMPARE(edits.keepNearest(*images.byName().at(pointed), sequence, nearest), expectedHidden);
    QStringList selectedInPlace;
    for (const imageEntry &entry : images.visibleList()) {
        // Removed entries may still carry a selection mark and are left out; what remains must be
        // exactly the pointed entry and its nearest.
        if (entry.hasFlag(imageEntry::flagSelected) && !entry.hasFlag(imageEntry::flagRemoved))
            selectedInPlace << entry.fileInfo.fileName();
    }
    QStringList stayNames;
    for (int i : stays)
        stayNames << nameOf(i);
    QCOMPARE(selectedInPlace, stayNames);
    QCOMPARE(images.counts().selectedCount, int(stays.size()));
    QCOMPARE(images.counts().hiddenInPlaceCount, expectedHidden);
    edits.moveHiddenOut();

    // From here both collections are locked at once. They went through the same move, so every
    // list and sequence can be compared one to one.
    imageCollection::lockedView reference = hidden.locked();
    QCOMPARE(namesOf(images.visibleList()), namesOf(reference.visibleList()));
    QCOMPARE(namesOf(images.hiddenList()), namesOf(reference.hiddenList()));
    QCOMPARE(namesOf(images.byName()), namesOf(reference.byName()));
    QCOMPARE(namesOf(images.byDate()), namesOf(reference.byDate()));
    QCOMPARE(namesOf(images.bySize()), namesOf(reference.bySize()));
    auto flagsOf = [](const std::list<imageEntry> &list, bool bStaysSelected) {
        QList<quint32> flags;
        for (const imageEntry &entry : list) {
            // Masks the selection only where keepNearest is expected to leave it and Hide is not:
            // on stayers that are not removed. Removed entries are compared with their selection
            // mark included.
            const bool bStays = bStaysSelected && !entry.hasFlag(imageEntry::flagRemoved);
            flags << (entry.flags & ~(bStays ? imageEntry::flagSelected : 0u));
        }
        return flags;
    };
    QCOMPARE(flagsOf(images.hiddenList(), false), flagsOf(reference.hiddenList(), false));
    // Apart from the selection of those that stay, the flags are Hide's.
    QCOMPARE(flagsOf(images.visibleList(), true), flagsOf(reference.visibleList(), false));
    const imageCollection::counters counts = images.counts();
    const imageCollection::counters referenceCounts = reference.counts();
    QCOMPARE(counts.entries, referenceCounts.entries);
    QCOMPARE(counts.hiddenOut, referenceCounts.hiddenOut);
    QCOMPARE(counts.hiddenInPlaceCount, 0);
    QCOMPARE(counts.removedCount, referenceCounts.removedCount);
    QCOMPARE(counts.mapSide, referenceCounts.mapSide);
    QCOMPARE(counts.selectedCount, int(stays.size()));
    QCOMPARE(referenceCounts.selectedCount, 0);

    // Show all brings every image back.
    edits.showAll();
    QVERIFY(images.hiddenList().empty());
    // Removed entries count here too: neither keepNearest nor showAll purges them, so the number
    // is that of all marks.
    QCOMPARE(images.entryCount(), marks.size());
    QCOMPARE(images.counts().hiddenTotal(), 0);
}

// Runs with a plain QCoreApplication and no GUI, so tests added here must not create widgets.
QTEST_GUILESS_MAIN(tst_collectionEdits)
#include "tst_collectionedits.moc"
