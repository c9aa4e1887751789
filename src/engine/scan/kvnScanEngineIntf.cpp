/*
 * Supplies the default behaviour of scanner plug-ins: an operation looks up the capability it
 * needs on the plug-in object itself and answers false, empty or null when there is none. Names,
 * sizes, dates and library bits all start from the real path given by GetFilePathAndName. Size and
 * date are kept on the virtual file after the first successful answer, and folders found by path
 * are kept in the plug-in until Cleanup. One lock guards the process-wide media lookup and another
 * each plug-in's folder map; neither is held while the lookup or an enumerator runs.
 */
#include "engine/scan/kvnScanEngineIntf.h"

#include "platform/PosixFs.h"

#include <cerrno>
#include <QMutexLocker>

namespace {

QMutex g_mediaLookupLock;
TMediaLibraryLookup g_mediaLookup;

// All three library bits; a lookup cannot set anything else.
constexpr quint8 kMediaLibraryBits = 1 | 2 | 4;

// "/a/b" becomes "/a/b/", while "/a/b/" and "/" come back as they are.
QString withTrailingSlash(const QString& path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

} // namespace

// Replaces the lookup set before; an empty function puts every path back in no library. A call
// already running on another thread finishes with the old lookup, so whatever that one refers to
// must outlive the call.
void SetMediaLibraryLookup(TMediaLibraryLookup ALookup)
{
    QMutexLocker lock(&g_mediaLookupLock);
    g_mediaLookup = std::move(ALookup);
}

quint8 MediaLibraryBitsOf(const QString& APath)
{
    // The lookup is copied under the lock and called after it is released. A slow lookup then
    // holds up nobody, and one that itself calls SetMediaLibraryLookup does not deadlock on the
    // non-recursive mutex.
    TMediaLibraryLookup lookup;
    {
        QMutexLocker lock(&g_mediaLookupLock);
        lookup = g_mediaLookup;
    }
    // The mask drops foreign bits: an answer of 9 (8 + 1) becomes 1.
    return lookup ? quint8(lookup(APath) & kMediaLibraryBits) : 0;
}

// The folder argument is not used. When the kind is refused AError stays as it was, so false does
// not promise an error text.
bool IVirtualFileOperation::FileOperation(TVirtualOperation AOperation, const IVirtualFileRef& AFile,
                                          const IVirtualFolderRef&, QString& AError)
{
    if (AOperation != voDelete)
        return false;
    return DeleteVirtualFile(AFile, AError);
}

bool IVirtualFileOperation::FileOperation(TVirtualOperation AOperation, const IVirtualFileRef& AFile,
                                          const IVirtualFolderRef& AFolder, const QString& ATarget,
                                          QString& AError)
{
    switch (AOperation) {
    case voRename:
        return RenameVirtualFile(AFile, ATarget, AError);
    case voMove:
        return MoveVirtualFile(AFile, AFolder, ATarget, AError);
    // voDelete ends here too: a deletion has to come through the overload without target.
    default:
        return false;
    }
}

TScannerPlugin::~TScannerPlugin() = default;

bool TScannerPlugin::FolderExists(const IVirtualFolderRef& aFolder)
{
    auto* e = Capability<IVirtualFSEnumerator>();
    return e && e->VirtualFolderExists(aFolder);
}

bool TScannerPlugin::FileExists(const IVirtualFileRef& aFile)
{
    auto* e = Capability<IVirtualFSEnumerator>();
    return e && e->VirtualFileExists(aFile);
}

// GetFileName, GetFilePath, GetFileSize, GetFileModifiedDateTime and GetMediaInfo all build on
// this path, so an override changes all five.
QString TScannerPlugin::GetFilePathAndName(const IVirtualFileRef& aFile)
{
    auto* bridge = Capability<IVirtual2RealFSBridge>();
    return bridge ? bridge->GetRealPath(aFile) : QString();
}

// Linux paths have one separator; ":" is an ordinary character of a name here.
QString TScannerPlugin::GetFileName(const IVirtualFileRef& aFile)
{
    const QString path = GetFilePathAndName(aFile);
    // For "/music/a.mp3" the last slash is at 6, so the name starts at 7: "a.mp3". Without a slash
    // lastIndexOf gives -1, the start is 0 and the whole text is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TScannerPlugin::GetFilePath(const IVirtualFileRef& aFile)
{
    const QString path = GetFilePathAndName(aFile);
    // Cuts at the same place as GetFileName, so the two parts join to the full path again:
    // "/music/" and "a.mp3". Without a slash the folder part is empty.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Makes the cache on first use and attaches it to the file, so what the callers write into it is
// found on the next call. aFile must not be null.
std::shared_ptr<TVirtualFileCache> TScannerPlugin::CacheOf(const IVirtualFileRef& aFile)
{
    auto cache = aFile->GetData();
    if (!cache) {
        cache = std::make_shared<TVirtualFileCache>();
        aFile->SetData(cache);
    }
    return cache;
}

qint64 TScannerPlugin::GetFileSize(const IVirtualFileRef& aFile)
{
    const auto cache = CacheOf(aFile);
    // The flag and not the value tells whether the size is known, because 0 is a valid cached
    // answer.
    if (cache->Flags & TVirtualFileCache::kSize)
        return cache->Size;
    qint64 size = 0;
    const QString path = GetFilePathAndName(aFile);
    // Any failure (missing, unreadable, not a file) counts as size 0 and stays cached for this entry.
    if (!path.isEmpty()) {
        // The size needs a file that opens for reading, while the date below is read from the path
        // without opening it; an unreadable file can therefore have size 0 and still a real date.
        auto file = kvn::fs::FileHandle::openRead(path);
        if (file) {
            auto st = file->stat();
            if (st && st->isRegular())
                size = st->size;
        }
    }
    cache->Size = size;
    cache->Flags |= TVirtualFileCache::kSize;
    return size;
}

QDateTime TScannerPlugin::GetFileModifiedDateTime(const IVirtualFileRef& aFile)
{
    const auto cache = CacheOf(aFile);
    if (cache->Flags & TVirtualFileCache::kModified)
        return cache->Modified;
    // The current time stands in for a date that cannot be had. For an empty path or a file that
    // is gone it is cached below, so later calls repeat the same moment.
    QDateTime modified = QDateTime::currentDateTime();
    const QString path = GetFilePathAndName(aFile);
    if (!path.isEmpty()) {
        auto st = kvn::fs::statPath(path);
        // The file system's nanoseconds are cut to whole milliseconds: 1,999,999 ns gives 1 ms.
        if (st)
            modified = QDateTime::fromMSecsSinceEpoch(st->modifiedNs / 1'000'000);
        else if (st.error().code != ENOENT && st.error().code != ENOTDIR)
            return modified; // a passing failure: ask again next time instead of keeping "now"
    }
    cache->Modified = modified;
    cache->Flags |= TVirtualFileCache::kModified;
    return modified;
}

TKvnHash TScannerPlugin::GetFileUID(const IVirtualFileRef& aFile)
{
    auto* uid = Capability<IVirtualFileUID>();
    // Without the capability every file gets the same default hash, which says nothing about its
    // content.
    return uid ? uid->GetVirtualFileUID(aFile) : TKvnHash();
}

bool TScannerPlugin::IsFolderInTrash(const IVirtualFolderRef& aFolder)
{
    auto* trash = Capability<IVirtualTrash>();
    return trash && trash->IsFolderInTrash(aFolder);
}

quint8 TScannerPlugin::GetMediaInfo(const IVirtualFileRef& aFile)
{
    const QString path = GetFilePathAndName(aFile);
    if (path.isEmpty())
        return 0;
    return MediaLibraryBitsOf(path);
}

kvn::Result<QString> TScannerPlugin::GetFolderPath(const IVirtualFolderRef& aFolder)
{
    auto* e = Capability<IVirtualFSEnumerator>();
    // Only an enumerator can deny a folder; a plug-in without one skips this test. Success with an
    // empty text means there is no bridge or no real path, so callers have to tell that apart from
    // the error.
    if (e && !e->VirtualFolderExists(aFolder))
        return kvn::Error{ENOENT, QStringLiteral("Folder not found")};
    auto* bridge = Capability<IVirtual2RealFSBridge>();
    // An empty real path stays empty: a bare "/" would name the root folder.
    return bridge ? withTrailingSlash(bridge->GetRealPath(aFolder)) : QString();
}

TVirtualFolderList TScannerPlugin::GetSubFolders(const IVirtualFolderRef& aFolder)
{
    auto* e = Capability<IVirtualFSEnumerator>();
    return e ? e->GetVirtualSubFolders(aFolder) : TVirtualFolderList();
}

TVirtualFileList TScannerPlugin::GetFiles(const IVirtualFolderRef& aFolder)
{
    auto* e = Capability<IVirtualFSEnumerator>();
    // An empty list can mean an empty folder or a plug-in without enumerator.
    return e ? e->GetVirtualFiles(aFolder) : TVirtualFileList();
}

IVirtualFolderRef TScannerPlugin::FolderFromPath(const QString& aPath)
{
    {
        QMutexLocker lock(&FFolderLock);
        const auto it = FFolderPaths.constFind(aPath);
        // The remembered answer may be null: a path once not found stays not found until Cleanup.
        if (it != FFolderPaths.constEnd())
            return it.value();
    }
    auto* e = Capability<IVirtualFSEnumerator>();
    if (!e)
        return nullptr;
    // Asked outside the lock: a cloud enumerator may take a network round trip.
    IVirtualFolderRef folder = e->VirtualFolderFromPath(aPath);
    // The map is searched again because the lock was released meanwhile. If two threads miss the
    // same path, the first to get here stores its folder and the second drops its own and returns
    // the stored one.
    QMutexLocker lock(&FFolderLock);
    const auto it = FFolderPaths.constFind(aPath);
    if (it != FFolderPaths.constEnd())
        return it.value(); // another thread asked meanwhile; keep one answer per path
    FFolderPaths.insert(aPath, folder);
    return folder;
}

// Forgets misses as well as finds, so a folder created since is found by the next FolderFromPath.
// Folders already handed out live on through their own references. The map is private, so an
// override has to call this one to empty it.
void TScannerPlugin::Cleanup()
{
    QMutexLocker lock(&FFolderLock);
    FFolderPaths.clear();
}

bool TScannerPlugin::SelectFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                                  const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                                  const TVirtualSelectDialogRefresh& ARefresh)
{
    // Cleared first, so a cancelled or missing dialog leaves no earlier choice behind. Both
    // folders come in by reference: passing one variable for both would also clear the starting
    // folder.
    AUserDir.reset();
    auto* dialog = Capability<IVirtualFolderSelectDialog>();
    return dialog &&
           dialog->SelectVirtualFolder(ATitle, APrompt, AAllowCreate, AInitialDir, AUserDir, ARefresh);
}

bool TScannerPlugin::SupportsOperation(TVirtualOperation AOperation)
{
    // With real local files behind the entries every operation counts as supported, whatever
    // SupportedOperations says. DeleteFile, RenameFile and MoveFile still need
    // IVirtualFileOperation and answer false without it.
    if (Capability<IVirtual2RealFSBridge>())
        return true;
    auto* op = Capability<IVirtualFileOperation>();
    return op && op->SupportedOperations().contains(AOperation);
}

bool TScannerPlugin::SupportsDeleteFiles()
{
    return SupportsOperation(voDelete);
}

bool TScannerPlugin::SupportsRenameFiles()
{
    return SupportsOperation(voRename);
}

bool TScannerPlugin::SupportsMoveFiles()
{
    return SupportsOperation(voMove);
}

bool TScannerPlugin::SupportsReplaceFiles()
{
    return Capability<IVirtual2RealFSBridge>() != nullptr;
}

bool TScannerPlugin::SupportsMoveToTrash()
{
    return Capability<IVirtualTrash>() != nullptr;
}

bool TScannerPlugin::MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath)
{
    // Cleared before the capability test, so a plug-in without trash leaves no old path with the
    // caller.
    ATrashPath.clear();
    auto* trash = Capability<IVirtualTrash>();
    return trash && trash->MoveFileToTrash(aFile, ATrashPath);
}

bool TScannerPlugin::RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath)
{
    auto* trash = Capability<IVirtualTrash>();
    return trash && trash->RestoreFileFromTrash(aFile, ATrashPath);
}

