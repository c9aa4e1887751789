#pragma once

#include "core/kvnOptionSet.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "platform/Result.h"

#include <concepts>
#include <functional>
#include <memory>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string_view>

// The contract between the engine and the scanner plug-ins of the plug-in scan modes (iTunes library,
// cloud drives, empty folders): a small virtual file system. IScannerPlugin is what the engine and the
// windows call; the other interfaces are optional capabilities of a plug-in object.
//
// Plug-ins, folders and files are shared objects (std::shared_ptr). A capability is found with
// Supports<I>(object), which only ever finds interfaces that carry an identifier (a static IID) and that
// the object lists as answered: an interface without identifier (IScannerPlugin, IVirtualFile,
// IVirtualFileProperty) is reached only through a typed reference, never by a query.

// Root of every plug-in interface. Inherited virtually, so one object implementing several interfaces
// has one query.
class IKvnInterface
{
public:
    virtual ~IKvnInterface() = default;
    // This object's implementation of the interface with identifier AId, or null.
    virtual void* QueryInterface(std::string_view AId) { return nullptr; }
};

template <typename T>
concept KvnIdentifiedInterface = std::derived_from<T, IKvnInterface> && requires
{
    {
        T::IID
        } -> std::convertible_to<std::string_view>;
};

template <KvnIdentifiedInterface T> T* Supports(IKvnInterface* AObject)
{
    return AObject ? static_cast<T*>(AObject->QueryInterface(T::IID)) : nullptr;
}

// The capability as a reference that keeps the whole object alive.
template <KvnIdentifiedInterface T, typename U>
std::shared_ptr<T> Supports(const std::shared_ptr<U>& AObject)
{
    T* found = Supports<T>(static_cast<IKvnInterface*>(AObject.get()));
    return found ? std::shared_ptr<T>(AObject, found) : nullptr;
}

// Answers the query for every listed interface that has an identifier; the others are skipped.
template <typename... Interfaces, typename Self> void* KvnAnswerQuery(Self* ASelf, std::string_view AId)
{
    void* found = nullptr;
    [[maybe_unused]] auto one = [&]<typename I>() {
        if constexpr (KvnIdentifiedInterface<I>)
            if (!found && AId == I::IID)
                found = static_cast<I*>(ASelf);
    };
    (one.template operator()<Interfaces>(), ...);
    return found;
}

// The base of an object that implements interfaces and nothing else (a virtual folder, say).
class TKvnInterfacedObject : public virtual IKvnInterface
{
};

// Declares a class that derives from Base and implements the capabilities Caps, and answers the
// query for them (a plug-in cannot forget to announce an interface it implements):
//   class TMyPlugin : public TKvnImplements<TScannerPlugin, IVirtualFSEnumerator, IVirtualTrash>
//   class TMyFolder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
template <typename Base, typename... Caps> class TKvnImplements : public Base, public Caps...
{
public:
    using Base::Base;
    void* QueryInterface(std::string_view AId) override
    {
        if (void* found = KvnAnswerQuery<Caps...>(this, AId))
            return found;
        return Base::QueryInterface(AId);
    }
};

class IVirtualFolder;
class IVirtualFile;
using IVirtualFolderRef = std::shared_ptr<IVirtualFolder>;
using IVirtualFileRef = std::shared_ptr<IVirtualFile>;
// A listing handed to the caller; its elements are shared references.
using TVirtualFolderList = QList<IVirtualFolderRef>;
using TVirtualFileList = QList<IVirtualFileRef>;

// A plug-in's progress during a scan: the engine's closure writes the path, the counts (a negative
// count leaves that count as it is) and the phase into the scan progress under the progress lock.
// It may be called from any thread.
using TScannerProgress = std::function<void(IKvnInterface* Sender, TScanEngineStatus AStatus, qint64 ATotal,
                                            qint64 ACurrent, const QString& APath)>;
// The folder picker shows a Refresh button only when one is given; true reloads the tree.
using TVirtualSelectDialogRefresh = std::function<bool()>;

enum TVirtualOperation : quint8
{
    voDelete,
    voRename,
    voMove
};
using TVirtualOperations = TOptionSet<TVirtualOperation>; // bits 1 delete, 2 rename, 4 move

// Size and date of a virtual file as the local-file base cached them.
struct TVirtualFileCache
{
    enum : quint8
    {
        kModified = 1,
        kSize = 2
    };
    quint8 Flags = 0;
    QDateTime Modified;
    qint64 Size = 0;
};

