/*
 * Runs the file operations on a real temporary tree and checks both what is left on disk and the
 * errno that a failed call reports. Failures that are hard to bring about, such as a full disk,
 * come from a hook given to setFaultInjection: it is asked with the name of an operation and
 * answers with an errno, or with 0 to let the real call go on. The hook stays in force after the
 * call under test, so it also sees the operations that a test uses for its checks.
 */
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "support/TreeBuilder.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace kvn::fs;
using kvn::Status;

namespace {

// GoogleTest builds a new fixture for each test, so files left by one test are not seen by the
// next.
class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override {}
    // A hook left in place would make later tests in the same process fail. TearDown also runs
    // after a failed assertion has ended the test early.
    void TearDown() override { setFaultInjection({}); }

    QString path(const char* name) const { return joinPath(dir.root(), QString::fromUtf8(name)); }
    // A name that is not valid UTF-8 on disk.
    QString badName() const
    {
        // In UTF-8 the byte e9 must be followed by two continuation bytes, and a dot is not one.
        // An ordinary conversion to QString would lose the byte, while decodeFileName keeps it
        // recoverable.
        return joinPath(dir.root(), kvn::platform::decodeFileName(QByteArray("caf\xe9.txt")));
    }
    // Works only for a name not yet taken, as writeNewFile refuses others. A failed assertion
    // leaves this helper but not the test, whose next lines still run.
    void write(const QString& p, const QByteArray& data)
    {
        ASSERT_TRUE(writeNewFile(p, data)) << p.toStdString();
    }
    // Gives a marker text on failure, so that an unreadable file is not mistaken for an empty one.
    // The limit of 16 MiB leaves room for the 3 MiB file of the copy test.
    QByteArray read(const QString& p)
    {
        auto data = readSmallFile(p, 16 << 20);
        return data ? *data : QByteArray("<unreadable>");
    }

    kvntest::TreeBuilder dir; // removes names that are not valid UTF-8 too
};

