#include "platform/BoundedFile.h"

#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kvn::fs {

Result<RegularFile> openRegularFile(const QString& path)
{
    auto file = FileHandle::openRegularAt(AT_FDCWD, platform::encodeFileName(path), path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return Error{EINVAL, QStringLiteral("%1: not a regular file").arg(platform::displayFileName(path))};
    return RegularFile{std::move(*file), *st};
}

Result<BoundedFile> BoundedFile::open(const QString& path)
{
    auto file = openRegularFile(path);
    if (!file)
        return file.error();
    BoundedFile bounded;
    bounded.m_fd = file->handle.release();
    bounded.m_size = std::max<qint64>(file->stat.size, 0);
    return Result<BoundedFile>(std::move(bounded));
}

BoundedFile BoundedFile::fromBytes(QByteArray bytes)
{
    BoundedFile bounded;
    bounded.m_size = bytes.size();
    bounded.m_memory = std::move(bytes);
    return bounded;
}

BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_memory(std::move(other.m_memory)), m_size(other.m_size),
      m_failed(other.m_failed), m_reads(other.m_reads), m_bytes(other.m_bytes)
{}

BoundedFile& BoundedFile::operator=(BoundedFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_memory = std::move(other.m_memory);
        m_size = other.m_size;
        m_failed = other.m_failed;
        m_reads = other.m_reads;
        m_bytes = other.m_bytes;
    }
    return *this;
}

BoundedFile::~BoundedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray BoundedFile::readAt(qint64 offset, qint64 length)
{
    if (offset < 0 || offset >= m_size || length <= 0)
        return {};
    const qint64 count = std::min({length, m_size - offset, kMaxRead});
    if (m_fd < 0) {
        ++m_reads;
        m_bytes += quint64(count);
        return m_memory.mid(offset, count);
    }
    QByteArray out(count, Qt::Uninitialized);
    out.truncate(readInto(offset, out.data(), count));
    return out;
}

qint64 BoundedFile::readInto(qint64 offset, char* buffer, qint64 length)
{
    if (offset < 0 || offset >= m_size || length <= 0)
        return 0;
    const qint64 count = std::min({length, m_size - offset, kMaxRead});
    ++m_reads;
    if (m_fd < 0) {
        std::memcpy(buffer, m_memory.constData() + offset, size_t(count));
        m_bytes += quint64(count);
        return count;
    }
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_fd, buffer + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            m_failed = true;
        if (got <= 0)
            break;
        done += got;
    }
    m_bytes += quint64(done);
    return done;
}

bool BoundedFile::readExact(qint64 offset, qint64 length, QByteArray& out)
{
    out = readAt(offset, length);
    if (out.size() == length)
        return true;
    out.clear();
    return false;
}

} // namespace kvn::fs
