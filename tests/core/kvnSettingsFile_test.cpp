/*
 * Checks how the process-wide Settings object is read from and written to its INI file, from
 * defaults and value limits to damaged files, start-up failures and locking. A typical test puts
 * bytes at the settings path, calls FreeSettingsIniFile and then LoadSettings so that the disk is
 * read afresh, and compares fields in memory, or calls SaveSettings and compares the bytes left
 * behind. Settings, CurrentSearchFilter, the log and the language controller outlive a single
 * test, so the fixture resets part of that state up front and a test that installs hooks or
 * switches the language undoes it at its own end.
 */
#include "core/kvnFileMasks.h"
#include "core/kvnIniFile.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "music/kvnAudioFormat.h"
#include "support/LogText.h"
#include "support/ScriptedDialog.h"
#include "XdgSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace KvnOptionCodec;

// Shared fixture. The sandbox and the scripted dialog are members, so they exist before SetUp runs
// and are destroyed only after TearDown, the dialog first because members go in reverse order of
// declaration.
class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging stops before the settings are reset, so a log left running by an earlier test
        // does not carry on into this one.
        Logger().StopLogging();
        Settings.ResetToDefaults();
        // These fields are set by hand on top of ResetToDefaults, so that a value found in them
        // after a load was put there by that load and not by the test before.
        Settings.fIsUpdate = bUndefined;
        Settings.isFirstRun = true;
        Settings.LastAppVersion.clear();
        Settings.IncludeFileMasks.clear();
        Settings.ExcludeFileMasks.clear();
        Settings.IncludeMusicFileMasks.clear();
        Settings.ExcludeMusicFileMasks.clear();
        // The first load of a process treats the mask lists differently from later ones: it takes
        // them from the file, while later loads keep what is in memory. Without this reset only
        // the first test to run would see first-load behaviour.
        TKvnSettings::ResetFirstSettingsLoad();
    }
    void TearDown() override
    {
        // Logging is stopped and the waiting events are delivered while the sandbox and the dialog
        // still exist; both go away right after this method.
        Logger().StopLogging();
        QCoreApplication::processEvents();
    }

    QString settingsFile() { return Settings.GetSettingsFileName(); }

    // ASSERT_TRUE returns only from this helper, not from the calling test. The file is closed,
    // and its buffer written out, when f goes out of scope, so a load right after the call sees
    // all the bytes.
    void writeFile(const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A file that cannot be opened gives the same empty array as an empty file; tests that must
    // tell the two apart ask QFile::exists.
    QByteArray fileBytes()
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Loads the file as the program does at start; an empty text loads with no file at all (an
    // empty file is a damaged one).
    void load(const QByteArray& text)
    {
        // The old file goes first, so that an empty text really leaves no file, even when the same
        // test has loaded or saved before.
        QFile::remove(settingsFile());
        if (!text.isEmpty())
            writeFile(text);
        // Tests that want the bytes on disk call this before LoadSettings; the test of later loads
        // calls LoadSettings alone on purpose.
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);
    }
    // Parses the bytes on disk with a separate TMemIniFile, so the check does not rest on what
    // Settings holds in memory.
    TMemIniFile savedFile()
    {
        TMemIniFile ini;
        ini.SetText(fileBytes());
        return ini;
    }

    XdgSandbox sandbox;
    ScopedScriptedDialog dialog;
};

// Loading with no file must fill every checked field and create the working folders, yet leave the
// settings file itself unwritten until the first save.
TEST_F(SettingsFileTest, noFile_firstLoadGivesDefaultsAndFirstSaveWritesTheFile)
{
    Settings.FreeSettingsIniFile();
    Settings.LoadSettings(true);

    EXPECT_TRUE(Settings.isFirstRun);
    // A first run is no update, although no stored version exists. With FirstRun=0 the same
    // missing version counts as an update, as the emptyVersion_isUpdate case shows.
    EXPECT_EQ(Settings.fIsUpdate, bFalse);
    EXPECT_EQ(Settings.ComparisonMode(), 0);
    // The options are compared in their stored form, a sum of bits: 4727 = 4096 + 512 + 64 + 32 +
    // 16 + 4 + 2 + 1. Changing one default option changes this number and the text expected after
    // the save below.
    EXPECT_EQ(ScanOptionsToStored(Settings.ScanOptions), 4727u);
    EXPECT_EQ(Settings.IncludeFileMasks, KvnFileMasks::DefaultIncludeFileMasks());
    EXPECT_EQ(Settings.ExcludeFileMasks, KvnFileMasks::DefaultExcludeFileMasks());
    EXPECT_EQ(Settings.IncludeMusicFileMasks, KvnFileMasks::DefaultMusicFileMasks());
    EXPECT_EQ(Settings.PermanentExclusions, TKvnSpecialFolders::GetDefaultExclusions());
    EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));
    EXPECT_TRUE(Settings.EnableLogging);
    EXPECT_EQ(Settings.LogDirectory, sandbox.path() + QStringLiteral("/state/Korvane/Logs"));
    EXPECT_TRUE(QFileInfo(Settings.LogDirectory).isDir());
    EXPECT_TRUE(QFileInfo(Settings.AutoSaveDupsDirectory).isDir());
    EXPECT_TRUE(QFileInfo(Settings.DupMovePathToMove).isDir());
    EXPECT_FALSE(QFile::exists(settingsFile())) << "loading writes nothing";

    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[File Search]\r\nComparisonMode=0\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n"));
    // With each CR LF pair taken out of a copy, any line feed left over would be one written
    // without its carriage return.
    EXPECT_FALSE(QByteArray(bytes).replace("\r\n", "").contains('\n'));
    const TMemIniFile saved = savedFile();
    // The save stores 0, so the next start is no longer a first run, even though isFirstRun was
    // true during this one.
    EXPECT_EQ(saved.ReadString(QStringLiteral("Advanced"), QStringLiteral("FirstRun"), {}),
              QStringLiteral("0"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("AppInfo"), QStringLiteral("LastVersion"), {}),
              QStringLiteral(KORVANE_VERSION));
    EXPECT_EQ(saved.ReadString(QStringLiteral("File Search"), QStringLiteral("ScanOptions42"), {}),
              QStringLiteral("4727"));
}

