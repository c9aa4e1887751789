/*
 * Runs the rules that tick duplicates in a result list and compares the outcome as a string of
 * ones and zeros in list order. Each test fills the engine with short rows, often sets ticks by
 * hand first, runs a rule and reads the ticks back. Some rules also sort the list, so a position
 * in the string refers to the order after the rule, not the order of the rows. Beyond single
 * rules, the tests hold them to a shared promise: in ordinary modes a group never ends up wholly
 * ticked. The services and settings used for master items are global and must be put back after
 * use.
 */
#include "core/kvnSettings.h"
#include "engine/results/kvnSelectionRules.h"
#include "engine/scan/kvnScanEngine.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"

#include <functional>
#include <gtest/gtest.h>
#include <QMap>
#include <sys/stat.h>

namespace {

// An aggregate whose later fields have defaults, so a row spells out only as many leading values
// as it needs. The order of the fields is therefore part of every table below.
struct RuleRow
{
    const char* folder;
    const char* name;
    quint32 group;
    qint64 modified = 0;
    qint64 size = 1;
    // A set of bits, one for each media library: 3 means the item is in both library 1 and library
    // 2.
    quint8 media = 0;
    // Null leaves the item without any music tags, which is different from tags with an empty
    // rate.
    const char* bitRate = nullptr;
    bool master = false;
};

class SelectionRules : public ::testing::Test
{
protected:
    // Every test gets a new fixture and engine, but these two globals outlive it; left set, they
    // would make a later test ask before ticking a master item.
    void TearDown() override
    {
        SetItemSelectionService(nullptr);
        MasterSelectWarning = false;
    }

    // Appends to what the engine already holds, so a test that fills twice has to call
    // ClearResults in between.
    void fill(std::initializer_list<RuleRow> rows)
    {
        for (const RuleRow& r : rows) {
            auto item =
                kvntest::MakeItem(QString::fromUtf8(r.folder), QString::fromUtf8(r.name), r.size, r.group);
            item->Modified = r.modified * 1'000'000; // the rows give milliseconds
            item->MediaInfo = r.media;
            item->Master = r.master;
            if (r.bitRate) {
                // The tags object has to exist before the rate can be written through MusicTags()
                // on the next line.
                item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>();
                item->MusicTags()->BitRate = QString::fromUtf8(r.bitRate);
            }
            engine.Files().Append(std::move(item));
        }
    }

