// The mail scanners' own selection strategies and views on a handmade result.
#include "sources/kvnMailSelection.h"
#include "support/HandmadeMailScanner.h"
#include "support/MailScanFixture.h"

#include <gtest/gtest.h>

namespace {

using HandmadeScanner = kvntest::HandmadeMailScanner;

// One row of the result: group, folder, received minute, deleted.
struct Row
{
    int group;
    const char* folder;
    // Becomes the minute of 10:xx in fill(), so it must stay within 0 to 59 to give a valid time.
    int minute;
    bool deleted = false;
};

class Selection : public ::testing::Test
{
protected:
    // Replaces the whole result with new records, so no tick survives from an earlier fill.
    // Received and sent time are equal and no other time is set, which means that every date
    // strategy ranks the rows by their minute. Each item has size 10 to make size totals easy to
    // check.
    void fill(const std::vector<Row>& rows)
    {
        QVector<TMailRecord>& items = scanner.MutableItems();
        items.clear();
        for (const Row& r : rows) {
            TMailRecord m;
            m.DupGroup = r.group;
            m.Folder = HandmadeScanner::folder(QString::fromUtf8(r.folder));
            m.Fields.ReceivedTime = QDateTime(QDate(2024, 1, 1), QTime(10, r.minute), Qt::UTC);
            m.Fields.SentTime = m.Fields.ReceivedTime;
            m.Deleted = r.deleted;
            m.Size = 10;
            items << m;
        }
        // The records were written straight into the vector, so the group counts have to be
        // brought up to date by hand before a test relies on them.
        scanner.RecountGroups();
    }
    // The marks as a string: x ticked, . not ticked, per item.
    QString marks() const
    {
        QString out;
        for (const TMailRecord& r : scanner.Items())
            out += r.Checked ? QLatin1Char('x') : QLatin1Char('.');
        return out;
    }
    HandmadeScanner scanner;
    // Bound to the scanner's own selection, so it has to be declared after scanner: members are
    // initialised in declaration order.
    TMailSelection& selection = scanner.Selection();
};

struct StrategyCase
{
    const char* name;
    std::vector<Row> rows;
    // An index passed to a strategy is a position in rows; it names the folder or the item to work
    // from, and a folder strategy then acts on all groups.
    std::function<void(TMailSelection&)> apply;
    const char* marks;
};

TEST_F(Selection, strategyTable)
{
    // The rule behind the expected marks is that a group never loses its last live copy. With
    // minutes 5, 1, 9 the newest strategy keeps 9 and gives "xx."; if 9 is deleted, 5 is the
    // newest live one and only 1 is ticked, ".x.". Three copies in one folder leave the first live
    // one unticked, and a group of one item is not ticked at all.
    const std::vector<StrategyCase> cases = {
        {"selectFolderAllInFolderKeepsFirst",
         {{1, "A/", 0}, {1, "A/", 1}, {1, "A/", 2}},
         [](TMailSelection& s) { s.SelectAllItemsInFolder(0, false); },
         ".xx"},
        {"keepFolderAllInFolderUnticksAll",
         {{1, "A/", 0}, {1, "A/", 1}},
         [](TMailSelection& s) { s.SelectAllButItemsInFolder(0, false); },
         ".."},
        {"selectFolderFirstDeletedKeepsALiveOne",
         {{1, "A/", 0, true}, {1, "A/", 1}, {1, "A/", 2}},
         [](TMailSelection& s) { s.SelectAllItemsInFolder(1, false); },
         "..x"},
        {"selectFolderOnlyGroupsWithAMemberThere",
         {{1, "A/", 0}, {1, "B/", 1}, {2, "B/", 2}, {2, "C/", 3}},
         [](TMailSelection& s) { s.SelectAllItemsInFolder(0, false); },
         "x..."},
        {"keepFolderWithSubfolders",
         {{1, "A/", 0}, {1, "A/X/", 1}, {1, "B/", 2}},
         [](TMailSelection& s) { s.SelectAllButItemsInFolder(0, true); },
         "..x"},
        {"caseTwinsAreOtherFolders",
         {{1, "Work/", 0}, {1, "work/", 1}},
         [](TMailSelection& s) { s.SelectAllItemsInFolder(0, false); },
         "x."},
        {"butThisTicksOnlyLiveMembers",
         {{1, "A/", 0}, {1, "B/", 1, true}, {1, "C/", 2}},
         [](TMailSelection& s) { s.SelectAllButThisItemInGroup(0); },
         "..x"},
        {"newestReceivedKeepsLatest",
         {{1, "A/", 5}, {1, "B/", 1}, {1, "C/", 9}},
         [](TMailSelection& s) { s.SelectAllButByReceivedTime(true); },
         "xx."},
        {"newestReceivedDeletedEarlierUnticked",
         {{1, "A/", 5, true}, {1, "B/", 1}, {1, "C/", 9}},
         [](TMailSelection& s) { s.SelectAllButByReceivedTime(true); },
         ".x."},
        {"newestReceivedLatestDeletedKeepsNextLive",
         {{1, "A/", 5}, {1, "B/", 1}, {1, "C/", 9, true}},
         [](TMailSelection& s) { s.SelectAllButByReceivedTime(true); },
         ".x."},
        {"newestChangeOfAContact",
         {{1, "A/", 5}, {1, "B/", 1}, {1, "C/", 9}, {2, "A/", 3}, {2, "B/", 2}},
         [](TMailSelection& s) { s.SelectAllButByLastModificationTime(true); },
         "xx..x"},
        {"oldestChangeOfAContact",
         {{1, "A/", 5}, {1, "B/", 1, true}, {1, "C/", 9}},
         [](TMailSelection& s) { s.SelectAllButByLastModificationTime(false); },
         "..x"},
        {"oldestSent",
         {{1, "A/", 5}, {1, "B/", 1}, {1, "C/", 9}},
         [](TMailSelection& s) { s.SelectAllButBySentTime(false); },
         "x.x"},
        {"singleItemGroupAtTheEnd",
         {{1, "A/", 0}, {1, "B/", 1}, {2, "A/", 2}},
         [](TMailSelection& s) { s.SelectAllItemsInFolder(0, false); },
         "x.."},
        {"invertSkipsDeleted",
         {{1, "A/", 0}, {1, "B/", 1, true}},
         [](TMailSelection& s) { s.InvertSelection(); },
         "x."},
    };
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling before each strategy gives every case unticked records, although all of them
        // share one scanner.
        fill(c.rows);
        c.apply(selection);
        EXPECT_EQ(marks(), QString::fromLatin1(c.marks));
    }
}

