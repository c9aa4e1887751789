// A scan in mode 9 through the engine against the fake drive over loopback HTTP, and the engine's
// action steps acting on the drive's files.
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/actions/kvnUndo.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"
#include "support/FakeGoogleDrive.h"
#include "support/FakeMainWindow.h"

#include <gtest/gtest.h>

// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace google_drive_scan_test {

using namespace Scanner::Clouds::GoogleDrive;

namespace {

// Runs the real engine with the drive source as its registered plugin. Each test starts from its
// own fake drive, scans it, and then looks items up by folder and name to act on them.
class GoogleDriveScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.AutoSaveDuplicateList = false;
        // Copied before the first change to the options, because TearDown puts this copy back.
        savedOptions = Settings.ScanOptions;
        Settings.ScanOptions.set(soRemoveEmpty, false);
        photos = server.addFolder("Photos");
        backup = server.addFolder("Backup");
        old = server.addFolder("Old", backup);
        // Two pairs share a checksum: md5-a in Photos and Backup, md5-b in Photos and Backup/Old.
        // These four files are the ones a scan should list.
        server.addFile("a.jpg", photos, "md5-a", 10);
        server.addFile("a copy.jpg", backup, "md5-a", 10);
        server.addFile("b.jpg", photos, "md5-b", 20);
        server.addFile("b.jpg", old, "md5-b", 20);
        // Equal size, no checksum, and native documents: nothing says they are alike.
        server.addFile("x.raw", photos, "", 30);
        server.addFile("y.raw", backup, "", 30);
        server.addFile("Deck", photos, "", 0, "application/vnd.google-apps.presentation");
        server.addFile("Deck", backup, "", 0, "application/vnd.google-apps.presentation");
        // All three hosts point at the one fake server, so every kind of request ends up there.
        scanner =
            std::make_shared<TScanner>(THosts{server.base(), server.base(), server.base()}, "client-id");
        scanner->Rest().SetAuthCode(server.token);
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(scanner));
        engine = std::make_unique<TScanEngine>(9, TKvnCompareOptions{});
        // The Engine calls below take no engine argument, so the current engine has to be set
        // before them.
        SetScanEngine(engine.get());
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/My Drive/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
    }
    // The fixture's members are destroyed only after this, so the global engine pointer is cleared
    // while the engine still exists.
    void TearDown() override
    {
        SetScanEngine(nullptr);
        ClearScannerPlugins();
        Settings.ScanOptions = savedOptions;
    }
    // A failed ASSERT in here leaves only this helper and the test goes on, which is one more
    // reason for the tests to assert their items before using them. The wait ends after 20 seconds
    // at the latest.
    void scan()
    {
        scanner->Cleanup();
        EngineBuildFileList({soScanSubdirs});
        ASSERT_TRUE(engine->WaitForScanFinished(20'000));
        ASSERT_TRUE(engine->LastScanError().isEmpty()) << engine->LastScanError().toStdString();
    }
    // The name alone would not do, since b.jpg exists in two folders. The folder is given without
    // a closing slash, and null comes back when nothing matches.
    PFileItem itemNamed(const QString& folder, const QString& name) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (EngineItem(i)->Name == name && EngineItem(i)->Path() == folder)
                return EngineItem(i);
        return nullptr;
    }
    // Searches the drive as it stands now and compares only the first parent. A file that was
    // renamed, moved or deleted is no longer found under its old title and folder, and the result
    // is then an empty id.
    QString idOf(const QString& title, const QString& parent) const
    {
        for (const auto& [id, item] : server.items)
            if (item.title == title && item.parents.value(0) == parent)
                return id;
        return {};
    }

    TKvnScanOptions savedOptions;
    kvntest::FakeMainWindow window;
    // Members are destroyed in reverse order, so the server declared here outlives the scanner and
    // the engine that talk to it.
    kvntest::FakeGoogleDrive server;
    QString photos, backup, old;
    std::shared_ptr<TScanner> scanner;
    std::unique_ptr<TScanEngine> engine;
};

TEST_F(GoogleDriveScan, groupsEqualChecksumsOnly)
{
    scan();
    // Eight files are on the drive; the two .raw files and the two presentations drop out, which
    // leaves four.
    ASSERT_EQ(EngineItemCount(), 4);
    const PFileItem a = itemNamed("/My Drive/Photos", "a.jpg");
    const PFileItem copy = itemNamed("/My Drive/Backup", "a copy.jpg");
    const PFileItem b = itemNamed("/My Drive/Photos", "b.jpg");
    const PFileItem bOld = itemNamed("/My Drive/Backup/Old", "b.jpg");
    ASSERT_TRUE(a && copy && b && bOld);
    EXPECT_EQ(a->DupGroup, copy->DupGroup);
    EXPECT_EQ(b->DupGroup, bOld->DupGroup);
    EXPECT_NE(a->DupGroup, b->DupGroup);
    EXPECT_EQ(a->Size, 10);
}

