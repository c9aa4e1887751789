#include "engine/scan/kvnScanEngineWalk.h"

#include "core/kvnFolderAnchors.h"
#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnSpecialFolders.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnWalkPrefetch.h"
#include "platform/DirWalk.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/Processes.h"

#include <algorithm>

using kvn::fs::DirHandle;
using kvn::fs::FileKind;
using kvn::fs::Follow;
using kvn::fs::RawDirEntry;

namespace {

// The reason texts are translated right before they are written.
QString bracketed(const char* reason)
{
    return QLatin1Char('[') + Translate(QLatin1String(reason)) + QLatin1Char(']');
}

QString errorData(const QString& message)
{
    return QLatin1Char('[') + Translate(QLatin1String(KvnSkipReason::Error)) + QLatin1Char(' ') + message +
           QLatin1Char(']');
}

QString walkWithSlash(const QString& path)
{
    return IncludeTrailingChar(path);
}

// walkWithSlash written into `out`, keeping its room: the walk does this for every folder.
void setWalkWithSlash(QString& out, const QString& path)
{
    out.truncate(0);
    out.append(path);
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        out.append(QLatin1Char('/'));
}

// A folder of a trash, or a folder inside one.
bool inTrash(const QString& path)
{
    for (QString p = path; !p.isEmpty() && p != QLatin1String("/"); p = kvn::fs::parentPath(p)) {
        if (TKvnSpecialFolders::IsRecyclerFolder(p))
            return true;
    }
    return false;
}

} // namespace

TWalkOptions WalkOptionsFor(const TScanEngine& engine)
{
    TWalkOptions o;
    o.scanOptions = engine.fScanOptions;
    o.includeMasks = engine.IncludeFileMaskList();
    o.excludeMasks = engine.ExcludeFileMaskList();
    o.excludePaths = engine.ExcludeFilePaths();
    o.masterPaths = engine.MasterFilePaths();
    o.masterMode = Settings.IsMasterMode();
    o.fileSizeMin = engine.FileSizeMin;
    o.fileSizeMax = engine.FileSizeMax;
    o.logEvents = Settings.LogEvents;
    o.log = LogEngineFileEvent;
    o.folderAllowed = [](const QString& folder) { return Settings.CheckExclusionFolder(folder, true); };
    o.folderAllowedExclusions = Settings.PermanentExclusions;
    o.folderAllowedByExclusions = true;
    o.tempFolders = TKvnSpecialFolders::GetTempDirectories();
    return o;
}

namespace {

TFileFilterOptions filterFor(const TWalkOptions& options)
{
    TFileFilterOptions filter;
    filter.options = options.scanOptions;
    filter.includeMasks = TFileMaskList(options.includeMasks);
    filter.excludeMasks = TFileMaskList(options.excludeMasks);
    filter.sizeMin = options.fileSizeMin;
    filter.sizeMax = options.fileSizeMax;
    return filter;
}

// The folders a walk holds open along its path at most: an eighth of the open-file limit, shared
// by all its walkers.
int foldersHeldAtMost()
{
    return int(std::clamp<qint64>(kvn::fs::openFileLimit() / 8, 8, 512));
}

} // namespace

TFolderWalker::TFolderWalker(const TWalkOptions& options, TFileItemList& output,
                             const std::atomic<bool>* cancel, IScanProgressSink* progress)
    : m_options(options), m_filter(filterFor(options)), m_output(&output), m_cancel(cancel),
      m_progress(progress), m_maxDepthHeld(foldersHeldAtMost())
{}

TFolderWalker::TFolderWalker(const TWalkOptions& options, TWalkSplit& split, int slot, int maxDepthHeld,
                             const std::atomic<bool>* cancel)
    : m_options(options), m_filter(filterFor(options)), m_output(nullptr), m_cancel(cancel),
      m_progress(nullptr), m_split(&split), m_slot(slot), m_sharedDepth(maxDepthHeld),
      m_maxDepthHeld(maxDepthHeld)
{}