TEST_F(Selection, customFolderPickedInTheStorePicker)
{
    kvntest::PathPicker picker;
    SetOlFolderPicker(&picker);
    // "Empty/" is a folder of the store without result items, while "nowhere" is not in this list
    // and so acts as a cancelled choice.
    scanner.folders = {QStringLiteral("A/"), QStringLiteral("B/"), QStringLiteral("Empty/")};
    fill({{1, "A/", 0}, {1, "B/", 1}, {2, "A/", 2}, {2, "B/", 3}});
    picker.path = QStringLiteral("B/");
    selection.SelectAllItemsInCustomFolder();
    EXPECT_EQ(marks(), QStringLiteral(".x.x"));
    picker.path = QStringLiteral("Empty/");
    // Nothing lies in the folder to be kept, so ticking all the others would mark both groups
    // whole. The ticks of the previous call stay instead.
    selection.SelectAllButItemsInCustomFolder();
    EXPECT_EQ(marks(), QStringLiteral(".x.x")) << "a folder without result items changes nothing";
    picker.path = QStringLiteral("nowhere");
    selection.SelectAllButItemsInCustomFolder();
    EXPECT_EQ(marks(), QStringLiteral(".x.x")) << "cancelled";
    // The picker is registered by address and lives on this test's stack, so it must be
    // unregistered before the test returns.
    SetOlFolderPicker(nullptr);
}