// Pins the layout of a saved file. A section the program does not know keeps its place at the top,
// because it was there first, and the program's own sections are added behind it in a fixed order.
TEST_F(SettingsFileTest, sectionsAreWrittenInTheirFixedOrder)
{
    load("[Zeta]\r\nmine=1\r\n");
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    EXPECT_EQ(savedFile().ReadSections(),
              (QStringList{"Zeta", "File Search", "Preferences", "Logging", "MusicTags", "Advanced",
                           "Outlook", "Assistant", "File Mask", "Music File Mask", "SearchFilterFiles",
                           "ScanInfo", "SafeMode", "AppInfo"}));
    EXPECT_EQ(savedFile().ReadSection(QStringLiteral("Preferences")),
              (QStringList{"CheckForUpdates", "MaximizeOnStartupV371", "LaunchWizard", "KeepUserSettings",
                           "ShowWLCM", "QuickTipIndex", "AutoRemoveResolved", "ShowPreview",
                           "DisableSafetyLock", "AutoSaveDupList", "AutoSaveDupsDirectory",
                           "ShowMsgGoToStep", "ShowConfMessages", "ShowPhotoDialog1", "ShowPhotoDialog2",
                           "TurnOnTipMode", "UseTableView56", "TranslationLanguageCode"}));
}

// A save edits the loaded text instead of writing a new one: foreign keys, sections and comments
// stay where they were, and keys missing from a section are added after those already present.
TEST_F(SettingsFileTest, unknownKeysSectionsAndCommentsSurviveASave)
{
    load("; kept\r\n# kept too\r\n[Preferences]\r\nMyOwn=abc\r\nShowWLCM=0\r\n[Extra]\r\nz=1\r\na=2\r\n"
         "[Advanced]\r\nDbgNote=x\r\n");
    EXPECT_FALSE(Settings.ShowWLCM);
    ASSERT_TRUE(Settings.SaveSettings(false).ok());

    const TMemIniFile saved = savedFile();
    // ShowWLCM keeps its line behind MyOwn, though the program's own order for this section would
    // put other keys ahead of it. Only the mark at the start is new.
    EXPECT_TRUE(fileBytes().startsWith(
        "\xEF\xBB\xBF; kept\r\n# kept too\r\n[Preferences]\r\nMyOwn=abc\r\nShowWLCM=0\r\n"));
    // Only the first three sections are compared: they come from the file and keep its order,
    // while the sections added by the save follow them.
    EXPECT_EQ(saved.ReadSections().mid(0, 3), (QStringList{"Preferences", "Extra", "Advanced"}));
    EXPECT_EQ(saved.ReadSectionValues(QStringLiteral("Extra")), (QStringList{"z=1", "a=2"}));
    EXPECT_EQ(saved.ReadString(QStringLiteral("Advanced"), QStringLiteral("DbgNote"), {}),
              QStringLiteral("x"));
}

// One row of the table: the file's text and a check on the global state after loading it. The name
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct ValueCase
{
    const char* name;
    const char* file;
    // Called after the load, so it reads Settings as the load left it and not as it was when the
    // table was built.
    std::function<bool()> holds;
};

// Takes SetUp, TearDown and load from the fixture, so each row runs as a test of its own with
// freshly reset settings.
class ValueReading : public SettingsFileTest, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(ValueReading, readsIntoTheRecord)
{
    // The text is taken up to its first NUL, so a row cannot hold one. A row with the text ""
    // loads with no file at all, which is how missingOptionKeys gets the plain defaults.
    load(QByteArray(GetParam().file));
    EXPECT_TRUE(GetParam().holds());
}

// Without the audio library the stored fingerprint option cannot be taken: nothing could make one.
TEST_F(SettingsFileTest, fingerprintOptionDroppedWithoutAudioLibrary)
{
    // The switch covers the load alone and is turned back before the check, so a failed
    // expectation cannot leave the library off for later tests. 1023 has ten bits set; 511 is the
    // same number without the highest, 512.
    SetAudioLibraryUsable(false);
    load("[MusicTags]\nOptions=1023\n");
    SetAudioLibraryUsable(true);
    EXPECT_EQ(MusicTagsOptionsToStored(Settings.MusicTagsOptions), 511u);
}

