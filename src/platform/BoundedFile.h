#pragma once

#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace kvn::fs {

// A file opened for reading after it was checked to be a regular one, with what fstat(2) said of
// it then: the first step of every reader of a file it does not trust.
struct RegularFile
{
    FileHandle handle;
    FileStat stat;
};

// Opens `path` for reading and checks the open file: a FIFO, device or folder put in its place is
// refused (EINVAL, "not a regular file") before anything is read from it, and its open never blocks.
Result<RegularFile> openRegularFile(const QString& path);

// A read-only window over one file (or over bytes already in memory) for the readers of untrusted
// formats. Every read names its offset and length in 64 bits and is clipped to the file: nothing is
// read before its start or past its end, and no single read asks for more than kMaxRead bytes, so a
// size field read from the file can neither move the reader outside it nor make it allocate without
// bound. It counts the reads and the bytes it hands out, for the tests that bound a reader's work.
class BoundedFile
{
public:
    static constexpr qint64 kMaxRead = 16 * 1024 * 1024;

    // Opens a regular file for reading; a FIFO, device or folder put in its place is refused.
    static Result<BoundedFile> open(const QString& path);
    // A window over bytes in memory (decoded data, test fixtures).
    static BoundedFile fromBytes(QByteArray bytes);

    BoundedFile(BoundedFile&&) noexcept;
    BoundedFile& operator=(BoundedFile&&) noexcept;
    ~BoundedFile();

    qint64 size() const { return m_size; }
    // Up to `length` bytes from `offset`: fewer at the end of the file, none when the offset lies
    // outside it or the length is not positive.
    QByteArray readAt(qint64 offset, qint64 length);
    // The same into `buffer`, which holds `length` bytes: the count of bytes read (as readAt
    // clips them; 0 outside the file).
    qint64 readInto(qint64 offset, char* buffer, qint64 length);
    // Exactly `length` bytes from `offset` into `out`; false (out empty) when the file holds fewer.
    bool readExact(qint64 offset, qint64 length, QByteArray& out);
    // Whether a read failed for another reason than the end of the file.
    bool failed() const { return m_failed; }

    quint64 readCount() const { return m_reads; }
    quint64 bytesRead() const { return m_bytes; }

private:
    BoundedFile() = default;

    int m_fd = -1;
    QByteArray m_memory;
    qint64 m_size = 0;
    bool m_failed = false;
    quint64 m_reads = 0;
    quint64 m_bytes = 0;
};

} // namespace kvn::fs