TEST_F(FileOpsTest, renameNoReplace_movesButNeverReplaces)
{
    write(path("a"), "A");
    write(path("b"), "B");
    // A plain rename would replace b without an error, so both files are read again below.
    const Status taken = renameNoReplace(path("a"), path("b"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, EEXIST);
    EXPECT_TRUE(taken.error().message.contains(path("b"))) << taken.error().message.toStdString();
    EXPECT_EQ(read(path("a")), "A");
    EXPECT_EQ(read(path("b")), "B");

    ASSERT_TRUE(renameNoReplace(path("a"), path("c")));
    EXPECT_FALSE(exists(path("a")));
    EXPECT_EQ(read(path("c")), "A");
}

TEST_F(FileOpsTest, invalidUtf8Name_isListedOpenedRenamedAndRemoved)
{
    write(badName(), "bytes");
    auto entries = listDirectory(dir.root());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(kvn::platform::encodeFileName(entries->front().name), QByteArray("caf\xe9.txt"));
    const QString listed = joinPath(dir.root(), entries->front().name);
    EXPECT_EQ(read(listed), "bytes");

    const QString renamed = joinPath(dir.root(), kvn::platform::decodeFileName(QByteArray("\xff\xfe")));
    ASSERT_TRUE(renameNoReplace(listed, renamed));
    EXPECT_TRUE(exists(renamed));
    ASSERT_TRUE(removeFile(renamed));
    EXPECT_TRUE(listDirectory(dir.root())->isEmpty());
}

TEST_F(FileOpsTest, copyFile_keepsContentModeAndTimesAndRefusesTakenName)
{
    QByteArray data(3 << 20, 'x'); // several buffers' worth
    // A single differing byte lets the comparison notice a misplaced or repeated piece, which a
    // file of equal bytes would hide.
    data[12345] = 'y';
    write(path("src"), data);
    ASSERT_TRUE(setFileTimes(path("src"), 1'000'000'000LL * 1'000'000, 1'500'000'000LL * 1'000'000'000 + 7));
    ASSERT_TRUE(copyFile(path("src"), path("dst")));
    EXPECT_EQ(read(path("dst")), data);
    const auto src = *statPath(path("src"));
    const auto dst = *statPath(path("dst"));
    // The time set above ends in 7 nanoseconds, so a copy that kept only microseconds would differ
    // here.
    EXPECT_EQ(dst.modifiedNs, src.modifiedNs);
    EXPECT_EQ(dst.mode, src.mode);

    write(path("taken"), "keep me");
    EXPECT_EQ(copyFile(path("src"), path("taken")).error().code, EEXIST);
    EXPECT_EQ(read(path("taken")), "keep me");
}

TEST_F(FileOpsTest, copyFile_failedWriteRemovesTheCopy)
{
    write(path("src"), "data");
    // Only writes fail, so the target can still be created first; what is tested is that this
    // unfinished file is removed again.
    setFaultInjection(
        [](const char* op, const QString&) { return std::strcmp(op, "write") == 0 ? ENOSPC : 0; });
    const Status copied = copyFile(path("src"), path("dst"));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, ENOSPC);
    EXPECT_FALSE(exists(path("dst")));
    EXPECT_EQ(read(path("src")), "data");
}

TEST_F(FileOpsTest, movePath_acrossFileSystemsCopiesThenUnlinks)
{
    // A rename that the kernel refuses with EXDEV takes the copy path.
    write(path("src"), "payload");
    // Stands in for a second file system: the rename is refused, while the copy and the unlink are
    // real.
    setFaultInjection(
        [](const char* op, const QString&) { return std::strcmp(op, "rename") == 0 ? EXDEV : 0; });
    ASSERT_TRUE(movePath(path("src"), path("dst")));
    EXPECT_FALSE(exists(path("src")));
    EXPECT_EQ(read(path("dst")), "payload");
}

TEST_F(FileOpsTest, movePath_failedUnlinkLeavesOnlyTheSource)
{
    write(path("src"), "payload");
    // The first refusal leads to the copy, the second strikes when the source should go. The hook
    // does not look at the path, so the clean-up of the copy has to succeed while operations named
    // "unlink" are still refused.
    setFaultInjection([](const char* op, const QString&) {
        if (std::strcmp(op, "rename") == 0)
            return EXDEV;
        return std::strcmp(op, "unlink") == 0 ? EBUSY : 0;
    });
    const Status moved = movePath(path("src"), path("dst"));
    ASSERT_FALSE(moved);
    // The caller gets the reason of the failed unlink, not the EXDEV that only chose the copy
    // path.
    EXPECT_EQ(moved.error().code, EBUSY);
    EXPECT_EQ(read(path("src")), "payload");
    EXPECT_FALSE(exists(path("dst")));
}

TEST_F(FileOpsTest, movePath_toAnotherRealFileSystem)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/kvn-XXXXXX"));
    // On the same device the kernel would simply rename, and the test would pass without crossing
    // anything.
    if (!other.isValid() || statPath(other.path())->device == statPath(dir.root())->device)
        GTEST_SKIP() << "no second file system at /dev/shm";
    write(badName(), "crosses");
    const QString target = joinPath(other.path(), QStringLiteral("moved"));
    ASSERT_TRUE(movePath(badName(), target));
    EXPECT_FALSE(exists(badName()));
    EXPECT_EQ(read(target), "crosses");

    // An empty folder has no content to copy, yet it must arrive as a folder and leave its old
    // place.
    ASSERT_TRUE(makeFolder(path("empty")));
    ASSERT_TRUE(movePath(path("empty"), joinPath(other.path(), QStringLiteral("empty"))));
    EXPECT_TRUE(statPath(joinPath(other.path(), QStringLiteral("empty")))->isDirectory());
    EXPECT_FALSE(exists(path("empty")));
}

TEST_F(FileOpsTest, links_folders_andTheirErrors)
{
    write(path("t"), "T");
    ASSERT_TRUE(hardLink(path("t"), path("h")));
    EXPECT_EQ(statPath(path("t"))->linkCount, 2u);
    // The link holds the relative text "t", which the system resolves from the link's own folder;
    // that is why reading s gives the content of t.
    ASSERT_TRUE(symLink(QStringLiteral("t"), path("s")));
    EXPECT_EQ(*readSymLink(path("s")), QStringLiteral("t"));
    EXPECT_EQ(read(path("s")), "T");
    const Status again = symLink(QStringLiteral("t"), path("s"));
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_TRUE(again.error().message.contains(QString::fromLocal8Bit(std::strerror(EEXIST))));

    ASSERT_TRUE(makePath(path("x/y/z")));
    EXPECT_TRUE(makePath(path("x/y"))); // an existing folder is success
    EXPECT_EQ(makePath(path("t/sub")).error().code, ENOTDIR);
    // Removal is not recursive: x still holds y. Nor does removeFile take a folder, even the empty
    // z.
    EXPECT_EQ(removeFolder(path("x")).error().code, ENOTEMPTY);
    EXPECT_FALSE(removeFile(path("x/y/z")));
    ASSERT_TRUE(removeFolder(path("x/y/z")));
    EXPECT_FALSE(exists(path("x/y/z")));
}

TEST_F(FileOpsTest, setFileTimes_setsOneAndLeavesTheOther)
{
    write(path("f"), "");
    // The odd 5 and 9 nanoseconds show lost precision as well as swapped times.
    const qint64 access = 1'400'000'000LL * 1'000'000'000 + 5;
    const qint64 modified = 1'300'000'000LL * 1'000'000'000 + 9;
    ASSERT_TRUE(setFileTimes(path("f"), access, modified));
    // nullopt leaves the access time as it is, while the modification time moves on by one second.
    ASSERT_TRUE(setFileTimes(path("f"), std::nullopt, modified + 1'000'000'000));
    const auto st = *statPath(path("f"));
    EXPECT_EQ(st.accessedNs, access);
    EXPECT_EQ(st.modifiedNs, modified + 1'000'000'000);
    EXPECT_EQ(setFileTimes(path("missing"), access, access).error().code, ENOENT);
}

TEST_F(FileOpsTest, writeNewFile_refusesTakenNameAndSmallReadLimits)
{
    write(path("f"), "first");
    EXPECT_EQ(writeNewFile(path("f"), "second").error().code, EEXIST);
    EXPECT_EQ(read(path("f")), "first");
    // The file holds five bytes, one more than allowed: the read fails instead of giving a
    // shortened text.
    EXPECT_EQ(readSmallFile(path("f"), 4).error().code, EFBIG);
    // The root is resolved too, since the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(*realPath(path("f")), *realPath(dir.root()) + QStringLiteral("/f"));
}

} // namespace
