#include "platform/Trash.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <QMutex>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::trash {

namespace {

using fs::joinPath;

const QLatin1String kInfoSuffix(".trashinfo");
// The extension key of our info files that names the writing process (desktop entry files, whose
// syntax info files share, reserve "X-" keys for extensions).
const QByteArray kWriterKey("X-Korvane-Process=");
// An info file holds a path and a date: far below this; anything larger is not one of ours.
constexpr qint64 kMaxInfoBytes = 64 * 1024;

// The process `pid` no longer exists: it is not this one, and the system knows no such process.
bool processGone(qint64 pid)
{
    return pid != qint64(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
// The info file's name must fit NAME_MAX (255 bytes) with its ".trashinfo" and a number
// that tells apart equal names.
constexpr qsizetype kMaxNameBytes = 255 - 10 - 8;
// A different name is tried for each collision; beyond this many the trash is unusable.
constexpr int kMaxNameAttempts = 10000;

Error trashError(int code, const QString& path, const QString& reason)
{
    return Error{code, QStringLiteral("%1: %2").arg(platform::displayFileName(path), reason)};
}

// A folder of the trash: made with owner-only access when missing; it must be a real folder
// (a symbolic link there could send files anywhere) owned by us.
Status ensurePrivateFolder(const QString& folder, QStringList* made)
{
    auto st = fs::statPath(folder, fs::Follow::No);
    if (!st) {
        if (st.error().code != ENOENT)
            return st.error();
        Status madeNow = fs::makeFolder(folder, 0700);
        if (!madeNow && madeNow.error().code != EEXIST)
            return madeNow;
        if (madeNow && made)
            made->append(folder);
        st = fs::statPath(folder, fs::Follow::No);
        if (!st)
            return st.error();
    }
    if (!st->isDirectory())
        return fs::systemError(ENOTDIR, folder);
    struct stat raw
    {
    };
    if (::lstat(platform::encodeFileName(folder).constData(), &raw) == 0 && raw.st_uid != ::getuid())
        return trashError(EPERM, folder, QStringLiteral("the trash folder belongs to another user"));
    return {};
}

Status ensureTrashLayout(const QString& trash, QStringList* made = nullptr)
{
    for (const QString& folder :
         {trash, joinPath(trash, QStringLiteral("files")), joinPath(trash, QStringLiteral("info"))}) {
        if (auto ok = ensurePrivateFolder(folder, made); !ok)
            return ok;
    }
    return {};
}

// "$topdir/.Trash" counts only as a real folder with the sticky bit, as the administrator made it.
bool isSharedTrashUsable(const QString& shared)
{
    auto st = fs::statPath(shared, fs::Follow::No);
    return st && st->isDirectory() && (st->mode & S_ISVTX);
}

struct Placement
{
    QString trash;
    QString topdir; // empty for the home trash, whose info paths are absolute
};

Result<Placement> placementFor(const QString& resolvedPath, const QString& homeTrash,
                               QStringList* made = nullptr)
{
    const auto table = fs::MountTable::current();
    const auto* mount = table.mountOf(resolvedPath);
    const QString home = fs::resolveExistingPart(homeTrash);
    const auto* homeMount = table.mountOf(home);
    if (!mount || !homeMount || mount->mountPoint == homeMount->mountPoint) {
        if (auto made = fs::makePath(fs::parentPath(homeTrash), 0700); !made)
            return made.error();
        return Placement{homeTrash, {}};
    }
    const QString topdir = mount->mountPoint;
    const QString uid = QString::number(::getuid());
    const QString shared = joinPath(topdir, QStringLiteral(".Trash"));
    if (isSharedTrashUsable(shared)) {
        const QString own = joinPath(shared, uid);
        if (ensureTrashLayout(own, made))
            return Placement{own, topdir};
    }
    return Placement{joinPath(topdir, QStringLiteral(".Trash-") + uid), topdir};
}

// The candidate names for a trashed file: the name itself, then "stem.2.ext", "stem.3.ext", ...
QString candidateName(const QString& name, int attempt)
{
    const QByteArray bytes = platform::encodeFileName(name);
    const qsizetype dot = bytes.lastIndexOf('.');
    QByteArray stem = bytes;
    QByteArray ext;
    // A "extension" longer than half the room is just part of a long name.
    if (dot > 0 && bytes.size() - dot <= kMaxNameBytes / 2) {
        stem = bytes.left(dot);
        ext = bytes.mid(dot);
    }
    const QByteArray number = attempt > 1 ? "." + QByteArray::number(attempt) : QByteArray();
    stem.truncate(kMaxNameBytes - ext.size() - number.size());
    return platform::decodeFileName(stem + number + ext);
}

QString relativeTo(const QString& topdir, const QString& path)
{
    if (topdir == QLatin1String("/"))
        return path.mid(1);
    return path.mid(topdir.size() + 1);
}

} // namespace

Result<QString> trashFolderFor(const QString& absolutePath, const QString& homeTrash)
{
    auto placement = placementFor(fs::resolveExistingPart(absolutePath), homeTrash);
    if (!placement)
        return placement.error();
    if (auto ok = ensureTrashLayout(placement->trash); !ok)
        return ok.error();
    return placement->trash;
}

Result<TrashedItem> moveToTrash(const QString& absolutePath, const QString& homeTrash)
{
    const QString given = fs::normalizeSeparators(absolutePath);
    if (!given.startsWith(QLatin1Char('/')) || given == QLatin1String("/"))
        return trashError(EINVAL, absolutePath, QStringLiteral("not an absolute path of a file"));
    auto entry = fs::placeEntry(given);
    if (!entry)
        return entry.error();
    return moveEntryToTrash(*entry, homeTrash);
}

namespace {

// The trash folders made for a move that then failed: empty ones go again, innermost first.
void removeMadeTrashFolders(const QStringList& made)
{
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        fs::removeFolder(*it);
}

// A write the system refused for want of access: when the trash's folder is the one that cannot
// be written (read-only mount, no write permission), the error names that folder; otherwise the
// system's error stands, naming the file (whose own folder refused).
Error refusingFolder(const Error& error, const QString& trashFolder)
{
    if (error.code != EACCES && error.code != EPERM && error.code != EROFS)
        return error;
    if (::access(platform::encodeFileName(trashFolder).constData(), W_OK) == 0)
        return error;
    const int why = errno == EROFS ? EROFS : error.code;
    return trashError(why, trashFolder,
                      QStringLiteral("the trash folder cannot be written (%1); the file stays where it is")
                          .arg(QString::fromLocal8Bit(std::strerror(why))));
}

Result<TrashedItem> moveIntoTrash(const fs::PlacedEntry& entry, const Placement& placement,
                                  const fs::FileIdentity* expected, const fs::LastCheck& check)
{
    // The folders were opened without following links, so the path names the file's real place.
    const QString original = entry.path;
    const QString name = fs::baseName(original);
    if (fs::isSameOrBelow(placement.trash, original) || fs::isSameOrBelow(original, placement.trash))
        return trashError(EINVAL, original, QStringLiteral("the trash cannot hold itself"));
    const QString pathInInfo =
        placement.topdir.isEmpty() ? original : relativeTo(placement.topdir, original);
    const QByteArray info = formatTrashInfo(pathInInfo, QDateTime::currentDateTime(), ::getpid());
    const QString files = joinPath(placement.trash, QStringLiteral("files"));
    const QString infos = joinPath(placement.trash, QStringLiteral("info"));
    auto filesFolder = fs::FileHandle::openFolderPath(files);
    if (!filesFolder)
        return filesFolder.error();
    const fs::PlacedEntry filesEntry{std::make_shared<fs::FileHandle>(std::move(*filesFolder)), {}, files};
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString trashName = candidateName(name, attempt);
        TrashedItem item{original, joinPath(files, trashName), joinPath(infos, trashName + kInfoSuffix)};
        // The info file reserves the name: O_EXCL makes two trashing programs pick different ones.
        // Flushed with the batch (TWinRecycleFiles::Flush): one flush per file made the trash
        // wait for the disk once per file. Until then a crash can cost the info file, never the
        // file, which is in the trash's files folder either way.
        Status reserved = fs::writeNewFile(item.infoPath, info, 0600, fs::Flush::Later);
        if (!reserved && reserved.error().code == EEXIST)
            continue;
        if (!reserved)
            return refusingFolder(reserved.error(), infos);
        fs::PlacedEntry target = filesEntry;
        target.name = platform::encodeFileName(trashName);
        target.path = item.trashedPath;
        if (fs::statEntry(target)) {
            fs::removeFile(item.infoPath); // a leftover without info file holds this name
            continue;
        }
        if (Status moved = fs::moveEntry(entry, target, expected, check); !moved) {
            fs::removeFile(item.infoPath);
            return refusingFolder(moved.error(), files);
        }
        return item;
    }
    return trashError(EEXIST, original, QStringLiteral("no free name in the trash"));
}

// The first move into a trash in this process clears what a killed run of ours left there.
void sweepOnFirstUse(const QString& trash)
{
    static QMutex lock;
    static QSet<QString> swept;
    {
        QMutexLocker locker(&lock);
        if (swept.contains(trash))
            return;
        swept.insert(trash);
    }
    removeAbandonedInfos(trash);
}

} // namespace

Result<TrashedItem> moveEntryToTrash(const fs::PlacedEntry& entry, const QString& homeTrash,
                                     const fs::FileIdentity* expected, const fs::LastCheck& check)
{
    if (auto self = fs::statEntry(entry); !self)
        return self.error();
    QStringList made;
    auto placement = placementFor(entry.path, homeTrash, &made);
    Result<TrashedItem> moved =
        placement ? Result<TrashedItem>(Error{}) : Result<TrashedItem>(placement.error());
    if (placement) {
        if (auto ok = ensureTrashLayout(placement->trash, &made); !ok) {
            moved = ok.error();
        } else {
            sweepOnFirstUse(placement->trash);
            moved = moveIntoTrash(entry, *placement, expected, check);
        }
    }
    if (!moved)
        removeMadeTrashFolders(made);
    return moved;
}

Status restore(const TrashedItem& item)
{
    return restoreChecked(item, nullptr);
}

Status restoreChecked(const TrashedItem& item, const fs::FileIdentity* expected)
{
    auto trashFolder = fs::FileHandle::openFolderPath(fs::parentPath(item.trashedPath));
    if (!trashFolder)
        return trashFolder.error();
    const fs::PlacedEntry trashed{std::make_shared<fs::FileHandle>(std::move(*trashFolder)),
                                  platform::encodeFileName(fs::baseName(item.trashedPath)),
                                  item.trashedPath};
    auto st = fs::statEntry(trashed);
    if (!st)
        return st.error();
    if (expected && !expected->sameInode(*st))
        return trashError(0, item.trashedPath, QStringLiteral("is no longer the file that was trashed"));
    QStringList made;
    auto back = fs::placeEntry(item.originalPath, &made);
    if (!back)
        return back.error();
    if (auto moved = fs::moveEntry(trashed, *back); !moved) {
        fs::removeMadeFolders(made);
        return moved;
    }
    // The file is back; a leftover info file would only show a ghost entry in the trash.
    fs::removeFile(item.infoPath);
    return {};
}

Status restoreFolder(const TrashedItem& item)
{
    auto st = fs::statPath(item.trashedPath, fs::Follow::No);
    if (!st)
        return st.error();
    if (!st->isDirectory())
        return fs::systemError(ENOTDIR, item.trashedPath);
    auto entries = fs::listDirectory(item.trashedPath);
    if (!entries)
        return entries.error();
    if (!entries->isEmpty())
        return restore(item);
    if (auto made = fs::makePath(item.originalPath); !made)
        return made;
    if (auto removed = fs::removeFolder(item.trashedPath); !removed)
        return removed;
    fs::removeFile(item.infoPath);
    return {};
}

QByteArray formatTrashInfo(const QString& pathInInfo, const QDateTime& deletionDate, qint64 writer)
{
    QByteArray text = QByteArray("[Trash Info]\nPath=") +
                      platform::encodeFileName(pathInInfo).toPercentEncoding("/") + "\nDeletionDate=" +
                      deletionDate.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
    if (writer > 0)
        text += kWriterKey + QByteArray::number(writer) + "\n";
    return text;
}

int removeAbandonedInfos(const QString& trash)
{
    const QString infos = joinPath(trash, QStringLiteral("info"));
    const QString files = joinPath(trash, QStringLiteral("files"));
    auto entries = fs::listDirectory(infos);
    if (!entries)
        return 0;
    int removed = 0;
    for (const fs::DirEntry& entry : *entries) {
        if (!entry.name.endsWith(kInfoSuffix))
            continue;
        const QString infoPath = joinPath(infos, entry.name);
        auto st = fs::statPath(infoPath, fs::Follow::No);
        if (!st || !st->isRegular() || st->size > kMaxInfoBytes)
            continue;
        const QString fileName = entry.name.chopped(kInfoSuffix.size());
        auto file = fs::statPath(joinPath(files, fileName), fs::Follow::No);
        if (file || file.error().code != ENOENT)
            continue;
        auto text = fs::readSmallFile(infoPath, kMaxInfoBytes);
        auto info = text ? parseTrashInfo(*text) : Result<TrashInfo>(Error{});
        if (!info || info->writer <= 0 || !processGone(info->writer))
            continue;
        if (fs::removeFile(infoPath))
            ++removed;
    }
    return removed;
}

Result<TrashInfo> parseTrashInfo(const QByteArray& text)
{
    TrashInfo info;
    bool inSection = false;
    bool havePath = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inSection = line == "[Trash Info]";
            continue;
        }
        if (!inSection)
            continue;
        if (line.startsWith("Path=")) {
            info.path = platform::decodeFileName(QByteArray::fromPercentEncoding(line.mid(5)));
            havePath = !info.path.isEmpty();
        } else if (line.startsWith(kWriterKey)) {
            bool ok = false;
            const qint64 pid = line.mid(kWriterKey.size()).toLongLong(&ok);
            info.writer = ok && pid > 0 ? pid : 0;
        } else if (line.startsWith("DeletionDate=")) {
            info.deletionDate = QDateTime::fromString(QString::fromLatin1(line.mid(13)), Qt::ISODate);
        }
    }
    if (!havePath)
        return Error{EINVAL, QStringLiteral("a trash info without a path")};
    return info;
}

} // namespace kvn::trash
