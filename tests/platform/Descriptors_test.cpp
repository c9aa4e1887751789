#include "platform/Descriptors.h"
#include "platform/PosixFs.h"
#include "support/DeepTree.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kvn::fs::FileHandle;

// The process's soft open-file limit lowered for one test, all descriptors below it taken; both
// undone at the end.
class NoDescriptorsLeft
{
public:
    NoDescriptorsLeft()
    {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(null, 0);
        m_taken.push_back(null);
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        low.rlim_cur = rlim_t(kvn::fs::descriptorsInUse() + 8);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_taken.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~NoDescriptorsLeft()
    {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // Gives one descriptor back.
    void releaseOne()
    {
        ::close(m_taken.back());
        m_taken.pop_back();
    }

private:
    struct rlimit m_saved{};
    std::vector<int> m_taken;
};

TEST(Descriptors, openWaitsForADescriptorThatAnotherThreadGivesBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    NoDescriptorsLeft full;
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        full.releaseOne();
    });
    auto opened = FileHandle::openRead(file);
    giver.join();
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error().message.toStdString());
}

TEST(Descriptors, aShortageThatLastsIsReportedAfterTheWait)
{
    QTemporaryDir dir;
    NoDescriptorsLeft full;
    auto opened = FileHandle::openFolderPath(dir.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, EMFILE);
    EXPECT_TRUE(kvn::fs::isDescriptorShortage(opened.error().code));
}

// Paths longer than PATH_MAX open piece by piece: a file and a folder deep below, and the error of
// a path that does not exist there.
TEST(Descriptors, pathsLongerThanPathMaxOpen)
{
    QTemporaryDir root;
    kvntest::DeepTree tree(root.path());
    tree.write(tree.depth(), "deep", "content");
    const QString folder =
        root.path() + QLatin1Char('/') + QString::fromLatin1(tree.relativePath(tree.depth()));
    ASSERT_GT(QFile::encodeName(folder).size(), PATH_MAX);

    auto file = FileHandle::openRead(folder + QStringLiteral("/deep"));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    char buffer[16] = {};
    auto n = file->readFully(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(QByteArray(buffer, int(*n)), "content");

    auto at = FileHandle::openFolderPath(folder);
    ASSERT_TRUE(at.ok()) << at.error().message.toStdString();
    EXPECT_TRUE(FileHandle::openRegularAt(at->fd(), "deep", folder).ok());

    auto missing = FileHandle::openRead(folder + QStringLiteral("/absent"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    auto missingFolder = FileHandle::openFolderPath(folder + QStringLiteral("/none/deeper"));
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error().code, ENOENT);
    // Nothing of the pieces is left open.
    const int before = kvn::fs::descriptorsInUse();
    for (int i = 0; i < 20; ++i)
        FileHandle::openRead(folder + QStringLiteral("/deep"));
    EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
}

// Long paths that cannot be opened fail with the system's reason, never by reading past the path
// or leaving pieces open: a name longer than any file system takes, slashes only, a trailing slash,
// and a relative path below an open folder.
TEST(Descriptors, oddLongPathsFailOrOpenCleanly)
{
    QTemporaryDir root;
    kvntest::DeepTree tree(root.path());
    const QByteArray deep = tree.relativePath(tree.depth());
    const int rootFd = ::open(QFile::encodeName(root.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    const int before = kvn::fs::descriptorsInUse();
    struct Case
    {
        const char* what;
        int dirFd;
        QByteArray path;
        int expectedErrno; // 0: opens
    };
    const std::vector<Case> cases = {
        {"one name of 3,000 bytes", AT_FDCWD, "/" + QByteArray(1500, 'a') + "/" + QByteArray(3000, 'n'),
         ENAMETOOLONG},
        {"slashes only", AT_FDCWD, QByteArray(5000, '/'), 0},
        {"trailing slash", rootFd, deep + "/", 0},
        {"relative below an open folder", rootFd, deep, 0},
        {"relative, missing at the end", rootFd, deep + "/absent", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.path.size(), PATH_MAX);
        errno = 0;
        const int fd = kvn::fs::retryingOpenPath(c.dirFd, c.path, O_PATH | O_DIRECTORY);
        if (c.expectedErrno == 0) {
            EXPECT_GE(fd, 0) << strerror(errno);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.expectedErrno) << strerror(errno);
        }
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(kvn::fs::descriptorsInUse(), before);
    ::close(rootFd);
}

} // namespace

namespace {

// The slots of the process's descriptor table ("FDSize" in /proc/self/status).
int descriptorTableSize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("FDSize:"))
            return line.mid(7).trimmed().toInt();
    return -1;
}

} // namespace

// The table is made as large as asked, within the open-file limit, and nothing stays open.
TEST(Descriptors, tableReservedUpToTheLimitLeavesNothingOpen)
{
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int inUse = kvn::fs::descriptorsInUse();
    for (const int limit : {300, 3000}) {
        SCOPED_TRACE(limit);
        if (saved.rlim_max != RLIM_INFINITY && rlim_t(limit) > saved.rlim_max)
            continue;
        struct rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(limit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int made = kvn::fs::reserveDescriptorTable(2000);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(made, std::min(limit, 2000));
        EXPECT_GE(descriptorTableSize(), made);
        EXPECT_EQ(kvn::fs::descriptorsInUse(), inUse);
    }
    EXPECT_EQ(kvn::fs::reserveDescriptorTable(0), 0);
}

namespace {

// The descriptors of any thread of this process that name the file at `path` (by device and inode).
int holdersOf(const QByteArray& path)
{
    struct stat target
    {
    };
    if (::stat(path.constData(), &target) != 0)
        return -1;
    int holders = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir fds(tasks.filePath(task) + QStringLiteral("/fd"));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st
            {
            };
            if (::stat(fds.filePath(fd).toLocal8Bit().constData(), &st) == 0 && st.st_dev == target.st_dev &&
                st.st_ino == target.st_ino)
                ++holders;
        }
    }
    return holders;
}

} // namespace

