// The settings offer library membership and its log events exactly when a media library exists.
#include "engine/actions/kvnMediaLibSync.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "music/kvnMediaLibrarySync.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/RhythmboxLibraryBuilder.h"
#include "support/WriteFile.h"
#include "views/SettingsWindowFixture.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>

namespace {

// The libraries are built inside a temporary folder that belongs to the fixture. The installed
// paths point into that folder, so they have to be withdrawn in TearDown(), before the fixture and
// its folder are destroyed.
class SettingsMediaLibraries : public SettingsWindowTest
{
protected:
    void TearDown() override
    {
        InstallMediaLibraries(TMediaLibraryPaths{});
        SetMediaLibrarySync(nullptr);
        SetMediaLibraryLookup(nullptr);
        SettingsWindowTest::TearDown();
    }
    QTemporaryDir dir;
};

struct LibraryCase
{
    const char* name;
    // Each flag decides whether that library's file is written. With neither set, the paths are
    // installed but lead to no library file.
    bool iTunes, player;
};

class SettingsMediaLibraryCase : public SettingsMediaLibraries,
                                 public ::testing::WithParamInterface<LibraryCase>
{
};

TEST_P(SettingsMediaLibraryCase, membershipBoxAndSyncEvents_showOnlyWithALibrary)
{
    const LibraryCase& c = GetParam();
    // The Rhythmbox folder is made in each case, so "none" and "iTunesFile" also show that the
    // folder without rhythmdb.xml does not count as a library.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/rhythmbox")));
    TMediaLibraryPaths paths{dir.path() + QStringLiteral("/iTunes Music Library.xml"),
                             dir.path() + QStringLiteral("/rhythmbox")};
    if (c.iTunes)
        kvntest::WriteFile(paths.ITunesLibraryFile, kvntest::ITunesLibraryText({}, {}).toUtf8());
    if (c.player)
        kvntest::WriteFile(paths.RhythmboxFolder + QStringLiteral("/rhythmdb.xml"),
                           kvntest::RhythmdbText({}).toUtf8());
    // The files are written and the paths installed before the window opens, because the window is
    // checked as open() leaves it.
    InstallMediaLibraries(paths);
    Settings.SetComparisonMode(0);
    TfmSettings* form = open();
    const bool expected = c.iTunes || c.player;
    for (const char* box : {"chkShowDupInMediaLib", "chkMediaLibSyncOk", "chkMediaLibSyncFail"}) {
        auto* check = form->findChild<QCheckBox*>(QLatin1String(box));
        // This has to be an assertion that ends the test, since the next check dereferences the
        // pointer.
        ASSERT_NE(check, nullptr) << box;
        // Pages other than the current one are hidden as a whole; the box itself is what counts.
        EXPECT_EQ(!check->isHidden(), expected) << box;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, SettingsMediaLibraryCase,
                         ::testing::Values(LibraryCase{"none", false, false},
                                           LibraryCase{"iTunesFile", true, false},
                                           LibraryCase{"rhythmbox", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
