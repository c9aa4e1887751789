#include "platform/SeenFolder.h"

#include "platform/FileName.h"
#include "platform/FolderHandles.h"
#include "platform/PathText.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kvn::fs {

namespace {

QString withoutSlash(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QString quoted(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names)
        shown << QLatin1Char('"') + platform::displayFileName(name) + QLatin1Char('"');
    return shown.join(QLatin1String(", "));
}

// The names the opened folder holds now, or why it cannot be listed (a folder opened without read
// permission lists nothing: it is not empty for that). Listed through its handle: its path may lead
// elsewhere by now (a symbolic link put in its place).
Result<QStringList> namesIn(const FileHandle& folder, const QString& path)
{
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno, path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return systemError(err, path);
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << platform::decodeFileName(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        return systemError(err, path);
    return names;
}

} // namespace

Result<SeenFolder> judgeFolder(const QString& folder, const LeftoverRule& letPass, bool subFoldersPass)
{
    SeenFolder seen;
    seen.path = withoutSlash(normalizeSeparators(folder));
    // Opened without following a link on the way or at the end: a folder reached through a link
    // is judged as the link, and a listing never shows a link's target.
    if (auto self = statPath(seen.path, Follow::No); self && !self->isDirectory())
        return systemError(ENOTDIR, seen.path);
    auto opened = openFolderNoFollow(seen.path);
    if (!opened)
        return opened.error();
    auto self = opened->stat();
    if (!self)
        return self.error();
    seen.device = self->device;
    seen.inode = self->inode;
    const auto handle = std::make_shared<FileHandle>(std::move(*opened));
    auto names = namesIn(*handle, seen.path);
    if (!names)
        return names.error();
    for (const QString& name : *names) {
        auto st = statEntry(PlacedEntry{handle, platform::encodeFileName(name), joinPath(seen.path, name)});
        if (st && st->isDirectory() && subFoldersPass) {
            seen.hasSubFolders = true;
            continue;
        }
        if (!st || st->isDirectory() || !letPass || !letPass(name, *st))
            return Error{ENOTEMPTY,
                         QStringLiteral("%1: the folder is not empty (it holds \"%2\")")
                             .arg(platform::displayFileName(seen.path), platform::displayFileName(name))};
        seen.leftovers.append({platform::encodeFileName(name), FileIdentity::of(*st)});
    }
    return seen;
}

Status removeSeenFolder(const SeenFolder& seen, QStringList* left)
{
    auto place = placeEntry(seen.path);
    if (!place)
        return place.error().code == ENOENT ? Status{} : Status{place.error()};
    auto self = statEntry(*place);
    if (!self)
        return self.error().code == ENOENT ? Status{} : Status{self.error()};
    if (!self->isDirectory() || (seen.known() && (self->device != seen.device || self->inode != seen.inode)))
        return Error{0, QStringLiteral("%1: another entry stands in the folder's place since it was checked")
                            .arg(platform::displayFileName(seen.path))};
    auto folder = openFolderNoFollow(seen.path);
    if (!folder)
        return folder.error();
    if (auto opened = folder->stat();
        !opened || opened->inode != self->inode || opened->device != self->device)
        return Error{0, QStringLiteral("%1: the folder changed while it was opened")
                            .arg(platform::displayFileName(seen.path))};
    const PlacedEntry inside{std::make_shared<FileHandle>(std::move(*folder)), {}, seen.path};

    QStringList kept;
    for (const SeenFolder::Leftover& leftover : seen.leftovers) {
        const PlacedEntry named{inside.folder, leftover.name,
                                joinPath(seen.path, platform::decodeFileName(leftover.name))};
        // Refused when another file took the name or the file changed: it is not what was judged.
        Status removed = unlinkEntry(named, &leftover.identity);
        if (!removed && removed.error().code != ENOENT)
            kept << platform::decodeFileName(leftover.name);
    }
    Status gone = removeFolderEntry(*place);
    if (gone || gone.error().code == ENOENT)
        return {};
    // Another entry in the folder's place (a symbolic link to a full folder) is named as what it
    // is; its target's files are none of this folder's.
    if (auto there = statEntry(*place);
        there && (there->device != self->device || there->inode != self->inode)) {
        if (left)
            left->clear();
        QString what = QStringLiteral("another entry");
        if (there->isSymLink()) {
            auto target = readLinkEntry(*place);
            what = QStringLiteral("a symbolic link (to \"%1\")")
                       .arg(target ? platform::displayFileName(*target) : QStringLiteral("?"));
        }
        return Error{gone.error().code,
                     QStringLiteral("%1: not removed, %2 stands in the folder's place now")
                         .arg(platform::displayFileName(seen.path), what)};
    }
    // Whatever is inside now stays there, and the report names it.
    auto listed = namesIn(*inside.folder, seen.path);
    QStringList holds = listed ? *listed : QStringList();
    for (const QString& name : kept)
        if (!holds.contains(name))
            holds << name;
    if (left)
        *left = holds;
    if (holds.isEmpty())
        return gone;
    return Error{gone.error().code, QStringLiteral("%1: not removed, it holds %2")
                                        .arg(platform::displayFileName(seen.path), quoted(holds))};
}

} // namespace kvn::fs
