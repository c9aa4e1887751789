#include "sources/Scanner.Clouds.GoogleDrive.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/WinUtils.h"
#include "engine/kvnPluginRegistry.h"
#include "engine/kvnScanEngineProgress.h"
#include "sources/kvnSelectFolderSeam.h"

#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#ifndef KORVANE_GDRIVE_CLIENT_ID
#define KORVANE_GDRIVE_CLIENT_ID ""
#endif
#ifndef KORVANE_GDRIVE_CLIENT_SECRET
#define KORVANE_GDRIVE_CLIENT_SECRET ""
#endif

namespace Scanner::Clouds::GoogleDrive {

namespace {

const QString kRootKey = QStringLiteral("/");
const QString kFolderFields = QStringLiteral(
    "items(title,thumbnailLink,parents/id,ownedByMe,labels/trashed,id,iconLink),nextPageToken");
const QString kFileFields =
    QStringLiteral("items(title,thumbnailLink,parents/id,ownedByMe,originalFilename,modifiedDate,mimeType,"
                   "md5Checksum,labels/trashed,id,iconLink,fileSize,alternateLink),nextPageToken");
// A listing of more pages than this is taken for a server that never ends it.
constexpr int kMaxListingPages = 100000;
constexpr int kMaxParentClause = 2000;
constexpr qint64 kProgressIntervalMs = 2000;

QString Key(const QString& APath)
{
    return APath.toLower();
}

QString WithSlash(const QString& APath)
{
    return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

} // namespace

THosts THosts::FromSettings()
{
    THosts hosts;
    hosts.Api = InstallValueOr("GoogleDriveApiHost", hosts.Api);
    hosts.Accounts = InstallValueOr("GoogleDriveAccountsHost", hosts.Accounts);
    return hosts;
}

TScanner::TScanner(const THosts& AHosts, const QString& AClientID) : FHosts(AHosts)
{
    auto& params = FRest.AuthorizeParams();
    params[QStringLiteral("AuthorizationEndpoint")] = FHosts.Accounts + QStringLiteral("/o/oauth2/auth");
    params[QStringLiteral("AccessTokenEndpoint")] = FHosts.Accounts + QStringLiteral("/o/oauth2/token");
    params[QStringLiteral("Scope")] = QStringLiteral("https://www.googleapis.com/auth/drive");
    // The client id: the caller's, else the install file's "GoogleDriveClientID", else the build's.
    const QString clientId =
        AClientID.isEmpty() ? ReadInstallValue(QStringLiteral("GoogleDriveClientID")) : AClientID;
    params[QStringLiteral("ClientID")] =
        clientId.isEmpty() ? QString::fromUtf8(KORVANE_GDRIVE_CLIENT_ID) : clientId;
    const QString secret = ReadInstallValue(QStringLiteral("GoogleDriveClientSecret"));
    params[QStringLiteral("ClientSecret")] =
        secret.isEmpty() ? QString::fromUtf8(KORVANE_GDRIVE_CLIENT_SECRET) : secret;
    params[QStringLiteral("ResponseType")] = QStringLiteral("rtCODE");
    Cleanup();
}

TScanner::~TScanner() = default;

TRESTClient::TURI TScanner::Api(const QString& AEndpoint) const
{
    return TRESTClient::TURI(FHosts.Api + QStringLiteral("/drive/v2/") + AEndpoint);
}

std::shared_ptr<TFile> TScanner::OwnFile(const IVirtualFileRef& AFile) const
{
    auto file = std::dynamic_pointer_cast<TFile>(AFile);
    return file && FFiles.value(file->InternalID()) == file ? file : nullptr;
}

std::shared_ptr<TFolder> TScanner::OwnFolder(const IVirtualFolderRef& AFolder) const
{
    auto folder = std::dynamic_pointer_cast<TFolder>(AFolder);
    if (!folder)
        return nullptr;
    return folder == Root() || FFolders.value(folder->ID()) == folder ? folder : nullptr;
}

std::shared_ptr<TFolder> TScanner::FolderById(const QString& AId) const
{
    if (AId == kRootKey || (!FRootId.isEmpty() && AId == FRootId))
        return Root();
    return FFolders.value(AId);
}

QString TScanner::GetRootPath()
{
    return Root()->DisplayPath();
}

QString TScanner::GetFileName(const IVirtualFileRef& aFile)
{
    return aFile ? aFile->DisplayName() : QString();
}

qint64 TScanner::GetFileSize(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file ? file->Metadata().fileSize : 0;
}

QDateTime TScanner::GetFileModifiedDateTime(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file ? file->Metadata().modifiedDate : QDateTime();
}

TKvnHash TScanner::GetVirtualFileUID(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file ? file->Hash() : TKvnHash();
}

void TScanner::Cleanup()
{
    FFolders.clear();
    FFiles.clear();
    FPaths.clear();
    FUnattached.clear();
    FRootId.clear();
    FRootRead = false;
    TResponseMetadata root;
    root.id = kRootKey;
    root.mimeType = kFolderMimeType;
    FFolders.insert(kRootKey, std::make_shared<TFolder>(root, QString()));
    TScannerPlugin::Cleanup();
}

bool TScanner::ReadSelfInfo()
{
    if (!FRootId.isEmpty())
        return true;
    if (!FRest.Authorize())
        return false;
    QJsonObject answer;
    if (FRest.Do(TRESTClient::TMethod::GET, Api(QStringLiteral("files/root")), nullptr,
                 QStringLiteral("application/json; charset=UTF-8"), answer) != 200)
        return false;
    TResponseMetadata m;
    QString refused;
    if (!m.FromJSon(answer, refused)) {
        Logger().WriteLog(QStringLiteral("Google Drive root refused: ") + refused, lsvError);
        return false;
    }
    FRootId = m.id;
    const auto root = Root();
    root->SetMetadata(m);
    root->SetPath(QLatin1Char('/') + PathLevel(m.title) + QLatin1Char('/'));
    FPaths.insert(Key(root->DisplayPath()), root);
    return true;
}

bool TScanner::ReadRoot()
{
    if (!ReadSelfInfo())
        return false;
    if (!FRootRead)
        FRootRead = RequestFolderList();
    return FRootRead;
}

bool TScanner::ListPages(TRESTClient::TURI AUri, const std::function<bool(const TResponseMetadata&)>& AItem)
{
    QSet<QString> tokens;
    for (int pages = 0;; ++pages) {
        QJsonObject answer;
        if (FRest.Do(TRESTClient::TMethod::GET, AUri, nullptr,
                     QStringLiteral("application/json; charset=UTF-8"), answer) != 200)
            return false;
        TResponseList page;
        QString refused;
        if (!page.FromJSon(answer, refused)) {
            Logger().WriteLog(QStringLiteral("Google Drive listing refused: ") + refused, lsvError);
            return false;
        }
        for (const QJsonObject& raw : page.items) {
            TResponseMetadata m;
            if (!m.FromJSon(raw, refused)) {
                Logger().WriteLog(QStringLiteral("Google Drive listing: %1 is skipped").arg(refused),
                                  lsvError);
                continue;
            }
            if (!AItem(m) || ListingCancelled())
                return false;
        }
        if (page.nextPageToken.isEmpty())
            return true;
        if (tokens.contains(page.nextPageToken) || pages >= kMaxListingPages) {
            Logger().WriteLog(QStringLiteral("Google Drive listing does not end"), lsvError);
            return false;
        }
        tokens.insert(page.nextPageToken);
        AUri.SetParam(QStringLiteral("pageToken"), page.nextPageToken);
    }
}

bool TScanner::RequestFolderList()
{
    if (!FRest.Authorize())
        return false;
    TRESTClient::TURI uri = Api(QStringLiteral("files"));
    uri.AddParam(QStringLiteral("q"), QStringLiteral("mimeType = '%1'").arg(kFolderMimeType));
    uri.AddParam(QStringLiteral("fields"), kFolderFields);
    uri.AddParam(QStringLiteral("maxResults"), QStringLiteral("10000"));
    // The listing is gathered apart and attached only when complete: a failed or stopped listing
    // leaves the tree as it was.
    QList<TResponseMetadata> listed;
    const bool done = ListPages(uri, [&](const TResponseMetadata& AItem) {
        if (!AItem.trashed && AItem.id != FRootId)
            listed << AItem;
        return true;
    });
    if (done)
        AttachFolders(listed);
    return done;
}

QString TScanner::UniqueChildPath(const std::shared_ptr<TFolder>& AParent,
                                  const TResponseMetadata& AChild) const
{
    const QString level = PathLevel(AChild.title);
    const QString path = AParent->DisplayPath() + level + QLatin1Char('/');
    if (!FPaths.contains(Key(path)))
        return path;
    // A twin of the same title (letter case aside): the id keeps both apart.
    return AParent->DisplayPath() + level + QStringLiteral(" (") + AChild.id + QStringLiteral(")/");
}

void TScanner::AttachFolders(const QList<TResponseMetadata>& AListed)
{
    QHash<QString, TResponseMetadata> byId;
    for (const TResponseMetadata& m : AListed)
        byId.insert(m.id, m);
    const bool lost = Settings.ScanOptions.contains(soLostGoogleDrive);
    // Children by parent, the first parent deciding the folder's place; a parent that is not a
    // listed folder is the root.
    QHash<QString, QList<TResponseMetadata>> children;
    for (const TResponseMetadata& m : std::as_const(byId)) {
        if (m.parents.isEmpty()) {
            if (lost)
                children[kRootKey] << m;
            continue;
        }
        const QString parent = m.parents.first();
        children[byId.contains(parent) ? parent : kRootKey] << m;
    }
    const auto root = Root();
    root->Folders.clear();
    for (auto it = FFolders.begin(); it != FFolders.end();)
        it = it.key() == kRootKey ? std::next(it) : FFolders.erase(it);
    FPaths.clear();
    FPaths.insert(Key(root->DisplayPath()), root);
    // From the root down, each folder once: a cycle in the parents (or a folder that is its own
    // parent) is never reached and cannot make a path without end.
    QList<std::shared_ptr<TFolder>> queue{root};
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const auto parent = queue[i];
        QList<TResponseMetadata> kids = children.value(parent == root ? kRootKey : parent->ID());
        std::sort(kids.begin(), kids.end(), [](const TResponseMetadata& A, const TResponseMetadata& B) {
            return A.title != B.title ? A.title < B.title : A.id < B.id;
        });
        for (const TResponseMetadata& m : kids) {
            if (FFolders.contains(m.id))
                continue;
            auto folder = std::make_shared<TFolder>(m, UniqueChildPath(parent, m));
            FFolders.insert(m.id, folder);
            FPaths.insert(Key(folder->DisplayPath()), folder);
            parent->Folders << folder;
            queue << folder;
        }
    }
    FUnattached.clear();
    for (const TResponseMetadata& m : AListed)
        if (!FFolders.contains(m.id))
            FUnattached.insert(m.id);
}

std::shared_ptr<TFolder> TScanner::FindFolder(const QString& APath, bool ARead)
{
    const auto root = Root();
    if (!root->DisplayPath().isEmpty() && WithSlash(APath) == root->DisplayPath())
        return root;
    if (ARead && !ReadRoot())
        return nullptr;
    return FPaths.value(Key(WithSlash(APath)));
}

bool TScanner::IsExcluded(const QString& APath, const QStringList& AExcludeList)
{
    const QString path = WithSlash(APath);
    for (const QString& exclude : AExcludeList)
        if (!exclude.isEmpty() && path.startsWith(WithSlash(exclude)))
            return true;
    return false;
}

QStringList TScanner::CollectFolderIds(const std::shared_ptr<TFolder>& AFolder,
                                       const QStringList& AExcludeList) const
{
    QStringList ids{AFolder == Root() ? FRootId : AFolder->ID()};
    for (const auto& child : AFolder->Folders)
        if (!IsExcluded(child->DisplayPath(), AExcludeList))
            ids << CollectFolderIds(child, AExcludeList);
    return ids;
}

QString TScanner::FileQuery(const QStringList& AFolderIds)
{
    QString q = QStringLiteral("(mimeType != 'application/vnd.google-apps.folder') and "
                               "(mimeType != 'application/vnd.google-apps.document') and "
                               "(mimeType != 'application/vnd.google-apps.spreadsheet')");
    QString tests;
    for (const QString& id : AFolderIds)
        tests += QStringLiteral(" ('%1' in parents) or ").arg(id);
    tests.chop(4);
    QString clause;
    if (AFolderIds.size() == 1)
        clause = QStringLiteral("and ") + tests;
    else if (AFolderIds.size() > 1)
        clause = QStringLiteral(" and (") + tests + QLatin1Char(')');
    // Above this the query is refused for its length: every file of the drive is asked for instead.
    if (clause.size() <= kMaxParentClause)
        q += clause;
    return q;
}

void TScanner::AttachFile(const std::shared_ptr<TFile>& AFile)
{
    const QStringList& parents = AFile->Metadata().parents;
    std::shared_ptr<TFolder> folder;
    if (parents.isEmpty()) {
        folder = Root();
    } else {
        // A file in a folder that no path reaches stays out of the tree (and out of the root).
        if (FUnattached.contains(parents.first()))
            return;
        folder = FolderById(parents.first());
        if (!folder)
            folder = Root();
    }
    AFile->SetFolder(folder);
    folder->Files << AFile;
}

bool TScanner::ListFiles(const QStringList& AFolderIds)
{
    if (!FRest.Authorize())
        return false;
    TRESTClient::TURI uri = Api(QStringLiteral("files"));
    uri.AddParam(QStringLiteral("q"), FileQuery(AFolderIds));
    uri.AddParam(QStringLiteral("fields"), kFileFields);
    uri.AddParam(QStringLiteral("maxResults"), QStringLiteral("100000"));
    const TScannerProgress progress = GetOnProgress();
    QElapsedTimer timer;
    timer.start();
    QList<std::shared_ptr<TFile>> listed;
    const bool done = ListPages(uri, [&](const TResponseMetadata& AItem) {
        // Native documents of every kind have no bytes and no checksum: they are no file to compare.
        if (AItem.trashed || AItem.IsNative())
            return true;
        auto file = std::make_shared<TFile>(AItem, nullptr);
        if (FFiles.contains(AItem.id))
            listed.removeOne(FFiles.value(AItem.id));
        FFiles.insert(AItem.id, file);
        listed << file;
        if (progress && timer.elapsed() > kProgressIntervalMs) {
            timer.restart();
            const auto folder = AItem.parents.isEmpty() ? nullptr : FFolders.value(AItem.parents.first());
            if (folder)
                progress(this, esScanning, -1, -1, folder->DisplayPath());
        }
        return true;
    });
    for (const auto& file : std::as_const(listed))
        AttachFile(file);
    return done;
}

bool TScanner::PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                                     TKvnScanOptions)
{
    FProgress.Start(); // a second scan of the run counts from zero again
    if (!FRest.Authorize())
        return false;
    FFiles.clear();
    for (const auto& folder : std::as_const(FFolders))
        folder->Files.clear();
    if (!ReadRoot())
        return false;
    QStringList ids;
    for (const QString& path : AIncludeList) {
        if (IsExcluded(path, AExcludeList))
            continue;
        if (const auto folder = FindFolder(path, false))
            for (const QString& id : CollectFolderIds(folder, AExcludeList))
                if (!ids.contains(id))
                    ids << id;
    }
    const bool listed = ListFiles(ids);
    // The total counts the files of every folder the walk will visit, not only the top ones.
    for (const QString& id : std::as_const(ids))
        if (const auto folder = FolderById(id))
            FProgress.AddToTotal(folder->Files.size());
    return listed;
}