// Rows feed odd stored values and pin what the load makes of them. ComparisonMode=266 is 256 + 10
// and only the low byte counts, so it gives 10; modes that are not offered fall back to 0. A
// sensitivity of 10 or 250 is pulled to the nearer limit, 50 or 100. For a flag, 2 counts as true,
// but a word leaves the default, so CheckForUpdates=no stays on. All 17 scan bits make 131071, and
// the one worth 32768 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueReading,
    ::testing::Values(
        ValueCase{"autoDeleteWord_isZero", "[Logging]\nAutoDelete=abc\n",
                  [] { return Settings.AutoDeleteLogPeriod == 0; }},
        ValueCase{"boolTwo_isTrue", "[Preferences]\nShowWLCM=2\nShowPreview=0\n",
                  [] { return Settings.ShowWLCM && !Settings.ShowPreview; }},
        ValueCase{"boolWord_isDefault", "[Preferences]\nCheckForUpdates=no\nLaunchWizard=yes\n",
                  [] { return Settings.CheckForUpdates && !Settings.LaunchWizard; }},
        ValueCase{"sensitivityLow_isClampedTo50", "[MusicTags]\nFingerprintSensitivity521=10\n",
                  [] { return Settings.FingerprintSensitivity == 50; }},
        ValueCase{"sensitivityHigh_isClampedTo100", "[MusicTags]\nFingerprintSensitivity521=250\n",
                  [] { return Settings.FingerprintSensitivity == 100; }},
        ValueCase{"modeLowByte", "[File Search]\nComparisonMode=266\n",
                  [] { return Settings.ComparisonMode() == 10; }},
        ValueCase{"iTunesModeNotOffered", "[File Search]\nComparisonMode=7\n",
                  [] { return Settings.ComparisonMode() == 0; }},
        ValueCase{"photosModesNotOffered", "[File Search]\nComparisonMode=8\n",
                  [] { return Settings.ComparisonMode() == 0; }},
        ValueCase{"outlookModeNotOffered", "[File Search]\nComparisonMode=13\n",
                  [] { return Settings.ComparisonMode() == 0; }},
        ValueCase{"folderComparisonMode", "[File Search]\nComparisonMode=10\n",
                  [] { return Settings.ComparisonMode() == 10; }},
        ValueCase{"emptyFoldersMode", "[File Search]\nComparisonMode=14\n",
                  [] { return Settings.ComparisonMode() == 14; }},
        ValueCase{"dropboxMode", "[File Search]\nComparisonMode=11\n",
                  [] { return Settings.ComparisonMode() == 11; }},
        ValueCase{"googleDriveMode", "[File Search]\nComparisonMode=9\n",
                  [] { return Settings.ComparisonMode() == 9; }},
        ValueCase{"photosModeNotOffered", "[File Search]\nComparisonMode=8\n",
                  [] { return Settings.ComparisonMode() == 0; }},
        ValueCase{"everyScanOption", "[File Search]\nScanOptions42=131071\n",
                  [] { return ScanOptionsToStored(Settings.ScanOptions) == 131071u - 32768u; }},
        ValueCase{"everyCompareOption", "[File Search]\nCompareOptions=15\n",
                  [] {
                      // 15 = 8 + 4 + 2 + 1, one bit for each of the four options. The sets are
                      // compared whole, so an extra option would fail as well as a missing one.
                      return Settings.CompareOptions ==
                             TKvnCompareOptions{coFileName, coExtension, coFileSize, coEXIF};
                  }},
        ValueCase{"everyLogEvent", "[Logging]\nEvents=1023\n",
                  [] { return LogEventsToStored(Settings.LogEvents) == 1023u; }},
        ValueCase{"fingerprintKeptWithLibrary", "[MusicTags]\nOptions=1023\n",
                  [] { return MusicTagsOptionsToStored(Settings.MusicTagsOptions) == 1023u; }},
        ValueCase{"everyOutlookOption", "[Outlook]\nOptions=8191\n",
                  [] { return OutlookOptionsToStored(Settings.OutlookOptions) == 8191u; }},
        ValueCase{"missingOptionKeys", "",
                  [] {
                      // With nothing stored, the sums are 259 = 256 + 2 + 1 and 1911 = 1024 + 512
                      // + 256 + 64 + 32 + 16 + 4 + 2 + 1. The tip index starts at -1, not 0.
                      return MusicTagsOptionsToStored(Settings.MusicTagsOptions) == 259u &&
                             OutlookOptionsToStored(Settings.OutlookOptions) == 1911u &&
                             Settings.LogEvents.isEmpty() && Settings.QuickTipIndex == -1;
                  }},
        ValueCase{"emptyExclusions5_meansNone", "[Advanced]\nPermanentExclusions5=\n",
                  [] { return Settings.PermanentExclusions.isEmpty(); }},
        ValueCase{
            "exclusions5_isUsedAlone",
            // "/a", "/b" as UTF-8 with mark, each line ended by CR LF; the old key is ignored.
            "[Advanced]\nPermanentExclusions5=EFBBBF2F610D0A2F620D0A\nPermanentExclusions=EFBBBF2F7A0D0A\n",
            [] {
                // Neither "/z" from the older key nor any default folder is added. When
                // PermanentExclusions5 is present its list is final, and an empty value therefore
                // means no exclusions.
                return Settings.PermanentExclusions == QStringList{"/a", "/b"};
            }},
        ValueCase{"goneLogFolder_switchesLoggingOff",
                  "[Logging]\nEnable=1\nLogDirectory=/nonexistent/logs\n",
                  [] { return !Settings.EnableLogging && Settings.LogDirectory.isEmpty(); }},
        ValueCase{
            "goneAutoSaveFolder_switchesAutoSaveOff", "[Preferences]\nAutoSaveDupsDirectory=/nonexistent\n",
            [] { return !Settings.AutoSaveDuplicateList && Settings.AutoSaveDupsDirectory.isEmpty(); }},
        ValueCase{
            "excludedMoveTarget_fallsBackToDefault", "[Assistant]\nPathToMove=/usr/share\n",
            [] { return Settings.DupMovePathToMove.endsWith(QStringLiteral("/Korvane/Moved Files")); }},
        ValueCase{"bigDuplicateSize_isRounded", "[ScanInfo]\nLastDuplicateSize=123456789012.6\n",
                  [] { return Settings.LastDuplicateSize == 123456789013; }},
        ValueCase{"sameVersion_isNoUpdate",
                  "[Advanced]\nFirstRun=0\n[AppInfo]\nLastVersion=" KORVANE_VERSION "\n",
                  [] { return Settings.fIsUpdate == bFalse && !Settings.isFirstRun; }},
        ValueCase{"otherVersion_isUpdate", "[Advanced]\nFirstRun=0\n[AppInfo]\nLastVersion=0.0.1\n",
                  [] { return Settings.fIsUpdate == bTrue; }},
        ValueCase{"emptyVersion_isUpdate", "[Advanced]\nFirstRun=0\n",
                  [] { return Settings.fIsUpdate == bTrue; }},
        ValueCase{"firstRunSet_isNoUpdate", "[Advanced]\nFirstRun=1\n[AppInfo]\nLastVersion=0.0.1\n",
                  [] { return Settings.fIsUpdate == bFalse && Settings.LastAppVersion == KORVANE_VERSION; }},
        ValueCase{"storedMasks_firstLoad", "[File Mask]\nInclude56=\"Mine | *.X\"\nExclude56=  \n",
                  [] {
                      // The stored include list is taken with its quotes, while an exclude list of
                      // nothing but blanks counts as missing and gets the defaults.
                      return Settings.IncludeFileMasks == QStringLiteral("\"Mine | *.X\"") &&
                             Settings.ExcludeFileMasks == KvnFileMasks::DefaultExcludeFileMasks();
                  }},
        ValueCase{"searchFilterSection",
                  "[SearchFilterFiles]\nFileNamePattern=\nSearchBySize=1\nSizeCondition=2\nFileSize=-1\n"
                  "SizeMeathure=9\nDupGroupPattern=a1,,3-\n",
                  [] {
                      // LoadSettings fills this global too. An empty name pattern becomes "*", the
                      // unknown unit 9 becomes kilobytes, and the group pattern "a1,,3-" is
                      // cleaned to "1,3": the letter, the empty item and the dash with no end are
                      // dropped. A size of -1 is kept as it is.
                      const TSearchFilterFiles& f = CurrentSearchFilter;
                      return f.fFileNamePattern == QStringLiteral("*") && f.fSearchBySize &&
                             f.fSizeCondition == sscLessThan && f.fFileSize == -1 &&
                             f.fSizeMeasure == ssmKBytes && f.fDupGroupPattern == QStringLiteral("1,3");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers moving from the older exclusion key to the newer one. A list found only under the older
// key is completed with the default folders, and after a save both keys are in the file.
TEST_F(SettingsFileTest, oldExclusionKey_getsMissingDefaultsAndBothKeysAfterSave)
{
    // "/data" and "/usr" in the older key.
    load("[Advanced]\nPermanentExclusions=EFBBBF2F646174610D0A2F7573720D0A\n");
    QStringList expected{"/data", "/usr"};
    for (const QString& folder : TKvnSpecialFolders::GetDefaultExclusions()) {
        // Stored folders come first, in their own order, and a default already among them is not
        // repeated. The comparison below depends on this order.
        if (!expected.contains(folder))
            expected << folder;
    }
    EXPECT_EQ(Settings.PermanentExclusions, expected);

    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    const TMemIniFile saved = savedFile();
    // The older key keeps exactly the two folders it had, although the list in memory has grown by
    // the defaults.
    EXPECT_EQ(saved.ReadString(QStringLiteral("Advanced"), QStringLiteral("PermanentExclusions"), {}),
              QStringLiteral("EFBBBF2F646174610D0A2F7573720D0A"));
    const QString stored =
        saved.ReadString(QStringLiteral("Advanced"), QStringLiteral("PermanentExclusions5"), {});
    // Behind "/data" and "/usr" the text goes on with 2F70726F63, which is "/proc", the first
    // default that was missing.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("EFBBBF2F646174610D0A2F7573720D0A2F70726F630D0A")));
    EXPECT_EQ(stored, stored.toUpper());

    // Emptying the list first shows that the one found afterwards came from the file. The newer
    // key is now present and is used alone, so nothing is added a second time.
    Settings.PermanentExclusions.clear();
    Settings.FreeSettingsIniFile();
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.PermanentExclusions, expected);
}

// The load takes MasterSelect=0 as it stands, even in mode 10. The save then writes 1 because of
// the mode, so the flag is true only after the next load.
TEST_F(SettingsFileTest, masterModeTen_isSavedAsMasterSelectAndReadBack)
{
    load("[File Search]\nComparisonMode=10\nMasterSelect=0\n");
    EXPECT_FALSE(Settings.fMasterSelectMode);
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    EXPECT_EQ(savedFile().ReadString(QStringLiteral("File Search"), QStringLiteral("MasterSelect"), {}),
              QStringLiteral("1"));
    Settings.FreeSettingsIniFile();
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.fMasterSelectMode);
}

TEST_F(SettingsFileTest, laterLoads_keepMaskListsInMemoryAndRefillEmptyOnes)
{
    load("[File Mask]\nInclude56=\"A | *.A\"\n");
    // The fixture's load was the first one, so the LoadSettings below counts as a later one. It
    // must keep the edited include list over the "A" entry in the file, and must treat an exclude
    // list of blanks as empty and refill it.
    Settings.IncludeFileMasks = QStringLiteral("\"Edited | *.E\"");
    Settings.ExcludeFileMasks = QStringLiteral("  ");
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.IncludeFileMasks, QStringLiteral("\"Edited | *.E\""));
    EXPECT_EQ(Settings.ExcludeFileMasks, KvnFileMasks::DefaultExcludeFileMasks());
}

