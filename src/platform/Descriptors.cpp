#include "platform/Descriptors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kvn::fs {

namespace {

thread_local bool tOwnTable = false;
thread_local bool tOwnCredentials = false;

// Waits between tries while descriptors are short: 1, 2, 4 ... 256 ms, then 256 ms more
// twice; about a second in all.
constexpr int kShortageWaits = 11;
constexpr int kLongestWaitMs = 256;

int openOnce(int dirFd, const char* name, int flags)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// open() again after short waits while descriptors are short.
template <typename Open> int retryWhileShort(Open open)
{
    int fd = open();
    for (int wait = 0; fd < 0 && isDescriptorShortage(errno) && wait < kShortageWaits; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 << wait, kLongestWaitMs)));
        fd = open();
    }
    return fd;
}

// Opens a path too long for one call piece by piece, each piece ending before a "/" and well
// under the system's limit; the folder descriptors in between are closed again.
int openInPieces(int dirFd, const QByteArray& path, int flags)
{
    constexpr qsizetype kPiece = PATH_MAX / 2;
    int at = dirFd;
    int owned = -1;
    qsizetype start = 0;
    while (path.size() - start >= kPiece) {
        qsizetype cut = path.lastIndexOf('/', start + kPiece - 1);
        if (cut <= start) {
            // One name longer than the piece: no file system takes it (NAME_MAX is 255).
            if (owned >= 0)
                ::close(owned);
            errno = ENAMETOOLONG;
            return -1;
        }
        const QByteArray piece = path.mid(start, cut - start);
        const int next = retryingOpenAt(at, piece.constData(), O_PATH | O_DIRECTORY);
        const int err = errno;
        if (owned >= 0)
            ::close(owned);
        if (next < 0) {
            errno = err;
            return -1;
        }
        owned = at = next;
        start = cut + 1;
    }
    const int fd = retryingOpenAt(at, path.constData() + start, flags);
    const int err = errno;
    if (owned >= 0)
        ::close(owned);
    errno = err;
    return fd;
}

} // namespace

bool isDescriptorShortage(int errnoValue)
{
    return errnoValue == EMFILE || errnoValue == ENFILE;
}

int retryingOpenAt(int dirFd, const char* name, int flags)
{
    return retryWhileShort([&] { return openOnce(dirFd, name, flags); });
}

int retryingOpenOnMount(int dirFd, const char* name, int flags, bool& onSameMount)
{
    // Cleared for good the first time the kernel (or a sandbox's filter) refuses the call itself.
    static std::atomic<bool> haveOpenat2{true};
    onSameMount = false;
    if (!haveOpenat2.load(std::memory_order_relaxed))
        return retryingOpenAt(dirFd, name, flags | O_NOFOLLOW);
    struct open_how how
    {
    };
    how.flags = quint64(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = retryWhileShort([&] {
        long opened;
        do {
            opened = ::syscall(SYS_openat2, dirFd, name, &how, sizeof how);
        } while (opened < 0 && errno == EINTR);
        return int(opened);
    });
    if (fd >= 0) {
        onSameMount = true;
        return fd;
    }
    const int err = errno;
    if (err != ENOSYS && err != EPERM && err != E2BIG && err != EINVAL) {
        errno = err;
        return -1;
    }
    // No openat2 here, or a refusal openat may not share (a filter answering EPERM): openat decides.
    fd = retryingOpenAt(dirFd, name, flags | O_NOFOLLOW);
    if (fd >= 0 || errno != err)
        haveOpenat2.store(false, std::memory_order_relaxed);
    return fd;
}

int retryingOpenPath(int dirFd, const QByteArray& path, int flags)
{
    if (path.size() < PATH_MAX)
        return retryingOpenAt(dirFd, path.constData(), flags);
    return openInPieces(dirFd, path, flags);
}

int openParentOfPath(const QByteArray& path, QByteArray& name)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    if (slash < 0)
        return retryingOpenAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    const QByteArray parent = slash == 0 ? QByteArray("/") : trimmed.left(slash);
    return retryingOpenPath(AT_FDCWD, parent, O_PATH | O_DIRECTORY);
}

int descriptorsInUse()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1; // the listing's own descriptor
}

int reserveDescriptorTable(int count)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        count = int(std::min<rlim_t>(rlim_t(std::max(count, 0)), limit.rlim_cur));
    if (count <= 1)
        return 0;
    // A descriptor numbered count - 1 makes the table that large; the table never shrinks.
    const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0)
        return 0;
    const int high = ::fcntl(any, F_DUPFD_CLOEXEC, count - 1);
    ::close(any);
    if (high < 0)
        return 0;
    ::close(high);
    return high + 1;
}

bool useOwnDescriptorTable()
{
    if (tOwnTable || !kOwnDescriptorTables)
        return tOwnTable;
    // Descriptors from 3 up are left out of the copy; 0-2 stay, so that a message to the standard
    // error still reaches it.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) == 0)
        tOwnTable = true;
    return tOwnTable;
}

bool hasOwnDescriptorTable()
{
    return tOwnTable;
}

bool useOwnCredentials()
{
    if (tOwnCredentials)
        return true;
    // The flag is the thread's own (prctl acts on the calling thread only), so setting it again to
    // its value changes nothing for any other thread; the kernel copies the record for any set.
    const int keep = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    if (keep >= 0 && ::prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0) == 0)
        tOwnCredentials = true;
    return tOwnCredentials;
}

} // namespace kvn::fs
