/*
 * Builds result lists in memory and checks what the engine then does with them, without running a
 * scan. Items are appended straight to the visible list; filters move them to one of two hidden
 * lists, by category or by search, and back. Cleaning counts groups over the hidden lists too,
 * while sorting numbers the visible rows for shading. Ticks and the processed mark set on the
 * items decide which copy a group keeps, and the summary and status figures follow from that.
 */
#include "core/kvnUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "support/TreeBuilder.h"

#include <cctype>
#include <gtest/gtest.h>

using kvntest::MakeItem;

namespace {

QStringList names(const TFileItemList& list)
{
    QStringList out;
    for (PFileItem item : list)
        out << item->Name;
    return out;
}

// An engine whose visible list holds the given items, in this order.
struct Row
{
    const char* folder;
    const char* name;
    qint64 size;
    quint32 group;
};

void fill(TScanEngine& engine, std::initializer_list<Row> rows)
{
    for (const Row& r : rows) {
        auto item = MakeItem(QString::fromUtf8(r.folder), QString::fromUtf8(r.name), r.size, r.group);
        item->Category = TScanEngine::DetectCategory(item->Name);
        engine.Files().Append(std::move(item));
    }
}

TEST(ItemList, removeAndMoveKeepTheOrderOfALastToFirstWalk)
{
    TFileItemList source, target;
    for (const char* n : {"a", "b", "c", "d", "e"})
        source.Append(MakeItem(QStringLiteral("/f"), QString::fromLatin1(n), 1, 0));
    target.Append(MakeItem(QStringLiteral("/f"), QStringLiteral("t"), 1, 0));
    const auto isBOrD = [](PFileItem i) { return i->Name == QLatin1String("b") || i->Name == QLatin1String("d"); };
    // The walk goes from e down to a, so taking an item out shifts only items already visited. It
    // reaches d before b, and both are added behind the t that target already held.
    EXPECT_EQ(source.MoveIfTo(target, isBOrD), 2);
    EXPECT_EQ(names(source), (QStringList{"a", "c", "e"}));
    EXPECT_EQ(names(target), (QStringList{"t", "d", "b"})) << "moved items arrive from last to first";
    EXPECT_EQ(source.RemoveIf([](PFileItem i) { return i->Name == QLatin1String("c"); }), 1);
    EXPECT_EQ(names(source), (QStringList{"a", "e"}));
}

TEST(CleanResolved, groupLeftAloneAfterProcessingGoesToo)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "one", 10, 1}, {"/b", "one", 10, 1}, {"/c", "one", 10, 1},
                  {"/a", "two", 5, 2}, {"/b", "two", 5, 2}});
    // Two of the three "one" items are done with, which leaves /c alone. A group of one has no
    // duplicate left to decide on, so it goes in the same pass; the "two" pair gives the new
    // summary, one original and one duplicate of 5 bytes.
    TFileItem::SetProcessed(engine.Files()[0], true);
    TFileItem::SetProcessed(engine.Files()[1], true);
    engine.CleanResolved();
    EXPECT_EQ(names(engine.Files()), (QStringList{"two", "two"}));
    EXPECT_EQ(engine.SummaryInfo().OriginalFiles, 1);
    EXPECT_EQ(engine.SummaryInfo().DuplicateFiles, 1);
    EXPECT_EQ(engine.SummaryInfo().DuplicateSize, 5);
    EXPECT_FALSE(engine.Cleanup());
}

TEST(CleanResolved, nothingProcessed_leavesListAndSummary)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "one", 10, 1}, {"/b", "one", 10, 1}, {"/a", "lone", 3, 2}});
    // A marker that a recount would overwrite: this list has one duplicate, not 42. It survives,
    // and so does "lone", because without a processed item CleanResolved neither counts again nor
    // drops groups of one.
    engine.MutableSummaryInfo().DuplicateFiles = 42;
    engine.CleanResolved();
    EXPECT_EQ(engine.ItemCount(), 3);
    EXPECT_EQ(engine.SummaryInfo().DuplicateFiles, 42);
}

