/*
 * Feeds mount tables written as text to MountTable::parse and checks the entries it makes, the
 * entry mountOf picks for a path, and which types count as pseudo or network file systems. Three
 * tests share the fixture, whose seven lines give six entries, and rely on that count or on the
 * order of the lines. The last test replaces the source behind current(), which outlives the test
 * unless it is reset.
 */
#include "platform/FileName.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>

using kvn::fs::MountTable;

namespace {

// Lines in the kernel's format; the second mount point holds an escaped blank.
const QByteArray kFixture = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
                            "24 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                            "25 22 0:40 / /srv/share rw - nfs4 server:/export rw\n"
                            "garbage line without the separator\n"
                            "26 22 8:2 / /home rw master:2 - ext4 /dev/sda2 rw\n"
                            "27 26 8:3 / /home rw - xfs /dev/sda3 rw\n";

} // namespace

TEST(MountTable, parse_readsMountPointTypeAndSourceAndSkipsBadLines)
{
    const MountTable table = MountTable::parse(kFixture);
    // A wrong count has to stop the test, as the indexes below could reach past the end.
    ASSERT_EQ(table.entries().size(), 6);
    // Octal 040 is 32, a blank. It has to be decoded after the line is cut at blanks, or the mount
    // point would end at /media/usb.
    EXPECT_EQ(table.entries()[2].mountPoint, QStringLiteral("/media/usb stick"));
    EXPECT_EQ(table.entries()[2].fsType, QStringLiteral("vfat"));
    EXPECT_EQ(table.entries()[3].source, QStringLiteral("server:/export"));
    // Each entry tells whether its file system holds stored files, as isPseudoFileSystem does.
    for (const auto& entry : table.entries())
        EXPECT_EQ(entry.pseudo, entry.fsType == QStringLiteral("proc")) << entry.mountPoint.toStdString();
}

TEST(MountTable, mountOf_takesLongestWholeComponentMatchAndLaterMountOnSamePoint)
{
    const MountTable table = MountTable::parse(kFixture);
    // In /processes an e follows the letters of /proc where a slash or the end would have to be,
    // so the root entry is left. The two /home entries match equally long, and the later line,
    // xfs, wins the tie.
    const struct
    {
        const char* path;
        const char* mountPoint;
        const char* fsType;
    } cases[] = {
        {"/", "/", "ext4"},
        {"/proc/1/status", "/proc", "proc"},
        {"/processes", "/", "ext4"}, // a name that only begins like a mount point
        {"/media/usb stick/a.txt", "/media/usb stick", "vfat"},
        {"/home/u/x", "/home", "xfs"}, // mounted over the earlier /home
        {"/home", "/home", "xfs"},
    };
    for (const auto& c : cases) {
        const auto* mount = table.mountOf(QString::fromUtf8(c.path));
        ASSERT_NE(mount, nullptr) << c.path;
        EXPECT_EQ(mount->mountPoint, QString::fromUtf8(c.mountPoint)) << c.path;
        EXPECT_EQ(mount->fsType, QString::fromUtf8(c.fsType)) << c.path;
    }
}

// Lines cut at every blank, as the kernel writes them: a table without its last newline, lines
// too short around the separator, and a doubled blank that empties a field.
TEST(MountTable, parse_oddLinesAreSkippedAndTheLastLineCounts)
{
    // A dash standing sixth leaves five fields before the separator, one too few. Of two dashes
    // the first counts; the second would give the type "more" instead of nfs4. Two blanks in a row
    // make the fifth field, the mount point, empty.
    const struct
    {
        const char* name;
        QByteArray text;
        qsizetype entries;
        const char* lastFsType;
    } cases[] = {
        {"no final newline", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 0:21 / /proc rw - proc proc rw", 2,
         "proc"},
        {"separator too early", "22 1 8:1 / / - ext4 /dev/sda1 rw\n", 0, nullptr},
        {"nothing after the type", "22 1 8:1 / / rw - ext4\n", 0, nullptr},
        {"doubled blank empties the mount point", "22 1 8:1 /  / rw - ext4 /dev/sda1 rw\n", 0, nullptr},
        {"a dash among the optional fields first", "22 1 8:1 / /srv rw - nfs4 srv:/x rw - more\n", 1, "nfs4"},
        {"empty text", "", 0, nullptr},
        {"blank lines only", "\n\n\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        const MountTable table = MountTable::parse(c.text);
        ASSERT_EQ(table.entries().size(), c.entries) << c.name;
        // Null marks the rows without entries, where back() must not be called.
        if (c.lastFsType) {
            EXPECT_EQ(table.entries().back().fsType, QString::fromUtf8(c.lastFsType)) << c.name;
        }
    }
}

TEST(MountTable, mountPointWithInvalidUtf8_keepsItsBytes)
{
    // Octal 351 is the byte e9, which is not valid UTF-8 on its own. Decoding that put a
    // replacement character there would lose the byte, and the path would no longer name the
    // directory.
    const MountTable table = MountTable::parse("30 1 8:5 / /mnt/caf\\351 rw - ext4 /dev/sdc1 rw\n");
    ASSERT_EQ(table.entries().size(), 1);
    EXPECT_EQ(kvn::platform::encodeFileName(table.entries()[0].mountPoint), QByteArray("/mnt/caf\xe9"));
}

TEST(MountTable, fileSystemKinds_pseudoAndNetwork)
{
    EXPECT_TRUE(MountTable::isPseudoFileSystem(QStringLiteral("proc")));
    EXPECT_TRUE(MountTable::isPseudoFileSystem(QStringLiteral("cgroup2")));
    EXPECT_FALSE(MountTable::isPseudoFileSystem(QStringLiteral("tmpfs")));
    EXPECT_FALSE(MountTable::isPseudoFileSystem(QStringLiteral("ext4")));
    EXPECT_TRUE(MountTable::isNetworkFileSystem(QStringLiteral("nfs4")));
    EXPECT_TRUE(MountTable::isNetworkFileSystem(QStringLiteral("fuse.sshfs")));
    EXPECT_FALSE(MountTable::isNetworkFileSystem(QStringLiteral("btrfs")));
}

TEST(MountTable, current_readsInjectedSourceThenTheRealOneAgain)
{
    MountTable::setSource([] { return kFixture; });
    // EXPECT lets the test go on after a failure, so that the reset below still runs and later
    // tests do not see the fixture.
    EXPECT_EQ(MountTable::current().entries().size(), 6);
    MountTable::setSource({});
    const MountTable real = MountTable::current();
    ASSERT_NE(real.mountOf(QStringLiteral("/proc/self")), nullptr);
    EXPECT_EQ(real.mountOf(QStringLiteral("/proc/self"))->fsType, QStringLiteral("proc"));
}