// A thread's own table holds the standard three and what the thread opens: nothing the other
// threads opened, before or after, and nothing of its own reaches them. What it leaves open is
// closed as it ends.
TEST(Descriptors, aThreadsOwnTableSharesNothingAndIsClosedWhenItEnds)
{
    if (!kvn::fs::kOwnDescriptorTables)
        GTEST_SKIP() << "the thread sanitizer's builds keep every thread on the shared table";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mainFile = QFile::encodeName(dir.filePath(QStringLiteral("main")));
    const QByteArray threadFile = QFile::encodeName(dir.filePath(QStringLiteral("thread")));
    for (const QByteArray& path : {mainFile, threadFile}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const int inUse = kvn::fs::descriptorsInUse();
    const int before = ::open(mainFile.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 3);

    std::atomic<int> step{0};
    int openedAfter = -1;
    bool own = false, ownAgain = false, sawBefore = true, sawStandard = false, sawAfter = true;
    int threadFd = -1, threadHolders = -1;
    std::thread reader([&] {
        EXPECT_FALSE(kvn::fs::hasOwnDescriptorTable());
        own = kvn::fs::useOwnDescriptorTable();
        sawBefore = ::fcntl(before, F_GETFD) >= 0;
        sawStandard = ::fcntl(STDERR_FILENO, F_GETFD) >= 0;
        threadFd = ::open(threadFile.constData(), O_RDONLY | O_CLOEXEC);
        ownAgain = kvn::fs::useOwnDescriptorTable() && kvn::fs::hasOwnDescriptorTable();
        threadHolders = holdersOf(threadFile);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        // Opened by the main thread after this thread took its table: the number means nothing here.
        struct stat here
        {
        }, there{};
        sawAfter = ::fstat(openedAfter, &here) == 0 && ::stat(mainFile.constData(), &there) == 0 &&
                   here.st_ino == there.st_ino;
        // threadFd is left open: the thread's end closes it.
    });
    while (step.load() != 1)
        std::this_thread::yield();
    openedAfter = ::open(mainFile.constData(), O_RDONLY | O_CLOEXEC);
    step = 2;
    reader.join();

    ASSERT_TRUE(own) << "close_range(CLOSE_RANGE_UNSHARE) refused";
    EXPECT_TRUE(ownAgain);
    EXPECT_FALSE(kvn::fs::hasOwnDescriptorTable());
    EXPECT_FALSE(sawBefore);
    EXPECT_TRUE(sawStandard);
    EXPECT_FALSE(sawAfter);
    EXPECT_GE(threadFd, 0);
    // Every thread of a shared table lists its descriptors: here only the reader's does.
    EXPECT_EQ(threadHolders, 1);
    // The kernel wakes the joining thread before it has closed the ended thread's table: wait for it.
    QElapsedTimer waited;
    waited.start();
    int holdersLeft = holdersOf(threadFile);
    while (holdersLeft != 0 && waited.elapsed() < 10'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        holdersLeft = holdersOf(threadFile);
    }
    EXPECT_EQ(holdersLeft, 0);
    ::close(before);
    ::close(openedAfter);
    EXPECT_EQ(kvn::fs::descriptorsInUse(), inUse);
}

// A thread's own copy of the credentials leaves it what it had: its "keep capabilities" flag as it
// was set, its user and groups, its capabilities; and it still opens what it could.
TEST(Descriptors, aThreadsOwnCredentialsAreTheOnesItHad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("file")));
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    const auto capabilities = [] {
        QFile status(QStringLiteral("/proc/thread-self/status"));
        QByteArray caps;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Cap"))
                    caps += line + '\n';
        return caps;
    };
    for (const int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        bool own = false, ownAgain = false, opened = false;
        int keepBefore = -1, keepAfter = -1;
        uid_t uids[2][3] = {};
        gid_t gids[2][3] = {};
        QByteArray capsBefore, capsAfter;
        std::thread worker([&] {
            ::prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0);
            keepBefore = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
            ::getresuid(&uids[0][0], &uids[0][1], &uids[0][2]);
            ::getresgid(&gids[0][0], &gids[0][1], &gids[0][2]);
            capsBefore = capabilities();
            own = kvn::fs::useOwnCredentials();
            ownAgain = kvn::fs::useOwnCredentials();
            keepAfter = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
            ::getresuid(&uids[1][0], &uids[1][1], &uids[1][2]);
            ::getresgid(&gids[1][0], &gids[1][1], &gids[1][2]);
            capsAfter = capabilities();
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            opened = fd >= 0;
            if (fd >= 0)
                ::close(fd);
        });
        worker.join();
        ASSERT_EQ(keepBefore, keep);
        EXPECT_TRUE(own);
        EXPECT_TRUE(ownAgain);
        EXPECT_EQ(keepAfter, keep);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(uids[1][i], uids[0][i]);
            EXPECT_EQ(gids[1][i], gids[0][i]);
        }
        EXPECT_FALSE(capsBefore.isEmpty());
        EXPECT_EQ(capsAfter, capsBefore);
        EXPECT_TRUE(opened);
    }
    // The flag is each thread's own: the threads above left this one's as it was.
    EXPECT_EQ(::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 0);
}
