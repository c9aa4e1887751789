#include "engine/scan/kvnFolderMonitor.h"
#include "support/EventWait.h"
#include "support/WriteFile.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class FolderMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&monitor, &TFolderMonitor::FileChanged,
                         [this](const TFolderChange& change) { seen.push_back(change); });
        QObject::connect(&monitor, &TFolderMonitor::WatchFailed,
                         [this](const QString& folder, const QString&) { failed << folder; });
        monitor.OnFileChange = [this](const QString& text) { renames << text; };
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    bool sawChange(const TFolderChange& change)
    {
        return waitUntil([&] { return seen.contains(change); });
    }
    // A change made after `action` that the monitor does report; once it has arrived, anything
    // the action caused has arrived too (inotify keeps the order of events).
    void settleWithMarker(const QString& folder)
    {
        const QString marker = kvntest::WriteFile(QDir(folder).filePath(QStringLiteral("marker")), "m");
        ASSERT_TRUE(sawChange({TFolderChange::Created, marker, {}}));
    }

    QTemporaryDir dir;
    TFolderMonitor monitor;
    QVector<TFolderChange> seen;
    QStringList renames;
    QStringList failed;
};

TEST_F(FolderMonitorTest, ChangesInAWatchedFolder_reportedWithFullPaths)
{
    kvntest::WriteFile(path(QStringLiteral("old.txt")), "x");
    kvntest::WriteFile(path(QStringLiteral("doomed.txt")), "x");
    kvntest::WriteFile(path(QStringLiteral("leaving.txt")), "x");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(monitor.SetFoldersList({dir.path() + QStringLiteral("/")}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());

    struct Case
    {
        const char* name;
        std::function<void()> act;
        TFolderChange expected;
    };
    const Case cases[] = {
        {"created",
         [&] { kvntest::WriteFile(path(QStringLiteral("new.txt")), "n"); },
         {TFolderChange::Created, path(QStringLiteral("new.txt")), {}}},
        {"removed",
         [&] { QFile::remove(path(QStringLiteral("doomed.txt"))); },
         {TFolderChange::Removed, path(QStringLiteral("doomed.txt")), {}}},
        {"renamed",
         [&] { QFile::rename(path(QStringLiteral("old.txt")), path(QStringLiteral("b.txt"))); },
         {TFolderChange::Renamed, path(QStringLiteral("old.txt")), path(QStringLiteral("b.txt"))}},
        {"folder made",
         [&] { QDir(dir.path()).mkdir(QStringLiteral("sub")); },
         {TFolderChange::Created, path(QStringLiteral("sub")), {}}},
        // Its new name is not watched: the old one waits for it a moment, then counts as gone.
        {"moved out",
         [&] {
             QFile::rename(path(QStringLiteral("leaving.txt")),
                           elsewhere.filePath(QStringLiteral("left.txt")));
         },
         {TFolderChange::Removed, path(QStringLiteral("leaving.txt")), {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_TRUE(sawChange(c.expected));
    }
    // Only the rename reaches the text handler, as "old->new".
    EXPECT_EQ(renames, QStringList{path(QStringLiteral("old.txt")) + QStringLiteral("->") +
                                   path(QStringLiteral("b.txt"))});
}

// The kernel queues a rename's two halves one after the other, and a read of its queue can come
// between them: the old name waits for its new one across reads, for a moment.
TEST(RenameHalves, pairAcrossReadsAndExpireInTheOrderTheyCame)
{
    TRenameHalves halves;
    EXPECT_EQ(halves.WaitMs(0), -1); // nothing waits: a read may block for good

    halves.From(7, QStringLiteral("/w/a"), 0);
    EXPECT_EQ(halves.WaitMs(10), TRenameHalves::kWaitMs - 10);
    EXPECT_TRUE(halves.Expired(TRenameHalves::kWaitMs - 1).isEmpty());
    // The new name in a later read, within the wait: one rename.
    EXPECT_EQ(halves.To(7), QStringLiteral("/w/a"));
    EXPECT_EQ(halves.WaitMs(20), -1);
    // A new name whose old one was never seen came from outside.
    EXPECT_TRUE(halves.To(7).isEmpty());
    EXPECT_TRUE(halves.To(8).isEmpty());

    // Two old names; the second one's new name comes, the first one's never does.
    halves.From(1, QStringLiteral("/w/first"), 100);
    halves.From(2, QStringLiteral("/w/second"), 120);
    halves.From(3, QStringLiteral("/w/third"), 130);
    EXPECT_EQ(halves.To(2), QStringLiteral("/w/second"));
    EXPECT_EQ(halves.WaitMs(110), TRenameHalves::kWaitMs - 10);
    EXPECT_EQ(halves.Expired(100 + TRenameHalves::kWaitMs), QStringList{QStringLiteral("/w/first")});
    EXPECT_EQ(halves.WaitMs(170), TRenameHalves::kWaitMs - 40);
    EXPECT_EQ(halves.WaitMs(1000), 0); // overdue: the next read does not wait
    EXPECT_EQ(halves.Expired(1000), QStringList{QStringLiteral("/w/third")});
    EXPECT_EQ(halves.WaitMs(1000), -1);
}

TEST_F(FolderMonitorTest, TwoRenamesAtOnce_bothReported)
{
    kvntest::WriteFile(path(QStringLiteral("a")), "a");
    kvntest::WriteFile(path(QStringLiteral("c")), "c");
    ASSERT_TRUE(monitor.SetFoldersList({dir.path()}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());
    // Both renames land in the kernel's queue before the thread reads it.
    ASSERT_EQ(std::rename(path(QStringLiteral("a")).toUtf8().constData(),
                          path(QStringLiteral("b")).toUtf8().constData()),
              0);
    ASSERT_EQ(std::rename(path(QStringLiteral("c")).toUtf8().constData(),
                          path(QStringLiteral("d")).toUtf8().constData()),
              0);
    EXPECT_TRUE(waitUntil([&] { return renames.size() == 2; }));
    EXPECT_EQ(renames,
              (QStringList{path(QStringLiteral("a")) + QStringLiteral("->") + path(QStringLiteral("b")),
                           path(QStringLiteral("c")) + QStringLiteral("->") + path(QStringLiteral("d"))}));
}

TEST_F(FolderMonitorTest, SubFolders_watchedOnlyWhenAskedFor)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("old/deep")));
    ASSERT_TRUE(monitor.SetFoldersList({dir.path()}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());

    const QString inOld = kvntest::WriteFile(path(QStringLiteral("old/deep/f")), "f");
    EXPECT_TRUE(sawChange({TFolderChange::Created, inOld, {}}));
    // A folder made while watching is watched too.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("new")));
    ASSERT_TRUE(sawChange({TFolderChange::Created, path(QStringLiteral("new")), {}}));
    const QString inNew = kvntest::WriteFile(path(QStringLiteral("new/g")), "g");
    EXPECT_TRUE(sawChange({TFolderChange::Created, inNew, {}}));

    ASSERT_TRUE(monitor.SetMonitorSubtree(false).ok());
    EXPECT_TRUE(monitor.Active());
    seen.clear();
    kvntest::WriteFile(path(QStringLiteral("old/deep/h")), "h");
    settleWithMarker(dir.path());
    for (const TFolderChange& change : seen)
        EXPECT_FALSE(change.Path.contains(QStringLiteral("/old/"))) << change.Path.toStdString();
}

TEST_F(FolderMonitorTest, NameFilter_leavesContentChangesOut)
{
    const QString file = kvntest::WriteFile(path(QStringLiteral("f")), "1");
    ASSERT_TRUE(monitor.SetFoldersList({dir.path()}).ok());
    ASSERT_TRUE(monitor.SetFilter({fnFileName}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());
    kvntest::WriteFile(file, "22");
    settleWithMarker(dir.path());
    for (const TFolderChange& change : seen)
        EXPECT_NE(change.Path, file);

    ASSERT_TRUE(monitor.SetFilter({fnFileName, fnLastWrite}).ok());
    kvntest::WriteFile(file, "333");
    EXPECT_TRUE(sawChange({TFolderChange::Changed, file, {}}));
}

TEST_F(FolderMonitorTest, FolderThatCannotBeWatched_isReported)
{
    // A plain file is no folder, for root as well.
    const QString notAFolder = kvntest::WriteFile(path(QStringLiteral("plain")), "p");
    const QString missing = path(QStringLiteral("missing"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("good")));

    ASSERT_TRUE(monitor.SetFoldersList({missing, path(QStringLiteral("good")), notAFolder}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());
    EXPECT_EQ(failed, (QStringList{missing, notAFolder}));
    ASSERT_EQ(monitor.FailedWatches().size(), 2);
    EXPECT_TRUE(monitor.FailedWatches()[0].startsWith(missing + QStringLiteral(": ")));
    // The good folder is watched all the same.
    const QString made = kvntest::WriteFile(path(QStringLiteral("good/x")), "x");
    EXPECT_TRUE(sawChange({TFolderChange::Created, made, {}}));

    // Nothing at all to watch: the start fails with the reason and the monitor stays off.
    const kvn::Status none = monitor.SetFoldersList({missing});
    EXPECT_FALSE(none.ok());
    EXPECT_TRUE(none.error().message.contains(missing));
    EXPECT_FALSE(monitor.Active());
}

TEST_F(FolderMonitorTest, EmptyListOrInactive_stopsReporting)
{
    ASSERT_TRUE(monitor.SetFoldersList({dir.path()}).ok());
    ASSERT_TRUE(monitor.SetActive(true).ok());
    ASSERT_TRUE(monitor.SetFoldersList({}).ok());
    EXPECT_FALSE(monitor.Active());
    // Activating with no folders keeps it off.
    ASSERT_TRUE(monitor.SetActive(true).ok());
    EXPECT_FALSE(monitor.Active());
    kvntest::WriteFile(path(QStringLiteral("unseen")), "u");
    runEventsFor(200);
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace
