// The Dropbox source's changes to the account (trash, rename, move, new folders) and its pictures.
#include "core/kvnScanLog.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/Scanner.Clouds.DropBox.Icons.h"
#include "sources/Scanner.Clouds.Path.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace Scanner::Clouds::DropBox {

namespace {

const QString kFilesJson = QStringLiteral("application/json; charset=UTF-8");

} // namespace

// A name the account can hold as one level: no separator, no NUL, not "." or "..".
bool TScanner::IsSoundFileName(const QString& AName) const
{
    return !AName.isEmpty() && !AName.contains(QLatin1Char('/')) && !AName.contains(QChar(0)) &&
           AName != QLatin1String(".") && AName != QLatin1String("..");
}

QString TScanner::NotOurs() const
{
    return QCoreApplication::translate("Dropbox", "The file is not one of this Dropbox account's files.");
}

bool TScanner::IsFolderInTrash(const IVirtualFolderRef& aFolder)
{
    // OwnFolder gives null for a folder that is not this source's, which then counts as not in the
    // trash.
    const auto folder = OwnFolder(aFolder);
    return folder && folder->Deleted();
}

bool TScanner::IsFileInTrash(const IVirtualFileRef& aFile)
{
    const auto file = OwnFile(aFile);
    return file && file->Deleted();
}

bool TScanner::MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath)
{
    // Stays empty even on success: the deleted file gets no path of its own to report, only the
    // flag set below.
    ATrashPath.clear();
    const auto file = OwnFile(aFile);
    if (!file)
        return false;
    const QJsonObject body = RequestDelete(file->Path());
    const bool done =
        FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files/delete_v2")), &body, kFilesJson) == 200;
    if (done)
        file->SetDeleted(true); // the provider keeps it among the account's deleted files
    return done;
}

bool TScanner::MoveFolderToTrash(const IVirtualFolderRef& aFolder, QString& ATrashPath)
{
    ATrashPath.clear();
    const auto folder = OwnFolder(aFolder);
    // The root is refused here; its path "/" would be cut to an empty one below.
    if (!folder || folder->Path() == QLatin1String("/"))
        return false;
    // A folder's cached path ends with "/", which the request goes without: "/photos/2019/" is
    // sent as "/photos/2019".
    const QJsonObject body = RequestDelete(folder->Path().chopped(1));
    const bool done =
        FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files/delete_v2")), &body, kFilesJson) == 200;
    // Marks this entry alone; cached files and folders beneath it keep their own flags.
    if (done)
        folder->SetDeleted(true);
    return done;
}

bool TScanner::DeleteVirtualFile(const IVirtualFileRef& AFile, QString& AError)
{
    const auto file = OwnFile(AFile);
    if (!file) {
        AError = NotOurs();
        return false;
    }
    // Takes the same request body as the move to the trash, but goes to the permanent endpoint and
    // leaves the entry's Deleted flag as it was.
    const QJsonObject body = RequestDelete(file->Path());
    QJsonObject answer;
    if (FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files/permanently_delete")), &body, kFilesJson,
                 answer) == 200)
        return true;
    AError = FRest.LastError();
    return false;
}

