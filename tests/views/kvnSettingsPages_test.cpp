#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnShellUtils.h"
#include "support/FakeDkms.h"
#include "support/FakeMainWindow.h"
#include "views/SettingsWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

namespace {

// The window over a scan mode, filled from the record as it stands (the mode is not saved).
class SettingsPagesTest : public SettingsWindowTest
{
protected:
    // The mode goes into the record before the window is built, because the pages are filled for
    // that mode. Assigning to window destroys an earlier window, but not until the new one has
    // been constructed, and widget pointers taken from the earlier one are then dead.
    TfmSettings* openInMode(int mode)
    {
        Settings.SetComparisonMode(quint8(mode));
        window = std::make_unique<TfmSettings>();
        window->show();
        return window.get();
    }
    // The mode stays in the record after the window is gone. Resetting it in the destructor also
    // covers a test that an ASSERT ended early.
    ~SettingsPagesTest() override { Settings.SetComparisonMode(0); }
};

// What a box looks like in a mode: shown (not hidden, whichever tab is in front), enabled, ticked.
struct BoxState
{
    const char* box;
    bool shown;
    bool enabled;
    // This is the tick on screen, which may differ from the stored option. In mode 0 coFileSize is
    // stored, yet chkIncludeFileSize is expected unticked.
    bool ticked;
};

struct PagesModeCase
{
    const char* name;
    int mode;
    std::vector<BoxState> boxes;
};

TEST_F(SettingsPagesTest, fileSearchBoxes_followTheScanMode_andStoredComparisonsKeepTheirValues)
{
    // The expectations rest on the options set in the loop below. In mode 2 chkIncludeFilename is
    // ticked and locked although its option is not stored, while size and EXIF are ticked because
    // theirs are. A hidden box still mirrors its option: chkSkipNtfsJunction is hidden in mode 9
    // but ticked, because soSkipNtfsJunction is stored.
    const PagesModeCase cases[] = {
        {"filenameOnly",
         2,
         {{"chkIncludeFilename", true, false, true},
          {"chkIncludeExtension", true, true, false},
          {"chkIncludeFileSize", true, true, true},
          {"chkIncludeEXIF", true, true, true},
          {"chkSkipCompressed", true, true, false},
          {"chkProtectSystemFiles", true, true, false},
          {"chkIncludeLostGoogleDrive", false, true, false}}},
        {"checksum",
         0,
         {{"chkIncludeFilename", true, true, false},
          {"chkIncludeExtension", true, true, false},
          {"chkIncludeFileSize", true, false, false},
          {"chkIncludeEXIF", true, false, false}}},
        {"googleDrive",
         9,
         {{"chkSkipTemp", true, true, true},
          {"chkSkipSysApp", true, true, true},
          {"chkSkipZero", true, true, true},
          {"chkSkipRecycler", true, true, true},
          {"chkExcludeContainer", true, true, false},
          {"chkSkipCompressed", false, true, false},
          {"chkSkipNtfsJunction", false, true, true},
          {"chkSkipNtfsHardLinks", false, true, false},
          {"chkSkipMacApp", false, true, false},
          {"chkProtectSystemFiles", false, true, false},
          {"chkIncludeHidden", false, true, false},
          {"chkIncludeLostGoogleDrive", true, true, false},
          {"chkRemoveEmpty", true, true, false}}},
        {"emptyFolders", 14, {{"chkRemoveEmpty", true, false, true}, {"chkRemoveZero", true, true, false}}},
        {"emails", 4, {{"chkRemoveEmpty", false, true, false}, {"chkRemoveZero", false, false, false}}},
    };
    for (const PagesModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the defaults plus the two sets below, so nothing an earlier case
        // left in the record reaches the next one.
        Settings.ResetToDefaults();
        Settings.ScanOptions = {soSkipTemp,     soSkipSysAppFolders, soSkipZero,
                                soSkipRecycler, soScanSubdirs,       soSkipNtfsJunction};
        Settings.CompareOptions = {coFileSize, coEXIF};
        openInMode(c.mode);
        for (const BoxState& b : c.boxes) {
            SCOPED_TRACE(b.box);
            QCheckBox* box = child(b.box);
            EXPECT_EQ(!box->isHidden(), b.shown);
            EXPECT_EQ(box->isEnabled(), b.enabled);
            EXPECT_EQ(box->isChecked(), b.ticked);
        }
        EXPECT_TRUE(Settings.CompareOptions.contains(coFileSize)) << "a disabled box never writes";
        EXPECT_TRUE(Settings.CompareOptions.contains(coEXIF));
        // soRemoveEmpty is not among the options set above, so in mode 14 it must have been added
        // by the time the window is open. In the other modes it must stay out.
        EXPECT_EQ(Settings.ScanOptions.contains(soRemoveEmpty), c.mode == 14);
        // The old window goes before the next case rewrites the record. Without this it would live
        // on until openInMode() had built its successor.
        window.reset();
    }
}

TEST_F(SettingsPagesTest, dependentBoxes_followTheirMasterAtOnce)
{
    // Both masters and both dependents start on, so that each change below can be put down to the
    // master box.
    Settings.ScanOptions = {soScanSubdirs, soExcludeContainer, soRemoveEmpty, soRemoveZero};
    openInMode(0);
    QCheckBox* subdirs = child("chkScanSubdirs");
    QCheckBox* parent = child("chkExcludeContainer");
    ASSERT_TRUE(parent->isChecked());

    // Turning the master off does three things to the dependent: it is disabled, unticked and its
    // option is removed from the record.
    subdirs->setChecked(false);
    EXPECT_FALSE(parent->isEnabled());
    EXPECT_FALSE(parent->isChecked());
    EXPECT_FALSE(Settings.ScanOptions.contains(soExcludeContainer));
    // Turning the master on again only enables the dependent. The earlier tick is not brought
    // back, so the user has to choose it anew.
    subdirs->setChecked(true);
    EXPECT_TRUE(parent->isEnabled());
    EXPECT_FALSE(parent->isChecked());

    child("chkRemoveEmpty")->setChecked(false);
    EXPECT_FALSE(child("chkRemoveZero")->isEnabled());
    EXPECT_FALSE(child("chkRemoveZero")->isChecked());
    EXPECT_FALSE(Settings.ScanOptions.contains(soRemoveZero));
}

TEST_F(SettingsPagesTest, comparisonBox_writesItsOptionWhenTheUserTicksIt)
{
    openInMode(2);
    // setChecked() emits toggled() but not clicked(), so the window has to react to the change of
    // state. The option is expected in the record at once, with no OK in between.
    child("chkIncludeExtension")->setChecked(true);
    EXPECT_TRUE(Settings.CompareOptions.contains(coExtension));
    child("chkIncludeExtension")->setChecked(false);
    EXPECT_FALSE(Settings.CompareOptions.contains(coExtension));
}

TEST_F(SettingsPagesTest, ignoreList_addRemoveAndClear_askFirst_andOkKeepsTheOrder)
{
    Settings.PermanentExclusions = {QStringLiteral("/first"), QStringLiteral("/second")};
    // The two starting entries are saved as well as set, so the record and the file agree when the
    // window opens.
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    const QString folder = sandbox.path() + QStringLiteral("/private");
    SetFolderDialog([&](const QString&, bool) { return std::optional<QStringList>(QStringList{folder}); });
    open();
    auto* list = child<QListWidget>("lbPermanentExclusions");
    auto entries = [&] {
        QStringList all;
        for (int row = 0; row < list->count(); ++row)
            all << list->item(row)->text();
        return all;
    };
    ASSERT_EQ(entries(), Settings.PermanentExclusions);

    // The answer is queued before the click because the question is put and answered while the
    // click is handled. After No the list keeps its 2 rows, and after Yes it has 3.
    dialog->queueAnswer(mrNo);
    click("bAdd");
    EXPECT_EQ(dialog->last().type, mtConfirmation);
    EXPECT_TRUE(dialog->last().message.startsWith(QStringLiteral(
        "Are you sure you want to add the selected folder to the exclusion list?\nWARNING:")));
    EXPECT_EQ(list->count(), 2);
    dialog->queueAnswer(mrYes);
    click("bAdd");
    EXPECT_EQ(entries().last(), folder);
    const size_t asked = dialog->count();
    click("bAdd");
    EXPECT_EQ(dialog->count(), asked) << "a listed folder is ignored without a question";
    EXPECT_EQ(list->count(), 3);

    // Masks are typed by hand: trimmed, with the other system's separator made ours.
    TfmSettings::SetMaskInput([](QString& mask) {
        mask = QStringLiteral("  *\\build\\cache ");
        return true;
    });
    click("bAddMask");
    EXPECT_EQ(entries().last(), QStringLiteral("*/build/cache"));
    TfmSettings::SetMaskInput([](QString& mask) {
        // Trimming leaves nothing of this mask, so no row is added although the input was
        // accepted. The count stays at 4: two starting entries, the folder and the first mask.
        mask = QStringLiteral("   ");
        return true;
    });
    click("bAddMask");
    EXPECT_EQ(list->count(), 4);

    // With nothing selected, bRemove has to answer with a notice instead of a question, so no
    // answer is queued here.
    list->clearSelection();
    click("bRemove");
    EXPECT_EQ(dialog->last().type, mtInformation);
    // The trailing blanks belong to the message and are compared too.
    EXPECT_EQ(dialog->last().message,
              QStringLiteral("No items selected. Please select the folder you want to remove.    "));
    EXPECT_EQ(list->count(), 4);
    // Row 0 is "/first". The other three entries must keep their order once it is gone.
    list->setCurrentRow(0);
    dialog->queueAnswer(mrYes);
    click("bRemove");
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("/second"), folder, QStringLiteral("*/build/cache")}));
    // The widget now shows 3 rows while the record still holds the 2 it started with, so leaving
    // without OK would lose these edits.
    EXPECT_EQ(Settings.PermanentExclusions.size(), 2) << "the list is taken on OK only";

    click("bSaveSettings");
    ASSERT_EQ(window->result(), QDialog::Accepted);
    // Reading the file back makes the comparison cover what was saved, not just what the record
    // held in memory.
    reloadFromFile();
    EXPECT_EQ(Settings.PermanentExclusions,
              (QStringList{QStringLiteral("/second"), folder, QStringLiteral("*/build/cache")}));

    // From here the list is looked up afresh, since `list` and entries() refer to the window
    // opened first.
    open();
    dialog->queueAnswer(mrNo);
    click("bClear");
    EXPECT_EQ(child<QListWidget>("lbPermanentExclusions")->count(), 3);
    dialog->queueAnswer(mrYes);
    click("bClear");
    EXPECT_EQ(child<QListWidget>("lbPermanentExclusions")->count(), 0);
    const size_t beforeEmptyClear = dialog->count();
    click("bClear");
    EXPECT_EQ(dialog->count(), beforeEmptyClear) << "an empty list asks nothing";
}

