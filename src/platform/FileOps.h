#pragma once

#include "platform/Result.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <sys/types.h>

// The calls that change the file system. Paths are the program's text form (FileName.h); every
// failure carries the errno and "<path>: <system reason>". Nothing here replaces an existing file but
// renameReplacing, which says so in its name.
namespace kvn::fs {

// The absolute path with every symbolic link, "." and ".." resolved; the path must exist.
Result<QString> realPath(const QString& path);
// The longest existing leading part of an absolute path resolved by realPath, the rest appended
// as text: where a path that is about to be made will lie.
QString resolveExistingPart(const QString& path);

// Renames without ever replacing the target (renameat2 RENAME_NOREPLACE). Where the file system
// does not offer that flag, a file is moved by link + unlink, which fails the same way on a
// taken name. EXDEV when source and target lie on different file systems.
Status renameNoReplace(const QString& from, const QString& to);

// Copies a regular file to a new name (never replacing one), keeping its permission bits and
// times; flushed to disk and its size checked before success. A failed copy is removed again.
Status copyFile(const QString& from, const QString& to);

// Moves a file or an empty folder to a new name, never replacing one. Across file systems a file
// is copied, flushed, checked and only then the source is unlinked; any failure leaves the source
// in place. A non-empty folder is not moved across file systems (EXDEV).
Status movePath(const QString& from, const QString& to);

// Renames over an existing name (rename(2)): only for a name the caller made itself, such as a
// symbolic link made under a temporary name that is to take a checked file's place in one step.
Status renameReplacing(const QString& from, const QString& to);
// Sets the permission bits (chmod), links followed.
Status setPermissions(const QString& path, mode_t mode);

Status hardLink(const QString& target, const QString& link);
Status symLink(const QString& target, const QString& link);
Result<QString> readSymLink(const QString& link);
Status removeFile(const QString& path);   // unlink; never a folder
Status removeFolder(const QString& path); // rmdir; only an empty folder
Status makeFolder(const QString& path, mode_t mode = 0777);
// Creates the folder and every missing parent; an existing folder is success.
Status makePath(const QString& path, mode_t mode = 0777);
// Sets access and modification times (nanoseconds since the epoch); an absent one is left as it is.
Status setFileTimes(const QString& path, std::optional<qint64> accessedNs, std::optional<qint64> modifiedNs);

// Creates a new file (O_EXCL: fails on a taken name) holding `data`, flushed to disk unless the
// caller flushes a whole batch itself (Flush::Later, then syncFileSystemOf). A failed write
// removes the file again.
enum class Flush : bool
{
    Now,
    Later
};
Status writeNewFile(const QString& path, const QByteArray& data, mode_t mode = 0600,
                    Flush flush = Flush::Now);
// The same for content made piece by piece: `source` hands each piece to the sink it is given,
// which writes it at once; a failure of either ends the write and removes the file.
using ByteSink = std::function<Status(QByteArrayView)>;
using ByteSource = std::function<Status(const ByteSink&)>;
Status writeNewFile(const QString& path, const ByteSource& source, mode_t mode = 0600,
                    Flush flush = Flush::Now);
// Writes everything pending on the file system that holds `folder` to disk (syncfs).
Status syncFileSystemOf(const QString& folder);
// Reads a whole file of at most `maxBytes` bytes (EFBIG beyond).
Result<QByteArray> readSmallFile(const QString& path, qint64 maxBytes);

// Test seam: when set, every operation above first asks it; a non-zero answer is taken as the
// errno of that call ("rename", "copy", "unlink", "rmdir", "mkdir", "link", "symlink", "write", "replace",
// "chmod"; "created" between making a new file and writing to it).
// Lets tests provoke faults that root would not meet.
void setFaultInjection(std::function<int(const char* operation, const QString& path)> fault);
// The seam's answer for one call (0 without a seam); the handle-relative calls (FolderHandles.h)
// ask it right before their system call, so a test can also change the file system there.
int faultBeforeCall(const char* operation, const QString& path);

// Copies the bytes of one open file into another (sendfile where it can).
Status copyOpenFile(int in, int out, qint64 size, const QString& from, const QString& to);

} // namespace kvn::fs
