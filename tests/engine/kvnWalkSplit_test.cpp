// The walk shared by several walkers on trees of many small folders: whatever the threads, the
// same items in the same order, the same log lines and counts, and nothing left open.
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnWalkSplit.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"
#include "support/StopAtFolder.h"
#include "support/TreeBuilder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The first line where two lists part, with its number; empty when they are the same.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return "line " + std::to_string(i) + ": " + a[i] + " / " + b[i];
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " / " + std::to_string(b.size());
    return {};
}

QByteArray num(int i)
{
    return QByteArray::number(i).rightJustified(3, '0');
}

// A home folder's shape: 240 top folders of small sub-trees (a file or two a folder), with the
// cases that make a folder count once, be skipped, or fail, spread over the whole tree so that
// they fall to the walk's own thread as well as to the walkers that take sub-trees from its end.
class SharedWalk : public ::testing::Test
{
protected:
    static constexpr int kTop = 240;

    void SetUp() override
    {
        for (int t = 0; t < kTop; ++t) {
            const QByteArray top = "inc/t" + num(t);
            tree.file(top + "/f.txt", t % 7 + 1);
            tree.file(top + "/a/g.txt", 3);
            tree.file(top + "/a/b/h.txt", t % 3 + 1);
            if (t % 2)
                tree.file(top + "/c/i.txt", 2);
        }
        for (int t : {5, 117, 230}) {
            const QByteArray top = "inc/t" + num(t);
            // A link to an earlier sibling and one to the folder's own parent: both reach folders
            // walked already.
            tree.symlink(top + "/back", "../t" + num(t - 3));
            tree.symlink(top + "/up", "..");
            tree.file(top + "/.hidden/j.txt", 1);
        }
        // A folder walked first with one of its sub-folders excluded by path, then reached again
        // through a link from a later folder, whose path does not exclude that sub-folder, and the
        // sub-folder reached on its own through a third link: the one-thread walk takes it there.
        for (int t : {20, 150}) {
            const QByteArray top = "inc/t" + num(t);
            tree.file(top + "/x/y/k.txt", 4);
            tree.file(top + "/x/l.txt", 5);
            options.excludePaths << tree.path(top + "/x/y");
            const QByteArray later = "inc/t" + num(t + 80);
            tree.symlink(later + "/m1", "../t" + num(t) + "/x");
            tree.symlink(later + "/m2", "../t" + num(t) + "/x/y");
        }
        options.excludePaths << tree.path("inc/t040") << tree.path("inc/t210/a");
        for (int t : {60, 200})
            vanishing.push_back(tree.path("inc/t" + num(t) + "/a"));
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        options.logEvents = TKvnLogEvents::fromBits(0xFFFFFFFF);
        options.log = [this](TKvnLogEvent e, const QString& folder, const QString& name,
                             const QString& data) {
            log.push_back(QStringLiteral("%1|%2|%3|%4").arg(int(e)).arg(folder, name, data).toStdString());
        };
        // A folder replaced by a file between its parent's listing and its own opening: a fault
        // that holds for root too. The folder tests come right before the opening, on whichever
        // thread walks the folder.
        options.folderAllowed = [this](const QString& folder) {
            if (std::find(vanishing.begin(), vanishing.end(), folder) != vanishing.end()) {
                const QByteArray bytes = kvn::platform::encodeFileName(folder);
                const QByteArray aside = bytes + ".aside";
                std::lock_guard lock(swapLock);
                if (::rename(bytes.constData(), aside.constData()) == 0)
                    std::fclose(std::fopen(bytes.constData(), "w"));
            }
            return true;
        };
    }

    // Puts the folders that vanished during the last walk back.
    void restore()
    {
        for (const QString& folder : vanishing) {
            const QByteArray bytes = kvn::platform::encodeFileName(folder);
            const QByteArray aside = bytes + ".aside";
            if (::access(aside.constData(), F_OK) == 0) {
                ::unlink(bytes.constData());
                ASSERT_EQ(::rename(aside.constData(), bytes.constData()), 0);
            }
        }
    }

    struct Walked
    {
        std::vector<std::string> items;
        std::vector<std::string> log;
        qint64 total = 0;
        qint64 unreadFolders = 0, unreadFiles = 0;
    };

    Walked walk(int threads, const QStringList& includes)
    {
        restore();
        SetScanThreadCount(threads);
        log.clear();
        TFileItemList items;
        TWalkUnread unread;
        Walked out;
        out.total = WalkFolders(includes, options, items, nullptr, nullptr, &unread);
        SetScanThreadCount(0);
        for (PFileItem item : items)
            out.items.push_back(QStringLiteral("%1 %2 %3 %4")
                                    .arg(item->FullPath())
                                    .arg(item->Size)
                                    .arg(item->PathId)
                                    .arg(item->Inode)
                                    .toStdString());
        out.log = log;
        out.unreadFolders = unread.folders;
        out.unreadFiles = unread.files;
        return out;
    }

    kvntest::TreeBuilder tree;
    TWalkOptions options;
    std::vector<std::string> log;
    std::vector<QString> vanishing;
    std::mutex swapLock;
};