TFolderWalker::~TFolderWalker() = default;

bool TWalkLog::Wants(TKvnLogEvent event) const
{
    return m_options.log && m_options.logEvents.contains(event);
}

void TWalkLog::Event(TKvnLogEvent event, const QString& folderSlash, const QString& name,
                     const QString& data, bool always) const
{
    Write(event, folderSlash, name, data, always, 0);
}

void TWalkLog::Write(TKvnLogEvent event, const QString& folderSlash, const QString& name,
                     const QString& data, bool always, quint8 unread) const
{
    const bool wanted = m_options.log && (always || m_options.logEvents.contains(event));
    if (m_buffer) {
        // What could not be read is counted when the line is written, even with no log.
        if (wanted || unread) {
            m_buffer->lines.push_back({event, unread, folderSlash, name, data});
            m_buffer->Mark(TWalkSegment::TStep::Line, quint32(m_buffer->lines.size() - 1));
        }
        return;
    }
    if (unread == 1)
        ++m_unread.files;
    else if (unread == 2)
        ++m_unread.folders;
    if (wanted)
        m_options.log(event, folderSlash, name, data);
}

void TWalkLog::Replay(const TWalkSegment& segment, quint32 line) const
{
    const TWalkSegment::TLine& l = segment.lines[line];
    Write(l.event, l.folderSlash, l.name, l.data, true, l.unread);
}

void TWalkLog::FolderSkipped(const QString& folder, const char* reason) const
{
    if (Wants(leFolderSkipped))
        Event(leFolderSkipped, walkWithSlash(folder), QString(), bracketed(reason));
}

void TWalkLog::FolderError(const QString& folder, const QString& message) const
{
    // The files of the folder are missing from the result without any other trace.
    Write(leFolderSkipped, walkWithSlash(folder), QString(), errorData(message), true, 2);
}

void TWalkLog::FileSkipped(const QString& folderSlash, const QString& name, const char* reason) const
{
    if (Wants(leFileSkipped))
        Event(leFileSkipped, folderSlash, name,
              reason == KvnSkipReason::SystemCritical ? QString::fromLatin1(reason) : bracketed(reason));
}

void TWalkLog::FileError(const QString& folderSlash, const QString& name, const QString& message) const
{
    Write(leFileSkipped, folderSlash, name, errorData(message), true, 1);
}

void TWalkLog::FileTaken(const QString& folderSlash, const QString& name) const
{
    Event(leFileFound, folderSlash, name, QString());
}

void TWalkLog::FolderDone(const QString& folder) const
{
    if (Wants(leFolderScanned))
        Event(leFolderScanned, walkWithSlash(folder), QString(), QString());
}

void TWalkLog::ContainerNotRead(const QString& folder) const
{
    Event(leInfo, walkWithSlash(folder), QStringLiteral("*.*"), bracketed(KvnSkipReason::Container), true);
}

std::shared_ptr<const TFolderAnchors> FolderAnchorsFor(const TWalkOptions& options)
{
    if (options.folderAllowed && !options.folderAllowedByExclusions)
        return nullptr;
    auto anchors = std::make_shared<TFolderAnchors>();
    anchors->Reset(options.excludePaths + options.folderAllowedExclusions + options.tempFolders);
    return anchors;
}

