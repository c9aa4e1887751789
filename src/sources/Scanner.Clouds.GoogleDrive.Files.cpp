// The Google Drive source's changes to the drive (trash, delete, rename, move, new folders, the
// removal of folders left empty) and its pictures.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace Scanner::Clouds::GoogleDrive {

namespace {

// Sent as the content type with each request to the drive's API in these methods, including those
// that have no body.
const QString kJson = QStringLiteral("application/json; charset=UTF-8");

bool Succeeded(int AStatus)
{
    // 204 is success without a body, so a caller that needs the answer's content must cope with an
    // empty object. Callers that cannot do without the content test for 200 themselves.
    return AStatus == 200 || AStatus == 204;
}

bool OptionSet(TKvnScanOption AOption)
{
    return Settings.ScanOptions.contains(AOption);
}

} // namespace

// A title the drive can hold and that names one level: no NUL, not empty.
bool TScanner::IsSoundFileName(const QString& ATitle) const
{
    // The trimming serves the test only: a title of blanks is refused, while " a " passes and
    // keeps its blanks. A "/" is let through, because PathLevel replaces it when the virtual path
    // is built.
    return !ATitle.trimmed().isEmpty() && !ATitle.contains(QChar(0));
}

QString TScanner::NotOurs() const
{
    return QCoreApplication::translate("GoogleDrive", "The file is not one of this Google Drive's files.");
}

bool TScanner::IsFolderInTrash(const IVirtualFolderRef& aFolder)
{
    // The answer comes from the cached metadata, without a request. A folder that OwnFolder does
    // not find counts as not in the trash.
    const auto folder = OwnFolder(aFolder);
    return folder && folder->Metadata().trashed;
}

bool TScanner::IsFileInTrash(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file && file->Metadata().trashed;
}

// Moves a file or a folder to the trash or back, since both are addressed by id alone. The result
// depends only on the status. AAnswer is optional and receives the item as the provider now
// describes it.
bool TScanner::Trash(const QString& AId, bool AUntrash, TResponseMetadata* AAnswer)
{
    if (!FRest.Authorize())
        return false;
    QJsonObject answer;
    const QString endpoint = QStringLiteral("files/%1/%2").arg(AId, AUntrash ? "untrash" : "trash");
    if (!Succeeded(FRest.Do(TRESTClient::TMethod::POST, Api(endpoint), nullptr, kJson, answer)))
        return false;
    QString refused;
    // A refused answer may have left some members filled in, so it is reset. The empty id then
    // tells the caller that the request succeeded but said nothing usable about the item.
    if (AAnswer && !AAnswer->FromJSon(answer, refused))
        *AAnswer = {};
    return true;
}

bool TScanner::Delete(const QString& AId)
{
    if (!FRest.Authorize())
        return false;
    return Succeeded(
        FRest.Do(TRESTClient::TMethod::DELETE_, Api(QStringLiteral("files/") + AId), nullptr, kJson));
}

bool TScanner::MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath)
{
    ATrashPath.clear();
    const auto file = OwnFile(aFile);
    if (!file)
        return false;
    // A file already marked as gone is a success without a second request.
    if (file->IsDeleted())
        return true;
    TResponseMetadata answer;
    const bool done = Trash(file->InternalID(), false, &answer);
    // The mark must be set before RemoveFolderIfEmpty runs, because that method stops at the first
    // file that is not marked and would keep the folder for this one.
    file->SetDeleted(done);
    if (done) {
        TResponseMetadata m = file->Metadata();
        // Without a usable answer the successful status decides and the file counts as trashed.
        // Taking answer.trashed there would store its default, false.
        m.trashed = answer.id.isEmpty() ? true : answer.trashed;
        file->SetMetadata(m);
        if (OptionSet(soRemoveEmpty))
            RemoveFolderIfEmpty(file->Folder());
    }
    return done;
}

bool TScanner::MoveFolderToTrash(const IVirtualFolderRef& aFolder, QString& ATrashPath)
{
    ATrashPath.clear();
    const auto folder = OwnFolder(aFolder);
    // The root can be neither trashed nor restored; RestoreFolderFromTrash refuses it as well.
    if (!folder || folder == Root())
        return false;
    if (folder->IsDeleted())
        return true;
    const bool done = Trash(folder->ID(), false);
    folder->SetDeleted(done);
    return done;
}

bool TScanner::RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString&)
{
    const auto file = OwnFile(aFile);
    if (!file || !Trash(file->InternalID(), true))
        return false;
    // Metadata and mark are changed only after the provider has agreed, so a failed restore leaves
    // the file as it was.
    TResponseMetadata m = file->Metadata();
    m.trashed = false;
    file->SetMetadata(m);
    file->SetDeleted(false);
    return true;
}