// ShowWLCM is changed in memory but must not reach the file, because SaveSettings(true) writes the
// hardware flag alone. The bytes are compared whole: the text loaded with bare line feeds comes
// back with a mark, CR LF line ends and a blank line after each section.
TEST_F(SettingsFileTest, onlySpecialSave_changesOnlyTheSafeModeFlag)
{
    load("[Preferences]\nShowWLCM=1\n[SafeMode]\nHwProblemsDetected=0\n");
    Settings.ShowWLCM = false;
    Settings.WereHwProblemsDetected = true;
    ASSERT_TRUE(Settings.SaveSettings(true).ok());
    EXPECT_EQ(fileBytes(), QByteArray("\xEF\xBB\xBF[Preferences]\r\nShowWLCM=1\r\n\r\n"
                                      "[SafeMode]\r\nHwProblemsDetected=1\r\n\r\n"));
}

// The Maildir stores and vCard folders added in the folder picker come back at the next start,
// names with spaces and non-ASCII letters as they were, each list under its own key; with none
// added, the file holds no such key.
TEST_F(SettingsFileTest, addedStoreFolders_roundTripAndNoneLeavesNoKey)
{
    const struct
    {
        const char* key;
        // Pointers to members let one loop body test both lists. The second one names the list
        // that must stay empty, which catches a key read into the wrong field.
        QStringList TKvnSettings::*list;
        QStringList TKvnSettings::*other;
    } cases[] = {{"MaildirRoots", &TKvnSettings::MaildirRoots, &TKvnSettings::ContactFolders},
                 {"ContactFolders", &TKvnSettings::ContactFolders, &TKvnSettings::MaildirRoots}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QLatin1String(c.key);
        // Writes a new file without either key, so the second round does not start from what the
        // first one saved.
        load("[Outlook]\nOptions=1911\n");
        EXPECT_TRUE((Settings.*c.list).isEmpty());
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        EXPECT_FALSE(savedFile().ValueExists(QStringLiteral("Outlook"), key));

        const QStringList roots{QStringLiteral("/home/ann/Mail Archive"), QString::fromUtf8("/srv/m\xc3\xa4il")};
        Settings.*c.list = roots;
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        (Settings.*c.list).clear();
        // The list was emptied just before, so the folders found after this load can only come
        // from the file.
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);
        EXPECT_EQ(Settings.*c.list, roots);
        EXPECT_TRUE((Settings.*c.other).isEmpty());

        // Removing every folder removes the key again.
        (Settings.*c.list).clear();
        // An empty list has to delete the key already in the file. If the save merely skipped it,
        // the removed folders would be back at the next start.
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        EXPECT_FALSE(savedFile().ValueExists(QStringLiteral("Outlook"), key));
    }
}

