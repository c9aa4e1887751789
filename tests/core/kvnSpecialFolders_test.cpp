#include "core/kvnSpecialFolders.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {

TKvnScanOptions protectOnly()
{
    return TKvnScanOptions{soSkipSysAppFolders, soIncludeHidden};
}

TEST(kvnSpecialFolders, IsProtectedFolder_table)
{
    const struct
    {
        const char* path;
        bool isProtected;
    } cases[] = {
        {"/", false},
        {"/usr", true},
        {"/usr/share/doc", true},
        {"/usrdata", false},
        {"/etc/fstab", true},
        {"/boot", true},
        {"/bin", true},
        {"/sbin", true},
        {"/lib", true},
        {"/lib64/ld.so", true},
        {"/library", false}, // not a /lib* folder of the system unless it exists there
        {"/opt/app", true},
        {"/var/lib/dpkg", true},
        {"/var/log", false},
        {"/var", false},
        {"/snap/core", true},
        {"/run/user/1000", true},
        {"/run", false}, // passable, so that the walk reaches /run/media
        {"/run/media/u/stick", false},
        {"/run/mediathek", true},
        {"/home/u/usr", false},
        {"/home/u/etc/x", false},
        {"/mnt/usb/etc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKvnSpecialFolders::IsProtectedFolder(QString::fromUtf8(c.path)), c.isProtected) << c.path;
}

TEST(kvnSpecialFolders, PseudoFileSystems_byPathAndByMountType)
{
    for (const char* path : {"/proc", "/proc/1/status", "/sys/class", "/dev", "/dev/null"})
        EXPECT_TRUE(TKvnSpecialFolders::IsPseudoFileSystemPath(QString::fromUtf8(path))) << path;
    EXPECT_FALSE(TKvnSpecialFolders::IsPseudoFileSystemPath(QStringLiteral("/devices")));
    EXPECT_FALSE(TKvnSpecialFolders::IsPseudoFileSystemPath(QStringLiteral("/home")));

    // A cgroup mounted somewhere unusual is refused by its type.
    kvn::fs::MountTable::setSource([] {
        return QByteArray("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "2 1 0:30 / /srv/cg rw - cgroup2 cgroup2 rw\n");
    });
    EXPECT_TRUE(TKvnSpecialFolders::IsPseudoFileSystemPath(QStringLiteral("/srv/cg/x")));
    EXPECT_FALSE(TKvnSpecialFolders::IsPseudoFileSystemPath(QStringLiteral("/srv/cgroups")));
    kvn::fs::MountTable::setSource({});
}

TEST(kvnSpecialFolders, CheckSpecialPathName_optionsAndReasonCodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hidden = dir.filePath(QStringLiteral(".hidden"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_TRUE(kvn::fs::makeFolder(hidden));
    ASSERT_TRUE(kvn::fs::makeFolder(plain));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);

    const TKvnScanOptions none;
    const TKvnScanOptions hiddenIncluded{soIncludeHidden};
    const struct
    {
        const char* name;
        QString path;
        TKvnScanOptions options;
        bool refused;
        quint16 reason;
    } cases[] = {
        {"root never", QStringLiteral("/"), TKvnScanOptions{soSkipSysAppFolders}, false, 0},
        {"root with long prefix never", QStringLiteral(R"(\\?\/)"), none, false, 0},
        {"proc whatever the options", QStringLiteral("/proc/self"), hiddenIncluded, true, 2},
        {"system folder when protected", QStringLiteral("/usr/share"), protectOnly(), true, 2},
        {"system folder otherwise", QStringLiteral("/usr/share"), hiddenIncluded, false, 0},
        {"fifo is a system object", fifo, protectOnly(), true, 2},
        {"missing path under protection", QStringLiteral("/usr/no-such-thing"), protectOnly(), false, 0},
        {"hidden folder", hidden, none, true, 7},
        {"hidden folder, hidden included", hidden, hiddenIncluded, false, 0},
        {"plain folder", plain, TKvnScanOptions{soSkipSysAppFolders}, false, 0},
    };
    for (const auto& c : cases) {
        quint16 reason = 0;
        EXPECT_EQ(TKvnSpecialFolders::CheckSpecialPathName(c.path, c.options, reason), c.refused) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(kvnSpecialFolders, GetDefaultExclusions_pseudoAndProtectedButNotRun)
{
    const QStringList list = TKvnSpecialFolders::GetDefaultExclusions();
    ASSERT_GE(list.size(), 3);
    EXPECT_EQ(list.mid(0, 3), (QStringList{"/proc", "/sys", "/dev"}));
    for (const char* folder :
         {"/usr", "/etc", "/boot", "/bin", "/sbin", "/lib", "/opt", "/var/lib", "/snap"})
        EXPECT_TRUE(list.contains(QString::fromLatin1(folder))) << folder;
    EXPECT_FALSE(list.contains(QStringLiteral("/run")));
    QStringList unique = list;
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

TEST(kvnSpecialFolders, Recycler_namesAndFolders)
{
    const QString own = TKvnSpecialFolders::GetRecyclerName();
    EXPECT_TRUE(own.startsWith(QLatin1String(".Trash-")));
    EXPECT_TRUE(TKvnSpecialFolders::IsRecyclerFolder(QStringLiteral("/mnt/usb/") + own));
    EXPECT_TRUE(TKvnSpecialFolders::IsRecyclerFolder(QStringLiteral("/mnt/usb/.Trash")));
    EXPECT_FALSE(TKvnSpecialFolders::IsRecyclerFolder(QStringLiteral("/mnt/usb/Trash")));
    EXPECT_FALSE(TKvnSpecialFolders::IsRecyclerFolder(QStringLiteral("/mnt/usb/.Trashcan")));
}

TEST(kvnSpecialFolders, UserFolders_onlyExistingOnesAndRetriedWhileEmpty)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    TKvnSpecialFolders::ClearCaches();
    EXPECT_TRUE(TKvnSpecialFolders::GetMusicDirectory().isEmpty());
    ASSERT_TRUE(kvn::fs::makeFolder(home.filePath(QStringLiteral("Music"))));
    EXPECT_EQ(TKvnSpecialFolders::GetMusicDirectory(), QStringList{home.filePath(QStringLiteral("Music"))});
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    TKvnSpecialFolders::ClearCaches();
}

} // namespace
