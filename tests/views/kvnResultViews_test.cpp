// The two result views over a walked temporary tree: columns of the mode, sorting, ticking,
// resolved rows, and the view procedures keeping both views on the same list.
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanSources.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/ShippedLanguage.h"
#include "support/TestMailScanner.h"
#include "support/TreeBuilder.h"
#include "support/ui/ScopedLanguage.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <gtest/gtest.h>
#include <optional>
#include <QAbstractItemModelTester>
#include <QFont>
#include <QHeaderView>
#include <QSignalSpy>

namespace {

using Tester = QAbstractItemModelTester;

// The two result models, each watched by the model tester for its whole life.
struct BothModels
{
    TResultTableModel table;
    TResultGroupModel groups;
    // The testers follow the models in the declaration, so they are built on finished models and
    // destroyed before them. In Fatal mode a broken model rule, such as a wrong parent or a reset
    // without its begin call, ends the test program at once.
    Tester tableTester{&table, Tester::FailureReportingMode::Fatal};
    Tester groupsTester{&groups, Tester::FailureReportingMode::Fatal};
};

// Puts a small tree on disk, walks it into an engine's file list and makes that engine the global
// one that the models and grid procedures read. After SetUp the list holds five items sorted by
// group: rows 0 and 1 are the 10-byte copies of group 1, rows 2 to 4 the 20-byte copies of group
// 2. Many row numbers and tick patterns in the tests rest on this layout.
class ResultViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings.UseTableView = true;
        Settings.AutoRemoveResolved = false;
        // Two copies of a 10-byte file, three of a 20-byte file, one file of its own.
        tree.file("a/x.txt", 10).file("b/x.txt", 10).file("a/y.dat", 20).file("b/y.dat", 20);
        tree.file("c/y.dat", 20).file("c/z.bin", 5);
        scan(0);
    }
    void TearDown() override
    {
        // Takes the engine out of the global place while it still exists; the fixture's own
        // pointer destroys it later, after TearDown.
        SetScanEngine(nullptr);
        Settings.AutoRemoveResolved = false;
    }

    // Walks the tree and groups the files by size, as a content scan of equal files would.
    void scan(quint8 mode)
    {
        // The assignment below destroys the previous engine, so the global pointer has to let go
        // of it first.
        SetScanEngine(nullptr);
        engine = std::make_unique<TScanEngine>(mode, TKvnCompareOptions{});
        SetScanEngine(engine.get());
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        TFileItemList walked;
        WalkFolders({tree.root()}, options, walked);
        for (qsizetype i = walked.Count() - 1; i >= 0; --i) {
            PFileItem item = walked[i];
            // Size decides the group: 10 bytes give group 1, 20 bytes group 2, and anything else
            // 0, which means no group.
            item->DupGroup = item->Size == 10 ? 1 : item->Size == 20 ? 2 : 0;
            // Mode 10 marks the copies in folder a as masters, one in each group; in other modes
            // no item is marked.
            item->Master = mode == 10 && item->Path().endsWith(QLatin1String("/a"));
        }
        // Drops the files without a partner. Here that is c/z.bin with its 5 bytes, which leaves
        // five of the six files.
        walked.RemoveIf([](PFileItem item) { return item->DupGroup == 0; });
        // Hands the finished list to the engine by exchanging it with the engine's own, which is
        // still empty.
        engine->Files().Swap(walked);
        // Brings the items of a group together with group 1 first, so the result does not depend
        // on the order in which the walk met the files.
        EngineSortByKey(ResultColumnSortKey(rcDupGroup), soAsc, 0);
    }

    QStringList headers(const QAbstractItemModel& model) const
    {
        QStringList out;
        for (int c = 0; c < model.columnCount(); ++c)
            out << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }
    // "1" per ticked row, "0" per other, in the order the model shows the items.
    static QString ticks(const QAbstractItemModel& model, const QModelIndex& parent = {})
    {
        // Without a parent this reads the top level: the items in the table model, but the group
        // rows in the group model. That is why the group model's members have their own helper
        // below.
        QString out;
        for (int r = 0; r < model.rowCount(parent); ++r)
            out += model.index(r, 0, parent).data(Qt::CheckStateRole).toInt() == Qt::Checked ? '1' : '0';
        return out;
    }
    // The ticks of the group model's members, in the engine's list order.
    static QString ticksByItem(const TResultGroupModel& model)
    {
        QString out(EngineItemCount(), QLatin1Char('?'));
        // Looks the item up by its place in the engine's list, so the string can be compared with
        // the table's ticks even when the group view shows the members in another arrangement.
        for (int i = 0; i < EngineItemCount(); ++i)
            out[i] = model.IndexOfOriginal(i).data(Qt::CheckStateRole).toInt() == Qt::Checked ? '1' : '0';
        return out;
    }

    kvntest::FakeMainWindow window;
    kvntest::TreeBuilder tree;
    // Declared last and therefore destroyed first, while the tree and the window still exist.
    std::unique_ptr<TScanEngine> engine;
};