const char* LocalFolderSkipReason(const TWalkOptions& options, const QString& path, bool isLink,
                                  bool topLevel, bool& silent, bool knownFolder)
{
    const TKvnScanOptions& o = options.scanOptions;
    silent = false;
    // The tests by place (exclusions, protected and pseudo file-system folders, the temporary
    // folder) answer for a folder below no anchor what they answered for its parent, which the
    // walk came through: only the tests by its own name and kind are left.
    const bool byPlace =
        topLevel || !knownFolder || !options.anchors || options.anchors->NeedsOwnVerdict(path);
    if (byPlace) {
        if (IsExcludedFolder(options.excludePaths, path))
            return KvnSkipReason::ExcludePaths;
        if (options.folderAllowed && !options.folderAllowed(path))
            return KvnSkipReason::ExcludePaths;
        quint16 code = 0;
        if (TKvnSpecialFolders::CheckSpecialPathName(path, o, code, knownFolder)) {
            if (code == TKvnSpecialFolders::kReasonSystem)
                return KvnSkipReason::ProtectFolders;
            if (code == TKvnSpecialFolders::kReasonHidden)
                return KvnSkipReason::IncludeHidden;
            silent = true;
            return KvnSkipReason::ProtectFolders;
        }
    } else if (!o.contains(soIncludeHidden) && IsHiddenPath(path)) {
        // What the special-path test says of a hidden folder in a place it lets pass.
        return KvnSkipReason::IncludeHidden;
    }
    if (o.contains(soSkipNtfsJunction) && isLink)
        return KvnSkipReason::Junction;
    if (byPlace && o.contains(soSkipTemp)) {
        for (const QString& temp : options.tempFolders) {
            if (!temp.isEmpty() && IsFolderOrBelow(path, temp))
                return KvnSkipReason::Temporary;
        }
    }
    // Below the top level the walk never got here through a trash folder, so only the folder
    // itself needs the test.
    if (o.contains(soSkipRecycler) &&
        (topLevel ? inTrash(path) : TKvnSpecialFolders::IsRecyclerFolder(path)))
        return KvnSkipReason::Recycler;
    if (!o.contains(soIncludeHidden) && IsHiddenPath(path))
        return KvnSkipReason::IncludeHidden;
    return nullptr;
}

bool IsInMasterFolder(const TWalkOptions& options, const QString& path)
{
    if (!options.masterMode)
        return false;
    for (const QString& master : options.masterPaths) {
        if (IsFolderOrBelow(path, master))
            return true;
    }
    return false;
}

void TFolderWalker::ScanDirectory(const QString& APath, bool AScanSubdirs, bool AExcludeContainer)
{
    if (Cancelled())
        return;
    const QString path = kvn::fs::normalizeSeparators(APath);
    auto st = kvn::fs::statPath(path, Follow::Yes);
    if (!st || !st->isDirectory())
        return;
    bool silent = false;
    if (const char* reason = LocalFolderSkipReason(m_options, path, IsJunction(path), true, silent, true)) {
        if (!silent)
            m_log.FolderSkipped(path, reason);
        return;
    }
    auto dir = DirHandle::open(path);
    if (!dir) {
        m_log.FolderError(path, dir.error().message);
        return;
    }
    if (AScanSubdirs && !m_prefetch) {
        m_helpersAllowed = ScanThreadCount() - 1;
        PrepareSplit();
    }
    // The waits are counted from before the include folder is opened and listed.
    if (m_helpersAllowed > 0 && !m_prefetch && m_probeWaits < 0)
        m_probeWaits = kvn::proc::threadWaits();
    // The include folder is read here; its sub-folders are offered to the helpers as they are found.
    if (m_prefetch)
        m_prefetch->Take(path);
    Walk(*dir, AScanSubdirs, AExcludeContainer, 0, nullptr);
}

