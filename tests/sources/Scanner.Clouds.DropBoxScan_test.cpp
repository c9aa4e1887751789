// A scan in mode 11 through the engine against the fake account over loopback HTTP, and the
// engine's plug-in calls acting on the account's files.
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/actions/kvnUndo.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "support/FakeDropbox.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>
#include <QTcpSocket>
#include <QTimer>

// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace dropbox_scan_test {

using namespace Scanner::Clouds::DropBox;

namespace {

// Wires a whole scan: a filled account, a scanner that already holds a token, the plug-in registry
// and an engine in mode 11. The registry and the current engine are global, so SetUp replaces
// whatever was there and TearDown clears both before the members are destroyed.
class DropboxScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        server.addFolder("/Photos");
        server.addFolder("/Backup");
        // Two pairs share a content hash. Together with the two files without a hash that makes
        // six files, of which a scan should list four.
        server.addFile("/Photos/a.jpg", "hash-a", 10);
        server.addFile("/Backup/a copy.jpg", "hash-a", 10);
        server.addFile("/Photos/b.jpg", "hash-b", 20);
        server.addFile("/Backup/b.jpg", "hash-b", 20);
        // Same size, no content hash: nothing says they are alike.
        server.addFile("/Photos/x.raw", "", 30);
        server.addFile("/Backup/y.raw", "", 30);
        scanner = std::make_shared<TScanner>(THosts{server.base(), server.base(), server.base()}, "app-key");
        // With a token in place the scan needs no browser sign-in.
        scanner->Rest().SetAuthCode(server.token);
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(scanner));
        engine = std::make_unique<TScanEngine>(11, TKvnCompareOptions{});
        // The Engine... functions below take no engine argument and work on the current one, so it
        // must be set before the include paths and masks.
        SetScanEngine(engine.get());
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/Dropbox/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
    }
    void TearDown() override
    {
        // The global pointer has to go first, because the engine itself is destroyed right after
        // with the fixture.
        SetScanEngine(nullptr);
        ClearScannerPlugins();
    }
    // The scan runs on its own after EngineBuildFileList, hence the wait. A failed ASSERT in here
    // leaves only this helper and not the test, so callers go on to check the scan error or the
    // items themselves.
    void scan()
    {
        scanner->Cleanup();
        EngineBuildFileList({soScanSubdirs});
        ASSERT_TRUE(engine->WaitForScanFinished(20'000));
    }
    // Folders are given as the virtual path in lower case without a closing slash, while names
    // keep the account's spelling. Null means that the item is not in the list, which tests also
    // use to prove that a file was left out.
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
    // Six files were found but the two .raw files form no group, so only the two pairs remain.
    ASSERT_EQ(EngineItemCount(), 4);
    PFileItem a = itemNamed("/Dropbox/photos", "a.jpg");
    PFileItem copy = itemNamed("/Dropbox/backup", "a copy.jpg");
    PFileItem b = itemNamed("/Dropbox/backup", "b.jpg");
    ASSERT_TRUE(a && copy && b);
    EXPECT_EQ(a->DupGroup, copy->DupGroup);
    EXPECT_NE(a->DupGroup, b->DupGroup);
    EXPECT_FALSE(itemNamed("/Dropbox/photos", "x.raw"));

    // The item's path "/Dropbox/backup/a copy.jpg" reaches the account as "/backup/a copy.jpg":
    // the source's own root is taken off.
    ASSERT_TRUE(UniPluginMoveFileToTrash(copy));
    EXPECT_EQ(server.trashed(), QStringList{"/backup/a copy.jpg"});
    ASSERT_TRUE(UniPluginRenameFile(a, "a kept.jpg"));
    EXPECT_TRUE(server.exists("/photos/a kept.jpg"));
    // Neither "/sorted" nor "/sorted/2024" was set up on the account, so the move has to work for
    // a target folder that is not there yet.
    ASSERT_TRUE(UniPluginMoveFile(b, "/Dropbox/sorted/2024/"));
    EXPECT_TRUE(server.exists("/sorted/2024/b.jpg"));
    EXPECT_FALSE(server.exists("/backup/b.jpg"));
}

TEST_F(DropboxScan, failedSignInEndsTheScanWithTheReason)
{
    // Both ways in are taken away: the token, and the application key that a new sign-in would
    // need. The scan must end with the reason before it sends anything.
    scanner->Rest().SetAuthCode({});
    scanner->Rest().AuthorizeParams()["ClientID"] = "";
    scan();
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_TRUE(engine->LastScanError().contains("no cloud credentials"))
        << engine->LastScanError().toStdString();
    EXPECT_TRUE(server.requests.isEmpty());
}

// A Stop while the account's listing stalls ends the scan within seconds as stopped: no error for
// the user and nothing listed, where the stalled connection would have held it for a minute.
TEST_F(DropboxScan, aStopDuringAStalledListingEndsTheScanAsStopped)
{
    kvntest::ScriptedHttpServer stalled(false);
    // Nothing is ever written back, so the listing hangs. Stop comes 200 ms after the request
    // arrives, while the scan is waiting for it. The abort after a minute limits the stall if Stop
    // has no effect. Both timers belong to the socket and die with it.
    stalled.onRequest = [](QTcpSocket* ASocket, const kvntest::HttpRequest&) {
        QTimer::singleShot(200, ASocket, [] { EngineStop(); });
        QTimer::singleShot(60000, ASocket, [ASocket] { ASocket->abort(); });
    };
    scanner = std::make_shared<TScanner>(THosts{stalled.base(), stalled.base(), stalled.base()}, "app-key");
    scanner->Rest().SetAuthCode(server.token);
    // The client's own limits are raised to 120 seconds, far above the 10 seconds allowed below,
    // so an end within that time can come only from Stop and not from a timeout.
    scanner->Rest().Limits().TimeoutMs = 120000;
    scanner->Rest().Limits().LowSpeedSeconds = 120;
    // The registry still holds the fixture's scanner, which talks to the answering account. It
    // must be cleared and filled again for the scan to use the stalled one.
    ClearScannerPlugins();
    ASSERT_TRUE(RegisterScannerPlugin(scanner));
    scanner->Cleanup();
    EngineBuildFileList({soScanSubdirs});
    const bool ended = engine->WaitForScanFinished(10'000);
    EXPECT_TRUE(ended) << "the scan still waited for the stalled listing";
    // After a failed check the scan may still be running on the engine and the stalled server. It
    // is waited for before both are destroyed.
    if (!ended) {
        ASSERT_TRUE(engine->WaitForScanFinished(120'000));
    }
    // Shows that the listing had really been asked for, so the Stop hit a waiting request and not
    // a scan that had yet to begin.
    EXPECT_FALSE(stalled.requests.isEmpty());
    EXPECT_TRUE(engine->WasStopped());
    EXPECT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    EXPECT_EQ(EngineItemCount(), 0);
}

// Moving and renaming in mode 11 go through the engine's action steps to the account.
class DropboxActions : public DropboxScan
{
protected:
    // The extra file is added before the scan. No other file has its hash, so it joins no group
    // and adds no item, yet it occupies its name on the account.
    void SetUp() override
    {
        DropboxScan::SetUp();
        server.addFile("/Photos/b old.jpg", "hash-c", 40); // in the way of one rename below
        scan();
        ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
        a = itemNamed("/Dropbox/photos", "a.jpg");
        copy = itemNamed("/Dropbox/backup", "a copy.jpg");
        b = itemNamed("/Dropbox/photos", "b.jpg");
        bCopy = itemNamed("/Dropbox/backup", "b.jpg");
        ASSERT_TRUE(a && copy && b && bCopy);
        copy->fSelected = true; // a stays unticked: the group's kept copy
    }

    // Lives in the fixture because each run books into it and the tests read it afterwards.
    TActionHistory history;
    PFileItem a = nullptr, copy = nullptr, b = nullptr, bCopy = nullptr;
};

TEST_F(DropboxActions, movesAndRenamesOnTheAccountAndBooksOneBatch)
{
    // All three actions share one run, which is why they end up in one batch with the same group
    // number.
    TActionRun run(*engine, history);
    // The target has no closing slash here but has one in the next call; both forms must lead to a
    // path with exactly one slash before the file name.
    EXPECT_TRUE(MoveItems(bCopy, run, "/Dropbox/sorted/2024", false));
    EXPECT_TRUE(MoveItems(b, run, "/Dropbox/kept/", true)); // keeps the folder below the root
    // "a copy.jpg" takes the name of its group's unticked file and becomes "a.jpg". It stays in
    // "/backup", so it does not collide with the original in "/photos".
    RenameItems(copy, run, "", true, false);                // as the kept copy, in its own folder
    // value(0) gives an empty result when the list is empty, so the message can be built in either
    // case.
    ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();

    EXPECT_TRUE(server.exists("/sorted/2024/b.jpg"));
    EXPECT_TRUE(server.exists("/kept/photos/b.jpg"));
    EXPECT_FALSE(server.exists("/photos/b.jpg"));
    EXPECT_TRUE(server.exists("/backup/a.jpg"));
    EXPECT_FALSE(server.exists("/backup/a copy.jpg"));
    EXPECT_TRUE(server.exists("/photos/a.jpg")) << "the kept copy is untouched";

    const struct
    {
        PFileItem item;
        TFileItemAction type;
        QString target;
    } booked[] = {
        {bCopy, faMove, "/Dropbox/sorted/2024/b.jpg"},
        {b, faMove, "/Dropbox/kept/photos/b.jpg"},
        {copy, faRename, "/Dropbox/backup/a.jpg"},
    };
    // Targets are booked as virtual paths with the "/Dropbox" root, unlike the account paths
    // checked above.
    for (const auto& c : booked) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_TRUE(c.item->fProcessed);
        EXPECT_EQ(c.item->ActionType(), c.type);
        EXPECT_EQ(c.item->ActionGroup(), 1);
        EXPECT_EQ(c.item->TargetPath(), c.target);
    }
    EXPECT_EQ(history.fActionNo, 1);
    // The kept file lent its name to the copy but was not acted on itself.
    EXPECT_FALSE(a->fProcessed);
}

TEST_F(DropboxActions, refusalOfTheAccountReachesTheReportAndLeavesTheItem)
{
    TActionRun run(*engine, history);
    // The addition goes between name and extension: "b.jpg" would become "b old.jpg", which SetUp
    // placed in the same folder.
    RenameItems(b, run, " old", false, false); // "/Photos/b old.jpg" exists on the account
    EXPECT_TRUE(MoveItems(a, run, "/Dropbox/backup", false));
    EXPECT_TRUE(server.exists("/backup/a.jpg"));
    // Results come in the order of the actions, so index 0 is the refused rename and index 1 the
    // move.
    ASSERT_EQ(run.Results.size(), 2);
    EXPECT_FALSE(run.Results[0].Done);
    EXPECT_TRUE(run.Results[0].Reason.contains("conflict")) << run.Results[0].Reason.toStdString();
    EXPECT_FALSE(b->fProcessed);
    EXPECT_TRUE(server.exists("/photos/b.jpg"));
    EXPECT_TRUE(server.exists("/photos/b old.jpg"));
    // The move after the refused rename still went through: one failure, one batch.
    EXPECT_EQ(run.Failed, 1);
    EXPECT_EQ(history.fActionNo, 1);
}

TEST_F(DropboxActions, undoOfAMoveSaysItCannotBringTheFileBack)
{
    TActionRun run(*engine, history);
    ASSERT_TRUE(MoveItems(bCopy, run, "/Dropbox/sorted", false));
    QStringList errors;
    // The undo is refused and adds one line that starts with the file's old path, so the user can
    // see which file stayed where it was moved.
    EXPECT_FALSE(UndoItem(*engine, bCopy, errors));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("/Dropbox/backup/b.jpg -> ")) << errors[0].toStdString();
    EXPECT_TRUE(server.exists("/sorted/b.jpg")) << "nothing on the account changed";
    EXPECT_FALSE(server.exists("/backup/b.jpg"));
}

} // namespace

} // namespace dropbox_scan_test