bool TScannerPlugin::DeleteFile(const IVirtualFileRef& aFile, QString& aError)
{
    auto* op = Capability<IVirtualFileOperation>();
    // SupportsDeleteFiles is virtual, so a subclass that answers no there also blocks the deletion
    // here. On this way out aError keeps the caller's text; it is cleared only when the operation
    // is really tried.
    if (!SupportsDeleteFiles() || !op)
        return false;
    aError.clear();
    return op->FileOperation(voDelete, aFile, nullptr, aError);
}

bool TScannerPlugin::RenameFile(const IVirtualFileRef& aFile, const QString& aNewName, QString& aError)
{
    auto* op = Capability<IVirtualFileOperation>();
    if (!SupportsRenameFiles() || !op)
        return false;
    aError.clear();
    return op->FileOperation(voRename, aFile, nullptr, aNewName, aError);
}

// The destination folder is passed on as it came and may be null, as it is from UniPluginMoveFile;
// aNewPath then says alone where the file goes.
bool TScannerPlugin::MoveFile(const IVirtualFileRef& aFile, const IVirtualFolderRef& aDestFolder,
                              const QString& aNewPath, QString& aError)
{
    auto* op = Capability<IVirtualFileOperation>();
    if (!SupportsMoveFiles() || !op)
        return false;
    aError.clear();
    return op->FileOperation(voMove, aFile, aDestFolder, aNewPath, aError);
}
