#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/Trash.h"
#include "support/InChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvn;

namespace {

// A temporary tree with a fixture mount table: the tree's "vol" folder is another file system.
class TrashTopdirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = *fs::realPath(tmp.path());
        vol = root + QStringLiteral("/vol");
        homeTrash = root + QStringLiteral("/home/.local/share/Trash");
        ASSERT_TRUE(fs::makePath(vol));
        const QByteArray volBytes = platform::encodeFileName(vol);
        fs::MountTable::setSource([volBytes] {
            return QByteArray("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:17 / " + volBytes +
                   " rw - ext4 /dev/sdb1 rw\n";
        });
    }
    void TearDown() override
    {
        fs::MountTable::setSource({});
        fs::setFaultInjection({});
    }

    QString file(const QString& path, const QByteArray& data = "x")
    {
        EXPECT_TRUE(fs::makePath(fs::parentPath(path)));
        EXPECT_TRUE(fs::writeNewFile(path, data));
        return path;
    }
    QString uid() const { return QString::number(::getuid()); }

    QTemporaryDir tmp;
    QString root, vol, homeTrash;
};

TEST_F(TrashTopdirTest, trashFolder_followsTheTopdirRules)
{
    enum Shared
    {
        None,
        Sticky,
        NotSticky,
        SymlinkToSticky
    };
    const struct
    {
        const char* name;
        Shared shared;
        const char* expected; // below vol
    } cases[] = {
        {"no .Trash", None, ".Trash-%1"},
        {"sticky .Trash", Sticky, ".Trash/%1"},
        {".Trash without sticky bit", NotSticky, ".Trash-%1"},
        {".Trash as a symbolic link", SymlinkToSticky, ".Trash-%1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shared = vol + QStringLiteral("/.Trash");
        const QString elsewhere = root + QStringLiteral("/elsewhere");
        fs::removeFile(shared); // the symbolic link of the previous case
        for (const QString& old : {shared, vol + QStringLiteral("/.Trash-") + uid(), elsewhere})
            QDir(old).removeRecursively();
        if (c.shared == Sticky || c.shared == NotSticky) {
            ASSERT_TRUE(fs::makeFolder(shared));
            ASSERT_EQ(::chmod(shared.toUtf8().constData(), c.shared == Sticky ? 01777 : 0777), 0);
        } else if (c.shared == SymlinkToSticky) {
            ASSERT_TRUE(fs::makeFolder(elsewhere));
            ASSERT_EQ(::chmod(elsewhere.toUtf8().constData(), 01777), 0);
            ASSERT_TRUE(fs::symLink(elsewhere, shared));
        }
        const QString path = file(vol + QStringLiteral("/sub/a.txt"), c.name);
        auto item = trash::moveToTrash(path, homeTrash);
        ASSERT_TRUE(item) << item.error().message.toStdString();
        const QString trashDir = vol + QLatin1Char('/') + QString::fromLatin1(c.expected).arg(uid());
        EXPECT_EQ(item->trashedPath, trashDir + QStringLiteral("/files/a.txt"));
        EXPECT_EQ(item->infoPath, trashDir + QStringLiteral("/info/a.txt.trashinfo"));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(*fs::readSmallFile(item->trashedPath, 100), QByteArray(c.name));
        // Below a topdir the info path is relative to it.
        auto info = trash::parseTrashInfo(*fs::readSmallFile(item->infoPath, 4096));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->path, QStringLiteral("sub/a.txt"));
        EXPECT_EQ(fs::statPath(trashDir)->mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(elsewhere + QStringLiteral("/") + uid()));
    }
    EXPECT_FALSE(fs::exists(homeTrash));
}

TEST_F(TrashTopdirTest, homeFileSystem_usesTheHomeTrashWithAbsolutePath)
{
    const QString path = file(root + QStringLiteral("/docs/b.txt"));
    auto item = trash::moveToTrash(path, homeTrash);
    ASSERT_TRUE(item) << item.error().message.toStdString();
    EXPECT_EQ(item->trashedPath, homeTrash + QStringLiteral("/files/b.txt"));
    const QByteArray info = *fs::readSmallFile(item->infoPath, 4096);
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + platform::encodeFileName(path) + "\nDeletionDate="));
}

