/*
 * Drives the help, tool, scan-mode and language menus of a real main window and checks what
 * reaches the desktop, the log, the stored settings and the engine. Replaceable hooks stand where
 * a command would start a program, open a window or run a scan, and the fixture clears the hooks
 * for windows after each test. Menu entries are looked up after PrepareMenu, which sets their
 * texts and visibility for the current state. Modal windows are answered by a callback queued
 * before the command, because the command does not return until the window closes.
 */
#include "core/kvnScanLog.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "tools/kvnHashCalc.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "support/EventWait.h"
#include "support/FakeDkms.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnAbout.h"
#include "views/settings/kvnSettingsForm.h"
#include "views/dialogs/kvnUpdate.h"
#include "tools/uFrmWdsTool.h"
#include "tools/uFrmWdsToolList.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {

// Every program the desktop was asked to start, as "program argument...".
struct LaunchLog
{
    // The launcher is process-wide and captures this object, so the destructor has to take it out
    // again. It answers true, so the caller believes that the program started and shows no
    // message.
    LaunchLog()
    {
        SetShellLauncher([this](const QString& program, const QStringList& arguments) {
            launches << (QStringList{program} + arguments).join(QLatin1Char(' '));
            return true;
        });
    }
    ~LaunchLog() { SetShellLauncher({}); }
    QStringList launches;
};

QString xdgOpen(const QString& target)
{
    // Must match the form LaunchLog records, program and arguments joined by single spaces.
    return QStringLiteral("xdg-open ") + target;
}

QString fileUrl(const QString& path)
{
    // The encoded form is compared, since that is what goes on the command line: a space in the
    // path appears as %20.
    return QString::fromLatin1(FileUrl(path).toEncoded());
}

void processEventsFor(int ms)
{
    // Keeps the event loop turning for the whole time, whatever happens. It suits checks that
    // something does not appear, where there is no condition to wait for; each turn gets at most
    // 10 ms, so the deadline is looked at often.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

class MainTools : public MainWindowFixture
{
protected:
    void TearDown() override
    {
        // These hooks are static and outlive the window, and some capture locals of the test that
        // set them. They are emptied before the next test can reach them; the calculator and the
        // two hint windows also live outside the fixture.
        TMainHelp::SetScanWizard({});
        TMainHelp::SetResolveAssistant({});
        TMainHelp::SetAboutWindow({});
        TMainFrame::SetSettingsWindow({});
        TfmHashCalc::FreeInstance();
        HideBalloonHint();
        HideToolTip();
        MainWindowFixture::TearDown();
    }

    QAction* helpEntry(const char* name) const
    {
        // The lookup uses the object name, which stays the same in every language. ASSERT_ cannot
        // be used in a function that returns a value, so a missing entry is reported here and null
        // is returned.
        auto* action = Ui(window).menu("pmHelp")->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }

    // Result rows in the engine, as a scan of two equal files leaves them.
    void giveResultRows()
    {
        // The two files lie in different subfolders, so the walk needs soScanSubdirs to find them.
        // Both get group 1 by hand, which makes them duplicates without any comparison, and the
        // swap puts the finished list into the engine.
        tree.file("r/x.txt", 10).file("s/x.txt", 10);
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        TFileItemList walked;
        WalkFolders({tree.root()}, options, walked);
        for (qsizetype i = 0; i < walked.Count(); ++i)
            walked[i]->DupGroup = 1;
        ScanEngine()->Files().Swap(walked);
        ASSERT_EQ(ScanEngine()->ItemCount(), 2);
    }

    static QString logText()
    {
        // The whole log is read each time, so lines of earlier commands in the same test are in it
        // too. A file that cannot be opened gives an empty text, and the check for a line then
        // fails. Two bytes make one character unit, hence half the byte count.
        QFile log(Logger().LogFileName());
        const QByteArray bytes = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        // The log is UTF-16LE.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }

    kvntest::TreeBuilder tree;
};

// ---- Commands of the help menu ----

struct ToolsCommandCase
{
    const char* name;
    const char* entry;
    // Functions take the place of plain values here because the table is built before the fixture
    // has run: the log folder, for one, is known only once a test has set up its settings.
    std::function<void(MainTools&)> prepare;
    // What the desktop was asked to open, in order.
    std::function<QStringList(MainTools&)> launches;
    // The message shown, or null for none.
    const char* message;
    // The line the command writes to the log.
    const char* logLine;
};

class HelpCommands : public MainTools, public ::testing::WithParamInterface<ToolsCommandCase>
{
};

TEST_P(HelpCommands, eachEntryOpensWhatItNames)
{
    const ToolsCommandCase& c = GetParam();
    // Installed before the case is prepared, so that no program is really started and each launch
    // is recorded.
    LaunchLog log;
    c.prepare(*this);
    window->Help().PrepareMenu(false);
    helpEntry(c.entry)->trigger();
    EXPECT_EQ(log.launches, c.launches(*this));
    // A case with a message expects exactly one dialog and compares only the beginning of its
    // text; a case without one also proves that no dialog came up.
    if (c.message) {
        ASSERT_EQ(dialog->count(), 1u);
        EXPECT_TRUE(dialog->last().message.startsWith(QString::fromUtf8(c.message)))
            << dialog->last().message.toStdString();
    } else {
        EXPECT_EQ(dialog->count(), 0u);
    }
    EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine))) << c.logLine;
}