class IVirtualFolder : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E01}";
    virtual QString DisplayPath() const = 0; // the folder's virtual path, used as its key
    virtual QString DisplayName() const = 0;
};

class IVirtualFile : public virtual IKvnInterface
{
public:
    // Scanner data attached to the file; the local-file base keeps its size and date cache here.
    virtual void SetData(std::shared_ptr<TVirtualFileCache> aData) = 0;
    virtual std::shared_ptr<TVirtualFileCache> GetData() const = 0;
    virtual IVirtualFolderRef ParentFolder() const = 0;
    virtual QString DisplayName() const = 0; // shown when the plug-in gives no file name
    virtual QString InternalID() const = 0;  // the file's key within its plug-in
};

class IVirtualFSEnumerator : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E02}";
    virtual bool VirtualFolderExists(const IVirtualFolderRef& aVirtualFolder) = 0;
    virtual bool VirtualFileExists(const IVirtualFileRef& aVirtualFile) = 0;
    virtual TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& aVirtualFolder) = 0;
    virtual TVirtualFileList GetVirtualFiles(const IVirtualFolderRef& aVirtualFolder) = 0;
    virtual IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) = 0; // null when none
};

class IVirtualRemoteStorage : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E03}";
    virtual bool IsConnected() = 0;
    virtual QString GetLastError() = 0;
};

// Real local files stand behind the entries; the local-file base then treats them as local files.
class IVirtual2RealFSBridge : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E04}";
    virtual QString GetRealPath(const IVirtualFolderRef& aVirtualFolder) = 0;
    virtual QString GetRealPath(const IVirtualFileRef& aVirtualFile) = 0;
};

// The plug-in's folders form a tree by their display paths: a folder's display path starts with the
// display path of every folder above it, and no two folders handed back while walking down from one
// folder share a display path. The engine then walks each folder once without keeping the path of
// every folder it walked, except below include folders that lie one inside another.
class IVirtualFolderTree : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E11}";
};

// The plug-in counts the folders of its last walk that it could not list (no access, gone since
// their parent was listed): the scan reports them as folders not read, as for local folders.
class IVirtualUnreadFolders : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{8E3D6A21-4B7C-4F0E-A5D2-1C9B7E40F362}";
    virtual qint64 UnreadFolders() = 0;
};

// IsFolderInTrash, MoveFileToTrash and RestoreFileFromTrash have the names and arguments of the
// IScannerPlugin operations, so in a plug-in that implements both, its trash operations serve both
// interfaces (they mean the same there); TScannerPlugin forwards to them only for a plug-in without them.
class IVirtualTrash : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E05}";
    virtual bool IsFolderInTrash(const IVirtualFolderRef& aFolder) = 0;
    virtual bool IsFileInTrash(const IVirtualFileRef& aFile) = 0;
    virtual bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) = 0;
    virtual bool MoveFolderToTrash(const IVirtualFolderRef& aFolder, QString& ATrashPath) = 0;
    // The engine passes an empty trash path: the entry must be found from the file itself.
    virtual bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) = 0;
    virtual bool RestoreFolderFromTrash(const IVirtualFolderRef& aFolder, const QString& ATrashPath) = 0;
};

// The content identity of a file; the cloud comparer treats equal identities as duplicates.
class IVirtualFileUID : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E06}";
    virtual TKvnHash GetVirtualFileUID(const IVirtualFileRef& aVirtualFile) = 0;
};

// Extra columns of a file. No identifier: nothing in the engine asks for it.
class IVirtualFileProperty : public virtual IKvnInterface
{
public:
    virtual int GetColumnCount() = 0;
    virtual QString GetColumnName(int aColIndex) = 0;
    virtual QString GetColumnValueAsString(const IVirtualFileRef& aVirtualFile, int aColIndex) = 0;
    virtual QVariant GetColumnValueAsVariant(const IVirtualFileRef& aVirtualFile, int aColIndex) = 0;
};

class IVirtualFolderSelectDialog : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E07}";
    // True with AUserDir set when the user chose a folder. Called on the GUI thread.
    virtual bool SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                                     const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                                     const TVirtualSelectDialogRefresh& ARefresh) = 0;
};

