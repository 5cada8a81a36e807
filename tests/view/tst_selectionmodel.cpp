/*
 * Exercises selectionModel's commands, sweeps and rubber bands on a collection built from a string
 * with one mark per entry. fill() turns the marks into entries, has the model count the selection
 * and registers the drawings in drawn; a test then works on the model through a locked view and
 * compares the outcome with selection(), which reads the flags back as a string. The collection
 * and drawn are members shared between data rows, so cleanup() empties both after each row. Locked
 * views are kept in short scopes, because fill(), handleOf() and selection() take one of their
 * own.
 */
#include "finishedload.h"
#include "view/drawnentries.h"
#include "view/selectionmodel.h"

#include <QtTest>

#include <vector>

// The selection rules on a collection of their own, without the sorting
// view. Entry i's colours lie 10 * i from the origin along one axis, so
// entries i and j are 10 * |i - j| apart; entry i is drawn at (20 i, 0),
// 16 pixels square.

namespace {

// Marks per entry: '.' nothing, 's' selected, 'h' hidden in place, 'x'
// selected with its file gone, 'r' its file gone, 'u' not loaded (the load failed to deliver it),
// 'n' without colours (never within a sweep's reach).
std::vector<imageEntry> entriesFrom(const QString &marks)
{
    // Created at full size and then filled in place; an entry's position in marks is the number
    // the tests know it by.
    std::vector<imageEntry> entries(std::size_t(marks.size()));
    for (int i = 0; i < marks.size(); ++i) {
        imageEntry &entry = entries[std::size_t(i)];
        entry.fileInfo = QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        const QChar mark = marks.at(i);
        // Loaded is the default. 'u' starts from no flags but still gets colours below, so it
        // differs from '.' in the loaded flag alone.
        entry.flags = mark == QLatin1Char('u') ? 0 : imageEntry::flagLoaded;
        // Entry 3 lies at 30 and entry 5 at 50 in the first component, 20 apart, with zeros in the
        // other components. An 'n' entry lacks the flag and its features are not set here.
        if (mark != QLatin1Char('n')) {
            entry.flags |= imageEntry::flagHasFeatures;
            for (int j = 0; j < FeatureVector::size; ++j)
                entry.features[j] = j == 0 ? 10.0 * i : 0.0;
        }
        // 'x' takes two flags, selected here and removed further down. Such an entry still reads
        // as '1' in selection() but is left out of the model's count.
        if (mark == QLatin1Char('s') || mark == QLatin1Char('x'))
            entry.flags |= imageEntry::flagSelected;
        if (mark == QLatin1Char('h'))
            entry.flags |= imageEntry::flagHidden;
        if (mark == QLatin1Char('x') || mark == QLatin1Char('r'))
            entry.flags |= imageEntry::flagRemoved;
    }
    return entries;
}

QRect drawingOf(int i)
{
    // Sixteen pixels at a pitch of twenty leave gaps of four: entry 2 covers x 40 to 55, and 56 to
    // 59 belong to no drawing. The press position of the sweeps and the edges of the rubber bands
    // depend on these numbers.
    return QRect(20 * i, 0, 16, 16);
}

} // namespace

class tst_selectionModel : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void commands_data();
    void commands();
    void sweep_data();
    void sweep();
    void sweepOverManyDrawings();
    void rubberBand_data();
    void rubberBand();

private:
    imageCollection collection;
    drawnEntries drawn;

    // The collection from marks, its selectedCount from the marks, every
    // entry drawn but those in undrawn.
    void fill(const QString &marks, const QString &undrawn = QString());
    // Per entry '1' when selected, '0' when not; pending marks as '+' and '-'.
    QString selection();
    entryHandle handleOf(int i);
};

void tst_selectionModel::cleanup()
{
    // Qt Test calls this slot after each test function and data row, also when a comparison
    // failed. Without it, drawings of the previous row would still be registered when the next one
    // fills the collection.
    collection.clear();
    drawn.clear();
}

void tst_selectionModel::fill(const QString &marks, const QString &undrawn)
{
    // The code below and handleOf() depend on byName().at(i) being the entry of mark i.
    viewTest::fillLoaded(collection, entriesFrom(marks), [](int i, int) { return i; });
    imageCollection::lockedView images = collection.locked();
    // The flags were set directly on the entries, past the model, so the count has to be taken
    // from them before a test compares it.
    selectionModel(images).recount();
    for (int i = 0; i < marks.size(); ++i) {
        // A substring search, so undrawn is a string of single-digit entry numbers: "3" leaves out
        // entry 3. The default empty string leaves out none.
        if (!undrawn.contains(QString::number(i)))
            drawn.add(images.handleOf(images.byName().at(i)), drawingOf(i));
    }
}