TEST_F(SettingsFileTest, folderDialogValues_areSavedInListOrderBesideOtherKeys)
{
    load("[FoldersDialog]\nOld=/keep\nLast=/a\n");
    // Asks for "last" while the file has "Last": key names are matched without regard to case.
    EXPECT_EQ(Settings.GetFolderDialogValue(QStringLiteral("last")), QStringLiteral("/a"));
    // No SaveSettings call follows: setting a value writes the file by itself. Last is changed in
    // place, New goes to the end, and Old, which the test does not touch, survives.
    Settings.SetFolderDialogValue(QStringLiteral("Last"), QStringLiteral("/b"));
    Settings.SetFolderDialogValue(QStringLiteral("New"), QStringLiteral("/c"));
    EXPECT_EQ(savedFile().ReadSectionValues(QStringLiteral("FoldersDialog")),
              (QStringList{"Old=/keep", "Last=/b", "New=/c"}));
}

// The status is worked out from the disk at each call and is not stored in the settings file, so
// it has to be asked for again after the entry appears.
TEST_F(SettingsFileTest, folderCommandStatus_followsTheDesktopEntry)
{
    Settings.RetrieveShellContextMenuStatus();
    EXPECT_FALSE(Settings.ShellContextMenu);
    const QString entry = sandbox.path() + QStringLiteral("/data/applications/korvane-folder.desktop");
    QDir().mkpath(QFileInfo(entry).path());
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The entry is left empty; its presence is enough, its content plays no part in the status.
    f.close();
    Settings.RetrieveShellContextMenuStatus();
    EXPECT_TRUE(Settings.ShellContextMenu);
}

