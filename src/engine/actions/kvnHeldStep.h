#pragma once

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

// The identity an item carries from the walk; none (inode 0) for items from a saved list.
kvn::fs::FileIdentity ScannedIdentity(const TFileItem& item);

// A step that removed one name of a file with other names (a hard link) changed that file's link
// count and so its change time: every item naming the file with the time `before` had takes the
// time it has now, or the next of them would be refused as changed since the scan.
template <typename Items>
void NoteOwnLinkChange(const Items& items, const kvn::fs::FileIdentity& before, qint64 changedNow)
{
    for (PFileItem other : items) {
        if (other->Inode == before.inode && other->Device() == before.device &&
            other->Changed == before.changedNs)
            other->Changed = changedNow;
    }
}