QString tst_selectionModel::selection()
{
    imageCollection::lockedView images = collection.locked();
    QString marks;
    for (const imageEntry &entry : images.visibleList()) {
        // Pending marks win over the selected flag: an entry marked for deselection is still
        // selected and must show as '-', not '1'. Hidden and removed entries get a character too,
        // which keeps positions in line with the marks.
        if (entry.hasFlag(imageEntry::flagPendingSelect))
            marks += QLatin1Char('+');
        else if (entry.hasFlag(imageEntry::flagPendingDeselect))
            marks += QLatin1Char('-');
        else
            marks += entry.hasFlag(imageEntry::flagSelected) ? QLatin1Char('1') : QLatin1Char('0');
    }
    return marks;
}

entryHandle tst_selectionModel::handleOf(int i)
{
    // The view ends with this call, so callers get a handle, not a pointer, to carry over to a
    // later locked view.
    imageCollection::lockedView images = collection.locked();
    return images.handleOf(images.byName().at(i));
}

void tst_selectionModel::commands_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("entry"); // the entry a command names
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("changed"); // what the command answers, where it answers

    QTest::newRow("toggle on") << "s...." << "toggle" << 2 << "10100" << 2 << true;
    QTest::newRow("toggle off") << "s.s.." << "toggle" << 2 << "10000" << 1 << true;
    QTest::newRow("clear") << "s.s.x" << "clear" << 0 << "00000" << 0 << true;
    QTest::newRow("clear with nothing selected") << "....." << "clear" << 0 << "00000" << 0 << false;
    QTest::newRow("invert skips hidden") << "s.h.." << "invert" << 0 << "01011" << 3 << true;
    // The removed entry loses its selection while the other four gain one, hence 4.
    QTest::newRow("invert of a removed entry") << "x...." << "invert" << 0 << "01111" << 4 << true;
    // A removed entry that is not selected stays so. Entries 1, 3 and 4 turn on and entry 2 turns
    // off, which makes 3.
    QTest::newRow("invert leaves a removed entry out") << "r.s.." << "invert" << 0 << "01011" << 3 << true;
    // Hidden entry 1 and unloaded entry 3 stay off. Entry 5 keeps the selected flag it came with,
    // but its file is gone, so the string holds four ones and the count is 3.
    QTest::newRow("select all shown") << ".h.u.x" << "all" << 0 << "101011" << 3 << true;
    QTest::newRow("select all shown, some already") << "s.s" << "all" << 0 << "111" << 3 << true;
    // The one unselected entry is hidden and passed over, so nothing changes and the answer is
    // false.
    QTest::newRow("select all shown, nothing new") << "shs" << "all" << 0 << "101" << 2 << false;
    QTest::newRow("select only") << "....." << "only" << 3 << "00010" << 1 << true;
    // Four entries carry the selected flag, two of them with their file gone; entries 0 and 2 are
    // counted.
    QTest::newRow("recount leaves removed out") << "sxs.x" << "recount" << 0 << "11101" << 2 << true;
    // Long enough that the walk is shared among threads.
    constexpr int times = 8000;
    // 8000 repeats of five marks make 40,000 entries, three selected per repeat, so the count is
    // 24,000.
    QTest::newRow("invert of many") << QString("s.h..").repeated(times) << "invert" << 0
                                    << QString("01011").repeated(times) << 3 * times << true;
    QTest::newRow("select all shown of many") << QString(".h.u.x").repeated(times) << "all" << 0
                                              << QString("101011").repeated(times) << 3 * times << true;
    QTest::newRow("clear of many") << QString("s.s.x").repeated(times) << "clear" << 0
                                   << QString("00000").repeated(times) << 0 << true;
    QTest::newRow("recount of many") << QString("sxs.x").repeated(times) << "recount" << 0
                                     << QString("11101").repeated(times) << 2 * times << true;
}

void tst_selectionModel::commands()
{
    QFETCH(QString, marks);
    QFETCH(QString, command);
    QFETCH(int, entry);
    QFETCH(QString, selected);
    QFETCH(int, count);
    QFETCH(bool, changed);

    fill(marks);
    {
        // The inner block ends this locked view before selection() takes its own.
        imageCollection::lockedView images = collection.locked();
        selectionModel model(images);
        imageEntry &named = *images.byName().at(entry);
        // toggle, invert, selectOnly and recount leave this at true, so their rows carry true in
        // changed. The answer is really tested for clear and selectAllShown.
        bool bAnswer = true;
        if (command == QLatin1String("toggle"))
            model.toggle(named);
        else if (command == QLatin1String("clear"))
            bAnswer = model.clear();
        else if (command == QLatin1String("invert"))
            model.invert();
        else if (command == QLatin1String("all"))
            bAnswer = model.selectAllShown();
        else if (command == QLatin1String("only"))
            model.selectOnly(named);
        else
            model.recount();
        QCOMPARE(bAnswer, changed);
        QCOMPARE(model.count(), count);
    }
    QCOMPARE(selection(), selected);
}