TEST_F(SettingsPagesTest, logging_groupsFollowTheSwitch_andAutoDeleteIsLiveWithZeroWhenOff)
{
    // Logging and automatic deletion both start off, so each switch is seen going on from a known
    // state.
    Settings.EnableLogging = false;
    Settings.AutoDeleteLogPeriod = 0;
    openInMode(0);
    auto* folderGroup = child<QGroupBox>("gbLogDirectory");
    auto* eventsGroup = child<QGroupBox>("gbLogEvents");
    auto* days = child<QSpinBox>("DaysSpin");
    EXPECT_FALSE(folderGroup->isEnabled());
    EXPECT_FALSE(eventsGroup->isEnabled());
    child("chkEnableLogging")->setChecked(true);
    EXPECT_TRUE(folderGroup->isEnabled());
    EXPECT_TRUE(eventsGroup->isEnabled());

    EXPECT_FALSE(days->isEnabled());
    child("chkAutoDelete")->setChecked(true);
    EXPECT_TRUE(days->isEnabled());
    // With a minimum of 1 the spin box cannot hold 0, which leaves 0 in the record free to mean
    // that automatic deletion is off.
    EXPECT_EQ(days->minimum(), 1);
    EXPECT_EQ(days->maximum(), 365);
    days->setValue(45);
    EXPECT_EQ(Settings.AutoDeleteLogPeriod, 45);
    // Unticking replaces the 45 with 0 at once, and the file check below confirms that OK does not
    // write a day count back.
    child("chkAutoDelete")->setChecked(false);
    EXPECT_EQ(Settings.AutoDeleteLogPeriod, 0);
    EXPECT_FALSE(days->isEnabled());
    click("bSaveSettings");
    ASSERT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(iniValue(QStringLiteral("Logging"), QStringLiteral("AutoDelete")), QStringLiteral("0"));

    // The other direction: a period other than 0 ticks chkAutoDelete when the window is filled,
    // and the spin box shows that period.
    Settings.AutoDeleteLogPeriod = 12;
    openInMode(0);
    EXPECT_TRUE(child("chkAutoDelete")->isChecked());
    EXPECT_EQ(child<QSpinBox>("DaysSpin")->value(), 12);
}

