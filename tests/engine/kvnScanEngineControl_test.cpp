/*
 * Drives the one engine that the free Engine functions share, from the state without an engine
 * through a complete scan to freeing it in mid-scan. EngineCreate makes it, masks and paths are
 * set on it, and EngineBuildFileList starts a scan that is still executing when the call returns.
 * A test therefore waits for the end before it reads results, or calls EngineFree.
 */
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

class Control : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        // EngineCreate takes mode and options from Settings, so they must be set before it.
        Settings.FComparisonMode = 1;
        Settings.CompareOptions = {coExtension};
    }
    // The engine outlives a test body unless freed, and the first test requires that none exists.
    void TearDown() override { EngineFree(); }

    XdgSandbox sandbox;
};

TEST_F(Control, WithoutEngineEveryProcedureIsNeutral)
{
    ASSERT_EQ(Engine(), nullptr);
    TScanEngineStatusInfo info;
    info.Path = QStringLiteral("untouched");
    EngineGetCurrentProgress(info);
    EXPECT_EQ(info.Path, QStringLiteral("untouched"));
    EXPECT_FALSE(EngineScanThreadExecuting());
    EngineStop();
    EngineBuildFileList({soScanSubdirs});
    EngineSetOnFinishedScan([](const TScanEngineSummaryInfo&) {});
    EXPECT_EQ(Engine(), nullptr);
}

TEST_F(Control, EngineTakesTheSettingsModeAndRunsAScan)
{
    EngineCreate();
    TScanEngine* e = Engine();
    ASSERT_NE(e, nullptr);
    EngineCreate();
    EXPECT_EQ(Engine(), e) << "a second call keeps the engine";
    EXPECT_EQ(e->CompareMode(), 1);
    EXPECT_TRUE(e->CompareOptions().contains(coExtension));

    kvntest::TreeBuilder tree;
    // All three have the same bytes; coExtension alone keeps c.dat out of the group.
    tree.file("a.txt", 10, 'x').file("b.txt", 10, 'x').file("c.dat", 10, 'x');
    ASSERT_TRUE(e->SetIncludeFileMasks(QStringLiteral("*")).ok());
    ASSERT_TRUE(e->SetIncludeFilePaths({tree.root()}).ok());
    int finished = 0;
    // The added 100 tells a callback that reported no duplicates from one that never ran: one
    // group of two files counts one duplicate, giving 101.
    EngineSetOnFinishedScan([&](const TScanEngineSummaryInfo& s) { finished = s.DuplicateFiles + 100; });
    EngineBuildFileList({soScanSubdirs});
    EXPECT_TRUE(EngineScanThreadExecuting());
    ASSERT_TRUE(e->WaitForScanFinished(10000));
    EXPECT_FALSE(EngineScanThreadExecuting());
    EXPECT_EQ(finished, 101);
    EXPECT_EQ(e->ItemCount(), 2);
    TScanEngineStatusInfo info;
    EngineGetCurrentProgress(info);
    EXPECT_EQ(info.EngineStatus, esBuildingList);
    EXPECT_EQ(info.FilesScanned, 3);

    EngineResetProgress();
    EngineGetCurrentProgress(info);
    EXPECT_EQ(info.EngineStatus, esScanning);
    EXPECT_EQ(info.FilesScanned, 0);
}

TEST_F(Control, FreeDuringAScanStopsItAndWaits)
{
    kvntest::TreeBuilder tree;
    // Files of equal size, 1 MiB each, in three contents, give the scan plenty to compare when
    // EngineFree is called.
    for (int i = 0; i < 50; ++i)
        tree.file("f" + QByteArray::number(i), 1 << 20, char('a' + i % 3));
    EngineCreate();
    ASSERT_TRUE(Engine()->SetIncludeFileMasks(QStringLiteral("*")).ok());
    ASSERT_TRUE(Engine()->SetIncludeFilePaths({tree.root()}).ok());
    EngineBuildFileList({soScanSubdirs});
    EngineFree();
    EXPECT_EQ(Engine(), nullptr);
}

} // namespace