bool TScanner::RestoreFolderFromTrash(const IVirtualFolderRef& aFolder, const QString&)
{
    // The folder keeps its mark: the files trashed with it are still marked as gone.
    const auto folder = OwnFolder(aFolder);
    return folder && folder != Root() && Trash(folder->ID(), true);
}

bool TScanner::DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError)
{
    const auto file = OwnFile(AFile);
    if (!file) {
        AError = NotOurs();
        return false;
    }
    // A file already marked, for instance by MoveFileToTrash, is not requested again. Only the
    // check of its folder below is repeated.
    if (!file->IsDeleted()) {
        file->SetDeleted(Delete(file->InternalID()));
        if (!file->IsDeleted()) {
            AError = FRest.LastError();
            return false;
        }
    }
    if (OptionSet(soRemoveEmpty))
        RemoveFolderIfEmpty(file->Folder());
    return true;
}

// True only for a 200 answer whose items member is an array without elements. A failed request or
// an answer without items yields false, so doubt keeps the folder.
bool TScanner::ProviderSaysEmpty(const QString& AFolderId)
{
    TRESTClient::TURI uri = Api(QStringLiteral("files"));
    uri.AddParam(QStringLiteral("q"), QStringLiteral("'%1' in parents and trashed = false").arg(AFolderId));
    uri.AddParam(QStringLiteral("fields"), QStringLiteral("items(id)"));
    // One id is enough to prove that the folder is not empty.
    uri.AddParam(QStringLiteral("maxResults"), QStringLiteral("1"));
    QJsonObject answer;
    if (FRest.Do(TRESTClient::TMethod::GET, uri, nullptr, kJson, answer) != 200)
        return false;
    const QJsonValue items = answer.value(QLatin1String("items"));
    return items.isArray() && items.toArray().isEmpty();
}

// Trashes AFolder if nothing is left in it and returns whether it is gone. It works downwards
// only: the parent of AFolder is not looked at. The root is always kept.
bool TScanner::RemoveFolderIfEmpty(const std::shared_ptr<TFolder>& AFolder)
{
    if (!AFolder || AFolder == Root())
        return false;
    if (AFolder->IsDeleted())
        return true;
    for (const auto& file : std::as_const(AFolder->Files)) {
        // With soRemoveZero, files of zero bytes do not hold a folder back: they are trashed on
        // the way. The mark is tested again below, so a file whose request failed still keeps the
        // folder.
        if (!file->IsDeleted() && file->Metadata().fileSize == 0 && OptionSet(soRemoveZero))
            file->SetDeleted(Trash(file->InternalID(), false));
        if (!file->IsDeleted())
            return false;
    }
    // Subfolders go first, as the provider's test below counts an untrashed subfolder as content.
    // The first one that stays ends the walk, but empty ones handled before it remain in the
    // trash.
    for (const auto& child : std::as_const(AFolder->Folders))
        if (!RemoveFolderIfEmpty(child))
            return false;
    // The cache knows only what the scan listed: documents, and the files of folders that were not
    // scanned, are in no list. The provider has the last word, and the folder goes to the trash,
    // from where it can come back.
    if (!ProviderSaysEmpty(AFolder->ID())) {
        Logger().WriteLog(QStringLiteral("Google Drive folder \"%1\" is kept: it is not empty")
                              .arg(AFolder->DisplayPath()),
                          lsvInfo);
        return false;
    }
    AFolder->SetDeleted(Trash(AFolder->ID(), false));
    return AFolder->IsDeleted();
}

bool TScanner::RenameOwnFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError)
{
    const auto file = OwnFile(AFile);
    if (!FRest.Authorize()) {
        AError = FRest.LastError();
        return false;
    }
    const QJsonObject body{{QStringLiteral("title"), ANewName}};
    QJsonObject answer;
    if (!Succeeded(FRest.Do(TRESTClient::TMethod::PATCH, Api(QStringLiteral("files/") + file->InternalID()),
                            &body, kJson, answer))) {
        AError = FRest.LastError();
        return false;
    }
    // The cached title follows only after the provider accepted the new one. Metadata is handed
    // out as const, so it is changed as a copy and set back, which also recomputes the hash from
    // the same checksum.
    TResponseMetadata m = file->Metadata();
    m.title = ANewName;
    file->SetMetadata(m);
    return true;
}

