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

    // A folder of the program's Maildir store: a folder (no symbolic link) named as the mail
    // folder, holding a message file per mail in cur/ beside tmp/, and no new/ as a rule. Its
    // subfolders lie in "<name>.sbd/", its summary in "<name>.msf", as with the mbox store.
    static bool IsMaildirFolder(const QString& dir);
    // The same with the folder's summary file beside it, as the program keeps every folder it
    // knows: told apart from any folder that happens to hold a cur/ and a tmp/.
    static bool IsSummarizedMaildirFolder(const QString& dir);
    // The Trash folder of a Maildir "Local Folders" store, made with cur/ and tmp/ as the program
    // makes a folder when it is missing. Refused when a "Trash" of the mbox store (a file) is there.
    static Result<QString> MaildirTrash(const QString& localFolders);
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