TEST_F(SharedWalk, sameItemsLogAndCountsWithOneTwoAndEightThreads)
{
    struct Case
    {
        const char* name;
        bool hidden;
        QStringList includes;
    };
    const Case cases[] = {
        {"oneIncludeFolder", false, {tree.path("inc")}},
        {"hiddenFoldersToo", true, {tree.path("inc")}},
        // An include folder inside another merges into it; the one given first is walked in
        // full either way.
        {"includeFolderInsideAnother", false, {tree.path("inc/t100"), tree.path("inc")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hidden)
            options.scanOptions.include(soIncludeHidden);
        const Walked one = walk(1, c.includes);
        ASSERT_GT(one.items.size(), 700u);
        EXPECT_EQ(one.unreadFolders, 2); // the two folders that vanished
        // The sub-folder excluded below its first path, taken where a link reaches it alone.
        EXPECT_NE(std::find_if(one.items.begin(), one.items.end(),
                               [&](const std::string& s) {
                                   return s.rfind(tree.path("inc/t100/m2/k.txt").toStdString(), 0) == 0;
                               }),
                  one.items.end());
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            // Which sub-trees go to which walker varies from run to run: a few runs each.
            for (int run = 0; run < 4; ++run) {
                const Walked many = walk(threads, c.includes);
                EXPECT_EQ(firstDifference(many.items, one.items), "");
                EXPECT_EQ(firstDifference(many.log, one.log), "");
                EXPECT_EQ(many.total, one.total);
                EXPECT_EQ(many.unreadFolders, one.unreadFolders);
                EXPECT_EQ(many.unreadFiles, one.unreadFiles);
            }
        }
        options.scanOptions.exclude(soIncludeHidden);
    }
    restore();
}

// A stop in the middle of a walk shared by eight walkers: no folder is reported after it, the
// walk returns with part of the files, and every folder any walker opened is closed again.
TEST_F(SharedWalk, stopMidwayEntersNoFurtherFolderAndLeavesNothingOpen)
{
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        restore();
        SetScanThreadCount(threads);
        kvntest::StopAtFolder sink(150);
        TFileItemList items;
        const int before = kvn::fs::descriptorsInUse();
        WalkFolders({tree.path("inc")}, options, items, &sink.cancel, &sink);
        SetScanThreadCount(0);
        EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
        EXPECT_EQ(sink.entered, 150);
        EXPECT_EQ(sink.afterStop, 0);
        EXPECT_GT(items.Count(), 0);
        EXPECT_LT(items.Count(), 300);
    }
    restore();
}

// A wide folder found before helpers are let in (a home's documents: a thousand folders of a file
// or two, none with sub-folders of its own) calls for every helper at once. Grown one at a time, as
// later folders of two sub-folders or more came up, the helpers of such a tree started one by one
// over the first part of its walk.
TEST(WalkSplit, letInWithManyFoldersLeftEveryHelperStartsAtOnce)
{
    constexpr int kHelpers = 4;
    constexpr int kFolders = 200;
    kvntest::TreeBuilder tree;
    tree.file("wide/f", 1);
    auto dir = kvn::fs::DirHandle::open(tree.path("wide"));
    ASSERT_TRUE(dir);
    QVector<kvn::fs::RawDirEntry> entries;
    std::vector<std::pair<qsizetype, bool>> folders;
    for (int i = 0; i < kFolders; ++i) {
        entries.push_back({"sub" + num(i), kvn::fs::FileKind::Directory, quint64(1000 + i)});
        folders.emplace_back(i, false);
    }

    TWalkSplit split(kHelpers, nullptr, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> started; // the helpers' slots that made their walker
    bool release = false;  // the helpers hold their first claim until the count is read
    split.SetRunner([&](int slot) {
        {
            std::lock_guard hold(lock);
            started.insert(slot);
        }
        changed.notify_all();
        return TWalkSplit::TRunner([&](int, TWalkSplit::TClaim& claim) {
            split.Opened(claim);
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return release; });
        });
    });
    split.Push(0, *dir, 1, entries, folders);
    split.Allow();
    {
        std::unique_lock hold(lock);
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return int(started.size()) == kHelpers; });
        EXPECT_EQ(started, (std::set<int>{1, 2, 3, 4}));
        release = true;
    }
    changed.notify_all();
    // The walk's own side: every sub-folder, taken or its own, then the frame's end.
    for (int k = 0; k < kFolders; ++k)
        if (auto taken = split.Next(0, size_t(k)))
            split.WaitDone(*taken);
    split.Pop(0);
}

// Walkers below deep chains at the same time: together they hold no more folders open than the
// walk's share of the open-file limit (an eighth), each closing the folders above it below its own
// part of that share, and they still reach every bottom.
TEST_F(SharedWalk, walkersBelowDeepChainsTogetherKeepToTheWalksShareOfDescriptors)
{
    QByteArray deep;
    for (int level = 0; level < 150; ++level)
        deep += "d/";
    for (int t = 0; t < kTop; t += 15)
        tree.file("inc/t" + num(t) + "/" + deep + "bottom", 1);
    const int share = int(std::clamp<qint64>(kvn::fs::openFileLimit() / 8, 8, 512));
    const int before = kvn::fs::descriptorsInUse();
    std::atomic<int> peak{0};
    options.folderAllowed = [&](const QString&) {
        const int now = kvn::fs::descriptorsInUse();
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);)
            ;
        return true;
    };
    SetScanThreadCount(8);
    TFileItemList items;
    TWalkUnread unread;
    WalkFolders({tree.path("inc")}, options, items, nullptr, nullptr, &unread);
    SetScanThreadCount(0);
    EXPECT_EQ(unread.folders, 0);
    int bottoms = 0;
    for (PFileItem item : items)
        bottoms += item->Name == QLatin1String("bottom") ? 1 : 0;
    EXPECT_EQ(bottoms, (kTop + 14) / 15);
    // Besides the share: the listing of the descriptors itself, on each of the eight threads.
    EXPECT_LE(peak.load() - before, share + 8);
}

} // namespace
