// Items an action failed on because their file went away after the scan: which are taken for
// gone, and what marking them changes.
#include "engine/results/kvnVanishedItems.h"
#include "engine/scan/kvnScanEngine.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(VanishedItems, aNameGoneOrAFolderInItsPlaceIsGone_aFileOrALinkStillThereIsNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kvntest::TreeBuilder tree(dir.path());
    tree.file("here.bin").file("replaced/file.bin").file("notafolder");
    ASSERT_TRUE(QDir(tree.root()).mkpath("nowafolder"));
    ASSERT_TRUE(QFile::link(tree.path("missing-target"), tree.path("dangling")));
    struct
    {
        const char* rel;
        bool gone;
    } cases[] = {
        {"here.bin", false},           {"never-there.bin", true},
        {"nowafolder", true},          // a folder took the file's name
        {"notafolder/file.bin", true}, // a file took the folder's name
        {"dangling", false},           // a name is still there: not taken for gone
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemFileGone(tree.path(c.rel)), c.gone) << c.rel;
}

class MarkVanished : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tree.file("keep.bin", 10, 'k').file("there.bin", 10, 'k');
        for (const char* name : {"keep.bin", "there.bin", "gone.bin", "gone-too.bin"}) {
            auto item = kvntest::MakeItem(tree.root(), QString::fromLatin1(name), 10, 1);
            PFileItem raw = item.get();
            engine.Files().Append(std::move(item));
            TFileItem::SetSelected(raw, QLatin1String(name) != QLatin1String("keep.bin"));
        }
    }
    PFileItem item(int i) const { return engine.Files()[i]; }
    QString path(const char* name) const { return tree.path(name); }

    QTemporaryDir dir;
    kvntest::TreeBuilder tree{dir.path()};
    TScanEngine engine{0, {}};
};

TEST_F(MarkVanished, onlyFailedItemsWhoseFileIsGone_leaveTheTicksAndTheTotals)
{
    engine.RecalcSummary();
    ASSERT_EQ(engine.SummaryInfo().DuplicateFiles, 3);
    // "gone-too.bin" is gone as well, but the action did not fail on it (it never tried it).
    const int marked = MarkVanishedItems(engine, {path("there.bin"), path("gone.bin")});
    EXPECT_EQ(marked, 1);
    EXPECT_FALSE(item(1)->fProcessed) << "its file is still there";
    EXPECT_TRUE(item(1)->fSelected);
    EXPECT_TRUE(item(2)->fProcessed);
    EXPECT_FALSE(item(2)->fSelected);
    EXPECT_EQ(item(2)->ActionGroup(), 0) << "no batch: undo passes it over";
    EXPECT_FALSE(item(3)->fProcessed);
    engine.RecalcSummary();
    EXPECT_EQ(engine.SummaryInfo().DuplicateFiles, 2);
}

TEST_F(MarkVanished, inAModeOfAScannerPlugInNothingIsALocalFile)
{
    TScanEngine cloud(14, {});
    auto remote = kvntest::MakeItem(QStringLiteral("/Apps/Sync"), QStringLiteral("gone.bin"), 10, 1);
    PFileItem raw = remote.get();
    cloud.Files().Append(std::move(remote));
    TFileItem::SetSelected(raw, true);
    EXPECT_EQ(MarkVanishedItems(cloud, {QStringLiteral("/Apps/Sync/gone.bin")}), 0);
    EXPECT_FALSE(raw->fProcessed);
    EXPECT_TRUE(raw->fSelected);
}

} // namespace