// The log folder appears twice: once it is created and opened, once it points to a path that does
// not exist, which gives a message and no launch. About is also run twice, first with a hook whose
// launch proves that it was called, then without a hook, so that the real window opens.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpCommands,
    ::testing::Values(
        ToolsCommandCase{"onlineHelp", "miHelp", [](auto&) {},
                    [](auto&) { return QStringList{xdgOpen(GetHelpURL())}; }, nullptr,
                    "Click menu: Online Help"},
        ToolsCommandCase{"guideWithoutLocalFile", "miQSGuide", [](auto&) {},
                    [](auto&) { return QStringList{xdgOpen(GetQuickStartGuideURL())}; }, nullptr,
                    "Click menu: Quick Start Guide"},
        ToolsCommandCase{"logFolder", "miOpenLogs",
                    [](auto&) { ASSERT_TRUE(QDir().mkpath(Settings.LogDirectory)); },
                    [](auto&) { return QStringList{xdgOpen(fileUrl(Settings.LogDirectory))}; }, nullptr,
                    "Click menu: Open Logs"},
        ToolsCommandCase{"logFolderNotThere", "miOpenLogs",
                    [](auto&) { Settings.LogDirectory = QDir::tempPath() + "/korvane-no-such-log-folder"; },
                    [](auto&) { return QStringList{}; }, "No log has been written yet.",
                    "Click menu: Open Logs"},
        ToolsCommandCase{
            "aboutWindow", "miAbout",
            [](auto&) { TMainHelp::SetAboutWindow([] { ShellOpen(QStringLiteral("https://about.test/")); }); },
            [](auto&) { return QStringList{xdgOpen("https://about.test/")}; }, nullptr, "Click menu: About"},
        ToolsCommandCase{"aboutWindowOfItsOwn", "miAbout",
                    [](auto&) {
                        // Queued before the entry is triggered, because the About window is modal
                        // and holds the command until it is closed. Rejecting it lets the test go
                        // on.
                        kvntest::WhenModal<TfmAbout>([](TfmAbout* about) {
                            ASSERT_NE(about, nullptr) << "the About window did not open";
                            about->reject();
                        });
                    },
                    [](auto&) { return QStringList{}; }, nullptr, "Click menu: About"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainTools, quickStartGuide_opensTheLocalFileBesideTheProgramWhenThereIsOne)
{
    // A folder of the test's own: tests of the same program run side by side and must not see it.
    QTemporaryDir guideDir;
    ASSERT_TRUE(guideDir.isValid());
    const QString local = guideDir.filePath("QuickStartGuide.pdf");
    {
        // An empty file will do, since only its presence decides between the local guide and the
        // online one. The block closes it before the guide is opened.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TMainHelp::SetQuickStartGuideFolder(guideDir.path());
    // The folder is static, so it is reset even when an assertion ends the test early; otherwise a
    // later test would find a guide folder that has been deleted.
    const auto reset = qScopeGuard([] { TMainHelp::SetQuickStartGuideFolder({}); });
    LaunchLog log;
    window->Help().OpenGuide();
    EXPECT_EQ(log.launches, QStringList{xdgOpen(fileUrl(local))});
}

// Online Help and Open Logs on a system where the opener cannot show the page or the folder (no
// browser, no file manager): the user is told, with the address or the folder to copy; an opener
// that worked is left alone.
struct OpenerCase
{
    const char* name;
    const char* script; // the xdg-open found first on the PATH; nullptr: none at all
    bool logs;          // Open Logs, else Online Help
    bool told;
};

// GoogleTest finds this by its name and uses it to print the parameter. Without it the struct
// would be printed as raw bytes, pointers included.
void PrintTo(const OpenerCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainToolsOpener : public MainTools, public ::testing::WithParamInterface<OpenerCase>
{
};

TEST_P(MainToolsOpener, withoutAProgramToShowItThePathIsGivenToCopy)
{
    const OpenerCase& c = GetParam();
    // This folder becomes the whole PATH, so the opener found is the script written here or none
    // at all. The script can still run, since its shell is named by an absolute path and it uses
    // only what is built into the shell.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    if (c.script) {
        QFile opener(bin.filePath("xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(c.script);
        opener.close();
        // Without the execute right the script would not count as a program, and the case would
        // turn into the one with no opener.
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (c.logs)
        ASSERT_TRUE(QDir().mkpath(Settings.LogDirectory));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8());
    // The variable belongs to the whole process, so the old value comes back however the test
    // ends.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    QFile done(bin.filePath("done"));
    if (c.logs)
        window->Help().OpenLogs();
    else
        window->Help().OpenOnlineHelp();
    // Two signs can end the wait: a dialog when the opener could not be started, or the file that
    // the script leaves when it ran.
    ASSERT_TRUE(waitUntil([&] { return dialog->count() > 0 || done.exists(); }));
    // The script writes its file before it exits, so at this moment its exit code may not be known
    // yet. A message that depends on that code needs this extra time to appear, and a success
    // needs it to show that none does.
    processEventsFor(200); // the opener's end reaches the window
    if (!c.told) {
        EXPECT_EQ(dialog->count(), 0u);
        return;
    }
    ASSERT_EQ(dialog->count(), 1u);
    const QString message = dialog->last().message;
    EXPECT_TRUE(message.startsWith(c.logs ? "The log folder could not be opened:"
                                          : "If no browser opened, open this address yourself:"))
        << message.toStdString();
    // The address or folder has to stand at the very end, with nothing after it, so that it can be
    // copied as it is.
    EXPECT_TRUE(message.endsWith(c.logs ? Settings.LogDirectory : GetHelpURL())) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Openers, MainToolsOpener,
    ::testing::Values(OpenerCase{"noOpener", nullptr, false, true},
                      OpenerCase{"noBrowser", "#!/bin/sh\n: > \"${0%/*}/done\"\nexit 3\n", false, true},
                      OpenerCase{"browserShown", "#!/bin/sh\n: > \"${0%/*}/done\"\nexit 0\n", false, false},
                      OpenerCase{"logsWithoutOpener", nullptr, true, true},
                      OpenerCase{"logsWithoutFileManager", "#!/bin/sh\n: > \"${0%/*}/done\"\nexit 3\n", true,
                                 true},
                      OpenerCase{"logsShown", "#!/bin/sh\n: > \"${0%/*}/done\"\nexit 0\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainTools, tipsEntry_switchesTipModeBothWays_andStoresIt)
{
    const bool start = Settings.TurnOnTipMode;
    // Two clicks cover both directions whatever the starting value is, and the second must bring
    // it back. The two clicks log different texts, so the line left by the first cannot satisfy
    // the check of the second.
    for (int click = 0; click < 2; ++click) {
        const bool on = Settings.TurnOnTipMode;
        SCOPED_TRACE(on);
        window->Help().PrepareMenu(false);
        EXPECT_EQ(helpEntry("miTipsOnOff")->text(), on ? "Tips Off" : "Tips On")
            << "the entry names what a click does";
        helpEntry("miTipsOnOff")->trigger();
        EXPECT_EQ(Settings.TurnOnTipMode, !on);
        EXPECT_TRUE(logText().contains(on ? "Click menu: Tips Off" : "Click menu: Tips On"));
        Settings.TurnOnTipMode = on; // the file, not the record, must say it
        Settings.LoadSettings(true);
        EXPECT_EQ(Settings.TurnOnTipMode, !on);
    }
    EXPECT_EQ(Settings.TurnOnTipMode, start);
}

TEST_F(MainTools, updateEntry_opensTheUpdateWindowOnce)
{
    // A window left over from elsewhere would make the check for a newly opened one worthless.
    ASSERT_EQ(TfmUpdate::Instance(), nullptr);
    window->Help().PrepareMenu(false);
    helpEntry("miUpdate")->trigger();
    TfmUpdate* first = TfmUpdate::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    window->Help().ShowUpdate();
    EXPECT_EQ(TfmUpdate::Instance(), first) << "a second click brings the same window forward";
    // The fixture does not own this window, so the test frees it itself.
    delete first;
}

// ---- The assistant entry and the scan wizard ----

struct ToolsAssistantCase
{
    const char* name;
    quint8 mode;
    int step;
    bool rows;
    const char* text;
    bool visible;
};

class AssistantEntry : public MainTools, public ::testing::WithParamInterface<ToolsAssistantCase>
{
};

TEST_P(AssistantEntry, textAndVisibilityFollowModeStepAndResult)
{
    const ToolsAssistantCase& c = GetParam();
    // Both hooks are set, so a hidden entry can only be due to the mode, the step or the result,
    // not to a window that is lacking.
    TMainHelp::SetScanWizard([] { return std::nullopt; });
    TMainHelp::SetResolveAssistant([] {});
    Settings.SetComparisonMode(c.mode);
    if (c.rows)
        giveResultRows();
    window->Frame().SetActiveStep(c.step, true);
    window->Help().PrepareMenu(false);
    EXPECT_EQ(helpEntry("miOpenAssistant")->text(), c.text);
    EXPECT_EQ(helpEntry("miOpenAssistant")->isVisible(), c.visible);
}

// Open Assistant needs step 3 and rows together; either one alone gives Open Wizard. Modes 10 and
// 14 have no wizard, so the entry is hidden there in step 1, yet mode 10 shows it again once it
// stands for the assistant.
INSTANTIATE_TEST_SUITE_P(
    Table, AssistantEntry,
    ::testing::Values(ToolsAssistantCase{"mode0Step1", 0, 1, false, "Open Wizard", true},
                      ToolsAssistantCase{"mode3Step3WithRows", 3, 3, true, "Open Assistant", true},
                      ToolsAssistantCase{"mode0Step3Empty", 0, 3, false, "Open Wizard", true},
                      ToolsAssistantCase{"mode0RowsButStep1", 0, 1, true, "Open Wizard", true},
                      ToolsAssistantCase{"mode10Step1", 10, 1, false, "Open Wizard", false},
                      ToolsAssistantCase{"mode10Step3WithRows", 10, 3, true, "Open Assistant", true},
                      ToolsAssistantCase{"emptyFolders", 14, 1, false, "Open Wizard", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainTools, assistantEntry_isNotOfferedWithoutTheWindowItWouldOpen)
{
    // No hook is set at this point. Setting one later does not change the entry by itself: the
    // menu has to be prepared again before the entry shows.
    window->Help().PrepareMenu(false);
    EXPECT_FALSE(helpEntry("miOpenAssistant")->isVisible());
    TMainHelp::SetScanWizard([] { return std::nullopt; });
    window->Help().PrepareMenu(false);
    EXPECT_TRUE(helpEntry("miOpenAssistant")->isVisible());
}

TEST_F(MainTools, wizard_replacesListsAndMasks_untiksSizes_andStartsTheScan)
{
    int runs = 0;
    QStringList scanned;
    // Takes the place of the scan. It copies the include folders at the moment it is called, so
    // the last check proves that the wizard's folders were in the list before the scan began.
    TMainScan::SetScanRunner([&](TfmMain& w) {
        ++runs;
        scanned = w.Setup().IncludeFolders();
    });
    TMainHelp::SetScanWizard([this] {
        // The masks arrive as one text, the folders one to a line. The line break at the end must
        // not add an empty folder, so exactly two are expected.
        return TMainHelp::TScanWizardAnswer{"*.jpg;*.png", a + "\n" + b + "\n"};
    });
    // Each of these settings differs from what the wizard gives, so one that is left untouched
    // shows up in the checks below.
    window->Setup().AddExcludeFolder(folders.filePath("a/sub"));
    Ui(window).edit("edExcFileTypes")->setText("*.tmp");
    Ui(window).checkBox("chkMinSize")->setChecked(true);
    Ui(window).checkBox("chkMaxSize")->setChecked(true);

    window->Help().PrepareMenu(false);
    helpEntry("miOpenAssistant")->trigger();

    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.jpg;*.png");
    EXPECT_EQ(Ui(window).edit("edExcFileTypes")->text(), "");
    EXPECT_EQ(window->Setup().ExcludeFolders(), QStringList{});
    EXPECT_EQ(window->Setup().IncludeFolders(), (QStringList{a, b}));
    EXPECT_FALSE(Ui(window).checkBox("chkMinSize")->isChecked());
    EXPECT_FALSE(Ui(window).checkBox("chkMaxSize")->isChecked());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scanned, (QStringList{a, b}));
}

TEST_F(MainTools, wizardCancelled_leavesListsAndMasksAlone)
{
    int runs = 0;
    TMainScan::SetScanRunner([&](TfmMain&) { ++runs; });
    // An empty answer means that the user cancelled. The lists, the mask and the tick set below
    // must then stay as they are, and no scan may run.
    TMainHelp::SetScanWizard([] { return std::nullopt; });
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(folders.filePath("a/sub"));
    Ui(window).edit("edIncFileTypes")->setText("*.doc");
    Ui(window).checkBox("chkMinSize")->setChecked(true);
    window->Help().OpenAssistant();
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(window->Setup().ExcludeFolders().size(), 1);
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.doc");
    EXPECT_TRUE(Ui(window).checkBox("chkMinSize")->isChecked());
    EXPECT_EQ(runs, 0);
}

TEST_F(MainTools, assistantInStep3WithResults_opensTheResolveAssistantNotTheWizard)
{
    int wizards = 0;
    int assistants = 0;
    TMainHelp::SetScanWizard([&] {
        ++wizards;
        return std::nullopt;
    });
    TMainHelp::SetResolveAssistant([&] { ++assistants; });
    // The rows remain through both halves of the test and only the step changes. In step 3 the
    // assistant counts 1 and the wizard 0; back in step 1 the wizard rises to 1 and the assistant
    // stays at 1.
    giveResultRows();
    window->Frame().SetActiveStep(3, true);
    window->Help().OpenAssistant();
    EXPECT_EQ(assistants, 1);
    EXPECT_EQ(wizards, 0);
    window->Frame().SetActiveStep(1, true);
    window->Help().OpenAssistant();
    EXPECT_EQ(assistants, 1);
    EXPECT_EQ(wizards, 1);
}

// ---- Tip balloons ----

TEST_F(MainTools, helpButtonHover_balloonInTipMode_tooltipOtherwise)
{
    window->show();
    for (bool tips : {false, true}) {
        SCOPED_TRACE(tips);
        // Both windows can outlast a round, so what the round with tips off showed must not be
        // taken for a result of the next one.
        HideBalloonHint();
        HideToolTip();
        Settings.TurnOnTipMode = tips;
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(Ui(window).toolButton("btnHelp"), &enter);
        // The hint need not be up when the event returns, so the loop runs for a short while
        // before the check.
        processEventsFor(50);
        TfmBalloonHint* balloon = BalloonHintWindow();
        const bool balloonShown = balloon && balloon->isVisible();
        EXPECT_EQ(balloonShown, tips);
        if (tips) {
            EXPECT_EQ(balloon->BalloonTitle(), "Options & Settings");
            EXPECT_EQ(balloon->BalloonBody(), "Click here to configure Korvane's options and settings.");
        } else {
            ASSERT_NE(ToolTipWindow(), nullptr);
            EXPECT_EQ(ToolTipWindow()->Text(), "Settings");
        }
    }
}

TEST_F(MainTools, tipBalloon_nothingWhileTipModeIsOffOrTheControlIsHidden)
{
    window->show();
    struct Case
    {
        const char* name;
        bool tips;
        bool controlVisible;
        int kind;
        bool shown;
    };
    // The first case is the control: the same call with tips on and the button visible does show a
    // balloon. Each other case changes one thing, and kind 6 has no text at all, so there is
    // nothing to show.
    const Case cases[] = {
        {"shown", true, true, 3, true},
        {"tipsOff", false, true, 3, false},
        {"controlHidden", true, false, 3, false},
        {"unusedKind", true, true, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HideBalloonHint();
        Settings.TurnOnTipMode = c.tips;
        Ui(window).button("crbStart")->setVisible(c.controlVisible);
        window->Help().ShowTip(Ui(window).button("crbStart"), QPointF(10, 10), atLeftBottom, c.kind);
        processEventsFor(50);
        const bool shown = BalloonHintWindow() && BalloonHintWindow()->isVisible();
        EXPECT_EQ(shown, c.shown);
    }
}

// The texts depend on the kind and the mode alone and come from a static function, so no window or
// fixture is needed here.
TEST(MainToolsTips, textsByKindAndMode)
{
    struct Case
    {
        int kind;
        quint8 mode;
        const char* title;
        const char* text;
    };
    // One kind may word its text by mode: kind 10 speaks of a file in mode 0, an email in mode 4,
    // a contact in mode 5 and an item in mode 14. Kinds 0, 6 and 17 give empty strings, which
    // ShowTip treats as no balloon in the case of 6.
    const Case cases[] = {
        {3, 0, "Start Scan", "Click here to start scanning selected folders for duplicate files."},
        {3, 14, "Start Scan", "Click here to start searching for empty folders."},
        {11, 1, "Manage Your Duplicates",
         "Click here to delete, move or rename duplicate files. There are lots of options, so make sure you "
         "check them all out."},
        {11, 14, "Manage Your Folders",
         "Click here to delete empty folders, clear selection or export the results."},
        {13, 10, "Add Target Folders",
         "Drag & drop the folders you want to compare with the Master folder here."},
        {15, 4, "Email Mode IS SELECTED",
         "Drag & Drop is disabled in Email Mode. Please click on the Add Folder text or icon to the left to "
         "add "
         "(and remove) folders to your scan list."},
        {16, 14, "Delete Empty Folders", "Click here to delete selected empty folders."},
        {9, 14, "Preview", "Click on a file in the scan results to preview it here."},
        {10, 0, "Right-clicking", "Right-click on a file to see additional file management options."},
        {10, 4, "Right-clicking", "Right-click on an email to see additional email management options."},
        {10, 5, "Right-clicking", "Right-click on a contact to see additional contact management options."},
        {10, 14, "Right-clicking", "Right-click on an item to see additional folder management options."},
        {0, 0, "", ""},
        {6, 0, "", ""},
        {17, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " mode " << int(c.mode));
        const auto [title, text] = TMainHelp::TipTexts(c.kind, c.mode);
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
}

// ---- Side tools ----

TEST_F(MainTools, calculator_opensOnce_andComesBackToTheFront)
{
    window->Help().PrepareMenu(false);
    auto* entry = Ui(window).menu("pmTools")->findChild<QAction*>("miCRCCalc");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    TfmHashCalc* calculator = TfmHashCalc::Instance();
    ASSERT_NE(calculator, nullptr);
    EXPECT_TRUE(calculator->isVisible());
    EXPECT_FALSE(calculator->isModal());
    // A minimised window still counts as visible, so the check after the second click also asks
    // that it is no longer minimised. The pointer stays the same throughout: the window is reused,
    // not built again.
    calculator->showMinimized();
    entry->trigger();
    EXPECT_EQ(TfmHashCalc::Instance(), calculator);
    EXPECT_TRUE(calculator->isVisible());
    EXPECT_FALSE(calculator->isMinimized());
    calculator->close(); // closing hides it; the next command shows the same window again
    entry->trigger();
    EXPECT_EQ(TfmHashCalc::Instance(), calculator);
    EXPECT_TRUE(calculator->isVisible());
}

// ---- The settings window through the main window ----

// Drives the settings window that the settings command opens modally: `act` runs inside it.
void whileSettingsOpen(const std::function<void(TfmSettings&)>& act)
{
    // Call this before the command that opens the window. The timer of 0 ms fires in the first
    // event loop that runs, which is the one of the modal window. The action is copied, since this
    // function has returned by then; anything it refers to must live until the command is done.
    // The action has to close the window, or the command never returns.
    QTimer::singleShot(0, [act] {
        auto* settings = qobject_cast<TfmSettings*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr) << "the settings window is not open";
        act(*settings);
    });
}

void clickIn(TfmSettings& settings, const char* button)
{
    // Being void, this can use ASSERT_NE to stop before a null button is clicked; the message then
    // names the button.
    auto* found = settings.findChild<QPushButton*>(button);
    ASSERT_NE(found, nullptr) << button;
    found->click();
}

TEST_F(MainTools, settingsOk_appliesCompareOptionsToTheEngine_cancelChangesNothing)
{
    Ui(window).edit("edIncFileTypes")->setText("*.jpg");
    window->Setup().AddIncludeFolder(a);
    const TKvnCompareOptions before = ScanEngine()->CompareOptions();
    ASSERT_FALSE(before.contains(coFileName));
    // Cancel has to come first: it is checked against options that do not hold coFileName yet.
    // After OK they hold it, and a cancelled change could no longer be told from a stored one.
    for (const char* button : {"bCancel", "bSaveSettings"}) {
        SCOPED_TRACE(button);
        const bool ok = QByteArray(button) == "bSaveSettings";
        whileSettingsOpen([button](TfmSettings& settings) {
            settings.findChild<QCheckBox*>("chkIncludeFilename")->setChecked(true);
            clickIn(settings, button);
        });
        window->Help().PrepareMenu(false);
        // Returns only after the queued action has pressed the button, so the checks below see the
        // final state.
        helpEntry("miSettings")->trigger();
        EXPECT_EQ(ScanEngine()->CompareOptions().contains(coFileName), ok);
        EXPECT_EQ(Settings.CompareOptions.contains(coFileName), ok);
        EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.jpg") << "typed masks survive the settings";
        EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
        EXPECT_EQ(window->Frame().ActiveStep(), 1);
    }
}

// The calculator opens beside the settings, which stay open until the user leaves them: Cancel
// then drops the change made before, OK would keep it.
TEST_F(MainTools, settingsTools_calculatorOpensBesideTheSettingsWhichStayOpen)
{
    const TKvnCompareOptions before = ScanEngine()->CompareOptions();
    bool stayed = false;
    whileSettingsOpen([&stayed](TfmSettings& settings) {
        settings.findChild<QCheckBox*>("chkIncludeFilename")->setChecked(true);
        clickIn(settings, "bCRCCalc");
        // Gives the calculator the chance to open while the settings are still up. Only then is it
        // noted whether they stayed, and Cancel ends the modal call.
        QCoreApplication::processEvents();
        stayed = settings.isVisible();
        clickIn(settings, "bCancel");
    });
    window->Frame().btnSettingsClick(true);
    EXPECT_TRUE(stayed);
    ASSERT_NE(TfmHashCalc::Instance(), nullptr);
    EXPECT_TRUE(TfmHashCalc::Instance()->isVisible());
    // Cancel must drop the tick set before the calculator was opened, in the engine as well as in
    // the settings.
    EXPECT_EQ(ScanEngine()->CompareOptions(), before);
    EXPECT_FALSE(Settings.CompareOptions.contains(coFileName));
}

struct ToolsModeCase
{
    const char* name;
    quint8 mode;
    const char* caption;
    bool master;
    bool keeps; // lists and results stay; otherwise the new mode's own lists and no results
};

class ModeFromMenu : public MainTools, public ::testing::WithParamInterface<ToolsModeCase>
{
};

// A mode picked in the scan-mode menu goes through the settings command without its window. The
// content modes share their folder lists and results; folder comparison has lists of its own and
// gives the others back when the user returns.
TEST_P(ModeFromMenu, appliesTheModeWithoutTheWindow_andKeepsListsAndResults)
{
    const ToolsModeCase& c = GetParam();
    int windows = 0;
    // Counts each attempt to open the settings window and answers as if OK had been pressed. The
    // count must stay at 0, both for the chosen mode and for the way back.
    TMainFrame::SetSettingsWindow([&] {
        ++windows;
        return true;
    });
    window->Setup().AddIncludeFolder(a);
    giveResultRows();
    // Entries are matched by the mode number they carry, so neither their order nor the language
    // matters.
    auto pick = [this](quint8 mode) {
        for (QAction* action : Ui(window).menu("pmScanMode")->actions()) {
            if (action->data().toInt() == mode)
                action->trigger();
        }
    };
    pick(c.mode);

    EXPECT_EQ(windows, 0);
    EXPECT_EQ(Settings.ComparisonMode(), c.mode);
    EXPECT_EQ(ScanEngine()->CompareMode(), c.mode);
    EXPECT_EQ(Settings.IsMasterMode(), c.master);
    EXPECT_EQ(Ui(window).label("lcScanModeCaption")->text(), c.caption);
    EXPECT_EQ(window->Setup().IncludeFolders(), c.keeps ? QStringList{a} : QStringList{});
    EXPECT_EQ(ScanEngine()->ItemCount(), c.keeps ? 2 : 0);
    // The value in memory is overwritten first, so the mode read back can only come from the
    // stored settings. This also puts the chosen mode in place again, and the pick of mode 0 below
    // starts from it.
    Settings.SetComparisonMode(0);
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.ComparisonMode(), c.mode) << "the mode is stored";

    pick(0);
    EXPECT_EQ(Settings.ComparisonMode(), 0);
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(windows, 0);
}

// The first row picks the mode that is already active and must lose nothing. Only mode 10 has the
// master flag and starts with an empty folder list and 0 items; the others keep folder a and both
// rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeFromMenu,
    ::testing::Values(ToolsModeCase{"sameMode", 0, "SHA256 Checksum + FileSize", false, true},
                      ToolsModeCase{"byteByByte", 1, "Byte-by-Byte Comparison", false, true},
                      ToolsModeCase{"fileNames", 2, "Filename Only (fast scan)", false, true},
                      ToolsModeCase{"folderComparison", 10, "Folder Comparison", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Languages ----

class MainToolsLanguage : public MainTools
{
protected:
    void SetUp() override
    {
        MainTools::SetUp();
        // The window built by the base fixture goes and a new one is made after the language has
        // been added, so that it starts with that language on offer.
        window.reset();
        language.emplace(
            QStringLiteral("de"),
            QStringList{QStringLiteral(";LangName=Deutsch"), QStringLiteral("Scan Mode=Scanmodus"),
                        QStringLiteral("Settings=Einstellungen"), QStringLiteral("Clear List=Liste leeren"),
                        QStringLiteral("Tips Off=Tipps aus"), QStringLiteral("Step 1:=Schritt 1:")});
        window = std::make_unique<TfmMain>();
    }
    void TearDown() override
    {
        // The window goes before the language whose texts it may be showing, and the language
        // before the base fixture clears up.
        window.reset();
        language.reset();
        MainTools::TearDown();
    }

    void chooseFromMenu(const QString& code)
    {
        window->Help().PrepareMenu(false);
        for (QAction* action : Ui(window).menu("pmLanguage")->actions()) {
            if (action->data().toString() == code) {
                // The search ends with the click, so no further entry is touched once the language
                // has changed.
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no language entry " << code.toStdString();
    }
    // Holds the texts that are compared in one go. The defaulted comparison lets EXPECT_EQ check
    // all four together.
    struct Shown
    {
        QString scanMode, clear, settingsEntry, tipsEntry;
        bool operator==(const Shown&) const = default;
    };
    std::optional<ScopedLanguage> language;

    Shown shown()
    {
        // The help entries get their texts when the menu is prepared, so this comes before they
        // are read.
        window->Help().PrepareMenu(false);
        return {Ui(window).label("lbScanMode")->text(), Ui(window).button("bClear")->text(), helpEntry("miSettings")->text(),
                helpEntry("miTipsOnOff")->text()};
    }
};

TEST_F(MainToolsLanguage, languageMenu_retranslatesTheWindowAtOnce_andBack)
{
    // With tips on, the entry reads Tips Off, the one of its two texts that the German list
    // translates.
    Settings.TurnOnTipMode = true;
    window->Help().PrepareMenu(false);
    QStringList names;
    // A star marks the checked entry, so a single comparison covers the names, their order and the
    // current language.
    for (QAction* action : Ui(window).menu("pmLanguage")->actions())
        names << action->text() + (action->isChecked() ? "*" : "");
    EXPECT_EQ(names, (QStringList{"English*", "Deutsch"}));

    chooseFromMenu("de");
    EXPECT_EQ(shown(), (Shown{"Scanmodus", "Liste leeren", "Einstellungen", "Tipps aus"}));
    // Only the beginning is compared, since the step's caption goes on after the part that the
    // list translates.
    EXPECT_TRUE(Ui(window).button("cbStep1")->text().startsWith("Schritt 1:")) << Ui(window).button("cbStep1")->text().toStdString();
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.TranslationLanguageCode, "de") << "the choice is stored";

    chooseFromMenu("en");
    EXPECT_EQ(shown(), (Shown{"Scan Mode", "Clear List", "Settings", "Tips Off"}));
}

TEST_F(MainToolsLanguage, languageChosenInTheSettingsWindow_showsInTheMainWindowAfterOkOnly)
{
    // Cancel comes first, while the window is still in English; after OK it would be German
    // already and a cancelled choice could not be seen. The language is picked by its code, not by
    // its place in the list.
    for (const char* button : {"bCancel", "bSaveSettings"}) {
        SCOPED_TRACE(button);
        whileSettingsOpen([button](TfmSettings& settings) {
            auto* languages = settings.findChild<QComboBox*>("cbLanguages");
            languages->setCurrentIndex(languages->findData("de"));
            clickIn(settings, button);
        });
        window->Frame().btnSettingsClick(true);
        const bool ok = QByteArray(button) == "bSaveSettings";
        EXPECT_EQ(Ui(window).label("lbScanMode")->text(), ok ? "Scanmodus" : "Scan Mode");
    }
}

// The settings window only asks for the DKMS tool; the main window opens it once the settings
// window has closed, so the tool is never shown under a modal window.
TEST_F(MainTools, settingsTools_dkmsToolOpensAfterTheSettingsHaveClosed)
{
    kvntest::FakeDkms dkms;
    dkms.setStatus("foo/1.0: added\n");
    // Declared after the fake dkms and therefore run before that one goes, so the tool is freed
    // while the program it asks still exists. It also runs when an assertion ends the test early.
    const auto freeTool = qScopeGuard([] { TfrmWdsTool::FreeInstance(); });
    whileSettingsOpen([](TfmSettings& settings) { clickIn(settings, "bWdsTools"); });
    window->Frame().btnSettingsClick(true);
    // The settings have closed by now and the tool does not exist yet: the request is waiting as a
    // deferred call, and the next step runs it by hand.
    EXPECT_EQ(TfrmWdsTool::Instance(), nullptr);
    EXPECT_TRUE(window->Scan().RunTimer().HasPendingCall());

    runDeferred();
    ASSERT_NE(TfrmWdsTool::Instance(), nullptr);
    EXPECT_TRUE(TfrmWdsTool::Instance()->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The driver list fills some time after the tool has opened, so it is waited for. The fake
    // status holds one line, which gives one driver.
    EXPECT_TRUE(waitUntil([] { return TfrmWdsTool::Instance()->List()->Drivers().size() == 1; }));
}
