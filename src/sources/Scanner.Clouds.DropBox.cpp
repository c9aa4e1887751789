#include "sources/Scanner.Clouds.DropBox.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/WinUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "sources/kvnSelectFolderSeam.h"
#include "sources/Scanner.Clouds.Credentials.h"
#include "sources/Scanner.Clouds.Path.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

namespace Scanner::Clouds::DropBox {

using namespace Scanner::Clouds;

namespace {

const QString kJson = QStringLiteral("application/json; charset=UTF-8");
// A listing of more pages than this is taken for a server that never ends it.
constexpr int kMaxListingPages = 100000;

QString Key(const QString& AVirtualPath)
{
    return AVirtualPath.toLower();
}

} // namespace

THosts THosts::FromSettings()
{
    THosts hosts;
    hosts.Api = InstallValueOr("DropboxApiHost", hosts.Api);
    hosts.Content = InstallValueOr("DropboxContentHost", hosts.Content);
    hosts.Web = InstallValueOr("DropboxWebHost", hosts.Web);
    return hosts;
}

TScanner::TScanner(const THosts& AHosts, const QString& AClientID) : FHosts(AHosts)
{
    auto& params = FRest.AuthorizeParams();
    params[QStringLiteral("AuthorizationEndpoint")] = FHosts.Web + QStringLiteral("/oauth2/authorize");
    params[QStringLiteral("AccessTokenEndpoint")] = FHosts.Api + QStringLiteral("/oauth2/token");
    params[QStringLiteral("Scope")] = QString();
    params[QStringLiteral("ResponseType")] = QStringLiteral("rtCODE");
    if (!AClientID.isEmpty()) {
        params[QStringLiteral("ClientID")] = AClientID;
    } else {
        // The app key is looked up at each sign-in: the user may enter one while Korvane runs.
        FRest.SetCredentialSource([](TRESTClient& ARest) {
            ARest.AuthorizeParams()[QStringLiteral("ClientID")] =
                ActiveCredentials(TCloudProvider::Dropbox).ClientID;
            ARest.SetRedirectPort(DropboxRedirectPort());
        });
    }
    Cleanup();
}

TScanner::~TScanner() = default;

TRESTClient::TURI TScanner::Api(const QString& AEndpoint) const
{
    return TRESTClient::TURI(FHosts.Api + QStringLiteral("/2/") + AEndpoint);
}

std::shared_ptr<TFile> TScanner::OwnFile(const IVirtualFileRef& AFile) const
{
    auto file = std::dynamic_pointer_cast<TFile>(AFile);
    return file && FFiles.value(Key(file->VirtualPath())) == file ? file : nullptr;
}

std::shared_ptr<TFolder> TScanner::OwnFolder(const IVirtualFolderRef& AFolder) const
{
    auto folder = std::dynamic_pointer_cast<TFolder>(AFolder);
    return folder && FFolders.value(Key(folder->VirtualPath())) == folder ? folder : nullptr;
}

QString TScanner::GetFileName(const IVirtualFileRef& aFile)
{
    return aFile ? aFile->DisplayName() : QString();
}

qint64 TScanner::GetFileSize(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file ? file->Metadata().size : 0;
}

QDateTime TScanner::GetFileModifiedDateTime(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file ? file->Metadata().server_modified : QDateTime();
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
    auto root = std::make_shared<TRootFolder>();
    FFolders.insert(Key(root->VirtualPath()), root);
    TScannerPlugin::Cleanup();
}

std::shared_ptr<TFolder> TScanner::KnownFolder(const QString& AVirtualPath) const
{
    return FFolders.value(Key(AVirtualPath));
}

std::shared_ptr<TFolder> TScanner::FindFolder(const QString& APath, bool ARead)
{
    QString path = APath;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    if (auto known = KnownFolder(path))
        return known;
    if (!path.startsWith(TEntries::RootPath(), Qt::CaseInsensitive))
        return nullptr;
    std::shared_ptr<TFolder> found = KnownFolder(TEntries::RootPath());
    QString walked = TEntries::RootPath();
    for (const QString& part : path.mid(walked.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (ARead && !ReadFolder(found))
            return nullptr;
        walked += part + QLatin1Char('/');
        found = KnownFolder(walked);
        if (!found)
            return nullptr;
    }
    if (ARead && !ReadFolder(found))
        return nullptr;
    return found;
}

bool TScanner::ReadFolder(const std::shared_ptr<TFolder>& AFolder)
{
    if (!AFolder->IsRead())
        AFolder->SetRead(ListFolder(AFolder->Path(), false));
    return AFolder->IsRead();
}

std::shared_ptr<TFolder> TScanner::FolderOfListing(const QString& ACloudPath, const QString& ADisplayPath)
{
    const QString virtualPath = TEntries::MakeVirtualPath(ACloudPath, true);
    if (auto known = KnownFolder(virtualPath))
        return known;
    // A level that the listing named no entry for: made from the path itself, so that no file
    // below it drops out of the scan.
    QString parentCloud = ACloudPath;
    while (parentCloud.endsWith(QLatin1Char('/')))
        parentCloud.chop(1);
    QString display = ADisplayPath.size() == ACloudPath.size() ? ADisplayPath : ACloudPath;
    while (display.endsWith(QLatin1Char('/')))
        display.chop(1);
    TResponseMetadata m;
    m.tag = QStringLiteral("folder");
    m.path_lower = parentCloud;
    m.path_display = display;
    m.name = TCloudsPath::GetFileName(m.path_display);
    FolderOfListing(TCloudsPath::GetDirectoryName(parentCloud), TCloudsPath::GetDirectoryName(display));
    auto folder = std::make_shared<TFolder>(m);
    FFolders.insert(Key(folder->VirtualPath()), folder);
    return folder;
}

void TScanner::AddFileEntry(const TResponseMetadata& AMetadata)
{
    const QString virtualPath = TEntries::MakeVirtualPath(AMetadata.path_lower, false);
    if (auto known = FFiles.value(Key(virtualPath))) {
        known->SetMetadata(AMetadata);
        return;
    }
    auto parent = FolderOfListing(TCloudsPath::GetDirectoryName(AMetadata.path_lower),
                                  TCloudsPath::GetDirectoryName(AMetadata.path_display));
    auto file = std::make_shared<TFile>(AMetadata, parent);
    FFiles.insert(Key(virtualPath), file);
    // Every folder above counts the file, the root included.
    for (QString up = parent->VirtualPath(); up.size() >= TEntries::RootPath().size();) {
        if (auto folder = KnownFolder(up))
            folder->AddFile();
        up.chop(1);
        up = up.left(up.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

bool TScanner::ListFolder(const QString& ACloudPath, bool ARecursive)
{
    const QString path = ACloudPath == QLatin1String("/")        ? QString()
                         : ACloudPath.endsWith(QLatin1Char('/')) ? ACloudPath.chopped(1)
                                                                 : ACloudPath;
    QJsonObject request = RequestListFolder(path, ARecursive);
    QString endpoint = QStringLiteral("files/list_folder");
    QList<TResponseMetadata> folders, files;
    QSet<QString> cursors;
    for (int pages = 0;; ++pages) {
        QJsonObject answer;
        if (FRest.Do(TRESTClient::TMethod::POST, Api(endpoint), &request, kJson, answer) != 200)
            return false;
        TResponseListFolder page;
        QString refused;
        if (!page.FromJSon(answer, refused)) {
            Logger().WriteLog(QStringLiteral("Dropbox listing of \"%1\" refused: %2").arg(path, refused),
                              lsvError);
            return false;
        }
        for (const QJsonObject& raw : page.entries) {
            if (ListingCancelled())
                return false;
            TResponseMetadata entry;
            if (!entry.FromJSon(raw, refused)) {
                Logger().WriteLog(
                    QStringLiteral("Dropbox listing of \"%1\": %2 is skipped").arg(path, refused), lsvError);
                continue;
            }
            if (entry.tag == QLatin1String("folder"))
                folders << entry;
            else if (entry.tag == QLatin1String("file"))
                files << entry;
        }
        if (!page.has_more)
            break;
        if (cursors.contains(page.cursor) || pages >= kMaxListingPages) {
            Logger().WriteLog(QStringLiteral("Dropbox listing of \"%1\" does not end").arg(path), lsvError);
            return false;
        }
        cursors.insert(page.cursor);
        request = RequestListFolderContinue(page.cursor);
        endpoint = QStringLiteral("files/list_folder/continue");
    }
    // Folders first, then files: the provider's order puts no folder before its files.
    const TScannerProgress progress = GetOnProgress();
    for (const TResponseMetadata& m : folders) {
        if (m.path_lower == QLatin1String("/"))
            continue;
        const QString virtualPath = TEntries::MakeVirtualPath(m.path_lower, true);
        if (auto known = KnownFolder(virtualPath)) {
            known->SetMetadata(m); // the same object: the engine and the picker may hold it
            if (ARecursive)
                known->SetRead(true);
        } else {
            auto folder = std::make_shared<TFolder>(m, ARecursive);
            FFolders.insert(Key(folder->VirtualPath()), folder);
        }
        if (progress)
            progress(this, esScanning, -1, -1, virtualPath);
    }
    for (const TResponseMetadata& m : files)
        AddFileEntry(m);
    return true;
}

QString TScanner::CommonPathPrefix(const QStringList& APaths)
{
    if (APaths.isEmpty())
        return {};
    if (APaths.size() == 1)
        return APaths.first();
    QString prefix = APaths.first() + QLatin1Char('/');
    for (const QString& one : APaths) {
        const QString path = one + QLatin1Char('/');
        if (prefix.size() > path.size())
            prefix.truncate(path.size());
        for (qsizetype i = 0; i < prefix.size(); ++i)
            if (prefix[i] != path[i]) {
                prefix.truncate(i);
                break;
            }
    }
    return prefix.left(prefix.lastIndexOf(QLatin1Char('/')) + 1);
}

bool TScanner::PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList&, TKvnScanOptions)
{
    FProgress.Start(); // a second scan of the run counts from zero again
    if (!FRest.Authorize())
        return false;
    QList<std::shared_ptr<TFolder>> includes;
    for (const QString& path : AIncludeList)
        if (auto folder = FindFolder(path, true))
            includes << folder;
    FFiles.clear();
    // The listing below counts every file again; the counts of the levels read on the way to the
    // include folders would count their files twice.
    for (const auto& folder : std::as_const(FFolders))
        folder->ResetFileCount();
    const QString common = CommonPathPrefix(AIncludeList);
    const bool listed = ListFolder(TCloudsPath::PathToCloudsPath(TEntries::RootPath(), common), true);
    KnownFolder(TEntries::RootPath())->SetRead(true);
    for (const auto& folder : includes) {
        FFolders.insert(Key(folder->VirtualPath()), folder);
        FProgress.AddToTotal(folder->FileCount());
    }
    return listed;
}

bool TScanner::VirtualFolderExists(const IVirtualFolderRef& aFolder)
{
    return aFolder && (OwnFolder(aFolder) || FFolders.contains(Key(aFolder->DisplayPath())));
}

bool TScanner::VirtualFileExists(const IVirtualFileRef& aFile)
{
    if (!aFile)
        return false;
    if (OwnFile(aFile))
        return true;
    const auto file = std::dynamic_pointer_cast<TFile>(aFile);
    return file && FFiles.contains(Key(file->VirtualPath()));
}

TVirtualFolderList TScanner::GetVirtualSubFolders(const IVirtualFolderRef& aFolder)
{
    if (!aFolder) {
        if (!FRest.Authorize())
            return {};
        return {KnownFolder(TEntries::RootPath())};
    }
    const auto folder = OwnFolder(aFolder);
    if (!folder || !ReadFolder(folder))
        return {};
    // Direct children: one level below the parent's key, nothing deeper.
    const QString parent = Key(folder->VirtualPath());
    TVirtualFolderList children;
    for (auto it = FFolders.cbegin(); it != FFolders.cend(); ++it) {
        const QString& key = it.key();
        if (key.size() > parent.size() && key.startsWith(parent) &&
            key.indexOf(QLatin1Char('/'), parent.size()) == key.size() - 1)
            children << it.value();
    }
    return children;
}

TVirtualFileList TScanner::GetVirtualFiles(const IVirtualFolderRef& aFolder)
{
    const auto folder = OwnFolder(aFolder);
    if (!folder)
        return {};
    const QString parent = Key(folder->VirtualPath());
    TVirtualFileList files;
    for (auto it = FFiles.cbegin(); it != FFiles.cend(); ++it)
        if (it.key().startsWith(parent) && !it.key().mid(parent.size()).contains(QLatin1Char('/')))
            files << it.value();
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
        return file->Metadata().size;
    case 1:
        return file->Metadata().client_modified;
    case 2:
        return file->Metadata().server_modified;
    default:
        return {};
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
    request.OneLevel = true;
    return PickFolder(QStringLiteral("Dropbox"), FRest, request, AUserDir);
}

void RegisterDropboxSource()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterScannerPlugin(std::make_shared<TScanner>());
}

} // namespace Scanner::Clouds::DropBox
