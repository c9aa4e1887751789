#include "platform/SeenFolder.h"

#include "platform/FileName.h"
#include "platform/PathText.h"

#include <cerrno>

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

// The names the folder holds now, for the report; empty when it cannot be listed.
QStringList namesIn(const QString& folder)
{
    QStringList names;
    if (auto entries = listDirectory(folder))
        for (const DirEntry& entry : *entries)
            names << entry.name;
    return names;
}

} // namespace

Result<SeenFolder> judgeFolder(const QString& folder, const LeftoverRule& letPass, bool subFoldersPass)
{
    SeenFolder seen;
    seen.path = withoutSlash(normalizeSeparators(folder));
    auto self = statPath(seen.path, Follow::No);
    if (!self)
        return self.error();
    if (!self->isDirectory())
        return systemError(ENOTDIR, seen.path);
    seen.device = self->device;
    seen.inode = self->inode;
    auto entries = listDirectory(seen.path);
    if (!entries)
        return entries.error();
    for (const DirEntry& entry : *entries) {
        auto st = statPath(joinPath(seen.path, entry.name), Follow::No);
        if (st && st->isDirectory() && subFoldersPass) {
            seen.hasSubFolders = true;
            continue;
        }
        if (!st || st->isDirectory() || !letPass || !letPass(entry.name, *st))
            return Error{ENOTEMPTY, QStringLiteral("%1: the folder is not empty (it holds \"%2\")")
                                        .arg(platform::displayFileName(seen.path),
                                             platform::displayFileName(entry.name))};
        seen.leftovers.append({platform::encodeFileName(entry.name), FileIdentity::of(*st)});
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
    // Whatever is inside now stays there, and the report names it.
    QStringList holds = namesIn(seen.path);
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
