// What a result's duplicates and its ticked items take up when a file has several names: each
// file counts once, and a name that stays keeps its file.
#include "engine/results/kvnSpaceFreed.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

struct ItemSpec
{
    const char* name;
    quint32 group;
    qint64 size;
    quint64 inode; // 0: unknown
    bool ticked = false;
    bool processed = false;
};

class SpaceFreed : public ::testing::Test
{
protected:
    PFileItem add(TFileItemList& list, const ItemSpec& spec)
    {
        auto item =
            kvntest::MakeItem(QStringLiteral("/data"), QLatin1String(spec.name), spec.size, spec.group);
        item->Inode = spec.inode;
        item->SetDevice(spec.inode ? 42 : 0);
        PFileItem raw = item.get();
        list.Append(std::move(item));
        TFileItem::SetSelected(raw, spec.ticked);
        TFileItem::SetProcessed(raw, spec.processed);
        return raw;
    }
    void fill(std::initializer_list<ItemSpec> specs)
    {
        for (const ItemSpec& spec : specs)
            add(files, spec);
    }
    TFileItemList files;
    TFileItemList hidden;
};

TEST_F(SpaceFreed, duplicatesCountEachFileOnceAndNoneThatIsTheOriginalItself)
{
    fill({{"a", 1, 100, 1},
          {"a-link", 1, 100, 1}, // another name of the original: frees nothing
          {"b", 1, 100, 2},
          {"b-link", 1, 100, 2}, // a second name of a copy: one file
          {"c", 1, 100, 0},
          {"d", 1, 100, 0}, // inodes unknown: each counts
          {"e", 2, 7, 3},
          {"f", 2, 7, 4, false, true}, // processed: no longer a duplicate
          {"lone", 0, 5, 5}});
    const TDuplicateSummary s = SummarizeDuplicates(files);
    EXPECT_EQ(s.Originals, 2);
    EXPECT_EQ(s.OriginalSize, 107);
    EXPECT_EQ(s.Duplicates, 5);
    EXPECT_EQ(s.DuplicateSize, 300);
}

TEST_F(SpaceFreed, aProcessedOriginalHandsItsPlaceToTheNextItem)
{
    fill({{"a", 1, 100, 1, true, true}, {"b", 1, 100, 2}, {"c", 1, 100, 2}});
    const TDuplicateSummary s = SummarizeDuplicates(files);
    EXPECT_EQ(s.Originals, 1);
    EXPECT_EQ(s.Duplicates, 1);
    EXPECT_EQ(s.DuplicateSize, 0) << "c is the same file as b, the new original";
}

TEST_F(SpaceFreed, theOriginalIsTheItemTheActionsKeepAndTheTickedCopiesTakeUpWhatTheyFree)
{
    // Songs of one group differ in size: the figure depends on which copy stays. Group 1 keeps
    // its second item, the only one not ticked; group 2 has all ticked and keeps its first.
    fill({{"song.mp3", 1, 300, 1, true},
          {"song.flac", 1, 100, 2},
          {"song.ogg", 1, 200, 3, true},
          {"b.mp3", 2, 40, 4, true},
          {"b.ogg", 2, 50, 5, true}});
    const TDuplicateSummary s = SummarizeDuplicates(files);
    EXPECT_EQ(s.Originals, 2);
    EXPECT_EQ(s.OriginalSize, 100 + 40);
    EXPECT_EQ(s.Duplicates, 3);
    EXPECT_EQ(s.DuplicateSize, 300 + 200 + 50);
    // With every copy but the kept one ticked, the two figures agree.
    TFileItem::SetSelected(files[4], false);
    TFileItem::SetSelected(files[3], true);
    const TDuplicateSummary again = SummarizeDuplicates(files);
    EXPECT_EQ(again.DuplicateSize, 300 + 200 + 40);
    EXPECT_EQ(again.DuplicateSize, SummarizeTicked(files).SpaceFreed);
}

TEST_F(SpaceFreed, distinctFilesWhoseInodeNumbersAgreeInTheirLowBitsEachCount)
{
    // Inode numbers powers of two apart agree in all their low bits, as a table of files by
    // those bits sees them: still as many files, and a second name among them still one.
    fill({{"keep", 1, 1000, 1}});
    qint64 expected = 0;
    for (int shift = 6; shift <= 24; ++shift) {
        add(files, {"copy", 1, shift, 1 + (quint64(1) << shift), true});
        expected += shift;
    }
    add(files, {"copy-link", 1, 6, 1 + 64, true}); // a second name of the first copy
    add(files, {"keep-link", 1, 1000, 1, true});  // the original's own file
    const TDuplicateSummary s = SummarizeDuplicates(files);
    EXPECT_EQ(s.Originals, 1);
    EXPECT_EQ(s.Duplicates, 19 + 2);
    EXPECT_EQ(s.DuplicateSize, expected);
    EXPECT_EQ(s.DuplicateSize, SummarizeTicked(files).SpaceFreed) << "every copy is ticked";
}

