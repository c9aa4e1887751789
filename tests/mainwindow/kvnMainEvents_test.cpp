// What the main window's parts hear through its events: a scan, a file command, a saved list
// loaded again and a change of mode, each announced where it happens and in order.

#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "MainWindowFixture.h"
#include "views/dialogs/kvnDelete.h"
#include "views/results/kvnResultCells.h"

#include <QAbstractItemView>
#include <QAction>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Connects a recorder to the window's event object: each signal appends its name to `heard`, so a
// test can compare what came, how often and in which order as a plain list of strings. The helpers
// bring the window to a known state; tests then clear `heard` to leave out what the preparation
// announced.
class MainEventsWindow : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        // The base set-up makes the window. If it fails, the macro returns here, before the window
        // is used.
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeWindowTest::SetUp());
        TMainEvents& events = window->Events();
        QObject::connect(&events, &TMainEvents::scanStarted, [this] { heard << "scanStarted"; });
        QObject::connect(&events, &TMainEvents::scanFinished, [this] { heard << "scanFinished"; });
        QObject::connect(&events, &TMainEvents::resultChanged, [this] { heard << "resultChanged"; });
        QObject::connect(&events, &TMainEvents::listLoaded, [this] { heard << "listLoaded"; });
        // The number goes into the entry, so a change to mode 1 is heard as "modeChanged 1" and a
        // wrong mode is told apart from a missing signal.
        QObject::connect(&events, &TMainEvents::modeChanged,
                         [this](quint8 mode) { heard << QStringLiteral("modeChanged %1").arg(mode); });
        QObject::connect(&events, &TMainEvents::busyChanged,
                         [this](bool busy) { heard << (busy ? "busy" : "idle"); });
    }
    void TearDown() override
    {
        // The replaced file dialog is set on the class, not on this window, so it would outlast
        // the test if it were not taken back here.
        TMainSetup::SetFileNameDialog({});
        DuplicateTreeWindowTest::TearDown();
    }

    // Runs a menu command and the call it deferred.
    void runMenuCommand(const char* name)
    {
        // Triggering the action only queues the command on the run timer. The work is done once no
        // call is pending, and a check made earlier would see the old state.
        Ui(window).action(name)->trigger();
        ASSERT_TRUE(waitUntil([this] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }

    // Saves the shown list as `file`, which the file dialog then keeps answering (for a load too).
    void saveListAs(const QString& file)
    {
        // The path is captured by value because the function stays installed after this method has
        // returned.
        TMainSetup::SetFileNameDialog([file](bool, const QString&, const QString&, const QString&) {
            return std::optional<QString>(file);
        });
        ASSERT_NO_FATAL_FAILURE(runMenuCommand("miSaveToFile"));
        // The file must exist under exactly this name, since the later load is answered with the
        // same path.
        ASSERT_TRUE(QFileInfo::exists(file));
    }

    // Renames the ticked copies with the assistant's stored choices: one action to undo.
    void renameTickedCopies()
    {
        // Each step needs the one before it: the scan supplies the rows, the selection ticks them,
        // and the rename works on the ticked ones.
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
        window->FileCommands().SetAssistantRun(true);
        window->FileCommands().RenameSelected();
        window->FileCommands().SetAssistantRun(false);
        // The undo tests rely on exactly one action, which a confirmed undo takes to 0 and a
        // refused one leaves at 1.
        ASSERT_EQ(window->Undo().History().fActionNo, 1);
    }

    // The window is given back whole after a command: unlocked once, its result views and the
    // scan-mode button answering again.
    void expectLockedOnceAndGivenBack()
    {
        // Everything heard, as the failure message, since the filtered list alone would not show
        // what came between.
        const std::string all = heard.join(", ").toStdString();
        // Keeps only the two lock signals, in their order. "busy, resultChanged, idle" passes,
        // while "busy, idle, busy, idle" fails because the window was locked twice.
        EXPECT_EQ(heard.filter(QRegularExpression("^(busy|idle)$")), (QStringList{"busy", "idle"})) << all;
        EXPECT_FALSE(window->Frame().Locked());
        EXPECT_TRUE(Ui(window).pages("layResultViews")->isEnabled());
        EXPECT_TRUE(Ui(window).toolButton("btnScanMode")->isEnabled());
        EXPECT_EQ(window->Frame().ActiveStep(), 3);
    }

    // Signal names in the order they arrived, from the end of SetUp on or from the last clear().
    QStringList heard;
};

// `asked` switches the confirmation messages on or off, `answer` is what the message box gives
// back, and `actionsLeft` is the undo count expected afterwards.
struct MainEventsUndoCase
{
    const char* name;
    bool asked;
    int answer;
    int actionsLeft;
};

class MainEventsUndo : public MainEventsWindow, public ::testing::WithParamInterface<MainEventsUndoCase>
{
};

TEST_P(MainEventsUndo, locksTheWindowOnceWhetherItRunsOrIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(renameTickedCopies());
    // Set only after the rename, so that the choice of this case affects the undo alone.
    Settings.ShowConfMessages = GetParam().asked;
    dialog->setFallback(GetParam().answer);
    // Drops the locks of the scan and the rename; only those of the undo are to be counted.
    heard.clear();
    window->Undo().UndoLast();
    EXPECT_EQ(window->Undo().History().fActionNo, GetParam().actionsLeft);
    expectLockedOnceAndGivenBack();
}

// Only the refusal keeps the action; without a question, or with a Yes, the undo runs and leaves
// none.
const MainEventsUndoCase kMainEventsUndoCases[] = {
    {"unasked", false, mrYes, 0},
    {"confirmed", true, mrYes, 0},
    {"refused", true, mrNo, 1},
};

INSTANTIATE_TEST_SUITE_P(Answers, MainEventsUndo, ::testing::ValuesIn(kMainEventsUndoCases),
                         [](const ::testing::TestParamInfo<MainEventsUndoCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MainEventsWindow, aRefusedDeleteAtTheCursorLocksTheWindowOnceAndEndsItsRunTag)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    // With nothing ticked, the command has only the row at the cursor to work on.
    window->Selection().miUnselectAllClick();
    // The current page may be the table or the group view; through their common base class the
    // test works with either.
    auto* view = qobject_cast<QAbstractItemView*>(Ui(window).pages("layResultViews")->currentWidget());
    ASSERT_TRUE(view);
    QModelIndex row;
    // Takes the first top-level row whose OriginalIndexRole is not negative and stops there. If
    // there is none, the index stays invalid and the assertion ends the test.
    for (int r = 0; r < view->model()->rowCount() && !row.isValid(); ++r) {
        const QModelIndex at = view->model()->index(r, 0);
        if (at.data(OriginalIndexRole).toInt() >= 0)
            row = at;
    }
    ASSERT_TRUE(row.isValid());
    view->setCurrentIndex(row);
    // The delete window is answered No.
    answer = [](QWidget* w) {
        // Other windows that may be shown meanwhile are left alone; only the delete window gets
        // its No pressed.
        if (auto* d = qobject_cast<TfmDelete*>(w))
            d->bNo->click();
    };
    heard.clear();
    window->FileCommands().DeleteCurrentItem();
    EXPECT_TRUE(shown.contains("TfmDelete")) << shown.join(", ").toStdString();
    // The scan gave five items, and a refusal must leave all five.
    EXPECT_EQ(EngineItemCount(), 5) << "nothing deleted";
    EXPECT_EQ(window->Scan().RunTimer().Tag, 10);
    expectLockedOnceAndGivenBack();
}

TEST_F(MainEventsWindow, aScanIsAnnouncedAsItStartsAndEndsWithTheWindowLockedBetween)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    const std::string all = heard.join(", ").toStdString();
    // Before the scan the result may be cleared; from the lock on it is the scan's.
    const QStringList scan = heard.mid(heard.indexOf("busy"));
    // The order is part of the check: the lock comes before the start is announced, and the unlock
    // before the end. A part that hears scanFinished thus finds the window usable.
    EXPECT_EQ(scan.join(", "), QStringLiteral("busy, scanStarted, idle, scanFinished")) << all;
    EXPECT_FALSE(window->Frame().Locked());
}