TEST_F(ResultViews, bothViewsShowTheWalkedTreeWithTheModesColumns)
{
    BothModels views;
    TResultTableModel& table = views.table;
    TResultGroupModel& groups = views.groups;
    // The empty first caption belongs to the tick box column. Both views must show the same
    // captions in the same order.
    const QStringList files{QString(),
                            QStringLiteral("File Name"),
                            QStringLiteral("Path"),
                            QStringLiteral("Size"),
                            QStringLiteral("Group"),
                            QStringLiteral("Modified")};
    EXPECT_EQ(headers(table), files);
    EXPECT_EQ(headers(groups), files);
    ASSERT_EQ(table.rowCount(), 5);
    ASSERT_EQ(groups.rowCount(), 2);
    EXPECT_EQ(groups.rowCount(groups.index(0, 0)), 2);
    EXPECT_EQ(groups.rowCount(groups.index(1, 0)), 3);
    // The size of a group row is the sum over its members: 3 copies of 20 bytes make 60.
    EXPECT_EQ(groups.index(1, 0).data(GroupSizeRole).toLongLong(), 60);
    // A group row carries the file name of its members as its caption, so it reads x.txt without
    // being opened.
    EXPECT_EQ(groups.index(0, 1).data().toString(), QStringLiteral("x.txt"));
    const QModelIndex member = groups.index(0, 2, groups.index(0, 0));
    EXPECT_TRUE(member.data().toString().startsWith(tree.root()));
    EXPECT_EQ(table.index(0, 4).data().toString(), QStringLiteral("1"));
}

TEST_F(ResultViews, masterMode_showsTheMarkRightBehindTheFileName)
{
    // Repeats the walk in mode 10, which sets the master marks and gives the table its extra
    // column.
    scan(10);
    TResultTableModel table;
    ASSERT_EQ(table.Columns().value(2), rcMasterIcn);
    EXPECT_EQ(table.Columns().value(3), rcPath);
    for (int r = 0; r < table.rowCount(); ++r) {
        const bool master = EngineItem(r)->Master;
        // The icon has to be there for a master and missing for the others, so both directions are
        // checked in one comparison.
        EXPECT_EQ(!table.index(r, 2).data(Qt::DecorationRole).isNull(), master) << r;
        EXPECT_TRUE(table.index(r, 3).data().toString().startsWith(tree.root()));
    }
}

struct ColumnCase
{
    const char* name;
    // The cases fill this by position: the mode, whether the table view is meant, whether library
    // membership is shown, whether music tags apply, then the mask of compared tags and the mask
    // of tags asked for.
    TResultColumnOptions options;
    QVector<TResultColumn> expected;
};

class Columns : public ::testing::TestWithParam<ColumnCase>
{
};

TEST_P(Columns, followTheModeAndTheUsersChoice)
{
    EXPECT_EQ(ResultColumns(GetParam().options), GetParam().expected);
}

