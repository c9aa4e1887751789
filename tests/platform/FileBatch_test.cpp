// Batches of opens, reads and closes: each file's own result, whatever the others in its batch do.
#include "platform/FileBatch.h"
#include "support/Fifo.h"
#include "support/TreeBuilder.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QFile>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kvn::fs::FileBatch;

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileBatch, eachFileGetsItsOwnOpenReadAndCloseAmongOthersThatFail)
{
    FileBatch::Allow(true); // off at first in a thread sanitizer's build
    FileBatch* batch = FileBatch::ForThisThread();
    if (!batch)
        GTEST_SKIP() << "the kernel offers no batches here";
    kvntest::TreeBuilder tree;
    tree.file("small", QByteArray("four"))
        .file("block", 70000)
        .file("empty", 0)
        .fifo("fifo")
        .folder("folder");

    const std::vector<std::string> names = {
        QFile::encodeName(tree.path("small")).toStdString(),
        QFile::encodeName(tree.path("missing")).toStdString(),
        QFile::encodeName(tree.path("block")).toStdString(),
        QFile::encodeName(tree.path("fifo")).toStdString(),
        QFile::encodeName(tree.path("empty")).toStdString(),
        QFile::encodeName(tree.path("folder")).toStdString(),
        // Longer than the system takes in one call.
        QFile::encodeName(tree.path("small")).toStdString() + std::string(5000, '/') + ".",
    };
    std::vector<FileBatch::TOpen> opens;
    for (const std::string& name : names)
        opens.push_back({AT_FDCWD, name.c_str()});
    std::vector<int> fds(names.size());
    {
        // Opening a FIFO for reading would wait for a writer, were it not opened without waiting.
        kvntest::FifoWatchdog watchdog(tree.path("fifo"));
        batch->Open(opens.data(), int(opens.size()), fds.data());
    }
    EXPECT_GE(fds[0], 0);
    EXPECT_EQ(fds[1], -ENOENT);
    EXPECT_GE(fds[2], 0);
    EXPECT_GE(fds[3], 0);
    EXPECT_GE(fds[4], 0);
    EXPECT_GE(fds[5], 0) << "a folder opens for reading; its reader finds out by its kind";
    EXPECT_EQ(fds[6], -ENAMETOOLONG);

    // One byte more than the small file holds; a block of the larger one; the FIFO, with no
    // writer, has nothing to give; a folder cannot be read.
    std::vector<char> small(10, '\0'), block(65536, '\0'), fifo(10, '\0'), empty(10, '\0'), folder(10, '\0');
    const std::vector<FileBatch::TRead> reads = {
        {fds[0], small.data(), 5},  {fds[2], block.data(), 65536}, {fds[3], fifo.data(), 10},
        {fds[4], empty.data(), 10}, {fds[5], folder.data(), 10},
    };
    std::vector<qint64> done(reads.size());
    batch->Read(reads.data(), int(reads.size()), done.data());
    EXPECT_EQ(done[0], 4);
    EXPECT_EQ(std::string(small.data(), 4), "four");
    EXPECT_EQ(done[1], 65536);
    EXPECT_EQ(block[65535], 'x');
    EXPECT_TRUE(done[2] == 0 || done[2] == -EAGAIN) << done[2];
    EXPECT_EQ(done[3], 0);
    EXPECT_EQ(done[4], -EISDIR);

    const std::vector<int> opened = {fds[0], fds[2], fds[3], fds[4], fds[5]};
    for (int fd : opened)
        ASSERT_TRUE(isOpen(fd));
    batch->Close(opened.data(), int(opened.size()));
    for (int fd : opened)
        EXPECT_FALSE(isOpen(fd)) << "descriptor " << fd << " stayed open";
}

// More files than one call takes go in several calls, each file's result in its place.
TEST(FileBatch, moreFilesThanOneCallTakes)
{
    FileBatch::Allow(true);
    FileBatch* batch = FileBatch::ForThisThread();
    if (!batch)
        GTEST_SKIP() << "the kernel offers no batches here";
    kvntest::TreeBuilder tree;
    const int count = FileBatch::kMaxFiles * 2 + 3;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        if (i % 5 != 3)
            tree.file(name, i + 1, char('a' + i % 26));
        names.push_back(tree.pathBytes(name).toStdString());
    }
    std::vector<FileBatch::TOpen> opens;
    for (const std::string& name : names)
        opens.push_back({AT_FDCWD, name.c_str()});
    std::vector<int> fds(static_cast<size_t>(count));
    batch->Open(opens.data(), count, fds.data());
    std::vector<FileBatch::TRead> reads;
    std::vector<std::vector<char>> buffers;
    std::vector<int> which;
    buffers.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 3) {
            EXPECT_EQ(fds[size_t(i)], -ENOENT) << i;
            continue;
        }
        ASSERT_GE(fds[size_t(i)], 0) << i;
        buffers.emplace_back(size_t(count + 1), '\0');
        reads.push_back({fds[size_t(i)], buffers.back().data(), count + 1});
        which.push_back(i);
    }
    std::vector<qint64> done(reads.size());
    batch->Read(reads.data(), int(reads.size()), done.data());
    std::vector<int> opened;
    for (size_t r = 0; r < reads.size(); ++r) {
        const int i = which[r];
        EXPECT_EQ(done[r], i + 1) << i;
        EXPECT_EQ(buffers[r][size_t(i)], char('a' + i % 26)) << i;
        opened.push_back(reads[r].fd);
    }
    batch->Close(opened.data(), int(opened.size()));
    for (int fd : opened)
        EXPECT_FALSE(isOpen(fd));
}

// Turned off, no thread is given a batch; turned on again, a thread that had none gets one.
TEST(FileBatch, turnedOffNoThreadGetsOne)
{
    FileBatch::Allow(true);
    const bool offered = FileBatch::ForThisThread() != nullptr;
    FileBatch::Allow(false);
    EXPECT_EQ(FileBatch::ForThisThread(), nullptr);
    bool otherGotOne = true;
    std::thread([&] { otherGotOne = FileBatch::ForThisThread() != nullptr; }).join();
    EXPECT_FALSE(otherGotOne);
    FileBatch::Allow(true);
    std::thread([&] { otherGotOne = FileBatch::ForThisThread() != nullptr; }).join();
    EXPECT_EQ(otherGotOne, offered);
}

} // namespace
