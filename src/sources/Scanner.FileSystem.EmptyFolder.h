#pragma once

#include "core/kvnFolderAnchors.h"
#include "engine/plugins/kvnFileActionsPlugin.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "platform/SeenFolder.h"
#include "platform/Trash.h"
#include "sources/kvnEmptyFolderWalk.h"

#include <memory>
#include <optional>
#include <QMutex>

// The source of the "Empty Folders" mode (14): the engine walks the include folders through this
// plug-in, which answers from the local file system. At each folder it hands back the folder's empty
// direct sub-folders as result items and the sub-folders the walk may enter. Deleting, recycling and
// restoring the items go through the plug-in too.
//
// A folder is empty when it holds no entry at all; with soRemoveZero a plain file of 0 bytes does
// not count. A sub-folder or a symbolic link is always content, so a folder is never "empty" with
// something inside it. Symbolic links are neither entered nor reported. A folder that cannot be
// listed is not provably empty and is left out.
//
// Its folders form a tree (IVirtualFolderTree): a sub-folder is named by its parent's path, the
// name it has in its parent's listing and one "/", and links are never entered.
namespace Scanner::FileSystem::EmptyFolder {

// A folder of the walk. Its path ends with one "/".
class TFolder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit TFolder(QString APath, std::optional<bool> AOffered = std::nullopt,
                     std::optional<bool> AOwnVerdicts = std::nullopt)
        : FPath(std::move(APath)), FOffered(AOffered), FOwnVerdicts(AOwnVerdicts)
    {
    }
    QString DisplayPath() const override { return FPath; }
    QString DisplayName() const override { return FPath; }
    // Whether the scan may offer the folder at all (TScanner::MayOffer), when the walk knows it.
    std::optional<bool> Offered() const { return FOffered; }
    // Whether the folders in it may need a verdict of their own (TFolderAnchors::NeedsOwnVerdictIn),
    // when the walk knows it.
    std::optional<bool> OwnVerdicts() const { return FOwnVerdicts; }

    // What the walk's listing of the folder showed, from GetSubFolders on: its sub-folders until
    // its GetFiles, and its own emptiness until its parent's GetFiles. Entered: for each
    // sub-folder, its entry when the walk enters it.
    TEmptyFolderWalk::TListing Listing;
    QVector<std::shared_ptr<TFolder>> Entered;
    // A listing of the folder failed, and was counted among the folders not read.
    bool Unread = false;

private:
    const QString FPath;
    const std::optional<bool> FOffered;
    const std::optional<bool> FOwnVerdicts;
};

// One empty folder as a result item, named by its full path (ending with one "/").
class TEmptyFolder : public TKvnImplements<TKvnInterfacedObject>, public IVirtualFile
{
public:
    explicit TEmptyFolder(QString APath) : FPath(std::move(APath)) {}
    void SetData(std::shared_ptr<TVirtualFileCache> aData) override { FData = std::move(aData); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return FData; }
    IVirtualFolderRef ParentFolder() const override;
    QString DisplayName() const override { return FPath; }
    QString InternalID() const override { return FPath; }
    const QString& Path() const { return FPath; }

    // Where the last recycling put the folder, so that undo brings back exactly that entry. Held
    // apart: a scan makes an item for each of many folders, few of which are ever recycled.
    std::unique_ptr<kvn::trash::TrashedItem> Trashed;
    // What the scan saw in the folder: a deletion removes only those files (zero-byte ones with
    // soRemoveZero), each while it is still the file the scan saw. Its path may be left empty: it
    // is the item's path without the trailing "/".
    kvn::fs::SeenFolder Seen;
    // The folder's modification time as the scan listed it; 0 when it was not listed.
    qint64 ListedModifiedNs = 0;
    // Set by the listing that found the folder, until FileExists has answered once.
    bool JustListed = false;

private:
    const QString FPath;
    std::shared_ptr<TVirtualFileCache> FData;
};

