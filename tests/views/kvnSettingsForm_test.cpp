/*
 * Drives the settings window through its controls and compares three places: the live Settings
 * record, the settings file and what the window shows. Check boxes write into the record at once,
 * while folder texts and exclusions wait for OK, which checks the folders and then saves; the
 * other ways out bring the old record back. Tests that need a certain start set the record and
 * save it before open(). After OK they call reloadFromFile(), so that the values compared come
 * from the file and not from memory. Warnings and questions go to a scripted dialog that counts
 * them and gives queued answers.
 */
#include "core/kvnLanguages.h"
#include "core/LanguageFiles.h"
#include "core/ui/kvnControlUtils.h"
#include "core/WinUtils.h"
#include "tools/kvnHashCalc.h"
#include "platform/FileOps.h"
#include "support/ui/ScopedLanguage.h"
#include "support/WriteFile.h"
#include "views/SettingsWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>

namespace {

// One control on each page, and the setting it stands for.
struct BoundCase
{
    const char* box;
    // A plain function pointer is enough, as the lambdas capture nothing. It reads the global
    // record on every call, so the same row serves before a change, after it and after a reload.
    bool (*setting)();
};

// Two tests walk this table, one leaving with OK and one leaving in other ways. A row must name a
// box that is ticked exactly when its expression is true; a box with the opposite sense would fail
// the first comparison.
const BoundCase kBoundCases[] = {
    {"chkCheckUpdates", [] { return Settings.CheckForUpdates; }},
    {"chkMaximizeOnStartup", [] { return Settings.MaximizeOnStartup; }},
    {"chkUseWizard", [] { return Settings.LaunchWizard; }},
    {"chkKeepUserSettings", [] { return Settings.KeepUserSettings; }},
    {"chkShowWLCM", [] { return Settings.ShowWLCM; }},
    {"chkDisableSafetyLock", [] { return Settings.DisableSafetyLock; }},
    {"chkKeepFS", [] { return Settings.DupMoveKeepFolderStructure; }},
    {"chkAutoRemove", [] { return Settings.AutoRemoveResolved; }},
    {"chkShowConfMessag", [] { return Settings.ShowConfMessages; }},
    {"chkTurnTipMode", [] { return Settings.TurnOnTipMode; }},
    {"chkAutoSaveDupList", [] { return Settings.AutoSaveDuplicateList; }},
    {"chkSkipTemp", [] { return Settings.ScanOptions.contains(soSkipTemp); }},
    {"chkSkipSysApp", [] { return Settings.ScanOptions.contains(soSkipSysAppFolders); }},
    {"chkSkipNtfsHardLinks", [] { return Settings.ScanOptions.contains(soSkipNtfsHardLinks); }},
    {"chkSkipRecycler", [] { return Settings.ScanOptions.contains(soSkipRecycler); }},
    {"chkIncludeHidden", [] { return Settings.ScanOptions.contains(soIncludeHidden); }},
    {"chkIncludeFilename", [] { return Settings.CompareOptions.contains(coFileName); }},
    {"chkIncludeExtension", [] { return Settings.CompareOptions.contains(coExtension); }},
    {"chkEnableLogging", [] { return Settings.EnableLogging; }},
    {"chkFileFound", [] { return Settings.LogEvents.contains(leFileFound); }},
    {"chkFolderSkipped", [] { return Settings.LogEvents.contains(leFolderSkipped); }},
    {"chkTitle", [] { return Settings.MusicTagsOptions.contains(mtTitle); }},
    {"chkBitRate", [] { return Settings.MusicTagsOptions.contains(mtBitRate); }},
    {"chkCombined", [] { return Settings.MusicTagsOptions.contains(mtCombined); }},
    {"chkFrom", [] { return Settings.OutlookOptions.contains(olFrom); }},
    {"chkContactSubfolders", [] { return Settings.OutlookOptions.contains(olContactSubfolders); }},
};

// Each row makes the full trip: shown, flipped, saved, reloaded, shown again. It flips whatever
// value it finds, so no default is assumed, and the flipped value stays in record and file while
// the later rows run.
TEST_F(SettingsWindowTest, eachBox_showsItsSetting_writesItLive_andOkStoresItInTheFile)
{
    for (const BoundCase& c : kBoundCases) {
        SCOPED_TRACE(c.box);
        open();
        QCheckBox* box = child(c.box);
        ASSERT_NE(box, nullptr);
        const bool before = c.setting();
        EXPECT_EQ(box->isChecked(), before);

        box->setChecked(!before);
        EXPECT_EQ(c.setting(), !before) << "written the moment it changes";
        click("bSaveSettings");
        EXPECT_EQ(window->result(), QDialog::Accepted);

        reloadFromFile();
        EXPECT_EQ(c.setting(), !before) << "found in the settings file";
        open();
        EXPECT_EQ(child(c.box)->isChecked(), !before);
        // The window is destroyed so that the next row starts with a new one, filled from the
        // record.
        window.reset();
    }
}

TEST_F(SettingsWindowTest, folderFieldsAndExclusions_areTakenOnOkOnly)
{
    const QString moveTo = sandbox.path() + QStringLiteral("/move here");
    const QString autoSave = sandbox.path() + QStringLiteral("/auto/save");
    const QString logs = sandbox.path() + QStringLiteral("/my logs");
    open();
    setText("edFolderToMove", moveTo);
    setText("edAutoSaveDir", autoSave);
    setText("edLogDirectory", logs);
    // The box and the day count share one key: ticked with 30 days, the file holds AutoDelete=30.
    child("chkAutoDelete")->setChecked(true);
    child<QSpinBox>("DaysSpin")->setValue(30);
    // Stands in for the prompt that asks for a mask; returning true means the user confirmed the
    // text.
    TfmSettings::SetMaskInput([](QString& mask) {
        mask = QStringLiteral("*/cache");
        return true;
    });
    click("bAddMask");
    // Before OK the typed folder and the added mask exist in the window only, unlike the check
    // boxes, which are live.
    EXPECT_NE(Settings.DupMovePathToMove, moveTo);
    EXPECT_FALSE(Settings.PermanentExclusions.contains(QStringLiteral("*/cache")));

    click("bSaveSettings");
    ASSERT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(iniValue(QStringLiteral("Assistant"), QStringLiteral("PathToMove")), moveTo);
    EXPECT_EQ(iniValue(QStringLiteral("Preferences"), QStringLiteral("AutoSaveDupsDirectory")), autoSave);
    EXPECT_EQ(iniValue(QStringLiteral("Logging"), QStringLiteral("LogDirectory")), logs);
    EXPECT_EQ(iniValue(QStringLiteral("Logging"), QStringLiteral("AutoDelete")), QStringLiteral("30"));
    reloadFromFile();
    // A new mask goes to the end of the list, after the exclusions already there.
    EXPECT_EQ(Settings.PermanentExclusions.last(), QStringLiteral("*/cache"));
    EXPECT_TRUE(QDir(autoSave).exists()) << "missing folders are made on OK";
}

// Every way out but OK drops the live changes: the file and the record stay as they were.
struct LeaveCase
{
    const char* name;
    // Gets the fixture as well as the window, because some ways out press buttons through the
    // fixture and others act on the window itself.
    void (*leave)(SettingsWindowTest& test, TfmSettings& window);
};

// GoogleTest finds this function by the argument's type and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LeaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsLeaveTest : public SettingsWindowTest, public ::testing::WithParamInterface<LeaveCase>
{
public:
    // The lambdas of the cases are not members of the fixture, so they press buttons through this
    // public function.
    void clickButton(const char* name) { click(name); }
};

// Changes every kind of state first, the live boxes, a folder text and the exclusion list, then
// leaves by the way under test and compares file and record with the copies taken at the start.
TEST_P(SettingsLeaveTest, liveChangesAreThrownAway)
{
    const QByteArray fileBefore = fileBytes();
    const QStringList recordBefore = recordSnapshot();
    TfmSettings* w = open();
    for (const BoundCase& c : kBoundCases)
        child(c.box)->setChecked(!child(c.box)->isChecked());
    setText("edFolderToMove", QStringLiteral("/elsewhere"));
    // Clearing the exclusions asks for confirmation, so the Yes has to be waiting before the
    // click.
    dialog->queueAnswer(mrYes);
    click("bClear");
    ASSERT_EQ(child<QListWidget>("lbPermanentExclusions")->count(), 0);
    // Makes sure there is something to undo; without a real change the comparison after leaving
    // would prove nothing.
    ASSERT_NE(recordSnapshot(), recordBefore);

    GetParam().leave(*this, *w);

    EXPECT_NE(w->result(), QDialog::Accepted);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(fileBytes(), fileBefore);
    EXPECT_EQ(recordSnapshot(), recordBefore);
    // The window shows the record again.
    EXPECT_EQ(child("chkCheckUpdates")->isChecked(), Settings.CheckForUpdates);
    EXPECT_EQ(child<QLineEdit>("edFolderToMove")->text(), Settings.DupMovePathToMove);
    EXPECT_EQ(child<QListWidget>("lbPermanentExclusions")->count(), Settings.PermanentExclusions.size());
    // One of the ways opens the calculator, a single shared instance, which must not live on into
    // the next test.
    TfmHashCalc::FreeInstance();
}

// The last argument turns each case name into part of the test name, so the names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, SettingsLeaveTest,
    ::testing::Values(LeaveCase{"cancelButton",
                                [](SettingsWindowTest& t, TfmSettings&) {
                                    // The downcast is valid because these cases run only under
                                    // SettingsLeaveTest, so the fixture handed over is always of
                                    // that type.
                                    static_cast<SettingsLeaveTest&>(t).clickButton("bCancel");
                                }},
                      LeaveCase{"windowClosed", [](SettingsWindowTest&, TfmSettings& w) { w.close(); }},
                      LeaveCase{"calculatorOpenedThenCancel",
                                [](SettingsWindowTest& t, TfmSettings& w) {
                                    static_cast<SettingsLeaveTest&>(t).clickButton("bCRCCalc");
                                    ASSERT_NE(TfmHashCalc::Instance(), nullptr);
                                    EXPECT_TRUE(TfmHashCalc::Instance()->isVisible());
                                    EXPECT_TRUE(w.isVisible()) << "the settings stay open";
                                    static_cast<SettingsLeaveTest&>(t).clickButton("bCancel");
                                }},
                      LeaveCase{"restoreDefaultsThenCancel",
                                [](SettingsWindowTest& t, TfmSettings&) {
                                    // Restoring defaults changes the live record itself, so Cancel
                                    // has to undo this too and not just the single ticks.
                                    static_cast<SettingsLeaveTest&>(t).clickButton("bRestoreDefaults");
                                    static_cast<SettingsLeaveTest&>(t).clickButton("bCancel");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindowTest, calculatorOpensBesideTheSettingsWhichKeepTheirChangesForOk)
{
    Settings.CheckForUpdates = false;
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    // Execute() blocks until the window is closed. All steps are therefore queued, their findings
    // kept in locals, and the checks made after it returns.
    QWidget owner;
    owner.show();
    bool settingsStayed = false;
    bool calculatorShown = false;
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TfmSettings*>(QApplication::activeModalWidget());
        if (!w)
            return;
        w->findChild<QCheckBox*>(QStringLiteral("chkCheckUpdates"))->setChecked(true);
        w->findChild<QPushButton*>(QStringLiteral("bCRCCalc"))->click();
        // Lets the calculator's window come up and any effect on the settings window happen before
        // the two are looked at.
        QCoreApplication::processEvents();
        settingsStayed = w->isVisible();
        calculatorShown = TfmHashCalc::Instance() && TfmHashCalc::Instance()->isVisible();
        modality = w->windowModality();
        w->findChild<QPushButton*>(QStringLiteral("bSaveSettings"))->click();
    });
    EXPECT_TRUE(TfmSettings::Execute(&owner));
    EXPECT_TRUE(settingsStayed);
    EXPECT_TRUE(calculatorShown);
    // Modal over the main window only: the calculator, a window of its own, takes input.
    EXPECT_EQ(modality, Qt::WindowModal);
    reloadFromFile();
    EXPECT_TRUE(Settings.CheckForUpdates) << "the change made before the calculator was kept";
    TfmHashCalc::FreeInstance();
}

TEST_F(SettingsWindowTest, restoreDefaults_isLiveAndOkSavesIt)
{
    // All three values differ from the defaults on purpose: the defaults have update checks on,
    // hidden files off and no "/mine" among the exclusions, so each check can only pass if the
    // restore worked.
    Settings.CheckForUpdates = false;
    Settings.ScanOptions.include(soIncludeHidden);
    Settings.PermanentExclusions = {QStringLiteral("/mine")};
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    open();
    EXPECT_FALSE(child("chkCheckUpdates")->isChecked());

    click("bRestoreDefaults");
    EXPECT_TRUE(Settings.CheckForUpdates);
    EXPECT_TRUE(child("chkCheckUpdates")->isChecked());
    EXPECT_FALSE(child("chkIncludeHidden")->isChecked());
    click("bSaveSettings");
    ASSERT_EQ(window->result(), QDialog::Accepted);
    reloadFromFile();
    EXPECT_TRUE(Settings.CheckForUpdates);
    EXPECT_FALSE(Settings.ScanOptions.contains(soIncludeHidden));
    EXPECT_FALSE(Settings.PermanentExclusions.contains(QStringLiteral("/mine")));
}

// OK refuses a folder that cannot be used, says which, and changes nothing at all.
struct SettingsFolderCase
{
    const char* name;
    bool logging;
    bool autoSave;
    const char* logFolder; // relative to the sandbox; "" stays empty, a leading "!" is taken as it stands
    const char* autoSaveFolder;
    const char* moveFolder;
    // Without the four blanks that end the message; the test adds them when it compares.
    const char* warning;
    // Object name of the field that must have the focus afterwards, so that the user can correct
    // it right away.
    const char* focused;
};

// Each row has one folder that is needed and unusable. The log and autosave folders count only
// while their feature is on: "moveFolderEmptyWhateverElse" leaves all three empty with both
// features off and is still refused, for the move folder alone.
const SettingsFolderCase kRefused[] = {
    {"logOnWithoutFolder", true, false, "", "auto", "move",
     "Please specify log directory or disable logging", "edLogDirectory"},
    {"logFolderUnderAFile", true, false, "a-file/logs", "auto", "move",
     "Please specify log directory or disable logging", "edLogDirectory"},
    {"logFolderRelative", true, false, "!logs", "auto", "move",
     "Please specify log directory or disable logging", "edLogDirectory"},
    {"logFolderBlank", true, false, "!   ", "auto", "move",
     "Please specify log directory or disable logging", "edLogDirectory"},
    {"autoSaveOnWithoutFolder", false, true, "logs", "", "move",
     "Please specify a directory or disable duplicate list AutoSave", "edAutoSaveDir"},
    {"autoSaveFolderIsAFile", true, true, "logs", "a-file", "move",
     "Please specify a directory or disable duplicate list AutoSave", "edAutoSaveDir"},
    {"moveFolderEmptyWhateverElse", false, false, "", "", "",
     "Please specify a directory to move duplicates", "edFolderToMove"},
    {"moveFolderNotWritable", true, true, "logs", "auto", "read-only",
     "Please specify a directory to move duplicates", "edFolderToMove"},
};

// With the root /s, "auto" becomes /s/auto, "!logs" becomes the relative path logs, and an empty
// text stays empty instead of turning into the root itself.
QString folderText(const QString& root, const char* spec)
{
    const QString text = QString::fromUtf8(spec);
    if (text.startsWith(QLatin1Char('!')))
        return text.mid(1);
    return text.isEmpty() ? text : root + QLatin1Char('/') + text;
}

TEST_F(SettingsWindowTest, ok_refusesAFolderThatCannotBeUsed_withItsWarning_andAppliesNothing)
{
    kvntest::WriteFile(sandbox.path() + QStringLiteral("/a-file"), "x");
    const QString readOnly = sandbox.path() + QStringLiteral("/read-only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Root writes through permission bits, so the refusal of a write is injected.
    kvn::fs::setFaultInjection([&](const char* operation, const QString& path) {
        // EROFS makes a write below the folder fail; 0 lets the operation go ahead. The added
        // slash limits the match to paths inside this folder, so a sibling whose name merely
        // begins the same way is not hit.
        return QByteArray(operation) == "write" && path.startsWith(readOnly + QLatin1Char('/')) ? EROFS : 0;
    });
    for (const SettingsFolderCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        const QByteArray fileBefore = fileBytes();
        const QStringList recordBefore = recordSnapshot();
        open();
        child("chkEnableLogging")->setChecked(c.logging);
        child("chkAutoSaveDupList")->setChecked(c.autoSave);
        // Taken after the two boxes were set, because those are live and already in the record.
        // From here on, neither the folder texts nor the refused OK may change it.
        const QStringList liveBefore = recordSnapshot();
        setText("edLogDirectory", folderText(sandbox.path(), c.logFolder));
        setText("edAutoSaveDir", folderText(sandbox.path(), c.autoSaveFolder));
        setText("edFolderToMove", folderText(sandbox.path(), c.moveFolder));
        const size_t asked = dialog->count();

        click("bSaveSettings");

        // Exactly one more message: a refused OK gives one warning and does not go on to ask about
        // further folders.
        ASSERT_EQ(dialog->count(), asked + 1);
        EXPECT_EQ(dialog->last().message, QString::fromLatin1(c.warning) + QStringLiteral("    "));
        EXPECT_EQ(dialog->last().type, mtWarning);
        EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->focusWidget(), child<QLineEdit>(c.focused));
        EXPECT_EQ(recordSnapshot(), liveBefore) << "no folder of the page is taken";
        EXPECT_EQ(fileBytes(), fileBefore);
        click("bCancel");
        // Cancel also takes back the two live ticks, so the next row starts from the same record.
        EXPECT_EQ(recordSnapshot(), recordBefore);
    }
    // The injection is global and its lambda refers to a local of this test, so it has to be
    // removed before that local is gone and before other tests write files.
    kvn::fs::setFaultInjection({});
}

TEST_F(SettingsWindowTest, ok_acceptsLoggingOffWithoutFolder_andMakesMissingFolders)
{
    open();
    child("chkEnableLogging")->setChecked(false);
    // An empty log folder is refused while logging is on, as the table above shows; here logging
    // is off, so the same text is accepted and stored empty.
    setText("edLogDirectory", QString());
    const QString moveTo = sandbox.path() + QStringLiteral("/new/nested/move");
    setText("edFolderToMove", moveTo);

    click("bSaveSettings");

    ASSERT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(iniValue(QStringLiteral("Logging"), QStringLiteral("LogDirectory")), QString());
    EXPECT_EQ(iniValue(QStringLiteral("Logging"), QStringLiteral("Enable")), QStringLiteral("0"));
    EXPECT_TRUE(QDir(moveTo).exists());
    // Hidden entries are listed as well, so a leftover test file with a dot name would be noticed.
    EXPECT_TRUE(QDir(moveTo).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the write test leaves nothing behind";
}

TEST_F(SettingsWindowTest, ok_settingsFileThatCannotBeWritten_keepsTheWindowOpen)
{
    open();
    child("chkUseWizard")->setChecked(!Settings.LaunchWizard);
    // A folder where the file should be: no user, not even root, can replace it with a file.
    const QString file = Settings.GetSettingsFileName();
    // The removal is asserted because mkpath() can only make a folder here once the file is out of
    // the way.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));

    click("bSaveSettings");

    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->last().message, QStringLiteral("Unable to save program settings.    "));
}

TEST_F(SettingsWindowTest, autoRemove_warnsAboutUndoOnlyWhenTurnedOnAgainstItsOpeningValue)
{
    struct Case
    {
        const char* name;
        bool atOpening;
        std::vector<bool> clicks;
        size_t warnings;
    };
    // What counts is the value at opening. Off at opening, ticks on, off, on warn twice, once for
    // each turning on; on at opening, unticking and ticking again only returns to the known state
    // and gives no warning.
    const Case cases[] = {
        {"offTicked", false, {true}, 1},
        {"offTickedAgainAfterUntick", false, {true, false, true}, 2},
        {"onUntickedAndTicked", true, {false, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.AutoRemoveResolved = c.atOpening;
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        open();
        // The scripted dialog keeps counting across the cases, so only the difference belongs to
        // this one.
        const size_t before = dialog->count();
        for (bool state : c.clicks)
            child("chkAutoRemove")->setChecked(state);
        ASSERT_EQ(dialog->count() - before, c.warnings);
        if (c.warnings > 0) {
            EXPECT_TRUE(dialog->last().message.startsWith(
                QStringLiteral("You will not be able to use the UNDO feature")));
            EXPECT_EQ(dialog->last().type, mtWarning);
        }
        window.reset();
    }
}

TEST_F(SettingsWindowTest, changeNote_leavesOkAndCancelWhereTheyWere)
{
    // The option is stored as off so that ticking it is a real change against the opening value
    // and brings up the note.
    Settings.ScanOptions.exclude(soShowDupInMediaLib);
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    open();
    QCoreApplication::processEvents();
    auto* ok = child<QPushButton>("bSaveSettings");
    auto* cancel = child<QPushButton>("bCancel");
    auto* note = child<QLabel>("txtChangeNote");
    // Measured from the window's corner, so that a shift of the row holding the buttons shows too,
    // not just a shift within the row.
    const QRect okBefore(ok->mapTo(window.get(), QPoint(0, 0)), ok->size());
    const QRect cancelBefore(cancel->mapTo(window.get(), QPoint(0, 0)), cancel->size());
    ASSERT_FALSE(note->isVisible());

    child("chkShowDupInMediaLib")->setChecked(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(note->isVisible()) << "the change shows the note";
    EXPECT_EQ(QRect(ok->mapTo(window.get(), QPoint(0, 0)), ok->size()), okBefore);
    EXPECT_EQ(QRect(cancel->mapTo(window.get(), QPoint(0, 0)), cancel->size()), cancelBefore);
    EXPECT_FALSE(note->geometry().intersects(ok->geometry())) << "the note has room of its own";
}

// The link goes one way: ticking the box also sets ShowMsgGoToStep, while unticking it clears only
// ShowConfMessages.
TEST_F(SettingsWindowTest, showConfirmations_tickingAlsoTurnsTheStepMessageBackOn)
{
    Settings.ShowConfMessages = false;
    Settings.ShowMsgGoToStep = false;
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    open();
    EXPECT_FALSE(Settings.ShowMsgGoToStep) << "filling the window touches nothing";
    child("chkShowConfMessag")->setChecked(true);
    EXPECT_TRUE(Settings.ShowMsgGoToStep);
    child("chkShowConfMessag")->setChecked(false);
    EXPECT_TRUE(Settings.ShowMsgGoToStep);
    EXPECT_FALSE(Settings.ShowConfMessages);
}

TEST_F(SettingsWindowTest, folderCommand_okInstallsAndRemovesTheDesktopEntry)
{
    // The steps below need a start without the entry; one left from elsewhere would make the check
    // before OK meaningless.
    ASSERT_FALSE(IsFolderContextMenuRegistered());
    open();
    child("chkShellContext")->setChecked(true);
    // Unlike the options kept in the record, this one acts outside the program, so the desktop
    // entry is written or removed on OK and a Cancel has nothing to undo.
    EXPECT_FALSE(IsFolderContextMenuRegistered()) << "nothing is written before OK";
    click("bSaveSettings");
    ASSERT_EQ(window->result(), QDialog::Accepted);
    ASSERT_TRUE(QFile::exists(GetFolderCommandFile()));

    open();
    EXPECT_TRUE(child("chkShellContext")->isChecked());
    child("chkShellContext")->setChecked(false);
    click("bCancel");
    EXPECT_TRUE(QFile::exists(GetFolderCommandFile())) << "Cancel keeps it";

    open();
    child("chkShellContext")->setChecked(false);
    click("bSaveSettings");
    EXPECT_FALSE(QFile::exists(GetFolderCommandFile()));
    EXPECT_FALSE(Settings.ShellContextMenu);
}

TEST_F(SettingsWindowTest, moveFolderBrowse_takesTheChosenFolder_cancelledDialogKeepsTheText)
{
    const QString chosen = sandbox.path() + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    std::optional<QStringList> answer = QStringList{chosen};
    // The answer is captured by reference, so the test can change the outcome between clicks: a
    // list stands for the chosen folder, an empty optional for a cancelled dialog.
    SetFolderDialog([&](const QString&, bool) { return answer; });
    open();
    setText("edFolderToMove", QStringLiteral("/typed"));
    answer.reset();
    click("sbSelectMoveFolder");
    EXPECT_EQ(child<QLineEdit>("edFolderToMove")->text(), QStringLiteral("/typed"));
    answer = QStringList{chosen};
    click("sbSelectMoveFolder");
    EXPECT_EQ(child<QLineEdit>("edFolderToMove")->text(), chosen);
}

// The language chosen in the window is shown once OK has saved it; Cancel keeps the one in use.
class SettingsLanguageTest : public SettingsWindowTest
{
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        // Built after the base SetUp(), which prepares the surroundings it is placed in. After the
        // name line, each line pairs an English text with its German one, and only these texts can
        // change.
        language.emplace(
            QStringLiteral("de"),
            QStringList{
                QStringLiteral(";LangName=Deutsch"), QStringLiteral("Settings=Einstellungen"),
                QStringLiteral("Enable Logging=Protokollierung einschalten"),
                QStringLiteral("Excludes temporary files from search=Schließt temporäre Dateien aus")});
    }
    // Takes things down in the reverse order of their making: first the window that shows the
    // translated texts, then the language, then the base fixture.
    void TearDown() override
    {
        window.reset();
        language.reset();
        SettingsWindowTest::TearDown();
    }
    // Optional, so that it can be created in the middle of SetUp() and ended in TearDown() before
    // the base fixture, not with the members.
    std::optional<ScopedLanguage> language;
    void choose(const QString& code)
    {
        auto* languages = child<QComboBox>("cbLanguages");
        const int index = languages->findData(code);
        // An unknown code gives -1, and choosing that index would clear the selection instead of
        // failing, so the test stops here.
        ASSERT_GE(index, 0) << code.toStdString();
        languages->setCurrentIndex(index);
    }
};

TEST_F(SettingsLanguageTest, okSwitchesTheOpenWindowToTheChosenLanguage_cancelKeepsEnglish)
{
    struct Case
    {
        const char* name;
        const char* button;
        const char* title;
        const char* logging;
        const char* hint;
        const char* stored;
    };
    // Cancel has to come first: the OK row saves German, after which a newly opened window would
    // no longer start with the English title both rows expect.
    const Case cases[] = {
        {"cancel", "bCancel", "Settings", "Enable Logging", "Excludes temporary files from search", "en"},
        {"ok", "bSaveSettings", "Einstellungen", "Protokollierung einschalten",
         "Schließt temporäre Dateien aus", "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        choose(QStringLiteral("de"));
        // The record takes the choice at once, like the other live settings, while the texts on
        // the screen wait for OK. Cancel must therefore put "en" back into the record.
        EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("de"));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings")) << "nothing switches before OK";
        click(c.button);
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(child("chkEnableLogging")->text(), QString::fromUtf8(c.logging));
        EXPECT_EQ(child("chkSkipTemp")->toolTip(), QString::fromUtf8(c.hint));
        EXPECT_EQ(Settings.TranslationLanguageCode, QString::fromLatin1(c.stored));
    }
}

TEST(SettingsOptionHelpers, valuesBeyondTheStoredWidthChangeNothing)
{
    struct Case
    {
        const char* name;
        // The setters are static, so their addresses fit a plain function pointer and no window is
        // needed.
        void (*set)(int, bool);
        int value;
        quint32 (*bits)();
        quint32 expected;
    };
    // The value is the bit's number: 3 sets 1 << 3, which is 8. Compare options take bits 0 to 7,
    // so 8 is ignored; scan options end at 15, which gives 32768, so 16 is ignored, and so is 20
    // for the Outlook options.
    const Case cases[] = {
        {"compareInside", &TfmSettings::SetCompareOption, 3, [] { return Settings.CompareOptions.bits(); },
         1u << 3},
        {"compareBeyondEight", &TfmSettings::SetCompareOption, 8,
         [] { return Settings.CompareOptions.bits(); }, 0},
        {"scanLast", &TfmSettings::SetScanOption, 15, [] { return Settings.ScanOptions.bits(); }, 1u << 15},
        {"scanBeyondSixteen", &TfmSettings::SetScanOption, 16, [] { return Settings.ScanOptions.bits(); },
         0},
        {"outlookBeyondSixteen", &TfmSettings::SetOutlookOption, 20,
         [] { return Settings.OutlookOptions.bits(); }, 0},
        {"logEventInside", &TfmSettings::SetLogEvent, leSymLink, [] { return Settings.LogEvents.bits(); },
         1u << leSymLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four sets are emptied first, so the expected number is the one bit just set, or 0
        // when the value was refused.
        Settings.CompareOptions = {};
        Settings.ScanOptions = {};
        Settings.OutlookOptions = {};
        Settings.LogEvents = {};
        c.set(c.value, true);
        EXPECT_EQ(c.bits(), c.expected);
    }
    // This test has no fixture to restore the global record, so it puts the defaults back itself.
    Settings.ResetToDefaults();
}

} // namespace
