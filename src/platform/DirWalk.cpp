#include "platform/DirWalk.h"

#include "platform/Descriptors.h"
#include "platform/FileName.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits>
#include <vector>

namespace kvn::fs {

namespace {

qint64 walkToNs(const struct statx_timestamp& ts)
{
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The layout the getdents64 system call fills.
struct LinuxDirent64
{
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

} // namespace

DirHandle::~DirHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_listed = other.m_listed;
        m_onParentMount = other.m_onParentMount;
        m_parkedDevice = other.m_parkedDevice;
        m_parkedInode = other.m_parkedInode;
        other.m_fd = -1;
    }
    return *this;
}

Result<DirHandle> DirHandle::open(const QString& path)
{
    const QByteArray bytes = platform::encodeFileName(path);
    const int fd = retryingOpenPath(AT_FDCWD, bytes, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return systemError(errno, path);
    return DirHandle(fd, path);
}

int DirHandle::openChildFd(const QByteArray& name, Follow follow, bool& onMount) const
{
    const int flags = O_RDONLY | O_DIRECTORY;
    onMount = false;
    if (follow == Follow::Yes)
        return retryingOpenAt(m_fd, name.constData(), flags);
    int fd = retryingOpenOnMount(m_fd, name.constData(), flags, onMount);
    // A mount point, or something mounted over the entry: opened as such, its facts asked.
    if (fd < 0 && errno == EXDEV)
        fd = retryingOpenAt(m_fd, name.constData(), flags | O_NOFOLLOW);
    return fd;
}

Result<DirHandle> DirHandle::openChild(const QByteArray& name, Follow follow) const
{
    bool onMount = false;
    const int fd = openChildFd(name, follow, onMount);
    const int err = errno;
    return opened(fd, err, onMount, joinPathOfBytes(m_path, name));
}

Result<DirHandle> DirHandle::openChild(const QByteArray& name, Follow follow, QString childPath) const
{
    bool onMount = false;
    const int fd = openChildFd(name, follow, onMount);
    return opened(fd, errno, onMount, std::move(childPath));
}

Result<DirHandle> DirHandle::opened(int fd, int err, bool onMount, QString childPath)
{
    if (fd < 0)
        return systemError(err, childPath);
    DirHandle child(fd, std::move(childPath));
    child.m_onParentMount = onMount;
    return child;
}

Result<FileStat> DirHandle::stat() const
{
    auto st = statChild(QByteArray(), Follow::Yes);
    if (!st)
        return st.error();
    return st->stat;
}

Result<EntryStat> DirHandle::statChild(const QByteArray& name, Follow follow) const
{
    struct statx sx {};
    // AT_STATX_DONT_SYNC: a network file system may answer from its cache; the walk only needs
    // what the folder listing already showed.
    int flags = AT_STATX_DONT_SYNC | (follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
    if (name.isEmpty())
        flags |= AT_EMPTY_PATH;
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME
                          | STATX_ATIME | STATX_CTIME;
    if (::statx(m_fd, name.isEmpty() ? "" : name.constData(), flags, mask, &sx) != 0)
        return systemError(errno, name.isEmpty() ? m_path : joinPath(m_path, platform::decodeFileName(name)));
    EntryStat out;
    out.stat.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.stat.inode = sx.stx_ino;
    out.stat.size = qint64(sx.stx_size);
    out.stat.modifiedNs = walkToNs(sx.stx_mtime);
    out.stat.accessedNs = walkToNs(sx.stx_atime);
    out.stat.changedNs = walkToNs(sx.stx_ctime);
    out.stat.mode = sx.stx_mode;
    out.stat.linkCount = sx.stx_nlink;
    out.stat.kind = fileKindFromMode(sx.stx_mode);
    out.compressed = (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (sx.stx_attributes & STATX_ATTR_COMPRESSED);
    return out;
}

Result<DirListing> DirHandle::list(const FileSystemFacts& facts) const
{
    DirListing listing;
    if (auto listed = listInto(listing, facts); !listed)
        return listed.error();
    return listing;
}

Status DirHandle::listInto(DirListing& listing, const FileSystemFacts& facts) const
{
    // Emptied, keeping the room of the last listing.
    listing.entries.clear();
    listing.names.truncate(0);
    if (m_listed && ::lseek(m_fd, 0, SEEK_SET) != 0)
        return systemError(errno, m_path);
    m_listed = true;
    const int fd = m_fd;
    // 64 KiB holds about a thousand entries of typical length: one system call per thousand names.
    alignas(8) char buffer[65536];
    // ext4's end of a hashed folder (EXT4_HTREE_EOF_64BIT). A listing cut short (the buffer full,
    // or a signal arriving) ends with the position of the next entry instead, never with this.
    constexpr qint64 kEndMark = std::numeric_limits<qint64>::max();
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            listing.entries.clear();
            listing.names.truncate(0);
            return systemError(err, m_path);
        }
        // The smallest record takes 24 bytes: room made once for as many entries as the call
        // returned may hold, rather than grown by doubling as they are taken.
        if (listing.entries.isEmpty()) {
            listing.entries.reserve(qsizetype(n / 24));
            listing.names.reserve(qsizetype(n));
        }
        qint64 lastPosition = 0;
        for (long offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += e->d_reclen;
            lastPosition = e->d_off;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            // The name is set below, once the buffer of names no longer grows.
            listing.entries.push_back(RawDirEntry{QByteArray(), fileKindFromDirentType(e->d_type), e->d_ino});
            listing.names.append(name, qsizetype(strlen(name)) + 1);
        }
        if (facts.endMarked && lastPosition == kEndMark)
            break;
    }
    // The names lie one after the other, each ending with its NUL.
    const char* next = listing.names.constData();
    for (RawDirEntry& entry : listing.entries) {
        const qsizetype length = qsizetype(strlen(next));
        entry.name = QByteArray::fromRawData(next, length);
        next += length + 1;
    }
    return {};
}

Status DirHandle::park()
{
    auto st = stat();
    if (!st)
        return st.error();
    m_parkedDevice = st->device;
    m_parkedInode = st->inode;
    ::close(m_fd);
    m_fd = -1;
    return {};
}

Status DirHandle::reopen()
{
    auto again = open(m_path);
    if (!again)
        return again.error();
    auto st = again->stat();
    if (!st)
        return st.error();
    if (st->device != m_parkedDevice || st->inode != m_parkedInode)
        return systemError(ENOENT, m_path); // another folder in its place
    m_fd = again->m_fd;
    again->m_fd = -1;
    m_parkedDevice = m_parkedInode = 0;
    // The position of a listing does not carry over: the next listing starts afresh anyway.
    m_listed = false;
    return {};
}

FileSystemFacts DirHandle::fileSystemFacts() const
{
    FileSystemFacts facts;
    struct statfs fs {};
    if (::fstatfs(m_fd, &fs) != 0)
        return facts;
    const auto type = static_cast<unsigned long>(fs.f_type);
    facts.pseudo = isPseudoType(type);
    // EXT2, EXT3 and EXT4 share the magic number.
    facts.endMarked = type == EXT4_SUPER_MAGIC;
    facts.listingInodes = type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == TMPFS_MAGIC;
    return facts;
}

bool DirHandle::isPseudoType(unsigned long type)
{
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace kvn::fs