TEST_F(TrashTopdirTest, equalNames_getNumberedAndBothComeBack)
{
    const QString path = vol + QStringLiteral("/c.tar.gz");
    file(path, "first");
    auto first = trash::moveToTrash(path, homeTrash);
    file(path, "second");
    auto second = trash::moveToTrash(path, homeTrash);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(fs::baseName(second->trashedPath), QStringLiteral("c.tar.2.gz"));
    EXPECT_EQ(fs::baseName(second->infoPath), QStringLiteral("c.tar.2.gz.trashinfo"));

    ASSERT_TRUE(trash::restore(*second));
    EXPECT_EQ(*fs::readSmallFile(path, 100), "second");
    const Status taken = trash::restore(*first);
    EXPECT_EQ(taken.error().code, EEXIST);
    EXPECT_TRUE(fs::exists(first->trashedPath));
    EXPECT_TRUE(fs::exists(first->infoPath));
}

// The trash folders made for a move that failed go again; one that was there stays, emptied of
// the info file.
TEST_F(TrashTopdirTest, failedMove_removesTheInfoAndTheTrashFoldersItMadeAndKeepsTheFile)
{
    const QString trash = vol + QStringLiteral("/.Trash-") + uid();
    for (bool trashExisted : {false, true}) {
        SCOPED_TRACE(trashExisted);
        if (trashExisted) {
            ASSERT_TRUE(trash::trashFolderFor(vol + QStringLiteral("/x"), homeTrash));
        }
        const QString path =
            file(vol + (trashExisted ? QStringLiteral("/e.txt") : QStringLiteral("/d.txt")));
        fs::setFaultInjection(
            [](const char* op, const QString&) { return std::strcmp(op, "rename") == 0 ? EIO : 0; });
        auto item = trash::moveToTrash(path, homeTrash);
        fs::setFaultInjection({});
        ASSERT_FALSE(item);
        EXPECT_EQ(item.error().code, EIO);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::exists(trash, fs::Follow::No), trashExisted);
        if (trashExisted) {
            EXPECT_TRUE(fs::listDirectory(trash + QStringLiteral("/info"))->isEmpty());
        }
    }
}

TEST_F(TrashTopdirTest, failedInfoWrite_leavesTheFileInPlace)
{
    const QString path = file(vol + QStringLiteral("/e.txt"));
    fs::setFaultInjection(
        [](const char* op, const QString&) { return std::strcmp(op, "write") == 0 ? ENOSPC : 0; });
    auto item = trash::moveToTrash(path, homeTrash);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().code, ENOSPC);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TrashTopdirTest, trashOwnedByAnotherUserOrAFile_isRefusedNotBypassed)
{
    const QString path = file(vol + QStringLiteral("/f.txt"));
    // A file where the per-user trash folder should be: nothing can be trashed there.
    file(vol + QStringLiteral("/.Trash-") + uid(), "in the way");
    auto item = trash::moveToTrash(path, homeTrash);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().code, ENOTDIR);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TrashTopdirTest, restoreFolder_emptyIsMadeAnewAndFullIsMovedBack)
{
    const QString empty = vol + QStringLiteral("/empty");
    const QString full = vol + QStringLiteral("/full");
    ASSERT_TRUE(fs::makeFolder(empty));
    file(full + QStringLiteral("/inner.txt"), "kept");
    auto emptyItem = trash::moveToTrash(empty, homeTrash);
    auto fullItem = trash::moveToTrash(full, homeTrash);
    ASSERT_TRUE(emptyItem && fullItem);
    // Someone made the empty folder again meanwhile: that is no conflict for an empty folder.
    ASSERT_TRUE(fs::makeFolder(empty));
    ASSERT_TRUE(trash::restoreFolder(*emptyItem));
    EXPECT_FALSE(fs::exists(emptyItem->trashedPath));
    EXPECT_FALSE(fs::exists(emptyItem->infoPath));
    ASSERT_TRUE(trash::restoreFolder(*fullItem));
    EXPECT_EQ(*fs::readSmallFile(full + QStringLiteral("/inner.txt"), 100), "kept");
    EXPECT_FALSE(fs::exists(fullItem->infoPath));
}

