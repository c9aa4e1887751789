// A scan in mode 11 through the engine against the fake account over loopback HTTP, and the
// engine's plug-in calls acting on the account's files.
#include "engine/kvnPluginRegistry.h"
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineControl.h"
#include "engine/kvnScanEngineForward.h"
#include "engine/kvnScanEngineInstance.h"
#include "engine/kvnScanEngineSetup.h"
#include "engine/kvnScanEngineViews.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "support/FakeDropbox.h"
#include "support/FakeMainWindow.h"

#include <gtest/gtest.h>

using namespace Scanner::Clouds::DropBox;

namespace {

class DropboxScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        server.addFolder("/Photos");
        server.addFolder("/Backup");
        server.addFile("/Photos/a.jpg", "hash-a", 10);
        server.addFile("/Backup/a copy.jpg", "hash-a", 10);
        server.addFile("/Photos/b.jpg", "hash-b", 20);
        server.addFile("/Backup/b.jpg", "hash-b", 20);
        // Same size, no content hash: nothing says they are alike.
        server.addFile("/Photos/x.raw", "", 30);
        server.addFile("/Backup/y.raw", "", 30);
        scanner = std::make_shared<TScanner>(THosts{server.base(), server.base(), server.base()}, "app-key");
        scanner->Rest().SetAuthCode(server.token);
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(scanner));
        engine = std::make_unique<TScanEngine>(11, TKvnCompareOptions{});
        SetScanEngine(engine.get());
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/Dropbox/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
    }
    void TearDown() override
    {
        SetScanEngine(nullptr);
        ClearScannerPlugins();
    }
    void scan()
    {
        scanner->Cleanup();
        EngineBuildFileList({soScanSubdirs});
        ASSERT_TRUE(engine->WaitForScanFinished(20'000));
    }
    PFileItem itemNamed(const QString& folder, const QString& name) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (EngineItem(i)->Name == name && EngineItem(i)->Path() == folder)
                return EngineItem(i);
        return nullptr;
    }

    kvntest::FakeMainWindow window;
    kvntest::FakeDropbox server;
    std::shared_ptr<TScanner> scanner;
    std::unique_ptr<TScanEngine> engine;
};

TEST_F(DropboxScan, groupsEqualContentHashesOnlyAndActsOnTheAccount)
{
    scan();
    ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    ASSERT_EQ(EngineItemCount(), 4);
    PFileItem a = itemNamed("/Dropbox/photos", "a.jpg");
    PFileItem copy = itemNamed("/Dropbox/backup", "a copy.jpg");
    PFileItem b = itemNamed("/Dropbox/backup", "b.jpg");
    ASSERT_TRUE(a && copy && b);
    EXPECT_EQ(a->DupGroup, copy->DupGroup);
    EXPECT_NE(a->DupGroup, b->DupGroup);
    EXPECT_FALSE(itemNamed("/Dropbox/photos", "x.raw"));

    ASSERT_TRUE(UniPluginMoveFileToTrash(copy));
    EXPECT_EQ(server.trashed(), QStringList{"/backup/a copy.jpg"});
    ASSERT_TRUE(UniPluginRenameFile(a, "a kept.jpg"));
    EXPECT_TRUE(server.exists("/photos/a kept.jpg"));
    ASSERT_TRUE(UniPluginMoveFile(b, "/Dropbox/sorted/2024/"));
    EXPECT_TRUE(server.exists("/sorted/2024/b.jpg"));
    EXPECT_FALSE(server.exists("/backup/b.jpg"));
}

TEST_F(DropboxScan, failedSignInEndsTheScanWithTheReason)
{
    scanner->Rest().SetAuthCode({});
    scanner->Rest().AuthorizeParams()["ClientID"] = "";
    scan();
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_TRUE(engine->LastScanError().contains("no cloud credentials"))
        << engine->LastScanError().toStdString();
    EXPECT_TRUE(server.requests.isEmpty());
}

} // namespace