TEST_F(SettingsFileTest, failedWrite_keepsTheOldFileAndIsReported)
{
    load("[Preferences]\nShowWLCM=1\n");
    // The file replaced by a folder: no writer can replace it, root included.
    ASSERT_TRUE(QFile::remove(settingsFile()));
    ASSERT_TRUE(QDir().mkdir(settingsFile()));
    // A failed save is reported twice over: by the returned status, for the caller, and by one
    // warning dialog, for the user.
    const kvn::Status status = Settings.SaveSettings(false);
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir());
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().type, mtWarning);
}

TEST_F(SettingsFileTest, savedSearchFilter_isWrittenInKeyOrderWithTheSizeCut)
{
    load("");
    CurrentSearchFilter.fSearchBySize = true;
    // 4294967296 is 2 to the power of 32, so the low 32 bits of this sum are just the 5 expected
    // in the file below.
    CurrentSearchFilter.fFileSize = 4294967296LL + 5; // above 32 bits: only the low half is stored
    // The range is given backwards on purpose; it must come out in ascending order as {7, 9} when
    // the filter is read back.
    CurrentSearchFilter.SetDupGroupPattern(QStringLiteral("9-7"));
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    const TMemIniFile saved = savedFile();
    EXPECT_EQ(
        saved.ReadSection(QStringLiteral("SearchFilterFiles")),
        (QStringList{"FileNamePattern", "SearchByDate", "StartDate", "EndDate", "SearchBySize",
                     "SizeCondition", "FileSize", "SizeMeathure", "SearchByDupGroup", "DupGroupPattern"}));
    EXPECT_EQ(saved.ReadString(QStringLiteral("SearchFilterFiles"), QStringLiteral("FileSize"), {}),
              QStringLiteral("5"));

    // A separate object, so the dates and the range it ends up with come from the saved text and
    // not from CurrentSearchFilter.
    TSearchFilterFiles reread;
    reread.LoadFromIniFile(saved);
    EXPECT_EQ(reread.fStartDate, CurrentSearchFilter.fStartDate);
    EXPECT_EQ(reread.fEndDate, CurrentSearchFilter.fEndDate);
    EXPECT_EQ(reread.fPrepareadDupGroupPattern, (QVector<TDupGroupRange>{{7, 9}}));
}

// The files kept beside the settings file after damage, by name.
QStringList damagedCopies(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return QDir(info.path())
        .entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files, QDir::Name);
}