// AToPath is the complete destination, file name included. Only the account is changed: the cached
// entry keeps its old path until new metadata is stored in it. On failure AError takes the REST
// client's last error.
bool TScanner::Move(const std::shared_ptr<TFile>& AFile, const QString& AToPath, QString& AError)
{
    const QJsonObject body = RequestMove(AFile->Path(), AToPath);
    if (FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files/move_v2")), &body, kFilesJson) == 200)
        return true;
    AError = FRest.LastError();
    return false;
}

bool TScanner::RenameOwnFile(const IVirtualFileRef& AFile, const QString& ANewName, QString& AError)
{
    const auto file = OwnFile(AFile);
    QString folder = TCloudsPath::GetDirectoryName(file->Path());
    // Added only when missing, so that a file directly under "/" does not end up with a double
    // slash. Renaming "/photos/a.jpg" to "b.jpg" asks for "/photos/b.jpg".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return Move(file, folder + ANewName, AError);
}

bool TScanner::MoveOwnFileInto(const IVirtualFileRef& AFile, const IVirtualFolderRef& AFolder,
                               const QString&, QString& AError)
{
    const auto file = OwnFile(AFile);
    if (!file) { // the listing that found the folder dropped the file
        AError = NotOurs();
        return false;
    }
    // The cast checks nothing at run time, so the caller must pass a folder that really is a
    // TFolder.
    const auto target = std::static_pointer_cast<TFolder>(AFolder);
    // A folder's path already ends with "/", so the name follows directly: "/photos/" and "a.jpg"
    // give "/photos/a.jpg".
    return Move(file, target->Path() + TCloudsPath::GetFileName(file->Path()), AError);
}

std::shared_ptr<TFolder> TScanner::CreateFolder(const QString& AVirtualPath)
{
    QString cloud = TCloudsPath::PathToCloudsPath(TEntries::RootPath(), AVirtualPath);
    // The trailing slash must go before GetFileName is asked for the last level, whose name is
    // checked below.
    while (cloud.endsWith(QLatin1Char('/')))
        cloud.chop(1);
    // An empty path means the root, which cannot be created.
    if (cloud.isEmpty() || !IsSoundFileName(TCloudsPath::GetFileName(cloud)))
        return nullptr;
    const QJsonObject body = RequestCreateFolder(cloud, false);
    QJsonObject answer;
    const int status = FRest.Do(TRESTClient::TMethod::POST, Api(QStringLiteral("files/create_folder_v2")),
                                &body, kFilesJson, answer);
    if (status != 200 && status != 204)
        return nullptr;
    TResponseMetadata m;
    QString refused;
    if (!m.FromJSon(answer.value(QLatin1String("metadata")).toObject(), refused) ||
        m.tag != QLatin1String("folder"))
        return nullptr;
    // The entry is built from the metadata in the answer, not from the path asked for. It starts
    // out as read, since a folder just created has no contents to list.
    auto folder = std::make_shared<TFolder>(m, true);
    // Keyed by the lower-case virtual path, so letter case does not produce a second entry.
    FFolders.insert(folder->VirtualPath().toLower(), folder);
    return folder;
}

// Walks down from the root and creates each level that FindFolder does not find. For
// "/Dropbox/a/b/" it tries "/Dropbox/a/" and then "/Dropbox/a/b/". When a level fails the result
// is null, but folders created before it remain in the account.
std::shared_ptr<TFolder> TScanner::EnsureFolder(const QString& AVirtualPath)
{
    if (!AVirtualPath.startsWith(TEntries::RootPath(), Qt::CaseInsensitive))
        return nullptr;
    QString walked = TEntries::RootPath();
    std::shared_ptr<TFolder> reached = FindFolder(walked, true);
    // The prefix may differ in case but not in length, so cutting by the root's size is right.
    // Empty parts are skipped, so doubled or trailing slashes add no level.
    for (const QString& part : AVirtualPath.mid(walked.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += part + QLatin1Char('/');
        auto next = FindFolder(walked, true);
        if (!next)
            next = CreateFolder(walked);
        if (!next)
            return nullptr;
        reached = next;
    }
    return reached;
}

QByteArray TScanner::GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon)
{
    const auto file = OwnFile(aFile);
    // Requests for an icon get an empty array, as do files of another source; only thumbnails are
    // fetched here.
    if (!file || aIcon)
        return {};
    // Thumbnails and the named icons share one map; the prefixes "thumb:" and "icon:" keep their
    // keys apart.
    const QString key = QStringLiteral("thumb:") + file->Path();
    if (FThumbnails.contains(key))
        return FThumbnails.value(key);
    const QJsonObject arg = RequestThumbnail(file->Path());
    // Non-ASCII escaped, as an HTTP header carries ASCII only.
    QByteArray header;
    for (const QChar c : QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact)))
        header += c.unicode() < 0x80
                      ? QByteArray(1, char(c.unicode()))
                      : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
    // The request's argument travels in this header, as the body is null; it must be set before Do
    // sends the request.
    FRest.Headers()["Dropbox-API-Arg"] = header;
    QByteArray picture;
    const int status = FRest.Do(TRESTClient::TMethod::POST,
                                TRESTClient::TURI(FHosts.Content + QStringLiteral("/2/files/get_thumbnail")),
                                nullptr, QStringLiteral("text/plain; charset=utf-8"), picture);
    // Only a real picture is kept. After a failure or an empty answer the next call for the file
    // asks the service again, and this one falls back to a stock icon.
    if (status == 200 && !picture.isEmpty()) {
        FThumbnails.insert(key, picture);
        return picture;
    }
    return IconNamed(QStringLiteral("page_white48"));
}

QByteArray TScanner::IconNamed(const QString& AName)
{
    if (!FThumbnailsInit) {
        // Set before the download, so the archive is fetched at most once per scanner. If that
        // fails, later calls find no icon and return an empty array without another request.
        FThumbnailsInit = true;
        QByteArray archive;
        const int status = FRest.Download(
            TRESTClient::TURI(FHosts.Web + QStringLiteral("/static/images/dropbox-api-icons.zip")), archive);
        QString refused;
        const QMap<QString, QByteArray> icons =
            status == 200 ? TIconArchive::Read(archive, refused) : QMap<QString, QByteArray>();
        if (!refused.isEmpty())
            Logger().WriteLog(QStringLiteral("Dropbox icons: ") + refused, lsvError);
        for (auto it = icons.cbegin(); it != icons.cend(); ++it)
            FThumbnails.insert(QStringLiteral("icon:") + it.key(), it.value());
    }
    // A name that is not in the archive also gives an empty array.
    return FThumbnails.value(QStringLiteral("icon:") + AName);
}

} // namespace Scanner::Clouds::DropBox