TEST(CleanResolved, countsGroupsOverTheHiddenListsToo)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "x.mp3", 1, 1}, {"/b", "x.mp3", 1, 1}, {"/c", "x.txt", 1, 1}});
    engine.SetCategoryFilter(fcMusic, false);
    ASSERT_EQ(engine.FilesHiddenByCategory().Count(), 1);
    // Group 1 then has one visible mp3 and one hidden txt. Counted over the visible list alone it
    // would look like a group of one and be dropped.
    TFileItem::SetProcessed(engine.Files()[0], true);
    engine.CleanResolved();
    EXPECT_EQ(engine.RealItemCount(), 2) << "the hidden member keeps the group alive";
}

TEST(ClearResults, emptiesEveryListAndResetsSortMemory)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "x.mp3", 1, 1}, {"/b", "y.txt", 1, 1}});
    engine.SetCategoryFilter(fcMusic, false);
    engine.SetLastSort(3, soDesc, 9);
    engine.MutableSummaryInfo().TotalFiles = 7;
    engine.ClearResults();
    EXPECT_EQ(engine.RealItemCount(), 0);
    EXPECT_EQ(engine.LastSortColumn(), -1);
    EXPECT_EQ(engine.LastSortOrder(), soAsc);
    EXPECT_EQ(engine.SummaryInfo().TotalFiles, 0);
}

TEST(RemoveResults, byExtensionIgnoresLetterCase)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "a.JPG", 1, 1}, {"/a", "b.txt", 1, 1}, {"/b", "c.jpg", 1, 2}, {"/b", "d.jpgx", 1, 2}});
    // Row 2 is c.jpg and only supplies the extension. a.JPG goes with it, while d.jpgx stays,
    // since the whole extension has to match and not just its start.
    engine.RemoveByExtension(2);
    EXPECT_EQ(names(engine.Files()), (QStringList{"b.txt", "d.jpgx"}));
}

TEST(RemoveResults, byFolderIsExact_subFolderComparesWholeComponents)
{
    const auto build = [](TScanEngine& engine) {
        fill(engine, {{"/d/a", "1", 1, 1}, {"/d/a/sub", "2", 1, 1}, {"/d/ab", "3", 1, 1},
                      {"/d/A", "4", 1, 1}, {"/d/a", "5", 1, 1}});
    };
    TScanEngine exact(0, {});
    build(exact);
    // Row 0 gives the folder /d/a. Letter case counts, so /d/A stays, and so does the sub-folder
    // item, which only RemoveByFolderSub below takes.
    exact.RemoveByFolder(0);
    EXPECT_EQ(names(exact.Files()), (QStringList{"2", "3", "4"}));
    TScanEngine below(0, {});
    build(below);
    // A plain prefix test on /d/a would also take /d/ab; the match has to end at a path separator.
    below.RemoveByFolderSub(0);
    EXPECT_EQ(names(below.Files()), (QStringList{"3", "4"}));
}

TEST(CategoryFilter, hidesOtherCategoriesAndBringsThemBackAppended)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1.mp3", 1, 1}, {"/a", "2.txt", 1, 1}, {"/a", "3.mp3", 1, 1}, {"/a", "4.txt", 1, 1},
                  {"/a", "5.jpg", 1, 1}});
    engine.SetCategoryFilter(fcMusic, false);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3", "3.mp3"}));
    EXPECT_EQ(names(engine.FilesHiddenByCategory()), (QStringList{"5.jpg", "4.txt", "2.txt"}));
    // Hiding walked from last to first and bringing back does the same, so the two reversals
    // cancel: 2.txt, 4.txt and 5.jpg are again in their old order, but behind the items that
    // stayed visible.
    engine.SetCategoryFilter(fcAllFiles, false);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3", "3.mp3", "2.txt", "4.txt", "5.jpg"}));
    engine.SetCategoryFilter(fcPictures, true);
    EXPECT_EQ(engine.ItemCount(), 5) << "set only";
    EXPECT_EQ(engine.CurrentCategoryFilter(), fcPictures);
}