// Every way a settings file is found damaged: the program says what and where, keeps the file
// byte for byte under a new name before anything is written, starts with the defaults (ShowWLCM
// is on by default, off in every file here), and its next save makes a new file beside the copy.
TEST_F(SettingsFileTest, damagedFile_isKeptAsideSaidWithItsLine_andDefaultsAreUsed)
{
    const QByteArray head = "\xEF\xBB\xBF[Preferences]\r\nShowWLCM=0\r\n";
    const struct
    {
        const char* what;
        // Cases holding a NUL give their length, since a plain literal would end at it. The UTF-16
        // case has 13 bytes: a two-byte mark, five whole characters and one byte left without its
        // partner.
        QByteArray bytes;
        // Part of the expected message. In the overlong case the key and its equals sign take 21
        // characters, and with the kMaxLineChars letters behind them the line comes to 16777237.
        const char* says;
    } cases[] = {
        {"empty", "", "(the file is empty)"},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + head, "(line 1: neither a [section]"},
        {"a control character", head + "Name=a\x1b[31mb\r\n", "(line 3: the control character 0x1b)"},
        {"cut short", head + "[File Search]\r\nComparisonMo",
         "(line 4: the file ends in the middle of this line"},
        {"bad UTF-8 behind the mark", head + "[Logging]\r\nDirectory=/home/\xC3\x28x\r\n",
         "(line 4: bytes that are not valid UTF-8"},
        {"a NUL", head + QByteArray("Last=a\0b\r\n", 10), "(line 3: a NUL byte)"},
        {"no INI text", head + "{\"json\": true}\r\n", "(line 3: neither a [section]"},
        {"UTF-16 cut in a character", QByteArray("\xFF\xFE[\0P\0]\0\r\0\n\0A", 13),
         "(the file ends in the middle of a UTF-16 character"},
        {"a line beyond the limit",
         head + "PermanentExclusions5=" + QByteArray(TMemIniFile::kMaxLineChars, 'A') + "\r\n",
         "(line 3: a line of 16777237 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies from the round before are removed, so the check for exactly one copy speaks of
        // this case alone.
        for (const QString& old : damagedCopies(settingsFile()))
            QFile::remove(QFileInfo(settingsFile()).path() + QLatin1Char('/') + old);
        // Set to the opposite of the default, and equal to what the damaged files say, so that
        // true after the load can only come from the defaults.
        Settings.ShowWLCM = false;
        const size_t shown = dialog->count();
        // Written directly and not through load, which would take the empty case to mean no file
        // at all.
        writeFile(c.bytes);
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);

        EXPECT_TRUE(Settings.ShowWLCM) << "the defaults";
        ASSERT_EQ(dialog->count(), shown + 1);
        const QString message = dialog->last().message;
        EXPECT_EQ(dialog->last().type, mtWarning);
        EXPECT_TRUE(message.contains(QLatin1Char('"') + settingsFile() + QStringLiteral("\" is damaged ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.says))) << message.left(300).toStdString();
        const QStringList copies = damagedCopies(settingsFile());
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(message.contains(copies[0])) << "names where the file went";
        QFile copy(QFileInfo(settingsFile()).path() + QLatin1Char('/') + copies[0]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE, so that a mismatch in the longest case does not print
        // millions of characters.
        EXPECT_TRUE(copy.readAll() == c.bytes) << "kept byte for byte";
        EXPECT_FALSE(QFile::exists(settingsFile())) << "nothing written yet";

        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        // The new file begins with File Search, the program's own first section. Had the damaged
        // text been reused, Preferences would stand first.
        EXPECT_TRUE(fileBytes().startsWith("\xEF\xBB\xBF[File Search]\r\n"));
        EXPECT_EQ(damagedCopies(settingsFile()), copies);
    }
    // The names of the log files are not fixed, so the text of all of them is joined before
    // looking for the message. This shows that the damage is logged as well as shown in the
    // dialog.
    QString logged;
    for (const QString& name : QDir(Settings.LogDirectory).entryList(QDir::Files))
        logged += kvntest::ReadLogText(Settings.LogDirectory + QLatin1Char('/') + name);
    EXPECT_TRUE(logged.contains(QStringLiteral("is damaged (line 3: a NUL byte). It was kept as")))
        << logged.right(2000).toStdString();
}

// A second damaged file within the same second never replaces the first copy.
TEST_F(SettingsFileTest, damagedFileTwice_keepsBothCopies)
{
    // Both texts stop in the middle of a line, which makes them damaged. The two rounds usually
    // fall into one second, so the time in the copy's name cannot tell them apart.
    for (const QByteArray& bytes : {QByteArray("[A]\r\nx="), QByteArray("[B]\r\ny=")}) {
        writeFile(bytes);
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);
    }
    const QStringList copies = damagedCopies(settingsFile());
    ASSERT_GE(copies.size(), 2);
    // The contents are joined and searched because the order of the names does not matter here;
    // what counts is that both texts are still there.
    QByteArray both;
    for (const QString& name : copies) {
        QFile f(QFileInfo(settingsFile()).path() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        both += f.readAll();
    }
    EXPECT_TRUE(both.contains("[A]\r\nx=") && both.contains("[B]\r\ny=")) << both.toStdString();
}

// Files this program, its older versions, the user's editor or the program it replaces write load
// without a word: marked or unmarked UTF-8, UTF-16 in either order, single-byte text, LF or CR LF,
// comments and blank lines, a last blank line with spaces.
TEST_F(SettingsFileTest, soundFilesOfEveryKnownWriter_loadSilently)
{
    const QString body = QStringLiteral("; written by hand\r\n# another comment\r\n\r\n[Preferences]\r\n"
                                        "ShowWLCM=0\r\n[Assistant]\r\nPrefixStr=K\u00e4se\r\n\r\n");
    QByteArray utf16le("\xFF\xFE"), utf16be("\xFE\xFF");
    for (QChar c : body) {
        utf16le += char(c.unicode() & 0xff);
        utf16le += char(c.unicode() >> 8);
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xff);
    }
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + body.toUtf8()},
        {"UTF-8 without mark, LF", body.toUtf8().replace("\r\n", "\n")},
        {"UTF-16LE", utf16le},
        {"UTF-16BE", utf16be},
        {"single-byte", body.toLatin1()},
        {"last line of blanks", body.toUtf8() + "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On before each load, so that false afterwards proves the value was read from this file
        // and did not remain from the round before.
        Settings.ShowWLCM = true;
        load(c.bytes);
        EXPECT_EQ(dialog->count(), 0u);
        EXPECT_FALSE(Settings.ShowWLCM) << "the file's value";
        EXPECT_EQ(Settings.DupRenamePrefixStr, QStringLiteral("K\u00e4se"));
        EXPECT_TRUE(damagedCopies(settingsFile()).isEmpty());
        EXPECT_EQ(fileBytes(), c.bytes) << "loading writes nothing";
    }
}

// The start-up failures end the process; they run in a forked child.
using SettingsFileDeathTest = SettingsFileTest;

TEST_F(SettingsFileDeathTest, settingsFolderThatCannotBeMade_endsStartUpWithTheMessage)
{
    // In this style the child starts the test program anew and runs this test from its beginning
    // up to EXPECT_EXIT, so the preparation above that line is carried out in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString blocker = sandbox.path() + QStringLiteral("/config");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // a file where the config folder should be
    f.close();
    Settings.FreeSettingsIniFile();
    EXPECT_EXIT(Settings.Init(), ::testing::ExitedWithCode(1), "permissions on .*Korvane\" directory");
}

TEST_F(SettingsFileDeathTest, settingsFileThatCannotBeRead_endsStartUpWithTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Makes a folder at the file's own path. It exists but cannot be opened as a file, whatever
    // rights the user has.
    ASSERT_TRUE(QDir().mkpath(settingsFile()));
    Settings.FreeSettingsIniFile();
    EXPECT_EXIT(Settings.Init(), ::testing::ExitedWithCode(1), "permissions on .*Korvane.settings\" file");
}

// A settings file of 300 MB (sparse: it takes no room) is beyond what the program reads; the
// message says so instead of blaming the permissions.
TEST_F(SettingsFileDeathTest, settingsFileTooLargeToRead_endsStartUpSayingSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
    QFile f(settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.write("[Preferences]\r\n") > 0);
    // 300 shifted left by 20 bits is 314572800 bytes.
    ASSERT_TRUE(f.resize(qint64(300) << 20));
    f.close();
    Settings.FreeSettingsIniFile();
    EXPECT_EXIT(Settings.Init(), ::testing::ExitedWithCode(1),
                "The file \".*Korvane.settings\" is too large to be a settings file");
}

// A damaged file that cannot be moved aside (here every name for the copy is taken, a fault that
// holds for root too) ends the start with the reason, and the file stays as it was.
TEST_F(SettingsFileDeathTest, damagedFileThatCannotBeKeptAside_endsStartUpAndStaysAsItWas)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray damaged("[Preferences]\r\nShowWLCM=0\r\nLast=a\0b\r\n", 36);
    writeFile(damaged);
    const QDateTime now = QDateTime::currentDateTime();
    // The copy's name holds the time at which Init runs, a little later than now, so the names of
    // this second and the four after it are all taken.
    for (int second = 0; second < 5; ++second) {
        const QString stem = settingsFile() + QStringLiteral(".damaged-") +
                             now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        for (int n = 1; n <= 100; ++n) {
            // The first name has no number and the following ones end in -2 to -100, which makes
            // 100 names for each second.
            QFile taken(n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n));
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        }
    }
    Settings.FreeSettingsIniFile();
    EXPECT_EXIT(Settings.Init(), ::testing::ExitedWithCode(1),
                "Korvane.settings\" is damaged \\(line 3: a NUL byte\\) and could not be kept aside: every "
                "name for the copy is taken");
    EXPECT_EQ(fileBytes(), damaged);
}

} // namespace