bool TScanner::MoveOwnFileInto(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                               const QString& ATargetPath, QString& AError)
{
    const auto file = OwnFile(AFile);
    if (!file) { // the listing that found the folder dropped the file
        AError = NotOurs();
        return false;
    }
    // The cast is unchecked: the caller must pass a folder that this source made.
    const auto target = std::static_pointer_cast<TFolder>(AFolder);
    const auto from = file->Folder();
    if (!from) {
        AError = CannotCreateFolderError(ATargetPath, FRest.LastError());
        return false;
    }
    if (!FRest.Authorize()) {
        AError = FRest.LastError();
        return false;
    }
    TRESTClient::TURI uri = Api(QStringLiteral("files/") + file->InternalID());
    // The cached root entry is replaced by FRootId, as in CreateFolder. Adding and removing the
    // parent in one request means the file is not left in both folders or in none between two
    // calls.
    uri.AddParam(QStringLiteral("addParents"), target == Root() ? FRootId : target->ID());
    uri.AddParam(QStringLiteral("removeParents"), from == Root() ? FRootId : from->ID());
    QJsonObject answer;
    if (!Succeeded(FRest.Do(TRESTClient::TMethod::PATCH, uri, nullptr, kJson, answer))) {
        AError = FRest.LastError();
        return false;
    }
    // The tree changes after the provider's consent. Both lists and the file's own folder must
    // change together, because RemoveFolderIfEmpty judges a folder by its list.
    from->Files.removeOne(file);
    target->Files << file;
    file->SetFolder(target);
    return true;
}

std::shared_ptr<TFolder> TScanner::CreateFolder(const std::shared_ptr<TFolder>& AParent,
                                                const QString& ATitle)
{
    if (!IsSoundFileName(ATitle) || !FRest.Authorize())
        return nullptr;
    const QJsonObject body = RequestCreateFolder(ATitle, AParent == Root() ? FRootId : AParent->ID());
    QJsonObject answer;
    if (!Succeeded(FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files")), &body, kJson, answer)))
        return nullptr;
    TResponseMetadata m;
    QString refused;
    // The cache is built from the provider's answer, not from the request, since only the answer
    // holds the new id. An answer that does not describe a folder enters nothing.
    if (!m.FromJSon(answer, refused) || !m.IsFolder())
        return nullptr;
    // The path must be made before the folder is entered in FPaths, or UniqueChildPath would take
    // the folder for its own twin and add the id.
    auto folder = std::make_shared<TFolder>(m, UniqueChildPath(AParent, m));
    FFolders.insert(m.id, folder);
    // The key has to equal PathKey of the path, lower case with the closing "/", or FindFolder
    // would miss the folder.
    FPaths.insert(folder->DisplayPath().toLower(), folder);
    AParent->Folders << folder;
    return folder;
}

// Walks from the root along the path and creates each missing level. With the root "/My Drive/",
// the path "/My Drive/Photos/2024" is looked up as "/My Drive/Photos/" and then "/My
// Drive/Photos/2024/". If a level fails, the folders created above it stay.
std::shared_ptr<TFolder> TScanner::EnsureFolder(const QString& AVirtualPath)
{
    std::shared_ptr<TFolder> reached = FindFolder(GetRootPath(), true);
    if (!reached || !AVirtualPath.startsWith(reached->DisplayPath(), Qt::CaseInsensitive))
        return nullptr;
    QString walked = reached->DisplayPath();
    for (const QString& part : AVirtualPath.mid(walked.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += part + QLatin1Char('/');
        // The call for the root has already had the listing read if needed, so the levels are
        // looked up in the cache alone.
        auto next = FindFolder(walked, false);
        if (!next)
            next = CreateFolder(reached, part);
        if (!next)
            return nullptr;
        reached = next;
    }
    return reached;
}

QByteArray TScanner::Picture(const QString& AAddress)
{
    if (AAddress.isEmpty())
        return {};
    if (FThumbnails.contains(AAddress))
        return FThumbnails.value(AAddress);
    // Only a picture that arrived is cached under its address. A failure or an empty body is not
    // remembered, so the next call asks again.
    QByteArray picture;
    if (FRest.Do(TRESTClient::TMethod::GET, TRESTClient::TURI(AAddress), nullptr,
                 QStringLiteral("text/plain; charset=utf-8"), picture) != 200 ||
        picture.isEmpty())
        return {};
    FThumbnails.insert(AAddress, picture);
    return picture;
}

QByteArray TScanner::GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon)
{
    const auto file = OwnFile(aFile);
    if (!file)
        return {};
    const TResponseMetadata& m = file->Metadata();
    // The icon also stands in when a thumbnail was wanted but the file has none.
    return Picture(aIcon || m.thumbnailLink.isEmpty() ? m.iconLink : m.thumbnailLink);
}

QByteArray TScanner::GetIconOrThumbnail(const IVirtualFolderRef& aFolder, bool)
{
    const auto folder = OwnFolder(aFolder);
    return folder ? Picture(folder->Metadata().iconLink) : QByteArray();
}

} // namespace Scanner::Clouds::GoogleDrive