// A search filter as the result filter sees it: it takes names that contain a text.
struct NameContains
{
    QString text;
    mutable int asked = 0;
    bool IsFileSatisfy(const QString& fileName, qint64, const QDateTime&, quint32) const
    {
        ++asked;
        // fileName comes with its folder, which is why the text "/a/" can pick out the items of
        // one folder.
        return fileName.contains(text);
    }
};

TEST(SearchFilter, secondFilterSeesEveryItemAgain)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1.mp3", 1, 1}, {"/a", "2.txt", 1, 1}, {"/b", "3.mp3", 1, 1}});
    NameContains first{QStringLiteral("/a/")};
    engine.FilterResults(first);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3", "2.txt"}));
    EXPECT_EQ(names(engine.FilesHiddenByFilter()), (QStringList{"3.mp3"}));
    NameContains second{QStringLiteral(".mp3")};
    // 3.mp3 was hidden by the first filter and has to return before the second is asked, otherwise
    // asked would be 2 and 3.mp3 would be lost to a filter that accepts it.
    engine.FilterResults(second);
    EXPECT_EQ(second.asked, 3);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3", "3.mp3"}));
    engine.CloseFilterResults();
    EXPECT_EQ(engine.ItemCount(), 3);
    EXPECT_TRUE(engine.FilesHiddenByFilter().IsEmpty());
}

TEST(SearchFilter, categoryChoiceTakesFromBothLists_allFilesBringsEverythingBack)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1.mp3", 1, 1}, {"/a", "2.txt", 1, 1}, {"/b", "3.mp3", 1, 1}, {"/b", "4.txt", 1, 1}});
    NameContains onlyA{QStringLiteral("/a/")};
    engine.FilterResults(onlyA);
    // The search filter has left 1.mp3 and 2.txt visible and hidden the other two. The category
    // choice takes 2.txt from the visible list, then 4.txt from the search filter's list.
    engine.SetCategoryFilter(fcMusic, false);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3"}));
    EXPECT_EQ(names(engine.FilesHiddenByFilter()), (QStringList{"3.mp3"}));
    EXPECT_EQ(names(engine.FilesHiddenByCategory()), (QStringList{"2.txt", "4.txt"}));
    // The 3 are 1.mp3, 2.txt and 4.txt: what the category hid returns to the visible list, even if
    // the search filter had hidden it earlier. Running that filter again below takes 4.txt out.
    engine.SetCategoryFilter(fcAllFiles, false);
    EXPECT_EQ(engine.ItemCount(), 3) << "the search filter's own hidden items stay hidden";
    engine.FilterResults(onlyA);
    EXPECT_EQ(names(engine.Files()), (QStringList{"1.mp3", "2.txt"}));
}

struct CategoryCase
{
    const char* name;
    TFilterCategory category;
};

class DetectCategory : public ::testing::TestWithParam<CategoryCase>
{
};

TEST_P(DetectCategory, byExtension)
{
    EXPECT_EQ(TScanEngine::DetectCategory(QString::fromUtf8(GetParam().name)), GetParam().category);
}

