#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/XdgSandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace KvnOptionCodec;

namespace {

struct ScanCase
{
    const char* name;
    quint32 stored;
    TKvnScanOptions expected;
};

class ScanOptionsDecode : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(ScanOptionsDecode, readsStoredBitsIntoMembers)
{
    EXPECT_EQ(ScanOptionsFromStored(GetParam().stored).bits(), GetParam().expected.bits());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanOptionsDecode,
    ::testing::Values(ScanCase{"bit12_isSkipMacApp", 4096, {soSkipMacApp}},
                      ScanCase{"bit13_isShowDupInMediaLib", 8192, {soShowDupInMediaLib}},
                      ScanCase{"bit14_isLostGoogleDrive", 16384, {soLostGoogleDrive}},
                      ScanCase{"bit16_isRemoveZero", 65536, {soRemoveZero}},
                      ScanCase{"bit15_isIgnored", 32768, {}},
                      ScanCase{"missingKeyDefault",
                               4727,
                               {soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipZero, soScanSubdirs,
                                soSkipRecycler, soSkipNtfsJunction, soSkipMacApp}},
                      ScanCase{"lowBitsInOrder",
                               0x0FFF,
                               {soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipCompressed,
                                soSkipZero, soScanSubdirs, soSkipRecycler, soIncludeHidden, soRemoveEmpty,
                                soSkipNtfsJunction, soSkipNtfsHardLinks, soExcludeContainer}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanOptionsEncode, swappedAndMovedMembers)
{
    EXPECT_EQ(ScanOptionsToStored({soShowDupInMediaLib, soRemoveZero}), 73728u);
    EXPECT_EQ(ScanOptionsToStored({soSkipMacApp}), 4096u);
    EXPECT_EQ(ScanOptionsToStored(TKvnScanOptions::fromBits(kDefaultScanOptionsInMemory)), 4727u + 16384u);
}

TEST(ScanOptionsEncode, everyStorableSetRoundTrips)
{
    for (quint32 stored = 0; stored < (1u << 17); ++stored) {
        if (stored & (1u << 15))
            continue;
        ASSERT_EQ(ScanOptionsToStored(ScanOptionsFromStored(stored)), stored) << stored;
    }
}

TEST(LogEventsCodec, storedOrderIsNotEnumOrder)
{
    const TKvnLogEvents all = LogEventsFromStored(1023);
    for (TKvnLogEvent e : {leFileFound, leFileSkipped, leFolderScanned, leFolderSkipped, leFileRenamed,
                           leFileMoved, leFileDeleted, leSymLink, leMediaLibSyncOk, leMediaLibSyncFail})
        EXPECT_TRUE(all.contains(e)) << e;
    for (TKvnLogEvent e : {leScanStarted, leScanFinished, leInfo, leError})
        EXPECT_FALSE(all.contains(e)) << e;

    EXPECT_EQ(LogEventsToStored({leFileRenamed}), 4u);
    EXPECT_EQ(LogEventsToStored({leFolderScanned}), 32u);
    EXPECT_EQ(LogEventsToStored({leSymLink}), 128u);
    EXPECT_EQ(LogEventsToStored({leInfo, leError, leScanStarted}), 0u);
}

TEST(OtherOptionCodecs, defaultsAndFingerprintGate)
{
    EXPECT_EQ(MusicTagsOptionsFromStored(259, false), (TMusicTagsOptions{mtTitle, mtArtist, mtCombined}));
    EXPECT_FALSE(MusicTagsOptionsFromStored(1023, false).contains(mtFingerprint));
    EXPECT_TRUE(MusicTagsOptionsFromStored(1023, true).contains(mtFingerprint));
    EXPECT_EQ(OutlookOptionsFromStored(1911),
              (TOutlookOptions{olFrom, olTo, olSubject, olBodySize, olContent, olSubfolders, olContactEmail,
                               olContactName, olContactSubfolders}));
    EXPECT_EQ(CompareOptionsToStored({coFileName, coEXIF}), 9u);
}

class RecordingDialog : public IDialogService
{
public:
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        asked.push_back(request);
        return {mrOk, false};
    }
    std::vector<TDialogRequest> asked;
};

class SettingsRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog = std::make_shared<RecordingDialog>();
        previous = TDialog::installService(dialog);
        settings.ResetToDefaults();
    }
    void TearDown() override { TDialog::installService(previous); }

    TKvnSettings settings;
    std::shared_ptr<RecordingDialog> dialog;
    std::shared_ptr<IDialogService> previous;
};

TEST_F(SettingsRecord, resetGivesInMemoryDefaults)
{
    EXPECT_EQ(settings.ScanOptions.bits(), 25207u);
    EXPECT_EQ(settings.MusicTagsOptions.bits(), 259u);
    EXPECT_EQ(settings.OutlookOptions.bits(), 1911u);
    EXPECT_EQ(settings.DupRenamePrefixStr, "_Duplicate_");
    EXPECT_EQ(settings.FingerprintSensitivity, 80);
    EXPECT_EQ(settings.QuickTipIndex, -1);
    EXPECT_TRUE(settings.PermanentExclusions.contains("/proc"));
    EXPECT_FALSE(settings.LogDirectory.isEmpty());
}

