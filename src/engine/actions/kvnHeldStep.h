#pragma once

#include "engine/actions/kvnUndo.h"
#include "engine/results/kvnFileItem.h"
#include "platform/FolderHandles.h"

#include <optional>

struct TFileActionStep;

// The copy a step acts on and the kept copy that stands for its content, each reached through
// its folder's handle (opened without following links) and checked to be the file the scan
// found: device, inode, size, modification and change time. Items read from a saved list carry
// no identity; for them the two files are read and must hold equal content.
class THeldStep
{
public:
    kvn::fs::PlacedEntry Source;
    kvn::fs::FileIdentity SourceId;
    std::optional<kvn::fs::PlacedEntry> Kept;
    kvn::fs::FileIdentity KeptId;
    // The copy is another name of the kept copy's file (a hard link): removing it loses nothing.
    bool KeptIsSameFile = false;

    // Opens and checks; the error names what changed and that the copy was left alone.
    static kvn::Status Hold(const TFileActionStep& step, THeldStep& held);
    // The kept copy is still the file it was: the last check before the step's system call.
    kvn::fs::LastCheck KeptCheck() const;
};

// The file a step removes, moves or renames, held by an O_PATH handle of its inode when it has
// other names: any step changes the file's change time (and an unlink its link count), which every
// other name of it shows. Afterwards OwnChange tells that change from anyone else's, so that the
// other names, ticked in the same batch, are not refused as changed since the scan.
class TPinnedInode
{
public:
    // Nothing is pinned for a file with one name, or when it cannot be opened.
    static TPinnedInode Pin(const kvn::fs::PlacedEntry& entry);
    // After a successful step: the file's change time now when the step's own change is all that
    // happened to it (size and modification time as before, the link count lower by `removedNames`);
    // 0 otherwise.
    qint64 OwnChange(int removedNames) const;
    // The same, where `placed` is what the step left (none for a deletion): the name went with the
    // file when `placed` is the pinned file itself, else the file lost a name.
    qint64 OwnChangeLeaving(const kvn::fs::FileIdentity& placed) const;
    const kvn::fs::FileIdentity& Before() const { return FBefore; }
    bool Pinned() const { return FHandle && FHandle->isOpen(); }

private:
    std::shared_ptr<kvn::fs::FileHandle> FHandle;
    kvn::fs::FileIdentity FBefore;
    quint64 FLinks = 0;
};

// The identity an item carries from the walk; none (inode 0) for items from a saved list.
kvn::fs::FileIdentity ScannedIdentity(const TFileItem& item);

// A step that removed one name of a file with other names (a hard link) changed that file's link
// count and so its change time: every item naming the file with the time `before` had takes the
// time it has now, or the next of them would be refused as changed since the scan.
// What undo records of the file (where an earlier step of the batch left it, the kept copy) moves
// on the same way.
template <typename Items>
void NoteOwnLinkChange(const Items& items, const kvn::fs::FileIdentity& before, qint64 changedNow)
{
    auto follow = [&](kvn::fs::FileIdentity& id) {
        if (id.inode == before.inode && id.device == before.device && id.changedNs == before.changedNs)
            id.changedNs = changedNow;
    };
    for (PFileItem other : items) {
        if (other->Inode == before.inode && other->Device() == before.device &&
            other->Changed == before.changedNs)
            other->Changed = changedNow;
        if (const TFileItemExtra* extra = other->ExtraIfAny(); extra && extra->UndoRecord) {
            follow(extra->UndoRecord->Placed);
            follow(extra->UndoRecord->Kept);
        }
    }
}