// The address book is one pseudo-folder: no custom folder to choose, no sub-folders below it.
TEST(SingleFolderBookSelection, hasNoCustomFolderAndNoSubfolders)
{
    struct OneFolderBook : HandmadeScanner
    {
        bool SingleFolderStore() const override { return true; }
    } book;
    kvntest::PathPicker picker;
    SetOlFolderPicker(&picker);
    book.folders = {QStringLiteral("All/"), QStringLiteral("All/Sub/")};
    // The picker has a valid answer ready, so the empty marks below cannot come from a cancelled
    // choice.
    picker.path = QStringLiteral("All/");
    QVector<TMailRecord>& items = book.MutableItems();
    for (const char* folder : {"All/", "All/Sub/", "All/"}) {
        TMailRecord m;
        m.DupGroup = 1;
        m.Folder = HandmadeScanner::folder(QString::fromUtf8(folder));
        items << m;
    }
    book.RecountGroups();
    auto marks = [&] {
        QString out;
        for (const TMailRecord& r : book.Items())
            out += r.Checked ? QLatin1Char('x') : QLatin1Char('.');
        return out;
    };
    book.Selection().SelectAllItemsInCustomFolder();
    EXPECT_EQ(marks(), QStringLiteral("...")) << "no folder is asked for";
    // Sub-folders are requested, yet "All/Sub/" is left out. Its copy stays as the live one of the
    // group, which allows both items in "All/" to be ticked; were it included, all three would be
    // candidates and one of them would have to be kept.
    book.Selection().SelectAllItemsInFolder(0, true);
    EXPECT_EQ(marks(), QStringLiteral("x.x")) << "the item's own folder only";
    SetOlFolderPicker(nullptr);
}

TEST_F(Selection, updatesRecountOnceAtTheEnd)
{
    fill({{1, "A/", 0}, {1, "B/", 1}, {1, "C/", 2}, {1, "D/", 3}, {2, "A/", 4}, {2, "B/", 5}});
    // Each group counts its members less one: 3 for group 1 and 1 for group 2.
    ASSERT_EQ(scanner.GetDuplicateCount(), 4);
    selection.BeginUpdate();
    // Removed from the highest index down, so that the lower indexes still point at the intended
    // items. Group 1 shrinks to a single item and group 2 keeps its pair, hence one duplicate
    // after the recount.
    scanner.RemoveItem(3);
    scanner.RemoveItem(2);
    scanner.RemoveItem(1);
    EXPECT_EQ(scanner.GetDuplicateCount(), 4) << "no recount inside an update";
    selection.EndUpdate();
    EXPECT_EQ(scanner.GetDuplicateCount(), 1);
    // An unmatched EndUpdate recounts and leaves no update open.
    scanner.MutableItems().removeLast();
    selection.EndUpdate();
    EXPECT_EQ(scanner.GetDuplicateCount(), 0);
    // Were an update still open, this removal would put off its recount as the ones above did.
    scanner.RemoveItem(0);
    EXPECT_EQ(scanner.GetCount(), 1);
    EXPECT_EQ(scanner.GetSizeOriginals(), 10) << "recounted at once: no update is open";
}

TEST_F(Selection, removeItemsByFolderAndTheSortedView)
{
    // An empty result has no item to point at, so the view answers with a null pointer.
    EXPECT_EQ(selection.SortedItems(0), nullptr);
    selection.Sort([](const TMailRecord&, const TMailRecord&) { return false; }); // no result: nothing
    fill({{1, "A/", 0}, {1, "A/X/", 1}, {1, "B/", 2}, {2, "Ab/", 3}, {2, "B/", 4}});
    EXPECT_EQ(selection.SortedItems(2), &scanner.Items()[2]) << "without a view the result itself";
    selection.Sort([](const TMailRecord& a, const TMailRecord& b) {
        return a.Fields.ReceivedTime > b.Fields.ReceivedTime;
    });
    // Latest first puts minute 4 at the top. The view returns the address of the item in the
    // result, so sorting has not moved the records themselves.
    EXPECT_EQ(selection.SortedItems(0), &scanner.Items()[4]);
    // The index counts in the result, not in the sorted view: item 0 is in "A/", whereas the
    // view's first entry is in "B/". "A/X/" goes with it because sub-folders are included.
    selection.RemoveItemsByFolder(0, true);
    QStringList left;
    for (const TMailRecord& r : scanner.Items())
        left << r.Folder->GetFolderPath();
    EXPECT_EQ(left, (QStringList{QStringLiteral("B/"), QStringLiteral("Ab/"), QStringLiteral("B/")}))
        << "A and its sub-folder go; \"Ab\" is no sub-folder of \"A\"";
}

} // namespace
