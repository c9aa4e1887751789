#include "core/WinUtils.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

using namespace kvn;

namespace {

TEST(WinUtils, DistributionTag_fromInstallFileTrimmedAndLowered)
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("install.conf"));
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\ntag=\"  ABC \"\n");
    }
    EXPECT_EQ(GetDistributionTag(conf), QStringLiteral("abc"));
    EXPECT_EQ(GetDistributionTag(dir.filePath(QStringLiteral("missing.conf"))),
              QStringLiteral(KORVANE_DISTRIBUTION_TAG).trimmed().toLower());
}

TEST(WinUtils, VendorAddresses_carryTheTagWhereTheyShould)
{
    const QString host = QStringLiteral("http://") + GetWebSiteHost();
    EXPECT_FALSE(GetWebSiteHost().isEmpty());
    EXPECT_EQ(GetEulaURL(QStringLiteral("abc")), host + QStringLiteral("/eula.html?tag=abc"));
    EXPECT_EQ(GetHelpURL(QStringLiteral("abc")), host + QStringLiteral("/help.html?tag=abc"));
    EXPECT_EQ(GetHomePageURL(QStringLiteral("abc")), host + QStringLiteral("?tag=abc"));
    EXPECT_EQ(GetEulaURL(QString()), host + QStringLiteral("/eula.html"));
    EXPECT_EQ(GetQuickStartGuideURL(), host + QStringLiteral("/QuickStartGuide.pdf"));
    // No partner tags are configured in this build, so every tag gets the common list.
    EXPECT_EQ(GetUpdateListURL(QStringLiteral("abc")),
              QStringLiteral("https://") + GetWebSiteHost() + QStringLiteral("/files/autoupdate.txt"));
    EXPECT_FALSE(IsPartnerTag(QStringLiteral("abc")));
}

TEST(WinUtils, FolderCommand_desktopEntryRegisteredAndRemoved)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    EXPECT_FALSE(IsFolderContextMenuRegistered());
    ASSERT_TRUE(RegisterFolderContextMenu(QStringLiteral("/opt/My Apps/korvane$1")));
    EXPECT_EQ(GetFolderCommandFile(),
              dir.filePath(QStringLiteral("data/applications/korvane-folder.desktop")));
    QFile raw(GetFolderCommandFile());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray entry = raw.readAll();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=inode/directory;\n"));
    EXPECT_TRUE(entry.contains("\nName=" + GetContextMenuTitle().toUtf8() + "\n"));
    // "$" is escaped for the Exec rules, and that backslash again for the string rules.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/My Apps/korvane\\\\$1\" %f\n")) << entry.constData();
    EXPECT_TRUE(UnregisterFolderContextMenu());
    EXPECT_FALSE(IsFolderContextMenuRegistered());
    EXPECT_TRUE(UnregisterFolderContextMenu()); // already gone
    qputenv("XDG_DATA_HOME", saved);
}

TEST(WinUtils, UserRights_followTheEffectiveUser)
{
    EXPECT_EQ(IsUserAdmin(), ::geteuid() == 0);
    EXPECT_EQ(IsProcessElevated(0), ::geteuid() == 0);
    EXPECT_EQ(IsProcessElevated(::getpid()), ::geteuid() == 0);
    EXPECT_TRUE(IsProcessElevated(1)); // init runs as root
    EXPECT_FALSE(SymlinkNeedsElevation());
    EXPECT_TRUE(HasPrivilege(QStringLiteral("SeCreateSymbolicLinkPrivilege")));
    EXPECT_EQ(GetCurrentUserSid(), QString::number(::getuid()));
    EXPECT_EQ(GetAppFileVersion(), QStringLiteral(KORVANE_VERSION));
}

TEST(WinUtils, CreateSymLink_errorCodeIsTheSystemOne)
{
    QTemporaryDir dir;
    int error = -1;
    ASSERT_TRUE(CreateSymLink(QStringLiteral("t"), dir.filePath(QStringLiteral("l")), error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(CreateSymLink(QStringLiteral("t"), dir.filePath(QStringLiteral("missing/l")), error));
    EXPECT_EQ(error, ENOENT);
}

TEST(WinUtils, FindProcessByName_byExecutableNameIgnoringCase)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("KvnFind%1").arg(QCoreApplication::applicationPid());
    const QString program = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile(program).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    QProcess process;
    process.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(FindProcessByName(name.toLower()), pid_t(process.processId()));
    EXPECT_EQ(FindProcessByName(name + QStringLiteral("x")), -1);
    process.kill();
    process.waitForFinished();
}

} // namespace