// Only the part after the last dot counts, whatever its letter case. The odd entries check that a
// piece of a known extension (mp, p3), a longer one (mp3pro2), an empty one and one outside ASCII
// end as fcOther.
INSTANTIATE_TEST_SUITE_P(Table, DetectCategory,
                         ::testing::Values(CategoryCase{"song.mp2", fcMusic}, CategoryCase{"archive.tar.gz", fcArchives},
                                           CategoryCase{"README", fcOther}, CategoryCase{"photo.Jpg", fcPictures},
                                           CategoryCase{"clip.mkv", fcVideo}, CategoryCase{"notes.TXT", fcDocuments},
                                           CategoryCase{"x.mp", fcOther}, CategoryCase{"x.p3", fcOther},
                                           CategoryCase{"trailing.", fcOther}, CategoryCase{"mix.MP3pro", fcMusic},
                                           CategoryCase{"long.mp3pro2", fcOther}, CategoryCase{"movie.mpa", fcVideo},
                                           CategoryCase{"a.7z", fcArchives}, CategoryCase{"sheet.xl", fcDocuments},
                                           CategoryCase{"accent.\xc3\xa9", fcOther}),
                         [](const auto& info) {
                             // The test framework wants only letters, digits and underscores in a
                             // parameter's name, so song.mp2 becomes song_mp2. The cast to
                             // unsigned char matters for the accented entry: isalnum is undefined
                             // for a negative char.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

std::unique_ptr<TFileItem> tagged(const char* name, const char* bitRate)
{
    auto item = MakeItem(QStringLiteral("/m"), QString::fromUtf8(name), 1, 1);
    if (bitRate) {
        item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>();
        item->MusicTags()->BitRate = QString::fromUtf8(bitRate);
    }
    return item;
}

TEST(SortResults, tagNumbersFallBackToTextAndUntaggedComeFirst)
{
    TScanEngine engine(0, {});
    engine.Files().Append(tagged("96k", "96 kbps"));
    engine.Files().Append(tagged("none", nullptr));
    engine.Files().Append(tagged("320k", "320 kbps"));
    // Column 12 is the bit rate. "96 kbps" is no whole number, so the values compare as text and
    // '3' comes before '9'. The untagged item stays in front in both directions.
    ASSERT_TRUE(engine.SortResults(12, soAsc).ok());
    EXPECT_EQ(names(engine.Files()), (QStringList{"none", "320k", "96k"}));
    ASSERT_TRUE(engine.SortResults(12, soDesc).ok());
    EXPECT_EQ(names(engine.Files()), (QStringList{"none", "96k", "320k"}));
}

TEST(SortResults, wholeNumbersCompareAsNumbers)
{
    TScanEngine engine(0, {});
    engine.Files().Append(tagged("a", "96"));
    engine.Files().Append(tagged("b", "320"));
    ASSERT_TRUE(engine.SortResults(12, soAsc).ok());
    EXPECT_EQ(names(engine.Files()), (QStringList{"a", "b"}));
}

// Numbers compare as numbers and everything else as text, so three texts can order in a circle
// ("9" < "10" < "2/12" < "9"). Sorting by such a column must still keep every item exactly once.
TEST(SortResults, circularTagOrderKeepsEveryItemOnce)
{
    // Such an order is no strict weak ordering, and std::sort given one has undefined behaviour,
    // up to reading outside the range.
    TScanEngine engine(0, {});
    const char* texts[] = {"9", "10", "2/12", "7", "12", "1/9", "3", "100", "20 kbps", ""};
    // A fixed non-zero start gives the same mix of texts on each run; this shift-and-xor generator
    // would stay at zero if started from zero.
    quint32 x = 2463534242u;
    QStringList before;
    for (int i = 0; i < 5000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const QByteArray name = QByteArray::number(i);
        engine.Files().Append(tagged(name.constData(), texts[x % std::size(texts)]));
        before << QString::fromLatin1(name);
    }
    for (TColumnSortOrder order : {soAsc, soDesc}) {
        ASSERT_TRUE(engine.SortResults(12, order).ok());
        QStringList after = names(engine.Files());
        // The resulting order is not what is checked, so both lists are sorted before they are
        // compared; since the names differ, equality means nothing was lost or doubled.
        after.sort();
        before.sort();
        ASSERT_EQ(after, before);
    }
}

TEST(SortResults, numbersRunsForShading)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "b", 2, 7}, {"/a", "a", 1, 3}, {"/a", "c", 3, 3}, {"/a", "d", 4, 0}});
    // The run number goes up when a row's group differs from that of the row above, starting from
    // group 0. Groups 0, 3, 3, 7 give 0, 1, 1, 2; by size below, groups 3, 7, 3, 0 give 1, 2, 3,
    // 4.
    ASSERT_TRUE(engine.SortResults(3, soAsc).ok());
    QList<quint32> runs;
    for (PFileItem item : engine.Files())
        runs << item->SortGroup;
    EXPECT_EQ(runs, (QList<quint32>{0, 1, 1, 2})) << "group 0 first, then one run per group";
    ASSERT_TRUE(engine.SortResults(2, soAsc).ok());
    runs.clear();
    for (PFileItem item : engine.Files())
        runs << item->SortGroup;
    EXPECT_EQ(runs, (QList<quint32>{1, 2, 3, 4})) << "by size, group 3 splits into two runs";
    EXPECT_TRUE(engine.CheckRow(0));
    EXPECT_FALSE(engine.CheckRow(1));
    EXPECT_FALSE(engine.CheckRow(4));
}