class TScanner : public TKvnImplements<TKvnInterfacedObject, IScannerProgress, IVirtualFolderSelectDialog,
                                       IVirtualActionError, IVirtualFolderTree, IVirtualUnreadFolders>,
                 public IScannerPlugin
{
public:
    static constexpr quint8 kMode = 14;

    // A folder entry for a directory at APath (not a link to one); null otherwise.
    static IVirtualFolderRef GetFolder(const QString& APath);
    static IVirtualFileRef GetEmptyFolder(const QString& APath);

    // The rule the scan judges a folder by, with these options: true when the folder can be
    // listed and holds no entry but, with soRemoveZero, plain files of 0 bytes. AReason says why
    // not; ASeen receives the folder and those files as they were listed.
    static bool IsEmptyFolder(const QString& APath, TKvnScanOptions AOptions, QString* AReason = nullptr,
                              kvn::fs::SeenFolder* ASeen = nullptr);

    // IScannerProgress
    TScannerProgress GetOnProgress() override;
    void SetOnProgress(const TScannerProgress& Value) override;
    void ResetProgress() override {}
    void FolderProgress(const IVirtualFolderRef& AFolder, TScanEngineStatus AStatus) override;
    void FileProgress(const IVirtualFileRef&, TScanEngineStatus) override {}

    // IVirtualFolderSelectDialog: this mode chooses its folders with the ordinary folder dialog.
    bool SelectVirtualFolder(const QString&, const QString&, bool, const IVirtualFolderRef&,
                             IVirtualFolderRef& AUserDir, const TVirtualSelectDialogRefresh&) override
    {
        AUserDir.reset();
        return false;
    }

    // IVirtualUnreadFolders: the folders the walk went into and could not list.
    qint64 UnreadFolders() override;

    // IScannerPlugin
    quint8 ScannerType() override { return kMode; }
    bool FolderExists(const IVirtualFolderRef& aFolder) override;
    bool FileExists(const IVirtualFileRef& aFile) override;
    QString GetFileName(const IVirtualFileRef&) override { return {}; }
    QString GetFilePath(const IVirtualFileRef&) override { return {}; }
    QString GetRootPath() override { return {}; }
    qint64 GetFileSize(const IVirtualFileRef&) override { return 0; }
    TKvnHash GetFileUID(const IVirtualFileRef&) override { return {}; }
    bool SupportsMusicTags() override { return false; }
    bool SupportsVirtualFiles() override { return true; }
    bool IsFolderInTrash(const IVirtualFolderRef&) override { return false; }
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return 0; }
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override;
    kvn::Result<QString> GetFolderPath(const IVirtualFolderRef&) override { return QString(); }
    TVirtualFolderList GetSubFolders(const IVirtualFolderRef& aFolder) override;
    TVirtualFileList GetFiles(const IVirtualFolderRef& aFolder) override;
    IVirtualFolderRef FolderFromPath(const QString& aPath) override { return GetFolder(aPath); }
    bool PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                               TKvnScanOptions AScanOptions) override;
    bool SelectFolder(const QString&, const QString&, bool, const IVirtualFolderRef&,
                      IVirtualFolderRef& AUserDir, const TVirtualSelectDialogRefresh&) override
    {
        AUserDir.reset();
        return false;
    }
    bool UndoAction(const IVirtualFileRef&, QStringList&, const QDateTime&) override { return false; }
    bool SupportsMoveFiles() override { return false; }
    bool SupportsReplaceFiles() override { return false; }
    bool SupportsRenameFiles() override { return false; }
    bool SupportsDeleteFiles() override { return true; }
    bool SupportsMoveToTrash() override { return true; }
    bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) override;
    bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) override;
    bool DeleteFile(const IVirtualFileRef& aFile, QString& aError) override;
    bool RestoreFile(const IVirtualFileRef& aFile) override;
    bool RenameFile(const IVirtualFileRef&, const QString&, QString&) override { return false; }
    bool MoveFile(const IVirtualFileRef&, const IVirtualFolderRef&, const QString&, QString&) override
    {
        return false;
    }
    void Cleanup() override {}
    QByteArray GetIconOrThumbnail(const IVirtualFolderRef&, bool) override { return {}; }
    QByteArray GetIconOrThumbnail(const IVirtualFileRef&, bool) override { return {}; }
    QString GetCurrentProgressFile() override { return {}; }

    // IVirtualActionError: why the last failed MoveFileToTrash, RestoreFileFromTrash or RestoreFile
    // failed (their contract has no error text of its own).
    QString LastActionError() override;

