// Running one planned file action. Each step re-checks the file just before acting, never
// replaces an existing file, and undoes its own partial work when it fails halfway.
#include "core/kvnRecycleBin.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnFileActionsPlugin.h"
#include "engine/scan/kvnHash.h"
#include "engine/actions/kvnHeldStep.h"
#include "engine/actions/kvnUndo.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FolderHandles.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>

namespace {

using kvn::fs::Follow;

TUndoRecord& undoRecordOf(PFileItem item)
{
    auto& record = item->Extra().UndoRecord;
    if (!record)
        record = std::make_shared<TUndoRecord>();
    return *record;
}

using kvn::fs::FileIdentity;
using kvn::fs::PlacedEntry;

FileIdentity identityOf(const PlacedEntry& entry)
{
    auto st = kvn::fs::statEntry(entry);
    return st ? FileIdentity::of(*st) : FileIdentity{};
}

// The target's folders are made only where the plan says so (keeping the folder structure);
// the ones made here are removed again when the move fails.
kvn::Status runMove(const TFileActionStep& step, const THeldStep& held, TUndoRecord& record)
{
    QStringList made;
    auto target = kvn::fs::placeEntry(step.Target, step.FoldersToMake.isEmpty() ? nullptr : &made);
    if (!target) {
        kvn::fs::removeMadeFolders(made);
        return target.error();
    }
    kvn::Status moved = kvn::fs::moveEntry(held.Source, *target, &held.SourceId);
    if (!moved) {
        kvn::fs::removeMadeFolders(made);
        return moved;
    }
    record.CreatedFolders = made;
    record.Placed = identityOf(*target);
    return {};
}

kvn::Status runRename(const TFileActionStep& step, const THeldStep& held, TUndoRecord& record)
{
    const PlacedEntry target =
        held.Source.sibling(kvn::platform::encodeFileName(kvn::fs::baseName(step.Target)));
    kvn::Status renamed = kvn::fs::renameEntry(held.Source, target, &held.SourceId);
    if (renamed)
        record.Placed = identityOf(target);
    return renamed;
}

kvn::Status runRecycle(const TFileActionStep& step, const THeldStep* held, TUndoRecord& record)
{
    if (held) {
        kvn::Status trashed = TWinRecycleFiles::DeleteEntry(held->Source, held->SourceId, held->KeptCheck());
        TWinRecycleFiles::Flush();
        if (!trashed)
            return trashed;
    }
    // The recycle bin forgets its records at the next action; the item keeps its own. Only the
    // trash's record of this very file says it went there: a file that is merely gone from its
    // place may have been moved or deleted by someone else, and undo could not bring it back.
    record.Trashed = TWinRecycleFiles::RecycledItem(step.Source);
    if (!record.Trashed || !kvn::fs::exists(record.Trashed->trashedPath, Follow::No))
        return kvn::Error{ENOENT, QStringLiteral("%1: not in the trash").arg(step.Source)};
    if (auto st = kvn::fs::statPath(record.Trashed->trashedPath, Follow::No))
        record.Placed = FileIdentity::of(*st);
    return {};
}

// The link is made under a temporary name and renamed over the copy in one step: at every
// moment either the copy or the link is at the copy's name, never neither. The copy and the kept
// copy are checked right before that rename.
kvn::Status runLink(const TFileActionStep& step, const THeldStep& held, TUndoRecord& record)
{
    const PlacedEntry temporary = kvn::fs::freeSibling(held.Source, ".sltmp");
    if (auto st = kvn::fs::symlinkEntry(step.KeptCopy, temporary); !st)
        return st;
    const kvn::fs::LastCheck keptCheck = held.KeptCheck();
    kvn::Status done = kvn::fs::replaceEntry(temporary, held.Source, [&]() -> kvn::Status {
        if (keptCheck)
            if (auto st = keptCheck(); !st)
                return st;
        return kvn::fs::checkEntry(held.Source, held.SourceId);
    });
    if (!done) {
        kvn::fs::unlinkEntry(temporary);
        return done;
    }
    record.Placed = identityOf(held.Source);
    return {};
}

// The digests a checksum scan proves files by, made while the file is still there: undo checks
// the kept copy against them, and a saved list shows them.
void makeDigestsBeforeAction(PFileItem item)
{
    const TKvnHash* known = item->HashIfAny();
    if (known && !known->IsEmpty())
        return;
    TKvnHash hash;
    const QString path = item->FullPath();
    if (KvnFileDigest::CalcShort(hash, path, item->Size) && KvnFileDigest::CalcFull(hash, path, item->Size))
        item->Hash() = hash;
}

kvn::Status readOnlyRefusal(const QString& path)
{
    return kvn::Error{EACCES, QStringLiteral("%1: read-only file, not processed").arg(path)};
}

} // namespace

