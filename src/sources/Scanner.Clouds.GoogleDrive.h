#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/Scanner.Clouds.GoogleDrive.Entries.h"
#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.Source.h"

#include <QHash>
#include <QMutex>
#include <QSet>

namespace Scanner::Clouds::GoogleDrive {

// The provider's hosts; settings so that a test (or a proxy) serves them from elsewhere.
struct THosts
{
    QString Api = QStringLiteral("https://www.googleapis.com");
    QString Accounts = QStringLiteral("https://accounts.google.com");
    QString Token = QStringLiteral("https://oauth2.googleapis.com");
    // The build's settings, overridden by "GoogleDriveApiHost", "GoogleDriveAccountsHost" and
    // "GoogleDriveTokenHost" in the install file.
    static THosts FromSettings();
};

// The Google Drive account as the plug-in of scan mode 9: every folder of the drive, fetched in one
// paged listing, and the files of the chosen folders, fetched in one paged query before a scan; the
// walk is answered from memory. Driven by one thread at a time: the scan thread during a scan, the
// GUI thread for the picker and the file actions.
class TScanner
    : public TCloudScannerCommon<TKvnImplements<TScannerPlugin, IVirtualRemoteStorage, IVirtualFileOperation,
                                                IVirtualTrash, IVirtualFileProperty, IScannerProgress,
                                                IVirtualFileUID, IVirtualFolderSelectDialog,
                                                IVirtualFSEnumerator>>
{
public:
    explicit TScanner(const THosts& AHosts = THosts::FromSettings(), const QString& AClientID = {});
    ~TScanner() override;

    TRESTClient& Rest() override { return FRest; }

    // IScannerPlugin
    quint8 ScannerType() override { return 9; }
    bool SupportsVirtualFiles() override { return true; }
    bool SupportsMoveFiles() override { return true; }
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return 0; }
    QString GetRootPath() override;
    QString GetFileName(const IVirtualFileRef& aFile) override;
    qint64 GetFileSize(const IVirtualFileRef& aFile) override;
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override;
    QByteArray GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon) override;
    QByteArray GetIconOrThumbnail(const IVirtualFolderRef& aFolder, bool aIcon) override;
    void Cleanup() override;
    bool PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                               TKvnScanOptions AScanOptions) override;

    // IVirtualRemoteStorage
    bool IsConnected() override { return !FRest.AuthCode().isEmpty(); }
    QString GetLastError() override { return FRest.LastError(); }
    // IVirtualFileOperation
    TVirtualOperations SupportedOperations() override { return {voDelete, voRename, voMove}; }
    // IVirtualTrash
    bool IsFolderInTrash(const IVirtualFolderRef& aFolder) override;
    bool IsFileInTrash(const IVirtualFileRef& aFile) override;
    bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) override;
    bool MoveFolderToTrash(const IVirtualFolderRef& aFolder, QString& ATrashPath) override;
    bool RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString& ATrashPath) override;
    bool RestoreFolderFromTrash(const IVirtualFolderRef& aFolder, const QString& ATrashPath) override;
    // IVirtualFileProperty (the columns' names and texts are the common ones)
    QVariant GetColumnValueAsVariant(const IVirtualFileRef& aFile, int aColIndex) override;
    // IVirtualFileUID
    TKvnHash GetVirtualFileUID(const IVirtualFileRef& aFile) override;
    // IVirtualFolderSelectDialog
    bool SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                             const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                             const TVirtualSelectDialogRefresh& ARefresh) override;
    // IVirtualFSEnumerator
    bool VirtualFolderExists(const IVirtualFolderRef& aFolder) override;
    bool VirtualFileExists(const IVirtualFileRef& aFile) override;
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& aFolder) override;
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef& aFolder) override;
    IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) override;

    // The q text of the file list for these folder ids (the parent clause dropped when too long).
    static QString FileQuery(const QStringList& AFolderIds);
    // True when APath lies in one of the exclude folders (whole path levels, exact case).
    static bool IsExcluded(const QString& APath, const QStringList& AExcludeList);

protected:
    bool DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError) override;
    bool RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError) override;
    bool MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                         const QString& ATargetPath, QString& AError) override;

private:
    bool ReadSelfInfo();
    bool ReadRoot();
    bool RequestFolderList();
    void AttachFolders(const QList<TResponseMetadata>& AListed);
    bool ListFiles(const QStringList& AFolderIds);
    void AttachFile(const std::shared_ptr<TFile>& AFile);
    // Pages of GET files; AItem takes each sound item, false ends the listing as cancelled.
    bool ListPages(TRESTClient::TURI AUri, const std::function<bool(const TResponseMetadata&)>& AItem);
    QStringList CollectFolderIds(const std::shared_ptr<TFolder>& AFolder,
                                 const QStringList& AExcludeList) const;
    std::shared_ptr<TFolder> FindFolder(const QString& APath, bool ARead);
    std::shared_ptr<TFolder> FolderById(const QString& AId) const;
    std::shared_ptr<TFolder> Root() const { return FFolders.value(QStringLiteral("/")); }
    std::shared_ptr<TFile> OwnFile(const IVirtualFileRef& AFile) const;
    std::shared_ptr<TFolder> OwnFolder(const IVirtualFolderRef& AFolder) const;
    std::shared_ptr<TFolder> CreateFolder(const std::shared_ptr<TFolder>& AParent, const QString& ATitle);
    std::shared_ptr<TFolder> EnsureFolder(const QString& AVirtualPath);
    QString UniqueChildPath(const std::shared_ptr<TFolder>& AParent, const TResponseMetadata& AChild) const;
    // Trash (or delete) the entry with this id; the answer's metadata in AAnswer.
    bool Trash(const QString& AId, bool AUntrash, TResponseMetadata* AAnswer = nullptr);
    bool Delete(const QString& AId);
    bool RemoveFolderIfEmpty(const std::shared_ptr<TFolder>& AFolder);
    // Asks the provider whether the folder holds anything that is not in the trash.
    bool ProviderSaysEmpty(const QString& AFolderId);
    TRESTClient::TURI Api(const QString& AEndpoint) const;
    // The picture at this address, fetched once.
    QByteArray Picture(const QString& AAddress);

    // Keys: provider ids; the root under "/". FPaths: folder paths in lower case.
    QHash<QString, std::shared_ptr<TFolder>> FFolders;
    QHash<QString, std::shared_ptr<TFile>> FFiles;
    QHash<QString, std::shared_ptr<TFolder>> FPaths;
    QSet<QString> FUnattached; // listed folders that no path reaches (lost, or in a cycle)
    QString FRootId;
    bool FRootRead = false;
    TRESTClient FRest;
    THosts FHosts;
    QHash<QString, QByteArray> FThumbnails; // by address
};

// Creates the source and registers it as the plug-in of mode 9 (once per process).
void RegisterGoogleDriveSource();

} // namespace Scanner::Clouds::GoogleDrive