void TFolderWalker::PrepareSplit()
{
    // The music-tag mode's reader runs on the walk's thread only.
    if (m_split || m_helpersAllowed <= 0 || m_options.readTags)
        return;
    // Each walker holds its share of the folders the walk may hold open, four at least: below
    // that depth it keeps its path's first perWalker folders, the one it is in and, for a moment,
    // the one it opens before closing its parent.
    const int held = foldersHeldAtMost();
    // Each helper more costs every walker CPU (the descriptor table's lock, items and folder
    // entries that move between cores) for less and less wall time. Sub-trees from the cache, a
    // tree of documents, 10k and a copy of a system's shared data: four helpers against seven
    // took a tenth to a quarter less of the walk's CPU, the scans' wall time 0.93 to 1.15 times;
    // one helper took the scans 1.4 to 1.5 times the wall time.
    constexpr int kSplitHelpers = 4;
    const int helpers = std::min({m_helpersAllowed, kSplitHelpers, held / 4 - 2});
    if (helpers <= 0)
        return;
    // The walk's own thread walks twice: in order, and sub-trees while it waits for a helper.
    const int perWalker = std::max(2, held / (helpers + 2) - 2);
    m_ownSplit = std::make_unique<TWalkSplit>(helpers, m_options.pool, m_cancel);
    m_split = m_ownSplit.get();
    m_sharedDepth = perWalker;
    m_split->SetRunner([this, perWalker](int slot) {
        auto walker = std::make_shared<TFolderWalker>(m_options, *m_split, slot, perWalker, m_cancel);
        return TWalkSplit::TRunner([walker](int, TWalkSplit::TClaim& claim) { walker->WalkClaim(claim); });
    });
}

void TFolderWalker::ConsiderReadingAhead(qsizetype files)
{
    // Looked at every 16 folders: one system call per 16 folders is lost in the noise of the walk.
    // The first 16 folders are looked at one by one, so that a cold disk shows at the top, where
    // the most folders wait.
    constexpr int kProbeFolders = 16;
    // Handing a folder over costs about what listing it and asking the facts of a file or two
    // costs, so a helper gains where a folder holds eight files or more on average...
    constexpr qint64 kFilesPerFolder = 8;
    // ... or where the walk stopped for the disk at one folder in four: the helpers then read
    // folders while the walk waits.
    constexpr int kFoldersPerWait = 4;
    // The helpers that read ahead of a walk the disk does not hold up.
    constexpr int kCachedReadAheadHelpers = 3;
    m_probeFiles += files;
    ++m_probeFolders;
    const bool early = ++m_foldersWalked <= kProbeFolders;
    const bool manyFiles = m_probeFiles >= kFilesPerFolder * kProbeFolders;
    if (!early && !manyFiles && m_probeFolders < kProbeFolders)
        return;
    const qint64 waits = kvn::proc::threadWaits();
    const bool diskWaits = m_probeWaits >= 0 && waits >= 0 &&
                           waits - m_probeWaits >= std::max(1, m_probeFolders / kFoldersPerWait);
    const bool pays = manyFiles || diskWaits;
    if (m_probeFolders >= kProbeFolders) {
        m_probeFolders = 0;
        m_probeFiles = 0;
        m_probeWaits = waits;
    }
    if (!pays) {
        // Folders of few files, read without waiting: the walk is shared by sub-trees instead,
        // which pays a hand-over once per sub-tree, not per folder.
        if (m_split && m_foldersWalked >= kProbeFolders) {
            // Sixteen folders in, the walk is no deeper than its share yet.
            m_maxDepthHeld = m_sharedDepth;
            m_splitAllowed = true;
            m_pending.clear();
            m_split->Allow();
        }
        return;
    }
    // Where the disk makes the walk wait, every helper allowed reads while others wait. From the
    // cache, the walk itself takes what three helpers read as fast as they read it: more of them
    // only woke and slept in turn, and took a quarter more of the walk's CPU for a longer walk
    // (C: 2.5 s of CPU and 0.86 s on seven helpers, 2.0 s and 0.61 s on three).
    const int helpers = diskWaits ? m_helpersAllowed : std::min(m_helpersAllowed, kCachedReadAheadHelpers);
    m_prefetch = std::make_unique<TWalkPrefetch>(helpers, m_options, m_cancel);
    // The sub-folders the walk has still to enter, at every level above: the outermost first, so
    // that the innermost, which the walk enters first, are read first.
    for (const TPendingFolders& f : m_pending)
        OfferToHelpers(*f.dir, f.device, *f.entries, *f.folders, f.next);
    m_pending.clear();
}

