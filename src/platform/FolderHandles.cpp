#include "platform/FolderHandles.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <QDateTime>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvn::fs {

namespace {

QString display(const QString& path)
{
    return platform::displayFileName(path);
}

Error refused(const QString& path, const QString& reason)
{
    return Error{0, QStringLiteral("%1: %2").arg(display(path), reason)};
}

int retryOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The kernel's single-call walk; -1 with ENOSYS (or E2BIG) where it has none.
int openat2NoSymlinks(const QByteArray& path)
{
    struct open_how how
    {
    };
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return int(fd);
}

Status statusOfRc(int rc, const QString& path)
{
    return rc == 0 ? Status{} : Status{systemError(errno, path)};
}

// The seam, then the caller's check, then the identity of the entry: the last things before the
// system call.
Status beforeCall(const char* operation, const PlacedEntry& entry, const FileIdentity* expected,
                  const LastCheck& check)
{
    if (const int fault = faultBeforeCall(operation, entry.path))
        return systemError(fault, entry.path);
    if (check) {
        if (auto st = check(); !st)
            return st;
    }
    if (expected)
        return checkEntry(entry, *expected);
    return {};
}

} // namespace

FileIdentity FileIdentity::of(const FileStat& st)
{
    return FileIdentity{st.device, st.inode, st.size, st.modifiedNs, st.changedNs};
}

PlacedEntry PlacedEntry::sibling(const QByteArray& otherName) const
{
    return PlacedEntry{folder, otherName, joinPath(parentPath(path), platform::decodeFileName(otherName))};
}

