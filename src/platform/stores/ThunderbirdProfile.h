#pragma once

#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <QString>

// The profile of the desktop mail program Thunderbird: found through profiles.ini, with its "Local
// Folders" store, and locked while the program runs (an fcntl lock on ".parentlock").
namespace kvn::mail {

class TThunderbirdProfile
{
public:
    // ~/.thunderbird, where Debian's package keeps its profiles.
    static QString DefaultBaseDir();
    // The default profile that profiles.ini names: the one an [Install…] section names, else the
    // profile marked Default=1, else the only one. Refuses a relative path that leaves the base
    // folder ("..") and a file larger than any real profiles.ini.
    static Result<QString> DefaultProfileDir(const QString& baseDir = DefaultBaseDir());
    static QString LocalFolders(const QString& profileDir);
};

// Holds the profile's lock while the store is written, so that the mail program neither runs
// during the write nor starts in its middle. Taking it fails while the program runs.
class TProfileLock
{
public:
    static Result<TProfileLock> Acquire(const QString& profileDir);
    // True when another process holds the profile's lock now.
    static bool IsHeld(const QString& profileDir);

private:
    explicit TProfileLock(kvn::fs::FileHandle fd) : m_fd(std::move(fd)) {}
    kvn::fs::FileHandle m_fd;
};

} // namespace kvn::mail