// In the tag masks bit 0 is Title, bit 2 Album and bit 4 Year, so 0b10001 adds Title and Year, and
// 0b100 among the compared tags adds Album without a request. In the last case both masks are
// full, yet no tag column appears, because the music flag is off. Mode 14 drops path, size and
// group in the table but keeps them in the group view.
INSTANTIATE_TEST_SUITE_P(
    Modes, Columns,
    ::testing::Values(
        ColumnCase{"mail",
                   {4},
                   {rcCheck, rcEmailSubject, rcEmailPath, rcEmailSize, rcEmailDupGroup, rcEmailFrom,
                    rcEmailTo, rcEmailReceived}},
        ColumnCase{"contacts",
                   {13},
                   {rcCheck, rcContactPath, rcContactSize, rcContactDupGroup, rcContactModified,
                    rcContactName, rcContactAddress1, rcContactAddress2, rcContactAddress3}},
        ColumnCase{"emptyFoldersTable", {14, true}, {rcCheck, rcFileName, rcModified}},
        ColumnCase{"emptyFoldersGroupView",
                   {14, false},
                   {rcCheck, rcFileName, rcPath, rcSize, rcDupGroup, rcModified}},
        // Title and Year asked for, library membership shown: the tags follow the library columns.
        ColumnCase{"musicWithLibraries",
                   {3, false, true, true, 0, 0b10001},
                   {rcCheck, rcFileName, rcPath, rcSize, rcDupGroup, rcModified, rcITunes, rcIPhotoWMP,
                    rcTitle, rcYear}},
        ColumnCase{"comparedTagShownWithoutRequest",
                   {3, false, false, true, 0b100, 0},
                   {rcCheck, rcFileName, rcPath, rcSize, rcDupGroup, rcModified, rcAlbum}},
        ColumnCase{"tagsWithoutMusic",
                   {0, false, false, false, 0xFF, 0xFF},
                   {rcCheck, rcFileName, rcPath, rcSize, rcDupGroup, rcModified}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultViews, headerClick_sortsTheListAndResetsBothViews)
{
    TResultTableView view;
    TResultGroupModel groups;
    Tester t(&groups, Tester::FailureReportingMode::Fatal);
    // Watches the group model, which is not clicked itself: a sort started in the table has to
    // reach it through the shared list.
    QSignalSpy groupResets(&groups, &QAbstractItemModel::modelReset);
    TResultTableModel& table = *view.ResultModel();
    const int sizeColumn = int(table.Columns().indexOf(rcSize));
    const int pathColumn = int(table.Columns().indexOf(rcPath));

    view.HeaderClickController()->ForceHeaderClick(sizeColumn); // ascending
    EXPECT_EQ(EngineItem(0)->Size, 10);
    // A second click on the same column turns the order round, so a 20-byte file comes first.
    view.HeaderClickController()->ForceHeaderClick(sizeColumn); // descending
    EXPECT_EQ(EngineItem(0)->Size, 20);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // One reset for each of the two sorts, so neither was missed and neither was announced twice.
    EXPECT_EQ(groupResets.count(), 2);

    view.HeaderClickController()->ForceHeaderClick(pathColumn); // another column: ascending again
    EXPECT_TRUE(view.HeaderClickController()->Ascending());
    QStringList paths;
    for (int r = 0; r < table.rowCount(); ++r)
        paths << table.index(r, pathColumn).data().toString();
    // Sorting a copy gives the expected order without writing down the temporary folder's name.
    QStringList sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paths, sorted);
    // Within its group the group view lists the members in the list's new order.
    const QModelIndex bigGroup = groups.index(groups.GroupRowOfId(2), 0);
    // Compares the first with the third member; their folders end in a and c.
    EXPECT_LT(groups.index(0, 2, bigGroup).data().toString(),
              groups.index(2, 2, bigGroup).data().toString());
}

TEST_F(ResultViews, sameSortTwice_doesNothingTheSecondTime)
{
    TResultTableModel table;
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    // The sort procedure counts columns without the tick box, hence the minus one: Size is column
    // 3 of the model and index 2 here.
    const int sizeIndex = int(table.Columns().indexOf(rcSize)) - 1;
    SortByColumnGrid(&table, sizeIndex, soAsc);
    // The list already has this order, so the call must not reset the model, which would make the
    // views rebuild for nothing.
    SortByColumnGrid(&table, sizeIndex, soAsc);
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(ResultViews, tickingInOneView_showsInTheOther)
{
    BothModels views;
    TResultTableModel& table = views.table;
    TResultGroupModel& groups = views.groups;
    // Goes through setData, the way a click on the box does, so the user's tick is announced to
    // the main window as well.
    ASSERT_TRUE(table.setData(table.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(EngineItem(1)->fSelected);
    EXPECT_EQ(window.userCheck, QVector<bool>({true, false})) << "the flag is up for the tick only";
    EXPECT_EQ(ticksByItem(groups), QStringLiteral("01000"));
    // The group holding item 1 is now partly ticked.
    const QModelIndex groupOfOne = groups.IndexOfOriginal(1).parent();
    // One of the two members is ticked, so the group's box shows the state in between and the
    // count is 1.
    EXPECT_EQ(groupOfOne.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(groupOfOne.data(CountSelectedRole).toInt(), 1);
}

TEST_F(ResultViews, aSelectionCommandThroughTheInterface_changesTheSameItemsInBothViews)
{
    BothModels views;
    TResultTableModel& table = views.table;
    TResultGroupModel& groups = views.groups;
    // A reversal from nothing keeps one copy of each group unticked (the first of each).
    ReverseSelectionCombineGrid(&groups);
    // Items 0 and 2 are the first of their groups and stay free; 1, 3 and 4 get the tick, which
    // gives 01011.
    EXPECT_EQ(ticks(table), QStringLiteral("01011"));
    EXPECT_EQ(ticksByItem(groups), ticks(table));
    SelectAllCombineGrid(&groups, false);
    EXPECT_EQ(ticks(table), QStringLiteral("11111"));
    // Called through the table this time, after two commands through the group view, so both
    // entrances are seen to change the same items. Folder a holds one copy of each group, which
    // leaves 5 - 2 = 3 ticks.
    SelectAllButCustomFolderGrid(&table, tree.path("a"), false);
    // Takes the ticks from the items themselves, so the two views are compared with the list and
    // not just with each other.
    QString engineTicks;
    for (int i = 0; i < EngineItemCount(); ++i)
        engineTicks += EngineItem(i)->fSelected ? '1' : '0';
    EXPECT_EQ(engineTicks.count(QLatin1Char('1')), 3) << "the copies outside folder a";
    EXPECT_EQ(ticks(table), engineTicks);
    EXPECT_EQ(ticksByItem(groups), engineTicks);

    UnSelectAllCombineGrid(&groups);
    EXPECT_EQ(ticks(table), QStringLiteral("00000"));
}

TEST_F(ResultViews, groupBox_ticksOnlyThatGroup)
{
    TResultTableModel table;
    TResultGroupModel groups;
    Tester t(&groups, Tester::FailureReportingMode::Fatal);
    const int bigGroup = groups.GroupRowOfId(2);
    ASSERT_TRUE(groups.setData(groups.index(bigGroup, 0), Qt::Checked, Qt::CheckStateRole));
    for (int i = 0; i < EngineItemCount(); ++i)
        EXPECT_EQ(EngineItem(i)->fSelected, EngineItem(i)->DupGroup == 2) << i;
    EXPECT_EQ(groups.index(bigGroup, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // With two groups the rows are 0 and 1, so 1 minus the row of one is the row of the other.
    EXPECT_EQ(groups.index(1 - bigGroup, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(ticks(table).count(QLatin1Char('1')), 3);
}

TEST_F(ResultViews, groupsOfOneMixedList_holdTheirMembersAndSizes)
{
    // Groups 2, 1, 2, 1, 3 in list order make three groups of 2, 2 and 1 rows, members in list order.
    // Group numbers as a scan gives them (dense) and far apart (sparse) take different ways.
    for (const quint32 scale : {1u, 1'000'000u}) {
        // The walked files are replaced before the model below is built, so it sees nothing but
        // the mixed list.
        engine->Files().Clear();
        const quint32 order[] = {2, 1, 2, 1, 3};
        // Sizes run from 1 to 5 along the list and the names from f1 to f5, so a sum or a name
        // tells which items a group holds.
        qint64 size = 0;
        for (quint32 g : order) {
            ++size;
            engine->Files().Append(
                kvntest::MakeItem(tree.root(), QStringLiteral("f%1").arg(size), size, g * scale));
        }
        TResultGroupModel groups;
        Tester t(&groups, Tester::FailureReportingMode::Fatal);
        ASSERT_EQ(groups.rowCount(), 3);
        const int rows[] = {2, 2, 1};
        // The groups come out by number although group 2 starts the list. Group 1 has items 2 and
        // 4, group 2 has items 1 and 3, group 3 has item 5, which gives the sums 6, 4 and 5.
        const qint64 sums[] = {2 + 4, 1 + 3, 5};
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(groups.rowCount(groups.index(g, 0)), rows[g]) << scale;
            EXPECT_EQ(groups.index(g, 0).data(GroupSizeRole).toLongLong(), sums[g]) << scale;
        }
        const QModelIndex first = groups.index(0, 0);
        EXPECT_EQ(groups.index(0, 1, first).data().toString(), QStringLiteral("f2")) << scale;
        EXPECT_EQ(groups.index(1, 1, first).data().toString(), QStringLiteral("f4")) << scale;
        groups.SortBySize(false);
        // Group 1 has the largest sum, 6, and its number is 1 * scale, so the number read here
        // equals scale itself.
        EXPECT_EQ(groups.index(0, 0).data(GroupIdRole).toUInt(), scale) << "largest group first";
    }
}

TEST_F(ResultViews, resolvedRows_areRedAndStruckOutOrPink)
{
    // Just item 0 is resolved; the row after it serves as the comparison at the end of the loop.
    TFileItem::SetProcessed(EngineItem(0), true);
    for (const bool autoRemove : {false, true}) {
        Settings.AutoRemoveResolved = autoRemove;
        TResultTableModel table;
        TResultGroupModel groups;
        const QModelIndex cell = table.index(0, 1);
        EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0, 0));
        // The setting picks one of two looks. When resolved rows are not removed, the name is
        // struck out; when they are, the row gets a pink background instead. The red text is the
        // same in both.
        EXPECT_EQ(cell.data(Qt::FontRole).value<QFont>().strikeOut(), !autoRemove);
        EXPECT_EQ(cell.data(Qt::BackgroundRole).value<QColor>() == QColor(0xF4, 0xB0, 0xB0), autoRemove);
        // The tick box cell loses its enabled flag, so a resolved item cannot be selected again
        // for another operation.
        EXPECT_FALSE(table.flags(table.index(0, 0)) & Qt::ItemIsEnabled) << "its box cannot be ticked";
        EXPECT_EQ(groups.IndexOfOriginal(0, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0, 0));
        EXPECT_NE(table.index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0, 0));
    }
}

TEST_F(ResultViews, allProcessedGroup_countsAsFullyTicked)
{
    TResultGroupModel groups;
    // GroupItems gives positions in the engine's list and not rows of the view, so they can be
    // passed to EngineItem directly.
    for (qsizetype i : groups.GroupItems(0))
        TFileItem::SetProcessed(EngineItem(int(i)), true);
    EXPECT_EQ(groups.index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Processed members are left out of the count, so it falls to 0 here, while the group's box
    // must still read as ticked and not as empty.
    EXPECT_EQ(groups.index(0, 0).data(CountInGroupRole).toInt(), 0);
}

TEST_F(ResultViews, updateGrid_checksTheRowFirst)
{
    TResultTableModel table;
    TResultGroupModel groups;
    // The item count is the first index past the end: with five items the last valid row is 4. The
    // failure comes back as a status with a message naming the procedure, and each procedure is
    // checked for its own name.
    const kvn::Status bad = UpdateGrid(&table, EngineItemCount(), true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, QStringLiteral("UpdateGrid: invalid row index specified"));
    const kvn::Status badGroups = UpdateCombineGrid(&groups, EngineItemCount(), true);
    ASSERT_FALSE(badGroups);
    EXPECT_EQ(badGroups.error().message, QStringLiteral("UpdateCombineGrid: invalid row index specified"));

    // Items added behind the view's back: a row beyond the view's rows rebuilds it.
    engine->Files().Append(kvntest::MakeItem(tree.root(), QStringLiteral("n"), 1, 3));
    engine->Files().Append(kvntest::MakeItem(tree.root(), QStringLiteral("m"), 1, 3));
    // Adding to the list raises no event, so the table still shows the old five rows although the
    // engine has seven items.
    ASSERT_EQ(table.rowCount(), 5);
    // Row 6 is valid for the engine but unknown to the view, so the update must rebuild instead of
    // touching one row.
    EXPECT_TRUE(UpdateGrid(&table, 6, true));
    EXPECT_EQ(table.rowCount(), 7);
    // The rebuild reaches the group view too, where the two new items form group 3.
    EXPECT_EQ(groups.rowCount(), 3);
}

TEST_F(ResultViews, afterARebuild_theEnginesSelectedItemIsTheCurrentRowOfBothViews)
{
    TResultTableView table;
    TkvnCombinedView groups;
    const int sizeIndex = int(table.ResultModel()->Columns().indexOf(rcSize)) - 1;
    table.setCurrentIndex(table.ResultModel()->index(3, 1));
    // Keeps the item and not its row. Sorted by size in descending order, the three 20-byte items
    // move to rows 0 to 2, so this one cannot stay at row 3.
    PFileItem chosen = EngineItem(3);
    // The last argument is the current row before the sort; the engine remembers its item, and the
    // views find it again at its new place.
    SortByColumnGrid(table.ResultModel(), sizeIndex, soDesc, 3);
    ASSERT_EQ(engine->SelectedItem(), chosen);
    EXPECT_EQ(EngineItem(table.currentIndex().row()), chosen);
    // The group view's index is turned into a list position first, because its own row counts
    // within a group.
    EXPECT_EQ(EngineItem(groups.ResultModel()->OriginalIndex(groups.currentIndex())), chosen);
}

TEST_F(ResultViews, loadingADamagedList_leavesBothViewsEmpty)
{
    ScopedScriptedDialog dialog;
    TResultTableModel table;
    TResultGroupModel groups;
    // Fifty times the same letter is no saved list, so loading must fail.
    tree.file("broken.dup", 50, 'z');
    LoadFromFileGrid(&table, tree.path("broken.dup"));
    // The five items shown before are gone as well: a failed load does not fall back to the
    // previous list.
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(groups.rowCount(), 0);
    EXPECT_EQ(dialog->count(), 0u) << "no message";
}

TEST_F(ResultViews, filterBySearch_hidesTheOthersInBothViews)
{
    TResultTableModel table;
    TResultGroupModel groups;
    Tester t(&groups, Tester::FailureReportingMode::Fatal);
    TSearchFilterFiles filter;
    filter.SetFileNamePattern(QStringLiteral("*.txt"));
    // Filters through the group view and later closes the filter through the table, so each view
    // is seen to follow a change made in the other.
    FilterResultsCombineGrid(&groups, filter);
    EXPECT_EQ(table.rowCount(), 2);
    // The two text files make up group 1; group 2 has no member left and disappears as a whole.
    EXPECT_EQ(groups.rowCount(), 1);
    CloseFilterResultsGrid(&table);
    // The filter hides items without losing them, so closing it brings back all five rows and both
    // groups.
    EXPECT_EQ(table.rowCount(), 5);
    EXPECT_EQ(groups.rowCount(), 2);
}

} // namespace

namespace {

TEST_F(ResultViews, expandingAGroup_countsAsAClickOnItFirst)
{
    TkvnCombinedView view;
    // Both signals write into one list, so the order between them can be checked and not just
    // their number.
    QStringList events;
    QObject::connect(&view, &TkvnCombinedView::ItemClick,
                     [&](int row) { events << QStringLiteral("click %1").arg(row); });
    QObject::connect(&view, &TkvnCombinedView::GroupExpanded,
                     [&](int row) { events << QStringLiteral("expanded %1").arg(row); });
    view.expand(view.ResultModel()->index(1, 0));
    view.expand(view.ResultModel()->index(1, 0)); // already open: nothing
    EXPECT_EQ(events, QStringList({QStringLiteral("click 1"), QStringLiteral("expanded 1")}));
}

} // namespace

namespace {

TEST_F(ResultViews, mailResults_showTheirSubjectFirstAndAsTheGroupsCaption)
{
    // The mail items replace the walked files, and the models are built only after the mode is
    // set, since their columns are chosen from it.
    engine->Files().Clear();
    Settings.SetComparisonMode(4); // the mode the columns are chosen by; no scanner needed to show
    for (int i = 0; i < 2; ++i) {
        auto item = kvntest::MakeItem(QStringLiteral("Inbox"), QString(), 100, 1);
        // The mail fields live in a separate record that an item does not have until it is given
        // one, so it is created before the subject and the sender are written.
        item->Extra().Emails = std::make_unique<TEmailInfo>();
        item->Emails()->Subject = QStringLiteral("Invoice");
        item->Emails()->From = QStringLiteral("a@example.org");
        engine->Files().Append(std::move(item));
    }
    TResultTableModel table;
    TResultGroupModel groups;
    Tester t(&groups, Tester::FailureReportingMode::Fatal);
    // The models have laid out their columns by now, so the mode can go back to 0 and the checks
    // still see the mail columns.
    Settings.SetComparisonMode(0);
    ASSERT_EQ(table.Columns().value(1), rcEmailSubject);
    EXPECT_EQ(table.index(0, 1).data().toString(), QStringLiteral("Invoice"));
    EXPECT_EQ(table.index(0, table.Columns().indexOf(rcEmailFrom)).data().toString(),
              QStringLiteral("a@example.org"));
    EXPECT_EQ(headers(groups).value(1), QStringLiteral("Subject"));
    EXPECT_EQ(groups.index(0, 1).data().toString(), QStringLiteral("Invoice"));
}

TEST_F(ResultViews, groupView_isOfferedUpToTenThousandGroups)
{
    engine->Files().Clear();
    // The limit is tested through the group number, so one item with a high number is enough and
    // no ten thousand groups have to be built. The limit itself is still allowed, one more is not.
    engine->Files().Append(kvntest::MakeItem(tree.root(), QStringLiteral("a"), 1, kMaxGroupsForGroupView));
    EXPECT_TRUE(GroupViewAllowed());
    engine->Files().Append(
        kvntest::MakeItem(tree.root(), QStringLiteral("b"), 1, kMaxGroupsForGroupView + 1));
    EXPECT_FALSE(GroupViewAllowed());
}

} // namespace

namespace {

TEST_F(ResultViews, selectFirstValidItem_skipsProcessedMembersAndKeepsAUsableOne)
{
    TkvnCombinedView view;
    TResultGroupModel& model = *view.ResultModel();
    const int bigGroup = model.GroupRowOfId(2);
    const QVector<qsizetype> members = model.GroupItems(bigGroup);
    TFileItem::SetProcessed(EngineItem(int(members[0])), true);
    // The first member is processed, so the choice has to fall on the second.
    view.SelectFirstValidItem(bigGroup);
    EXPECT_EQ(model.OriginalIndex(view.currentIndex()), members[1]);

    // Starts from the third member although the second is usable too: a usable current member must
    // win over the first usable one.
    view.setCurrentIndex(model.IndexOfOriginal(int(members[2]), 1));
    view.SelectFirstValidItem(bigGroup);
    EXPECT_EQ(model.OriginalIndex(view.currentIndex()), members[2]) << "the current member is usable";

    for (qsizetype m : members)
        TFileItem::SetProcessed(EngineItem(int(m)), true);
    view.SelectFirstValidItem(bigGroup);
    EXPECT_EQ(model.OriginalIndex(view.currentIndex()), members[2]) << "no usable member: nothing moves";
}

} // namespace

namespace {

TEST_F(ResultViews, aRebuildAfterAModeChange_laysTheColumnsOutAgain)
{
    TResultTableModel table;
    TResultGroupModel groups;
    Tester t(&groups, Tester::FailureReportingMode::Fatal);
    // Kept so that it can be put back below. The compared tags add columns of their own, and with
    // them cleared the Title column can only come from the request.
    const TMusicTagsOptions compared = Settings.MusicTagsOptions;
    Settings.MusicTagsOptions = {};
    Settings.SetComparisonMode(3);
    table.CheckColumns(0b1); // Title asked for
    // Announces a changed list, which makes both models rebuild and choose their columns again for
    // the new mode.
    emit TResultListEvents::Instance().ListChanged();
    // The settings are shared by the whole test program, so they are put back before the checks.
    Settings.SetComparisonMode(0);
    Settings.MusicTagsOptions = compared;
    EXPECT_EQ(table.Columns().last(), rcTitle);
    // The request was made to the table alone. The group view rebuilds in the same mode but must
    // not take over the other view's tags.
    EXPECT_FALSE(groups.Columns().contains(rcTitle)) << "nothing asked of the group view";
    EXPECT_EQ(headers(table).last(), QStringLiteral("Title"));
}

} // namespace

namespace {

TEST_F(ResultViews, aSort_keepsTheColumnWidthsTheUserChose)
{
    TResultTableView view;
    const int pathColumn = int(view.ResultModel()->Columns().indexOf(rcPath));
    view.setColumnWidth(pathColumn, 333);
    // The sort resets the model, and a reset must not bring back the designed widths.
    view.HeaderClickController()->ForceHeaderClick(pathColumn);
    EXPECT_EQ(view.columnWidth(pathColumn), 333);
    // Mode 10 puts the master mark in front of the path, so Path moves from column 2 to column 3.
    // This is why the column is looked up again below and the old number is not reused.
    Settings.SetComparisonMode(10); // another column set: the designed widths again
    emit TResultListEvents::Instance().ListChanged();
    Settings.SetComparisonMode(0);
    EXPECT_EQ(view.columnWidth(int(view.ResultModel()->Columns().indexOf(rcPath))),
              ResultColumnWidth(rcPath));
}

} // namespace

namespace {

TEST_F(ResultViews, theModifiedColumn_showsTheWholeDateAndTimeAndKeepsTheUsersWidth)
{
    TResultTableView view;
    const int modified = int(view.ResultModel()->Columns().indexOf(rcModified));
    ASSERT_GE(modified, 0);
    const QString text = view.ResultModel()->index(0, modified).data().toString();
    ASSERT_FALSE(text.isEmpty());
    // Strictly wider than the bare text, because a cell also needs room around it; at equal width
    // the end of the time could be cut off.
    EXPECT_GT(view.columnWidth(modified), view.fontMetrics().horizontalAdvance(text)) << text.toStdString();
    // Once fitted, the column is the user's: a sort neither widens nor narrows it again.
    view.setColumnWidth(modified, 40);
    view.HeaderClickController()->ForceHeaderClick(modified);
    EXPECT_EQ(view.columnWidth(modified), 40);
}

TEST_F(ResultViews, theGroupViewsModifiedColumn_showsTheWholeDateAndTimeWithItsGroupsClosed)
{
    TkvnCombinedView view;
    TResultGroupModel& model = *view.ResultModel();
    const int modified = int(model.Columns().indexOf(rcModified));
    ASSERT_GE(modified, 0);
    ASSERT_GT(model.rowCount(), 0);
    const QModelIndex group = model.index(0, 0);
    // Makes sure that the group is closed. The members' dates are then not on screen, yet the
    // column must already be wide enough for them.
    ASSERT_FALSE(view.isExpanded(group));
    const QString text = model.index(0, modified, group).data().toString();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GT(view.columnWidth(modified), view.fontMetrics().horizontalAdvance(text)) << text.toStdString();
    view.setColumnWidth(modified, 40);
    view.SortBySize(false);
    EXPECT_EQ(view.columnWidth(modified), 40);
}

// A switch of the language while a result is shown: the dates of both views take the new
// language's order at once, with the group view's open groups left open.
TEST_F(ResultViews, aLanguageSwitch_givesTheShownDatesTheNewLanguagesForm)
{
    XdgSandbox xdg;
    // This language carries just its name and no translated texts, which is enough here, since the
    // date format follows the language code.
    ScopedLanguage language(QStringLiteral("de"), {QStringLiteral(";LangName=Deutsch")});
    BothModels models;
    TkvnCombinedView groupView;
    const QModelIndex firstGroup = groupView.ResultModel()->index(0, 0);
    // Opened before the switch, so the last check can tell whether the switch closed it.
    groupView.expand(firstGroup);
    // The parent selects the level: an empty index reads a row of the table, a group's index reads
    // its first member.
    const auto modifiedOf = [](const QAbstractItemModel& model, const QVector<TResultColumn>& columns,
                               const QModelIndex& parent) {
        return model.index(0, int(columns.indexOf(rcModified)), parent).data().toString();
    };
    const QDateTime modified = EngineItem(0)->ModifiedDateTime();
    // Before the switch the date has the form of the current language, so the later change can
    // only come from the switch.
    ASSERT_EQ(modifiedOf(models.table, models.table.Columns(), {}),
              modified.toString(GetDateTimeFormatString(true)));

    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("de")).ok());
    // Lets waiting events be delivered before the dates are read again.
    QCoreApplication::processEvents();
    // Written out as a fixed pattern and not asked from the program's format function, so a wrong
    // format there would be noticed.
    const QString german = modified.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    EXPECT_EQ(modifiedOf(models.table, models.table.Columns(), {}), german);
    // The first member of the first group is item 0 of the list, so both views must show the same
    // date.
    EXPECT_EQ(modifiedOf(models.groups, models.groups.Columns(), models.groups.index(0, 0)), german);
    EXPECT_TRUE(groupView.isExpanded(firstGroup));
}

// Column captions run longer in other languages than the designed widths allow for English: each
// column opens at least as wide as its caption, in the table and in the group view.
class ResultViewsInEveryLanguage : public ResultViews, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        const QString code = QString::fromLatin1(GetParam());
        const QStringList lines = kvntest::ShippedLanguageLines(code);
        // A fatal failure here skips the test body, but TearDown still runs; it copes with a
        // language that was never set up, because resetting an empty optional does nothing.
        ASSERT_FALSE(lines.isEmpty());
        Settings.TranslationLanguageCode = code;
        // The language has to be in place before the views are built, since they measure their
        // captions when they open. TearDown goes the other way round and removes the language
        // last.
        language.emplace(code, lines);
        ResultViews::SetUp();
    }
    void TearDown() override
    {
        ResultViews::TearDown();
        language.reset();
    }

    XdgSandbox xdg;
    // Optional because the code and the lines are known only in SetUp. It follows the sandbox in
    // the declaration, so it is also destroyed before it.
    std::optional<ScopedLanguage> language;
};

TEST_P(ResultViewsInEveryLanguage, everyColumnOpensAsWideAsItsCaption)
{
    TResultTableView table;
    TkvnCombinedView groups;
    const auto check = [](const char* name, QHeaderView* header, const QAbstractItemModel& model) {
        for (int c = 0; c < header->count(); ++c) {
            const QString caption = model.headerData(c, Qt::Horizontal).toString();
            // The size hint is the width the header itself wants for the caption, so the check
            // follows the font and style in use and needs no fixed numbers.
            EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c))
                << name << " column " << c << " \"" << caption.toStdString() << "\"";
        }
    };
    check("table", table.horizontalHeader(), *table.ResultModel());
    check("groups", groups.header(), *groups.ResultModel());
}