TEST_F(SettingsPagesTest, openLogs_opensTheStoredFolder_notTheOneBeingTyped)
{
    // No file manager on a bus: the folder goes to the desktop's opener, which the test stands in for.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus");
    QStringList launched;
    SetShellLauncher([&](const QString& program, const QStringList& arguments) {
        launched = QStringList{program} + arguments;
        return true;
    });
    openInMode(0);
    const QString stored = Settings.LogDirectory;
    ASSERT_FALSE(stored.isEmpty());
    // The typed path differs from `stored`, so the check at the end can tell which of the two was
    // opened.
    setText("edLogDirectory", sandbox.path() + QStringLiteral("/typed"));

    click("bOpenLogs");
    // The launcher holds a reference to the local `launched`, so it is removed before the test
    // returns.
    SetShellLauncher({});
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);

    EXPECT_EQ(launched,
              (QStringList{QStringLiteral("xdg-open"), QString::fromLatin1(FileUrl(stored).toEncoded())}));
}

TEST_F(SettingsPagesTest, musicModes_combinedAndFingerprintExcludeEachOther_sensitivityTakenOnOk)
{
    // The fingerprint option is stored whether or not this machine has the library, so the checks
    // on the box compare it with CanUseFingerprint() and not with a fixed value.
    Settings.MusicTagsOptions = {mtTitle, mtFingerprint};
    Settings.FingerprintSensitivity = 70;
    openInMode(3);
    QCheckBox* fingerprint = child("chkFingerprint");
    QCheckBox* combined = child("chkCombined");
    auto* sensitivity = child<QSlider>("trkSensitivity");
    EXPECT_EQ(fingerprint->isChecked(), TKvnSettings::CanUseFingerprint())
        << "without the library the stored option shows unticked";
    EXPECT_EQ(fingerprint->isEnabled(), TKvnSettings::CanUseFingerprint());
    EXPECT_EQ(child<QLabel>("txtSensitivityValue")->text(), QStringLiteral("70%"));

    // setChecked() works on a disabled box as well, so the exclusion can be tested on a machine
    // without the fingerprint library.
    fingerprint->setChecked(true);
    combined->setChecked(true);
    EXPECT_FALSE(fingerprint->isChecked());
    EXPECT_FALSE(Settings.MusicTagsOptions.contains(mtFingerprint));
    EXPECT_FALSE(sensitivity->isEnabled());
    // The same rule the other way round: fingerprint takes the place of combined, and the slider
    // becomes usable again.
    fingerprint->setChecked(true);
    EXPECT_FALSE(combined->isChecked());
    EXPECT_FALSE(Settings.MusicTagsOptions.contains(mtCombined));
    EXPECT_TRUE(sensitivity->isEnabled());

    // Moving the slider updates the label at once, but the record goes from 70 to 63 only through
    // the OK handler called below.
    sensitivity->setValue(63);
    EXPECT_EQ(child<QLabel>("txtSensitivityValue")->text(), QStringLiteral("63%"));
    EXPECT_EQ(Settings.FingerprintSensitivity, 70) << "taken on OK only";
    window->bSaveSettingsClick();
    EXPECT_EQ(Settings.FingerprintSensitivity, 63);
}

