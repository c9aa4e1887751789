/*
 * Tests how failed file actions are reported: the window that lists the failures, its Retry and
 * Cancel, and its offer to switch logging on. The window is modal and blocks the test body, so a
 * zero-interval timer in the fixture finds it from inside its event loop, records what it shows in
 * seen and then calls answer to close it. Tests therefore set answer before the call that opens
 * the window and check seen afterwards. Some run real deletions through RunActionPasses with an
 * injected unlink error; others hand made-up results straight to ShowOperationFailures.
 */
#include "core/kvnDialog.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/FreshSettings.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/dialogs/kvnOperationFailures.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

using TAnswer = std::function<void(TfmOperationFailures&)>;

// Copied while the window is up, because its widgets are out of the test's reach once the call
// that opened it returns.
struct Seen
{
    QString message;
    QString reasons;
    bool loggingSwitchOffered = false;
    bool logLinkOffered = false;
    int buttons = 0;
};

class FailureReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LoadFreshSettings();
        // Starts with no kind of event logged; a test that needs one adds it.
        Settings.LogEvents = {};
        TWinRecycleFiles::Activate();
        SetReadOnlyAnswer(0);
        QObject::connect(&watch, &QTimer::timeout, [this] {
            auto* window = qobject_cast<TfmOperationFailures*>(QApplication::activeModalWidget());
            // The timer also fires while no window is up or before it is shown; those ticks must
            // neither record nor answer.
            if (!window || !window->isVisible())
                return;
            // isVisibleTo asks whether a widget is hidden within the window itself. The record is
            // taken before the answer, which closes the window.
            seen.push_back({window->txtMessage->text(), window->txtReasons->text(),
                            window->chkEnableLogging->isVisibleTo(window),
                            window->lbOpenLog->isVisibleTo(window),
                            int(window->findChildren<QPushButton*>().size())});
            answer(*window);
        });
        watch.start(0);
    }
    void TearDown() override
    {
        watch.stop();
        // The hooks outlive a test: left in place, the fault could hit the next test, and the
        // folder callback would refer to locals that are gone.
        kvn::fs::setFaultInjection({});
        SetFolderDialog({});
    }

    // Size and time come from the file on disk, so the list entry matches it. The engine takes
    // over the item; the returned raw pointer is usable only as long as the engine keeps the item.
    PFileItem add(const QByteArray& rel, quint32 group, bool ticked)
    {
        const QString full = tree.path(rel);
        auto st = kvn::fs::statPath(full);
        EXPECT_TRUE(st.ok());
        auto item = kvntest::MakeItem(kvn::fs::parentPath(full), kvn::fs::baseName(full), st->size, group);
        item->Modified = st->modifiedNs;
        PFileItem raw = item.get();
        engine.Files().Append(std::move(item));
        raw->fSelected = ticked;
        return raw;
    }

    // Makes results that failed with EROFS for /data/f0, /data/f1 and so on. No file is touched,
    // so the paths need not exist.
    static QVector<TActionItemResult> failures(int count)
    {
        QVector<TActionItemResult> results;
        for (int i = 0; i < count; ++i) {
            TActionItemResult r;
            r.Path = QStringLiteral("/data/f%1").arg(i);
            r.ErrorCode = EROFS;
            r.Reason = r.Path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(EROFS));
            results << r;
        }
        return results;
    }

    XdgSandbox xdg;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
    TScanEngine engine{0, {}};
    TActionHistory history;
    QTimer watch;
    // Cancel unless a test says otherwise; a window left unanswered would block the test for good.
    TAnswer answer = [](TfmOperationFailures& w) { w.btnCancel->click(); };
    std::vector<Seen> seen;
};

// %1 takes the failures and %2 the attempts: one refusal among two files reads "1 of 2 files were
// not deleted."
const QString kNotDeleted = QStringLiteral("%1 of %2 files were not deleted.");

void deletePermanently(PFileItem item, TActionRun& run)
{
    DeleteItems(item, run, false, true);
}

// A fault that holds for root too: the platform layer refuses to unlink one file.
void refuseUnlinkOf(const QString& path)
{
    // The path is captured by value because the hook runs after this function has returned. A
    // nonzero result is the errno to fail with; 0 lets the call through.
    kvn::fs::setFaultInjection([path](const char* op, const QString& p) {
        return qstrcmp(op, "unlink") == 0 && p == path ? EIO : 0;
    });
}

