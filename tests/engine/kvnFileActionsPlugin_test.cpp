// Delete, recycle and undo of the items of a cloud store (mode 9) through its plug-in: the same
// path as the empty folders, with the store's own trash.
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/actions/kvnUndo.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/TestCloudPlugin.h"
#include "support/UndoLastBatch.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A store whose calls fail by throwing, as a careless plug-in might.
class ThrowingCloud : public kvntest::TestCloudPlugin
{
public:
    // Leaves by exception without writing the error text, so the words "connection reset" can
    // reach a result only if the caller takes them from the exception itself.
    bool MoveFileToTrash(const IVirtualFileRef&, QString&) override
    {
        throw std::runtime_error("connection reset");
    }

protected:
    bool DeleteVirtualFile(const IVirtualFileRef&, QString&) override { throw std::runtime_error("quota"); }
};

// Fixture with two equal entries in the store, /Photos/a.jpg and /Backup/a.jpg, same size and same
// hash text. SetUp lets the engine scan them through the plug-in, and the tests act on the one in
// /Backup.
class CloudActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings outlives the fixture, so the options are kept before mode 9 is set, and
        // TearDown puts them back.
        savedOptions = Settings.ScanOptions;
        Settings.AutoSaveDuplicateList = false;
        Settings.LogEvents = {};
        Settings.SetComparisonMode(9);
        // `throwing` is read here, so a derived fixture has to set it before it calls this SetUp.
        store = throwing ? std::make_shared<ThrowingCloud>() : std::make_shared<kvntest::TestCloudPlugin>();
        store->add(QStringLiteral("/Photos"), QStringLiteral("a.jpg"), 10, QStringLiteral("A"));
        store->add(QStringLiteral("/Backup"), QStringLiteral("a.jpg"), 10, QStringLiteral("A"));
        // Drops plug-ins left by other tests, so that the store is the one registered for this
        // scan.
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(store));
        engine = std::make_unique<TScanEngine>(9, TKvnCompareOptions{});
        // The Engine... functions below take no engine argument, so this one has to be set before
        // the first of them is called.
        SetScanEngine(engine.get());
        ASSERT_TRUE(EngineSetIncludeFilePaths({QStringLiteral("/")}));
        ASSERT_TRUE(EngineSetIncludeFileMasks(QStringLiteral("*")));
        EngineBuildFileList({soScanSubdirs});
        // The item count may be read only once the scan has ended; a scan that runs past the limit
        // stops the test here.
        ASSERT_TRUE(engine->WaitForScanFinished(10'000));
        ASSERT_EQ(EngineItemCount(), 2);
        // The scan's order is not relied on: the item is found by its folder.
        for (int i = 0; i < EngineItemCount(); ++i)
            if (EngineItem(i)->Path() == QStringLiteral("/Backup"))
                backup = EngineItem(i);
        ASSERT_TRUE(backup);
    }
    void TearDown() override
    {
        // The engine member is destroyed after TearDown, so the global pointer is cleared while
        // the engine still exists and never dangles.
        SetScanEngine(nullptr);
        ClearScannerPlugins();
        Settings.ScanOptions = savedOptions;
        Settings.SetComparisonMode(0);
    }

    TUndoOutcome undoLast()
    {
        return kvntest::undoLastBatch(*engine, history);
    }

    bool throwing = false;
    ScopedScriptedDialog dialog;
    kvntest::FakeMainWindow window;
    std::shared_ptr<kvntest::TestCloudPlugin> store;
    std::unique_ptr<TScanEngine> engine;
    // Not owned here: it points to an item of the engine's list and is valid as long as that item
    // is.
    PFileItem backup = nullptr;
    TActionHistory history;
    TKvnScanOptions savedOptions;
};

TEST_F(CloudActions, recycleGoesToTheStoresTrash_andUndoBringsItBack)
{
    TActionRun run(*engine, history);
    // The last argument chooses between the trash (false) and permanent deletion (true).
    ASSERT_TRUE(DeleteItems(backup, run, false, false));
    EXPECT_TRUE(backup->fProcessed);
    // The store shows a trashed file under a changed name in the same folder. One name in the list
    // means the file was renamed, not copied.
    EXPECT_EQ(store->namesIn(QStringLiteral("/Backup")), QStringList{QStringLiteral("a.jpg (trash)")});
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 1) << outcome.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(backup->fProcessed);
    EXPECT_EQ(store->namesIn(QStringLiteral("/Backup")), QStringList{QStringLiteral("a.jpg")});
}

