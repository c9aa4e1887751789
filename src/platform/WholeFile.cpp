/*
 * Reads whole regular files up to a byte cap, and replaces a file only while it still matches the
 * stamp its caller holds. Both readers open a handle and share readOpenFile(), which checks the
 * file type and size on that handle, not on the path. A caller that means to write back starts
 * with readStampedFile(), passes the stamp to replaceFileIfUnchanged(), and keeps the returned
 * stamp for its next replacement. No state is kept between calls.
 */
#include "platform/WholeFile.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kvn::fs {

namespace {

FileStamp stampFrom(const FileStat& st)
{
    return FileStamp{st.device, st.inode, st.size, st.modifiedNs, st.changedNs};
}

Result<QByteArray> readOpenFile(FileHandle& file, const QString& path, qint64 maxBytes);

} // namespace

void adviseLargeBuffer(char* data, qsizetype size)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    if (size < qsizetype(4 * kHugePage))
        return;
    // Rounds the start up and the end down to 2 MiB, since madvise() wants an aligned start and
    // memory beyond the buffer is not ours to advise. A 10 MiB buffer starting at 5 MiB is advised
    // from 6 to 14 MiB.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(kHugePage - 1);
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    auto file = FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(path), path);
    if (!file)
        return file.error();
    return readOpenFile(*file, path, maxBytes);
}

Result<StampedBytes> readStampedFile(const QString& path, qint64 maxBytes)
{
    auto file = FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(path), path);
    if (!file)
        return file.error();
    auto bytes = readOpenFile(*file, path, maxBytes);
    if (!bytes)
        return bytes.error();
    // Asked of the open handle: a file renamed over the path during the read cannot lend its stamp
    // to these bytes.
    auto st = file->stat();
    if (!st)
        return st.error();
    return StampedBytes{std::move(*bytes), stampFrom(*st)};
}

Result<FileStamp> replaceFileIfUnchanged(const QString& path, const QByteArray& data,
                                         const FileStamp& expected)
{
    return replaceFileIfUnchanged(
        path, [&](const ByteSink& sink) { return sink(data); }, expected);
}

Result<FileStamp> replaceFileIfUnchanged(const QString& path, const ByteSource& source,
                                         const FileStamp& expected)
{
    auto before = statPath(path, Follow::No);
    if (!before)
        return before.error();
    // A bare name is in the current folder (not in "/", where the new file would otherwise go).
    const QString folder = parentPath(path);
    const QString temporary = (folder.isEmpty() ? QStringLiteral(".") : folder) + QStringLiteral("/.") +
                              baseName(path) + QStringLiteral(".%1.korvane-new").arg(::getpid());
    ::unlink(platform::encodeFileName(temporary).constData()); // one left by a crash of this process
    if (auto written = writeNewFile(temporary, source, before->mode & 07777); !written)
        return written.error();
    // The last moment before the rename: another writer's complete write shows here.
    const int fault = faultBeforeCall("replace", path);
    auto now = statPath(path, Follow::No);
    // A path that can no longer be looked up counts as changed, so a deleted file is not brought
    // back.
    if (fault != 0 || !now || stampFrom(*now) != expected) {
        ::unlink(platform::encodeFileName(temporary).constData());
        if (fault != 0)
            return Error{fault, path + QStringLiteral(": not replaced")};
        return Error{EAGAIN, path + QStringLiteral(": changed by another program since it was read")};
    }
    if (::rename(platform::encodeFileName(temporary).constData(),
                 platform::encodeFileName(path).constData()) != 0) {
        // Saved first, because the unlink() below may overwrite errno.
        const int error = errno;
        ::unlink(platform::encodeFileName(temporary).constData());
        return Error{error, path + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(error))};
    }
    // Looked up after the rename, which can itself update the change time; an earlier stamp might
    // then fail the next comparison.
    auto written = statPath(path, Follow::No);
    if (!written)
        return written.error();
    return stampFrom(*written);
}

namespace {

Result<QByteArray> readOpenFile(FileHandle& file, const QString& path, qint64 maxBytes)
{
    auto st = file.stat();
    if (!st)
        return st.error();
    if (st->isDirectory())
        return Error{EISDIR, path + QStringLiteral(": is a folder, not a file")};
    if (!st->isRegular())
        return Error{EINVAL, path + QStringLiteral(": not a regular file")};
    auto tooLarge = [&] {
        return Error{EFBIG, path + QStringLiteral(": larger than %1 bytes").arg(maxBytes)};
    };
    if (st->size > maxBytes)
        return tooLarge();
    // One byte more than the cap is asked for, so that a file that grew since the stat is caught.
    QByteArray data(st->size + 1, Qt::Uninitialized);
    adviseLargeBuffer(data.data(), data.size());
    qint64 filled = 0;
    // Reads until end of file, as one read may return less than asked. The buffer always has room
    // here, so a count of 0 can only mean the end.
    for (;;) {
        auto n = file.read(data.data() + filled, data.size() - filled);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        filled += *n;
        if (filled > maxBytes)
            return tooLarge();
        // With a cap of 100 and a file of 60 bytes at the stat, the buffer holds 61. If growth
        // fills it, it becomes 101, and a 101st byte read is refused above.
        if (filled == data.size())
            data.resize(std::min(data.size() * 2, maxBytes + 1));
    }
    data.truncate(filled);
    return data;
}

} // namespace

} // namespace kvn::fs
