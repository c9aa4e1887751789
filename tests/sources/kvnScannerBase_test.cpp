// The library-scanner framework on a small scanner of its own: folders A, A/B, C and a library
// folder named by its whole path; items carry a key, equal keys are duplicates.
#include "sources/kvnScannerBase.h"
#include "support/EventWait.h"

#include <gtest/gtest.h>
#include <QMap>
#include <QMutex>
#include <stdexcept>

// A named namespace, so that these short names stay out of the other tests compiled with this one.
namespace scanner_base_test {
namespace {

using kvnScannerBase::TFolderBase;
using kvnScannerBase::TFolderRoot;
using kvnScannerBase::TItemBase;
using kvnScannerBase::TScannerBase;
using kvnScannerBase::TScanThreadBase;

// What a test prepares and what the scan leaves behind, shared by the test's thread and the scan
// thread. The test fills items and the hooks before StartScan; KeyThread then reads them, appends
// to scanned under lock and counts comparisons atomically.
struct Fixture
{
    // Items by folder path: (id, key, size).
    QMap<QString, QList<std::tuple<QString, int, qint64>>> items;
    QStringList scanned; // folder paths in the order ScanFolder saw them
    QMutex lock;
    std::function<void()> onCompare; // runs on the scan thread at each comparison
    std::function<void(const QString&)> onFolder;
    std::atomic<int> comparisons{0};
    bool withLibrary = true;
    bool withC = true;
};

class KeyThread : public TScanThreadBase
{
public:
    explicit KeyThread(Fixture& f) : m_f(f) {}

protected:
    void ScanFolder(const std::shared_ptr<TFolderBase>& AFolder) override
    {
        const QString path = AFolder->GetFolderPath();
        {
            QMutexLocker l(&m_f.lock);
            m_f.scanned << path;
        }
        // The hook runs after the lock is released, so a hook that blocks or throws does not hold
        // it.
        if (m_f.onFolder)
            m_f.onFolder(path);
        // value() gives an empty list for a folder without an entry and inserts nothing into the
        // shared map.
        for (const auto& [id, key, size] : m_f.items.value(path)) {
            auto item = std::make_shared<TItemBase>();
            item->ItemId = id;
            item->Folder = AFolder;
            item->Size = size;
            // The key travels as the date: key 5 becomes five seconds after the epoch, and
            // CompareItems reads the 5 back.
            item->Date = QDateTime::fromSecsSinceEpoch(key);
            Items.AddIfUnique(item);
        }
    }
    int CompareItems(const TItemBase& ALeft, const TItemBase& ARight) override
    {
        // Counted before the hook, so that the hook sees the number of the comparison now running.
        ++m_f.comparisons;
        if (m_f.onCompare)
            m_f.onCompare();
        const qint64 l = ALeft.Date.toSecsSinceEpoch(), r = ARight.Date.toSecsSinceEpoch();
        return l < r ? -1 : l > r ? 1 : 0;
    }

private:
    Fixture& m_f;
};

class KeyScanner : public TScannerBase
{
public:
    // Create() is called here, where m_f is set and virtual calls reach this class; from a base
    // constructor they would not.
    explicit KeyScanner(Fixture& f) : m_f(f) { Create(); }
    // The scan thread must end before this class's part of the object is gone, so the wait cannot
    // be left to the base destructor.
    ~KeyScanner() override { StopAndWait(); }
    int completions = 0;

protected:
    // withC is read at each call, so a test can clear it and have RefreshFoldersTree build a tree
    // without C.
    void PopulateFolders(TFolderRoot& ARoot) override
    {
        auto a = ARoot.AddChild(std::make_shared<TFolderBase>("id-a", "A"));
        a->AddChild(std::make_shared<TFolderBase>("id-b", "B"));
        if (m_f.withC)
            ARoot.AddChild(std::make_shared<TFolderBase>("id-c", "C"));
        if (m_f.withLibrary)
            ARoot.AddChild(std::make_shared<TFolderBase>("id-lib", "/home/u/Pictures/My.photoslibrary"));
    }
    std::unique_ptr<TScanThreadBase> MakeScanThread() override { return std::make_unique<KeyThread>(m_f); }

private:
    Fixture& m_f;
};

class ScannerBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scanner = std::make_unique<KeyScanner>(f);
        scanner->OnComplete = [this] { ++scanner->completions; };
    }
    void scan()
    {
        const int before = scanner->completions;
        scanner->StartScan();
        ASSERT_TRUE(waitUntil([&] { return scanner->completions > before; }));
        runEventsFor(20); // a second completion would show here
        ASSERT_EQ(scanner->completions, before + 1);
    }
    QStringList resultIds() const
    {
        QStringList ids;
        for (const auto& item : scanner->Items())
            ids << QString("%1:%2").arg(item->ItemId).arg(item->DuplicateGroup);
        return ids;
    }

