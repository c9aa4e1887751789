// The Google Drive source's listings: every folder of the drive, attached from the root down, and the
// files of the chosen folders.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"

#include <algorithm>
#include <QElapsedTimer>

namespace Scanner::Clouds::GoogleDrive {

namespace {

const QString kFolderFields = QStringLiteral(
    "items(title,thumbnailLink,parents/id,ownedByMe,labels/trashed,id,iconLink),nextPageToken");
const QString kFileFields =
    QStringLiteral("items(title,thumbnailLink,parents/id,ownedByMe,originalFilename,modifiedDate,mimeType,"
                   "md5Checksum,labels/trashed,id,iconLink,fileSize,alternateLink),nextPageToken");
// A listing of more pages than this is taken for a server that never ends it.
constexpr int kMaxListingPages = 100000;
constexpr int kMaxParentClause = 2000;
constexpr qint64 kProgressIntervalMs = 2000;

} // namespace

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
    if (!FPaths.contains(PathKey(path)))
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
                children[RootKey()] << m;
            continue;
        }
        const QString parent = m.parents.first();
        children[byId.contains(parent) ? parent : RootKey()] << m;
    }
    const auto root = Root();
    root->Folders.clear();
    for (auto it = FFolders.begin(); it != FFolders.end();)
        it = it.key() == RootKey() ? std::next(it) : FFolders.erase(it);
    FPaths.clear();
    FPaths.insert(PathKey(root->DisplayPath()), root);
    // From the root down, each folder once: a cycle in the parents (or a folder that is its own
    // parent) is never reached and cannot make a path without end.
    QList<std::shared_ptr<TFolder>> queue{root};
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const auto parent = queue[i];
        QList<TResponseMetadata> kids = children.value(parent == root ? RootKey() : parent->ID());
        std::sort(kids.begin(), kids.end(), [](const TResponseMetadata& A, const TResponseMetadata& B) {
            return A.title != B.title ? A.title < B.title : A.id < B.id;
        });
        for (const TResponseMetadata& m : kids) {
            if (FFolders.contains(m.id))
                continue;
            auto folder = std::make_shared<TFolder>(m, UniqueChildPath(parent, m));
            FFolders.insert(m.id, folder);
            FPaths.insert(PathKey(folder->DisplayPath()), folder);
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
    if (!root->DisplayPath().isEmpty() && FolderPath(APath) == root->DisplayPath())
        return root;
    if (ARead && !ReadRoot())
        return nullptr;
    return FPaths.value(PathKey(FolderPath(APath)));
}

bool TScanner::IsExcluded(const QString& APath, const QStringList& AExcludeList)
{
    const QString path = FolderPath(APath);
    for (const QString& exclude : AExcludeList)
        if (!exclude.isEmpty() && path.startsWith(FolderPath(exclude)))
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

} // namespace Scanner::Clouds::GoogleDrive
