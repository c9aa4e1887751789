#pragma once

#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Folder walking relative to an open folder descriptor: listing with the entry types the file
// system gives, and stat calls by name inside the folder. A walk that works from folder
// descriptors resolves each name once instead of the whole path for every file, and cannot be led
// elsewhere by a folder renamed under it.
namespace kvn::fs {

struct RawDirEntry
{
    QByteArray name; // the exact bytes, NUL-terminated; refers into its DirListing's buffer
    FileKind kind = FileKind::Unknown; // from the entry; Unknown when the file system does not say
    // The inode the entry names. For a mount point it is the folder below the mount, not the root
    // of what is mounted on it.
    quint64 inode = 0;
};

// The entries of one folder. The names share one buffer, so listing a folder of a thousand files
// costs a handful of allocations, not a thousand.
struct DirListing
{
    QByteArray names;
    QVector<RawDirEntry> entries;
};

// A file's facts as the walk needs them.
struct EntryStat
{
    FileStat stat;
    bool compressed = false; // the file system stores the file compressed
};

// What a folder's file system tells about reading it: asked once per device, not per folder.
struct FileSystemFacts
{
    // Only mirrors kernel state (proc, sysfs, devpts, cgroup, debugfs and the like): reading its
    // files can block or change the system.
    bool pseudo = false;
    // Marks the end of a folder in the position of the listing's last entry (ext2/3/4 hashed
    // folders: the largest position there is), so that a listing that ends with the mark is
    // known to be whole without a second call.
    bool endMarked = false;
    // A listing's inode numbers are the entries' own (ext2/3/4, XFS, tmpfs): a sub-folder opened
    // on its parent's mount is known by the number its parent listed, without a stat of its own.
    // Not so where a listing may show another number (overlay file systems) or a folder may be a
    // device of its own without a mount (Btrfs sub-volumes).
    bool listingInodes = false;
};

class DirHandle
{
public:
    DirHandle() = default;
    ~DirHandle();
    DirHandle(DirHandle&& other) noexcept
        : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_listed(other.m_listed),
          m_onParentMount(other.m_onParentMount),
          m_parkedDevice(other.m_parkedDevice), m_parkedInode(other.m_parkedInode)
    {
        other.m_fd = -1;
    }
    DirHandle& operator=(DirHandle&& other) noexcept;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    // Opens a folder by path, following symbolic links.
    static Result<DirHandle> open(const QString& path);
    // Opens the folder `name` inside this one; with Follow::No a symbolic link is refused (ELOOP).
    Result<DirHandle> openChild(const QByteArray& name, Follow follow) const;
    // The same, the child's path given by the caller as it names the folder (kept as path(), for
    // messages and reopen()) instead of made from this handle's path and the name.
    Result<DirHandle> openChild(const QByteArray& name, Follow follow, QString childPath) const;
    // The folder was opened by openChild without following a link and lies on the mount of the
    // folder it was opened in (not a mount point, nothing mounted over it): its device is its
    // parent's, and its inode the one its parent's listing gave where the facts' listingInodes.
    bool onParentMount() const { return m_onParentMount; }

    const QString& path() const { return m_path; }
    Result<FileStat> stat() const;
    // Stat of an entry of this folder, without following a symbolic link unless asked.
    Result<EntryStat> statChild(const QByteArray& name, Follow follow) const;
    // Every entry but "." and "..", in the order the file system gives them. Read through this
    // handle itself (no second open); a handle listed before is rewound first. The listing reads
    // until the file system says there is no more, which takes a call that returns nothing, unless
    // `facts` says the end is marked and the first calls end with that mark.
    Result<DirListing> list(const FileSystemFacts& facts = {}) const;
    // list() into `listing`, which keeps the room of its last listing: a walk that lists folder
    // after folder into one DirListing makes no allocation for a listing no larger than the last.
    // On failure `listing` holds nothing.
    Status listInto(DirListing& listing, const FileSystemFacts& facts = {}) const;
    // Closes the descriptor and keeps the path, so that a walk deeper than the open-file limit
    // allows holds no descriptor for the folders it is below; reopen() opens the path again and
    // fails unless it is still the same folder (device and inode).
    Status park();
    Status reopen();
    bool parked() const { return m_fd < 0 && m_parkedInode != 0; }

    // One fstatfs. A folder whose file system cannot be asked counts as an ordinary one.
    FileSystemFacts fileSystemFacts() const;
    bool isPseudoFileSystem() const { return fileSystemFacts().pseudo; }

private:
    DirHandle(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    static bool isPseudoType(unsigned long type);
    int openChildFd(const QByteArray& name, Follow follow, bool& onMount) const;
    static Result<DirHandle> opened(int fd, int err, bool onMount, QString childPath);

    int m_fd = -1;
    QString m_path;
    mutable bool m_listed = false; // the read position has moved: rewind before listing again
    bool m_onParentMount = false;
    quint64 m_parkedDevice = 0, m_parkedInode = 0;
};

} // namespace kvn::fs
