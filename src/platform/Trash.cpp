#include "platform/Trash.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/Processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <QAtomicInt>
#include <QMutex>
#include <QScopeGuard>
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

// The process `pid` writes no more: it is not this one, and the system knows no such process or
// shows it ended and waiting for its parent to reap it (a zombie of a killed run).
bool processGone(qint64 pid)
{
    if (pid == qint64(::getpid()))
        return false;
    return (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) || proc::hasEnded(pid_t(pid));
}
// The info file's name must fit NAME_MAX (255 bytes) with its ".trashinfo" and a number
// that tells apart equal names.
constexpr qsizetype kMaxNameBytes = 255 - 10 - 8;
// A different name is tried for each collision; beyond this many the trash is unusable.
constexpr int kMaxNameAttempts = 10000;
// The name an info file is written under before it takes its own: ".korvane-<pid>-<n>.part". It
// does not end in ".trashinfo", so no trash program reads it as an entry, and the process in it
// tells a leftover of a killed run from one still being written.
const QLatin1String kPartPrefix(".korvane-");
const QLatin1String kPartSuffix(".part");

QString partName()
{
    static QAtomicInt counter;
    return kPartPrefix + QString::number(::getpid()) + QLatin1Char('-') +
           QString::number(counter.fetchAndAddRelaxed(1)) + kPartSuffix;
}

// The process that wrote a part file, by its name; 0 when the name is not one of ours.
qint64 partWriter(const QString& name)
{
    if (!name.startsWith(kPartPrefix) || !name.endsWith(kPartSuffix))
        return 0;
    const QStringList fields =
        name.mid(kPartPrefix.size(), name.size() - kPartPrefix.size() - kPartSuffix.size())
            .split(QLatin1Char('-'));
    bool pidOk = false, seqOk = false;
    const qint64 pid = fields.size() == 2 ? fields[0].toLongLong(&pidOk) : 0;
    if (fields.size() == 2)
        fields[1].toULongLong(&seqOk);
    return pidOk && seqOk && pid > 0 ? pid : 0;
}

Error trashError(int code, const QString& path, const QString& reason)
{
    return Error{code, QStringLiteral("%1: %2").arg(platform::displayFileName(path), reason)};
}

// The record of the trash folders on other file systems that this process is about to make, one
// percent-encoded path a line, in "<journal folder>/trash-folders-<pid>". Written before each
// folder is made, so that a run killed right after making one leaves the proof that the folder
// is ours; a later run removes the ones still empty (removeAbandonedTrashFolders).
QMutex journalLock;
QString journalFolder;
const QLatin1String kJournalPrefix("trash-folders-");

