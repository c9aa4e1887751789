#include "engine/actions/kvnHeldStep.h"

#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnHash.h"

#include <cerrno>
#include <fcntl.h>
#include <QDateTime>
#include <sys/stat.h>

namespace {

using namespace kvn::fs;

kvn::Error refusal(const QString& text)
{
    return kvn::Error{0, text};
}

qint64 floorSeconds(qint64 ns)
{
    return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

// An item with its identity must still be exactly that file. One from a saved list can only be
// held to its size and modification second; what it is now becomes the identity the step keeps.
kvn::Status holdOne(const QString& path, const TFileItem& item, PlacedEntry& entry, FileIdentity& id)
{
    auto placed = placeEntry(path);
    if (!placed)
        return placed.error();
    entry = std::move(*placed);
    if (item.Inode != 0) {
        id = ScannedIdentity(item);
        return checkEntry(entry, id);
    }
    auto st = statEntry(entry);
    if (!st)
        return st.error();
    if (!st->isRegular())
        return refusal(QStringLiteral("%1: is no longer a plain file").arg(path));
    if (st->size != item.Size || floorSeconds(st->modifiedNs) != floorSeconds(item.Modified))
        return refusal(QStringLiteral("%1: changed since the scan (now %2 bytes, modified %3)")
                           .arg(path)
                           .arg(st->size)
                           .arg(QDateTime::fromSecsSinceEpoch(st->modifiedSeconds()).toString(Qt::ISODate)));
    id = FileIdentity::of(*st);
    return {};
}

bool sameFolder(const PlacedEntry& a, const PlacedEntry& b)
{
    struct stat sa
    {
    }, sb{};
    return ::fstat(a.folderFd(), &sa) == 0 && ::fstat(b.folderFd(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The full SHA-256 of an entry that must still be the file `id` describes.
kvn::Status digestOf(const PlacedEntry& entry, const FileIdentity& id, TKvnHash& hash)
{
    auto file = openEntryRead(entry);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!id.matches(*st))
        return refusal(QStringLiteral("%1: changed while it was read").arg(entry.path));
    return KvnFileDigest::CalcFull(hash, *file, entry.path, st->size);
}

} // namespace

TPinnedInode TPinnedInode::Pin(const PlacedEntry& entry)
{
    TPinnedInode pin;
    int fd;
    do
        fd = ::openat(entry.folderFd(), entry.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return pin;
    auto handle = std::make_shared<FileHandle>(fd);
    auto st = handle->stat();
    if (!st || !st->isRegular() || st->linkCount < 2)
        return pin;
    pin.FHandle = std::move(handle);
    pin.FBefore = FileIdentity::of(*st);
    pin.FLinks = st->linkCount;
    return pin;
}

qint64 TPinnedInode::OwnChange(int removedNames) const
{
    if (!Pinned())
        return 0;
    auto st = FHandle->stat();
    if (!st || st->size != FBefore.size || st->modifiedNs != FBefore.modifiedNs ||
        st->linkCount + quint64(removedNames) != FLinks)
        return 0;
    return st->changedNs;
}

qint64 TPinnedInode::OwnChangeLeaving(const FileIdentity& placed) const
{
    const bool nameMoved = placed.known() && placed.device == FBefore.device && placed.inode == FBefore.inode;
    return OwnChange(nameMoved ? 0 : 1);
}

FileIdentity ScannedIdentity(const TFileItem& item)
{
    return FileIdentity{item.Device(), item.Inode, item.Size, item.Modified, item.Changed};
}

kvn::Status THeldStep::Hold(const TFileActionStep& step, THeldStep& held)
{
    if (auto st = holdOne(step.Source, *step.Item, held.Source, held.SourceId); !st)
        return st;
    // Outside the content modes the kept copy matters only when the scan found it to be the very
    // file the item names (a hard link): undo then gives the name back as a link of it. A move
    // loses no content, but one to another file system copies the file, and its undo needs the
    // kept file to make the name a link of it again.
    const bool scannedSameFile = step.KeptItem && step.Item->Inode != 0 &&
                                 step.Item->Inode == step.KeptItem->Inode &&
                                 step.Item->Device() == step.KeptItem->Device();
    const bool moves = step.Action == faMove || step.Action == faRename;
    const bool needsKept = step.KeptItem && (moves ? step.Action == faMove && scannedSameFile
                                                   : step.ContentProven || scannedSameFile);
    if (!needsKept)
        return {};
    if (!step.ContentProven || moves) {
        PlacedEntry kept;
        FileIdentity keptId;
        if (!holdOne(step.KeptCopy, *step.KeptItem, kept, keptId) || keptId.device != held.SourceId.device ||
            keptId.inode != held.SourceId.inode)
            return {}; // nothing asked of it: the action goes ahead as in any other name mode
        held.Kept = std::move(kept);
        held.KeptId = keptId;
        held.KeptIsSameFile = true;
        return {};
    }
    auto leftAlone = [&](const QString& what) {
        return refusal(what + QStringLiteral(" (the kept copy); ") + step.Source +
                       QStringLiteral(" left alone"));
    };
    PlacedEntry kept;
    if (auto st = holdOne(step.KeptCopy, *step.KeptItem, kept, held.KeptId); !st)
        return leftAlone(st.error().message);
    held.Kept = std::move(kept);
    if (held.Kept->name == held.Source.name && sameFolder(*held.Kept, held.Source))
        return leftAlone(QStringLiteral("%1: is the very file %2 now").arg(step.KeptCopy, step.Source));
    held.KeptIsSameFile =
        held.KeptId.device == held.SourceId.device && held.KeptId.inode == held.SourceId.inode;
    // Without the scan's identity nothing says the two still hold what the list says: read them.
    if (!held.KeptIsSameFile && (step.Item->Inode == 0 || step.KeptItem->Inode == 0)) {
        TKvnHash copy, original;
        if (auto st = digestOf(held.Source, held.SourceId, copy); !st)
            return st;
        if (auto st = digestOf(*held.Kept, held.KeptId, original); !st)
            return leftAlone(st.error().message);
        if (!TKvnHash::EqualAndKnown(copy, original, TKvnHash::TType::Full))
            return leftAlone(QStringLiteral("%1: no longer holds the same content as %2")
                                 .arg(step.KeptCopy, step.Source));
    }
    return {};
}

LastCheck THeldStep::KeptCheck() const
{
    if (!Kept)
        return {};
    return [entry = *Kept, id = KeptId]() -> kvn::Status {
        if (auto st = checkEntry(entry, id); !st)
            return kvn::Error{st.error().code, st.error().message + QStringLiteral(" (the kept copy)")};
        return {};
    };
}
