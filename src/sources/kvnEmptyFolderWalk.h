#pragma once

#include "platform/DirWalk.h"
#include "platform/Memory.h"
#include "platform/SeenFolder.h"

#include <optional>
#include <QString>
#include <QStringList>
#include <vector>

// The file-system side of the empty-folder scan's walk. The engine asks, at each folder, for the
// sub-folders to enter and, once it has walked them, for the empty ones among them. Both answers
// come from one listing of each folder: the listing that gives a folder's sub-folders also tells
// whether that folder is empty, which is all its parent needs to know of it (the scan source
// keeps it with the folder's entry). A folder the walk does not enter is listed on its own when
// its parent asks.
//
// Folders are opened through the open handle of their parent, one name at a time and without
// following a symbolic link, as long as the walk goes down; the handles of the folders on the
// walk's current path stay open (up to kMaxOpen of them, deeper ones are opened by path) until the
// walk turns to a folder outside them.
namespace Scanner::FileSystem::EmptyFolder {

// The scan's rule, for a folder by its path: empty when it can be listed and holds no entry but,
// with zeroFilesPass, plain files of 0 bytes (a sub-folder or a link is always content).
kvn::Result<kvn::fs::SeenFolder> JudgeFolder(const QString& folder, bool zeroFilesPass);

// What one listing told of a folder's emptiness.
struct TJudgement
{
    bool empty = false;
    // For an empty folder: the folder and the leftovers it holds. From a listing of the walk its
    // path is left empty: the folder's path without the trailing "/" is meant.
    kvn::fs::SeenFolder seen;
    qint64 modifiedNs = 0;    // for an empty folder: its modification time as listed
};

class TEmptyFolderWalk
{
public:
    TEmptyFolderWalk() = default;
    TEmptyFolderWalk(const TEmptyFolderWalk&) = delete;
    TEmptyFolderWalk& operator=(const TEmptyFolderWalk&) = delete;

    // A new walk: forgets the last one and closes its folders. zeroFilesPass: plain files of 0
    // bytes leave a folder empty (soRemoveZero); a sub-folder or a link never does.
    void Start(bool zeroFilesPass);
    // Closes the folders and forgets what the walk learnt.
    void End();

    // During a walk: whether `folder` is a folder, known by opening it through its parent's handle
    // (no link followed) for the SubFolders that follows, or by its handle while it is open.
    // Nothing when that cannot tell (no walk, parent not open, the open failed): ask the path.
    std::optional<bool> IsOpenFolder(const QString& folder);

    // What one listing of a folder shows.
    struct TListing
    {
        bool listed = false;
        QStringList subFolders; // paths ending with "/", in the order of the listing; no links
        TJudgement self;        // whether the folder itself is empty
    };
    // Lists `folder` (a path ending with "/") through its handle, opened now when it is not open
    // already and kept open for its sub-folders. Nothing listed when it cannot be listed.
    TListing List(const QString& folder);
    // Whether `subFolder`, which the walk did not enter, is empty: it is listed now.
    TJudgement JudgeUnentered(const QString& subFolder);

private:
    struct TOpenFolder
    {
        QString path; // ending with "/"
        kvn::fs::DirHandle handle;
        kvn::fs::FileSystemFacts facts;
    };
    // Closes the open folders that are not `folder` nor hold it.
    void Unwind(const QString& folder);
    // Unwind; then opens `folder` through its parent's handle when the parent is open (no link
    // followed), nothing when it is not.
    std::optional<kvn::Result<kvn::fs::DirHandle>> OpenThroughParent(const QString& folder);
    // The same once the walk is unwound to `folder`.
    std::optional<kvn::Result<kvn::fs::DirHandle>> OpenBelowOpen(const QString& folder);
    // OpenThroughParent, else by path.
    kvn::Result<kvn::fs::DirHandle> Open(const QString& folder);
    // The facts of the file system of `handle`, opened just now: those of the folder open last
    // (its parent, or the folder the walk is at) when it lies on that folder's mount.
    kvn::fs::FileSystemFacts FactsOf(const kvn::fs::DirHandle& handle) const;
    TListing List(const kvn::fs::DirHandle& handle, const kvn::fs::FileSystemFacts& facts, const QString& folder);

    // The walk may go as deep as it likes; the process has a limited number of descriptors.
    static constexpr size_t kMaxOpen = 64;

    bool m_walking = false;
    bool m_zeroFilesPass = false;
    std::vector<TOpenFolder> m_open; // the walk's current path, outermost first
    // The name of the sub-folder being opened, as the system takes it: one buffer for the walk.
    QByteArray m_childName;
    // The entries of the folder being listed: one buffer for the walk, whose room stays.
    kvn::fs::DirListing m_listing;
    // The walk keeps a record or two per folder: its thread's heap grows in one step, not by the page.
    std::optional<kvn::platform::THeapReserve> m_reserve;
};

} // namespace Scanner::FileSystem::EmptyFolder