    // Declared before scanner, so destroyed after it: the scan thread still uses f until the
    // scanner's destructor has waited.
    Fixture f;
    std::unique_ptr<KeyScanner> scanner;
};

// Only key 1 occurs twice: a with 10 and a2 with 11 give one original, one duplicate and 21 in
// all, while b and c count in the total of 4 only. The sizes are checked as a sum, so the test
// does not depend on which of the pair is the original.
TEST_F(ScannerBase, groupsEqualItemsDropsSingletonsAndSumsTheGroups)
{
    f.items["A/"] = {{"a", 1, 10}, {"b", 2, 20}};
    f.items["C/"] = {{"a2", 1, 11}, {"c", 3, 30}};
    scanner->SetScanFolderPaths({"A/", "C/"});
    scan();
    EXPECT_EQ(resultIds(), (QStringList{"a:1", "a2:1"}));
    const TSummaryInfo s = scanner->SummaryInfo();
    EXPECT_EQ(s.TotalItemsCount, 4);
    EXPECT_EQ(s.OriginalItemsCount, 1);
    EXPECT_EQ(s.DuplicateItemsCount, 1);
    EXPECT_EQ(s.OriginalItemsSize + s.DuplicateItemsSize, 21);
    EXPECT_EQ(scanner->ScanInfo().Status, ssBuildingList);
    EXPECT_TRUE(scanner->LastError().isEmpty());
}

// Key 5 makes group 1 and key 7 group 2. C/ is scanned first, yet the items of A/ lead both
// groups, in the order they were added.
TEST_F(ScannerBase, numbersGroupsInOrderAndSortsEachByFolder)
{
    f.items["C/"] = {{"c1", 5, 1}, {"c2", 7, 1}};
    f.items["A/"] = {{"a1", 5, 1}, {"a2", 7, 1}, {"a3", 7, 1}, {"dup", 5, 1}};
    f.items["A/B/"] = {{"dup", 9, 1}}; // an id seen before is not taken twice
    scanner->SetScanFolderPaths({"C/", "A/"});
    scan();
    EXPECT_EQ(resultIds(), (QStringList{"a1:1", "dup:1", "c1:1", "a2:2", "a3:2", "c2:2"}));
}

struct FolderCase
{
    const char* name;
    bool deep;
    QStringList scan, exclude, scanned;
};

class ScannerBaseFolders : public ScannerBase, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(ScannerBaseFolders, scansEachChosenFolderOnceAndLeavesOutTheExcluded)
{
    const FolderCase& c = GetParam();
    scanner->ScanOptions().ScanInSubFolders = c.deep;
    scanner->SetScanFolderPaths(c.scan);
    scanner->SetExcludeFolderPaths(c.exclude);
    scan();
    EXPECT_EQ(f.scanned, c.scanned);
}

