/*
 * Presents one Google Drive account as a tree of folders and files held in memory. Cleanup puts a
 * placeholder root in the tree, ReadSelfInfo fills it from the provider's answer, and ReadRoot
 * then lists the folders once; PrepareFoldersForScan drops the files of the scan before and lists
 * them anew. Most getters accept a file or folder only if it is the very object in the current
 * tables, so one kept from before a Cleanup or a new listing yields an empty value instead of old
 * data.
 */
#include "sources/Scanner.Clouds.GoogleDrive.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/WinUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "sources/kvnSelectFolderSeam.h"
#include "sources/Scanner.Clouds.Credentials.h"

namespace Scanner::Clouds::GoogleDrive {

THosts THosts::FromSettings()
{
    THosts hosts;
    hosts.Api = InstallValueOr("GoogleDriveApiHost", hosts.Api);
    hosts.Accounts = InstallValueOr("GoogleDriveAccountsHost", hosts.Accounts);
    hosts.Token = InstallValueOr("GoogleDriveTokenHost", hosts.Token);
    return hosts;
}

TScanner::TScanner(const THosts& AHosts, const QString& AClientID) : FHosts(AHosts)
{
    auto& params = FRest.AuthorizeParams();
    params[QStringLiteral("AuthorizationEndpoint")] = FHosts.Accounts + QStringLiteral("/o/oauth2/v2/auth");
    params[QStringLiteral("AccessTokenEndpoint")] = FHosts.Token + QStringLiteral("/token");
    // This scope grants full access to the drive; a read-only one would have the provider refuse
    // the renames, moves and trashing this class offers.
    params[QStringLiteral("Scope")] = QStringLiteral("https://www.googleapis.com/auth/drive");
    params[QStringLiteral("ResponseType")] = QStringLiteral("rtCODE");
    if (!AClientID.isEmpty()) {
        params[QStringLiteral("ClientID")] = AClientID;
    } else {
        // Looked up at each sign-in: the user may enter a client while Korvane runs. A desktop
        // client takes its redirect on any loopback port.
        FRest.SetCredentialSource([](TRESTClient& ARest) {
            const TCloudCredentials credentials = ActiveCredentials(TCloudProvider::GoogleDrive);
            ARest.AuthorizeParams()[QStringLiteral("ClientID")] = credentials.ClientID;
            ARest.AuthorizeParams()[QStringLiteral("ClientSecret")] = credentials.ClientSecret;
        });
    }
    // Creates the root entry. Before this Root() is null, and GetRootPath uses it without a check.
    Cleanup();
}

TScanner::~TScanner() = default;

TRESTClient::TURI TScanner::Api(const QString& AEndpoint) const
{
    return TRESTClient::TURI(FHosts.Api + QStringLiteral("/drive/v2/") + AEndpoint);
}

// Compares the object itself with the one stored under its id, so an older object with the same id
// is refused. A null reference or another plug-in's file gives null.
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
    // The root stays stored under RootKey() even after ReadSelfInfo gives it the provider's
    // metadata, so it is compared directly and not looked up by id.
    return folder == Root() || FFolders.value(folder->ID()) == folder ? folder : nullptr;
}

std::shared_ptr<TFolder> TScanner::FolderById(const QString& AId) const
{
    // The root answers to two ids: its fixed key and, once ReadSelfInfo has run, the provider's
    // own. The isEmpty test keeps an empty AId from matching a root id that is not yet known.
    if (AId == RootKey() || (!FRootId.isEmpty() && AId == FRootId))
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
    root.id = RootKey();
    root.mimeType = kFolderMimeType;
    FFolders.insert(RootKey(), std::make_shared<TFolder>(root, QString()));
    TScannerPlugin::Cleanup();
}

bool TScanner::ReadSelfInfo()
{
    // A filled FRootId doubles as the mark that the root was read. It is set only after the answer
    // has parsed, so a failed attempt is repeated at the next call.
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
    // The path must be set before the insert below, which takes its key from it.
    root->SetPath(QLatin1Char('/') + PathLevel(m.title) + QLatin1Char('/'));
    FPaths.insert(PathKey(root->DisplayPath()), root);
    return true;
}

bool TScanner::ReadRoot()
{
    if (!ReadSelfInfo())
        return false;
    // Only success is remembered: a failed listing is asked for again, a complete one serves until
    // Cleanup.
    if (!FRootRead)
        FRootRead = RequestFolderList();
    return FRootRead;
}

bool TScanner::PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                                     TKvnScanOptions)
{
    FProgress.Start(); // a second scan of the run counts from zero again
    if (!FRest.Authorize())
        return false;
    // Both places that hold files are emptied together. GetVirtualFiles reads the folders' lists
    // while the getters check FFiles, so files left in one alone would be listed but answer
    // nothing.
    FFiles.clear();
    for (const auto& folder : std::as_const(FFolders))
        folder->Files.clear();
    if (!ReadRoot())
        return false;
    // Include folders may overlap: with "/A/" and "/A/B/" both chosen, B can be collected twice.
    // Each id is kept once, so its files count once in the total.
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
    // A folder object from an earlier tree still exists if its path leads to a folder of the
    // current one.
    return aFolder && (OwnFolder(aFolder) || FPaths.contains(PathKey(FolderPath(aFolder->DisplayPath()))));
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
        // A null folder asks for the top level. That needs only the root's own entry, so the full
        // folder listing waits until the root's children are asked for.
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
    // Answers from what was last attached and sends no request; a folder whose files were not
    // listed looks empty.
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
    // The hosts are read from the settings here and copied, so a later change of them does not
    // reach the registered scanner.
    RegisterScannerPlugin(std::make_shared<TScanner>());
}

} // namespace Scanner::Clouds::GoogleDrive