INSTANTIATE_TEST_SUITE_P(Shipped, ResultViewsInEveryLanguage,
                         ::testing::ValuesIn(kvntest::kShippedLanguageCodes),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ResultViews, groupsOpenBeforeASort_stayOpenAfterIt)
{
    TkvnCombinedView view;
    TResultGroupModel& model = *view.ResultModel();
    // Group 2 starts at row 1 and moves to row 0 when the largest group comes first. The rows are
    // therefore looked up by group number each time, and a view that remembered open rows instead
    // of groups would fail here.
    view.expand(model.index(model.GroupRowOfId(2), 0));
    view.SortBySize(false);
    view.HeaderClickController()->ForceHeaderClick(int(model.Columns().indexOf(rcPath)));
    EXPECT_TRUE(view.isExpanded(model.index(model.GroupRowOfId(2), 0)));
    // The closed group must stay closed, so opening everything after a sort would not pass either.
    EXPECT_FALSE(view.isExpanded(model.index(model.GroupRowOfId(1), 0)));
}

} // namespace

namespace {

// Replaces the walked files with two contacts in one group, shown in mode 5. The contacts have
// addresses, and a test scanner decides which of them are marked.
class ContactViews : public ResultViews
{
protected:
    void SetUp() override
    {
        ResultViews::SetUp();
        sources = std::make_shared<Sources>();
        // Set before the engine is created, so that an engine for contacts can get its scanner
        // from here.
        SetScanSources(sources);
        SetScanEngine(nullptr);
        engine = std::make_unique<TScanEngine>(5, TKvnCompareOptions{});
        SetScanEngine(engine.get());
        for (int i = 0; i < 2; ++i) {
            auto item = kvntest::MakeItem(QStringLiteral("Contacts"), QStringLiteral("Ann"), 1, 1);
            item->Extra().Emails = std::make_unique<TEmailInfo>();
            item->Emails()->OutlookIndex = i;
            item->Emails()->Address1 = QStringLiteral("ann@example.org");
            // The second contact has no second address, which gives the test a cell that must stay
            // without a box.
            item->Emails()->Address2 = i == 0 ? QStringLiteral("ann@work.example") : QString();
            engine->Files().Append(std::move(item));
        }
        // A pair holds the contact and the address, both counted from 0. The scanner is shared
        // with the engine, so the mark can be set after the engine was built.
        sources->scanner->checkedAddresses = {{0, 1}}; // contact 0: its second address marked
    }
    void TearDown() override
    {
        ResultViews::TearDown();
        // The sources go after the base class has detached the engine, the reverse of the order in
        // SetUp.
        SetScanSources(nullptr);
        Settings.SetComparisonMode(0);
    }