// reachedTwice: A/B/ is named first and scanned first, and A/ then does not bring it in again.
// excludeFlat: without sub-folders, excluding A/ takes A/ alone and A/B/ stays. letterCaseCounts:
// a/ finds no folder and c excludes none. In unknownPathsLeftOut A/B is found without its closing
// slash, and in the library case a slash on one side only makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerBaseFolders,
    ::testing::Values(FolderCase{"deep", true, {"A/", "C/"}, {}, {"A/", "A/B/", "C/"}},
                      FolderCase{"flat", false, {"A/", "C/"}, {}, {"A/", "C/"}},
                      FolderCase{"reachedTwice", true, {"A/B/", "A/"}, {}, {"A/B/", "A/"}},
                      FolderCase{"excludeTakesItsTree", true, {"A/B/", "C/"}, {"A/"}, {"C/"}},
                      FolderCase{"excludeFlat", false, {"A/B/", "A/"}, {"A/"}, {"A/B/"}},
                      FolderCase{"letterCaseCounts", true, {"a/", "C/"}, {"c"}, {"C/"}},
                      FolderCase{"unknownPathsLeftOut", true, {"X/", "A/B"}, {"Y/"}, {"A/B/"}},
                      FolderCase{"libraryByItsWholePath",
                                 true,
                                 {"/home/u/Pictures/My.photoslibrary", "C/"},
                                 {"/home/u/Pictures/My.photoslibrary/"},
                                 {"C/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerBase, aSingleItemMakesNoComparisonAndNoResult)
{
    f.items["A/"] = {{"a", 1, 10}};
    scanner->SetScanFolderPaths({"A/"});
    scan();
    EXPECT_TRUE(scanner->Items().isEmpty());
    EXPECT_EQ(f.comparisons, 0);
    EXPECT_EQ(scanner->SummaryInfo().TotalItemsCount, 1);
}

// Two hundred items over keys 0 to 49 make 50 groups of four, which the second scan has to find in
// full. The first is stopped from the scan thread itself, inside its 20th comparison.
TEST_F(ScannerBase, stopDuringTheSortEndsEmptyAndCompletesOnce)
{
    for (int i = 0; i < 200; ++i)
        f.items["A/"] << std::make_tuple(QString("i%1").arg(i), i % 50, qint64(1));
    f.onCompare = [this] {
        if (f.comparisons == 20)
            scanner->CancelScan();
    };
    scanner->SetScanFolderPaths({"A/"});
    scan();
    EXPECT_TRUE(scanner->Items().isEmpty());
    EXPECT_EQ(scanner->SummaryInfo().TotalItemsCount, 0);
    EXPECT_EQ(scanner->SummaryInfo().OriginalItemsCount, 0);
    EXPECT_LT(f.comparisons, 200) << "the sort ends at the stop";
    // The next scan runs again from a clear stop flag.
    f.onCompare = nullptr;
    scan();
    EXPECT_EQ(scanner->SummaryInfo().OriginalItemsCount, 50);
}

// A/ has already given an equal pair when A/B/ throws, so the empty result shows that nothing
// found before the failure is handed out.
TEST_F(ScannerBase, aFailingScanSaysSoAndCompletes)
{
    f.items["A/"] = {{"a", 1, 10}, {"a2", 1, 10}};
    f.onFolder = [](const QString& path) {
        if (path == "A/B/")
            throw std::runtime_error("library unreadable");
    };
    scanner->SetScanFolderPaths({"A/"});
    scan();
    EXPECT_TRUE(scanner->Items().isEmpty());
    EXPECT_EQ(scanner->LastError(), "library unreadable");
}

TEST_F(ScannerBase, stoppingOneScannerLeavesAnotherRunning)
{
    Fixture other;
    other.items["A/"] = {{"x", 1, 1}, {"y", 1, 1}};
    KeyScanner second(other);
    second.OnComplete = [&] { ++second.completions; };
    second.SetScanFolderPaths({"A/"});
    std::atomic<bool> release{false};
    // Holds the first scan inside its folder, cancelled but not ended, while the second one has to
    // finish.
    f.onFolder = [&](const QString&) {
        while (!release)
            std::this_thread::yield();
    };
    scanner->SetScanFolderPaths({"A/"});
    scanner->StartScan();
    scanner->CancelScan();
    second.StartScan();
    ASSERT_TRUE(waitUntil([&] { return second.completions == 1; }));
    // The wait for the first scanner can only succeed after this, as its thread spins until then.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return scanner->completions == 1; }));
    EXPECT_EQ(second.Items().size(), 2);
}

TEST_F(ScannerBase, destroyingAScannerMidScanStopsItAndReportsNothingAfter)
{
    for (int i = 0; i < 50; ++i)
        f.items["A/"] << std::make_tuple(QString("i%1").arg(i), i % 5, qint64(1));
    std::atomic<bool> inside{false};
    f.onFolder = [&](const QString&) { inside = true; };
    int reported = 0;
    scanner->OnComplete = [&] { ++reported; };
    scanner->OnProgress = [&](const TScanInfo&) { ++reported; };
    scanner->SetScanFolderPaths({"A/"});
    scanner->StartScan();
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    // Progress of the scan's start may have been delivered while waiting: only what comes after
    // the scanner is gone counts.
    reported = 0;
    // Destroying the scanner waits for its thread; the events run afterwards would deliver any
    // report still queued.
    scanner.reset();
    runEventsFor(50);
    EXPECT_EQ(reported, 0);
}

TEST_F(ScannerBase, refreshingTheTreeDropsItemsOfVanishedFoldersAndKeepsTheLists)
{
    f.items["A/"] = {{"a", 1, 10}};
    f.items["C/"] = {{"c", 1, 10}};
    scanner->SetScanFolderPaths({"A/", "C/"});
    scanner->SetExcludeFolderPaths({"A/B/"});
    scan();
    ASSERT_EQ(scanner->Items().size(), 2);
    f.withC = false;
    scanner->RefreshFoldersTree();
    // a keeps its group number although its partner c went with C/.
    EXPECT_EQ(resultIds(), QStringList{"a:1"});
    // The item has to point into the new tree, not at a folder of the old one.
    EXPECT_EQ(scanner->Items()[0]->Folder, scanner->RootFolder().FindByPath("A/"));
    EXPECT_EQ(scanner->GetScanFolderPaths(), QStringList{"A/"});
    EXPECT_EQ(scanner->GetExcludeFolderPaths(), QStringList{"A/B/"});
}

TEST(ScanThreadBase, expectsComparisonsWithoutUndefinedArithmetic)
{
    // The values fit twice the whole part of n times ln n: for 10 that product is 23.02, so 46,
    // and for 1000 it is 6907.7, so 13814. For 0 the logarithm has no value, and 0 is expected.
    const std::pair<qint64, qint64> cases[] = {{0, 0}, {1, 0}, {2, 2}, {10, 46}, {1000, 13814}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(TScanThreadBase::ExpectedComparisons(n), expected) << n;
}

} // namespace
} // namespace scanner_base_test
