/*
 * Takes the folders and files a scanner plug-in hands out, puts them through skip tests and
 * appends what passes to the caller's item list. The plug-in is prepared first, then the include
 * folders are turned into roots, and each root is walked recursively: a folder is judged, its
 * sub-folders are walked, then its own files are added. One walker serves all roots of a scan, so
 * the visited paths, the file count and the last folder id carry over from root to root. Roots are
 * registered before the first walk, and the progress closure set during preparation is taken back
 * at the end.
 */
#include "engine/scan/kvnScanEngineWalkVirtual.h"

#include "core/kvnFolderAnchors.h"
#include "core/kvnPaths.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

namespace {

constexpr quint8 kModeITunes = 7;
constexpr quint8 kModeGoogleDrive = 9;
constexpr quint8 kModeEmptyFolders = 14;

// Follows links, so a link to a folder counts as one. A path that cannot be read counts as not
// local, the same as an empty one.
bool isLocalFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

// A name the file system could hold: no separator, no NUL.
bool isValidFileName(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

// The output list, the cancel flag and the progress sink are held by reference or pointer and must
// outlive the walker; the options are copied. The plug-in is moved into m_plugin, so the body must
// ask that member and not the emptied parameter.
TVirtualFolderWalker::TVirtualFolderWalker(IScannerPluginRef plugin, quint8 mode, const TWalkOptions& options,
                                           TFileItemList& output, const std::atomic<bool>* cancel,
                                           IScanProgressSink* progress)
    : m_plugin(std::move(plugin)), m_mode(mode), m_options(options), m_includeMasks(options.includeMasks),
      m_excludeMasks(options.excludeMasks), m_output(output), m_cancel(cancel), m_progress(progress)
{
    // What the plug-in supports is asked once here. With no plug-in the flags stay false and the
    // walk methods return at once.
    if (m_plugin) {
        m_pluginProgress = Supports<IScannerProgress>(static_cast<IKvnInterface*>(m_plugin.get()));
        m_virtualItems = m_plugin->SupportsVirtualFiles();
        m_folderTree = Supports<IVirtualFolderTree>(static_cast<IKvnInterface*>(m_plugin.get())) != nullptr;
    }
}

// Call this before the first root is walked. Without it, or for a plug-in with no folder tree, the
// list stays empty and every root is walked with the record of visited paths.
void TVirtualFolderWalker::SetRoots(const QList<IVirtualFolderRef>& roots)
{
    m_loneRoots.clear();
    if (!m_folderTree)
        return;
    QStringList paths;
    for (const IVirtualFolderRef& root : roots)
        if (root)
            paths << root->DisplayPath();
    // Below a tree's folder every display path starts with the folder's own: two roots can share a
    // folder only when one's path starts with the other's (the same root named twice included).
    for (qsizetype i = 0; i < paths.size(); ++i) {
        bool nests = false;
        // The comparison is plain text, so "/a" and "/ab" count as nested though neither holds the
        // other. That errs on the harmless side: such roots merely keep the record of visited
        // paths.
        for (qsizetype j = 0; j < paths.size() && !nests; ++j)
            nests = j != i && (paths[i].startsWith(paths[j]) || paths[j].startsWith(paths[i]));
        if (!nests)
            m_loneRoots << paths[i];
    }
}

QString TVirtualFolderWalker::LocalFolder(const IVirtualFolderRef& folder) const
{
    auto path = m_plugin->GetFolderPath(folder);
    return path && isLocalFolder(*path) ? IncludeTrailingChar(*path) : QString();
}

// The depth is raised before a folder is judged, so a root is seen here at depth 1 and its direct
// sub-folders at 2. Without anchors every folder is tested itself.
bool TVirtualFolderWalker::ByPlace(const QString& shown) const
{
    // Below a root, the folders of a tree are named inside the folder the walk came through.
    if (!m_folderTree || m_depth <= 1 || !m_options.anchors)
        return true;
    QStringView folder(shown);
    // The anchors are asked without the trailing separator; the size test keeps a lone "/" from
    // becoming empty.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return m_options.anchors->NeedsOwnVerdict(folder);
}

// Returns the first reason that applies, or null when the folder is to be walked. With silent set,
// the caller skips the folder without a log line.
const char* TVirtualFolderWalker::FolderSkipReason(const IVirtualFolderRef& folder, const QString& local,
                                                   const QString& shown, bool& silent) const
{
    silent = false;
    if (!local.isEmpty()) {
        const QString path = ExcludeTrailingChar(local);
        if (const char* reason = LocalFolderSkipReason(m_options, path, IsJunction(path), true, silent))
            return reason;
    } else if (!shown.isEmpty() && ByPlace(shown)) {
        if (IsExcludedFolder(m_options.excludePaths, shown)
            || (m_options.folderAllowed && !m_options.folderAllowed(shown)))
            return KvnSkipReason::ExcludePaths;
    }
    // Asked of the plug-in for local and virtual folders alike, once the path tests have let the
    // folder through.
    if (m_options.scanOptions.contains(soSkipRecycler) && m_plugin->IsFolderInTrash(folder))
        return KvnSkipReason::Recycler;
    return nullptr;
}

void TVirtualFolderWalker::ScanVirtualDirectory(const IVirtualFolderRef& AFolder, bool AScanSubdirs,
                                                bool AExcludeContainer)
{
    if (Cancelled() || !m_plugin || !AFolder)
        return;
    if (m_mode == kModeGoogleDrive && m_progress)
        m_progress->PhaseChanged(esScanningCloud);
    if (!m_plugin->FolderExists(AFolder))
        return;
    const QString display = AFolder->DisplayPath();
    if (m_depth == 0)
        m_guarded = !m_loneRoots.contains(display);
    // The folder's path is hashed once, and only where a folder may come twice: an empty-folder
    // scan of 100,000 folders spent a tenth of its own time hashing paths here.
    if (m_guarded) {
        // A size unchanged by the insert means the path was already there, which saves a separate
        // lookup.
        const qsizetype visited = m_visited.size();
        m_visited.insert(display);
        if (m_visited.size() == visited)
            return;
    }
    // Lowers the depth again on every way out, the early returns included. Were it left raised,
    // the next root would not be seen at depth 0 and would keep the previous root's m_guarded.
    struct TDepth
    {
        int& depth;
        explicit TDepth(int& d) : depth(++d) {}
        ~TDepth() { --depth; }
    } depth(m_depth);
    if (m_pluginProgress)
        m_pluginProgress->FolderProgress(AFolder, esScanning);
    const QString local = LocalFolder(AFolder);
    const QString& shown = local.isEmpty() ? display : local;
    bool silent = false;
    if (const char* reason = FolderSkipReason(AFolder, local, shown, silent)) {
        if (!silent)
            m_log.FolderSkipped(shown, reason);
        return;
    }
    if (!m_pluginProgress && m_progress)
        m_progress->FolderEntered(ExcludeTrailingChar(local), m_totalFiles);
    if (AScanSubdirs) {
        // Sub-folders are walked before this folder's files, so deeper items come first in the
        // output. They get false for AExcludeContainer: only the files directly in the root are
        // left out, not those below it.
        for (const IVirtualFolderRef& sub : m_plugin->GetSubFolders(AFolder))
            ScanVirtualDirectory(sub, true, false);
    }
    // Must come after the sub-folders: each of them sets the same member, and this folder's files
    // would otherwise carry the answer of the last one walked.
    m_scanningMaster = !local.isEmpty() && IsInMasterFolder(m_options, ExcludeTrailingChar(local));
    if (AExcludeContainer) {
        m_log.ContainerNotRead(local);
    } else {
        const TVirtualFileList files = m_plugin->GetFiles(AFolder);
        if (m_mode == kModeGoogleDrive && m_progress)
            m_progress->PhaseChanged(esProcessingCloud);
        // An empty-folder scan lists folders: each counts as one file.
        if (m_mode == kModeEmptyFolders)
            ++m_totalFiles;
        // The folder is asked after once for all the files it just listed, not once a file.
        if (!files.isEmpty() && m_plugin->FolderExists(AFolder)) {
            const TFolderFacts facts{display, local};
            for (const IVirtualFileRef& file : files) {
                // A stop leaves without the FolderDone line, so a folder cut short is not logged
                // as finished.
                if (Cancelled())
                    return;
                if (m_mode == kModeGoogleDrive && m_progress)
                    m_progress->PathChanged(IncludeTrailingChar(display) + file->DisplayName());
                AddFile(facts, file);
            }
        }
    }
    m_log.FolderDone(shown);
}

// The first reason that applies is the one logged, so the order of the tests decides what the user
// reads. Null means the file is taken.
const char* TVirtualFolderWalker::FileSkipReason(const QString& name, const QString& fullPath, qint64 size) const
{
    const TKvnScanOptions& o = m_options.scanOptions;
    // An entry without a name passes every test here, those of size included.
    if (name.isEmpty())
        return nullptr;
    // The iTunes library lists what it lists: its entries are taken whatever the masks say.
    if (Settings.ComparisonMode() != kModeITunes && (!isValidFileName(name) || !m_includeMasks.MatchesAny(name)))
        return KvnSkipReason::IncludeMasks;
    if (m_excludeMasks.MatchesAny(name))
        return KvnSkipReason::ExcludeMasks;
    if (o.contains(soSkipZero) && size == 0)
        return KvnSkipReason::ZeroSized;
    // A limit of 0 means none, and both limits are inclusive: with a minimum of 1024, a file of
    // 1023 bytes is skipped and one of 1024 stays.
    if (m_options.fileSizeMin > 0 && size < m_options.fileSizeMin)
        return KvnSkipReason::MinSize;
    if (m_options.fileSizeMax > 0 && size > m_options.fileSizeMax)
        return KvnSkipReason::MaxSize;
    if (!m_virtualItems) {
        if (o.contains(soSkipNtfsHardLinks) && IsHardLink(fullPath))
            return KvnSkipReason::HardLink;
        if (o.contains(soProtectSystem) && IsSystemFilePath(fullPath))
            return KvnSkipReason::ProtectFiles;
    }
    if (IsBootFileName(name))
        return KvnSkipReason::SystemCritical;
    if (!m_virtualItems) {
        if (o.contains(soSkipTemp) && IsTemporaryFileName(name))
            return KvnSkipReason::Temporary;
        if (!o.contains(soIncludeHidden) && name.startsWith(QLatin1Char('.')))
            return KvnSkipReason::IncludeHidden;
    }
    return nullptr;
}

bool TVirtualFolderWalker::AddFoundVirtualFile(const IVirtualFolderRef& AFolder, const IVirtualFileRef& AFile)
{
    if (Cancelled() || !m_plugin || !AFolder || !m_plugin->FolderExists(AFolder))
        return false;
    // TFolderFacts holds references; both temporaries last until AddFile returns, but would dangle
    // if the facts were kept beyond this statement.
    return AddFile(TFolderFacts{AFolder->DisplayPath(), LocalFolder(AFolder)}, AFile);
}

// True only when an item was appended. The file is counted before the skip tests, so the total
// includes skipped files too.
bool TVirtualFolderWalker::AddFile(const TFolderFacts& folder, const IVirtualFileRef& AFile)
{
    if (Cancelled() || !m_plugin->FileExists(AFile))
        return false;
    if (m_pluginProgress)
        m_pluginProgress->FileProgress(AFile, esProcessing);
    const QString name = m_plugin->GetFileName(AFile);
    const QString shownName = name.isEmpty() ? AFile->DisplayName() : name;
    const QString& display = folder.display;
    const qint64 size = m_plugin->GetFileSize(AFile);
    const QDateTime modified = m_plugin->GetFileModifiedDateTime(AFile);
    QString local = folder.local;
    // A virtual folder may still list files that lie on disk. GetFilePath is taken as the folder
    // holding the file, and is used only if that folder exists.
    if (local.isEmpty()) {
        const QString filePath = m_plugin->GetFilePath(AFile);
        local = isLocalFolder(filePath) ? IncludeTrailingChar(filePath) : QString();
    }
    // Relies on the trailing separator: "/music/" and "a.mp3" give "/music/a.mp3". With no local
    // folder this is the bare name.
    const QString fullPath = local + name;
    const QString& shownFolder = local.isEmpty() ? display : local;
    if (m_mode != kModeEmptyFolders)
        ++m_totalFiles;

    const char* reason = FileSkipReason(name, fullPath, size);
    // Looked up last, so only files that passed the other tests cost this call. The link itself is
    // examined, not its target, and a failed lookup does not skip the file.
    if (!reason && !local.isEmpty() && !m_virtualItems) {
        auto st = kvn::fs::statPath(fullPath, kvn::fs::Follow::No);
        if (st && st->isSymLink())
            reason = KvnSkipReason::SymbolicLink;
    }
    if (reason) {
        m_log.FileSkipped(shownFolder, shownName, reason);
        return false;
    }
    const TFilterCategory category = TScanEngine::DetectCategory(name);
    std::unique_ptr<TMusicTagsInfo> tags;
    if (!local.isEmpty() && m_options.readTags && m_plugin->SupportsMusicTags()
        && (category == fcMusic || category == fcVideo)) {
        tags = std::make_unique<TMusicTagsInfo>();
        // Without usable tags the file is still taken, with none.
        if (!m_options.readTags(fullPath, *tags))
            tags.reset();
    }
    auto item = std::make_unique<TFileItem>();
    item->Extra().fVirtualFile = AFile;
    item->Name = name.isEmpty() && m_virtualItems ? shownName : name;
    // The files of one folder come one after another: its path is looked up in the folder table
    // once, not once a file.
    const QString& itemFolder = m_virtualItems ? display : local;
    if (itemFolder != m_itemFolder) {
        m_itemFolderId = TFolderTable::Instance().Intern(ExcludeTrailingChar(itemFolder));
        m_itemFolder = itemFolder;
    }
    item->PathId = m_itemFolderId;
    item->Size = size;
    // Milliseconds become nanoseconds: 1,500 ms is stored as 1,500,000,000. An invalid date is
    // stored as 0.
    item->Modified = modified.isValid() ? modified.toMSecsSinceEpoch() * 1'000'000 : 0;
    item->Master = m_scanningMaster;
    item->Category = category;
    if (tags)
        item->Extra().MusicTags = std::move(tags);
    m_output.Append(std::move(item));
    m_log.FileTaken(shownFolder, shownName);
    return true;
}

qint64 WalkVirtualFolders(const IScannerPluginRef& plugin, quint8 mode, const QStringList& includeFolders,
                          const TWalkOptions& options, TFileItemList& output, const std::atomic<bool>* cancel,
                          IScanProgressSink* progress)
{
    QString refused;
    qint64 total = 0;
    if (PreparePluginScan(plugin, includeFolders, options.excludePaths, options.scanOptions, refused))
        total = WalkPreparedVirtualFolders(plugin, mode, includeFolders, options, output, cancel, progress);
    // Runs after a refusal as well, because the progress closure was set before the plug-in could
    // refuse.
    EndPluginScan(plugin);
    return total;
}

qint64 WalkPreparedVirtualFolders(const IScannerPluginRef& plugin, quint8 mode, const QStringList& includeFolders,
                                  const TWalkOptions& options, TFileItemList& output,
                                  const std::atomic<bool>* cancel, IScanProgressSink* progress)
{
    // The caller's options are const, so a copy takes the anchors when none were supplied.
    TWalkOptions own = options;
    if (!own.anchors)
        own.anchors = FolderAnchorsFor(own);
    TVirtualFolderWalker walker(plugin, mode, own, output, cancel, progress);
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    QList<IVirtualFolderRef> roots;
    // All roots are resolved before any is walked, since SetRoots has to compare them with one
    // another. A null root may stay in the list: both SetRoots and the walk pass over it.
    for (const QString& folder : includeFolders) {
        if (cancelled())
            break;
        roots << plugin->FolderFromPath(folder);
    }
    walker.SetRoots(roots);
    for (const IVirtualFolderRef& root : roots) {
        if (cancelled())
            break;
        walker.ScanVirtualDirectory(root, options.scanOptions.contains(soScanSubdirs),
                                    options.scanOptions.contains(soExcludeContainer));
    }
    return walker.TotalFiles();
}

bool PreparePluginScan(const IScannerPluginRef& plugin, const QStringList& includeFolders,
                       const QStringList& excludeFolders, TKvnScanOptions options, QString& AError)
{
    // Set before the folders are prepared, so that the preparation can report too. The closure
    // captures nothing and writes to the shared progress object, so it depends on no walker's
    // lifetime.
    if (auto* progress = Supports<IScannerProgress>(plugin.get()))
        progress->SetOnProgress([](IKvnInterface*, TScanEngineStatus AStatus, qint64 ATotal, qint64 ACurrent,
                                   const QString& APath) {
            TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
                // A negative total or current value leaves the figure shown so far; path and
                // status are replaced at each report.
                if (ATotal >= 0)
                    info.Total = ATotal;
                if (ACurrent >= 0)
                    info.Current = ACurrent;
                info.Path = APath;
                info.Status = AStatus;
            });
        });
    if (plugin->PrepareFoldersForScan(includeFolders, excludeFolders, options))
        return true;
    // AError is written only on this refusal path. Without a reason from a remote storage the
    // message ends in a full stop, otherwise the reason follows a colon.
    auto* remote = Supports<IVirtualRemoteStorage>(plugin.get());
    const QString reason = remote ? remote->GetLastError() : QString();
    const QString failed = QStringLiteral("The scan source could not prepare the folders to scan");
    AError = reason.isEmpty() ? failed + QLatin1Char('.') : failed + QStringLiteral(": ") + reason;
    return false;
}

void EndPluginScan(const IScannerPluginRef& plugin)
{
    if (auto* progress = Supports<IScannerProgress>(plugin.get()))
        progress->SetOnProgress({});
}