private:
    TKvnScanOptions Options() const;
    QStringList Excluded() const;
    // Whether the walk may enter the sub-folder APath (ending with "/"); AOffered: MayOffer's answer.
    bool MayDescend(const QString& APath, TKvnScanOptions AOptions, bool AOffered) const;
    // Whether APath may be offered as an empty folder at all (before its emptiness is judged).
    bool MayOffer(const QString& APath, TKvnScanOptions AOptions) const;
    // MayOffer for APath, a folder directly in a folder whose answer was AParentOffered, where
    // AOwnVerdicts (the anchors' NeedsOwnVerdictIn for that folder); else the parent's answer.
    bool MayOfferIn(const QString& APath, bool AOwnVerdicts, bool AParentOffered, TKvnScanOptions AOptions) const
    {
        return AOwnVerdicts ? MayOffer(APath, AOptions) : AParentOffered;
    }
    // A folder the engine's walk is at: its entry, its path ending with "/", the scan's options,
    // MayOffer's answer for it and whether the folders in it may need a verdict of their own.
    struct TWalkStep
    {
        TFolder* folder;
        QString path;
        TKvnScanOptions options;
        bool offered;
        bool ownVerdicts;
    };
    // The step at aFolder (the walk's lock held); nothing when the exclusion list refuses even to
    // list the folder, or it is not one of this scanner's.
    std::optional<TWalkStep> WalkStep(const IVirtualFolderRef& aFolder) const;
    // A listing of the folder failed: one folder more not read, once per folder (the walk's lock held).
    void CountUnread(TFolder& AFolder);
    // MayOffer (given as AOffered), and not a folder that programs need while it is empty (hidden
    // ones without soIncludeHidden, Maildir parts, the user's well-known folders). The walk's
    // lock held.
    bool MayOfferAsEmpty(const QString& APath, TKvnScanOptions AOptions, bool AOffered) const;
    void SetLastError(const QString& AText);
    // Deletes or recycles the item's folder when it is still empty by the scan's rule.
    bool RemoveFolder(const IVirtualFileRef& aFile, bool AToTrash, QString& AError);
    // The fields below are read on the scan thread and written on the GUI thread, or the reverse.
    template <typename T> T Locked(const T& AField) const
    {
        QMutexLocker lock(&FLock);
        return AField;
    }
    template <typename T> void Store(T& AField, const T& AValue)
    {
        QMutexLocker lock(&FLock);
        AField = AValue;
    }

    mutable QMutex FLock;
    TScannerProgress FOnScannerProgress;
    TKvnScanOptions FScanOptions;
    QStringList FExcludeList;
    QString FLastError;
    // The scan thread's walk: what GetSubFolders listed, for GetFiles. Its own lock: the
    // listing is slow, and the fields above must stay readable meanwhile.
    QMutex FWalkLock;
    TEmptyFolderWalk FWalk;
    qint64 FUnreadFolders = 0; // under FWalkLock
    // The scan's options and the user's well-known folders (read when a scan starts), for the
    // walk's questions about each folder without the lock above: under FWalkLock.
    TKvnScanOptions FWalkOptions;
    QStringList FWalkUserDirs;
    TFolderAnchors FAnchors;
};

// Creates the one plug-in object of mode 14 and registers it; false when one is registered already.
bool RegisterEmptyFolderScanner();

} // namespace Scanner::FileSystem::EmptyFolder
