#include "platform/stores/MboxFile.h"

#include "platform/FileName.h"
#include "platform/stores/MboxJournal.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <QRandomGenerator>
#include <QThread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// A mail folder's lock, as mail programs take it: the dot-lock file beside the folder, then the
// kernel's locks on the folder itself (MboxFile.h).
namespace kvn::mail {

namespace {

// Another program's lock is waited for this many times this long.
constexpr int kLockTries = 20;
constexpr unsigned long kLockPauseMs = 100;
// A lock file that names no process, or one that may be another machine's, counts as abandoned
// after this long, the time lock-file libraries allow a delivery.
constexpr std::time_t kAbandonedLockSeconds = 300;

Status writeAll(int fd, const char* data, qint64 size, const QString& path)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kvn::fs::systemError(n < 0 ? errno : EIO, path);
        written += n;
    }
    return {};
}

// Makes the lock file with this process's number in it in one step: the number is written to a
// file of our own, which is then linked under the lock's name, so that a run killed halfway never
// leaves an empty lock file, which would look like another program's. Where the file system has no
// hard links the lock file is made with O_EXCL. Returns 0 or the errno of the failure.
int makeDotLock(const QByteArray& dotName, const QByteArray& ownName, quint64& inode)
{
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    const auto writePid = [&](int fd) {
        struct ::stat st = {};
        if (!writeAll(fd, pid.constData(), pid.size(), QString()) || ::fstat(fd, &st) != 0)
            return errno ? errno : EIO;
        inode = quint64(st.st_ino);
        return 0;
    };
    // An unnamed file linked in under the lock's name leaves nothing behind at any moment.
    const qsizetype slash = dotName.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : dotName.left(slash);
    if (const int unnamed = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); unnamed >= 0) {
        kvn::fs::FileHandle handle(unnamed);
        if (const int failed = writePid(unnamed))
            return failed;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, dotName.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EXDEV)
            return errno;
    }
    const int own = ::open(ownName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (own < 0)
        return errno;
    kvn::fs::FileHandle handle(own);
    int result = writePid(own);
    if (result == 0 && ::link(ownName.constData(), dotName.constData()) != 0) {
        result = errno;
        if (result == EPERM || result == EOPNOTSUPP || result == EMLINK) {
            const int fd =
                ::open(dotName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            result = fd < 0 ? errno : writePid(fd);
            if (fd >= 0)
                ::close(fd);
            if (fd >= 0 && result != 0)
                ::unlink(dotName.constData());
        }
    }
    ::unlink(ownName.constData());
    return result;
}

// Whether the lock files in a folder can name processes of other machines (a network file
// system), whose numbers mean nothing here.
bool sharedWithOtherHosts(int fd)
{
    struct ::statfs fs = {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x73757245UL: // Coda
    case 0x5346414FUL: // AFS
    case 0x00C36400UL: // Ceph
    case 0x65735546UL: // FUSE (sshfs and the like)
    case 0x01021997UL: // 9P
    case 0x7461636FUL: // OCFS2
    case 0x01161970UL: // GFS2
        return true;
    default:
        return false;
    }
}

// Whether the open lock file `fd` was abandoned (see removeAbandonedDotLock), with its stat record.
bool dotLockAbandoned(int fd, struct ::stat& st)
{
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const bool old = std::time(nullptr) - st.st_mtime >= kAbandonedLockSeconds;
    bool ok = false;
    const qint64 pid = got > 0 ? QByteArray(text, got).trimmed().toLongLong(&ok) : 0;
    bool abandoned = old;
    if (ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max()) {
        const bool ended = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        abandoned = ended && (old || !sharedWithOtherHosts(fd));
    }
    return abandoned;
}

// A lock file whose owner has ended is removed, as lock-file libraries do: at once when it names a
// process of this machine that no longer runs (a program killed while it held the folder); after
// kAbandonedLockSeconds when it names none, or when its number may be another machine's.
bool removeAbandonedDotLock(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    kvn::fs::FileHandle handle(fd);
    struct ::stat st = {};
    if (!dotLockAbandoned(fd, st))
        return false;
    struct ::stat now = {};
    // Only the file that was read: another program may have replaced it meanwhile.
    return ::lstat(name.constData(), &now) == 0 && now.st_ino == st.st_ino &&
           ::unlink(name.constData()) == 0;
}


} // namespace