// On a real tmpfs (/dev/shm), with the system's own mount table: a trash move that fails, at the
// trash's making, at its info file or at the move itself, leaves no trash folder it made.
TEST(TrashOnTmpfs, failedMove_leavesNoTrashFolderBehind)
{
    const auto table = fs::MountTable::current();
    const fs::MountEntry* shm = table.mountOf(QStringLiteral("/dev/shm/x"));
    QTemporaryDir home;
    const QString homeTrash = home.filePath(QStringLiteral("Trash"));
    const fs::MountEntry* homeMount = table.mountOf(*fs::realPath(home.path()));
    if (!shm || shm->fsType != QLatin1String("tmpfs") || !homeMount ||
        homeMount->mountPoint == shm->mountPoint)
        GTEST_SKIP() << "/dev/shm is no tmpfs of its own here";
    const QString trash = shm->mountPoint + QStringLiteral("/.Trash-") + QString::number(::getuid());
    if (fs::exists(trash, fs::Follow::No))
        GTEST_SKIP() << trash.toStdString() << " exists already: whether a failure left it cannot be told";
    const struct
    {
        const char* name;
        const char* operation;
        const char* pathEnd; // the fault strikes only a path ending so; empty: any path
        int error;
    } cases[] = {
        {"trashFilesFolderCannotBeMade", "mkdir", "/files", ENOSPC},
        {"infoFileCannotBeWritten", "write", "", ENOSPC},
        {"moveFails", "rename", "", EIO},
    };
    QTemporaryDir files(shm->mountPoint + QStringLiteral("/kvn-trash-XXXXXX"));
    ASSERT_TRUE(files.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(fs::writeNewFile(path, "mine"));
        fs::setFaultInjection([&c](const char* op, const QString& at) {
            return std::strcmp(op, c.operation) == 0 && at.endsWith(QLatin1String(c.pathEnd)) ? c.error : 0;
        });
        auto item = trash::moveToTrash(path, homeTrash);
        fs::setFaultInjection({});
        ASSERT_FALSE(item);
        EXPECT_EQ(item.error().code, c.error);
        EXPECT_EQ(*fs::readSmallFile(path, 100), QByteArray("mine"));
        EXPECT_FALSE(fs::exists(trash, fs::Follow::No));
        EXPECT_FALSE(fs::exists(homeTrash, fs::Follow::No));
    }
}

// A run killed between writing a file's info and moving the file leaves the info alone in the
// trash, the file still in place. The next use of that trash removes that info, and only such an
// info of a process of ours that is gone: another program's entries and those of a running process
// stay, an entry with its file too.
TEST_F(TrashTopdirTest, infoOfAKilledRun_goesAtTheNextUseOfThatTrash)
{
    const QString path = file(root + QStringLiteral("/data/x.txt"), "mine");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int renames = 0;
        fs::setFaultInjection([&renames](const char* op, const QString&) {
            // The first rename gives the written info file its name, the second moves the file.
            if (std::strcmp(op, "rename") == 0 && ++renames == 2)
                ::raise(SIGKILL); // killed right before the file's move
            return 0;
        });
        trash::moveToTrash(path, homeTrash);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    const QString infos = homeTrash + QStringLiteral("/info/");
    ASSERT_TRUE(fs::exists(infos + QStringLiteral("x.txt.trashinfo"))) << "the kill left no info behind";
    ASSERT_FALSE(fs::exists(homeTrash + QStringLiteral("/files/x.txt"), fs::Follow::No));
    ASSERT_EQ(*fs::readSmallFile(path, 100), QByteArray("mine"));

    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    const struct
    {
        const char* name;
        QByteArray info;
        bool withFile;
    } staying[] = {
        {"others.txt", trash::formatTrashInfo(QStringLiteral("/elsewhere/others.txt"), when), false},
        {"running.txt", trash::formatTrashInfo(QStringLiteral("/elsewhere/running.txt"), when, ::getpid()), false},
        {"withFile.txt", trash::formatTrashInfo(QStringLiteral("/elsewhere/withFile.txt"), when, child), true},
    };
    for (const auto& s : staying) {
        const QString name = QString::fromLatin1(s.name);
        ASSERT_TRUE(fs::writeNewFile(infos + name + QStringLiteral(".trashinfo"), s.info));
        if (s.withFile) {
            ASSERT_TRUE(fs::writeNewFile(homeTrash + QStringLiteral("/files/") + name, "kept"));
        }
    }

    auto next = trash::moveToTrash(file(root + QStringLiteral("/data/y.txt")), homeTrash);
    ASSERT_TRUE(next) << next.error().message.toStdString();
    EXPECT_FALSE(fs::exists(infos + QStringLiteral("x.txt.trashinfo"), fs::Follow::No));
    for (const auto& s : staying)
        EXPECT_TRUE(fs::exists(infos + QString::fromLatin1(s.name) + QStringLiteral(".trashinfo"))) << s.name;
    // The file takes its own name in the trash, which the leftover no longer holds.
    auto again = trash::moveToTrash(path, homeTrash);
    ASSERT_TRUE(again) << again.error().message.toStdString();
    EXPECT_EQ(again->trashedPath, homeTrash + QStringLiteral("/files/x.txt"));
    EXPECT_TRUE(trash::restore(*again));
    EXPECT_EQ(*fs::readSmallFile(path, 100), QByteArray("mine"));
}