#include "core/kvnLanguages.h"
#include "LanguageFiles.h"

#include <atomic>
#include <QThread>
#include <thread>

namespace {

bool settingsLockIsFreeForAnotherThread()
{
    bool acquired = false;
    std::thread other([&] {
        // The lock is re-entrant for its owner; only another thread shows whether it is held.
        Settings.SettingsCS_Acquire();
        acquired = true;
        Settings.SettingsCS_Release();
    });
    // join comes before acquired is read, so the two threads do not touch the variable at the same
    // time.
    other.join();
    return acquired;
}

// Follows the order of a full save: the first hook still sees the old language, then the new
// language and the log are put in place, then the second hook sees the result. The texts returned
// by Translate make that order visible in calls.
TEST_F(SettingsFileTest, fullSave_appliesLanguageLogAndWindowHooksWithoutTheLock)
{
    // The language file has to be in place before the controller is started again below. load("")
    // removes only the settings file and leaves the Languages folder alone.
    writeLanguageFile(QFileInfo(settingsFile()).path() + QStringLiteral("/Languages"), QStringLiteral("de"),
                      {QStringLiteral(";LangName=Deutsch"), QStringLiteral("Settings=Einstellungen")});
    load("");
    TLanguageController::Finalize();
    TLanguageController::Initialize();
    QStringList calls;
    // The hook gets calls by reference and adds two entries: whether the lock was free, and the
    // text in the language still in force, which is the untranslated key "Settings".
    Settings.OnBeforeApplySavedSettings = [&] {
        calls << (settingsLockIsFreeForAnotherThread() ? "before" : "before, locked");
        calls << Translate(QStringLiteral("Settings"));
    };
    Settings.OnAfterApplySavedSettings = [&] { calls << Translate(QStringLiteral("Settings")); };

    Settings.TranslationLanguageCode = QStringLiteral("de");
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    EXPECT_EQ(calls, (QStringList{"before", "Settings", "Einstellungen"}));
    EXPECT_FALSE(Logger().LogFileName().isEmpty()) << "the log is restarted";

    calls.clear();
    ASSERT_TRUE(Settings.SaveSettings(true).ok());
    EXPECT_TRUE(calls.isEmpty()) << "the safe-mode save applies nothing";

    // Settings outlives this test while the hooks refer to its local list, so both have to be
    // cleared before the test returns; a later full save would otherwise write to a list that is
    // gone.
    Settings.OnBeforeApplySavedSettings = nullptr;
    Settings.OnAfterApplySavedSettings = nullptr;
    // Puts the language back to English and shuts the controller down, so that later tests do not
    // meet German texts.
    Settings.TranslationLanguageCode = QStringLiteral("en");
    TLanguageController::Finalize();
}

// A worker writes to the log (which reads the log settings under the settings lock) while the
// GUI thread saves the settings (which restarts the log): both must always finish.
TEST_F(SettingsFileTest, savingWhileAWorkerLogs_neverDeadlocks)
{
    load("");
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        int i = 0;
        while (!stop.load()) {
            Logger().WriteLog(QStringLiteral("entry %1").arg(i++));
            // i was already raised by the write above, so the log stops after entries 50, 100 and
            // so on. Starting it again makes the worker read the log settings over and over during
            // the saves.
            if (i % 50 == 0)
                Logger().StopLogging(); // the next write starts the log again on demand
        }
    });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
    // Has to come before join, because the worker leaves its loop only when it sees this flag.
    stop.store(true);
    worker.join();
    EXPECT_EQ(dialog->count(), 0u);
}

} // namespace
