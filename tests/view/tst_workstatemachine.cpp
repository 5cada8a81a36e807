/*
 * Drives a workStateMachine directly, with no widget, worker or files behind it, and checks what
 * each call answers. A call returns a reaction, which describe() flattens into a comma-separated
 * string, so that a table row can hold the whole expected answer as text. The machine reads its
 * numbers through a lambda over the fixture's counts, so a test sets counts first and then makes
 * the call that should use them. The tables cover the transitions, the lock on input and the
 * colour sort that is put off; two plain tests cover the status text and clearing.
 */
#include "view/workstatemachine.h"

#include <QtTest>

// The work-state machine alone: plain calls, counters from a lambda.

namespace {

using reaction = workStateMachine::reaction;

// The fields of a reaction that are set, in the order the view carries them out.
QString describe(const reaction &next)
{
    // The order of the checks below is part of the expected strings: a reaction with both flags
    // set gives "state,save" or "reset,repaint", never the reverse. Reordering them breaks the
    // tables without any change in the machine.
    QStringList parts;
    if (next.bStateChanged)
        parts << QStringLiteral("state");
    if (next.bSortModeChanged)
        parts << QStringLiteral("mode");
    if (next.bClearCollection)
        parts << QStringLiteral("clear");
    if (next.bResetView)
        parts << QStringLiteral("reset");
    if (next.bRepaint)
        parts << QStringLiteral("repaint");
    if (next.bUpdate)
        parts << QStringLiteral("update");
    if (next.bShowColorMode)
        parts << QStringLiteral("colour");
    if (next.bPlaceByPositions)
        parts << QStringLiteral("place");
    // A reaction starts one job at most, so its word comes last and stands alone. noJob adds
    // nothing, and a reaction with nothing set therefore gives an empty string.
    switch (next.start) {
    case workStateMachine::colorSortJob: parts << QStringLiteral("sort"); break;
    case workStateMachine::cachedSortJob: parts << QStringLiteral("cached sort"); break;
    case workStateMachine::saveJob: parts << QStringLiteral("save"); break;
    case workStateMachine::noJob: break;
    }
    return parts.join(QLatin1Char(','));
}

// How far transitions() takes the machine before it sends the event. The stages build on each
// other: the third is the second plus a resort made outside colour mode.
enum start { afterLoadStarted, whileColorSorting, whileColorSortingWithSortOwed };
// The values travel through the table as ints. The switch in transitions() has no default, so a
// value added here without a case there would send no event at all.
enum event { loadCompleted, loadAborted, colorSortCompleted, colorSortAborted, loadColorSortCompleted,
             savingStarted, saveCompleted, folderSetChanged };

} // namespace

// Qt Test runs the private slots as tests, feeds a test from the slot of the same name ending in
// _data, and calls init() before each test and each row.
class tst_workStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void transitions_data();
    void transitions();
    void statusTextFollowsCounters();
    void inputAllowedOnlyWhenReadyWithoutLoadJob_data();
    void inputAllowedOnlyWhenReadyWithoutLoadJob();
    void owedSortWaitsForColourMode_data();
    void owedSortWaitsForColourMode();
    void clearingForgetsOwedWork();

private:
    imageCollection::counters counts;
    // The lambda reads the member when it is called, not a copy taken here, so later changes to
    // counts reach the machine. counts is declared first and so exists before the machine that
    // refers to it.
    workStateMachine machine{[this] { return counts; }};
};

void tst_workStateMachine::init()
{
    counts = imageCollection::counters();
    // A new machine per row keeps a state or an owed sort from leaking into the next row.
    machine = workStateMachine([this] { return counts; });
}

