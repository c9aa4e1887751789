#pragma once

#include "platform/Result.h"

#include <optional>
#include <QString>
#include <QVector>
#include <sys/types.h>

struct stat;

// The file-system calls for every scanned or user-given path. Paths are the program's text form
// (see FileName.h); each call encodes them back to the exact bytes. A failure carries the errno
// and a text "<path>: <system reason>".
namespace kvn::fs {

enum class FileKind : quint8
{
    Unknown,
    Regular,
    Directory,
    SymLink,
    Fifo,
    Socket,
    CharDevice,
    BlockDevice
};

struct FileStat
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    qint64 accessedNs = 0;
    qint64 changedNs = 0;
    quint32 mode = 0;
    quint64 linkCount = 0;
    FileKind kind = FileKind::Unknown;

    bool isRegular() const { return kind == FileKind::Regular; }
    bool isDirectory() const { return kind == FileKind::Directory; }
    bool isSymLink() const { return kind == FileKind::SymLink; }
    qint64 modifiedSeconds() const { return modifiedNs / 1'000'000'000; }
};

// The fields of a stat record.
FileStat fileStatFrom(const struct ::stat& st);
// The kind of file that a stat mode (st_mode) describes.
FileKind fileKindFromMode(quint32 mode);
// The kind that a directory entry's type (d_type) names; Unknown for DT_UNKNOWN.
FileKind fileKindFromDirentType(unsigned char type);

// The errno text for a path, as every failure of this layer reports it.
Error systemError(int errnoValue, const QString& path);

enum class Follow : bool
{
    No = false,
    Yes = true
};

Result<FileStat> statPath(const QString& path, Follow follow = Follow::Yes);
bool exists(const QString& path, Follow follow = Follow::Yes);
// statPath without the error text, for a caller that only asks what is there: a missing file
// costs no message (a loaded list asks it of every item).
std::optional<FileStat> statIfAny(const QString& path, Follow follow = Follow::Yes);
// The birth (creation) time in nanoseconds since the epoch, links followed; nullopt when the file
// system keeps none or the file cannot be read.
std::optional<qint64> birthTimeNs(const QString& path);

// An open descriptor that closes itself.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.release()), m_path(std::move(other.m_path)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Every open below waits a little for a descriptor when the process has none to spare, and
    // takes paths longer than PATH_MAX.
    // Opens a file for reading. Never blocks on a FIFO (O_NONBLOCK is cleared after the open).
    static Result<FileHandle> openRead(const QString& path);
    // Opens a file that should be a regular one for reading: `name` relative to the open folder
    // dirFd, or a whole path with AT_FDCWD; `path` names it in errors. O_NONBLOCK stays set,
    // which changes nothing for a regular file and keeps a FIFO put in its place from blocking;
    // the caller checks with stat() that it got a regular file before it reads from it.
    static Result<FileHandle> openRegularAt(int dirFd, const QByteArray& name, const QString& path);
    // A folder, opened only to open files relative to it (O_PATH).
    static Result<FileHandle> openFolderPath(const QString& path);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int release();

    Result<FileStat> stat() const;
    // Reads up to `size` bytes, retrying on EINTR; 0 at end of file.
    Result<qint64> read(char* buffer, qint64 size);
    // Reads until `size` bytes or end of file; fewer bytes only at end of file.
    Result<qint64> readFully(char* buffer, qint64 size);
    // Like readFully, but a read that brings the total to `expected` bytes (the size the file is
    // known to have) ends it: no second read only to find the end of a small file. The caller
    // must check the file afterwards (its size and time) to know the bytes are all there were.
    Result<qint64> readExpected(char* buffer, qint64 expected, qint64 size);
    // Reads until `size` bytes or end of file from `offset`, leaving the file position alone.
    Result<qint64> readFullyAt(char* buffer, qint64 size, qint64 offset);
    // Tells the kernel that the whole file will be read once, front to back.
    void adviseSequential();

private:
    // openat(2) with O_CLOEXEC added, retried when a signal interrupts it or descriptors are short
    // for a moment; a path of any length (Descriptors.h).
    static Result<FileHandle> openAt(int dirFd, const QByteArray& name, int flags, const QString& path);

    int m_fd = -1;
    QString m_path;
};

// How many descriptors the process may hold open. The first call raises the soft limit towards
// the hard one (at most 65,536), so that a comparison can hold many files open in step.
qint64 openFileLimit();

struct DirEntry
{
    QString name;
    FileKind kind = FileKind::Unknown; // from the directory entry; Unknown when the file system does not say
    quint64 inode = 0;
};

// The entries of a folder without "." and "..", in the order the file system gives them.
Result<QVector<DirEntry>> listDirectory(const QString& path);

// Joins a folder and a name with exactly one "/".
QString joinPath(const QString& folder, const QString& name);
// The same for a name as the system gives it (bytes, decoded as decodeFileName does), made in one
// piece: the walk names every folder it meets this way.
QString joinPathOfBytes(const QString& folder, const QByteArray& name);

} // namespace kvn::fs