void tst_selectionModel::sweep_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("undrawn");
    QTest::addColumn<bool>("deselect");        // Alt at the press
    QTest::addColumn<QList<QPoint>>("moves");  // pointer positions, pressed at (50, 8) on entry 2
    QTest::addColumn<QString>("marked");       // after the moves
    QTest::addColumn<int>("held");             // keys held at the release
    QTest::addColumn<QString>("selected");

    // A selecting sweep is confirmed by Control alone at the release, a deselecting one by Control
    // with Alt. Rows with other keys expect the marks dropped and the selection as it was before
    // the press.
    const int control = int(Qt::ControlModifier), controlAlt = int(Qt::ControlModifier | Qt::AltModifier);
    const QPoint press(50, 8);
    // Two pixels across reach 10, five per pixel. Entries 1 and 3 are exactly 10 away and are
    // included; 0 and 4, at 20, are not.
    QTest::newRow("reach 10 selects the neighbours")
        << "......" << QString() << false << QList<QPoint>{press + QPoint(2, 0)} << "0+++00" << control
        << "011100";
    // Nine pixels straight down mark entry 2 alone: it is at distance 0, while its neighbours at
    // 10 stay out of reach.
    QTest::newRow("a pixel down reaches 1") << "......" << QString() << false
                                            << QList<QPoint>{press + QPoint(0, 9)} << "00+000" << control
                                            << "001000";
    // Without movement even the pressed entry, at distance 0, takes no mark.
    QTest::newRow("no move marks nothing") << "......" << QString() << false << QList<QPoint>{press}
                                           << "000000" << control << "000000";
    // Four pixels reach 20 and mark entries 0 to 4; back at two pixels the marks on 0 and 4 must
    // go again.
    QTest::newRow("moving back drops the marks beyond")
        << "......" << QString() << false << QList<QPoint>{press + QPoint(4, 0), press + QPoint(2, 0)}
        << "0+++00" << control << "011100";
    QTest::newRow("Control released first") << "......" << QString() << false
                                            << QList<QPoint>{press + QPoint(2, 0)} << "0+++00" << 0 << "000000";
    QTest::newRow("Shift joined at the release")
        << "......" << QString() << false << QList<QPoint>{press + QPoint(2, 0)} << "0+++00"
        << int(Qt::ControlModifier | Qt::ShiftModifier) << "000000";
    // Entry 1 is within reach but selected already, so it shows '1' and stays selected after the
    // release.
    QTest::newRow("selected entries are not marked")
        << ".s...." << QString() << false << QList<QPoint>{press + QPoint(2, 0)} << "01++00" << control
        << "011100";
    QTest::newRow("undrawn entries are not marked")
        << "......" << "3" << false << QList<QPoint>{press + QPoint(2, 0)} << "0++000" << control << "011000";
    // Twenty pixels reach 100, far more than the 30 to entry 5, yet entry 3 stays unmarked.
    QTest::newRow("entries without colours are never reached")
        << "...n.." << QString() << false << QList<QPoint>{press + QPoint(20, 0)} << "+++0++" << control
        << "111011";
    QTest::newRow("deselecting sweep, Alt held")
        << "ssssss" << QString() << true << QList<QPoint>{press + QPoint(2, 0)} << "1---11" << controlAlt
        << "100011";
    QTest::newRow("deselecting sweep, Alt released first")
        << "ssssss" << QString() << true << QList<QPoint>{press + QPoint(2, 0)} << "1---11" << control
        << "111111";
    // Entry 1 is within reach but not selected, so there is nothing to take away from it.
    QTest::newRow("deselecting sweep marks only selected entries")
        << "s.ss.s" << QString() << true << QList<QPoint>{press + QPoint(2, 0)} << "10--01" << controlAlt
        << "100001";
}

void tst_selectionModel::sweep()
{
    QFETCH(QString, marks);
    QFETCH(QString, undrawn);
    QFETCH(bool, deselect);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QString, marked);
    QFETCH(int, held);
    QFETCH(QString, selected);

    fill(marks, undrawn);
    const entryHandle pressed = handleOf(2);
    const QPoint pressPos(50, 8);
    // Confirms the geometry the rows assume: entry 2 covers 40 to 55 across and 0 to 15 down, so
    // (50, 8) lies on it.
    QCOMPARE(drawn.entryAt(pressPos), pressed);
    // Every pointer position gets a new locked view and a new model, so the marks of one step must
    // live in the entries for the next step to correct them.
    for (const QPoint &pointer : moves) {
        imageCollection::lockedView images = collection.locked();
        selectionModel(images).markSweep(drawn, pressed, pressPos, pointer, deselect);
    }
    QCOMPARE(selection(), marked);
    int count = 0;
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel model(images);
        model.applySweep(deselect, Qt::KeyboardModifiers(held));
        count = model.count();
    }
    QCOMPARE(selection(), selected);
    // No row of this test has a removed entry, so every '1' in the string counts.
    QCOMPARE(count, int(selected.count(QLatin1Char('1'))));
}