void TFolderWalker::OfferToHelpers(DirHandle& dir, quint64 device, const QVector<RawDirEntry>& entries,
                                   const std::vector<std::pair<qsizetype, bool>>& folders, size_t from)
{
    std::vector<TWalkPrefetch::TOffer> children;
    for (size_t k = from; k < folders.size(); ++k) {
        const auto& [i, isLink] = folders[k];
        if (isLink)
            continue;
        const QString path = kvn::fs::joinPathOfBytes(dir.path(), entries[i].name);
        children.push_back({path, m_prefetch->OpenAhead(dir, entries[i].name), device, entries[i].inode});
    }
    m_prefetch->Offer(std::move(children));
}

kvn::fs::FileSystemFacts TFolderWalker::FactsOf(quint64 device, const DirHandle& dir)
{
    for (const auto& [known, facts] : m_devices)
        if (known == device)
            return facts;
    m_devices.emplace_back(device, dir.fileSystemFacts());
    return m_devices.back().second;
}

bool TFolderWalker::SkipFolder(const QString& path, bool isLink) const
{
    bool silent = false;
    const char* reason = LocalFolderSkipReason(m_options, path, isLink, false, silent, true);
    if (reason && !silent)
        m_log.FolderSkipped(path, reason);
    return reason != nullptr;
}

bool TFolderWalker::EnterChild(DirHandle& parent, const RawDirEntry& entry, bool isLink, quint64 parentDevice)
{
    const QByteArray& name = entry.name;
    if (Cancelled())
        return true;
    const QString path = kvn::fs::joinPathOfBytes(parent.path(), name);
    // Taken first, whatever the walk does with the folder, so that nothing read ahead waits for good.
    std::optional<TWalkPrefetch::TFolder> ahead = m_prefetch ? m_prefetch->Take(path) : std::nullopt;
    if (SkipFolder(path, isLink))
        return true;
    std::optional<DirHandle> opened;
    if (!ahead) {
        auto child = parent.openChild(name, isLink ? Follow::Yes : Follow::No, path);
        if (!child) {
            m_log.FolderError(path, child.error().message);
            return true;
        }
        opened = std::move(*child);
    }
    // Below a certain depth the folders above give their descriptors back while the walk is
    // below them, so that no depth runs out of the open-file limit.
    const bool park = m_depth >= m_maxDepthHeld && parent.park().ok();
    ++m_depth;
    // A folder opened ahead through this parent but not read yet is known by its listed inode
    // as one the walk opens itself.
    const quint64 listedInode = isLink ? 0 : entry.inode;
    if (ahead)
        Walk(ahead->dir, true, false, parentDevice, ahead->read ? &*ahead : nullptr, listedInode);
    else
        Walk(*opened, true, false, parentDevice, nullptr, listedInode);
    --m_depth;
    ahead.reset();
    opened.reset();
    if (park) {
        if (auto back = parent.reopen(); !back) {
            m_log.FolderError(parent.path(), back.error().message);
            return false;
        }
    }
    return true;
}