TEST_F(SettingsRecord, modeChangeFiresOnlyOnChange)
{
    int fired = 0;
    settings.OnChangeComparisonMode = [&] { ++fired; };
    settings.SetComparisonMode(0);
    EXPECT_EQ(fired, 0);
    settings.SetComparisonMode(10);
    EXPECT_EQ(fired, 1);
    settings.SetComparisonMode(10);
    EXPECT_EQ(fired, 1);
}

TEST_F(SettingsRecord, masterModeTable)
{
    struct Case
    {
        quint8 mode;
        bool masterSelect;
        bool expected;
    } cases[] = {{10, false, true}, {10, true, true}, {2, true, true},  {2, false, false},
                 {3, true, true},   {5, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        settings.SetComparisonMode(c.mode);
        settings.fMasterSelectMode = c.masterSelect;
        EXPECT_EQ(settings.IsMasterMode(), c.expected) << int(c.mode) << " " << c.masterSelect;
    }
}

TEST(ComparisonModeName, outOfRangeIsModeZero)
{
    EXPECT_EQ(TKvnSettings::ComparisonModeName(15), "SHA256 Checksum + FileSize");
    EXPECT_EQ(TKvnSettings::ComparisonModeName(255), "SHA256 Checksum + FileSize");
    EXPECT_EQ(TKvnSettings::ComparisonModeName(14), "Empty folders");
    EXPECT_EQ(TKvnSettings::ComparisonModeName(10), "Folder Comparison");
}

TEST_F(SettingsRecord, exclusionMatchesWholeComponentsWithCase)
{
    settings.PermanentExclusions = {"/data/Temp", "/*/Cache", "/srv/Keep/", "/da?a/Logs"};
    struct Case
    {
        const char* folder;
        bool allowed;
    } cases[] = {
        {"/data/Temp", false},     {"/data/Temp/", false}, {"/data/Temp/x", false},
        {"/data/Temporary", true}, {"/data/temp", true},   {"/data", true},
        {"/home/Cache/a", false},  {"/home/Cache", false}, {"/home/CacheX", true},
        {"/srv/Keep", false},      {"/srv/Keep/a", false}, {"/srv/Keeper", true},
        {"/daXa/Logs/a", false},   {"/dxta/Logs", true},   {"/da", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings.CheckExclusionFolder(c.folder, true), c.allowed) << c.folder;
    EXPECT_TRUE(dialog->asked.empty());
}

TEST_F(SettingsRecord, exclusionWarnsUnlessSilent)
{
    settings.PermanentExclusions = {"/srv"};
    EXPECT_FALSE(settings.CheckExclusionFolder("/srv/a", false));
    ASSERT_EQ(dialog->asked.size(), 1u);
    EXPECT_EQ(dialog->asked[0].type, mtError);
    EXPECT_TRUE(dialog->asked[0].message.startsWith("This folder cannot be selected"));
    EXPECT_TRUE(dialog->asked[0].message.endsWith("    "));
}

TEST_F(SettingsRecord, photosModeSkipsExclusionTest)
{
    settings.PermanentExclusions = {"/srv"};
    settings.SetComparisonMode(8);
    EXPECT_TRUE(settings.CheckExclusionFolder("/srv/a", false));
}

TEST(WildcardMatch, rule)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"*", "", true},      {"a*", "a", true},      {"a?c", "abc", true},    {"a?c", "ac", false},
                 {"*b*", "abc", true}, {"a*c", "abbbc", true}, {"a*c", "abbbd", false}, {"abc", "ab", false},
                 {"ab", "abc", false}, {"**", "x", true}};
    for (const Case& c : cases)
        EXPECT_EQ(KvnWildcardMatch(c.pattern, c.text, Qt::CaseSensitive), c.match)
            << c.pattern << " " << c.text;
    EXPECT_TRUE(KvnWildcardMatch("A?C", "abc", Qt::CaseInsensitive));
    EXPECT_FALSE(KvnWildcardMatch("A?C", "abc", Qt::CaseSensitive));
}

TEST(ModesOffered, theITunesModeIsOfferedExactlyWhileTheMusicFolderHoldsALibraryFile)
{
    XdgSandbox xdg;
    const QString music = xdg.path() + QStringLiteral("/Tunes");
    ASSERT_TRUE(QDir().mkpath(xdg.path() + QStringLiteral("/config")));
    QFile dirs(xdg.path() + QStringLiteral("/config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_MUSIC_DIR=\"" + music.toUtf8() + "\"\n");
    dirs.close();
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/iTunes")));
    TKvnSpecialFolders::ClearCaches();
    EXPECT_FALSE(TKvnSettings::IsModeOffered(7));
    QFile library(music + QStringLiteral("/iTunes/iTunes Music Library.xml"));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    EXPECT_TRUE(TKvnSettings::IsModeOffered(7));
    ASSERT_TRUE(library.remove());
    EXPECT_FALSE(TKvnSettings::IsModeOffered(7));
    TKvnSpecialFolders::ClearCaches();
}

TEST(ModesOffered, theFileModesMusicEmailsContactsTheFolderComparisonCloudsAndEmptyFoldersAreOffered)
{
    for (quint8 m : {6, 8, 12, 13, 15})
        EXPECT_FALSE(TKvnSettings::IsModeOffered(m)) << int(m);
    for (quint8 m : {0, 1, 2, 3, 4, 5, 9, 10, 11, 14})
        EXPECT_TRUE(TKvnSettings::IsModeOffered(m)) << int(m);
}

} // namespace
