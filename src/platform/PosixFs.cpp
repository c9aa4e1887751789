/*
 * Wraps the system's file calls so that paths go in as program text, are encoded to bytes for the
 * kernel, and failures come back as an errno with a readable message. Path lookups run through
 * statBytes, and fromStat turns each stat buffer into a FileStat. FileHandle owns one descriptor:
 * its open functions meet in openAt, which also keeps the path so that later errors can name the
 * file. Folder listing and path joining turn raw name bytes back into text.
 */
#include "platform/PosixFs.h"

#include "platform/Descriptors.h"
#include "platform/FileName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::fs {

// The S_IS macros compare only the type bits, so a full st_mode with its permission bits can be
// passed as it is.
FileKind fileKindFromMode(quint32 mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISLNK(mode))
        return FileKind::SymLink;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode))
        return FileKind::CharDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    return FileKind::Unknown;
}

FileKind fileKindFromDirentType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return FileKind::Regular;
    case DT_DIR:
        return FileKind::Directory;
    case DT_LNK:
        return FileKind::SymLink;
    case DT_FIFO:
        return FileKind::Fifo;
    case DT_SOCK:
        return FileKind::Socket;
    case DT_CHR:
        return FileKind::CharDevice;
    case DT_BLK:
        return FileKind::BlockDevice;
    // DT_UNKNOWN lands here too: some file systems leave the type out of the listing, and only a
    // stat tells the kind then.
    default:
        return FileKind::Unknown;
    }
}