TEST_F(MainEventsWindow, aFileCommandLocksTheWindowOnceAndTellsOfTheChangedResult)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
    heard.clear();
    // The assistant's run: no option window, the stored choices.
    window->FileCommands().SetAssistantRun(true);
    window->FileCommands().RenameSelected();
    window->FileCommands().SetAssistantRun(false);
    // Stops the test when nothing was heard, because first() may not be called on an empty list.
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(heard.first(), "busy");
    EXPECT_EQ(heard.count("busy"), 1) << heard.join(", ").toStdString();
    EXPECT_EQ(heard.count("idle"), 1) << heard.join(", ").toStdString();
    // With one entry of each kind, comparing their positions is enough to show that the unlock
    // came after the lock.
    EXPECT_GT(heard.indexOf("idle"), heard.indexOf("busy"));
    EXPECT_TRUE(heard.contains("resultChanged")) << heard.join(", ").toStdString();
    // A file command changes the present result and must not pass for a new scan.
    EXPECT_FALSE(heard.contains("scanStarted"));
    EXPECT_FALSE(window->Frame().Locked());
    EXPECT_EQ(window->Frame().ActiveStep(), 3);
}

TEST_F(MainEventsWindow, aSavedListShownAgainIsAnnouncedAsLoaded)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    ASSERT_NO_FATAL_FAILURE(saveListAs(xdg.path() + "/saved.dupl"));
    // Saving alone must not be announced as a load. The check stands before the clear, so it
    // covers the scan as well.
    EXPECT_FALSE(heard.contains("listLoaded"));
    heard.clear();
    // The file dialog installed by saveListAs() still answers with the saved path.
    ASSERT_NO_FATAL_FAILURE(runMenuCommand("miLoadFromFile"));
    EXPECT_EQ(heard.count("listLoaded"), 1) << heard.join(", ").toStdString();
    EXPECT_EQ(EngineItemCount(), 5);
}