void tst_workStateMachine::transitions_data()
{
    // Column names and types must match the QFETCH lines in transitions(), and the values streamed
    // into a row must have exactly the column's type, hence the int() casts around enum values.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("event");
    // For loadCompleted the two facts are whether images were found and whether an arrangement was
    // stored; for colorSortCompleted the first is that nothing is hidden; for folderSetChanged it
    // is that the folders differ from the loaded ones. The other events take neither.
    QTest::addColumn<bool>("first");  // the event's first fact
    QTest::addColumn<bool>("second"); // and its second
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reaction");
    QTest::addColumn<bool>("sortOwed");

    const int loading = viewModes::loading, ready = viewModes::ready;
    QTest::newRow("load completed with a stored arrangement")
        << int(afterLoadStarted) << int(loadCompleted) << true << true << ready
        << "state,colour,place" << false;
    // No "state" here: the machine asks for the sort but stays in loading until colorSortStarted()
    // reports that it runs.
    QTest::newRow("load completed without a stored arrangement")
        << int(afterLoadStarted) << int(loadCompleted) << true << false << loading
        << "reset,repaint,colour,sort" << false;
    QTest::newRow("load completed with nothing found")
        << int(afterLoadStarted) << int(loadCompleted) << false << false << ready << "state,update" << false;
    QTest::newRow("load aborted") << int(afterLoadStarted) << int(loadAborted) << false << false
                                  << int(viewModes::waitingForLoad) << "state,clear,repaint" << false;
    // The answer asks for a save, yet the state is ready; saving is entered by savingStarted().
    // With images hidden, as in the next row, no save is asked for.
    QTest::newRow("sort completed, nothing hidden")
        << int(whileColorSorting) << int(colorSortCompleted) << true << false << ready << "state,save" << false;
    QTest::newRow("sort completed, images hidden")
        << int(whileColorSorting) << int(colorSortCompleted) << false << false << ready << "state" << false;
    // The end of the running sort does not settle the owed one: it stays pending, and the reaction
    // does not start it either.
    QTest::newRow("sort completed while a colour sort is owed")
        << int(whileColorSortingWithSortOwed) << int(colorSortCompleted) << false << false << ready
        << "state" << true;
    QTest::newRow("sort aborted") << int(whileColorSorting) << int(colorSortAborted) << false << false
                                  << ready << "state" << false;
    QTest::newRow("stored arrangement taken") << int(whileColorSorting) << int(loadColorSortCompleted)
                                              << false << false << ready << "state" << false;
    QTest::newRow("saving started") << int(whileColorSorting) << int(savingStarted) << false << false
                                    << int(viewModes::saving) << "state" << false;
    QTest::newRow("save completed") << int(whileColorSorting) << int(saveCompleted) << false << false
                                    << ready << "state" << false;
    QTest::newRow("folders chosen that differ from the loaded")
        << int(whileColorSorting) << int(folderSetChanged) << true << false
        << int(viewModes::waitingForLoad) << "state" << false;
    QTest::newRow("folders chosen that were loaded")
        << int(whileColorSorting) << int(folderSetChanged) << false << false << ready << "state,mode" << false;
}

void tst_workStateMachine::transitions()
{
    QFETCH(int, from);
    QFETCH(int, event);
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(int, state);
    QFETCH(QString, reaction);
    QFETCH(bool, sortOwed);

    machine.setLoadJobRunning(true);
    // QCOMPARE and QVERIFY leave the function when they fail, so a wrong setup ends the row before
    // its event is sent.
    QCOMPARE(describe(machine.loadingStarted()), QStringLiteral("state,repaint"));
    QCOMPARE(machine.state(), int(viewModes::loading));
    if (from != afterLoadStarted) {
        QVERIFY(machine.loadCompleted(true, false).start == workStateMachine::colorSortJob);
        QCOMPARE(describe(machine.colorSortStarted()), QStringLiteral("state"));
        QCOMPARE(machine.state(), int(viewModes::colorSorting));
    }
    // The false says that colour mode is not shown, so the view only places the images and the
    // machine notes a sort as owed.
    if (from == whileColorSortingWithSortOwed)
        QCOMPARE(describe(machine.resorted(false)), QStringLiteral("place"));

    workStateMachine::reaction next;
    switch (event) {
    case loadCompleted: next = machine.loadCompleted(first, second); break;
    case loadAborted: next = machine.loadAborted(); break;
    case colorSortCompleted: next = machine.colorSortCompleted(first); break;
    case colorSortAborted: next = machine.colorSortAborted(); break;
    case loadColorSortCompleted: next = machine.loadColorSortCompleted(); break;
    case savingStarted: next = machine.savingStarted(); break;
    case saveCompleted: next = machine.saveCompleted(); break;
    case folderSetChanged: next = machine.folderSetChanged(first); break;
    }
    QCOMPARE(describe(next), reaction);
    QCOMPARE(machine.state(), state);
    QCOMPARE(machine.isColorSortPending(), sortOwed);
    // The load job's end is reported by its closing signal only.
    QVERIFY(!machine.isLoadJobRunning());
}

void tst_workStateMachine::statusTextFollowsCounters()
{
    counts.imagesToLoad = 20;
    machine.loadingStarted();
    QCOMPARE(machine.statusText(), QStringLiteral("loading 20 images... Press ESC to abort..."));

    // The text takes entries as it is and does not subtract the hidden ones: 19 and 1 give
    // "sorting 19 images" and "(1 hidden)", not 18.
    counts.entries = 19;
    counts.hiddenOut = 1;
    machine.colorSortStarted();
    QCOMPARE(machine.statusText(),
             QStringLiteral("sorting 19 images by color... (1 hidden)  Press ESC to abort..."));

    // The text is made at the transition, not when it is read.
    counts.entries = 3;
    QCOMPARE(machine.statusText(),
             QStringLiteral("sorting 19 images by color... (1 hidden)  Press ESC to abort..."));

    machine.savingStarted();
    QCOMPARE(machine.statusText(), QStringLiteral("saving thumbs database..."));
    machine.folderSetChanged(true);
    QCOMPARE(machine.statusText(), QStringLiteral("Double click main area or press F5 to load..."));
    machine.collectionCleared();
    QCOMPARE(machine.statusText(), QStringLiteral("Ready..."));
    // Clearing changes the text, not the state.
    QCOMPARE(machine.state(), int(viewModes::waitingForLoad));
}

