// The engine interface procedures: neutral answers without engine, set-up, the master-file
// question, forwarding to the scanner plug-in and the mail scanner, and a mail scan run.
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineMail.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanSources.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/TestMailScanner.h"
#include "support/TestPictureScanner.h"
#include "support/TestScanSources.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

namespace {

using TestSources = kvntest::TestScanSources;

// Runs the event loop of this (GUI) thread until `done` or 10 s.
template <typename F> bool pumpUntil(F done)
{
    // The time limit turns a condition that never comes true into a failed test instead of a hang.
    QElapsedTimer timer;
    timer.start();
    // Each pass handles events for at most about 5 ms, so `done` is tested again soon even when
    // events keep coming.
    while (!done() && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more after the loop, so a condition that comes true in the last pass still counts
    // although the time is up.
    return done();
}

// The engine procedures work on process-wide state: the registered engine, the scan sources,
// `Settings`, the progress object and the master-file warning. This fixture puts that state into a
// known form before a test and clears it afterwards, so that no test depends on the one that ran
// before it.
class EngineInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.SetComparisonMode(0);
        TScanProgress::Instance().Reset();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the global pointer is
        // cleared while `engine` still exists and never refers to a freed object.
        SetScanEngine(nullptr);
        SetScanSources(nullptr);
        MasterSelectWarning = false;
        TScanProgress::Instance().Reset();
    }
    // The fixture keeps ownership; `SetScanEngine` receives only the raw pointer. A test that does
    // not call this runs with no engine registered, which the first test below relies on.
    void makeEngine(quint8 mode)
    {
        engine = std::make_unique<TScanEngine>(mode, TKvnCompareOptions{});
        SetScanEngine(engine.get());
    }
    // Needs `makeEngine` first. The new item is appended at the end, so its index is the count
    // less one; the first call of a test gives item 0.
    PFileItem add(const QString& folder, const QString& name, quint32 group)
    {
        engine->Files().Append(kvntest::MakeItem(folder, name, 10, group));
        return engine->Files()[engine->ItemCount() - 1];
    }

    std::unique_ptr<TScanEngine> engine;
};

// Each procedure has a fixed answer when no engine is registered: false, 0, -1 or null for the
// return values, and either cleared or untouched outputs for the parameters. Callers can therefore
// skip a check for an engine, and a change to one of these answers reaches all of them.
TEST_F(EngineInterface, withoutEngine_everyProcedureAnswersItsNeutralValue)
{
    TFileItem item;
    item.MediaInfo = 7;
    QString message;
    EXPECT_FALSE(EngineSetCompareMode(1, {}, message));
    EXPECT_EQ(message, QStringLiteral("Uninitialized engine"));
    EXPECT_FALSE(EngineSetIncludeFilePaths({QStringLiteral("/x")}));
    EXPECT_FALSE(EngineHasImports());
    EXPECT_EQ(PluginAddScanFolder(), -1);
    EXPECT_EQ(PluginAddExcludeFolder(), -1);
    EXPECT_EQ(PluginDeleteSelected(), 0);
    EXPECT_EQ(PluginMoveSelected(), 0);
    EXPECT_FALSE(DeletePluginItem(&item));
    EXPECT_FALSE(EngineUndoAction(1, 1, QDateTime::currentDateTime()));
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_EQ(EngineItem(0), nullptr);
    EXPECT_EQ(EngineMaxDupGroup(), 0u);

    // The outputs start with values that differ from the neutral ones. A procedure that returned
    // early without writing them would leave 5, 5 and "stale" and fail here.
    int sel = 5, active = 5;
    QString text = QStringLiteral("stale");
    EngineGetSelectedInfo(sel, active, text);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(text.isEmpty());

    // This procedure follows the opposite rule to the one above: without an engine it does not
    // write to its output, so the caller's 42 survives.
    TScanEngineSummaryInfo summary;
    summary.TotalFiles = 42;
    EngineGetSummaryInfo(summary);
    EXPECT_EQ(summary.TotalFiles, 42) << "left unchanged without engine";

    // Here the record is reset: the path becomes empty and the status goes from `ssScanning` back
    // to `ssNone`.
    TScanInfo scanInfo;
    scanInfo.ScanPath = QStringLiteral("x");
    scanInfo.Status = ssScanning;
    PhotoScannerGetScanInfo(scanInfo);
    EXPECT_TRUE(scanInfo.ScanPath.isEmpty());
    EXPECT_EQ(scanInfo.Status, ssNone);

    int affected = 9;
    quint8 type = 9;
    EngineGetActionInfo(1, affected, type);
    EXPECT_EQ(affected, 9) << "outputs untouched without engine";
}

