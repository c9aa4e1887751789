// The checksum mode's reads in the order of the disk: the groups and their numbers are those of
// the order the buckets list, whether the file system tells every file's place, some or none.
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanPipeline.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <map>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kDiskOrderBlock = TKvnHash::kShortBlock;

// Every file's group number by its path below the root (0: in no group).
using DiskOrderNumbers = std::map<std::string, quint32>;

class ScanDiskOrder : public ::testing::Test
{
protected:
    // Files made in the reverse order of their names, so that their inodes (and places) run
    // against the order of the folders and names; several sets per size, and files larger than
    // a block that agree in their first block and part later (or at their last byte).
    void writeTree()
    {
        struct Spec
        {
            std::string name;
            QByteArray data;
        };
        std::vector<Spec> specs;
        const char* folders[] = {"a", "b/c", "d", "e/f/g"};
        for (int i = 0; i < 48; ++i) {
            const int set = i % 8;
            QByteArray data;
            if (set < 3)
                data = kvntest::PatternBytes(3000, set); // proven by their bytes in memory
            else if (set < 5)
                data = kvntest::PatternBytes(kDiskOrderBlock, set); // exactly one block
            else
                data = kvntest::PatternBytes(3 * kDiskOrderBlock + 17, 5); // compared whole
            if (set == 6)
                data[data.size() - 1] = char(data[data.size() - 1] ^ 0x21);
            if (set == 7)
                data[2 * kDiskOrderBlock] = char(data[2 * kDiskOrderBlock] ^ 0x42);
            specs.push_back({std::string(folders[i % 4]) + "/n" + std::to_string(100 - i), data});
        }
        for (auto it = specs.rbegin(); it != specs.rend(); ++it)
            tree.file(QByteArray::fromStdString(it->name), it->data);
    }

    // Writes out the files' data, so that the file system has given them their places.
    void syncTree()
    {
        const int fd = ::open(tree.rootBytes().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::syncfs(fd), 0);
        ::close(fd);
    }

    DiskOrderNumbers scan(bool diskOrder, int threads)
    {
        items.Clear();
        TWalkOptions options;
        options.scanOptions = {soScanSubdirs};
        options.includeMasks = {QStringLiteral("*")};
        WalkFolders({tree.root()}, options, items);
        TScanStageContext ctx;
        ctx.threads = threads;
        ctx.diskOrder = diskOrder;
        TItemBuckets buckets = ConfirmStages(GroupBySize(TItemBucket(items.begin(), items.end())), ctx);
        NumberGroups(buckets);
        DiskOrderNumbers out;
        for (PFileItem item : items)
            out[item->FullPath().mid(tree.root().size() + 1).toStdString()] = item->DupGroup;
        return out;
    }

    // The numbers with the disk's order are those with the buckets' order, on 1 and 8 threads.
    void expectSameNumbersInEitherOrder()
    {
        const DiskOrderNumbers listed = scan(false, 1);
        std::map<quint32, int> members;
        for (const auto& [path, group] : listed)
            if (group != 0)
                ++members[group];
        // Sets 0-2: six files each; 3-4: six each; 5: six equal to the last byte; 6 and 7 each
        // differ from set 5 and from each other only past the first block, and have six members.
        ASSERT_EQ(members.size(), 8u);
        for (const auto& [group, count] : members)
            EXPECT_EQ(count, 6) << "group " << group;
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(scan(true, threads), listed);
            EXPECT_EQ(scan(false, threads), listed);
        }
    }

    kvntest::TreeBuilder tree;
    TFileItemList items;
};

TEST_F(ScanDiskOrder, GroupsAndNumbersAreTheSameWithEveryPlaceKnown)
{
    writeTree();
    syncTree();
    expectSameNumbersInEitherOrder();
}

// Freshly written data has no place yet on file systems that allocate late, and tmpfs tells none:
// the whole files are then read as listed.
TEST_F(ScanDiskOrder, GroupsAndNumbersAreTheSameWhenNoPlaceIsKnown)
{
    writeTree();
    expectSameNumbersInEitherOrder();
}

// Half of the files have their places, the later half not (made after the data was written out).
TEST_F(ScanDiskOrder, GroupsAndNumbersAreTheSameWhenSomePlacesAreKnown)
{
    writeTree();
    syncTree();
    for (int i = 0; i < 12; ++i) {
        const QByteArray data = kvntest::PatternBytes(3 * kDiskOrderBlock + 17, 5);
        tree.file("late/m" + QByteArray::number(i), data);
    }
    const DiskOrderNumbers listed = scan(false, 1);
    // The late files join the group of set 5's equal files.
    const quint32 group = listed.at("late/m0");
    ASSERT_NE(group, 0u);
    EXPECT_EQ(listed.at("b/c/n95"), group); // i = 5: set 5
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(scan(true, threads), listed);
    }
}

std::optional<quint64> placeOfFile(const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file) {
        ADD_FAILURE() << path.toStdString() << ": " << file.error().message.toStdString();
        return std::nullopt;
    }
    return file->firstPhysicalOffset();
}

TEST(FileFirstExtent, FilesWithoutAPlaceOnTheDiskHaveNone)
{
    kvntest::TreeBuilder tree;
    tree.file("empty", QByteArray());
    EXPECT_FALSE(placeOfFile(tree.path("empty")).has_value());
    // A file of the kernel's own, and a pipe, have no extents to ask about.
    EXPECT_FALSE(placeOfFile(QStringLiteral("/proc/self/status")).has_value());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(kvn::fs::FileHandle(pipeEnds[0]).firstPhysicalOffset().has_value());
    ::close(pipeEnds[1]);
}

TEST(FileFirstExtent, WrittenOutFilesOnAnExtentFileSystemHaveDistinctPlaces)
{
    kvntest::TreeBuilder tree;
    struct statfs fs
    {
    };
    ASSERT_EQ(::statfs(kvn::platform::encodeFileName(tree.root()).constData(), &fs), 0);
    if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != XFS_SUPER_MAGIC && fs.f_type != BTRFS_SUPER_MAGIC)
        GTEST_SKIP() << "the temporary folder is not on ext4, XFS or Btrfs";
    // Larger than what Btrfs keeps inside its metadata.
    tree.file("one", kvntest::PatternBytes(256 * 1024, 1));
    tree.file("two", kvntest::PatternBytes(256 * 1024, 2));
    const int fd = ::open(tree.rootBytes().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::syncfs(fd), 0);
    ::close(fd);
    const auto one = placeOfFile(tree.path("one"));
    const auto two = placeOfFile(tree.path("two"));
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_NE(*one, *two);
    // A place is a byte offset on the device: a multiple of the file system's block.
    EXPECT_EQ(*one % quint64(fs.f_bsize), 0u);
}

} // namespace