TMboxLock::TMboxLock(TMboxLock&& other) noexcept
    : m_file(std::move(other.m_file)), m_dotLock(std::move(other.m_dotLock)), m_dotInode(other.m_dotInode)
{
    other.m_dotLock.clear();
}

TMboxLock::~TMboxLock()
{
    if (m_file.isOpen())
        ::flock(m_file.fd(), LOCK_UN);
    m_file = kvn::fs::FileHandle(); // closing ends the fcntl lock of this open file
    if (!m_dotLock.isEmpty()) {
        const QByteArray name = kvn::platform::encodeFileName(m_dotLock);
        struct ::stat st = {};
        if (::lstat(name.constData(), &st) == 0 && quint64(st.st_ino) == m_dotInode)
            ::unlink(name.constData());
    }
}

bool TMboxLock::Abandoned(const QString& folder)
{
    const QByteArray name = kvn::platform::encodeFileName(folder + QStringLiteral(".lock"));
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    kvn::fs::FileHandle handle(fd);
    struct ::stat st = {};
    return dotLockAbandoned(fd, st);
}

Result<TMboxLock> TMboxLock::Acquire(const QString& folder)
{
    const auto busy = [&](const QString& how) {
        return Error{EBUSY,
                     QStringLiteral("%1 is locked by another program (%2); try again when it has finished")
                         .arg(folder, how)};
    };
    TMboxLock lock;
    const QString dotLock = folder + QStringLiteral(".lock");
    const QByteArray dotName = kvn::platform::encodeFileName(dotLock);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    const QByteArray ownName = kvn::platform::encodeFileName(
        folder.left(slash + 1) + QLatin1Char('.') + folder.mid(slash + 1) +
        QStringLiteral(".korvane-lock-") + QString::number(::getpid()) + QLatin1Char('-') +
        QString::number(QRandomGenerator::global()->generate64(), 16));
    for (int attempt = 0;; ++attempt) {
        quint64 inode = 0;
        errno = makeDotLock(dotName, ownName, inode);
        if (errno == 0) {
            lock.m_dotLock = dotLock;
            lock.m_dotInode = inode;
            break;
        }
        // A folder where no lock file can be made is locked by the kernel's locks alone.
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            break;
        if (errno != EEXIST)
            return kvn::fs::systemError(errno, dotLock);
        if (removeAbandonedDotLock(dotName))
            continue;
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("%1 exists").arg(dotLock));
        QThread::msleep(kLockPauseMs);
    }
    const QByteArray name = kvn::platform::encodeFileName(folder);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kvn::fs::systemError(errno, folder);
    lock.m_file = kvn::fs::FileHandle(fd);
    // An open-file lock: unlike a process's fcntl lock it stays while other descriptors of the
    // folder are opened and closed, and it meets the fcntl locks of other programs all the same.
    for (int attempt = 0;; ++attempt) {
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            break;
        if (errno != EAGAIN && errno != EACCES)
            return kvn::fs::systemError(errno, folder);
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("fcntl"));
        QThread::msleep(kLockPauseMs);
    }
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return kvn::fs::systemError(errno, folder);
        if (attempt + 1 >= kLockTries)
            return busy(QStringLiteral("flock"));
        QThread::msleep(kLockPauseMs);
    }
    // With every lock held, a journal beside the folder is one of a run that died halfway.
    if (Status recovered = TMboxJournal::Recover(folder); !recovered)
        return recovered.error();
    return lock;
}


} // namespace kvn::mail