bool TScanner::VirtualFolderExists(const IVirtualFolderRef& aFolder)
{
    return aFolder && (OwnFolder(aFolder) || FPaths.contains(Key(WithSlash(aFolder->DisplayPath()))));
}

bool TScanner::VirtualFileExists(const IVirtualFileRef& aFile)
{
    if (!aFile)
        return false;
    return OwnFile(aFile) || FFiles.contains(aFile->InternalID());
}

TVirtualFolderList TScanner::GetVirtualSubFolders(const IVirtualFolderRef& aFolder)
{
    if (!aFolder) {
        if (!FRest.Authorize() || !ReadSelfInfo())
            return {};
        return {Root()};
    }
    const auto folder = OwnFolder(aFolder);
    if (!folder || (folder == Root() && !ReadRoot()))
        return {};
    TVirtualFolderList children;
    for (const auto& child : folder->Folders)
        children << child;
    return children;
}

TVirtualFileList TScanner::GetVirtualFiles(const IVirtualFolderRef& aFolder)
{
    const auto folder = OwnFolder(aFolder);
    TVirtualFileList files;
    if (folder)
        for (const auto& file : folder->Files)
            files << file;
    return files;
}

IVirtualFolderRef TScanner::VirtualFolderFromPath(const QString& aPath)
{
    return FindFolder(aPath, true);
}

QVariant TScanner::GetColumnValueAsVariant(const IVirtualFileRef& aFile, int aColIndex)
{
    const auto file = OwnFile(aFile);
    if (!file)
        return {};
    switch (aColIndex) {
    case 0:
        return file->Metadata().fileSize;
    case 2:
        return file->Metadata().modifiedDate;
    default:
        return {}; // the listing carries no creation date
    }
}

bool TScanner::SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                                   const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                                   const TVirtualSelectDialogRefresh& ARefresh)
{
    TLiveFolderRequest request;
    request.Title = ATitle;
    request.Prompt = APrompt;
    request.AllowCreate = AAllowCreate;
    request.Enumerator = this;
    request.Remote = this;
    request.InitialDir = AInitialDir;
    request.Refresh = ARefresh;
    request.OneLevel = false; // the level shown and the next, read ahead
    return PickFolder(QStringLiteral("Google Drive"), FRest, request, AUserDir);
}

void RegisterGoogleDriveSource()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterScannerPlugin(std::make_shared<TScanner>());
}

} // namespace Scanner::Clouds::GoogleDrive
