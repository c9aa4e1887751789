/*
 * Runs the real main window inside the test process and checks what reaches it from outside:
 * folders queued by other starts, messages kept from before it existed, the end of the session and
 * a mail store left half changed. Most tests write to TShellQueue, call CheckShellQueue by hand
 * and then compare the window's folder list, the emptied queue and the recorded dialogs. Tests of
 * what the window does by itself run the event loop instead, with a time limit so that a failure
 * cannot hang the run. Settings is shared by the whole process, so the fixture sets the mode and
 * scan options before each test and resets them afterwards.
 */
#include "core/kvnDialog.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnStartup.h"
#include "core/XdgSandbox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnStartupHost.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "platform/stores/MboxFile.h"
#include "support/MailStoreBuilder.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Gives each test its own temporary folders, known settings and a recorder for dialogs. The
// windows are locals of the test bodies, so they are destroyed before TearDown resets the
// settings.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && folders.isValid() && logs.isValid());
        // Set before a test creates its window or writes to the queue, so that nothing from the
        // user's real session is picked up.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        Settings.SetComparisonMode(0);
        Settings.LogDirectory = logs.path();
        savedScanOptions = Settings.ScanOptions;
        // System and application folders skipped, hidden ones not included.
        Settings.ScanOptions = {soSkipSysAppFolders};
        // No welcome window and no update check at start: neither is what these tests look at.
        Settings.ShowWLCM = false;
        Settings.CheckForUpdates = false;
        QDir(folders.path()).mkpath("a");
        QDir(folders.path()).mkpath("b");
        a = folders.filePath("a");
        b = folders.filePath("b");
    }
    void TearDown() override
    {
        // Several tests switch to modes that refuse folders; going back to 0 keeps that from
        // leaking into whatever runs next.
        Settings.SetComparisonMode(0);
        Settings.ScanOptions = savedScanOptions;
    }

    // The window stores its folder lists in the settings file when it closes.
    XdgSandbox xdg;
    QTemporaryDir runtime;
    QTemporaryDir folders;
    QTemporaryDir logs;
    QString a;
    QString b;
    // Takes the place of the message boxes: it counts them and keeps the last request, so a test
    // can check the text, type and buttons without anyone answering.
    ScopedScriptedDialog dialog;
    TKvnScanOptions savedScanOptions;
};

TEST_F(MainWindowTest, checkShellQueue_addsExistingFoldersOnceInOrder)
{
    TfmMain window;
    // Two starts queue six entries between them. The missing path and the switch drop out, and b
    // and a come again in the second start, once with a trailing slash, so only two folders
    // remain.
    ASSERT_TRUE(TShellQueue::Write({b, folders.filePath("missing"), "-wait", a}).ok());
    ASSERT_TRUE(TShellQueue::Write({b + "/", a}).ok());

    window.CheckShellQueue();

    // The order is that of first appearance, b before a, and both carry the trailing slash
    // whichever way they were queued.
    EXPECT_EQ(window.Setup().IncludeFolders(), (QStringList{b + "/", a + "/"}));
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
    EXPECT_EQ(dialog->count(), 0u);
}

struct HandOverCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    quint8 mode;
    const char* refusal; // null: the folder is added
};

class HandOverByMode : public MainWindowTest, public ::testing::WithParamInterface<HandOverCase>
{
};

// Every mode on local folders takes them; the others refuse, once, naming the mode they are in.
TEST_P(HandOverByMode, handedOverFolder_isAddedOrRefusedNamingTheMode)
{
    const HandOverCase& c = GetParam();
    TfmMain window;
    // Set after the window is built, so the answer has to come from the mode at the time of the
    // check and not from the one the window started in.
    Settings.SetComparisonMode(c.mode);
    ASSERT_TRUE(TShellQueue::Write({"-allowmulti", a}).ok());

    window.CheckShellQueue();

    // Holds for both outcomes: a refused folder is taken off the queue too, so it cannot raise the
    // same message at the next check.
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
    if (!c.refusal) {
        EXPECT_EQ(window.Setup().IncludeFolders(), QStringList{a + "/"});
        EXPECT_EQ(dialog->count(), 0u);
        return;
    }
    EXPECT_TRUE(window.Setup().IncludeFolders().isEmpty());
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, c.refusal);
    EXPECT_EQ(dialog->last().type, mtInformation);
    EXPECT_EQ(dialog->last().buttons, TMsgDlgButtons({mbOK}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandOverByMode,
    ::testing::Values(
        HandOverCase{"music", 3, nullptr}, HandOverCase{"folderComparison", 10, nullptr},
        HandOverCase{"emptyFolders", 14, nullptr},
        HandOverCase{"contacts", 5,
                     "Cannot add folders from the file manager or from another start of Korvane when the "
                     "scan mode is \"Contacts Scan\". Please choose another mode and try again."},
        HandOverCase{"dropbox", 11,
                     "Cannot add folders from the file manager or from another start of Korvane when the "
                     "scan mode is \"Dropbox Scan\". Please choose another mode and try again."}),
    [](const auto& info) { return std::string(info.param.name); });

// A start that names no folder (only switches, or paths that are gone) asks nothing of the window.
TEST_F(MainWindowTest, queueWithoutAFolder_showsNothingInAModeThatRefusesFolders)
{
    TfmMain window;
    Settings.SetComparisonMode(5);
    // Mode 5 refuses a real folder, as the contacts case shows. Silence here means that switches
    // and missing paths are sorted out before the mode is considered.
    ASSERT_TRUE(TShellQueue::Write({"-allowmulti", folders.filePath("missing")}).ok());
    window.CheckShellQueue();
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
}

// Says which special folders are queued beside the ordinary one, and the single warning expected
// for them.
struct RefusedCase
{
    const char* name;
    bool hidden;
    bool system;
    const char* warning; // null: none
};

class RefusedFolders : public MainWindowTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedFolders, specialFoldersAreRefusedWithOneWarning)
{
    const RefusedCase& c = GetParam();
    // The folder must really exist, because a missing path would be dropped without a warning and
    // the case would prove nothing.
    QDir(folders.path()).mkpath(".hidden");
    // The ordinary folder is queued in each case and must be added, so a refusal may not discard
    // the rest of the hand-over.
    QStringList queued{a};
    if (c.hidden)
        queued << folders.filePath(".hidden");
    if (c.system)
        queued << "/usr";
    ASSERT_TRUE(TShellQueue::Write(queued).ok());
    TfmMain window;