TEST_F(SettingsPagesTest, musicAndMailPanels_areEnabledOnlyInTheirModes)
{
    struct Case
    {
        const char* name;
        int mode;
        bool tags;
        bool emails;
        bool contacts;
    };
    // The first case expects all panels off. Each of the others expects exactly one on, so a panel
    // enabled in the wrong mode is noticed.
    const Case cases[] = {
        {"checksum", 0, false, false, false},
        {"musicTags", 3, true, false, false},
        {"emails", 4, false, true, false},
        {"contacts", 5, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openInMode(c.mode);
        EXPECT_EQ(child("chkArtist")->isEnabled(), c.tags);
        EXPECT_EQ(child("chkCombined")->isEnabled(), c.tags);
        EXPECT_EQ(child<QGroupBox>("rctEmails")->isEnabled(), c.emails);
        EXPECT_EQ(child<QGroupBox>("rctContacts")->isEnabled(), c.contacts);
        // Bringing a tab to the front applies the same rules.
        window->Tabs()->setCurrentWidget(child<QWidget>("tabOutlook"));
        EXPECT_EQ(child<QGroupBox>("rctEmails")->isEnabled(), c.emails);
        // QTabWidget signals a switch only when the current tab really changes, and coming from
        // tabOutlook guarantees that it does.
        window->Tabs()->setCurrentWidget(child<QWidget>("tabMusicTags"));
        EXPECT_EQ(child("chkCombined")->isEnabled(), c.tags);
        EXPECT_TRUE(child("chkAttachments")->isHidden()) << "its mail mode is not offered here";
    }
}

TEST_F(SettingsPagesTest, receivedAndSentDate_tickingOneUnticksTheOther)
{
    // One date is stored at the start, then each box is ticked in turn. After either tick exactly
    // one of the two options is left in the record, and it changes without OK.
    Settings.OutlookOptions = {olSentDate};
    openInMode(4);
    child("chkReceivedDate")->setChecked(true);
    EXPECT_FALSE(child("chkSentDate")->isChecked());
    EXPECT_FALSE(Settings.OutlookOptions.contains(olSentDate));
    EXPECT_TRUE(Settings.OutlookOptions.contains(olReceivedDate));
    child("chkSentDate")->setChecked(true);
    EXPECT_FALSE(child("chkReceivedDate")->isChecked());
    EXPECT_FALSE(Settings.OutlookOptions.contains(olReceivedDate));
    EXPECT_TRUE(Settings.OutlookOptions.contains(olSentDate));
}

// The DKMS tool is offered only where DKMS is; its button hands the opening to the main window and
// leaves the settings as Cancel does.
TEST_F(SettingsPagesTest, toolsPage_offersTheDkmsToolOnlyWhereDkmsIs_andTheMainWindowOpensIt)
{
    const char* parts[] = {"bWdsTools", "lbWdsTools", "txtWdsInfo"};
    {
        // A location whose program does not exist counts as having no DKMS. It has to be set
        // before open(), since the parts are checked as the opened window shows them.
        TDriverStoreLocation missing;
        missing.Program = QStringLiteral("/nonexistent/dkms");
        SetDriverStoreLocation(missing);
        open();
        for (const char* name : parts)
            EXPECT_TRUE(child<QWidget>(name)->isHidden()) << name;
        SetDriverStoreLocation(TDriverStoreLocation());
    }

    kvntest::FakeDkms dkms;
    kvntest::FakeMainWindow main;
    // The snapshot is taken before the window opens, so it also catches a change made merely by
    // opening it.
    const QStringList recordBefore = recordSnapshot();
    open();
    for (const char* name : parts)
        EXPECT_FALSE(child<QWidget>(name)->isHidden()) << name;
    // Flipping a box gives the window a change to undo. Without it, the final comparison would
    // pass even if the button kept the edits.
    child("chkCheckUpdates")->setChecked(!child("chkCheckUpdates")->isChecked());
    click("bWdsTools");
    EXPECT_EQ(main.wdsToolRequests, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(window->result(), QDialog::Accepted);
    EXPECT_EQ(recordSnapshot(), recordBefore);
}

// The track cleaner is offered only while there is an iTunes library file to clean; its button
// hands the opening to the main window and leaves the settings as Cancel does.
TEST_F(SettingsPagesTest, toolsPage_offersTheTrackCleanerOnlyWithALibraryFile_andTheMainWindowOpensIt)
{
    const QString music = sandbox.path() + QStringLiteral("/Tunes");
    // The iTunes folder is made but left without its library file, so the first check shows that
    // the folder alone is not enough.
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/iTunes")));
    QFile dirs(sandbox.path() + QStringLiteral("/config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // This entry makes the sandbox folder the user's music folder, which is where the library file
    // is looked for.
    dirs.write("XDG_MUSIC_DIR=\"" + music.toUtf8() + "\"\n");
    dirs.close();
    // The folder locations are cached, so the cache is dropped to have the entry just written take
    // effect.
    TKvnSpecialFolders::ClearCaches();
    open();
    EXPECT_TRUE(child<QWidget>("bCleaner")->isHidden());
    EXPECT_TRUE(child<QWidget>("Label4")->isHidden());
    window->reject();

    QFile library(music + QStringLiteral("/iTunes/iTunes Music Library.xml"));
    // Opening for writing creates an empty file, and that is enough: the tool is offered because
    // the file exists, not for what it holds. The caches are not cleared again, as the music
    // folder itself is unchanged.
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    kvntest::FakeMainWindow main;
    open();
    EXPECT_FALSE(child<QWidget>("bCleaner")->isHidden());
    EXPECT_FALSE(child<QWidget>("Label4")->isHidden());
    click("bCleaner");
    EXPECT_EQ(main.cleanUpToolRequests, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(window->result(), QDialog::Accepted);
    // The cached music folder lies inside this test's sandbox, so it is dropped before another
    // test can pick it up.
    TKvnSpecialFolders::ClearCaches();
}

} // namespace