// A killed run whose parent has not reaped it yet is a zombie: it holds its process number but
// writes nothing more. What it left (the part file of its info, or the info alone without its file)
// goes when the next run sweeps that trash all the same.
TEST_F(TrashTopdirTest, leftoversOfAKilledRunThatIsStillAZombie_goAtTheNextSweep)
{
    const struct
    {
        const char* name;
        int killedAtRename; // 1: before the info takes its name; 2: before the file's move
    } cases[] = {{"partFile", 1}, {"infoWithoutItsFile", 2}};
    const QString infos = homeTrash + QStringLiteral("/info");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(root + QStringLiteral("/data/") + QLatin1String(c.name), "mine");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int renames = 0;
            fs::setFaultInjection([&renames, &c](const char* op, const QString&) {
                if (std::strcmp(op, "rename") == 0 && ++renames == c.killedAtRename)
                    ::raise(SIGKILL);
                return 0;
            });
            trash::moveToTrash(path, homeTrash);
            ::_exit(0);
        }
        // Waited for without reaping: the child stays a zombie until the waitpid below.
        siginfo_t ended{};
        ASSERT_EQ(::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT), 0);
        ASSERT_EQ(ended.si_code, CLD_KILLED) << "the child was not killed";
        auto reap = qScopeGuard([child] { ::waitpid(child, nullptr, 0); });
        auto left = fs::listDirectory(infos);
        ASSERT_TRUE(left);
        ASSERT_EQ(left->size(), 1) << "the kill left nothing behind";

        // The next run sweeps the trash at its first use.
        EXPECT_EQ(trash::removeAbandonedInfos(homeTrash), 1);
        EXPECT_TRUE(fs::listDirectory(infos)->isEmpty());
        EXPECT_EQ(*fs::readSmallFile(path, 100), QByteArray("mine"));
        ASSERT_TRUE(fs::removeFile(path));
    }
}

// The trash folders a move made on another file system go when its file comes back and they are
// empty; a trash that was there before stays, and so does the home trash.
TEST_F(TrashTopdirTest, restore_removesTheEmptyTrashFoldersTheMoveMade)
{
    const QString trash = vol + QStringLiteral("/.Trash-") + uid();
    const QString path = file(vol + QStringLiteral("/a.txt"), "mine");
    auto item = trash::moveToTrash(path, homeTrash);
    ASSERT_TRUE(item) << item.error().message.toStdString();
    EXPECT_EQ(item->madeFolders,
              (QStringList{trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}));
    ASSERT_TRUE(trash::restore(*item));
    EXPECT_FALSE(fs::exists(trash, fs::Follow::No));

    ASSERT_TRUE(trash::trashFolderFor(vol + QStringLiteral("/x"), homeTrash));
    auto again = trash::moveToTrash(path, homeTrash);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->madeFolders.isEmpty());
    ASSERT_TRUE(trash::restore(*again));
    EXPECT_TRUE(fs::exists(trash + QStringLiteral("/info"), fs::Follow::No));

    auto home = trash::moveToTrash(file(root + QStringLiteral("/data/h.txt")), homeTrash);
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->madeFolders.isEmpty());
    ASSERT_TRUE(trash::restore(*home));
    EXPECT_TRUE(fs::exists(homeTrash + QStringLiteral("/info"), fs::Follow::No));
    EXPECT_EQ(*fs::readSmallFile(path, 100), QByteArray("mine"));
}

