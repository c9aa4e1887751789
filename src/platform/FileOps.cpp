#include "platform/FileOps.h"

#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <QMutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::fs {

namespace {

QMutex faultLock;
std::function<int(const char*, const QString&)>& faultHook()
{
    static std::function<int(const char*, const QString&)> hook;
    return hook;
}

// The seam is called outside the lock: a test's seam may itself change files through this layer.
int injectedFault(const char* operation, const QString& path)
{
    std::function<int(const char*, const QString&)> hook;
    {
        QMutexLocker lock(&faultLock);
        hook = faultHook();
    }
    return hook ? hook(operation, path) : 0;
}

QByteArray bytes(const QString& path)
{
    return platform::encodeFileName(path);
}

struct timespec toTimespec(qint64 ns)
{
    return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

Status fromRc(int rc, const QString& path)
{
    if (rc == 0)
        return {};
    return systemError(errno, path);
}

// Runs a call on a path: `call(-1, path, true)` first, and when the path is too long for one call,
// `call(folder, name, false)` on the folder that holds the name, opened in pieces.
template <typename Call> Status atLongPath(const QString& path, Call call)
{
    const QByteArray raw = bytes(path);
    if (call(-1, raw.constData(), true) == 0)
        return {};
    if (errno != ENAMETOOLONG)
        return systemError(errno, path);
    QByteArray name;
    const int folder = openParentOfPath(raw, name);
    if (folder < 0)
        return systemError(errno, path);
    const int rc = call(folder, name.constData(), false);
    const int err = errno;
    ::close(folder);
    return rc == 0 ? Status{} : Status{systemError(err, path)};
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int closeNow()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

Status writeAll(int fd, const char* data, qint64 size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, path);
        }
        data += n;
        size -= n;
    }
    return {};
}

// Copies the bytes of one open file into another; the kernel does it where it can.
Status copyContents(int in, int out, qint64 size, const QString& from, const QString& to)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::sendfile(out, in, nullptr, size_t(std::min<qint64>(size - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL || errno == ENOSYS)
                break; // fall back to read/write below
            return systemError(errno, to);
        }
        if (n == 0)
            break; // the source shrank while we copied; the size check reports it
        done += n;
    }
    // 1 MiB: large enough for sequential throughput, small enough for the stack-free heap buffer.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, from);
        }
        if (n == 0)
            return {};
        if (auto st = writeAll(out, buffer.constData(), n, to); !st)
            return st;
    }
}

} // namespace

int faultBeforeCall(const char* operation, const QString& path)
{
    return injectedFault(operation, path);
}

Status copyOpenFile(int in, int out, qint64 size, const QString& from, const QString& to)
{
    return copyContents(in, out, size, from, to);
}

void setFaultInjection(std::function<int(const char*, const QString&)> fault)
{
    QMutexLocker lock(&faultLock);
    faultHook() = std::move(fault);
}

Result<QString> realPath(const QString& path)
{
    char* resolved = ::realpath(bytes(path).constData(), nullptr);
    if (!resolved)
        return systemError(errno, path);
    const QString out = platform::decodeFileName(QByteArray(resolved));
    ::free(resolved);
    return out;
}

QString resolveExistingPart(const QString& path)
{
    QString existing = normalizeSeparators(path);
    QString rest;
    while (!existing.isEmpty()) {
        if (auto real = realPath(existing))
            return rest.isEmpty() ? *real : joinPath(*real, rest);
        if (existing == QLatin1String("/"))
            break;
        const QString name = baseName(existing);
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        existing = parentPath(existing);
    }
    return path;
}

