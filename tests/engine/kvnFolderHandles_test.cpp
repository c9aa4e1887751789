#include "engine/kvnFolderHandles.h"
#include "engine/kvnScanEngineFolders.h"
#include "platform/Descriptors.h"
#include "support/TreeBuilder.h"

#include <atomic>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Many threads leasing more folders than the cache may hold: every lease is an open folder, and
// the cache never holds more than its capacity.
TEST(FolderHandles, neverHoldsMoreThanItsCapacityAndServesEveryThread)
{
    kvntest::TreeBuilder tree;
    std::vector<TFolderId> ids;
    for (int i = 0; i < 40; ++i) {
        const QByteArray rel = "d" + QByteArray::number(i);
        tree.folder(rel);
        ids.push_back(TFolderTable::Instance().Intern(tree.path(rel)));
    }
    constexpr qint64 kCapacity = 3;
    TFolderHandles folders(kCapacity);
    const int before = kvn::fs::descriptorsInUse();
    std::atomic<int> failures{0}, overCapacity{0}, wrongFolder{0};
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
                struct stat byFd{}, byPath{};
                const QByteArray path = QFile::encodeName(TFolderTable::Instance().Path(id));
                if (::fstat(lease->fd(), &byFd) != 0 || ::stat(path.constData(), &byPath) != 0 ||
                    byFd.st_ino != byPath.st_ino)
                    ++wrongFolder;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overCapacity.load(), 0);
    EXPECT_EQ(wrongFolder.load(), 0);
    EXPECT_LE(kvn::fs::descriptorsInUse() - before, kCapacity);
    EXPECT_EQ(folders.ReleaseIdle(), folders.Capacity());
    EXPECT_EQ(folders.OpenCount(), 0);
}

TEST(FolderHandles, aFolderThatIsGoneFailsAloneAndTakesNoRoom)
{
    kvntest::TreeBuilder tree;
    tree.folder("here");
    const TFolderId here = TFolderTable::Instance().Intern(tree.path("here"));
    const TFolderId gone = TFolderTable::Instance().Intern(tree.path("gone"));
    TFolderHandles folders(1);
    auto missing = folders.Lease(gone);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(folders.OpenCount(), 0);
    EXPECT_TRUE(folders.Lease(here).ok());
    EXPECT_EQ(folders.OpenCount(), 1);
}

} // namespace
