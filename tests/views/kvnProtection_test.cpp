/*
 * Tests the checks that keep at least one file of a duplicate group from being acted on, and the
 * warning window through which a user may override them. The fixture installs its own engine as
 * the current one, because the checks take no engine argument. A timer answers the modal warning
 * from inside its event loop: it records the window in shown, then runs answer, which is Cancel by
 * default. Tests fill the engine with items, run a check and compare its result with shown. The
 * last test joins the check with real deletion and undo.
 */
#include "core/kvnDialog.h"
#include "core/kvnIniFile.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/FreshSettings.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/dialogs/kvnProtection.h"

#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// Left-out members default to false: {5} is an item of group 5 that is neither ticked nor
// processed.
struct Item
{
    quint32 group;
    bool ticked = false;
    bool processed = false;
};

// What the warning window showed, for each time it came up.
struct Shown
{
    QString message;
    // Taken from the visibility of the OK button: a window without an override leaves Cancel as
    // the button to press.
    bool overrideOffered = false;
};

// How the test answers the window once it is up.
using Answer = std::function<void(TfmCheckSelection&)>;

void cancel(TfmCheckSelection& w)
{
    w.btnCancel->click();
}
void okUnticked(TfmCheckSelection& w)
{
    w.btnOK->click();
}
void overrideThisTime(TfmCheckSelection& w)
{
    w.chkOverride->setChecked(true);
    w.btnOK->click();
}
void overrideAlways(TfmCheckSelection& w)
{
    w.chkOverride->setChecked(true);
    w.rbAlways->setChecked(true);
    w.btnOK->click();
}
// The choice is made and then cancelled, so it must not reach the settings.
void cancelAfterChoosingAlways(TfmCheckSelection& w)
{
    w.chkOverride->setChecked(true);
    w.rbAlways->setChecked(true);
    w.btnCancel->click();
}

class SafetyLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LoadFreshSettings();
        SetScanEngine(&engine);
        // Answers the warning whenever one is up; a check that shows none leaves it idle.
        connect(&watch);
        watch.start(0);
    }
    // The engine is a member about to be destroyed, and the settings are shared by the tests of
    // the process, so both are put back.
    void TearDown() override
    {
        watch.stop();
        SetScanEngine(nullptr);
        Settings.FComparisonMode = 0;
        Settings.DisableSafetyLock = false;
    }

    void connect(QTimer* timer)
    {
        QObject::connect(timer, &QTimer::timeout, [this] {
            auto* window = qobject_cast<TfmCheckSelection*>(QApplication::activeModalWidget());
            if (!window || !window->isVisible())
                return;
            shown.push_back({window->txtMessage->text(), window->btnOK->isVisibleTo(window)});
            // The box and the OK button go together: both are shown or both are hidden.
            EXPECT_EQ(window->chkOverride->isVisibleTo(window), shown.back().overrideOffered);
            EXPECT_TRUE(window->btnCancel->isVisibleTo(window));
            answer(*window);
        });
    }

    void fill(std::initializer_list<Item> items)
    {
        for (const Item& i : items) {
            // Items share one invented path, as the checks go by group, tick and processed state.
            // The raw pointer is taken first because Append takes the item over.
            auto item = kvntest::MakeItem(QStringLiteral("/d"), QStringLiteral("f"), 1, i.group);
            PFileItem raw = item.get();
            engine.Files().Append(std::move(item));
            // Set directly: without a main window the engine's tick setter leaves items alone.
            raw->fSelected = i.ticked;
            TFileItem::SetProcessed(raw, i.processed);
        }
    }

    void prepare(const std::vector<Item>& items, quint8 mode, bool lockOff)
    {
        // One at a time, since a vector does not convert to the initializer_list that fill takes.
        for (const Item& i : items)
            fill({i});
        Settings.FComparisonMode = mode;
        Settings.DisableSafetyLock = lockOff;
    }

    // The setting as the settings file holds it now.
    static bool storedLockOff()
    {
        TMemIniFile ini;
        QFile f(Settings.GetSettingsFileName());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        ini.SetText(f.readAll());
        return ini.ReadBool(QStringLiteral("Preferences"), QStringLiteral("DisableSafetyLock"), false);
    }

    static QString wholeGroup(int group)
    {
        return QStringLiteral(
                   "You have selected ALL items in Duplicate Group #%1. At least ONE item in each "
                   "duplicate group must be unchecked/unprocessed. That file will be treated as "
                   "\"original\" item.")
            .arg(group);
    }

    XdgSandbox xdg;
    TScanEngine engine{0, {}};
    QTimer watch;
    Answer answer = cancel;
    std::vector<Shown> shown;
};

// Which groups the check before an action stops, and the one it names.
struct GroupCase
{
    const char* name;
    std::vector<Item> items;
    quint8 mode;
    bool lockOff;
    bool allowOverride;
    int namedGroup; // 0: passes without a window
};