TEST_F(GoogleDriveScan, actionStepsTrashDeleteRenameAndMoveOnTheDrive)
{
    scan();
    const PFileItem copy = itemNamed("/My Drive/Backup", "a copy.jpg");
    const PFileItem a = itemNamed("/My Drive/Photos", "a.jpg");
    const PFileItem b = itemNamed("/My Drive/Photos", "b.jpg");
    const PFileItem bOld = itemNamed("/My Drive/Backup/Old", "b.jpg");
    ASSERT_TRUE(copy && a && b && bOld);
    // The ids are taken before the steps run, because the steps change the titles, parents and
    // entries that idOf searches by.
    const QString copyId = idOf("a copy.jpg", backup), bOldId = idOf("b.jpg", old);
    const QString aId = idOf("a.jpg", photos), bId = idOf("b.jpg", photos);
    TActionHistory history;
    TActionRun run(*engine, history);
    // The last argument decides how the file goes: false puts it in the drive's trash, true in the
    // next call deletes it for good.
    EXPECT_TRUE(DeleteItems(copy, run, false, false));
    EXPECT_TRUE(DeleteItems(bOld, run, false, true));
    // The added text goes between name and extension, so a.jpg becomes "a kept.jpg". The result is
    // not looked at here; a failure shows in run.Failed below.
    RenameItems(a, run, " kept", false, false);
    // There is no Sorted folder on the drive yet, so the move has to make it.
    EXPECT_TRUE(MoveItems(b, run, "/My Drive/Sorted", false));
    ASSERT_EQ(run.Failed, 0) << run.Results.value(0).Reason.toStdString();
    EXPECT_TRUE(server.isTrashed(copyId));
    EXPECT_FALSE(server.exists(bOldId));
    EXPECT_EQ(server.item(aId).title, "a kept.jpg");
    // One parent means that the file was taken out of Photos and not merely added to Sorted.
    ASSERT_EQ(server.item(bId).parents.size(), 1);
    EXPECT_EQ(server.item(server.item(bId).parents[0]).title, "Sorted");
    EXPECT_FALSE(server.isTrashed(old)) << "empty folders stay without the option";
}

TEST_F(GoogleDriveScan, theLastFileOfAFolderTakesTheFolderWithItWhenAsked)
{
    // SetUp switched this off, so it is turned on here before the scan and the deletions.
    Settings.ScanOptions.set(soRemoveEmpty, true);
    scan();
    const PFileItem bOld = itemNamed("/My Drive/Backup/Old", "b.jpg");
    const PFileItem copy = itemNamed("/My Drive/Backup", "a copy.jpg");
    ASSERT_TRUE(bOld && copy);
    TActionHistory history;
    TActionRun run(*engine, history);
    // b.jpg is the only file in Old, so trashing it empties that folder. Trashing the copy next
    // leaves files in Backup, so that folder has to stay.
    EXPECT_TRUE(DeleteItems(bOld, run, false, false));
    EXPECT_TRUE(DeleteItems(copy, run, false, false));
    EXPECT_TRUE(server.isTrashed(old));
    // "Backup" still holds y.raw and a presentation the scan never listed.
    EXPECT_FALSE(server.isTrashed(backup));
}

TEST_F(GoogleDriveScan, undoOfATrashBringsTheFileBackFromTheDrivesTrash)
{
    scan();
    const PFileItem copy = itemNamed("/My Drive/Backup", "a copy.jpg");
    ASSERT_TRUE(copy);
    TActionHistory history;
    TActionRun run(*engine, history);
    ASSERT_TRUE(DeleteItems(copy, run, false, false));
    // The lookup still works after the deletion because a trashed file keeps its entry, title and
    // parent on the fake drive.
    const QString id = idOf("a copy.jpg", backup);
    ASSERT_TRUE(server.isTrashed(id));
    QStringList errors;
    EXPECT_TRUE(UndoItem(*engine, copy, errors)) << errors.join(", ").toStdString();
    EXPECT_FALSE(server.isTrashed(id));
    EXPECT_TRUE(server.exists(id));
}

} // namespace

} // namespace google_drive_scan_test