void TFolderWalker::Walk(DirHandle& dir, bool subdirs, bool excludeContainer, quint64 parentDevice,
                         TWalkAheadFolder* ahead, quint64 listedInode)
{
    using TStep = TWalkSegment::TStep;
    // Handed down by the folder the walk came from, for this folder only.
    const std::optional<bool> parentInSystem = std::exchange(m_parentInSystem, std::nullopt);
    if (Cancelled())
        return;
    const QString& path = dir.path();
    // Whether the folder holds system files: its parent's answer where no anchor lies between them.
    const bool inSystem = m_filter.options.contains(soProtectSystem) &&
                          (parentInSystem && m_options.anchors && !m_options.anchors->NeedsOwnVerdict(path)
                               ? *parentInSystem
                               : IsSystemFilePath(path));
    // What was read ahead came through this very handle: its facts stand, pseudo file systems
    // were left out then.
    quint64 device = ahead ? ahead->device : 0;
    quint64 inode = ahead ? ahead->inode : 0;
    if (!ahead && listedInode != 0 && parentDevice != 0 && dir.onParentMount() &&
        FactsOf(parentDevice, dir).listingInodes) {
        device = parentDevice;
        inode = listedInode;
    } else if (!ahead) {
        auto st = dir.stat();
        if (!st) {
            m_log.FolderError(path, st.error().message);
            return;
        }
        device = st->device;
        inode = st->inode;
    }
    const bool first = Visit(FolderId{device, inode});
    if (m_segment) {
        // A helper knows only the folders it met itself; the walk in order decides the rest.
        m_segment->folders.push_back({path, device, inode, parentDevice});
        m_segment->Mark(first ? TStep::Enter : TStep::Again, quint32(m_segment->folders.size() - 1));
    }
    if (!first)
        return;
    struct TLeave
    {
        TWalkSegment* segment;
        const qint64& total;
        qint64 from; // where the count stood when the folder's own files came
        ~TLeave()
        {
            if (segment)
                segment->Mark(TStep::Leave, quint32(total - from));
        }
    } leave{m_segment, m_totalFiles, m_totalFiles};
    kvn::fs::FileSystemFacts facts;
    if (!ahead) {
        facts = FactsOf(device, dir);
        // A pseudo file system can only start where the device changes.
        if (device != parentDevice && facts.pseudo) {
            m_log.FolderSkipped(path, KvnSkipReason::ProtectFolders);
            return;
        }
    }
    if (m_segment)
        m_segment->Mark(TStep::Listed);
    else if (m_progress)
        m_progress->FolderEntered(path, m_totalFiles);
    if (m_levels.size() <= m_level)
        m_levels.push_back(std::make_unique<TLevel>());
    TLevel& level = *m_levels[m_level];
    struct TInside
    {
        size_t& level;
        ~TInside() { --level; }
    } inside{++m_level};
    kvn::fs::DirListing& listing = level.listing;
    if (ahead) {
        listing = std::move(ahead->listing);
    } else if (auto listed = dir.listInto(listing, facts); !listed) {
        m_log.FolderError(path, listed.error().message);
        return;
    }
    QVector<RawDirEntry>& entries = listing.entries;

    // Sub-folders first. Entries that turn out to be folders are marked so the file pass skips them.
    std::vector<std::pair<qsizetype, bool>>& folders = level.folders;
    folders.clear();
    // What a link to anything but a folder leads to, asked here once for the file pass.
    auto& linkTargets = level.linkTargets;
    linkTargets.clear();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A folder of many entries whose kinds must be asked one by one: a stop is heard within it.
        if ((i & 1023) == 1023 && Cancelled())
            return;
        RawDirEntry& entry = entries[i];
        if (entry.kind == FileKind::Unknown) {
            auto es = dir.statChild(entry.name, Follow::No);
            entry.kind = es ? es->stat.kind : FileKind::Unknown;
        }
        bool isFolder = entry.kind == FileKind::Directory;
        const bool isLink = entry.kind == FileKind::SymLink;
        if (isLink) {
            auto target = dir.statChild(entry.name, Follow::Yes);
            isFolder = target && target->stat.isDirectory();
            if (!isFolder)
                linkTargets.emplace_back(i, std::move(target));
        }
        if (isFolder)
            folders.emplace_back(i, isLink);
    }
    if (subdirs && !ahead && !m_prefetch && !m_splitAllowed && m_helpersAllowed > 0)
        ConsiderReadingAhead(entries.size() - qsizetype(folders.size()));
    // Read by the walk itself: the helpers go on below it.
    if (subdirs && m_prefetch && !ahead)
        OfferToHelpers(dir, device, entries, folders, 0);
    // Until helpers read ahead, the walk keeps note of the sub-folders it has yet to enter.
    const size_t frame = m_pending.size();
    if (subdirs && !m_prefetch && !m_splitAllowed && m_helpersAllowed > 0)
        m_pending.push_back(TPendingFolders{&dir, device, &entries, &folders, 0});
    // Other walkers may take sub-folders from here while this folder stays open: never from a
    // folder that is closed while the walk is below it.
    const bool shared = subdirs && m_split && !folders.empty() && m_depth < m_sharedDepth;
    if (shared)
        m_split->Push(m_slot, dir, device, entries, folders);
    bool reopened = true;
    for (size_t k = 0; k < folders.size() && subdirs; ++k) {
        if (std::shared_ptr<TWalkSegment> taken = shared ? m_split->Next(m_slot, k) : nullptr) {
            // Another walker took this sub-folder: what it found goes here.
            if (m_segment) {
                m_segment->parts.push_back(std::move(taken));
                m_segment->Mark(TStep::Part, quint32(m_segment->parts.size() - 1));
            } else {
                Stitch(*taken);
                m_split->Recycle(std::move(taken));
            }
            continue;
        }
        if (m_pending.size() > frame)
            m_pending[frame].next = k + 1;
        const auto& [i, isLink] = folders[k];
        m_parentInSystem = inSystem;
        if (!EnterChild(dir, entries[i], isLink, device)) {
            reopened = false; // the folder could not be opened again after its sub-folder
            break;
        }
    }
    m_parentInSystem.reset();
    m_pending.resize(std::min(m_pending.size(), frame));
    if (shared)
        m_split->Pop(m_slot);
    if (!reopened)
        return;
    for (const auto& [i, isLink] : folders)
        entries[i].kind = FileKind::Directory;

    m_scanningMaster = IsInMasterFolder(m_options, path);
    m_inSystemFolder = inSystem;
    // Written into the room the last folder's left: the files of one folder are taken at a time.
    const QString& folderSlash = m_folderSlash;
    setWalkWithSlash(m_folderSlash, path);
    if (excludeContainer) {
        m_log.ContainerNotRead(path);
    } else {
        // A helper's folders get their ids when the walk in order comes to them, so that the ids
        // are given out in the same order whatever the threads.
        TFolderId folderId = 0;
        leave.from = m_totalFiles;
        if (m_segment)
            m_segment->Mark(TStep::Files);
        else
            folderId = TFolderTable::Instance().Intern(path);
        auto link = linkTargets.cbegin();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (Cancelled())
                return;
            if (entries[i].kind == FileKind::Directory)
                continue;
            const kvn::Result<kvn::fs::EntryStat>* known = nullptr;
            if (link != linkTargets.cend() && link->first == i)
                known = &(link++)->second;
            else if (ahead && ahead->stats[size_t(i)])
                known = &*ahead->stats[size_t(i)];
            AddFoundFile(dir, folderId, folderSlash, entries[i], known);
        }
    }
    m_log.FolderDone(path);
}

