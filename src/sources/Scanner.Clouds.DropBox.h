#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/Scanner.Clouds.DropBox.Entries.h"
#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.Source.h"

#include <QMap>
#include <QMutex>

namespace Scanner::Clouds::DropBox {

// The provider's hosts; settings so that a test (or a proxy) serves them from elsewhere.
struct THosts
{
    QString Api = QStringLiteral("https://api.dropboxapi.com");
    QString Content = QStringLiteral("https://content.dropboxapi.com");
    QString Web = QStringLiteral("https://www.dropbox.com");
    // The build's settings, overridden by "DropboxApiHost", "DropboxContentHost" and "DropboxWebHost"
    // in the install file.
    static THosts FromSettings();
};

// The Dropbox account as the plug-in of scan mode 11: a cache of its folders and files, filled by
// listings (one level at a time for the folder picker, one recursive listing for a scan) and
// answered from memory during the walk. Driven by one thread at a time: the scan thread during a
// scan, the GUI thread for the picker and the file actions.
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
    quint8 ScannerType() override { return 11; }
    bool SupportsVirtualFiles() override { return true; }
    bool SupportsMoveFiles() override { return true; }
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return 0; }
    QString GetRootPath() override { return TEntries::RootPath(); }
    QString GetFileName(const IVirtualFileRef& aFile) override;
    qint64 GetFileSize(const IVirtualFileRef& aFile) override;
    QDateTime GetFileModifiedDateTime(const IVirtualFileRef& aFile) override;
    QByteArray GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon) override;
    void Cleanup() override;
    bool PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                               TKvnScanOptions AScanOptions) override;

    // IVirtualRemoteStorage
    bool IsConnected() override { return !FRest.AuthCode().isEmpty(); }
    QString GetLastError() override { return FRest.LastError(); }
    // IVirtualFileOperation
    TVirtualOperations SupportedOperations() override { return {voRename, voMove}; }
    // IVirtualTrash
    bool IsFolderInTrash(const IVirtualFolderRef& aFolder) override;
    bool IsFileInTrash(const IVirtualFileRef& aFile) override;
    bool MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath) override;
    bool MoveFolderToTrash(const IVirtualFolderRef& aFolder, QString& ATrashPath) override;
    bool RestoreFileFromTrash(const IVirtualFileRef&, const QString&) override { return false; }
    bool RestoreFolderFromTrash(const IVirtualFolderRef&, const QString&) override { return false; }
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

    // The common parent of virtual folder paths, cut after its last "/".
    static QString CommonPathPrefix(const QStringList& APaths);

protected:
    bool DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError) override;
    bool RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError) override;
    bool MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                         const QString& ATargetPath, QString& AError) override;

private:
    std::shared_ptr<TFolder> FindFolder(const QString& APath, bool ARead);
    bool ReadFolder(const std::shared_ptr<TFolder>& AFolder);
    bool ListFolder(const QString& ACloudPath, bool ARecursive);
    std::shared_ptr<TFolder> KnownFolder(const QString& AVirtualPath) const;
    // The folder entry of a cloud folder path, made (with the levels above) when not yet known.
    std::shared_ptr<TFolder> FolderOfListing(const QString& ACloudPath, const QString& ADisplayPath);
    void AddFileEntry(const TResponseMetadata& AMetadata);
    std::shared_ptr<TFolder> CreateFolder(const QString& AVirtualPath);
    std::shared_ptr<TFolder> EnsureFolder(const QString& AVirtualPath);
    std::shared_ptr<TFile> OwnFile(const IVirtualFileRef& AFile) const;
    std::shared_ptr<TFolder> OwnFolder(const IVirtualFolderRef& AFolder) const;
    bool Move(const std::shared_ptr<TFile>& AFile, const QString& AToPath, QString& AError);
    QByteArray IconNamed(const QString& AName);
    TRESTClient::TURI Api(const QString& AEndpoint) const;

    // Keys: virtual paths in lower case (the provider compares paths ignoring case).
    QMap<QString, std::shared_ptr<TFolder>> FFolders;
    QMap<QString, std::shared_ptr<TFile>> FFiles;
    TRESTClient FRest;
    THosts FHosts;
    QMap<QString, QByteArray> FThumbnails; // by cloud path; the archive's icons by name
    bool FThumbnailsInit = false;
};

// Creates the source and registers it as the plug-in of mode 11 (once per process).
void RegisterDropboxSource();

} // namespace Scanner::Clouds::DropBox