    class Sources : public IScanSources
    {
    public:
        std::shared_ptr<kvntest::TestMailScanner> scanner = std::make_shared<kvntest::TestMailScanner>();
        std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
        // Returns the same scanner on each call, which keeps the one that the test holds and the
        // one in use identical.
        std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
    };
    std::shared_ptr<Sources> sources;
};

TEST_F(ContactViews, addressCells_showTheScannersMarkAndAnnounceAPick)
{
    BothModels views;
    TResultTableModel& table = views.table;
    TResultGroupModel& groups = views.groups;
    const int first = int(table.Columns().indexOf(rcContactAddress1));
    ASSERT_GT(first, 0);
    EXPECT_EQ(table.index(0, first).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The address columns are neighbours, so first + 1 is the second address, the one marked for
    // contact 0.
    EXPECT_EQ(table.index(0, first + 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(table.index(1, first + 1).data(Qt::CheckStateRole).isValid()) << "no address, no mark";

    QSignalSpy picks(&TResultListEvents::Instance(), &TResultListEvents::AddressPicked);
    EXPECT_TRUE(table.setData(table.index(1, first), Qt::Checked, Qt::CheckStateRole));
    // The second pick goes through the group view, so both views are seen to announce their picks
    // over the same shared signal.
    EXPECT_TRUE(groups.setData(groups.IndexOfOriginal(0, first + 1), Qt::Checked, Qt::CheckStateRole));
    ASSERT_EQ(picks.count(), 2);
    // The signal gives the item from 0 but the address from 1: item 1 with its first address is
    // {1, 1}, item 0 with its second address {0, 2}. The scanner's marks count addresses from 0,
    // so the two must not be mixed up.
    EXPECT_EQ(picks[0], QVariantList({1, 1}));
    EXPECT_EQ(picks[1], QVariantList({0, 2}));
    EXPECT_FALSE(EngineItem(0)->fSelected) << "a pick is not a tick";
}

} // namespace