TEST(SortResults, columnOutsideTheTableFails)
{
    TScanEngine engine(0, {});
    for (int column : {-1, 31})
        EXPECT_EQ(engine.SortResults(column, soAsc).error().message, QStringLiteral("Invalid column index"));
}

TEST(ResultFigures, keptCopyIsFirstUntickedUnprocessedOfTheGroup)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1", 1, 1}, {"/a", "2", 1, 2}, {"/a", "3", 1, 1}, {"/a", "4", 1, 1}});
    TFileItem::SetSelected(engine.Files()[0], true);
    // The question is asked for the ticked item 1 itself: the answer is the kept copy of its
    // group. Item 2 is passed over because it is in another group.
    EXPECT_EQ(engine.OriginalItem(engine.Files()[0])->Name, QStringLiteral("3"));
    TFileItem::SetProcessed(engine.Files()[2], true);
    EXPECT_EQ(engine.OriginalItem(engine.Files()[0])->Name, QStringLiteral("4"));
    TFileItem::SetSelected(engine.Files()[3], true);
    EXPECT_EQ(engine.OriginalItem(engine.Files()[0]), nullptr);
    EXPECT_EQ(engine.OriginalItem(nullptr), nullptr);
}

// Copies of a song differ in size, so what they take up depends on the copy that stays. The
// summary made before the automatic selection (step 2) says what that selection leaves (step 3).
TEST(ResultFigures, aSummaryBeforeTheAutomaticTicksCountsTheCopiesTheyTick)
{
    TScanEngine engine(3, {});
    fill(engine, {{"/a", "song.mp3", 300, 1},
                  {"/b", "song.flac", 100, 1},
                  {"/c", "song.ogg", 200, 1},
                  {"/a", "b.mp3", 40, 2},
                  {"/b", "b.wav", 50, 2},
                  {"/a", "lone.mp3", 7, 0}});
    // In group 1 the flac stays although it is the smallest, so 300 + 200 bytes count as
    // duplicates; in group 2 the wav stays and 40 count. The lone item with 7 bytes enters neither
    // sum.
    engine.RecalcSummary(smSelectAllLeaveBestSong);
    const TScanEngineSummaryInfo before = engine.SummaryInfo();
    EXPECT_EQ(before.DuplicateFiles, 3);
    EXPECT_EQ(before.DuplicateSize, 300 + 200 + 40) << "the lossless copies stay";
    EXPECT_EQ(before.OriginalSize, 100 + 50);

    engine.AutoSelect(smSelectAllLeaveBestSong);
    engine.RecalcSummary(smSelectAllLeaveBestSong);
    EXPECT_EQ(engine.SummaryInfo().DuplicateSize, before.DuplicateSize);
    EXPECT_EQ(engine.SummaryInfo().OriginalSize, before.OriginalSize);
    EXPECT_EQ(SummarizeTicked(engine.Files()).SpaceFreed, before.DuplicateSize);

    // Ticks of the user's own rule the groups they touch: the flac ticked, the mp3 stays.
    for (PFileItem item : engine.Files())
        TFileItem::SetSelected(item, item->Name == QLatin1String("song.flac") ||
                                         item->Name == QLatin1String("song.ogg"));
    // Group 1 has ticks now, so they decide: 100 + 200. The loop cleared the ticks of group 2, so
    // the best-song rule applies there and again leaves the wav, adding 40.
    engine.RecalcSummary(smSelectAllLeaveBestSong);
    EXPECT_EQ(engine.SummaryInfo().DuplicateSize, 100 + 200 + 40);
}