TEST_F(CloudActions, permanentDeleteAsksTheStore_andAnUndoTheStoreCannotDoIsReported)
{
    TActionRun run(*engine, history);
    ASSERT_TRUE(DeleteItems(backup, run, false, true));
    EXPECT_TRUE(store->namesIn(QStringLiteral("/Backup")).isEmpty());
    EXPECT_TRUE(backup->fProcessed);

    // The store keeps no copy of a deleted file: undo says so and the item stays processed.
    const TUndoOutcome outcome = undoLast();
    EXPECT_EQ(outcome.Restored, 0);
    EXPECT_TRUE(backup->fProcessed);
    ASSERT_EQ(outcome.Errors.size(), 1);
    EXPECT_TRUE(
        outcome.Errors[0].startsWith(QStringLiteral("/Backup/a.jpg -> Cannot write to destination file")))
        << outcome.Errors[0].toStdString();
}

// Moving and renaming act on the store: the item is booked with its new place, and its undo
// reports that the store's file cannot be brought back, without touching the store.
TEST_F(CloudActions, moveAndRenameActOnTheStore)
{
    TActionRun run(*engine, history);
    // The folder does not exist in the store beforehand. With the last argument false the file
    // lands directly in it, without its old folder /Backup.
    ASSERT_TRUE(MoveItems(backup, run, QStringLiteral("/Elsewhere/Deep"), false));
    EXPECT_TRUE(store->namesIn(QStringLiteral("/Backup")).isEmpty());
    EXPECT_EQ(store->namesIn(QStringLiteral("/Elsewhere/Deep")), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(backup->TargetPath(), QStringLiteral("/Elsewhere/Deep/a.jpg"));
    EXPECT_EQ(backup->ActionType(), faMove);

    // SetUp asserted exactly two items, so the one that is not `backup` is the photo.
    PFileItem photo = EngineItem(0) == backup ? EngineItem(1) : EngineItem(0);
    RenameItems(photo, run, QStringLiteral("_x_"), false, true);
    ASSERT_EQ(run.Failed, 0);
    EXPECT_EQ(store->namesIn(QStringLiteral("/Photos")), QStringList{QStringLiteral("_x_a.jpg")});
    EXPECT_EQ(photo->TargetPath(), QStringLiteral("/Photos/_x_a.jpg"));
    // Move and rename went through the same run, so they share one batch number.
    EXPECT_EQ(history.fActionNo, 1);

    QStringList errors;
    // Undoes this single item instead of the whole batch, so the one error counted below belongs
    // to the photo and not to the moved file.
    EXPECT_FALSE(UndoItem(*engine, photo, errors));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(store->namesIn(QStringLiteral("/Photos")), QStringList{QStringLiteral("_x_a.jpg")});
}

class ThrowingCloudActions : public CloudActions
{
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which picks the store by this flag.
        throwing = true;
        CloudActions::SetUp();
    }
};

// What a plug-in throws ends as that item's failure with the plug-in's words; the batch goes on.
TEST_F(ThrowingCloudActions, aThrowingPluginFailsTheItemAndNothingEscapes)
{
    TActionRun run(*engine, history);
    // The same item can be tried twice because a failure leaves it unprocessed. The first call
    // ends in MoveFileToTrash, the second in DeleteVirtualFile, hence the two different texts
    // below.
    EXPECT_FALSE(DeleteItems(backup, run, false, false));
    EXPECT_FALSE(DeleteItems(backup, run, false, true));
    ASSERT_EQ(run.Results.size(), 2);
    EXPECT_TRUE(run.Results[0].Reason.contains(QStringLiteral("connection reset")))
        << run.Results[0].Reason.toStdString();
    EXPECT_TRUE(run.Results[1].Reason.contains(QStringLiteral("quota")))
        << run.Results[1].Reason.toStdString();
    EXPECT_FALSE(backup->fProcessed);
    EXPECT_EQ(history.fActionNo, 0) << "nothing was booked";
}

} // namespace