// Delete, rename and move on the store. The two FileOperation entries check the kind of operation
// themselves, so a plug-in only writes the three operations it supports.
class IVirtualFileOperation : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E08}";
    virtual TVirtualOperations SupportedOperations() = 0;

    // Without a target: only voDelete (permanent deletion); any other kind answers false.
    bool FileOperation(TVirtualOperation AOperation, const IVirtualFileRef& AFile,
                       const IVirtualFolderRef& AFolder, QString& AError);
    // voRename renames the file to the name ATarget (AFolder empty); voMove moves it into the folder whose
    // path is ATarget, creating it when missing (AFolder is the chosen destination). Others answer false.
    bool FileOperation(TVirtualOperation AOperation, const IVirtualFileRef& AFile,
                       const IVirtualFolderRef& AFolder, const QString& ATarget, QString& AError);

protected:
    virtual bool DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError) = 0;
    virtual bool RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName,
                                   QString& AError) = 0;
    virtual bool MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                                 const QString& ATargetPath, QString& AError) = 0;
};

class IScannerProgress : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E09}";
    virtual TScannerProgress GetOnProgress() = 0;
    // The scan thread sets the engine's closure before PrepareFoldersForScan and an empty one at the end.
    virtual void SetOnProgress(const TScannerProgress& Value) = 0;
    virtual void ResetProgress() = 0; // the plug-in's file counter becomes 0
    virtual void FolderProgress(const IVirtualFolderRef& AFolder, TScanEngineStatus AStatus) = 0;
    virtual void FileProgress(const IVirtualFileRef& AFile, TScanEngineStatus AStatus) = 0;
};

// The plug-in of one scan mode. Listing, existence, names, sizes, dates, trash tests and progress are
// called on the scan thread; pickers, icons, capability tests and actions on the GUI thread.
class IScannerPlugin : public virtual IKvnInterface
{
public:
    virtual quint8 ScannerType() = 0; // the scan mode served
    virtual bool FolderExists(const IVirtualFolderRef& aFolder) = 0;
    virtual bool FileExists(const IVirtualFileRef& aFile) = 0;
    virtual QString GetFileName(const IVirtualFileRef& aFile) = 0; // without folder
    virtual QString GetFilePath(const IVirtualFileRef& aFile) = 0; // folder part with trailing "/"
    virtual QString GetRootPath() = 0;                             // path shown for the store's root
    virtual qint64 GetFileSize(const IVirtualFileRef& aFile) = 0;
    virtual TKvnHash GetFileUID(const IVirtualFileRef& aFile) = 0;
    virtual bool SupportsMusicTags() = 0;
    virtual bool SupportsVirtualFiles() = 0; // the items are not local files
    virtual bool IsFolderInTrash(const IVirtualFolderRef& aFolder) = 0;
    virtual quint8 GetMediaInfo(const IVirtualFileRef& aFile) = 0; // 1 iTunes, 2 iPhoto, 4 WMP library
    virtual QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) = 0;
    // The folder path with trailing "/"; an error "Folder not found" for a folder the plug-in denies.
    virtual kvn::Result<QString> GetFolderPath(const IVirtualFolderRef& aFolder) = 0;
    virtual TVirtualFolderList GetSubFolders(const IVirtualFolderRef& aFolder) = 0;
    virtual TVirtualFileList GetFiles(const IVirtualFolderRef& aFolder) = 0;
    virtual IVirtualFolderRef FolderFromPath(const QString& aPath) = 0;
    // False stops the scan (a cloud plug-in signs in here).
    virtual bool PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                                       TKvnScanOptions AScanOptions) = 0;
    virtual bool SelectFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                              const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                              const TVirtualSelectDialogRefresh& ARefresh) = 0;
    virtual bool UndoAction(const IVirtualFileRef& aFile, QStringList& LogSL,
                            const QDateTime& ActionStarted) = 0;
    virtual bool SupportsMoveFiles() = 0;
    virtual bool SupportsReplaceFiles() = 0; // replacing by a symbolic link is possible
    virtual bool SupportsRenameFiles() = 0;
    virtual bool SupportsDeleteFiles() = 0;
    virtual bool SupportsMoveToTrash() = 0;
    virtual bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) = 0;
    virtual bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) = 0;
    virtual bool DeleteFile(const IVirtualFileRef& aFile, QString& aError) = 0;
    virtual bool RestoreFile(const IVirtualFileRef& aFile) = 0; // re-creates the entry
    virtual bool RenameFile(const IVirtualFileRef& aFile, const QString& aNewName, QString& aError) = 0;
    virtual bool MoveFile(const IVirtualFileRef& aFile, const IVirtualFolderRef& aDestFolder,
                          const QString& aNewPath, QString& aError) = 0;
    virtual void Cleanup() = 0; // drops cached folders and listings
    // An encoded picture (PNG, JPEG) for the windows to decode; empty when there is none. The engine
    // library has no image type of its own.
    virtual QByteArray GetIconOrThumbnail(const IVirtualFolderRef& aFolder, bool aIcon) = 0;
    virtual QByteArray GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon) = 0;
    virtual QString GetCurrentProgressFile() = 0;
};
using IScannerPluginRef = std::shared_ptr<IScannerPlugin>;