class GroupCheck : public SafetyLock, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(GroupCheck, stopsAWholeGroupAndNamesTheLowest)
{
    const GroupCase& c = GetParam();
    prepare(c.items, c.mode, c.lockOff);
    const bool passed = CheckGroupSelection(c.allowOverride);
    if (c.namedGroup == 0) {
        EXPECT_TRUE(passed);
        // shown.front() is evaluated only when the expectation fails, that is, when shown has an
        // element.
        EXPECT_TRUE(shown.empty()) << shown.front().message.toStdString();
        return;
    }
    EXPECT_FALSE(passed) << "answered Cancel";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, wholeGroup(c.namedGroup));
    EXPECT_EQ(shown[0].overrideOffered, c.allowOverride);
}

// A group is stopped when it has an unprocessed ticked member and no unprocessed unticked one.
// oneProcessedTwoTicked has none left and is stopped; oneProcessedOneTickedOneLeft keeps one and
// passes; allProcessedSomeTicked has nothing unprocessed to act on and passes. In
// lowestOfTwoOffendingGroups group 7 comes first in the list, yet 3 is named. The last case is
// stopped although the lock is off, because the setting does not count when no override is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    SafetyLock, GroupCheck,
    ::testing::Values(
        GroupCase{"emptyList", {}, 0, false, true, 0},
        GroupCase{"oneMemberLeft", {{1, true}, {1, false}}, 0, false, true, 0},
        GroupCase{"wholeGroupTicked", {{1, true}, {1, true}}, 0, false, true, 1},
        GroupCase{"allProcessedSomeTicked", {{1, true, true}, {1, false, true}}, 0, false, true, 0},
        GroupCase{"oneProcessedTwoTicked", {{2, false, true}, {2, true}, {2, true}}, 0, false, true, 2},
        GroupCase{
            "oneProcessedOneTickedOneLeft", {{2, false, true}, {2, true}, {2, false}}, 0, false, true, 0},
        GroupCase{
            "lowestOfTwoOffendingGroups", {{7, true}, {3, true}, {7, true}, {3, true}}, 0, false, true, 3},
        GroupCase{"emptyFolderMode", {{1, true}, {1, true}}, 14, false, true, 0},
        GroupCase{"lockOffWithOverride", {{1, true}, {1, true}}, 0, true, true, 0},
        GroupCase{"lockOffWithoutOverride", {{1, true}, {1, true}}, 0, true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The answers of the window: OK gives the override box; "always" turns the lock off for good and
// is saved; Cancel changes nothing.
struct AnswerCase
{
    const char* name;
    Answer answer;
    bool passes;
    bool lockOffAfter;
    // 0 only where the lock was turned off for good; otherwise the same ticks bring the window up
    // again.
    size_t windowsOnTheNextCheck;
};

class GroupCheckAnswers : public SafetyLock, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(GroupCheckAnswers, okOverridesThisTimeOrForGood)
{
    fill({{1, true}, {1, true}});
    Settings.DisableSafetyLock = false;
    // Saved first, so the file holds a known false before the answer is given.
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    answer = GetParam().answer;
    EXPECT_EQ(CheckGroupSelection(true), GetParam().passes);
    EXPECT_EQ(Settings.DisableSafetyLock, GetParam().lockOffAfter);
    EXPECT_EQ(storedLockOff(), GetParam().lockOffAfter);
    ASSERT_EQ(shown.size(), 1u);

    // The items are still ticked, as the check only judges them. Clearing shown makes the count
    // below belong to the second check alone.
    answer = cancel;
    shown.clear();
    CheckGroupSelection(true);
    EXPECT_EQ(shown.size(), GetParam().windowsOnTheNextCheck);
}

INSTANTIATE_TEST_SUITE_P(SafetyLock, GroupCheckAnswers,
                         ::testing::Values(AnswerCase{"okWithoutOverride", okUnticked, false, false, 1},
                                           AnswerCase{"thisTimeOnly", overrideThisTime, true, false, 1},
                                           AnswerCase{"always", overrideAlways, true, true, 0},
                                           AnswerCase{"cancelAfterChoosingAlways", cancelAfterChoosingAlways,
                                                      false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafetyLock, everyChangeOfTheOverrideBoxStartsAgainFromThisTimeOnly)
{
    TfmCheckSelection window;
    // show() returns at once, so the test works the widgets itself and runs no event loop in which
    // the timer could answer.
    window.show();
    EXPECT_FALSE(window.rbThisTime->isEnabled());
    EXPECT_FALSE(window.rbAlways->isEnabled());
    EXPECT_FALSE(window.txtWarning->isVisible());
    window.chkOverride->setChecked(true);
    EXPECT_TRUE(window.rbAlways->isEnabled());
    EXPECT_TRUE(window.txtWarning->isVisible());
    window.rbAlways->setChecked(true);
    // Clearing the box and ticking it again must drop the earlier choice of rbAlways.
    window.chkOverride->setChecked(false);
    EXPECT_FALSE(window.rbAlways->isEnabled());
    EXPECT_FALSE(window.txtWarning->isVisible());
    window.chkOverride->setChecked(true);
    EXPECT_TRUE(window.rbThisTime->isChecked());
    EXPECT_FALSE(window.rbAlways->isChecked());
}

// The check at a single tick: only the last unprocessed member of a group is stopped; from the
// e-mail mode on the window offers no override, whatever the setting.
struct TickCase
{
    const char* name;
    std::vector<Item> items;
    int index;
    quint8 mode;
    bool lockOff;
    bool windowShown;
    bool overrideOffered;
};

class TickCheck : public SafetyLock, public ::testing::WithParamInterface<TickCase>
{
};

TEST_P(TickCheck, stopsTheLastUnprocessedMember)
{
    const TickCase& c = GetParam();
    prepare(c.items, c.mode, c.lockOff);
    // True lets the tick go ahead; with a window up the default Cancel makes it false.
    EXPECT_EQ(CheckItemSelection(c.index), !c.windowShown);
    ASSERT_EQ(shown.size(), c.windowShown ? 1u : 0u);
    if (!c.windowShown)
        return;
    EXPECT_EQ(shown[0].overrideOffered, c.overrideOffered);
    // The group number is fixed because the cases that show a window use group 5.
    EXPECT_EQ(
        shown[0].message,
        QStringLiteral("All items in Duplicate Group #5 except this one are already processed. At least "
                       "ONE item in each group should remain untreated as it is considered to be the "
                       "\"original\" item."));
}

// The row under test is not ticked beforehand. lastUnprocessed asks for row 2 when rows 0 and 1
// are processed and is stopped; twoUnprocessedLeft still has row 1 besides it and passes. With the
// lock off, mode 0 lets the last member through, while mode 4 stops it and offers no override. Row
// 9 of a two-row list, or row 0 of an empty one, passes without a window.
INSTANTIATE_TEST_SUITE_P(
    SafetyLock, TickCheck,
    ::testing::Values(
        TickCase{"emptyList", {}, 0, 0, false, false, false},
        TickCase{"lastUnprocessed", {{5, false, true}, {5, false, true}, {5}}, 2, 0, false, true, true},
        TickCase{"twoUnprocessedLeft", {{5, false, true}, {5}, {5}}, 2, 0, false, false, false},
        TickCase{"lockOffInFileMode", {{5, false, true}, {5}}, 1, 0, true, false, false},
        TickCase{"lockOffInMailMode", {{5, false, true}, {5}}, 1, 4, true, true, false},
        TickCase{"noSuchRow", {{5, false, true}, {5}}, 9, 0, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock as the delete command uses it: a whole group ticked is not touched until the user
// overrides, and what the override lets through is trashed and comes back with undo.
TEST_F(SafetyLock, wholeGroupIsDeletedOnlyAfterTheOverrideAndUndoBringsItBack)
{
    ScopedScriptedDialog questions; // undo reports its success
    TWinRecycleFiles::Activate();
    kvntest::TreeBuilder tree{xdg.path()};
    tree.file("a/x", 7).file("b/x", 7);
    for (const char* rel : {"a/x", "b/x"}) {
        const QString full = tree.path(rel);
        auto item = kvntest::MakeItem(kvn::fs::parentPath(full), kvn::fs::baseName(full), 7, 1);
        item->Modified = kvn::fs::statPath(full)->modifiedNs;
        item->fSelected = true;
        engine.Files().Append(std::move(item));
    }
    TActionHistory history;
    // The history lives outside the command, so both calls count into it, while a call that passes
    // the check gets a run of its own.
    auto deleteCommand = [&] {
        if (!CheckGroupSelection(true))
            return;
        TActionRun run(engine, history);
        RecycleItemsBulk(run);
    };
    // The default answer is Cancel: the command returns before a run is made.
    deleteCommand();
    EXPECT_TRUE(kvn::fs::exists(tree.path("a/x")) && kvn::fs::exists(tree.path("b/x")));
    EXPECT_EQ(history.fActionNo, 0);

    answer = overrideThisTime;
    deleteCommand();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_FALSE(kvn::fs::exists(tree.path("a/x")) || kvn::fs::exists(tree.path("b/x")));
    ASSERT_EQ(history.fActionNo, 1);
    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(1, count, type);
    EXPECT_EQ(count, 2);
    // Action numbers start at 1 but the start times at 0, so action 1 uses entry 0.
    EXPECT_TRUE(engine.UndoAction(1, count, history.fActionStarted[0]));
    EXPECT_EQ(questions->last().message, QStringLiteral("Action completed successfully!    "));
    EXPECT_TRUE(kvn::fs::exists(tree.path("a/x")) && kvn::fs::exists(tree.path("b/x")));
}

} // namespace