// Killed at each step of a move into a trash on another file system that is not there yet: the file
// is in exactly one place, no info file is ever empty, and once the next run has swept, neither a
// part file nor a trash folder of ours that holds nothing is left.
TEST_F(TrashTopdirTest, killedAtAnyStep_leavesNoEmptyInfoAndNoEmptyFolderOfOurs)
{
    const QString journal = root + QStringLiteral("/state");
    const QString trash = vol + QStringLiteral("/.Trash-") + uid();
    const QString infos = trash + QStringLiteral("/info");
    const QString path = vol + QStringLiteral("/data/k.txt");
    bool finished = false;
    int steps = 0;
    for (int step = 1; step <= 40 && !finished; ++step) {
        SCOPED_TRACE(step);
        file(path, "mine");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            trash::setMadeFolderJournal(journal);
            int calls = 0;
            fs::setFaultInjection([&calls, step](const char*, const QString&) {
                if (++calls == step)
                    ::raise(SIGKILL);
                return 0;
            });
            ::_exit(trash::moveToTrash(path, homeTrash) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WIFSIGNALED(status)) << status;
        steps = step;
        auto infoFiles = [&] {
            QStringList names;
            if (auto entries = fs::listDirectory(infos))
                for (const fs::DirEntry& entry : *entries)
                    names << entry.name;
            return names;
        };
        for (const QString& name : infoFiles()) {
            if (name.endsWith(QStringLiteral(".trashinfo"))) {
                EXPECT_GT(fs::statPath(infos + QLatin1Char('/') + name)->size, 0) << name.toStdString();
            }
        }
        const bool inTrash = fs::exists(trash + QStringLiteral("/files/k.txt"), fs::Follow::No);
        ASSERT_NE(fs::exists(path, fs::Follow::No), inTrash) << "the file is in exactly one place";

        // The next run sweeps before it trashes anything.
        trash::setMadeFolderJournal(journal);
        trash::removeAbandonedTrashFolders();
        if (inTrash) {
            EXPECT_EQ(infoFiles(), QStringList{QStringLiteral("k.txt.trashinfo")});
            ASSERT_TRUE(fs::renameNoReplace(trash + QStringLiteral("/files/k.txt"), path));
        } else {
            EXPECT_FALSE(fs::exists(trash, fs::Follow::No))
                << "left: " << infoFiles().join(',').toStdString();
        }
        ASSERT_TRUE(QDir(trash).removeRecursively());
        ASSERT_TRUE(QDir(journal).removeRecursively());
        ASSERT_TRUE(fs::removeFile(path));
    }
    EXPECT_TRUE(finished) << "the move took more steps than tried";
    EXPECT_GE(steps, 5) << "three folders, the info file and the move";
}

// A trash whose info or files folder cannot be written: the refusal names that folder of the
// trash, not the file, which stays where it is. Root passes permission bits, so as root the folder
// is a read-only bind mount in a mount namespace of a child process of its own.
TEST_F(TrashTopdirTest, readOnlyTrash_refusalNamesTheTrashFolder)
{
    for (const char* part : {"info", "files"}) {
        SCOPED_TRACE(part);
        const QString path = file(root + QStringLiteral("/data/") + QLatin1String(part) + QStringLiteral(".txt"));
        ASSERT_TRUE(trash::trashFolderFor(path, homeTrash));
        const QString readOnly = homeTrash + QLatin1Char('/') + QLatin1String(part);
        const QByteArray folder = platform::encodeFileName(readOnly);
        const kvntest::ChildReport child = kvntest::runInChild([&](int out) {
            if (::geteuid() == 0) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
                    ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) ||
                    ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr))
                    return 77;
            } else if (::chmod(folder.constData(), 0500) != 0) {
                return 78;
            }
            auto moved = trash::moveToTrash(path, homeTrash);
            kvntest::writeAll(out, moved ? QByteArray() : moved.error().message.toUtf8());
            return moved ? 1 : 0;
        });
        const QByteArray& message = child.output;
        ::chmod(folder.constData(), 0700);
        if (child.exitCode == 77)
            GTEST_SKIP() << "no mount namespace for a read-only bind mount here";
        ASSERT_EQ(child.exitCode, 0) << "the move was not refused";
        EXPECT_TRUE(message.startsWith(folder + ": ")) << message.toStdString();
        EXPECT_FALSE(message.contains("/data/")) << message.toStdString();
        EXPECT_EQ(*fs::readSmallFile(path, 100), QByteArray("x"));
        EXPECT_TRUE(fs::listDirectory(homeTrash + QStringLiteral("/info"))->isEmpty());
    }
}

TEST(TrashInfo, formatAndParse_percentEncodedBytes)
{
    const QString path = platform::decodeFileName(QByteArray("/a b/100%/caf\xe9"));
    const QByteArray text = trash::formatTrashInfo(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(text, "[Trash Info]\nPath=/a%20b/100%25/caf%E9\nDeletionDate=2026-01-02T03:04:05\n");
    auto info = trash::parseTrashInfo(text);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, path);
    EXPECT_EQ(info->deletionDate, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_FALSE(trash::parseTrashInfo("[Other]\nPath=/x\n"));
    EXPECT_EQ(info->writer, 0);
    // The writer's key: other programs' parsers skip it; ours reads it back.
    const QByteArray ours = trash::formatTrashInfo(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 4321);
    EXPECT_EQ(ours, text + "X-Korvane-Process=4321\n");
    EXPECT_EQ(trash::parseTrashInfo(ours)->writer, 4321);
    EXPECT_EQ(trash::parseTrashInfo(text + "X-Korvane-Process=-7\n")->writer, 0);
}

} // namespace