TEST_F(FailureReport, retryRunsTheLeftItemsAgainAndSucceedsOnceTheFaultIsGone)
{
    tree.file("a/x", 9).file("b/x", 9).file("c/x", 9);
    add("a/x", 1, false);
    PFileItem refused = add("b/x", 1, true);
    PFileItem other = add("c/x", 1, true);
    refuseUnlinkOf(refused->FullPath());
    // The fault is lifted while the window is still open, so the pass that Retry starts finds the
    // file deletable.
    answer = [](TfmOperationFailures& w) {
        kvn::fs::setFaultInjection({});
        w.btnRetry->click();
    };
    TActionRun run(engine, history);
    RunActionPasses(run, deletePermanently, kNotDeleted, leFileDeleted);

    // The second pass has no failures, so it opens no second window.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, QStringLiteral("1 of 2 files were not deleted."));
    EXPECT_TRUE(seen[0].reasons.contains(refused->FullPath())) << seen[0].reasons.toStdString();
    EXPECT_TRUE(seen[0].reasons.contains(QString::fromLocal8Bit(strerror(EIO))));
    EXPECT_FALSE(seen[0].reasons.contains(other->FullPath()));
    EXPECT_EQ(seen[0].buttons, 2) << "Retry and Cancel only";
    EXPECT_TRUE(refused->fProcessed && other->fProcessed);
    EXPECT_FALSE(kvn::fs::exists(tree.path("b/x")));
    EXPECT_TRUE(kvn::fs::exists(tree.path("a/x")));
    EXPECT_EQ(run.Attempted, 1) << "the retry took only the item left over";
    EXPECT_EQ(run.Failed, 0);
    EXPECT_EQ(history.fActionNo, 1) << "both passes book into one batch";
}

TEST_F(FailureReport, cancelEndsTheCommandWithTheItemLeftTicked)
{
    tree.file("a/x", 9).file("b/x", 9);
    add("a/x", 1, false);
    PFileItem refused = add("b/x", 1, true);
    refuseUnlinkOf(refused->FullPath());
    TActionRun run(engine, history);
    RunActionPasses(run, deletePermanently, kNotDeleted, leFileDeleted);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(refused->fProcessed);
    EXPECT_TRUE(refused->fSelected);
    EXPECT_TRUE(kvn::fs::exists(tree.path("b/x")));
    // The only attempt failed, so there is nothing to undo and no batch is counted.
    EXPECT_EQ(history.fActionNo, 0);
}

TEST_F(FailureReport, namesTheFirstFailuresAndCountsTheRest)
{
    QVector<TActionItemResult> results = failures(TfmOperationFailures::kShownFailures + 2);
    // A success placed between the first two failures must neither be listed nor take one of the
    // places for failures.
    results.insert(1, TActionItemResult{QStringLiteral("/data/done"), {}, faDelete, true, 0, {}});
    EXPECT_FALSE(
        ShowOperationFailures(QStringLiteral("7 of 8 files were not deleted."), leFileDeleted, results));
    ASSERT_EQ(seen.size(), 1u);
    const QString& text = seen[0].reasons;
    for (int i = 0; i < TfmOperationFailures::kShownFailures; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("/data/f%1: ").arg(i))) << i;
    EXPECT_FALSE(text.contains(QStringLiteral("/data/f5")));
    EXPECT_FALSE(text.contains(QStringLiteral("/data/done")));
    EXPECT_TRUE(text.contains(QString::fromLocal8Bit(strerror(EROFS))));
    EXPECT_TRUE(text.contains(QStringLiteral("2 more failures are written to the log.")));
    // Without its first letter the word is caught in either case.
    EXPECT_FALSE(text.contains(QStringLiteral("dministrator")));
}

// With logging switched off nothing reaches the log: the failures left out of the window are not
// said to be there. With the log open they are, and the way to it stands beside the switch even
// while this kind of action is not logged.
TEST_F(FailureReport, theFailuresLeftOutAreSaidToBeInTheLogOnlyWhenTheyAre)
{
    const struct
    {
        const char* name;
        bool enableLogging;
        const char* rest;
        bool linkOffered;
    } cases[] = {
        {"loggingOff", false, "2 more failures are not shown.", false},
        {"loggingOnEventNot", true, "2 more failures are written to the log.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the window of the case before has to be dropped.
        seen.clear();
        Settings.EnableLogging = c.enableLogging;
        // Deletion is left out of the logged events in both cases; only the main switch differs.
        Settings.LogEvents = {leInfo};
        Settings.LogDirectory = tree.path("logs");
        Logger().StartLogging(Settings.LogDirectory, Settings.LogEvents);
        ShowOperationFailures(QStringLiteral("7 of 7 files were not deleted."), leFileDeleted,
                              failures(TfmOperationFailures::kShownFailures + 2));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].reasons.endsWith(QString::fromLatin1(c.rest))) << seen[0].reasons.toStdString();
        EXPECT_TRUE(seen[0].loggingSwitchOffered);
        EXPECT_EQ(seen[0].logLinkOffered, c.linkOffered);
        Logger().StopLogging();
    }
}

