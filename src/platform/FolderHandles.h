#pragma once

#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>
#include <QStringList>

// Changes to files that may have been changed behind the program's back. Every call works on an
// entry reached through a handle of its folder, and that folder is opened one name at a time
// without following any symbolic link: a folder swapped for a link after the scan is refused,
// and a folder swapped after it was opened keeps the call inside the folder that was opened.
// Nothing here replaces an existing entry but replaceEntry, which says so in its name.
namespace kvn::fs {

// What makes a file that file: device, inode, size and the modification and change times to the
// nanosecond. Any write changes the change time, also one that puts the modification time back.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    static FileIdentity of(const FileStat& st);
    bool known() const { return inode != 0; }
    bool sameInode(const FileStat& st) const { return st.device == device && st.inode == inode; }
    bool matches(const FileStat& st) const
    {
        return sameInode(st) && st.size == size && st.modifiedNs == modifiedNs && st.changedNs == changedNs;
    }
};

// One entry of a folder: the folder's handle (O_PATH) and the entry's name in it.
struct PlacedEntry
{
    std::shared_ptr<FileHandle> folder;
    QByteArray name;
    QString path; // for messages

    int folderFd() const { return folder->fd(); }
    // Another name in the same folder, sharing its handle.
    PlacedEntry sibling(const QByteArray& otherName) const;
};

// Opens an absolute folder path without following symbolic links (openat2 RESOLVE_NO_SYMLINKS
// where the kernel has it, else one O_NOFOLLOW open per component). With `made`, missing folders
// are made on the way and listed there, outermost first.
Result<FileHandle> openFolderNoFollow(const QString& folder, QStringList* made = nullptr);
// The entry at an absolute path, its folder opened as above.
Result<PlacedEntry> placeEntry(const QString& path, QStringList* made = nullptr);

// The entry itself, links not followed (fstatat AT_SYMLINK_NOFOLLOW).
Result<FileStat> statEntry(const PlacedEntry& entry);
// The entry is still the plain file `expected` describes; the error says what differs.
Status checkEntry(const PlacedEntry& entry, const FileIdentity& expected);
// Opens the entry for reading; never a link, never blocks on a FIFO.
Result<FileHandle> openEntryRead(const PlacedEntry& entry);
Result<QString> readLinkEntry(const PlacedEntry& entry);
// A name in the entry's folder that is free now: "<name><suffix>", then with a number.
PlacedEntry freeSibling(const PlacedEntry& entry, const QByteArray& suffix);

// The last check before a change: run after the test seam (FileOps.h, setFaultInjection) and
// right before the system call; a failure cancels the call.
using LastCheck = std::function<Status()>;

// unlinkat. When `expected` is given the entry must still be that file.
Status unlinkEntry(const PlacedEntry& entry, const FileIdentity* expected = nullptr,
                   const LastCheck& check = {});
Status removeFolderEntry(const PlacedEntry& entry);
// renameat2(RENAME_NOREPLACE) between two folders; link + unlink where the file system lacks
// the flag. EXDEV across file systems.
Status renameEntry(const PlacedEntry& from, const PlacedEntry& to, const FileIdentity* expected = nullptr,
                   const LastCheck& check = {});
// renameat over an existing name: only for a name the caller made itself.
Status replaceEntry(const PlacedEntry& from, const PlacedEntry& to, const LastCheck& check = {});
// linkat: a new name for the same file; never replaces.
Status linkEntry(const PlacedEntry& existing, const PlacedEntry& link,
                 const FileIdentity* expected = nullptr, const LastCheck& check = {});
Status symlinkEntry(const QString& target, const PlacedEntry& link);
// Copies an open file into a new entry (O_EXCL), with its permission bits and times, flushed and
// its size checked; a failed copy is removed again.
Status copyIntoEntry(FileHandle& source, const QString& sourcePath, const PlacedEntry& to);
// renameEntry, or across file systems a checked copy and then the source unlinked.
Status moveEntry(const PlacedEntry& from, const PlacedEntry& to, const FileIdentity* expected = nullptr,
                 const LastCheck& check = {});
// Removes the folders a call made (as listed by openFolderNoFollow), innermost first, each only
// when empty.
void removeMadeFolders(const QStringList& made);

} // namespace kvn::fs