// Media-library membership of a local path (bits 1 iTunes, 2 iPhoto, 4 Windows Media Player), installed
// by the media-library code at start-up; without one every path is in no library.
using TMediaLibraryLookup = std::function<quint8(const QString& APath)>;
void SetMediaLibraryLookup(TMediaLibraryLookup ALookup);
// The installed lookup's answer for a path; 0 without one.
quint8 MediaLibraryBitsOf(const QString& APath);

// The base of the scanner plug-ins: every operation has a default. With IVirtual2RealFSBridge the items
// are local files; otherwise each operation forwards to the capability the concrete plug-in answers for
// (found with Supports on the object itself). A subclass adds capabilities (TKvnImplements) and
// overrides what differs.
class TScannerPlugin : public IScannerPlugin
{
public:
    TScannerPlugin() = default;
    ~TScannerPlugin() override;

    quint8 ScannerType() override { return 0; }
    bool FolderExists(const IVirtualFolderRef& aFolder) override;
    bool FileExists(const IVirtualFileRef& aFile) override;
    // The full local path of a file; empty without bridge.
    virtual QString GetFilePathAndName(const IVirtualFileRef& aFile);
    QString GetFileName(const IVirtualFileRef& aFile) override;
    QString GetFilePath(const IVirtualFileRef& aFile) override;
    QString GetRootPath() override { return {}; }
    qint64 GetFileSize(const IVirtualFileRef& aFile) override;
    TKvnHash GetFileUID(const IVirtualFileRef& aFile) final;
    bool SupportsMusicTags() override { return false; }
    bool SupportsVirtualFiles() override { return false; }
    bool IsFolderInTrash(const IVirtualFolderRef& aFolder) override;
    quint8 GetMediaInfo(const IVirtualFileRef& aFile) override;
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override;
    kvn::Result<QString> GetFolderPath(const IVirtualFolderRef& aFolder) final;
    TVirtualFolderList GetSubFolders(const IVirtualFolderRef& aFolder) override;
    TVirtualFileList GetFiles(const IVirtualFolderRef& aFolder) override;
    IVirtualFolderRef FolderFromPath(const QString& aPath) override;
    bool PrepareFoldersForScan(const QStringList&, const QStringList&, TKvnScanOptions) override
    {
        return true;
    }
    bool SelectFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                      const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                      const TVirtualSelectDialogRefresh& ARefresh) final;
    bool UndoAction(const IVirtualFileRef&, QStringList&, const QDateTime&) override { return false; }
    bool SupportsMoveFiles() override;
    bool SupportsReplaceFiles() override;
    bool SupportsRenameFiles() override;
    bool SupportsDeleteFiles() override;
    bool SupportsMoveToTrash() override;
    bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) override;
    bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) override;
    bool DeleteFile(const IVirtualFileRef& aFile, QString& aError) override;
    bool RestoreFile(const IVirtualFileRef&) override { return false; }
    bool RenameFile(const IVirtualFileRef& aFile, const QString& aNewName, QString& aError) override;
    bool MoveFile(const IVirtualFileRef& aFile, const IVirtualFolderRef& aDestFolder,
                  const QString& aNewPath, QString& aError) override;
    void Cleanup() override;
    QByteArray GetIconOrThumbnail(const IVirtualFolderRef&, bool) override { return {}; }
    QByteArray GetIconOrThumbnail(const IVirtualFileRef&, bool) override { return {}; }
    QString GetCurrentProgressFile() override { return {}; }

protected:
    template <KvnIdentifiedInterface T> T* Capability()
    {
        return Supports<T>(static_cast<IKvnInterface*>(this));
    }

private:
    bool SupportsOperation(TVirtualOperation AOperation);
    std::shared_ptr<TVirtualFileCache> CacheOf(const IVirtualFileRef& aFile);

    // Folders asked of FolderFromPath, found or not (null), by exact path: Linux names are
    // case-sensitive. Filled on the scan thread and by the main window's folder lists, emptied by
    // Cleanup on the GUI thread, hence the lock.
    QMutex FFolderLock;
    QHash<QString, IVirtualFolderRef> FFolderPaths;
};
