// The engine's comparer of songs comes from the music code, which installs its maker; without one
// the music mode says it is not available instead of scanning without a comparer.
#include "core/XdgSandbox.h"
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "support/FakeMainWindow.h"

#include <gtest/gtest.h>

namespace {

// A comparer that only says how it was made.
class SeamMadeComparer : public TFileComparerCRC
{
public:
    SeamMadeComparer(TKvnCompareOptions options, bool pluginFiles)
        : TFileComparerCRC(options), pluginFiles(pluginFiles)
    {}
    const bool pluginFiles;
};

std::unique_ptr<TFileComparerClass> makeSeamComparer(TKvnCompareOptions options, bool pluginFiles)
{
    return std::make_unique<SeamMadeComparer>(options, pluginFiles);
}

class MusicComparerSeam : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = SetMusicComparerMaker(nullptr);
        Settings.AutoSaveDuplicateList = false;
        TScanProgress::Instance().Reset();
    }
    void TearDown() override
    {
        EngineFree();
        SetMusicComparerMaker(saved);
        Settings.SetComparisonMode(0);
        TScanProgress::Instance().Reset();
    }

    XdgSandbox sandbox; // the scan's log goes to a home of its own
    TMusicComparerMaker saved = nullptr;
    kvntest::FakeMainWindow window;
};

TEST_F(MusicComparerSeam, theMusicModeUsesTheInstalledComparerForLocalFiles)
{
    EXPECT_EQ(MakeFileComparer(3, {}), nullptr);
    EXPECT_NE(MakeFileComparer(0, {}), nullptr) << "the file modes need no music code";

    SetMusicComparerMaker(&makeSeamComparer);
    const TKvnCompareOptions options{coFileName};
    const std::unique_ptr<TFileComparerClass> made = MakeFileComparer(3, options);
    const auto* seam = dynamic_cast<const SeamMadeComparer*>(made.get());
    ASSERT_NE(seam, nullptr);
    EXPECT_FALSE(seam->pluginFiles);
    EXPECT_EQ(seam->CompareOptions(), options);
}

TEST_F(MusicComparerSeam, withoutOneTheMusicScanSaysTheModeIsNotAvailable)
{
    Settings.SetComparisonMode(3);
    EngineCreate();
    ASSERT_NE(Engine(), nullptr);
    int finished = 0;
    EngineSetOnFinishedScan([&](const TScanEngineSummaryInfo&) { ++finished; });
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(10'000));
    EXPECT_EQ(Engine()->LastScanError(),
              QStringLiteral("The \"%1\" scan mode is not available in this version.")
                  .arg(TKvnSettings::ComparisonModeName(3)));
    EXPECT_EQ(Engine()->ItemCount(), 0);
    EXPECT_EQ(finished, 1);
}

} // namespace