    window.CheckShellQueue();

    EXPECT_EQ(window.Setup().IncludeFolders(), QStringList{a + "/"});
    if (!c.warning) {
        EXPECT_EQ(dialog->count(), 0u);
        return;
    }
    ASSERT_EQ(dialog->count(), 1u);
    // Only the hidden case has a %s to fill in; the replacement leaves the other texts as they
    // are, so one comparison serves the whole table.
    EXPECT_EQ(dialog->last().message, QString(c.warning).replace("%s", folders.filePath(".hidden")));
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    EXPECT_EQ(dialog->last().type, mtWarning);
}

// With both kinds refused, one general text replaces the two specific ones instead of two dialogs
// following each other.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFolders,
    ::testing::Values(
        RefusedCase{"hidden", true, false,
                    "Some folders cannot be added, because \"Include Hidden Objects\" option is not enabled:\n%s"},
        RefusedCase{"system", false, true,
                    "Some folders cannot be added because \"Skip System and Application folders\" option is "
                    "enabled"},
        RefusedCase{"both", true, true,
                    "Some folders were not added in accordance with the current program settings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, emptyQueue_showsNothingInAnyMode)
{
    TfmMain window;
    Settings.SetComparisonMode(11);
    window.CheckShellQueue();
    EXPECT_EQ(dialog->count(), 0u);
}

TEST_F(MainWindowTest, queuedBeforeCreation_isListedShortlyAfter)
{
    ASSERT_TRUE(TShellQueue::Write({a}).ok());
    TfmMain window;
    window.show();
    QDeadlineTimer deadline(10000);
    // CheckShellQueue is not called here: the window has to find the waiting folder by itself,
    // which needs running events. After ten seconds the loop gives up and the comparison below
    // fails.
    while (window.Setup().IncludeFolders().isEmpty() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window.Setup().IncludeFolders(), QStringList{a + "/"});
}

TEST_F(MainWindowTest, servicesInstalledOnlyWhileWindowExists)
{
    EXPECT_EQ(MainWindowServices(), nullptr);
    {
        TfmMain window;
        EXPECT_EQ(MainWindowServices(), static_cast<IMainWindowServices*>(&window));
        EXPECT_EQ(fmMain, &window);
        EXPECT_FALSE(window.IsExiting());
        window.show();
        window.close();
        // Checked while the object still exists: closing already marks the window as exiting, but
        // the services and fmMain are cleared only when the block destroys it.
        EXPECT_TRUE(window.IsExiting());
    }
    EXPECT_EQ(MainWindowServices(), nullptr);
    EXPECT_EQ(fmMain, nullptr);
}

TEST_F(MainWindowTest, startUpCopyFailure_isWrittenToTheLogWhenTheWindowOpensIt)
{
    QDir(folders.path()).mkpath("StartUp/Languages");
    QFile lng(folders.filePath("StartUp/Languages/de.lng"));
    ASSERT_TRUE(lng.open(QIODevice::WriteOnly));
    lng.close();
    QFile blocker(folders.filePath("settings/Languages")); // a file where a folder must go
    QDir(folders.path()).mkpath("settings");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Runs before there is a window, so the failure can only be kept as a pending message.
    // Creating the window must then write it to the log.
    TStartup::CopyStartUpFolder({folders.filePath("StartUp")}, folders.filePath("settings"));

    TfmMain window;

    QFile log(Logger().LogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << Logger().LogFileName().toStdString();
    const QByteArray bytes = log.readAll();
    // The log is UTF-16, two bytes to a code unit, so the length is halved: 10 bytes make 5 units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                            bytes.size() / 2);
    EXPECT_TRUE(text.contains("Start-up copy failed: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(folders.filePath("settings/Languages")));
    // The pending messages were handed over, not copied, so they cannot be logged a second time.
    EXPECT_TRUE(TStartup::TakePendingLogMessages().isEmpty());
}

TEST_F(MainWindowTest, bringToFront_restoresAMinimisedOrHiddenWindow)
{
    TfmMain window;
    window.showMinimized();
    window.BringToFront();
    // Qt counts a minimised window as visible, so this case needs its own check; isVisible only
    // tells the hidden case below.
    EXPECT_FALSE(window.isMinimized());
    window.hide();
    window.BringToFront();
    EXPECT_TRUE(window.isVisible());
}

// The end of the session (SIGTERM) leaves the event loop also while another window refuses to
// close, as the update window does while it checks: Qt's quit asks every window to close first and
// gives up at the first refusal, so closing the main window alone kept the program running.
TEST_F(MainWindowTest, endOfSession_leavesTheEventLoopWhileAWindowRefusesToClose)
{
    class TRefusing : public QWidget
    {
    protected:
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    TfmMain window;
    window.show();
    TRefusing refusing;
    refusing.show();
    // Queued so that it runs inside exec; a request to leave the event loop made before the loop
    // starts would have no effect.
    QTimer::singleShot(0, &window, [&window] { TStartupHost::EndSession(window); });
    // The loop did not end by itself within this while: the test leaves it with another code.
    constexpr int kGaveUp = 99;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(kGaveUp); });
    giveUp.start(10000);
    // Tells the two ways out apart: 0 when EndSession ended the loop, 99 when the timer had to.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

// The start of the program puts right what a killed run left half done in the mail store it finds
// by itself, in the background and without the mail mode being chosen: the window is up, and the
// folder is whole again before anything could read it.
TEST_F(MainWindowTest, startUp_finishesAChangeCutShortInTheDefaultMailStore)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // Must be in place before the host starts, since the program looks for its default mail store
    // under the home folder.
    qputenv("HOME", home.path().toUtf8());
    kvntest::ThunderbirdBuilder tb(home.path() + QStringLiteral("/.thunderbird"));
    kvntest::MailText filler;
    filler.subject = "Filler";
    const QByteArray mails = kvntest::ThunderbirdBuilder::entry(filler.bytes() + QByteArray(200'000, 'f') + "\n", -1) +
                             kvntest::ThunderbirdBuilder::entry(kvntest::MailText().bytes(), -1);
    const QString inbox = tb.mbox(QStringLiteral("Inbox"), mails);
    // Leaves the mailbox as a killed removal of the first mail would: a pending journal and a lock
    // file, the two things the poll below waits to see gone.
    ASSERT_TRUE(kvntest::KillMboxRemoval(inbox));

    bool shown = false;
    QTimer poll;
    QDeadlineTimer deadline(10000);
    // Runs inside the event loop of RunMainWindow, which blocks until the window closes. fmMain is
    // null until the window exists, hence the tests on it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fmMain && fmMain->isVisible())
            shown = true;
        const bool done =
            !kvn::mail::TMboxJournal::Pending(inbox) && !QFile::exists(inbox + QStringLiteral(".lock"));
        // Closing also at the deadline lets an unfinished repair show up as failed checks instead
        // of a test that never returns.
        if (fmMain && (done || deadline.hasExpired()))
            fmMain->close();
    });
    poll.start(20);
    TStartupHost host;
    host.RunMainWindow(nullptr);
    qputenv("HOME", savedHome);

    EXPECT_TRUE(shown);
    EXPECT_FALSE(kvn::mail::TMboxJournal::Pending(inbox));
    EXPECT_FALSE(QFile::exists(inbox + QStringLiteral(".lock"))) << "the lock of the killed run went";
    QStringList subjects;
    ASSERT_TRUE(kvn::mail::TMboxFile(inbox).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&& m) {
        // "Subject: " is 9 characters long, so the text starts 9 after the match. Both subjects,
        // Filler and Report, have 6 letters, so a first mail that was still there would be listed
        // by its full name.
        subjects << QString::fromLatin1(m.Text.mid(m.Text.indexOf("Subject: ") + 9, 6));
        return true;
    }).ok());
    EXPECT_EQ(subjects, QStringList{QStringLiteral("Report")}) << "the removal of the first mail is finished";
    EXPECT_EQ(Settings.ComparisonMode(), 0) << "the mail mode was never entered";
}

TEST(GraphicsSubsystem, imageRoundTripWorksAndAMissingEncoderFails)
{
    EXPECT_TRUE(CheckGraphicsSubsystem());
    // A format without an encoder has to make the check fail, which shows that the success above
    // depends on the image really being encoded.
    EXPECT_FALSE(CheckGraphicsSubsystem("no-such-format"));
}

} // namespace