bool TFolderWalker::AddFoundFile(const DirHandle& dir, TFolderId folderId, const QString& folderSlash,
                                 const RawDirEntry& entry, const kvn::Result<kvn::fs::EntryStat>* known)
{
    // Pipes, sockets and devices are not files a user keeps, and reading a pipe would block.
    if (entry.kind != FileKind::Regular && entry.kind != FileKind::SymLink)
        return false;
    ++m_totalFiles;
    if (Cancelled())
        return false;
    TFileFacts facts;
    // The name is decoded into the room the last file's left, and leaves its own for the next.
    struct TRoomBack
    {
        QString& name;
        QString& room;
        ~TRoomBack() { room.swap(name); }
    } roomBack{facts.name, m_nameRoom};
    facts.name.swap(m_nameRoom);
    facts.name.truncate(0);
    kvn::platform::appendDecodedFileName(facts.name, entry.name.constData(), entry.name.size());
    facts.systemFolder = m_inSystemFolder;
    qint64 modifiedNs = 0;
    kvn::fs::FileStat found; // a plain file's own record; a link's stays empty
    if (entry.kind == FileKind::SymLink) {
        facts.symbolicLink = true;
        const auto target = known ? *known : dir.statChild(entry.name, Follow::Yes);
        if (target)
            facts.size = target->stat.size;
    } else {
        auto es = known ? *known : dir.statChild(entry.name, Follow::No);
        if (!es) {
            m_log.FileError(folderSlash, facts.name, es.error().message);
            return false;
        }
        if (!es->stat.isRegular())
            return false;
        facts.size = es->stat.size;
        facts.linkCount = es->stat.linkCount;
        facts.compressed = es->compressed;
        modifiedNs = es->stat.modifiedNs;
        found = es->stat;
    }
    if (const char* reason = FileSkipReason(m_filter, facts)) {
        m_log.FileSkipped(folderSlash, facts.name, reason);
        return false;
    }
    std::unique_ptr<TMusicTagsInfo> tags;
    if (m_options.readTags) {
        tags = std::make_unique<TMusicTagsInfo>();
        if (!m_options.readTags(folderSlash + facts.name, *tags)) {
            m_log.FileSkipped(folderSlash, facts.name, KvnSkipReason::AudioTagsEmpty);
            return false;
        }
    }
    if (m_segment) {
        m_segment->AddFile(facts.name,
                           {0, 0, facts.size, modifiedNs, found.device, found.inode, found.changedNs,
                            TScanEngine::DetectCategory(facts.name), m_scanningMaster});
    } else {
        auto item =
            MakeItem(folderId, facts.name, TScanEngine::DetectCategory(facts.name), facts.size, modifiedNs);
        SetIdentity(*item, found);
        if (tags)
            item->Extra().MusicTags = std::move(tags);
        m_output->Append(std::move(item));
    }
    m_log.FileTaken(folderSlash, facts.name);
    return true;
}