TEST_F(SpaceFreed, aFileWithCopiesInSeveralGroupsCountsOnceAndOnItsOwnDevice)
{
    // The same inode number on another device is another file.
    const auto onOtherDevice = [this](const ItemSpec& spec) { add(files, spec)->SetDevice(43); };
    fill({{"a", 1, 100, 1}, {"e", 2, 10, 5}, {"x", 1, 10, 7}});
    onOtherDevice({"w", 2, 10, 7}); // between x and y in the list
    fill({{"z", 2, 100, 1}, // another name of the original a, met in another group: frees nothing
          {"u", 1, 3, 0},   // inode unknown: counts
          {"y", 2, 10, 7},  // x's file again, from the other group: counted with x
          {"v", 2, 10, 6}});
    onOtherDevice({"b", 1, 100, 1}); // a's inode number, not a's file
    const TDuplicateSummary s = SummarizeDuplicates(files);
    EXPECT_EQ(s.Originals, 2);
    EXPECT_EQ(s.OriginalSize, 110);
    EXPECT_EQ(s.Duplicates, 7);
    EXPECT_EQ(s.DuplicateSize, 10 + 10 + 3 + 10 + 100) << "x (and y), w, u, v, b";
}

struct TickedCase
{
    const char* name;
    std::vector<ItemSpec> items;
    std::vector<ItemSpec> hiddenItems;
    int count;
    qint64 freed;
    int differ;
};

class SpaceFreedTicked : public SpaceFreed, public ::testing::WithParamInterface<TickedCase>
{
};

TEST_P(SpaceFreedTicked, countsWhatDeletingTheTickedItemsGivesBack)
{
    for (const ItemSpec& spec : GetParam().items)
        add(files, spec);
    for (const ItemSpec& spec : GetParam().hiddenItems)
        add(hidden, spec);
    const TTickedSummary s = SummarizeTicked(files, {&hidden});
    EXPECT_EQ(s.Count, GetParam().count);
    EXPECT_EQ(s.SpaceFreed, GetParam().freed);
    EXPECT_EQ(s.DifferFromKept, GetParam().differ);
}

INSTANTIATE_TEST_SUITE_P(
    SpaceFreed, SpaceFreedTicked,
    ::testing::Values(
        TickedCase{
            "plainCopies", {{"a", 1, 10, 1}, {"b", 1, 10, 2, true}, {"c", 1, 10, 3, true}}, {}, 2, 20, 0},
        TickedCase{"linkOfTheKeptFile",
                   {{"a", 1, 10, 1}, {"a2", 1, 10, 1, true}, {"c", 1, 10, 3, true}},
                   {},
                   2,
                   10,
                   0},
        TickedCase{"twoTickedNamesOfOneFile",
                   {{"a", 1, 10, 1}, {"b", 1, 10, 2, true}, {"b2", 1, 10, 2, true}},
                   {},
                   2,
                   10,
                   0},
        TickedCase{"fileKeptByANameInAnotherGroup",
                   {{"a", 1, 10, 1}, {"b", 1, 10, 2, true}, {"x", 2, 10, 2}, {"y", 2, 10, 4, true}},
                   {},
                   2,
                   10,
                   0},
        TickedCase{
            "fileKeptByAHiddenName", {{"a", 1, 10, 1}, {"b", 1, 10, 2, true}}, {{"b2", 1, 10, 2}}, 1, 0, 0},
        TickedCase{"deletedNameKeepsNothing",
                   {{"a", 1, 10, 1}, {"b", 1, 10, 2, true}, {"b2", 1, 10, 2, false, true}},
                   {},
                   1,
                   10,
                   0},
        TickedCase{"unknownInodesCountEach",
                   {{"a", 1, 10, 0}, {"b", 1, 10, 0, true}, {"c", 1, 10, 0, true}},
                   {},
                   2,
                   20,
                   0},
        // By name only: the same name with other contents.
        TickedCase{"sizesDifferFromTheKeptFile",
                   {{"k", 1, 12, 1}, {"s", 1, 12, 2, true}, {"m", 1, 55, 3, true}, {"l", 1, 91, 4, true}},
                   {},
                   3,
                   158,
                   2},
        TickedCase{"aGroupWithEveryItemTickedHasNoKeptFile",
                   {{"k", 1, 12, 1, true}, {"m", 1, 55, 2, true}},
                   {},
                   2,
                   67,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpaceFreed, givenItemsAloneLeaveTheOtherTickedItemsInPlace)
{
    fill({{"a", 1, 10, 1}, {"b", 1, 10, 2, true}, {"b2", 1, 10, 2, true}, {"c", 1, 30, 3, true}});
    const TTickedSummary one = SummarizeTickedItems(files, {files[1]});
    EXPECT_EQ(one.Count, 1);
    EXPECT_EQ(one.SpaceFreed, 0) << "b2, ticked but not acted on now, keeps the file";
    const TTickedSummary two = SummarizeTickedItems(files, {files[1], files[2], files[3]});
    EXPECT_EQ(two.SpaceFreed, 40);
    EXPECT_EQ(two.DifferFromKept, 1);
}

TEST_F(SpaceFreed, linkPartnerIsAnotherNameOfTheFileInTheSameGroup)
{
    fill({{"a", 1, 10, 1},
          {"b", 1, 10, 2},
          {"a2", 1, 10, 1},
          {"x", 2, 10, 2},
          {"u", 1, 10, 0},
          {"v", 1, 10, 0}});
    EXPECT_EQ(LinkPartnerInGroup(files, files[2]), files[0]);
    EXPECT_EQ(LinkPartnerInGroup(files, files[0]), files[2]);
    EXPECT_EQ(LinkPartnerInGroup(files, files[1]), nullptr) << "its other name is in another group";
    EXPECT_EQ(LinkPartnerInGroup(files, files[4]), nullptr) << "unknown inodes are never the same file";
}

} // namespace