Status renameNoReplace(const QString& from, const QString& to)
{
    if (const int fault = injectedFault("rename", from))
        return systemError(fault, from);
    const QByteArray src = bytes(from);
    const QByteArray dst = bytes(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return systemError(errno, errno == EEXIST ? to : from);
    // The file system does not know the flag (some network and FUSE ones). link() fails on a
    // taken name, so link + unlink keeps the promise for files.
    struct stat st
    {
    };
    if (::lstat(src.constData(), &st) != 0)
        return systemError(errno, from);
    if (S_ISDIR(st.st_mode)) {
        if (::lstat(dst.constData(), &st) == 0)
            return systemError(EEXIST, to);
        return fromRc(::rename(src.constData(), dst.constData()), from);
    }
    if (::link(src.constData(), dst.constData()) != 0)
        return systemError(errno, errno == EEXIST ? to : from);
    if (::unlink(src.constData()) != 0) {
        const int err = errno;
        ::unlink(dst.constData());
        return systemError(err, from);
    }
    return {};
}

Status copyFile(const QString& from, const QString& to)
{
    if (const int fault = injectedFault("copy", from))
        return systemError(fault, from);
    auto source = FileHandle::openRead(from);
    if (!source)
        return source.error();
    auto st = source->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return systemError(EINVAL, from);
    Fd out(::open(bytes(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st->mode & 07777));
    if (out.get() < 0)
        return systemError(errno, to);
    auto removeCopy = [&] { ::unlink(bytes(to).constData()); };
    Status copied = copyContents(source->fd(), out.get(), st->size, from, to);
    if (copied && injectedFault("write", to))
        copied = systemError(injectedFault("write", to), to);
    if (copied && ::fsync(out.get()) != 0)
        copied = systemError(errno, to);
    struct stat written
    {
    };
    if (copied && ::fstat(out.get(), &written) != 0)
        copied = systemError(errno, to);
    if (copied && written.st_size != st->size)
        copied = Error{EIO, QStringLiteral("%1: the copy has %2 bytes instead of %3")
                                .arg(platform::displayFileName(to))
                                .arg(qint64(written.st_size))
                                .arg(st->size)};
    if (copied) {
        const struct timespec times[2] = {toTimespec(st->accessedNs), toTimespec(st->modifiedNs)};
        ::futimens(out.get(), times);
    }
    if (copied && out.closeNow() != 0)
        copied = systemError(errno, to);
    if (!copied)
        removeCopy();
    return copied;
}

Status movePath(const QString& from, const QString& to)
{
    Status renamed = renameNoReplace(from, to);
    if (renamed || renamed.error().code != EXDEV)
        return renamed;
    auto st = statPath(from, Follow::No);
    if (!st)
        return st.error();
    if (st->isDirectory()) {
        // Only an empty folder crosses file systems: it is made anew, then the old one removed.
        if (auto made = makeFolder(to, st->mode & 07777); !made)
            return made;
        if (auto removed = removeFolder(from); !removed) {
            removeFolder(to);
            return removed;
        }
        return {};
    }
    if (auto copied = copyFile(from, to); !copied)
        return copied;
    if (auto removed = removeFile(from); !removed) {
        // The source stays: take the copy back so that the file does not exist twice.
        ::unlink(bytes(to).constData());
        return removed;
    }
    return {};
}

Status renameReplacing(const QString& from, const QString& to)
{
    if (const int fault = injectedFault("replace", from))
        return systemError(fault, from);
    return fromRc(::rename(bytes(from).constData(), bytes(to).constData()), from);
}

Status setPermissions(const QString& path, mode_t mode)
{
    if (const int fault = injectedFault("chmod", path))
        return systemError(fault, path);
    return atLongPath(path, [mode](int folder, const char* name, bool whole) {
        return whole ? ::chmod(name, mode) : ::fchmodat(folder, name, mode, 0);
    });
}

Status hardLink(const QString& target, const QString& link)
{
    if (const int fault = injectedFault("link", link))
        return systemError(fault, link);
    return fromRc(::link(bytes(target).constData(), bytes(link).constData()), link);
}

Status symLink(const QString& target, const QString& link)
{
    if (const int fault = injectedFault("symlink", link))
        return systemError(fault, link);
    return fromRc(::symlink(bytes(target).constData(), bytes(link).constData()), link);
}

Result<QString> readSymLink(const QString& link)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(bytes(link).constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0)
        return systemError(errno, link);
    buffer.truncate(n);
    return platform::decodeFileName(buffer);
}

Status removeFile(const QString& path)
{
    if (const int fault = injectedFault("unlink", path))
        return systemError(fault, path);
    return fromRc(::unlink(bytes(path).constData()), path);
}

Status removeFolder(const QString& path)
{
    if (const int fault = injectedFault("rmdir", path))
        return systemError(fault, path);
    return fromRc(::rmdir(bytes(path).constData()), path);
}

Status makeFolder(const QString& path, mode_t mode)
{
    if (const int fault = injectedFault("mkdir", path))
        return systemError(fault, path);
    return fromRc(::mkdir(bytes(path).constData(), mode), path);
}

Status makePath(const QString& path, mode_t mode)
{
    const QString p = normalizeSeparators(path);
    if (p.isEmpty())
        return systemError(ENOENT, path);
    auto st = statPath(p);
    if (st)
        return st->isDirectory() ? Status{} : Status{systemError(ENOTDIR, p)};
    const QString parent = parentPath(p);
    if (!parent.isEmpty() && parent != p) {
        if (auto made = makePath(parent, mode); !made)
            return made;
    }
    Status made = makeFolder(p, mode);
    if (!made && made.error().code == EEXIST) {
        // Made by someone else meanwhile.
        auto now = statPath(p);
        if (now && now->isDirectory())
            return {};
    }
    return made;
}

Status setFileTimes(const QString& path, std::optional<qint64> accessedNs, std::optional<qint64> modifiedNs)
{
    auto toSpec = [](std::optional<qint64> ns) { return ns ? toTimespec(*ns) : timespec{0, UTIME_OMIT}; };
    const struct timespec times[2] = {toSpec(accessedNs), toSpec(modifiedNs)};
    return atLongPath(path, [&times](int folder, const char* name, bool whole) {
        return ::utimensat(whole ? AT_FDCWD : folder, name, times, 0);
    });
}

Status writeNewFile(const QString& path, const QByteArray& data, mode_t mode, Flush flush)
{
    return writeNewFile(
        path, [&](const ByteSink& sink) { return sink(data); }, mode, flush);
}

Status writeNewFile(const QString& path, const ByteSource& source, mode_t mode, Flush flush)
{
    Fd out(::open(bytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0)
        return systemError(errno, path);
    // The file exists and holds nothing yet: the moment a kill leaves an empty file behind.
    Status written;
    if (const int fault = injectedFault("created", path))
        written = systemError(fault, path);
    else
        written = source(
            [&](QByteArrayView piece) { return writeAll(out.get(), piece.data(), piece.size(), path); });
    if (written && injectedFault("write", path))
        written = systemError(injectedFault("write", path), path);
    if (written && flush == Flush::Now && ::fsync(out.get()) != 0)
        written = systemError(errno, path);
    if (written && out.closeNow() != 0)
        written = systemError(errno, path);
    if (!written)
        ::unlink(bytes(path).constData());
    return written;
}

Status syncFileSystemOf(const QString& folder)
{
    Fd fd(::open(bytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return systemError(errno, folder);
    return fromRc(::syncfs(fd.get()), folder);
}

Result<QByteArray> readSmallFile(const QString& path, qint64 maxBytes)
{
    auto file = FileHandle::openRead(path);
    if (!file)
        return file.error();
    QByteArray data(maxBytes + 1, Qt::Uninitialized);
    auto n = file->readFully(data.data(), data.size());
    if (!n)
        return n.error();
    if (*n > maxBytes)
        return systemError(EFBIG, path);
    data.truncate(*n);
    return data;
}

} // namespace kvn::fs