// The set-up procedures are checked against the engine object itself, so a value kept anywhere but
// in the engine would not pass.
TEST_F(EngineInterface, setUp_reachesTheEngineAndIsRefusedWhileAScanRuns)
{
    makeEngine(0);
    EXPECT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*.jpg; *.png")));
    EXPECT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/a"), QStringLiteral("/b")}));
    EngineSetFileSizeMin(10);
    EngineSetFileSizeMax(20);
    // The mask list is stored in a normal form: the blank after the semicolon is gone, so "*.jpg;
    // *.png" reads back as "*.jpg;*.png".
    EXPECT_EQ(engine->IncludeFileMasks(), QStringLiteral("*.jpg;*.png"));
    EXPECT_EQ(EngineIncludeFilePaths(), QStringList({QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_EQ(engine->FileSizeMin, 10);
    EXPECT_EQ(engine->FileSizeMax, 20);

    // The import source is handed over as a callable that yields the paths; setting one is enough
    // for `EngineHasImports` to answer true.
    EngineSetImports([] { return QStringList{QStringLiteral("/f")}; });
    EXPECT_TRUE(EngineHasImports());

    // The flag alone stands for a running scan; no scan is started. While it is set the path
    // setters must return false and leave the lists as they are, because a scan may be using them.
    engine->SetExecuting(true);
    EXPECT_FALSE(EngineSetExcludeFilePaths({QStringLiteral("/c")}));
    EXPECT_FALSE(EngineSetMasterFilePaths({QStringLiteral("/c")}));
    EXPECT_TRUE(engine->ExcludeFilePaths().isEmpty());
    engine->SetExecuting(false);
}

// An empty index list means that nothing is chosen, not that the whole list is meant: although
// item 0 is ticked, both counts become 0 and the old text is removed.
TEST_F(EngineInterface, selectedInfoItems_withEmptyIndexList_givesZerosAndNoText)
{
    kvntest::FakeMainWindow window;
    makeEngine(0);
    TFileItem::SetSelected(add(QStringLiteral("/a"), QStringLiteral("x"), 1), true);
    int sel = 1, active = 1;
    QString text = QStringLiteral("stale");
    EngineGetSelectedInfoItems(sel, active, {}, text);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(text.isEmpty());
    // With index 0 in the list the ticked item is counted, once as selected and once as active,
    // which shows that the zeros above came from the empty list.
    EngineGetSelectedInfoItems(sel, active, {0}, text);
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(active, 1);
}

// The master-file question of mode 10 as the user answers it.
struct MasterCase
{
    const char* name;
    // The dialog result to give back, `mrYes` or `mrNo`.
    int answer;
    // Whether the user also ticks the box that turns the warning off.
    bool disableBox;
    bool ticked;       // the item afterwards
    bool warningAfter; // asked again next time
};

class MasterQuestion : public EngineInterface, public ::testing::WithParamInterface<MasterCase>
{
};

// The question is put inside `FileItemSetSelected`, before the tick takes effect: only Yes lets
// the item become selected. The box works apart from the answer, so No with the box ticked leaves
// the item alone and still ends the questions.
TEST_P(MasterQuestion, tickingAMasterItem_asksAndFollowsTheAnswer)
{
    const MasterCase& c = GetParam();
    kvntest::FakeMainWindow window;
    ScopedScriptedDialog dialog;
    // The answer has to be queued before the tick, since the dialog is answered during that call
    // and there is no later moment to supply it.
    dialog->queueAnswer(c.answer, c.disableBox);
    makeEngine(10);
    PFileItem master = add(QStringLiteral("/m"), QStringLiteral("a"), 1);
    // Both conditions are set up here: the item is a master file and the warning is switched on.
    // The fixture's TearDown switches the warning off again for the next test.
    master->Master = true;
    SetMasterSelectWarning(true);

    FileItemSetSelected(master, true);

    ASSERT_EQ(dialog->count(), 1u);
    // The texts are compared in full, with their four trailing blanks, so a change to the wording
    // or to the padding has to be made here too.
    const TDialogRequest asked = dialog->last();
    EXPECT_EQ(asked.message, QStringLiteral("Are you sure you want to select a master file?    "));
    EXPECT_EQ(asked.checkCaption, QStringLiteral("Disable this warning for this result set    "));
    EXPECT_EQ(asked.type, mtConfirmation);
    EXPECT_EQ(asked.buttons, TMsgDlgButtons({mbYes, mbNo}));
    EXPECT_EQ(FileItemSelected(master), c.ticked);
    EXPECT_EQ(MasterSelectWarning, c.warningAfter);
}

// The four rows cover both answers with and without the box. `ticked` follows the answer alone and
// `warningAfter` follows the box alone: "noAndDisable" gives false for both.
INSTANTIATE_TEST_SUITE_P(Answers, MasterQuestion,
                         ::testing::Values(MasterCase{"yes", mrYes, false, true, true},
                                           MasterCase{"no", mrNo, false, false, true},
                                           MasterCase{"yesAndDisable", mrYes, true, true, false},
                                           MasterCase{"noAndDisable", mrNo, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the main window is closing the question counts as refused: the answer is false and no
// dialog opens, so closing does not have to wait for the user.
TEST_F(EngineInterface, masterQuestion_whileTheWindowCloses_isNotShown)
{
    kvntest::FakeMainWindow window;
    window.exiting = true;
    ScopedScriptedDialog dialog;
    makeEngine(10);
    bool checked = true;
    EXPECT_FALSE(ConfirmMasterSelect(checked));
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(EngineInterface, bridges_reachTheWindowOnlyWhileItIsUsable)
{
    kvntest::FakeMainWindow window;
    SetMainProgress(40);
    SetMainStatus(QStringLiteral("Undo"));
    // The argument true means keep: the text "Undo" set just before stays. The later call with
    // false empties it.
    ClearMainStatus(true);
    EnableUndoButton(true);
    EXPECT_EQ(GetMainProgress(), 40);
    EXPECT_EQ(window.status, QStringLiteral("Undo")) << "keep leaves the status";
    EXPECT_TRUE(window.undoEnabled);
    ClearMainStatus(false);
    EXPECT_TRUE(window.status.isEmpty());

    // Once the window is closing, writes are dropped and reads give 0. The window therefore still
    // holds 40 after the attempt to set 90, while `GetMainProgress` no longer passes that 40 on.
    window.exiting = true;
    SetMainProgress(90);
    EXPECT_EQ(window.progress, 40);
    EXPECT_EQ(GetMainProgress(), 0);
}

// One row of the membership rule: what the settings allow, which library bits the item carries,
// and which library is asked for.
struct LibraryCase
{
    const char* name;
    bool show, iTunes, wmp;
    // A set of bits, 1 for iTunes and 4 for WMP; 5 means that the item is in both.
    quint8 media;
    // The library asked for, given as its bit and not as a running number.
    quint8 library;
    bool inLibrary;
};

class Libraries : public EngineInterface, public ::testing::WithParamInterface<LibraryCase>
{
};

// Three things must hold together: membership is shown at all, the library asked for is
// synchronised, and its bit is set in `MediaInfo`. In "wmpBitMissing" the first two hold, but 1
// has no bit 4, so the answer is false.
TEST_P(Libraries, fileItemInLibrary_matchesTheBitOfASynchronisedLibrary)
{
    const LibraryCase& c = GetParam();
    // `Settings` is shared by the whole program, so the options are put back at the end. The check
    // in between is an EXPECT, which does not leave the test on failure, so the restoring lines
    // still run.
    const TKvnScanOptions savedOptions = Settings.ScanOptions;
    Settings.fSync_iTunes = c.iTunes;
    Settings.fSync_WMP = c.wmp;
    Settings.ScanOptions.set(soShowDupInMediaLib, c.show);
    TFileItem item;
    item.MediaInfo = c.media;
    EXPECT_EQ(FileItemInLibrary(&item, c.library), c.inLibrary);
    Settings.ScanOptions = savedOptions;
    Settings.fSync_iTunes = Settings.fSync_WMP = false;
}

// "libraryThreeIsNone" guards against a plain bit test: 7 has both bits of 3 set, yet 3 names no
// library and the answer must be false. "membershipHidden" has its bit and its synchronisation,
// and fails on the option alone.
INSTANTIATE_TEST_SUITE_P(Cases, Libraries,
                         ::testing::Values(LibraryCase{"iTunes", true, true, false, 1, 1, true},
                                           LibraryCase{"iTunesNotSynchronised", true, false, true, 1, 1,
                                                       false},
                                           LibraryCase{"wmp", true, false, true, 4, 4, true},
                                           LibraryCase{"wmpBitMissing", true, false, true, 1, 4, false},
                                           LibraryCase{"membershipHidden", false, true, true, 5, 1, false},
                                           LibraryCase{"libraryThreeIsNone", true, true, true, 7, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second argument picks the form: 1 ends the path with a slash, 2 ends it without one, and 0
// gives it as stored.
TEST_F(EngineInterface, fileItemPath_formsAddOrDropTheTrailingSlash)
{
    TFileItem item;
    item.SetPath(QStringLiteral("/a"));
    EXPECT_EQ(FileItemPath(&item, 1), QStringLiteral("/a/"));
    EXPECT_EQ(FileItemPath(&item, 2), QStringLiteral("/a"));
    EXPECT_EQ(FileItemPath(&item, 0), QStringLiteral("/a"));
    // Setting a path removes its trailing slash, so form 0 gives "/b/c" for "/b/c/".
    FileItemSetPath(&item, QStringLiteral("/b/c/"));
    EXPECT_EQ(FileItemPath(&item, 0), QStringLiteral("/b/c"));
    // The root is the special case of both forms: dropping its slash would leave an empty path,
    // and adding one would give "//".
    item.SetPath(QStringLiteral("/"));
    EXPECT_EQ(FileItemPath(&item, 2), QStringLiteral("/"));
    EXPECT_EQ(FileItemPath(&item, 1), QStringLiteral("/"));
}

// The last argument is the number of items the view shows already. A sort is skipped, with the
// answer false, only if key and direction are the current ones and the view shows the full list.
TEST_F(EngineInterface, sortByKey_skipsASortThatWouldChangeNothing)
{
    makeEngine(0);
    add(QStringLiteral("/b"), QStringLiteral("y"), 2);
    add(QStringLiteral("/a"), QStringLiteral("x"), 1);
    // Nothing is shown yet (0 of 2), so the sort runs and "/a" moves ahead of "/b", which was
    // added first.
    EXPECT_TRUE(EngineSortByKey(ResultColumnSortKey(rcPath), soAsc, 0));
    EXPECT_EQ(EngineItem(0)->Path(), QStringLiteral("/a"));
    // Same key, same direction, and 2 of 2 items shown: there is nothing to do. The next call
    // changes only the direction, and that is enough to sort again.
    EXPECT_FALSE(EngineSortByKey(ResultColumnSortKey(rcPath), soAsc, 2));
    EXPECT_TRUE(EngineSortByKey(ResultColumnSortKey(rcPath), soDesc, 2));
    EXPECT_EQ(EngineItem(0)->Path(), QStringLiteral("/b"));
    // A view that does not show every item yet is filled by a sort, even in the same order.
    EXPECT_TRUE(EngineSortByKey(ResultColumnSortKey(rcPath), soDesc, 0));
}

// A plug-in of mode 9 whose capabilities a test switches; it records what it was asked.
class RecordingPlugin : public TScannerPlugin
{
public:
    // The type equals the mode passed to `makeEngine` in the forwarding test, which is how the
    // engine finds this plug-in.
    quint8 ScannerType() override { return 9; }
    // The capabilities are read from plain fields, so a test can switch them after the plug-in has
    // been registered.
    bool SupportsRenameFiles() override { return canRename; }
    bool SupportsDeleteFiles() override { return canDelete; }
    bool RenameFile(const IVirtualFileRef&, const QString& aNewName, QString&) override
    {
        // Every name that gets this far is kept, so a refused rename shows by its absence from the
        // list.
        renamedTo << aNewName;
        return true;
    }
    bool DeleteFile(const IVirtualFileRef&, QString&) override
    {
        ++deletes;
        return true;
    }
    bool canRename = false, canDelete = false;
    QStringList renamedTo;
    int deletes = 0;
};

// The least that counts as a virtual file: it has a name and an identifier but no parent folder,
// so it suits only calls that do not need the folder.
class NamedFile : public TKvnImplements<TKvnInterfacedObject, IVirtualFile>
{
public:
    void SetData(std::shared_ptr<TVirtualFileCache> d) override { data = d; }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return data; }
    IVirtualFolderRef ParentFolder() const override { return nullptr; }
    QString DisplayName() const override { return QStringLiteral("f"); }
    QString InternalID() const override { return QStringLiteral("1"); }
    std::shared_ptr<TVirtualFileCache> data;
};

// Two conditions decide whether a call is passed on: the plug-in declares the ability, and the
// item carries a virtual file. The recorded calls show that a refused request never reaches the
// plug-in.
TEST_F(EngineInterface, pluginForwarding_usesOnlyWhatThePluginSupports)
{
    auto plugin = std::make_shared<RecordingPlugin>();
    // The registry outlives a single test, so it is emptied before this plug-in goes in and again
    // at the end.
    ClearScannerPlugins();
    ASSERT_TRUE(RegisterScannerPlugin(plugin));
    makeEngine(9);
    PFileItem item = add(QStringLiteral("/v"), QStringLiteral("f"), 1);
    PFileItem local = add(QStringLiteral("/v"), QStringLiteral("g"), 1);
    // Only this item gets a virtual file; `local` sits in the same folder and group without one,
    // so the virtual file is the only thing that tells them apart.
    item->Extra().fVirtualFile = std::make_shared<NamedFile>();

    // Both abilities are still off, so these two calls must fail without being forwarded: "n1" is
    // not in `renamedTo` below, and `deletes` counts only the later call.
    EXPECT_FALSE(UniPluginRenameFile(item, QStringLiteral("n1")));
    EXPECT_FALSE(DeletePluginItem(item));
    plugin->canRename = plugin->canDelete = true;
    EXPECT_TRUE(UniPluginRenameFile(item, QStringLiteral("n2")));
    EXPECT_TRUE(DeletePluginItem(item));
    EXPECT_FALSE(DeletePluginItem(local)) << "an item without virtual file is not the plug-in's";
    EXPECT_EQ(plugin->renamedTo, QStringList{QStringLiteral("n2")});
    EXPECT_EQ(plugin->deletes, 1);
    ClearScannerPlugins();
}

// Adds a scripted mail scanner to the engine fixture. Each test gets new sources, so the scanner's
// counters of starts, stops and cancels begin at zero; a test sets the scanner up first and then
// starts the run.
class MailScan : public EngineInterface
{
protected:
    void SetUp() override
    {
        EngineInterface::SetUp();
        // Kept because the tests overwrite the mail options in the shared settings; TearDown puts
        // them back.
        saved = Settings.OutlookOptions;
        sources = std::make_shared<TestSources>();
        SetScanSources(sources);
    }
    void TearDown() override
    {
        // The base class unregisters the engine and the sources first, while this fixture's own
        // reference still keeps the sources alive.
        EngineInterface::TearDown();
        Settings.OutlookOptions = saved;
    }
    kvntest::TestMailScanner& scanner() { return *sources->scanner; }

    TOutlookOptions saved;
    std::shared_ptr<TestSources> sources;
};

// Follows one complete scan: the chosen options reach the scanner, its records become result
// items, and its counters become the engine's summary.
TEST_F(MailScan, aScanRunsFromStartToResultItems)
{
    Settings.OutlookOptions = {olFrom, olSubject};
    makeEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 3}, {QStringLiteral("Sent/"), 2}};
    TExportData a;
    a.DupGroup = 1;
    a.Path = QStringLiteral("Inbox/");
    a.Subject = QStringLiteral("Hello");
    a.Size = 100;
    // A copy of the first record, so both share group, subject and size; only the folder changes,
    // which makes them a pair of duplicates from two folders.
    TExportData b = a;
    b.Path = QStringLiteral("Sent/");
    scanner().records = {a, b};
    scanner().duplicateCount = 1;
    scanner().sizeOriginals = 100;
    scanner().sizeDuplicates = 100;

    TMailScanRun run(*engine);
    std::atomic<bool> closing{false};
    kvn::Status status;
    // The run gets a thread of its own, as it may have to wait for the GUI thread. `status` is a
    // plain variable: the worker writes it and it is read only after the join.
    std::thread worker([&] { status = run.Run(closing); });
    worker.join();

    ASSERT_TRUE(status) << status.error().message.toStdString();
    EXPECT_EQ(scanner().starts.load(), 1);
    EXPECT_TRUE(scanner().mailOptions.contains(TOlScanOption::olEmailFrom));
    EXPECT_TRUE(scanner().mailOptions.contains(TOlScanOption::olSubject));
    // An option that was not chosen must stay out; only the two set above are passed on.
    EXPECT_FALSE(scanner().mailOptions.contains(TOlScanOption::olEmailTo));
    ASSERT_EQ(engine->ItemCount(), 2);
    // The item keeps the position of its record in the scanner, 1 for the second one. Later calls
    // about the item use this index to tell the scanner which mail is meant.
    EXPECT_EQ(engine->Files()[1]->Emails()->OutlookIndex, 1);
    EXPECT_EQ(engine->Files()[1]->Emails()->Subject, QStringLiteral("Hello"));
    EXPECT_EQ(engine->Files()[0]->DupGroup, 1u);
    // Index 2 of 3 ends Inbox: 2 counted; Index 1 of 2 ends Sent: 1 more.
    EXPECT_EQ(run.OutlookTotal(), 3);
    // The total is 3 + 2 = 5, the sizes of both folders, although the running count above reached
    // only 3.
    const TScanEngineSummaryInfo& s = engine->SummaryInfo();
    EXPECT_EQ(s.TotalFiles, 5) << "the scanner looked at more items than the folder count sums";
    EXPECT_EQ(s.OriginalFiles, 1);
    EXPECT_EQ(s.DuplicateFiles, 1);
    EXPECT_EQ(s.DuplicateSize, 100);
    EXPECT_EQ(TScanProgress::Instance().Snapshot().Path, QStringLiteral("Sent/"));
}

// With no mail option chosen the run tells the user and goes on with a default set. The message
// has to appear on the GUI thread, so the worker waits until that thread handles its events.
TEST_F(MailScan, withoutMailOptions_theDefaultsAreUsedAndTheUserIsToldOnTheGuiThread)
{
    Settings.OutlookOptions = {olContactEmail}; // a contact option only: no mail option
    ScopedScriptedDialog dialog;
    makeEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 1}};
    TMailScanRun run(*engine);
    std::atomic<bool> closing{false}, finished{false};
    std::thread worker([&] {
        run.Run(closing);
        finished = true;
    });
    // The question is answered only while this thread runs its event loop.
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    // Joined only after the loop above has seen `finished`. A join without running events first
    // would block this thread while the worker waits for it.
    worker.join();
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(
        dialog->last().message,
        QStringLiteral("No options specified for emails scan. The program will use default options.    "));
    // The set is compared as a whole: the defaults are exactly these six, and the contact option
    // from the settings adds nothing to them.
    EXPECT_EQ(scanner().mailOptions, TOlScanOptions({TOlScanOption::olEmailFrom, TOlScanOption::olEmailTo,
                                                     TOlScanOption::olSubject, TOlScanOption::olBodySize,
                                                     TOlScanOption::olBody, TOlScanOption::olSubfolders}));
}

TEST_F(MailScan, aQuestionToTheGuiThread_isLeftWhenTheScanStops)
{
    // The GUI thread never answers here (it is busy waiting for the worker, as a closing window
    // is): the stop must release the worker, or the two threads wait for each other.
    std::atomic<bool> released{false}, answered{true};
    // The first callable is the question for the GUI thread, the second tells the wait when to
    // give up. `answered` starts as true, so the false below can only come from the call's own
    // result.
    std::thread worker([&] { answered = AskOnGuiThread([] {}, [&] { return released.load(); }); });
    // Gives the worker time to post the question and begin to wait, so that the release meets a
    // waiting thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    worker.join();
    EXPECT_FALSE(answered.load());
    QCoreApplication::processEvents(); // the late question runs harmlessly
}

// A stop by the user is a regular end of the scan: the scanner is told to terminate, the status is
// good, and the records found so far become result items.
TEST_F(MailScan, aStopTerminatesTheScannerAndKeepsWhatItFound)
{
    Settings.OutlookOptions = {olFrom};
    makeEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 50}};
    // Keeps the scanner busy until it is told to stop, so the run cannot end by itself before the
    // request arrives.
    scanner().holdUntilStopped = true;
    scanner().records = {TExportData{}};
    TMailScanRun run(*engine);
    std::atomic<bool> closing{false};
    kvn::Status status;
    std::thread worker([&] { status = run.Run(closing); });
    // The stop is requested only once the scanner has counted an item; this ensures that a running
    // scan is stopped and not one that has yet to start.
    ASSERT_TRUE(pumpUntil([&] { return scanner().ItemsScanned() > 0; }));
    TScanProgress::Instance().RequestCancel();
    worker.join();
    EXPECT_TRUE(status);
    EXPECT_EQ(scanner().terminates.load(), 1);
    EXPECT_EQ(engine->ItemCount(), 1);
}

// Closing the window is treated differently from a stop by the user: the scanner is cancelled
// instead of terminated, the run reports failure, and no result items are made.
TEST_F(MailScan, closingTheWindowCancelsTheScanner)
{
    Settings.OutlookOptions = {olFrom};
    makeEngine(4);
    scanner().folders = {{QStringLiteral("Inbox/"), 50}};
    scanner().holdUntilStopped = true;
    TMailScanRun run(*engine);
    std::atomic<bool> closing{false};
    kvn::Status status;
    std::thread worker([&] { status = run.Run(closing); });
    ASSERT_TRUE(pumpUntil([&] { return scanner().ItemsScanned() > 0; }));
    // The flag is all the run gets from the closing window; it has to notice the change by itself
    // while the scanner is still busy.
    closing = true;
    worker.join();
    EXPECT_FALSE(status);
    EXPECT_EQ(scanner().cancels.load(), 1);
    EXPECT_EQ(engine->ItemCount(), 0);
}

// In the mail mode the procedures that serve plug-ins go to the mail scanner instead, and an item
// is named to it by its `OutlookIndex`.
TEST_F(MailScan, forwarding_reachesTheScannerWithTheItemsIndex)
{
    makeEngine(4);
    scanner().fallback = true;
    PFileItem item = add(QStringLiteral("/m"), QStringLiteral("x"), 1);
    item->Extra().Emails = std::make_unique<TEmailInfo>();
    item->Emails()->OutlookIndex = 3;
    EXPECT_TRUE(DeletePluginItem(item)) << "the scanner reports index 3 deleted";
    // The same item with another index gets another answer, so the index decides and not the item.
    // Both questions reach the scanner, in the order 3, 4.
    item->Emails()->OutlookIndex = 4;
    EXPECT_FALSE(DeletePluginItem(item));
    EXPECT_EQ(scanner().deletedQueries, QVector<int>({3, 4}));
    // The 7 and the 3 are the test scanner's own replies; getting them back shows that the results
    // are passed through unchanged.
    EXPECT_EQ(PluginAddScanFolder(), 7);
    EXPECT_EQ(PluginDeleteSelected(), 3);
    EXPECT_TRUE(EngineIsOutlookExpressMode());
}

struct MediaCase
{
    const char* name;
    // Set in `Settings` only; the engine of this test is built with mode 0.
    quint8 mode;
    TFilterCategory category;
    quint8 lookup; // what the media-library code answers for the path
    quint8 expected;
};

class MediaInfo : public EngineInterface, public ::testing::WithParamInterface<MediaCase>
{
};

// The lookup counts for music and video, and in mode 8 for any category. Some modes add a bit of
// their own: mode 7 adds 1, so a lookup of 0 gives 1, and mode 8 adds 8, so a lookup of 4 gives
// 12.
TEST_P(MediaInfo, detectMediaInfo_takesTheLibrariesOfMediaFilesOnly)
{
    const MediaCase& c = GetParam();
    SetMediaLibraryLookup([&](const QString&) { return c.lookup; });
    // A local engine, passed as an argument and not registered. Its mode stays 0 in every row, so
    // the differences between the modes come from `Settings`.
    const TScanEngine scanEngine(0, {});
    Settings.SetComparisonMode(c.mode);
    TFileItem item;
    item.SetPath(QStringLiteral("/music"));
    item.Name = QStringLiteral("a.mp3");
    item.Category = c.category;
    EXPECT_EQ(DetectMediaInfo(scanEngine, &item), c.expected);
    // The lookup is global and refers to this test's parameter, so it is removed before the test
    // ends.
    SetMediaLibraryLookup(nullptr);
    Settings.SetComparisonMode(0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaInfo,
                         ::testing::Values(MediaCase{"musicInWmp", 0, fcMusic, 4, 4},
                                           MediaCase{"musicInITunes", 0, fcMusic, 1, 1},
                                           MediaCase{"documentNever", 0, fcDocuments, 5, 0},
                                           MediaCase{"iTunesModeSetsBitOne", 7, fcVideo, 0, 1},
                                           MediaCase{"photosModeAnyCategory", 8, fcOther, 4, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Fills the scripted picture scanner with three pictures of one album: two in group 1, of which
// the second is ticked, and a deleted one in group 2. The tests below refer to them by this order.
class PictureLibrary : public EngineInterface
{
protected:
    void SetUp() override
    {
        EngineInterface::SetUp();
        sources = std::make_shared<TestSources>();
        SetScanSources(sources);
        // One folder object serves all three pictures, as in a library where an album holds many.
        auto album = std::make_shared<kvntest::TestPictureFolder>(QStringLiteral("/lib/Album"));
        const struct
        {
            const char* path;
            int group;
            bool checked, deleted;
        } rows[] = {{"/lib/Album/a.jpg", 1, false, false},
                    {"/lib/Album/b.jpg", 1, true, false},
                    {"/lib/Album/c.jpg", 2, false, true}};
        for (const auto& r : rows) {
            auto picture = std::make_shared<kvntest::TestPicture>();
            picture->folder = album;
            picture->filePath = QString::fromUtf8(r.path);
            picture->group = r.group;
            picture->checked = r.checked;
            picture->deleted = r.deleted;
            picture->size = 1000;
            picture->date = QDateTime(QDate(2023, 1, 2), QTime(3, 4), Qt::UTC);
            scanner().items << picture;
        }
    }
    kvntest::TestPictureScanner& scanner() { return *sources->pictures; }

    std::shared_ptr<TestSources> sources;
    kvntest::FakeMainWindow window;
};

// Items are made in the order of the scanner's pictures, so index 1 is "b.jpg". Its path is split
// into folder and name, and its group becomes both the duplicate group and the sort group.
TEST_F(PictureLibrary, copyPhotoRecords_makesOneResultItemPerLibraryPicture)
{
    makeEngine(8);
    EngineCopyPhotoRecords();
    ASSERT_EQ(EngineItemCount(), 3);
    PFileItem b = EngineItem(1);
    EXPECT_EQ(b->Name, QStringLiteral("b.jpg"));
    EXPECT_EQ(b->Path(), QStringLiteral("/lib/Album"));
    EXPECT_EQ(b->Size, 1000);
    EXPECT_EQ(b->DupGroup, 1u);
    EXPECT_EQ(b->SortGroup, 1u);
    EXPECT_TRUE(b->fSelected);
    EXPECT_EQ(b->ModifiedDateTime(), QDateTime(QDate(2023, 1, 2), QTime(3, 4), Qt::UTC));
    EXPECT_EQ(b->MediaInfo, 8) << "a Photos library item";
    // The deleted picture still gets an item, so the list matches the library, but it is marked as
    // processed and left without a tick.
    PFileItem c = EngineItem(2);
    EXPECT_TRUE(c->fProcessed);
    EXPECT_FALSE(c->fSelected) << "a deleted picture is not ticked";
    EXPECT_TRUE(FileItemPhotoDeleted(c));
    EXPECT_FALSE(FileItemPhotoDeleted(b));
    EXPECT_TRUE(PhotoScannerHasItem(b));
    EXPECT_EQ(PhotoScannerGetPreviewFilePath(b), QStringLiteral("/lib/Album/b.jpg"));
}

TEST_F(PictureLibrary, forwarding_reachesTheScannerAndItsFolders)
{
    makeEngine(8);
    EngineCopyPhotoRecords();
    PFileItem a = EngineItem(0);
    EXPECT_TRUE(PhotoScannerDeleteItem(a));
    PhotoScannerDisplayFolder(a);
    ASSERT_EQ(scanner().deletedItems.size(), 1);
    // Compares addresses: the scanner must receive the very picture that the item was made from,
    // not an equal one.
    EXPECT_EQ(scanner().deletedItems[0], scanner().items[0].get());
    ASSERT_EQ(scanner().displayedFolders.size(), 1);
    EXPECT_EQ(GetPhotoFolderPath(scanner().displayedFolders[0]), QStringLiteral("/lib/Album"));

    PhotoScannerSetScanFolderPaths({QStringLiteral("/x"), QStringLiteral("/y"), QStringLiteral("/z")});
    // Removes "/y", the middle one of three. Index 7 on the next line lies beyond the two that are
    // left and is ignored, so "/x" and "/z" remain.
    PhotoScannerRemoveScanFolder(1);
    PhotoScannerRemoveScanFolder(7);
    EXPECT_EQ(PhotoScannerGetScanFolderPaths(), QStringList({QStringLiteral("/x"), QStringLiteral("/z")}));
    EXPECT_EQ(PhotoScannerScanFolderCount(), 2);
    PhotoScannerClearScanFolders();
    EXPECT_EQ(PhotoScannerScanFolderCount(), 0);

    // The record is used twice on purpose: it holds 3 after the first call, so the 0 after the
    // change of mode shows that it was cleared and not just left alone.
    TSummaryInfo summary;
    PhotoScannerGetSummaryInfo(summary);
    EXPECT_EQ(summary.TotalItemsCount, 3);
    // Outside the picture modes there is no picture scanner: the record is cleared.
    QString message;
    ASSERT_TRUE(EngineSetCompareMode(0, {}, message));
    PhotoScannerGetSummaryInfo(summary);
    EXPECT_EQ(summary.TotalItemsCount, 0);
    EXPECT_FALSE(PhotoScannerHasItem(a));
}

} // namespace

namespace {

// The worker waits for a message that this thread does not show. The closing flag must end that
// wait, and the run then has to stop there with a failed status: the scanner is never started, so
// there is nothing to cancel.
TEST_F(MailScan, closingWhileTheDefaultsMessageWaits_endsTheRunWithoutStartingTheScanner)
{
    Settings.OutlookOptions = {}; // no option at all: the message is due
    ScopedScriptedDialog dialog;
    makeEngine(4);
    TMailScanRun run(*engine);
    std::atomic<bool> closing{false};
    kvn::Status status;
    std::thread worker([&] { status = run.Run(closing); });
    // This thread plays a closing window: it never runs its event loop, it only sets the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pause above lets the worker get as far as the message, so the flag reaches it while it
    // is waiting.
    closing = true;
    worker.join();
    EXPECT_FALSE(status);
    EXPECT_EQ(scanner().starts.load(), 0);
    // Handled while the scripted dialog is still in place, so that the message left in the queue
    // ends up there and not in a later test.
    QCoreApplication::processEvents(); // the late message is shown to nobody waiting
    EXPECT_EQ(dialog->count(), 1u);
}

} // namespace