std::unique_ptr<TFileItem> TFolderWalker::MakeItem(TFolderId folder, QStringView name,
                                                   TFilterCategory category, qint64 size,
                                                   qint64 modifiedNs) const
{
    auto item = std::make_unique<TFileItem>();
    item->PathId = folder;
    item->Name = name;
    item->Size = size;
    item->Modified = modifiedNs;
    item->Master = m_scanningMaster;
    item->Category = category;
    return item;
}

void TFolderWalker::SetIdentity(TFileItem& item, const kvn::fs::FileStat& st)
{
    item.SetDevice(st.device);
    item.Inode = st.inode;
    item.Changed = st.changedNs;
}

bool TFolderWalker::AddCustomFile(const QString& AFileName)
{
    const QString path = kvn::fs::normalizeSeparators(AFileName);
    const QString folder = kvn::fs::parentPath(path);
    const QString name = kvn::fs::baseName(path);
    auto st = kvn::fs::statPath(path, Follow::Yes);
    if (!st || !st->isRegular()) {
        m_log.FileSkipped(walkWithSlash(folder), name, KvnSkipReason::CustomFilter);
        return false;
    }
    m_scanningMaster = false;
    auto item = MakeItem(TFolderTable::Instance().Intern(folder), name, TScanEngine::DetectCategory(name),
                         st->size, st->modifiedNs);
    SetIdentity(*item, *st);
    m_output->Append(std::move(item));
    m_log.FileTaken(walkWithSlash(folder), name);
    return true;
}

qint64 WalkFolders(const QStringList& includeFolders, const TWalkOptions& givenOptions,
                   TFileItemList& output, const std::atomic<bool>* cancel, IScanProgressSink* progress,
                   TWalkUnread* unread)
{
    TWalkOptions options = givenOptions;
    if (!options.anchors)
        options.anchors = FolderAnchorsFor(options);
    const bool subdirs = options.scanOptions.contains(soScanSubdirs);
    const bool excludeContainer = options.scanOptions.contains(soExcludeContainer);
    TFolderWalker walker(options, output, cancel, progress);
    for (const QString& folder : MinimizeFolderList(includeFolders, !subdirs)) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            break;
        walker.ScanDirectory(folder, subdirs, excludeContainer);
    }
    if (unread)
        *unread = walker.Unread();
    return walker.TotalFiles();
}