Result<FileHandle> openFolderNoFollow(const QString& folder, QStringList* made)
{
    const QString clean = normalizeSeparators(folder);
    const QByteArray raw = platform::encodeFileName(clean);
    if (!raw.startsWith('/'))
        return systemError(EINVAL, folder);
    for (const QByteArray& part : raw.split('/')) {
        if (part == "..")
            return refused(folder, QStringLiteral("the path goes up a folder"));
    }
    // The single call takes no path of PATH_MAX bytes or more; the walk below takes any length.
    if (!made && raw.size() < PATH_MAX) {
        const int fd = openat2NoSymlinks(raw);
        if (fd >= 0)
            return FileHandle(fd);
        if (errno == ELOOP)
            return refused(folder, QStringLiteral("a folder on the way is a symbolic link"));
        if (errno != ENOSYS && errno != E2BIG && errno != EPERM && errno != ENAMETOOLONG)
            return systemError(errno, folder);
    }
    FileHandle current(retryOpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (!current.isOpen())
        return systemError(errno, QStringLiteral("/"));
    QString walked;
    for (const QByteArray& part : raw.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        walked += QLatin1Char('/') + platform::decodeFileName(part);
        int fd = retryOpenAt(current.fd(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && made) {
            if (const int fault = faultBeforeCall("mkdir", walked))
                return systemError(fault, walked);
            if (::mkdirat(current.fd(), part.constData(), 0777) == 0)
                made->append(walked);
            else if (errno != EEXIST) // made by someone else meanwhile: not ours to remove
                return systemError(errno, walked);
            fd = retryOpenAt(current.fd(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        }
        if (fd < 0) {
            const int err = errno;
            struct stat link
            {
            };
            if (err == ENOTDIR &&
                ::fstatat(current.fd(), part.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode))
                return refused(folder,
                               QStringLiteral("a folder on the way (%1) is a symbolic link").arg(walked));
            return systemError(err, walked);
        }
        FileHandle next(fd);
        // O_PATH with O_NOFOLLOW opens a link itself: it must turn out to be a folder.
        struct stat st
        {
        };
        if (::fstat(next.fd(), &st) != 0)
            return systemError(errno, walked);
        if (S_ISLNK(st.st_mode))
            return refused(folder,
                           QStringLiteral("a folder on the way (%1) is a symbolic link").arg(walked));
        if (!S_ISDIR(st.st_mode))
            return systemError(ENOTDIR, walked);
        current = std::move(next);
    }
    return current;
}

Result<PlacedEntry> placeEntry(const QString& path, QStringList* made)
{
    const QString clean = normalizeSeparators(path);
    const QString name = baseName(clean);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return systemError(EINVAL, path);
    auto folder = openFolderNoFollow(parentPath(clean), made);
    if (!folder)
        return folder.error();
    return PlacedEntry{std::make_shared<FileHandle>(std::move(*folder)), platform::encodeFileName(name),
                       clean};
}

Result<FileStat> statEntry(const PlacedEntry& entry)
{
    struct stat st
    {
    };
    if (::fstatat(entry.folderFd(), entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return systemError(errno, entry.path);
    return fileStatFrom(st);
}

Status checkEntry(const PlacedEntry& entry, const FileIdentity& expected)
{
    auto st = statEntry(entry);
    if (!st)
        return st.error();
    if (!st->isRegular())
        return refused(entry.path, QStringLiteral("is no longer a plain file"));
    if (!expected.sameInode(*st))
        return refused(entry.path, QStringLiteral("another file stands in its place since the scan"));
    if (!expected.matches(*st))
        return refused(
            entry.path,
            QStringLiteral("changed since the scan (now %1 bytes, modified %2)")
                .arg(st->size)
                .arg(
                    QDateTime::fromMSecsSinceEpoch(st->modifiedNs / 1'000'000).toString(Qt::ISODateWithMs)));
    return {};
}

Result<FileHandle> openEntryRead(const PlacedEntry& entry)
{
    const int fd =
        retryOpenAt(entry.folderFd(), entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return systemError(errno, entry.path);
    return FileHandle(fd);
}

Result<QString> readLinkEntry(const PlacedEntry& entry)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n =
        ::readlinkat(entry.folderFd(), entry.name.constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0)
        return systemError(errno, entry.path);
    buffer.truncate(n);
    return platform::decodeFileName(buffer);
}

PlacedEntry freeSibling(const PlacedEntry& entry, const QByteArray& suffix)
{
    // Short enough for NAME_MAX whatever the entry's own name.
    const QByteArray stem = entry.name.left(200);
    QByteArray name = stem + suffix;
    struct stat st
    {
    };
    for (int n = 1; ::fstatat(entry.folderFd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        name = stem + suffix + QByteArray::number(n);
    return entry.sibling(name);
}

Status unlinkEntry(const PlacedEntry& entry, const FileIdentity* expected, const LastCheck& check)
{
    if (auto st = beforeCall("unlink", entry, expected, check); !st)
        return st;
    return statusOfRc(::unlinkat(entry.folderFd(), entry.name.constData(), 0), entry.path);
}

Status removeFolderEntry(const PlacedEntry& entry)
{
    if (const int fault = faultBeforeCall("rmdir", entry.path))
        return systemError(fault, entry.path);
    return statusOfRc(::unlinkat(entry.folderFd(), entry.name.constData(), AT_REMOVEDIR), entry.path);
}

Status renameEntry(const PlacedEntry& from, const PlacedEntry& to, const FileIdentity* expected,
                   const LastCheck& check)
{
    if (auto st = beforeCall("rename", from, expected, check); !st)
        return st;
    if (::renameat2(from.folderFd(), from.name.constData(), to.folderFd(), to.name.constData(),
                    RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return systemError(errno, errno == EEXIST ? to.path : from.path);
    // The file system does not know the flag: link() fails on a taken name as well.
    if (::linkat(from.folderFd(), from.name.constData(), to.folderFd(), to.name.constData(), 0) != 0)
        return systemError(errno, errno == EEXIST ? to.path : from.path);
    if (::unlinkat(from.folderFd(), from.name.constData(), 0) != 0) {
        const int err = errno;
        ::unlinkat(to.folderFd(), to.name.constData(), 0);
        return systemError(err, from.path);
    }
    return {};
}

Status replaceEntry(const PlacedEntry& from, const PlacedEntry& to, const LastCheck& check)
{
    if (auto st = beforeCall("replace", from, nullptr, check); !st)
        return st;
    return statusOfRc(::renameat(from.folderFd(), from.name.constData(), to.folderFd(), to.name.constData()),
                  from.path);
}

Status linkEntry(const PlacedEntry& existing, const PlacedEntry& link, const FileIdentity* expected,
                 const LastCheck& check)
{
    if (auto st = beforeCall("link", existing, expected, check); !st)
        return st;
    return statusOfRc(
        ::linkat(existing.folderFd(), existing.name.constData(), link.folderFd(), link.name.constData(), 0),
        link.path);
}

Status symlinkEntry(const QString& target, const PlacedEntry& link)
{
    if (const int fault = faultBeforeCall("symlink", link.path))
        return systemError(fault, link.path);
    return statusOfRc(
        ::symlinkat(platform::encodeFileName(target).constData(), link.folderFd(), link.name.constData()),
        link.path);
}

Status copyIntoEntry(FileHandle& source, const QString& sourcePath, const PlacedEntry& to)
{
    if (const int fault = faultBeforeCall("copy", sourcePath))
        return systemError(fault, sourcePath);
    auto st = source.stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return systemError(EINVAL, sourcePath);
    FileHandle out(retryOpenAt(to.folderFd(), to.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                               st->mode & 07777));
    if (!out.isOpen())
        return systemError(errno, to.path);
    Status copied = copyOpenFile(source.fd(), out.fd(), st->size, sourcePath, to.path);
    if (copied && ::fsync(out.fd()) != 0)
        copied = systemError(errno, to.path);
    auto written = copied ? out.stat() : Result<FileStat>(Error{});
    if (copied && !written)
        copied = written.error();
    if (copied && written->size != st->size)
        copied = Error{EIO, QStringLiteral("%1: the copy has %2 bytes instead of %3")
                                .arg(display(to.path))
                                .arg(written->size)
                                .arg(st->size)};
    if (copied) {
        auto spec = [](qint64 ns) { return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}; };
        const struct timespec times[2] = {spec(st->accessedNs), spec(st->modifiedNs)};
        ::futimens(out.fd(), times);
    }
    if (copied && ::close(out.release()) != 0)
        copied = systemError(errno, to.path);
    if (!copied)
        ::unlinkat(to.folderFd(), to.name.constData(), 0);
    return copied;
}

Status moveEntry(const PlacedEntry& from, const PlacedEntry& to, const FileIdentity* expected,
                 const LastCheck& check)
{
    Status renamed = renameEntry(from, to, expected, check);
    if (renamed || renamed.error().code != EXDEV)
        return renamed;
    auto source = openEntryRead(from);
    if (!source)
        return source.error();
    auto st = source->stat();
    if (!st)
        return st.error();
    if (expected && !expected->matches(*st))
        return refused(from.path, QStringLiteral("changed since the scan"));
    if (auto copied = copyIntoEntry(*source, from.path, to); !copied)
        return copied;
    const FileIdentity opened = FileIdentity::of(*st);
    if (auto removed = unlinkEntry(from, &opened, check); !removed) {
        // The source stays: take the copy back so that the file does not exist twice.
        ::unlinkat(to.folderFd(), to.name.constData(), 0);
        return removed;
    }
    return {};
}

void removeMadeFolders(const QStringList& made)
{
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        if (auto entry = placeEntry(*it))
            removeFolderEntry(*entry);
    }
}

} // namespace kvn::fs
