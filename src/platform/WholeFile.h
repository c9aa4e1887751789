#pragma once

#include "platform/Result.h"

#include <functional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kvn::fs {

// The whole content of a small file that the program reads as one piece (settings, saved scans,
// language files). Only a regular file of at most `maxBytes` is read: the open never waits, so a
// FIFO put in the file's place cannot hang the caller, and a device such as /dev/zero or a folder
// is refused instead of being read without end. A missing file fails with ENOENT.
Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// Asks the system to back a large buffer that is about to be filled with huge pages: a quarter
// gigabyte in 4 KiB pages costs some 65,000 page faults, which take longer than the copying. A
// hint only; nothing changes for buffers of a few megabytes.
void adviseLargeBuffer(char* data, qsizetype size);

// What a file was when it was read: which file (device and inode), its size and its modification
// and change times to the nanosecond. Another program that writes the file in place or puts a new
// file in its place changes it.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct StampedBytes
{
    QByteArray bytes;
    FileStamp stamp; // taken on the open file after the read
};
// readRegularFile() with the stamp of what was read.
Result<StampedBytes> readStampedFile(const QString& path, qint64 maxBytes);

// Puts `data` in the file's place in one step: a new file in the same folder (the old one's
// permission bits), flushed, then renamed over the name. Right before the rename the file at
// `path` is checked against `expected`; when another program has written or replaced it since
// it was read, nothing is changed and the answer is EAGAIN. Answers the stamp of the new file.
Result<FileStamp> replaceFileIfUnchanged(const QString& path, const QByteArray& data,
                                         const FileStamp& expected);
// The same with the new content made piece by piece (FileOps.h), never held whole.
Result<FileStamp>
replaceFileIfUnchanged(const QString& path,
                       const std::function<Status(const std::function<Status(QByteArrayView)>&)>& source,
                       const FileStamp& expected);

} // namespace kvn::fs