namespace {

// The plan's refusal, the copy and the kept copy still the files the scan found (kept open in
// `held`), and the read-only question.
kvn::Status holdStep(const TFileActionStep& step, THeldStep& held)
{
    if (!step.Refusal.isEmpty())
        return kvn::Error{step.RefusalCode, step.Refusal};
    if (auto st = THeldStep::Hold(step, held); !st)
        return st;
    if (step.AskReadOnly && IsReadOnlyFile(step.Source) && !ConfirmReadOnlyFile(step.Source))
        return readOnlyRefusal(step.Source);
    return {};
}

} // namespace

kvn::Status CheckFileActionStep(const TFileActionStep& step)
{
    // A plug-in's item is no local file: the plug-in checks it when it acts.
    if (step.ByPlugin && step.Refusal.isEmpty())
        return {};
    if (step.ByPlugin)
        return kvn::Error{step.RefusalCode, step.Refusal};
    // A file already in the trash was checked before it went; refusing to book it now would only
    // leave it there beyond the reach of undo.
    if (step.Refusal.isEmpty() && (step.NothingToDo || step.AlreadyRecycled))
        return {};
    THeldStep held;
    return holdStep(step, held);
}

kvn::Status RunFileActionStep(TFileActionStep& step)
{
    if (step.ByPlugin)
        return KvnPluginActions::RunStep(step);
    THeldStep held;
    const bool checked = step.Refusal.isEmpty() && (step.NothingToDo || step.AlreadyRecycled);
    if (!checked) {
        if (auto st = holdStep(step, held); !st)
            return st;
    }
    if (!step.Refusal.isEmpty())
        return kvn::Error{step.RefusalCode, step.Refusal};
    if (step.NothingToDo)
        return {};

    PFileItem item = step.Item;
    const TPinnedInode pinned = checked ? TPinnedInode() : TPinnedInode::Pin(held.Source);
    if (!step.AlreadyRecycled)
        SaveFileTimes(item);
    if (step.KeepsDigest && !step.AlreadyRecycled)
        makeDigestsBeforeAction(item);
    TUndoRecord fresh;
    kvn::Status done;
    switch (step.Action) {
    case faDelete:
        done = kvn::fs::unlinkEntry(held.Source, &held.SourceId, held.KeptCheck());
        break;
    case faRecycle:
        done = runRecycle(step, step.AlreadyRecycled ? nullptr : &held, fresh);
        break;
    case faMove:
        done = runMove(step, held, fresh);
        break;
    case faRename:
        done = runRename(step, held, fresh);
        break;
    case faCreateLink:
        done = runLink(step, held, fresh);
        break;
    }
    if (!done) {
        ReleaseFileTimes(item);
        return done;
    }
    fresh.OwnLinkChange = pinned.OwnChangeLeaving(fresh.Placed);
    fresh.ContentProven = step.ContentProven;
    fresh.KeptIsSameFile = held.KeptIsSameFile;
    if (held.Kept) {
        fresh.Kept = identityOf(*held.Kept);
        if (!fresh.Kept.known())
            fresh.ContentProven = false; // nothing to prove against any more
        if (step.Action == faMove && held.KeptIsSameFile)
            fresh.KeptPath = step.KeptCopy;
    } else if (step.KeptItem && step.Action != faMove) {
        // Already recycled in bulk: the kept copy was checked then; note what it is now, and
        // whether the trashed file is another name of it.
        if (auto kept = kvn::fs::statPath(step.KeptCopy, Follow::No); kept && kept->isRegular()) {
            fresh.Kept = FileIdentity::of(*kept);
            fresh.KeptIsSameFile = fresh.Placed.known() && fresh.Placed.sameInode(*kept);
        } else {
            fresh.ContentProven = false;
        }
    }
    undoRecordOf(item) = std::move(fresh);
    return {};
}