// Large counts read as every other figure of the program: digits grouped as the language does.
TEST_F(FailureReport, largeCountsAreGroupedAsTheOtherFiguresAre)
{
    EXPECT_FALSE(ShowOperationFailures(QStringLiteral("12,022 of 12,022 files were not deleted."),
                                       leFileDeleted,
                                       failures(TfmOperationFailures::kShownFailures + 11981)));
    ASSERT_EQ(seen.size(), 1u);
    const QString more = FormatNumberGrouped(11981);
    // Without digit grouping the next check would pass for plain digits too and prove nothing.
    ASSERT_NE(more, QStringLiteral("11981")) << "the language groups digits";
    EXPECT_TRUE(seen[0].reasons.contains(more + QStringLiteral(" more failures are ")))
        << seen[0].reasons.toStdString();
}

// What the window offers for logging and what the answer stores.
struct LoggingCase
{
    const char* name;
    bool enableLogging;
    bool eventLogged;
    bool tickSwitch;
    bool retry;
    bool switchOffered;
    bool loggedAfter; // the event logged and logging on
};

class FailureReportLogging : public FailureReport, public ::testing::WithParamInterface<LoggingCase>
{
};

TEST_P(FailureReportLogging, offersTheSwitchOrTheLogAndStoresOnlyWithRetry)
{
    const LoggingCase& c = GetParam();
    const QString logFolder = tree.path("logs");
    Settings.EnableLogging = c.enableLogging;
    if (c.eventLogged)
        Settings.LogEvents.include(leFileDeleted);
    // Below a plain file: no folder can be made there, not even by the log starting up.
    tree.file("plain");
    Settings.LogDirectory = tree.path("plain/logs");
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    // A folder that does exist, for the scripted folder question to hand back.
    tree.folder("logs");
    int folderQuestions = 0;
    SetFolderDialog([&](const QString&, bool) {
        ++folderQuestions;
        return std::optional<QStringList>(QStringList{logFolder});
    });
    answer = [c](TfmOperationFailures& w) {
        w.chkEnableLogging->setChecked(c.tickSwitch);
        (c.retry ? w.btnRetry : w.btnCancel)->click();
    };
    EXPECT_EQ(
        ShowOperationFailures(QStringLiteral("1 of 1 files were not deleted."), leFileDeleted, failures(1)),
        c.retry);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].loggingSwitchOffered, c.switchOffered);
    EXPECT_EQ(seen[0].logLinkOffered, !c.switchOffered);
    // offCancelWithSwitch ticks the box and cancels, so logging stays off.
    // onButEventMissingRetryWithSwitch has the main switch on and only has to gain the deletion
    // event.
    EXPECT_EQ(Settings.LogEvents.contains(leFileDeleted) && Settings.EnableLogging, c.loggedAfter);
    // Logging that is wanted needs a folder: the missing one is asked for again.
    EXPECT_EQ(folderQuestions, c.loggedAfter && c.retry ? 1 : 0);
    // The unusable folder is replaced just when the question was asked; otherwise the setting
    // stays.
    EXPECT_EQ(Settings.LogDirectory, folderQuestions ? logFolder : tree.path("plain/logs"));
}

// fullyOnRetry starts with deletion logged, so the log link takes the switch's place, yet the
// folder below the plain file still has to be asked for.
INSTANTIATE_TEST_SUITE_P(
    FailureReport, FailureReportLogging,
    ::testing::Values(LoggingCase{"offRetryWithSwitch", false, false, true, true, true, true},
                      LoggingCase{"offRetryWithoutSwitch", false, false, false, true, true, false},
                      LoggingCase{"onButEventMissingRetryWithSwitch", true, false, true, true, true, true},
                      LoggingCase{"offCancelWithSwitch", false, false, true, false, true, false},
                      LoggingCase{"fullyOnRetry", true, true, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
