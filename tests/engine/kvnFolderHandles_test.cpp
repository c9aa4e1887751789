#include "engine/scan/kvnFolderHandles.h"
#include "engine/scan/kvnScanEngineFolders.h"
#include "platform/Descriptors.h"
#include "support/TreeBuilder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QFile>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

bool isFolder(int fd, TFolderId id)
{
    struct stat byFd
    {
    }, byPath{};
    const QByteArray path = QFile::encodeName(TFolderTable::Instance().Path(id));
    return ::fstat(fd, &byFd) == 0 && ::stat(path.constData(), &byPath) == 0 && byFd.st_ino == byPath.st_ino;
}

std::vector<TFolderId> makeFolders(kvntest::TreeBuilder& tree, int count)
{
    std::vector<TFolderId> ids;
    for (int i = 0; i < count; ++i) {
        const QByteArray rel = "d" + QByteArray::number(i);
        tree.folder(rel);
        ids.push_back(TFolderTable::Instance().Intern(tree.path(rel)));
    }
    return ids;
}

// Many threads leasing more folders than the cache may hold: a lease that holds a folder holds the
// right one, the cache never holds more than its capacity, and the folders beyond it are left to
// be opened by path rather than waited for.
TEST(FolderHandles, neverHoldsMoreThanItsCapacityAndServesEveryThread)
{
    kvntest::TreeBuilder tree;
    const std::vector<TFolderId> ids = makeFolders(tree, 40);
    constexpr qint64 kCapacity = 3;
    TFolderHandles folders(kCapacity);
    const int before = kvn::fs::descriptorsInUse();
    std::atomic<int> failures{0}, overCapacity{0}, wrongFolder{0}, held{0}, byPath{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                const TFolderId id = ids[size_t((round * 7 + t * 13) % int(ids.size()))];
                auto lease = folders.Lease(id);
                if (!lease) {
                    ++failures;
                    continue;
                }
                if (folders.OpenCount() > kCapacity)
                    ++overCapacity;
                if (!lease->held()) {
                    ++byPath;
                    continue;
                }
                ++held;
                if (!isFolder(lease->fd(), id))
                    ++wrongFolder;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overCapacity.load(), 0);
    EXPECT_EQ(wrongFolder.load(), 0);
    EXPECT_GT(held.load(), 0);
    EXPECT_GT(byPath.load(), 0);
    EXPECT_LE(kvn::fs::descriptorsInUse() - before, kCapacity);
    EXPECT_EQ(folders.ReleaseIdle(), folders.Capacity());
    EXPECT_EQ(folders.OpenCount(), 0);
}

// With room for every folder, the first three files of a folder open by their path (a folder of
// few files is never opened), and from the fourth on the folder is opened once and held for every
// later lease; letting go of the idle folders spares the ones in use.
TEST(FolderHandles, aFolderIsOpenedAtItsFourthLeaseAndReleasedOnlyWhenIdle)
{
    kvntest::TreeBuilder tree;
    const std::vector<TFolderId> ids = makeFolders(tree, 5);
    TFolderHandles folders(16);
    const int before = kvn::fs::descriptorsInUse();
    for (int round = 0; round < 3; ++round)
        for (TFolderId id : ids) {
            auto first = folders.Lease(id);
            ASSERT_TRUE(first.ok());
            EXPECT_FALSE(first->held());
        }
    EXPECT_EQ(folders.OpenCount(), 0);
    EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
    for (int round = 0; round < 3; ++round)
        for (TFolderId id : ids) {
            auto lease = folders.Lease(id);
            ASSERT_TRUE(lease.ok());
            ASSERT_TRUE(lease->held());
            EXPECT_TRUE(isFolder(lease->fd(), id));
        }
    EXPECT_EQ(folders.OpenCount(), qint64(ids.size()));
    EXPECT_EQ(kvn::fs::descriptorsInUse() - before, int(ids.size()));

    auto inUse = folders.Lease(ids[2]);
    ASSERT_TRUE(inUse.ok());
    EXPECT_EQ(folders.ReleaseIdle(), qint64(ids.size()) - 1);
    EXPECT_EQ(folders.OpenCount(), 1);
    EXPECT_TRUE(isFolder(inUse->fd(), ids[2]));
    inUse = kvn::Result<TFolderHandles::TLease>(TFolderHandles::TLease());
    EXPECT_EQ(folders.ReleaseIdle(), 1);
    EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
    // Closed folders open again when asked for.
    auto again = folders.Lease(ids[0]);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->held() && isFolder(again->fd(), ids[0]));
}

TEST(FolderHandles, aFolderThatIsGoneFailsAloneAndTakesNoRoom)
{
    kvntest::TreeBuilder tree;
    tree.folder("here");
    const TFolderId here = TFolderTable::Instance().Intern(tree.path("here"));
    const TFolderId gone = TFolderTable::Instance().Intern(tree.path("gone"));
    TFolderHandles folders(1);
    // The first asks leave the file to be opened by its path, which then fails by itself.
    for (int ask = 0; ask < 3; ++ask) {
        auto first = folders.Lease(gone);
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(first->held());
    }
    auto missing = folders.Lease(gone);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(folders.OpenCount(), 0);
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_TRUE(folders.Lease(here).ok());
    auto held = folders.Lease(here);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(held->held());
    EXPECT_EQ(folders.OpenCount(), 1);
}

} // namespace