// A part that hears listLoaded finds the list already on screen: step 3 over the loaded rows, the
// window unlocked again.
TEST_F(MainEventsWindow, aLoadedListIsOnScreenWhenItIsAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    ASSERT_NO_FATAL_FAILURE(saveListAs(xdg.path() + "/shown.dup"));
    // The result is cleared and step 1 shown, so that step 3 and the five items can only come from
    // the load.
    window->Undo().crbClearResultsClick();
    window->Frame().SetActiveStep(1, true);
    ASSERT_EQ(EngineItemCount(), 0);

    // All three start with values the checks refuse, so a slot that never ran cannot pass.
    int stepHeard = -1;
    QWidget* viewHeard = nullptr;
    bool lockedHeard = true;
    // The slot reads the window at the very moment of the signal. Reading it after the command had
    // ended would not show what a listener finds.
    QObject::connect(&window->Events(), &TMainEvents::listLoaded, window.get(), [&] {
        stepHeard = window->Frame().ActiveStep();
        viewHeard = Ui(window).find<QStackedWidget>("layResultViews")->currentWidget();
        lockedHeard = window->Frame().Locked();
    });
    heard.clear();
    ASSERT_NO_FATAL_FAILURE(runMenuCommand("miLoadFromFile"));
    // Checked first, because the noted values mean something only if the signal came, and exactly
    // once.
    ASSERT_EQ(heard.count("listLoaded"), 1) << heard.join(", ").toStdString();
    EXPECT_EQ(stepHeard, 3);
    EXPECT_EQ(EngineItemCount(), 5);
    // Which page is right depends on the view setting, so the expected name is derived from it.
    const QString shownView = window->Results().TableViewShown() ? "sgFileList" : "fCombinedView";
    ASSERT_NE(viewHeard, nullptr);
    EXPECT_EQ(viewHeard->objectName(), shownView) << "the result view, not the empty page";
    EXPECT_FALSE(lockedHeard);
    EXPECT_LT(heard.indexOf("idle"), heard.indexOf("listLoaded")) << heard.join(", ").toStdString();
}

TEST_F(MainEventsWindow, aChangeOfModeIsAnnouncedWithTheNewModeAndTheSameModeIsNot)
{
    window->Frame().miScanModeCommonClick(1);
    EXPECT_EQ(heard.filter("modeChanged"), (QStringList{"modeChanged 1"}));
    heard.clear();
    // Choosing the mode already in force must stay silent, or listeners would react to a change
    // that did not happen.
    window->Frame().miScanModeCommonClick(1);
    EXPECT_TRUE(heard.filter("modeChanged").isEmpty()) << heard.join(", ").toStdString();
    // Going back to 0 shows that the silence before came from the equal mode and not from a lost
    // connection.
    window->Frame().miScanModeCommonClick(0);
    EXPECT_EQ(heard.filter("modeChanged"), (QStringList{"modeChanged 0"}));
}

} // namespace