namespace {

qint64 toNs(const struct timespec& ts)
{
    // The nanoseconds count forward even before 1970: -1 s with 500,000,000 ns gives -500,000,000.
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

FileStat fromStat(const struct stat& st)
{
    FileStat out;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = st.st_size;
    out.modifiedNs = toNs(st.st_mtim);
    out.accessedNs = toNs(st.st_atim);
    out.changedNs = toNs(st.st_ctim);
    out.mode = st.st_mode;
    out.linkCount = st.st_nlink;
    out.kind = fileKindFromMode(st.st_mode);
    return out;
}

} // namespace

FileStat fileStatFrom(const struct ::stat& st)
{
    return fromStat(st);
}

Error systemError(int errnoValue, const QString& path)
{
    // Both texts go into one arg call, so a "%2" within a file's name is not taken for a place
    // marker.
    return Error{errnoValue, QStringLiteral("%1: %2").arg(platform::displayFileName(path),
                                                          QString::fromLocal8Bit(strerror(errnoValue)))};
}

namespace {

// stat or lstat; 0, or the errno.
int statBytes(const QByteArray& bytes, Follow follow, struct stat& st)
{
    int rc = follow == Follow::Yes ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st);
    if (rc != 0 && errno == ENAMETOOLONG) {
        // Deeper than one call reaches: from the folder that holds the name, opened in pieces.
        QByteArray name;
        const int folder = openParentOfPath(bytes, name);
        if (folder < 0)
            return errno;
        rc = ::fstatat(folder, name.constData(), &st, follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
        // Kept across close, which may set errno itself; the return below reads it.
        const int err = errno;
        ::close(folder);
        errno = err;
    }
    return rc == 0 ? 0 : errno;
}

} // namespace

Result<FileStat> statPath(const QString& path, Follow follow)
{
    struct stat st
    {
    };
    if (const int err = statBytes(platform::encodeFileName(path), follow, st))
        return systemError(err, path);
    return fromStat(st);
}

// For callers that need no reason for a failure: no error text is built.
std::optional<FileStat> statIfAny(const QString& path, Follow follow)
{
    struct stat st
    {
    };
    if (statBytes(platform::encodeFileName(path), follow, st) != 0)
        return std::nullopt;
    return fromStat(st);
}

// Every failed lookup counts as absent, a folder without search permission included. With
// Follow::Yes a link whose target is gone counts as absent too.
bool exists(const QString& path, Follow follow)
{
    return statPath(path, follow).ok();
}

std::optional<qint64> birthTimeNs(const QString& path)
{
    struct statx stx
    {
    };
    const QByteArray bytes = platform::encodeFileName(path);
    // The call can succeed on a file system that records no birth time, so the mask must confirm
    // the field was filled. With no flags given, a symbolic link is followed to its target.
    if (::statx(AT_FDCWD, bytes.constData(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return qint64(stx.stx_btime.tv_sec) * 1'000'000'000 + stx.stx_btime.tv_nsec;
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close its descriptor and then keep the
    // dead number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Leaves -1 in the other handle, so its destructor does not close the descriptor taken
        // over here.
        m_fd = other.release();
        m_path = std::move(other.m_path);
    }
    return *this;
}

int FileHandle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

Result<FileHandle> FileHandle::openAt(int dirFd, const QByteArray& name, int flags, const QString& path)
{
    const int fd = retryingOpenPath(dirFd, name, flags);
    if (fd < 0)
        return systemError(errno, path);
    FileHandle handle(fd);
    handle.m_path = path;
    return Result<FileHandle>(std::move(handle));
}

Result<FileHandle> FileHandle::openRead(const QString& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one. The flag is taken off again below, so
    // that later reads wait for data as usual.
    auto handle = openAt(AT_FDCWD, platform::encodeFileName(path), O_RDONLY | O_NOCTTY | O_NONBLOCK, path);
    if (handle) {
        const int flags = ::fcntl(handle->fd(), F_GETFL);
        if (flags >= 0)
            ::fcntl(handle->fd(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return handle;
}

Result<FileHandle> FileHandle::openRegularAt(int dirFd, const QByteArray& name, const QString& path)
{
    // Opened without waiting as in openRead, but O_NONBLOCK stays set on this handle.
    return openAt(dirFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK, path);
}

Result<FileHandle> FileHandle::openFolderPath(const QString& path)
{
    // An O_PATH descriptor needs no read permission on the folder and serves as a base for the *at
    // calls and for stat(), not for reading. O_DIRECTORY makes the open fail on anything but a
    // folder.
    return openAt(AT_FDCWD, platform::encodeFileName(path), O_PATH | O_DIRECTORY, path);
}

Result<FileStat> FileHandle::stat() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        return systemError(errno, m_path);
    return fromStat(st);
}

Result<qint64> FileHandle::read(char* buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(size));
        if (n >= 0)
            return qint64(n);
        if (errno != EINTR)
            return systemError(errno, m_path);
    }
}

Result<qint64> FileHandle::readFully(char* buffer, qint64 size)
{
    return readExpected(buffer, size, size);
}

// Stops once `expected` bytes are in, sparing the extra read that would only report the end, while
// `size` is the buffer's room. With 10 expected and room for 16, reads of 6 and 4 end the loop at
// 10; a first read of 12 returns 12. A smaller total means the file ended early.
Result<qint64> FileHandle::readExpected(char* buffer, qint64 expected, qint64 size)
{
    qint64 total = 0;
    while (total < size) {
        auto n = read(buffer + total, size - total);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        total += *n;
        if (total >= expected)
            break;
    }
    return total;
}

// pread leaves the descriptor's own offset alone, so this does not shift where read() goes on. A
// result below `size` means the end was reached.
Result<qint64> FileHandle::readFullyAt(char* buffer, qint64 size, qint64 offset)
{
    qint64 total = 0;
    while (total < size) {
        const ssize_t n = ::pread(m_fd, buffer + total, size_t(size - total), off_t(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, m_path);
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

qint64 openFileLimit()
{
    // Worked out once per process, raising the soft limit on the way.
    static const qint64 limit = [] {
        // 65,536 descriptors are plenty for comparing files in step and stay far from what a
        // system allows a single process by default (1,048,576 on current kernels).
        constexpr rlim_t kWanted = 65536;
        struct rlimit rl
        {
        };
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
            return qint64(1024);
        // A hard limit of 4,096 gives 4,096 and one of 1,048,576 gives 65,536. A soft limit
        // already above that is left and reported as it stands.
        const rlim_t wanted = rl.rlim_max == RLIM_INFINITY ? kWanted : std::min(rl.rlim_max, kWanted);
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < wanted) {
            struct rlimit raised = rl;
            raised.rlim_cur = wanted;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                rl = raised;
        }
        return rl.rlim_cur == RLIM_INFINITY ? qint64(kWanted) : qint64(rl.rlim_cur);
    }();
    return limit;
}

void FileHandle::adviseSequential()
{
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Result<QVector<DirEntry>> listDirectory(const QString& path)
{
    const QByteArray bytes = platform::encodeFileName(path);
    const int fd = retryingOpenPath(AT_FDCWD, bytes, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return systemError(errno, path);
    // From here the stream owns the descriptor and closedir closes it; only when this call fails
    // must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return systemError(err, path);
    }
    QVector<DirEntry> entries;
    // readdir returns null both at the end and on failure; errno, cleared first, tells them apart.
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        entries.push_back(DirEntry{platform::decodeFileName(name, qsizetype(strlen(name))),
                                   fileKindFromDirentType(e->d_type), quint64(e->d_ino)});
    }
    const int err = errno;
    ::closedir(dir);
    // A listing that broke off is dropped whole rather than passed on as complete.
    if (err != 0)
        return systemError(err, path);
    return entries;
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Gives joinPath's result for a name still in bytes, decoding it straight into the one reserved
// string.
QString joinPathOfBytes(const QString& folder, const QByteArray& name)
{
    QString path;
    // A name's text takes at most a code unit for each of its bytes.
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    kvn::platform::appendDecodedFileName(path, name.constData(), name.size());
    return path;
}

} // namespace kvn::fs
