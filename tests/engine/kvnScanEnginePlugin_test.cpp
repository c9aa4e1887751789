// A scan through a scanner plug-in (an in-memory cloud store) on the scan thread into the engine's
// result list, and the engine interface acting on the store's files through the plug-in.
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "support/FakeMainWindow.h"
#include "support/TestCloudPlugin.h"

#include <gtest/gtest.h>

namespace {

// Runs a complete scan in SetUp, so a test body starts with finished results and a store that has
// been prepared once. The engine pointer, the plug-in registry and Settings are global, which is
// why TearDown unhooks the first two and puts the scan options back. The window is declared first
// and so outlives the engine.
class PluginScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedScanOptions = Settings.ScanOptions;
        Settings.ScanOptions.set(soShowDupInMediaLib, true);
        Settings.AutoSaveDuplicateList = false;
        // The pairs are A with 10 bytes and B with 20, so the scan should leave 4 items and 10 +
        // 20 = 30 duplicate bytes; both c.jpg files drop out.
        store = std::make_shared<kvntest::TestCloudPlugin>();
        store->add(QStringLiteral("/Photos"), QStringLiteral("a.jpg"), 10, QStringLiteral("A"));
        store->add(QStringLiteral("/Photos"), QStringLiteral("b.jpg"), 20, QStringLiteral("B"));
        store->add(QStringLiteral("/Backup"), QStringLiteral("a copy.jpg"), 10, QStringLiteral("A"));
        store->add(QStringLiteral("/Backup/old"), QStringLiteral("b.jpg"), 20, QStringLiteral("B"));
        store->add(QStringLiteral("/Backup"), QStringLiteral("c.jpg"), 30, QStringLiteral("C"));
        // Name and size of a file above, other content: no copy of it.
        store->add(QStringLiteral("/Other"), QStringLiteral("c.jpg"), 30, QStringLiteral("D"));
        store->mediaBits = 4;
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(store));
        engine = std::make_unique<TScanEngine>(9, TKvnCompareOptions{});
        // The Engine... functions below take no engine argument and work on the one set here, so
        // this has to come before the include paths and masks. The fixture keeps ownership.
        SetScanEngine(engine.get());
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
        // A fatal failure inside scan() returns only from scan(), but the test framework then
        // skips the test body, since the failure arose during SetUp.
        scan();
    }
    void TearDown() override
    {
        // The fixture destroys the engine only after TearDown, so the global pointer is dropped
        // while it still points to a living object.
        SetScanEngine(nullptr);
        ClearScannerPlugins();
        Settings.ScanOptions = savedScanOptions;
        Settings.SetComparisonMode(0);
    }

    // A scan as the main window starts it: the store walked and its files grouped by the cloud
    // comparer on the scan thread.
    void scan()
    {
        EngineBuildFileList({soScanSubdirs});
        // The list is filled on the scan thread, so nothing may read it before this wait returns
        // true. The limit of ten seconds turns a stuck scan into a failed test.
        ASSERT_TRUE(engine->WaitForScanFinished(10'000));
        ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    }

    // Folder and name are both compared because b.jpg exists in two folders of the store. ASSERT_
    // macros need a void function, so a miss is recorded with ADD_FAILURE and null is returned;
    // the caller must check it before use.
    PFileItem itemNamed(const QString& folder, const QString& name) const
    {
        for (int i = 0; i < EngineItemCount(); ++i) {
            PFileItem item = EngineItem(i);
            if (item->Name == name && item->Path() == folder)
                return item;
        }
        ADD_FAILURE() << "no item " << folder.toStdString() << "/" << name.toStdString();
        return nullptr;
    }

    kvntest::FakeMainWindow window;
    std::shared_ptr<kvntest::TestCloudPlugin> store;
    std::unique_ptr<TScanEngine> engine;
    TKvnScanOptions savedScanOptions;
};

TEST_F(PluginScan, theStoresDuplicatesBecomeResultItemsWithThePluginsLibraryBits)
{
    ASSERT_EQ(EngineItemCount(), 4);
    EXPECT_EQ(EngineMaxDupGroup(), 2u);
    PFileItem old = itemNamed(QStringLiteral("/Backup/old"), QStringLiteral("b.jpg"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->DupGroup, itemNamed(QStringLiteral("/Photos"), QStringLiteral("b.jpg"))->DupGroup);
    EXPECT_NE(old->DupGroup, itemNamed(QStringLiteral("/Photos"), QStringLiteral("a.jpg"))->DupGroup);
    PFileItem copy = itemNamed(QStringLiteral("/Backup"), QStringLiteral("a copy.jpg"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Size, 10);
    EXPECT_EQ(copy->DupGroup, itemNamed(QStringLiteral("/Photos"), QStringLiteral("a.jpg"))->DupGroup);
    EXPECT_EQ(copy->MediaInfo, 4) << "the plug-in's answer; no library lookup for a store file";
    TScanEngineSummaryInfo summary;
    EngineGetSummaryInfo(summary);
    EXPECT_EQ(summary.DuplicateFiles, 2);
    EXPECT_EQ(summary.DuplicateSize, 30);
    EXPECT_EQ(summary.TotalFiles, 6) << "every file of the store was walked";
}

TEST_F(PluginScan, eachScanPreparesTheStoreOnce)
{
    // Preparing is where a cloud store lists the whole account: twice would double every scan.
    EXPECT_EQ(store->prepared, 1);
    scan();
    EXPECT_EQ(store->prepared, 2);
}

TEST_F(PluginScan, actionsThroughTheInterface_reachTheStore)
{
    // All four are looked up before the first action, because itemNamed searches by name and
    // folder and the actions change both in the store.
    PFileItem a = itemNamed(QStringLiteral("/Photos"), QStringLiteral("a.jpg"));
    PFileItem b = itemNamed(QStringLiteral("/Photos"), QStringLiteral("b.jpg"));
    PFileItem copy = itemNamed(QStringLiteral("/Backup"), QStringLiteral("a copy.jpg"));
    PFileItem old = itemNamed(QStringLiteral("/Backup/old"), QStringLiteral("b.jpg"));
    ASSERT_TRUE(a && b && copy && old);

    EXPECT_EQ(UniPluginGetIconOrThumbnail(a), QByteArray("thumbnail of a.jpg"));
    ASSERT_TRUE(UniPluginMoveFileToTrash(copy));
    EXPECT_EQ(store->namesIn(QStringLiteral("/Backup")),
              QStringList({QStringLiteral("a copy.jpg (trash)"), QStringLiteral("c.jpg")}));
    // The refused call must leave the file as it was: the restore that follows still finds it
    // through the same item.
    EXPECT_FALSE(UniPluginMoveFileToTrash(copy)) << "already in the trash";
    ASSERT_TRUE(UniPluginRestoreFileFromTrash(copy));
    EXPECT_EQ(store->namesIn(QStringLiteral("/Backup")),
              QStringList({QStringLiteral("a copy.jpg"), QStringLiteral("c.jpg")}));

    ASSERT_TRUE(UniPluginRenameFile(a, QStringLiteral("a_Duplicate_.jpg")));
    ASSERT_TRUE(UniPluginMoveFile(old, QStringLiteral("/Moved")));
    ASSERT_TRUE(DeletePluginItem(b));
    EXPECT_EQ(store->namesIn(QStringLiteral("/Photos")), QStringList{QStringLiteral("a_Duplicate_.jpg")});
    EXPECT_EQ(store->namesIn(QStringLiteral("/Moved")), QStringList{QStringLiteral("b.jpg")});
    EXPECT_TRUE(store->namesIn(QStringLiteral("/Backup/old")).isEmpty());
}

TEST_F(PluginScan, aSecondScanSeesWhatTheActionsChanged)
{
    ASSERT_TRUE(DeletePluginItem(itemNamed(QStringLiteral("/Backup/old"), QStringLiteral("b.jpg"))));
    // Emptying the list makes the count below come from the second scan alone. The A pair is
    // untouched and gives the 2 items.
    EngineClearResults();
    scan();
    EXPECT_EQ(EngineItemCount(), 2) << "b.jpg has no copy left";
}

} // namespace
