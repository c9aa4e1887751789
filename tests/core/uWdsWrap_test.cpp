#include "core/uWdsWrap.h"
#include "support/FakeDkms.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/time.h>

using kvntest::FakeDkms;

namespace {

// The source folder's time as the test sets it, to the second.
const QDateTime kSourceTime = QDateTime::fromSecsSinceEpoch(1'700'000'000);

void setFolderTime(const QString& path, const QDateTime& time)
{
    const timeval times[2] = {{time_t(time.toSecsSinceEpoch()), 0}, {time_t(time.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

qint64 confSize(const char* module, const char* version, const char* package)
{
    return FakeDkms::confText(QString::fromLatin1(module), QString::fromLatin1(version),
                              QString::fromLatin1(package))
        .size();
}

TEST(WdsWrap, listsOneEntryPerModuleVersion_withPackageKernelsDateAndBytesOnDisk)
{
    FakeDkms dkms;
    dkms.addVersion("nvidia", "535.54.03", "nvidia-current", 1000, "6.1.0-13-amd64", 5000);
    dkms.addVersion("nvidia", "470.199.02", "nvidia-legacy", 300);
    setFolderTime(dkms.sourceOf("nvidia", "535.54.03"), kSourceTime);
    // Several kernels, listed out of order, and an older DKMS's layout among the newer one's.
    dkms.setStatus("nvidia/535.54.03, 6.1.0-13-amd64, x86_64: installed\n"
                   "nvidia/470.199.02: added\n"
                   "nvidia, 535.54.03, 6.1.0-9-amd64, x86_64: built\n"
                   "ghost/1.0: added\n");

    TDriverInfoArray list;
    ASSERT_TRUE(GetDriverList(list));
    ASSERT_EQ(list.size(), 3);

    EXPECT_EQ(list[0].OemInf, QStringLiteral("nvidia/535.54.03"));
    EXPECT_EQ(list[0].OrigInf, QStringLiteral("nvidia"));
    EXPECT_EQ(list[0].Version, QStringLiteral("535.54.03"));
    EXPECT_EQ(list[0].Provider, QStringLiteral("nvidia-current"));
    // Kernels in version order: 9 before 13.
    EXPECT_EQ(list[0].DevClass, QStringLiteral("6.1.0-9-amd64, 6.1.0-13-amd64"));
    EXPECT_EQ(list[0].Date, kSourceTime);
    EXPECT_EQ(list[0].Size, confSize("nvidia", "535.54.03", "nvidia-current") + 1000 + 5000);
    EXPECT_EQ(list[0].State, QStringLiteral("installed, built"));
    EXPECT_EQ(list[0].InstalledFor, QStringList{QStringLiteral("6.1.0-13-amd64")});

    EXPECT_EQ(list[1].OemInf, QStringLiteral("nvidia/470.199.02"));
    EXPECT_EQ(list[1].Provider, QStringLiteral("nvidia-legacy"));
    EXPECT_TRUE(list[1].DevClass.isEmpty());
    EXPECT_EQ(list[1].State, QStringLiteral("added"));
    EXPECT_TRUE(list[1].InstalledFor.isEmpty());
    EXPECT_EQ(list[1].Size, confSize("nvidia", "470.199.02", "nvidia-legacy") + 300);

    // A version whose tree is gone is still listed, with what the status line says.
    EXPECT_EQ(list[2].OemInf, QStringLiteral("ghost/1.0"));
    EXPECT_TRUE(list[2].Provider.isEmpty());
    EXPECT_FALSE(list[2].Date.isValid());
    EXPECT_EQ(list[2].Size, 0);
}

// What dkms 3.0.10 printed for a module whose installed copy differs from its build, beside a
// newer version only built: both listed, each with its state, the warning kept for the tooltip.
TEST(WdsWrap, statesOfEachVersion_withTheToolsNotes)
{
    FakeDkms dkms;
    dkms.setStatus("kvnbroken/1.0, 6.18.44-fc-v1607, x86_64: installed (WARNING! Diff between built and "
                   "installed module!)\n"
                   "kvnbroken/1.1, 6.18.44-fc-v1607, x86_64: built\n"
                   "weak, 2.0, 3.10.0-1160.el7.x86_64, x86_64: installed-weak from 3.10.0-957.el7.x86_64\n");
    TDriverInfoArray list;
    ASSERT_TRUE(GetDriverList(list));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].State, QStringLiteral("installed"));
    EXPECT_EQ(list[0].KernelStates,
              QStringList{QStringLiteral("6.18.44-fc-v1607 (x86_64): installed (WARNING! Diff between built "
                                         "and installed module!)")});
    EXPECT_EQ(list[0].InstalledFor, QStringList{QStringLiteral("6.18.44-fc-v1607")});
    EXPECT_EQ(list[1].State, QStringLiteral("built"));
    EXPECT_TRUE(list[1].InstalledFor.isEmpty());
    EXPECT_EQ(list[2].State, QStringLiteral("installed-weak"));
    EXPECT_EQ(list[2].InstalledFor, QStringList{QStringLiteral("3.10.0-1160.el7.x86_64")});
}

TEST(WdsWrap, aSourceKeptInsideTheTree_isCountedOnce)
{
    FakeDkms dkms;
    const QString versionTree = dkms.tree() + QStringLiteral("/inside/1.0");
    ASSERT_TRUE(QDir().mkpath(versionTree + QStringLiteral("/source")));
    kvntest::WriteFile(versionTree + QStringLiteral("/source/dkms.conf"), "PACKAGE_NAME=inside\n");
    dkms.setStatus("inside/1.0: added\n");

    TDriverInfoArray list;
    ASSERT_TRUE(GetDriverList(list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Provider, QStringLiteral("inside"));
    EXPECT_EQ(list[0].Size, qint64(sizeof("PACKAGE_NAME=inside\n") - 1));
}

TEST(WdsWrap, aFailingToolOrAnUnreadableListing_givesNoListRatherThanAWrongOne)
{
    const struct
    {
        const char* name;
        QByteArray status;
        int exitCode;
        bool ok;
    } cases[] = {
        {"nothingAdded", "", 0, true},
        {"toolFails", "foo/1.0: added\n", 1, false},
        {"lineThatIsNoStatus", "foo/1.0: added\nsomething else entirely\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDkms dkms;
        dkms.setStatus(c.status);
        dkms.setStatusExitCode(c.exitCode);
        TDriverInfoArray list(1); // left from an earlier call
        EXPECT_EQ(GetDriverList(list), c.ok);
        EXPECT_TRUE(list.isEmpty());
    }
}

TEST(WdsWrap, deleteRunsRemoveForAllKernels_andHandsBackTheToolsWords)
{
    FakeDkms dkms;
    dkms.setStatus("foo/1.0: added\nfoo/2.0: added\n");
    dkms.failRemovalOf(QStringLiteral("foo/2.0"));

    QString output;
    EXPECT_TRUE(DeleteDriverPackage(QStringLiteral("foo/1.0"), output));
    // Empty lines dropped, each line ended by CR LF.
    EXPECT_EQ(output, QStringLiteral("Deleting module foo-1.0 completely from the DKMS tree.\r\n"));

    EXPECT_FALSE(DeleteDriverPackage(QStringLiteral("foo/2.0"), output));
    EXPECT_EQ(output, QStringLiteral(
                          "Error! The module/version combo: foo-2.0 is not located in the DKMS tree.\r\n"));

    EXPECT_EQ(dkms.removals(),
              QStringList({QStringLiteral("remove foo/1.0 --all"), QStringLiteral("remove foo/2.0 --all")}));
}

TEST(WdsWrap, toolIsAvailableOnlyWithTheProgramAndTheDkmsFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("tree"));
    const QString file = kvntest::WriteFile(dir.filePath(QStringLiteral("plain")), "x");
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folder, linked));
    const QString program = kvntest::WriteFile(dir.filePath(QStringLiteral("dkms")), "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);

    const struct
    {
        const char* name;
        QString program;
        QString tree;
        bool available;
    } cases[] = {
        {"both", program, folder, true},
        {"treeThroughALink", program, linked, true},
        {"treeMissing", program, dir.filePath(QStringLiteral("none")), false},
        {"treeIsAFile", program, file, false},
        {"programMissing", dir.filePath(QStringLiteral("no-dkms")), folder, false},
        {"programNotExecutable", file, folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDriverStoreLocation where;
        where.Program = c.program;
        where.Tree = c.tree;
        SetDriverStoreLocation(where);
        EXPECT_EQ(IsDriverStoreToolAvailable(), c.available);
    }
    SetDriverStoreLocation(TDriverStoreLocation());
}

TEST(WdsWrap, versionsCompareByTheirNumbers)
{
    const struct
    {
        const char* older;
        const char* newer;
    } ordered[] = {
        {"1.9", "1.10"},
        {"470.199.02", "535.54.03"},
        {"6.1.0-9-amd64", "6.1.0-13-amd64"},
        {"1.99", "2.0"},
        {"1.0", "1.0.1"},
        {"2.1.9", "2.1.11"},
        {"1.0rc1", "1.0rc2"},
        {"0.9", "09.1"},
    };
    for (const auto& c : ordered) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        const QString older = QString::fromLatin1(c.older);
        const QString newer = QString::fromLatin1(c.newer);
        EXPECT_LT(CompareDriverVersions(older, newer), 0);
        EXPECT_GT(CompareDriverVersions(newer, older), 0);
    }
    EXPECT_EQ(CompareDriverVersions(QStringLiteral("535.54.03"), QStringLiteral("535.54.3")), 0);
    EXPECT_EQ(CompareDriverVersions(QStringLiteral("1.0"), QStringLiteral("1.0")), 0);
}

} // namespace
