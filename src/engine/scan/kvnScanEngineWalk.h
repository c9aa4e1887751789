#pragma once

#include "engine/results/kvnResultList.h"
#include "engine/scan/kvnFileFilters.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnWalkSplit.h"
#include "platform/PosixFs.h"
#include "platform/Result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class TWorkerPool;

namespace kvn::fs {
class DirHandle;
struct EntryStat;
struct FileSystemFacts;
struct RawDirEntry;
} // namespace kvn::fs

class TFolderAnchors;
class TScanEngine;
class TWalkPrefetch;
struct TWalkAheadFolder;

// Everything the walk decides by. Made from the engine and the settings by WalkOptionsFor; tests
// fill it themselves.
struct TWalkOptions
{
    TKvnScanOptions scanOptions;
    QStringList includeMasks;
    QStringList excludeMasks;
    QStringList excludePaths;
    QStringList masterPaths;
    bool masterMode = false;
    qint64 fileSizeMin = 0; // 0 or less: no limit
    qint64 fileSizeMax = 0;
    TKvnLogEvents logEvents; // which file events go to the log
    TFileEventSink log;      // none: nothing is logged
    // False for a folder the user excluded for good; none: no such folders.
    std::function<bool(const QString& folder)> folderAllowed;
    // Where folderAllowed refuses exactly the folders at or below these (or matching the masks
    // among them), it says so here; a test that says nothing makes the walk ask it of every folder.
    QStringList folderAllowedExclusions;
    bool folderAllowedByExclusions = false;
    // The places where a folder may be judged otherwise than the folder that holds it (exclusions,
    // protected folders, mount points...): below those, a folder takes its parent's verdict on them
    // and only its own name is looked at. Made by the walk from the lists above when not given;
    // none: every folder is judged on its own.
    std::shared_ptr<const TFolderAnchors> anchors;
    // The music-tag mode's reader: fills the tags and answers false when the file has none usable
    // ("AudioTags empty check"). None outside that mode.
    std::function<bool(const QString& fullPath, TMusicTagsInfo& tags)> readTags;
    // Folders skipped with soSkipTemp; WalkOptionsFor puts the temporary folder here.
    QStringList tempFolders;
    // The threads that read folders ahead of the walk, which the comparison then goes on with;
    // none: threads made for the walk.
    TWorkerPool* pool = nullptr;
};

// What a walk could not read: files whose facts could not be had, folders that could not be
// opened or listed. Each is named in the log whatever events the user chose.
struct TWalkUnread
{
    qint64 files = 0;
    qint64 folders = 0;
};

// The walk's log lines: file events filtered by the options' event mask; errors always, and
// counted.
class TWalkLog
{
public:
    explicit TWalkLog(const TWalkOptions& options) : m_options(options) {}
    const TWalkUnread& Unread() const { return m_unread; }
    // Lines go to the segment instead of the log, and what could not be read is counted when the
    // segment's lines are written; none: to the log.
    void BufferInto(TWalkSegment* segment) { m_buffer = segment; }
    // Writes a line of a segment and counts what it says could not be read.
    void Replay(const TWalkSegment& segment, quint32 line) const;
    // `always` writes the line whatever the mask says (the container line).
    void Event(TKvnLogEvent event, const QString& folderSlash, const QString& name, const QString& data,
               bool always = false) const;
    void FolderSkipped(const QString& folder, const char* reason) const;
    void FolderError(const QString& folder, const QString& message) const;
    void FileSkipped(const QString& folderSlash, const QString& name, const char* reason) const;
    void FileError(const QString& folderSlash, const QString& name, const QString& message) const;
    void FileTaken(const QString& folderSlash, const QString& name) const;
    void FolderDone(const QString& folder) const;
    void ContainerNotRead(const QString& folder) const;

private:
    bool Wants(TKvnLogEvent event) const;
    // unread: 1 for a file, 2 for a folder that could not be read.
    void Write(TKvnLogEvent event, const QString& folderSlash, const QString& name, const QString& data,
               bool always, quint8 unread) const;

    const TWalkOptions& m_options;
    mutable TWalkUnread m_unread;
    TWalkSegment* m_buffer = nullptr;
};

// The folder tests that come before entering a local folder, in their fixed order: exclude list,
// permanent exclusions, protected and pseudo file-system folders, folder links, the temporary folder,
// trash folders, hidden folders. Returns the reason when the folder is skipped; silent is set when
// that skip writes no log line. topLevel: an include folder, which may lie inside a trash folder.
// knownFolder: the caller has seen the path as a folder (or a link to one) already.
const char* LocalFolderSkipReason(const TWalkOptions& options, const QString& path, bool isLink,
                                  bool topLevel, bool& silent, bool knownFolder = false);