void noteFolderToMake(const QString& folder)
{
    QString journal;
    {
        QMutexLocker locker(&journalLock);
        journal = journalFolder;
    }
    if (journal.isEmpty() || !fs::makePath(journal, 0700))
        return;
    const QByteArray path =
        platform::encodeFileName(joinPath(journal, kJournalPrefix + QString::number(::getpid())));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray line = platform::encodeFileName(folder).toPercentEncoding("/") + '\n';
    [[maybe_unused]] const auto written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

// A folder of the trash: made with owner-only access when missing; it must be a real folder
// (a symbolic link there could send files anywhere) owned by us. With `journal` the folder is
// noted before it is made.
Status ensurePrivateFolder(const QString& folder, QStringList* made, bool journal)
{
    auto st = fs::statPath(folder, fs::Follow::No);
    if (!st) {
        if (st.error().code != ENOENT)
            return st.error();
        if (journal)
            noteFolderToMake(folder);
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

// `journal`: a trash on another file system, whose folders are noted before they are made.
Status ensureTrashLayout(const QString& trash, QStringList* made = nullptr, bool journal = false)
{
    for (const QString& folder :
         {trash, joinPath(trash, QStringLiteral("files")), joinPath(trash, QStringLiteral("info"))}) {
        if (auto ok = ensurePrivateFolder(folder, made, journal); !ok)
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
        if (ensureTrashLayout(own, made, true))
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
    // The info file is written whole under a name of our own, then renamed to the name it
    // reserves, a rename that never replaces: two trashing programs pick different names, and a
    // kill at any moment leaves no info file or a whole one (and at most a part file of ours,
    // which the next use of this trash removes). Flushed with the batch (TWinRecycleFiles::Flush):
    // one flush per file made the trash wait for the disk once per file. Until then a crash can
    // cost the info file, never the file, which is in the trash's files folder either way.
    const QString part = joinPath(infos, partName());
    const auto dropPart = qScopeGuard([&] { fs::removeFile(part); });
    bool partWritten = false;
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString trashName = candidateName(name, attempt);
        TrashedItem item{original, joinPath(files, trashName), joinPath(infos, trashName + kInfoSuffix), {}};
        if (!partWritten) {
            if (Status written = fs::writeNewFile(part, info, 0600, fs::Flush::Later); !written)
                return refusingFolder(written.error(), infos);
            partWritten = true;
        }
        Status reserved = fs::renameNoReplace(part, item.infoPath);
        if (!reserved && reserved.error().code == EEXIST)
            continue;
        if (!reserved)
            return refusingFolder(reserved.error(), infos);
        partWritten = false;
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

// The first move into a trash in this process clears what a killed run of ours left there; the
// first move of all, the empty trash folders killed runs made.
void sweepOnFirstUse(const QString& trash)
{
    static QMutex lock;
    static QSet<QString> swept;
    bool first = false;
    {
        QMutexLocker locker(&lock);
        if (swept.contains(trash))
            return;
        first = swept.isEmpty();
        swept.insert(trash);
    }
    if (first)
        removeAbandonedTrashFolders();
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
        if (auto ok = ensureTrashLayout(placement->trash, &made, !placement->topdir.isEmpty()); !ok) {
            moved = ok.error();
        } else {
            sweepOnFirstUse(placement->trash);
            moved = moveIntoTrash(entry, *placement, expected, check);
        }
    }
    if (!moved)
        removeMadeTrashFolders(made);
    else if (!placement->topdir.isEmpty())
        moved->madeFolders = made; // the home trash is the user's own, made or not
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
    removeEmptyMadeFolders(item);
    return {};
}

void removeEmptyMadeFolders(const TrashedItem& item)
{
    removeMadeTrashFolders(item.madeFolders);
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
    removeEmptyMadeFolders(item);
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
        // A part file of ours whose writer is gone: killed before its info took its own name,
        // perhaps before a byte of it was written. Only our own text or nothing counts.
        if (const qint64 writer = partWriter(entry.name)) {
            const QString partPath = joinPath(infos, entry.name);
            auto st = fs::statPath(partPath, fs::Follow::No);
            if (!st || !st->isRegular() || st->size > kMaxInfoBytes || !processGone(writer))
                continue;
            auto text = fs::readSmallFile(partPath, kMaxInfoBytes);
            auto info = text && !text->isEmpty() ? parseTrashInfo(*text) : Result<TrashInfo>(Error{});
            if (text && (text->isEmpty() || (info && info->writer == writer)) && fs::removeFile(partPath))
                ++removed;
            continue;
        }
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

void setMadeFolderJournal(const QString& folder)
{
    QMutexLocker locker(&journalLock);
    journalFolder = folder;
}

int removeAbandonedTrashFolders()
{
    QString journal;
    {
        QMutexLocker locker(&journalLock);
        journal = journalFolder;
    }
    auto entries = journal.isEmpty() ? Result<QVector<fs::DirEntry>>(Error{}) : fs::listDirectory(journal);
    if (!entries)
        return 0;
    int removed = 0;
    for (const fs::DirEntry& entry : *entries) {
        bool ok = false;
        const qint64 pid = entry.name.startsWith(kJournalPrefix)
                               ? entry.name.mid(kJournalPrefix.size()).toLongLong(&ok)
                               : 0;
        if (!ok || pid <= 0 || !processGone(pid))
            continue;
        const QString path = joinPath(journal, entry.name);
        auto text = fs::readSmallFile(path, kMaxInfoBytes);
        if (!text)
            continue;
        // Innermost first: files/ and info/ before the trash that holds them. Only an empty
        // folder goes (rmdir); one that holds anything, or is no folder, stays. What the killed
        // run left in a noted trash (an info file without its file, a part file) goes first.
        const QList<QByteArray> lines = text->split('\n');
        for (const QByteArray& line : lines) {
            if (!line.isEmpty())
                removeAbandonedInfos(platform::decodeFileName(QByteArray::fromPercentEncoding(line)));
        }
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (!it->isEmpty() &&
                fs::removeFolder(platform::decodeFileName(QByteArray::fromPercentEncoding(*it))))
                ++removed;
        }
        fs::removeFile(path);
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