    // "1" for a ticked item, "0" otherwise, in list order.
    QString ticks() const
    {
        QString out;
        for (PFileItem item : engine.Files())
            out += item->fSelected ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
    QStringList names() const
    {
        QStringList out;
        for (PFileItem item : engine.Files())
            out << item->Name;
        return out;
    }
    // Sets every item, so a '0' also clears an old tick. The pattern needs at least one character
    // per item. It writes the flag directly and not through a rule, so it can tick a whole group.
    void tick(const char* pattern)
    {
        for (qsizetype i = 0; i < engine.Files().Count(); ++i)
            TFileItem::SetSelected(engine.Files()[i], pattern[i] == '1');
    }

    TScanEngine engine{0, {}};
};

TEST_F(SelectionRules, emptyListIsLeftAloneByEveryRule)
{
    engine.AutoSelect(smSelectAll);
    engine.SelectAll();
    engine.ReverseSelection();
    engine.SelectAllButFolder(QStringLiteral("/x"), true);
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/x"), true);
    // With no rates to read there is nothing that fails to parse, so the result is true.
    EXPECT_TRUE(engine.SelectHighestBitRateInGroup(false));
    engine.SelectLargestSizeInGroup();
    engine.SelectMediaDuplicates(1);
    engine.LeaveNewestOldestInEachFolder(true);
    EXPECT_EQ(engine.ItemCount(), 0);
}

TEST_F(SelectionRules, autoSelectKeepsTheOriginalNameTheOldestOrTheNewest)
{
    const struct
    {
        TSelectMethod method;
        const char* kept;
    } cases[] = {{smSelectAllLeaveOriginalName, "photo.jpg"},
                 {smSelectAllLeaveOldest, "photo (2).jpg"},
                 {smSelectAllLeaveNewest, "photo copy.jpg"}};
    // The kept item is moved to the front of its group and left unticked. With dates 100, 300 and
    // 200, the oldest is "photo (2).jpg" and the newest "photo copy.jpg". Group 2 ties on name and
    // date, and still exactly one of its items stays unticked.
    for (const auto& c : cases) {
        engine.ClearResults();
        fill({{"/b", "photo (2).jpg", 1, 100},
              {"/c", "photo copy.jpg", 1, 300},
              {"/a", "photo.jpg", 1, 200},
              {"/a", "z.txt", 2, 5},
              {"/b", "z.txt", 2, 5}});
        engine.AutoSelect(c.method);
        EXPECT_EQ(engine.Files()[0]->Name, QLatin1String(c.kept)) << c.kept;
        EXPECT_EQ(ticks(), QStringLiteral("01101")) << c.kept << " " << names().join(',').toStdString();
    }
}

TEST_F(SelectionRules, autoSelectSkipsProcessedItemsAndKeepsMediaLibraryMembers)
{
    fill({{"/a", "s.mp3", 1, 1},
          {"/b", "s.mp3", 1, 2, 1, 4},
          {"/c", "s.mp3", 1, 3},
          {"/a", "t", 2, 1},
          {"/b", "t", 2, 2},
          {"/c", "t", 2, 3}});
    // The processed item is neither ticked nor counted as the kept copy. Group 2 therefore reads
    // 001: the processed /a, then /b as the oldest live copy, then /c ticked.
    TFileItem::SetProcessed(engine.Files()[3], true); // the oldest of group 2
    engine.AutoSelect(smSelectAllLeaveOldest);
    EXPECT_EQ(engine.Files()[0]->Path(), QStringLiteral("/b")) << "the library member sorts first";
    EXPECT_EQ(ticks(), QStringLiteral("011001"));
}

TEST_F(SelectionRules, autoSelectNeverTicksEveryLiveCopyWhenAProcessedOneSortsFirst)
{
    // The newest copy of the first group was deleted already: it sorts first, yet the newest live
    // copy is the one kept.
    for (TSelectMethod method : {smSelectAllLeaveNewest, smSelectAllLeaveOldest}) {
        engine.ClearResults();
        // The date of /a is chosen so that it sorts first under either method: 300 is the newest,
        // 50 the oldest. The live copy kept is then /b with 200 or /c with 100, at position 1 both
        // times.
        fill({{"/a", "m", 1, method == smSelectAllLeaveNewest ? 300 : 50},
              {"/b", "m", 1, 200},
              {"/c", "m", 1, 100},
              {"/a", "n", 2, 1},
              {"/b", "n", 2, 2}});
        TFileItem::SetProcessed(engine.Files()[0], true);
        engine.AutoSelect(method);
        ASSERT_TRUE(engine.Files()[0]->fProcessed) << "the deleted copy sorts first";
        EXPECT_EQ(ticks(), QStringLiteral("00101")) << names().join(',').toStdString();
        EXPECT_EQ(engine.Files()[1]->Path(), QLatin1String(method == smSelectAllLeaveNewest ? "/b" : "/c"));
    }
}

TEST_F(SelectionRules, mediaLibraryRuleTicksTheCopiesOutsideTheLibrary)
{
    fill({{"/lib", "a.mp3", 1, 0, 1, 1},
          {"/x", "a.mp3", 1},
          {"/y", "a.mp3", 1},
          {"/x", "b.mp3", 2},
          {"/y", "b.mp3", 2},
          {"/lib", "c.mp3", 3, 0, 1, 3},
          {"/z", "c.mp3", 3, 0, 1, 2}});
    // Ticks group 2 beforehand to show that the rule clears groups with no library member instead
    // of leaving them as they were.
    tick("0001100");
    engine.SelectMediaDuplicates(1);
    EXPECT_EQ(ticks(), QStringLiteral("0110001")) << "/z lacks the iTunes bit";
    engine.SelectMediaDuplicates(2);
    EXPECT_EQ(ticks(), QStringLiteral("0000000")) << "both members of group 3 hold the iPhoto bit";
}

TEST_F(SelectionRules, folderRulesMatchWholeComponentsWithLetterCase)
{
    fill({{"/data/a", "f", 1},
          {"/data/A", "f", 1},
          {"/data/a/sub", "f", 1},
          {"/data/ab", "f", 1},
          {"/database", "f", 1},
          {"/data", "f", 1}});
    // Without subfolders only the exact folder counts: "/data/A" differs in case and "/data/a/sub"
    // lies deeper. The next call adds the subfolder, and its trailing slash makes no difference.
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/data/a"), false);
    EXPECT_EQ(ticks(), QStringLiteral("100000"));
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/data/a/"), true);
    EXPECT_EQ(ticks(), QStringLiteral("101000"));
    engine.SelectAll();
    engine.SelectAllButFolder(QStringLiteral("/data"), true);
    EXPECT_EQ(ticks(), QStringLiteral("000010")) << "/database is not below /data";
    engine.SelectAll();
    // A number names a row, and the folder of that row is the one spared. Row 0 lies in "/data/a",
    // so its subfolder stays ticked while subfolders are off.
    engine.SelectAllButFolder(0, false);
    EXPECT_EQ(ticks(), QStringLiteral("011111"));
}

TEST_F(SelectionRules, bitRateRuleTicksTheHighestOnlyWhereRatesDiffer)
{
    fill({{"/a", "s", 1, 0, 1, 0, "128 kbps"},
          {"/b", "s", 1, 0, 1, 0, "320 kbps"},
          {"/c", "s", 1, 0, 1, 0, "320 kbps"},
          {"/a", "t", 2, 0, 1, 0, "192 kbps"},
          {"/b", "t", 2, 0, 1, 0, "192 kbps"},
          {"/c", "t", 2}});
    // Starts with group 2 ticked: its two known rates are equal, so there is no highest and the
    // old ticks go. In group 1 both items at 320 are ticked; with the flag true the choice turns
    // round and only the 128 one is.
    tick("000110");
    ASSERT_TRUE(engine.SelectHighestBitRateInGroup(false));
    EXPECT_EQ(ticks(), QStringLiteral("011000"));
    ASSERT_TRUE(engine.SelectHighestBitRateInGroup(true));
    EXPECT_EQ(ticks(), QStringLiteral("100000"));
    // A rate without a number makes the rule report failure through its result.
    engine.Files()[4]->MusicTags()->BitRate = QStringLiteral("fast");
    EXPECT_FALSE(engine.SelectHighestBitRateInGroup(false));
}

TEST_F(SelectionRules, largestSizeRuleLeavesGroupsOfOneSizeUnticked)
{
    fill({{"/a", "x", 1, 0, 10},
          {"/b", "x", 1, 0, 30},
          {"/c", "x", 1, 0, 30},
          {"/a", "y", 2, 0, 5},
          {"/b", "y", 2, 0, 5}});
    // Group 2 is ticked first to show that it gets cleared, since 5 and 5 have no largest. In
    // group 1 both items of size 30 are ticked, not just one.
    tick("00011");
    engine.SelectLargestSizeInGroup();
    EXPECT_EQ(ticks(), QStringLiteral("01100"));
}

TEST_F(SelectionRules, leaveNewestKeepsOnePerFolderAndTheFirstOnATie)
{
    fill({{"/a", "x1", 1, 100},
          {"/a", "x2", 1, 100},
          {"/a", "x3", 1, 50},
          {"/b", "x4", 1, 10},
          {"/b", "x5", 1, 90}});
    // Folders are judged separately inside the group. In /a, x1 and x2 tie at 100 and the earlier
    // row stays; in /b, x5 with 90 stays. The second call starts afresh and keeps x3 and x4, the
    // oldest ones.
    engine.LeaveNewestOldestInEachFolder(true);
    EXPECT_EQ(ticks(), QStringLiteral("01110"));
    engine.LeaveNewestOldestInEachFolder(false);
    EXPECT_EQ(ticks(), QStringLiteral("11001"));
}

TEST_F(SelectionRules, fileTypeRuleTicksOtherTypesInGroupsHoldingTheType)
{
    fill({{"/a", "p.jpg", 1},
          {"/b", "p.JPG", 1},
          {"/c", "p.png", 1},
          {"/a", "q.png", 2},
          {"/b", "q.gif", 2}});
    // The type comes from row 0 and letter case matters, so "p.JPG" is ticked as another type.
    // Group 2 holds no "jpg" and is left without ticks.
    engine.SelectAllButFileType(0);
    EXPECT_EQ(ticks(), QStringLiteral("01100"));
}

TEST_F(SelectionRules, givenRowsAreTickedWhenValidAndUnprocessed_untickingTakesProcessedRowsToo)
{
    fill({{"/a", "x", 1},
          {"/b", "x", 1},
          {"/m", "x", 1, 0, 1, 0, nullptr, true},
          {"/c", "x", 2},
          {"/d", "x", 2}});
    TFileItem::SetProcessed(engine.Files()[1], true);
    // Row 1 is processed, and 9 and -1 are outside the list, so only 4 and 2 take effect.
    engine.SelectItems({4, 1, 9, -1, 2});
    EXPECT_EQ(ticks(), QStringLiteral("00101")) << "outside master mode the master row is ticked too";

    // In master mode the given rows take the state opposite to their master flag.
    Settings.SetComparisonMode(10);
    // Row 2 is the master and starts ticked, so it loses its tick, while rows 0 and 3 gain one:
    // 10010.
    tick("00100");
    engine.SelectItems({0, 2, 3});
    // The settings are global and TearDown does not reset them, so the mode is put back here.
    Settings.SetComparisonMode(0);
    EXPECT_EQ(ticks(), QStringLiteral("10010"));

    // A processed row ticked by hand is unticked by both forms; invalid rows are passed over.
    TFileItem::SetSelected(engine.Files()[1], true);
    engine.UnSelectItems({1, 7, -3, 3});
    EXPECT_EQ(ticks(), QStringLiteral("10000"));
    tick("11111");
    engine.UnSelectAll();
    EXPECT_EQ(ticks(), QStringLiteral("00000"));
}

// Answers no to each question and leaves the warning switched on, so that further master ticks
// would ask again and raise the counter.
class Refusing : public IItemSelectionService
{
public:
    bool MainWindowAvailable() const override { return true; }
    bool ConfirmMasterSelect(bool& disableWarning) override
    {
        disableWarning = false;
        ++asked;
        return false;
    }
    int asked = 0;
};

TEST_F(SelectionRules, aRefusedMasterTickStopsTheRuleThere)
{
    auto service = std::make_shared<Refusing>();
    SetItemSelectionService(service);
    MasterSelectWarning = true;
    fill({{"/a", "x", 1},
          {"/b", "x", 1},
          {"/m", "x", 1, 0, 1, 0, nullptr, true},
          {"/c", "x", 1},
          {"/d", "x", 1}});
    tick("10001");
    // Row 1 is ticked, then the question comes at row 2 and the refusal ends the run. Row 4 keeps
    // the tick it had, and row 1 keeps its new one, as nothing is rolled back.
    engine.SelectAllInGroupButThisOne(3);
    EXPECT_EQ(service->asked, 1);
    EXPECT_EQ(ticks(), QStringLiteral("11001")) << "items after the refused one keep their state";
}

TEST_F(SelectionRules, selectMasterAsksFirstAndTicksExactlyTheMasters)
{
    ScopedScriptedDialog dialog;
    fill({{"/a", "x", 1}, {"/m", "x", 1, 0, 1, 0, nullptr, true}});
    tick("10");
    // An answer has to be queued before the call that asks for it. No leaves the ticks alone; yes
    // also removes the tick from the ordinary item.
    dialog->queueAnswer(mrNo);
    engine.SelectMaster();
    EXPECT_EQ(ticks(), QStringLiteral("10"));
    dialog->queueAnswer(mrYes);
    engine.SelectMaster();
    EXPECT_EQ(ticks(), QStringLiteral("01"));
    EXPECT_EQ(dialog->count(), 2u);
}

// Whatever was ticked before (every combination over two small groups) and whichever rule runs, at
// least one copy of each group stays unticked. Group 2 lies wholly in one folder, so the folder and
// file-system rules would take all of it; its kept copy may be ticked already, as in a loaded list.
TEST_F(SelectionRules, everyRuleLeavesACopyOfEveryGroupUnticked_whateverWasTickedBefore)
{
    kvntest::TreeBuilder tree;
    tree.folder("a");
    tree.folder("b");
    // Real folders are needed because the file-system rule examines them on disk. The byte arrays
    // are named variables since the rows hold bare pointers into them.
    const QByteArray a = tree.pathBytes("a"), b = tree.pathBytes("b");
    const auto rows = [&] {
        fill({{a.constData(), "x.jpg", 1, 100, 10, 1, "128 kbps"},
              {b.constData(), "x.png", 1, 200, 20, 0, "320 kbps"},
              {a.constData(), "x (2).jpg", 1, 300, 20, 0, "320 kbps"},
              {a.constData(), "y.mp3", 2, 50, 5, 0, "192 kbps"},
              {a.constData(), "y copy.mp3", 2, 60, 5, 0, "192 kbps"}});
    };
    const QString folderA = QString::fromUtf8(a), folderB = QString::fromUtf8(b);
    const struct
    {
        const char* name;
        std::function<void(TScanEngine&)> run;
    } rules[] = {
        {"keep the oldest", [](TScanEngine& e) { e.AutoSelect(smSelectAllLeaveOldest); }},
        {"keep the newest", [](TScanEngine& e) { e.AutoSelect(smSelectAllLeaveNewest); }},
        {"keep the original name", [](TScanEngine& e) { e.AutoSelect(smSelectAllLeaveOriginalName); }},
        {"select all, the later groups keeping one", [](TScanEngine& e) { e.AutoSelect(smSelectAll); }},
        {"reverse", [](TScanEngine& e) { e.ReverseSelection(); }},
        {"keep this folder", [](TScanEngine& e) { e.SelectAllButFolder(1, false); }},
        {"keep a custom folder", [&](TScanEngine& e) { e.SelectAllButFolder(folderB, true); }},
        {"keep this file type", [](TScanEngine& e) { e.SelectAllButFileType(0); }},
        {"all in group but the first", [](TScanEngine& e) { e.SelectAllInGroupButThisOne(0); }},
        {"all in group but the last", [](TScanEngine& e) { e.SelectAllInGroupButThisOne(4); }},
        {"all in this folder", [&](TScanEngine& e) { e.SelectDuplicatesInSameFolder(folderA, false); }},
        {"all in this folder and below",
         [&](TScanEngine& e) { e.SelectDuplicatesInSameFolder(folderA, true); }},
        {"all on this file system", [](TScanEngine& e) { SelectDuplicatesOnSameDevice(e, 0); }},
        {"highest bit rate", [](TScanEngine& e) { EXPECT_TRUE(e.SelectHighestBitRateInGroup(false)); }},
        {"keep the highest bit rate",
         [](TScanEngine& e) { EXPECT_TRUE(e.SelectHighestBitRateInGroup(true)); }},
        {"largest size", [](TScanEngine& e) { e.SelectLargestSizeInGroup(); }},
        {"media duplicates", [](TScanEngine& e) { e.SelectMediaDuplicates(1); }},
        {"keep the newest in each folder", [](TScanEngine& e) { e.LeaveNewestOldestInEachFolder(true); }},
        {"keep the oldest in each folder", [](TScanEngine& e) { e.LeaveNewestOldestInEachFolder(false); }},
    };
    // Must equal the number of rows added above: it sets both how many combinations are tried and
    // the length of the pattern that tick() reads.
    constexpr int kRows = 5;
    for (const auto& rule : rules) {
        for (int start = 0; start < (1 << kRows); ++start) {
            // The list is built again for each combination because sorting rules reorder it, after
            // which a pattern would no longer fit its rows.
            engine.ClearResults();
            rows();
            QByteArray pattern;
            // Bit i of the counter decides row i, so 5 gives "10100". The last value, 31, ticks
            // everything, which means that even a rule concerned with one group has to release a
            // copy in the other.
            for (int i = 0; i < kRows; ++i)
                pattern += start & (1 << i) ? '1' : '0';
            tick(pattern.constData());
            rule.run(engine);
            // A group's entry starts as false and turns true at its first unticked item, so false
            // at the end means that the whole group is ticked.
            QMap<quint32, bool> groupKeepsOne;
            for (PFileItem item : engine.Files())
                groupKeepsOne[item->DupGroup] |= !item->fSelected;
            for (auto it = groupKeepsOne.cbegin(); it != groupKeepsOne.cend(); ++it)
                EXPECT_TRUE(it.value())
                    << rule.name << ", ticked before " << pattern.constData() << ": group " << it.key()
                    << " wholly ticked: " << ticks().toStdString();
        }
    }
}

// The copy left unticked is one that was ticked before the rule rather than one the rule just
// ticked: "all in this folder" keeps the copy outside the folder that a loaded list had ticked.
TEST_F(SelectionRules, aWhollyTickedGroupKeepsTheCopyTickedBeforeTheRule)
{
    fill({{"/a", "x", 1}, {"/b", "x", 1}, {"/b", "x2", 1}});
    // Ticking both /b items completes the group, so one tick has to go, and it is that of /a, set
    // beforehand. In the second half the /b items are the older ticks, and the first of them goes
    // when /a is asked for.
    tick("100");
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/b"), false);
    EXPECT_EQ(ticks(), QStringLiteral("011"));
    engine.ClearResults();
    fill({{"/a", "x", 1}, {"/b", "x", 1}, {"/b", "x2", 1}});
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/b"), false);
    engine.SelectDuplicatesInSameFolder(QStringLiteral("/a"), false);
    EXPECT_EQ(ticks(), QStringLiteral("101"))
        << "the copy the earlier rule ticked goes, not the one just asked for";
}

// Empty folders are not copies of one another: selecting them all ticks every one.
TEST_F(SelectionRules, emptyFolderModeTicksEveryFolder)
{
    // Uses an engine of its own, as the fixture's is built with mode 0. Both items share group 1,
    // and ticking both is right here, unlike in the tests above.
    TScanEngine folders{14, {}};
    for (const char* name : {"one", "two"})
        folders.Files().Append(kvntest::MakeItem(QStringLiteral("/e"), QLatin1String(name), 0, 1));
    folders.AutoSelect(smSelectAll);
    for (PFileItem item : folders.Files())
        EXPECT_TRUE(item->fSelected) << item->Name.toStdString();
}

// "All on this File System" goes by the file system that holds each item's folder. Chosen at "/", it
// must not take in the file systems mounted below it (/proc here, always one of its own).
TEST_F(SelectionRules, allOnThisDriveTicksTheItemsOnTheChosenItemsFileSystemOnly)
{
    kvntest::TreeBuilder tree;
    tree.folder("sub");
    const QByteArray treeFolder = tree.pathBytes("sub");
    struct stat rootSt
    {
    }, treeSt{};
    // The device numbers are compared below, so a failed stat has to end the test here.
    ASSERT_EQ(::stat("/", &rootSt), 0);
    ASSERT_EQ(::stat(treeFolder.constData(), &treeSt), 0);
    // Row 3 names a folder that does not exist; it has no file system to match and must stay
    // unticked.
    fill({{"/", "chosen", 1},
          {"/proc", "elsewhere", 1},
          {treeFolder.constData(), "tree", 2},
          {"/no/such/folder", "gone", 2}});
    SelectDuplicatesOnSameDevice(engine, 0);
    // The temporary tree may or may not be on the same file system as "/", so its expected tick is
    // worked out at run time.
    const QChar treeTick = treeSt.st_dev == rootSt.st_dev ? QLatin1Char('1') : QLatin1Char('0');
    EXPECT_EQ(ticks(), QStringLiteral("10") + treeTick + QLatin1Char('0'));

    // Clears the ticks of the first choice so that the next result comes from row 2 alone.
    engine.UnSelectAll();
    SelectDuplicatesOnSameDevice(engine, 2);
    EXPECT_EQ(ticks(), QString(treeTick) + QStringLiteral("010"));
    SelectDuplicatesOnSameDevice(engine, 7); // no such row
    EXPECT_EQ(ticks(), QString(treeTick) + QStringLiteral("010"));
}

} // namespace