void tst_selectionModel::sweepOverManyDrawings()
{
    // Enough drawings that the walk is shared among threads: the marks are
    // those of the rule, entry by entry, after a sweep out and part way back.
    constexpr int count = 30000;
    QString marks(count, QLatin1Char('.'));
    // The first matching rule wins: 38 leaves 3 by 7 and also 5 by 11, and becomes 's'. The
    // origin, 15000, leaves 6, 7 and 11 and stays '.', so the press falls on a plain entry.
    for (int i = 0; i < count; ++i) {
        if (i % 7 == 3)
            marks[i] = QLatin1Char('s');
        else if (i % 11 == 5)
            marks[i] = QLatin1Char('n');
        else if (i % 13 == 6)
            marks[i] = QLatin1Char('r');
    }
    fill(marks);
    const int origin = count / 2;
    const entryHandle pressed = handleOf(origin);
    const QPoint pressPos(20 * origin + 10, 8);
    QCOMPARE(drawn.entryAt(pressPos), pressed);
    // 9000 pixels reach 45,000, which is 4500 places to either side; 4000 pixels reach 20,000. The
    // marks between 2000 and 4500 places must therefore be taken back in the second step.
    for (const int across : {9000, 4000}) {
        imageCollection::lockedView images = collection.locked();
        selectionModel(images).markSweep(drawn, pressed, pressPos, pressPos + QPoint(across, 0), false);
    }
    // Reach 5 * 4000: entries up to 2000 places from the origin.
    QString expected(count, QLatin1Char('0'));
    // Entries without colours or with their file gone keep '0' even within reach, and selected
    // ones read '1' at any distance.
    for (int i = 0; i < count; ++i) {
        const QChar mark = marks.at(i);
        if (mark == QLatin1Char('s'))
            expected[i] = QLatin1Char('1');
        else if (mark == QLatin1Char('.') && std::abs(i - origin) <= 2000)
            expected[i] = QLatin1Char('+');
    }
    QCOMPARE(selection(), expected);
}

void tst_selectionModel::rubberBand_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QRect>("band");
    QTest::addColumn<bool>("deselect");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("count");

    // A QRect made from two points includes both corners. x 30 to 45 meets entry 1 (20 to 35) and
    // entry 2 (40 to 55).
    QTest::newRow("band over two") << "......" << QRect(QPoint(30, 4), QPoint(45, 6)) << false << "011000" << 2;
    // x 16 to 19 is exactly the gap between entries 0 and 1.
    QTest::newRow("band in a gap") << "......" << QRect(QPoint(16, 0), QPoint(19, 15)) << false << "000000" << 0;
    // The band shares the single pixel (15, 15) with entry 0, and that is enough.
    QTest::newRow("band touching an edge") << "......" << QRect(QPoint(15, 15), QPoint(19, 30)) << false
                                           << "100000" << 1;
    // x 30 to 65 meets entries 1, 2 and 3, the last of which starts at 60.
    QTest::newRow("deselecting band") << "ssssss" << QRect(QPoint(30, 4), QPoint(65, 6)) << true << "100011" << 3;
    QTest::newRow("the second drawing of a wrapped entry")
        << "......" << QRect(QPoint(200, 100), QPoint(210, 110)) << false << "000010" << 1;
    // x 0 to 45 covers entries 0, 1 and 2; entry 1 has no file any more and is neither selected
    // nor counted.
    QTest::newRow("a removed entry takes no mark")
        << ".r...." << QRect(QPoint(0, 0), QPoint(45, 6)) << false << "101000" << 2;
}

void tst_selectionModel::rubberBand()
{
    QFETCH(QString, marks);
    QFETCH(QRect, band);
    QFETCH(bool, deselect);
    QFETCH(QString, selected);
    QFETCH(int, count);

    fill(marks);
    // Entry 4 wraps on the colour map and is drawn a second time elsewhere.
    drawn.add(handleOf(4), QRect(200, 100, 16, 16));
    {
        imageCollection::lockedView images = collection.locked();
        selectionModel model(images);
        // A band changes the selection at once: there are no pending marks and no release step as
        // with a sweep.
        model.applyRubberBand(drawn, band, deselect);
        QCOMPARE(model.count(), count);
    }
    QCOMPARE(selection(), selected);
}

// Rectangles, points and key modifiers need no window system, so the test runs without a GUI
// application. The moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(tst_selectionModel)
#include "tst_selectionmodel.moc"