TEST(ResultFigures, statusLineGroupStatsAndCategoryShare)
{
    TScanEngine engine(0, {});
    bool found = true;
    EXPECT_EQ(engine.GetStatsByCategory(fcMusic, found), 0.0);
    EXPECT_FALSE(found);
    fill(engine, {{"/a", "1.mp3", 1536, 1}, {"/a", "2.mp3", 1536, 1}, {"/a", "3.txt", 1024, 1}});
    TFileItem::SetSelected(engine.Files()[0], true);
    TFileItem::SetProcessed(engine.Files()[2], true);
    int sel = 0, active = 0;
    EXPECT_EQ(engine.GetSelectedInfo(sel, active), QStringLiteral("1 / 1 KB"));
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(active, 2);
    int total = 0;
    engine.CalcGroupStats(1, sel, total);
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(total, 2) << "the processed item has left its group";
    engine.CalcGroupStats(-1, sel, total);
    EXPECT_EQ(sel, 1) << "no item in focus: the whole result";
    EXPECT_EQ(total, 1) << "the copies beside the item the group keeps, as the summary counts them";
    engine.RecalcSummary();
    EXPECT_EQ(total, engine.SummaryInfo().DuplicateFiles);
    // Shares go by size: 3072 of 3072 bytes without the processed text, and 3072 of 4096, or 75 %,
    // once it counts again below.
    EXPECT_DOUBLE_EQ(engine.GetStatsByCategory(fcMusic, found), 100.0) << "the processed text left the share";
    EXPECT_TRUE(found);
    EXPECT_EQ(engine.GetStatsByCategory(fcDocuments, found), 0.0);
    EXPECT_FALSE(found) << "only a processed item has the category";
    TFileItem::SetProcessed(engine.Files()[2], false);
    EXPECT_DOUBLE_EQ(engine.GetStatsByCategory(fcMusic, found), 75.0);
}

TEST(ResultFigures, rowFiguresCountOnlyValidGivenRows_rowTestsAnswerFalseOutsideTheList)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1", 2048, 1}, {"/b", "2", 1024, 1}, {"/a", "3", 512, 2}});
    TFileItem::SetSelected(engine.Files()[0], true);
    TFileItem::SetProcessed(engine.Files()[1], true);
    TFileItem::SetSelected(engine.Files()[2], true);
    // Odd shading numbers mark the shaded rows.
    for (int i = 0; i < 3; ++i)
        engine.Files()[i]->SortGroup = i == 2 ? 3 : 2;

    qsizetype sel = -1, active = -1;
    // Row 2 alone is counted: 1 is processed, 9 and -1 lie outside the list, and row 0, though
    // ticked, was not asked for.
    EXPECT_EQ(engine.GetSelectedInfoItems(sel, active, {2, 1, 9, -1}),
              QStringLiteral("1 / ") + FormatFileSize(512));
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(active, 1) << "the processed row is not active";
    EXPECT_EQ(engine.GetSelectedInfoItems(sel, active, {}), QStringLiteral("0 / ") + FormatFileSize(0));
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(active, 0);

    const struct
    {
        int index;
        bool processed, shaded;
    } rows[] = {
        {0, false, false}, {1, true, false}, {2, false, true}, {3, false, false}, {-1, false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(engine.CheckProcessed(r.index), r.processed) << r.index;
        EXPECT_EQ(engine.CheckRow(r.index), r.shaded) << r.index;
    }

    QStringList paths{QStringLiteral("/kept")};
    engine.FillPathList(paths);
    EXPECT_EQ(paths, (QStringList{"/kept", "/a", "/b", "/a"})) << "appended in list order, repeats kept";
}

TEST(ResultFigures, summaryCountsOneOriginalPerGroup)
{
    TScanEngine engine(0, {});
    fill(engine, {{"/a", "1", 10, 1}, {"/a", "2", 10, 1}, {"/a", "3", 10, 1}, {"/a", "4", 7, 2}, {"/a", "5", 7, 2}});
    // Group 1 keeps 10 bytes and group 2 keeps 7, so the originals take 17 and the rest 10 + 10 +
    // 7 = 27.
    engine.RecalcSummary();
    const TScanEngineSummaryInfo& s = engine.SummaryInfo();
    EXPECT_EQ(s.OriginalFiles, 2);
    EXPECT_EQ(s.OriginalSize, 17);
    EXPECT_EQ(s.DuplicateFiles, 3);
    EXPECT_EQ(s.DuplicateSize, 27);
}

} // namespace