// The anchors of a walk by these options; none where folderAllowed does not say what it refuses.
std::shared_ptr<const TFolderAnchors> FolderAnchorsFor(const TWalkOptions& options);

// In master mode: the folder is a master folder or lies below one.
bool IsInMasterFolder(const TWalkOptions& options, const QString& path);

// The walk's options for the engine's lists and options and the settings' log mask, master mode
// and permanent exclusions, logging to the program log.
TWalkOptions WalkOptionsFor(const TScanEngine& engine);

// Walks local folders and judges their files; every file taken becomes an item at the end of the
// output list. With more than one scan thread, other walkers take whole sub-trees from it on trees
// of many small folders (TWalkSplit); the list, the log and the counts come out as one thread
// makes them. A folder reached twice (a link to a parent, a bind mount, an include folder inside
// another) is walked once; symbolic links to files are never taken; only regular files become
// items (pipes, sockets and devices are passed over); pseudo file systems are never entered.
class TFolderWalker
{
public:
    TFolderWalker(const TWalkOptions& options, TFileItemList& output,
                  const std::atomic<bool>* cancel = nullptr, IScanProgressSink* progress = nullptr);
    ~TFolderWalker();

    // Walks one include folder: its sub-folders first when asked, then its files unless
    // AExcludeContainer leaves out the files lying directly in it.
    void ScanDirectory(const QString& APath, bool AScanSubdirs, bool AExcludeContainer);
    // Takes one file of an import list: no mask, size or link test applies.
    bool AddCustomFile(const QString& AFileName);
    // A helper's walker of a split walk: walks the sub-trees it takes into their segments.
    TFolderWalker(const TWalkOptions& options, TWalkSplit& split, int slot, int maxDepthHeld,
                  const std::atomic<bool>* cancel);
    // Every file listed so far, taken or not.
    qint64 TotalFiles() const { return m_totalFiles; }
    const TWalkUnread& Unread() const { return m_log.Unread(); }

private:
    struct FolderId
    {
        quint64 device, inode;
        bool operator==(const FolderId&) const = default;
        friend size_t qHash(const FolderId& id, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, id.device, id.inode);
        }
    };
    // What the walk of one folder keeps while it is inside the folder: its listing, the entries
    // that are folders, and what the links among the others lead to. Kept per depth, so that a
    // folder's lists grow into the room the last folder at its depth left, rather than into fresh
    // heap: on a walk shared by several threads, each allocation is a turn at the one heap's lock.
    struct TLevel
    {
        kvn::fs::DirListing listing;
        std::vector<std::pair<qsizetype, bool>> folders; // entry, reached through a link
        std::vector<std::pair<qsizetype, kvn::Result<kvn::fs::EntryStat>>> linkTargets;
    };

    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    // True the first time the folder is met.
    bool Visit(FolderId id)
    {
        const qsizetype before = m_visited.size();
        m_visited.insert(id);
        return m_visited.size() != before;
    }
    // Starts sharing the walk below include folders with helper walkers, when there are threads
    // for them.
    void PrepareSplit();
    // Walks the sub-folder a helper took from another walker into the claim's segment.
    void WalkClaim(TWalkSplit::TClaim& claim);
    // Puts what a helper found into the result and the log in walk order, as this walker would
    // have found it; waits for the helper when it is not done yet.
    void Stitch(TWalkSegment& segment);
    // A folder a helper skipped as met before, where the walk in order meets it first after all
    // (the helper met it through a folder the walk had seen already): walked here, by its path,
    // when that path still leads to the same folder.
    void WalkAgain(const QString& path, quint64 device, quint64 inode, quint64 parentDevice);
    // The tests of a sub-folder before it is entered: true (and logged) when it is skipped.
    bool SkipFolder(const QString& path, bool isLink) const;
    // `ahead`: what the helpers read of this folder through `dir`, when they did.
    // `listedInode`: the inode the parent's listing gave for the folder (0: none); it stands for
    // the folder's own where the folder lies on the parent's mount and the file system lists
    // true inodes, and saves the folder's stat.
    void Walk(kvn::fs::DirHandle& dir, bool subdirs, bool excludeContainer, quint64 parentDevice,
              TWalkAheadFolder* ahead, quint64 listedInode = 0);
    // Called for each folder the walk reads itself, with the files it lists: starts the helpers
    // that read ahead once the walk is seen to wait for the disk or to meet folders of many files,
    // where they gain more than handing folders over costs.
    void ConsiderReadingAhead(qsizetype files);
    // Offers the sub-folders folders[from...] of dir (links excepted) to the helpers.
    void OfferToHelpers(kvn::fs::DirHandle& dir, quint64 device,
                        const QVector<kvn::fs::RawDirEntry>& entries,
                        const std::vector<std::pair<qsizetype, bool>>& folders, size_t from);
    // The file system's facts of a device, asked once per device.
    kvn::fs::FileSystemFacts FactsOf(quint64 device, const kvn::fs::DirHandle& dir);
    // False when the parent, closed while the walk was below it, cannot be opened again.
    bool EnterChild(kvn::fs::DirHandle& parent, const kvn::fs::RawDirEntry& entry, bool isLink,
                    quint64 parentDevice);
    // The file's facts come from `known` when they were asked before (read ahead, or for a link
    // what it leads to, asked when the walk looked for folders), else from a stat of its own.
    bool AddFoundFile(const kvn::fs::DirHandle& dir, TFolderId folderId, const QString& folderSlash,
                      const kvn::fs::RawDirEntry& entry,
                      const kvn::Result<kvn::fs::EntryStat>* known = nullptr);
    std::unique_ptr<TFileItem> MakeItem(TFolderId folder, QStringView name, TFilterCategory category,
                                        qint64 size, qint64 modifiedNs) const;
    // Device, inode and change time: what tells the file's actions it is still this file.
    static void SetIdentity(TFileItem& item, const kvn::fs::FileStat& st);
    TWalkOptions m_options;
    TWalkLog m_log{m_options};
    TFileFilterOptions m_filter;
    TFileItemList* m_output; // none for a helper's walker, which fills segments
    const std::atomic<bool>* m_cancel;
    IScanProgressSink* m_progress;
    qint64 m_totalFiles = 0;
    bool m_scanningMaster = false;
    bool m_inSystemFolder = false; // the folder being read holds system files
    // Set by a folder right before the walk enters a sub-folder of it, taken by that sub-folder's
    // walk: whether the folder holds system files.
    std::optional<bool> m_parentInSystem;
    QSet<FolderId> m_visited;
    // By depth. Each level stays where it is while deeper ones are added: the split's frames and
    // the pending folders point into the levels above.
    std::vector<std::unique_ptr<TLevel>> m_levels;
    size_t m_level = 0;    // the folders Walk is inside
    QString m_nameRoom;    // the room of a file's name, from file to file
    QString m_folderSlash; // the path and slash of the folder whose files are being taken
    std::vector<std::pair<quint64, kvn::fs::FileSystemFacts>> m_devices; // asked so far
    // The folders the walk is inside and the sub-folders each has left, while no helper reads
    // ahead: the helpers start with these when they start below the top.
    struct TPendingFolders
    {
        kvn::fs::DirHandle* dir;
        quint64 device;
        const QVector<kvn::fs::RawDirEntry>* entries;
        const std::vector<std::pair<qsizetype, bool>>* folders; // entry, reached through a link
        size_t next;                                            // the first not entered yet
    };
    std::vector<TPendingFolders> m_pending;
    std::unique_ptr<TWalkPrefetch> m_prefetch; // with more than one scan thread, once it pays
    int m_helpersAllowed = 0;                  // scan threads besides the walk's own
    // The folders the walk read itself since it last looked at its waits, their files, and its
    // waits then.
    int m_probeFolders = 0;
    int m_foldersWalked = 0; // read by the walk itself while no helper reads ahead
    qint64 m_probeFiles = 0;
    qint64 m_probeWaits = -1;
    std::unique_ptr<TWalkSplit> m_ownSplit; // the walk's own walker: its helpers
    TWalkSplit* m_split = nullptr;          // the split this walker takes part in
    int m_slot = 0;                         // its place there
    bool m_splitAllowed = false;            // helpers may start
    int m_sharedDepth = 0;                  // folders shallower than this may give sub-folders away
    TWalkSegment* m_segment = nullptr;      // a helper's walker: where its finds go
    int m_depth = 0;                        // folders below the include folder being walked
    int m_maxDepthHeld = 0; // deeper than this, the folders above are closed while the walk is below
};

// The walk stage: every include folder in turn (folders inside another include folder merge into it
// when sub-folders are walked), stopping when cancel is set. Returns the number of files listed;
// unread, when given, receives what could not be read.
qint64 WalkFolders(const QStringList& includeFolders, const TWalkOptions& options, TFileItemList& output,
                   const std::atomic<bool>* cancel = nullptr, IScanProgressSink* progress = nullptr,
                   TWalkUnread* unread = nullptr);