void tst_workStateMachine::inputAllowedOnlyWhenReadyWithoutLoadJob_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("loadJob");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("ready") << int(viewModes::ready) << false << true;
    // The one row where the running job alone refuses input. The rows after it leave the job off,
    // so there the state alone refuses.
    QTest::newRow("ready, load handed to the worker") << int(viewModes::ready) << true << false;
    QTest::newRow("loading") << int(viewModes::loading) << false << false;
    QTest::newRow("colour sorting") << int(viewModes::colorSorting) << false << false;
    QTest::newRow("saving") << int(viewModes::saving) << false << false;
    QTest::newRow("waiting for a load") << int(viewModes::waitingForLoad) << false << false;
}

void tst_workStateMachine::inputAllowedOnlyWhenReadyWithoutLoadJob()
{
    QFETCH(int, state);
    QFETCH(bool, loadJob);
    QFETCH(bool, allowed);

    // Enters the state directly, without the calls that normally lead there. The job flag is set
    // afterwards, so the row's value holds whatever entering the state does.
    machine.enterForTest(state);
    machine.setLoadJobRunning(loadJob);
    QCOMPARE(machine.isCollectionInputAllowed(), allowed);
}

void tst_workStateMachine::owedSortWaitsForColourMode_data()
{
    QTest::addColumn<bool>("resort");     // a resort hid images out of the arrangement
    QTest::addColumn<bool>("showAll");    // all images shown again afterwards
    QTest::addColumn<bool>("rebuilt");    // showing all brought images back into the arrangement
    QTest::addColumn<bool>("colourMode"); // the edits were made in colour mode
    QTest::addColumn<QString>("reaction");
    QTest::addColumn<int>("owed");        // the job owed when colour mode is shown

    const int none = workStateMachine::noJob;
    // Outside colour mode the sort is owed and the images are just placed; in colour mode, the
    // next row, it starts at once and nothing stays owed.
    QTest::newRow("resort in name mode") << true << false << false << false << "place"
                                         << int(workStateMachine::colorSortJob);
    QTest::newRow("resort in colour mode") << true << false << false << true << "sort" << none;
    QTest::newRow("show all hidden out, name mode") << false << true << true << false << "place"
                                                    << int(workStateMachine::cachedSortJob);
    QTest::newRow("show all hidden in place, name mode") << false << true << false << false << "place" << none;
    QTest::newRow("show all in colour mode") << false << true << false << true << "cached sort" << none;
    // Both calls run: the resort owes a full sort, then showing all with a rebuilt arrangement
    // replaces it with the cached one. In the next row nothing is rebuilt, so the full sort stays
    // owed.
    QTest::newRow("resort then show all, name mode") << true << true << true << false << "place"
                                                     << int(workStateMachine::cachedSortJob);
    QTest::newRow("resort then show all in place, name mode")
        << true << true << false << false << "place" << int(workStateMachine::colorSortJob);
}

void tst_workStateMachine::owedSortWaitsForColourMode()
{
    QFETCH(bool, resort);
    QFETCH(bool, showAll);
    QFETCH(bool, rebuilt);
    QFETCH(bool, colourMode);
    QFETCH(QString, reaction);
    QFETCH(int, owed);

    // When both edits run, the second overwrites next, so the row's reaction is that of the last
    // call.
    workStateMachine::reaction next;
    if (resort)
        next = machine.resorted(colourMode);
    if (showAll)
        next = machine.allShown(rebuilt, colourMode);
    QCOMPARE(describe(next), reaction);
    // Must come before takePendingSort(), which hands out the owed job and clears it.
    QCOMPARE(machine.isColorSortPending(), owed != workStateMachine::noJob);
    QCOMPARE(int(machine.takePendingSort()), owed);
    // Taken once.
    QCOMPARE(int(machine.takePendingSort()), int(workStateMachine::noJob));
    QVERIFY(!machine.isColorSortPending() && !machine.mayReuseCachedSort());
}

void tst_workStateMachine::clearingForgetsOwedWork()
{
    machine.loadingThumbsDBStarted();
    machine.allShown(true, false);
    QVERIFY(machine.isLoadingThumbsDB());
    QVERIFY(machine.isColorSortPending() && machine.mayReuseCachedSort());
    machine.loadingThumbsDBCompleted();
    QVERIFY(!machine.isLoadingThumbsDB());

    // Sets the mark again after the normal end checked above, so that its disappearance below can
    // only come from collectionCleared().
    machine.loadingThumbsDBStarted();
    machine.collectionCleared();
    QVERIFY(!machine.isLoadingThumbsDB());
    QVERIFY(!machine.isColorSortPending() && !machine.mayReuseCachedSort());
    QCOMPARE(int(machine.takePendingSort()), int(workStateMachine::noJob));
}

// Runs the tests with a QCoreApplication, which is enough because no widget is created. The moc
// file after it is needed because the Q_OBJECT class is defined in this source file rather than in
// a header.
QTEST_GUILESS_MAIN(tst_workStateMachine)
#include "tst_workstatemachine.moc"
