// Running one planned file action. Each step re-checks the file just before acting, never
// replaces an existing file, and undoes its own partial work when it fails halfway.
#include "core/kvnRecycleBin.h"
#include "engine/kvnFileActions.h"
#include "engine/kvnFileActionsPlugin.h"
#include "engine/kvnUndo.h"
#include "platform/FileOps.h"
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

// The folders are made one by one so that exactly the ones made here are known; on failure
// they are removed again, innermost first.
kvn::Status makeFolders(const QStringList& folders, QStringList& made)
{
    for (const QString& folder : folders) {
        kvn::Status st = kvn::fs::makeFolder(folder);
        if (!st && st.error().code == EEXIST) {
            auto now = kvn::fs::statPath(folder);
            if (now && now->isDirectory())
                continue; // made by someone else meanwhile: not ours to remove later
        }
        if (!st)
            return st;
        made.append(folder);
    }
    return {};
}

void removeFolders(const QStringList& made)
{
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        kvn::fs::removeFolder(*it);
}

kvn::Status runMove(TFileActionStep& step, TUndoRecord& record)
{
    QStringList made;
    if (auto st = makeFolders(step.FoldersToMake, made); !st) {
        removeFolders(made);
        return st;
    }
    kvn::Status moved = kvn::fs::movePath(step.Source, step.Target);
    if (!moved)
        removeFolders(made);
    else
        record.CreatedFolders = made;
    return moved;
}

kvn::Status runRecycle(TFileActionStep& step, TUndoRecord& record)
{
    if (!step.AlreadyRecycled) {
        const QVector<kvn::Status> results = TWinRecycleFiles::DeleteEach({step.Source});
        if (!results.value(0))
            return results.value(0).error();
    }
    // The recycle bin forgets its records at the next action; the item keeps its own. Only the
    // trash's record of this very file says it went there: a file that is merely gone from its
    // place may have been moved or deleted by someone else, and undo could not bring it back.
    record.Trashed = TWinRecycleFiles::RecycledItem(step.Source);
    if (!record.Trashed || !kvn::fs::exists(record.Trashed->trashedPath, Follow::No))
        return kvn::Error{ENOENT, QStringLiteral("%1: not in the trash").arg(step.Source)};
    return {};
}

// A free name beside `path` for a file made in passing (".sltmp", then ".sltmp1", ...).
QString temporaryName(const QString& path, const QString& suffix)
{
    QString candidate = path + suffix;
    for (int n = 1; kvn::fs::exists(candidate, Follow::No); ++n)
        candidate = path + suffix + QString::number(n);
    return candidate;
}

// The link is made under a temporary name and renamed over the copy in one step: at every
// moment either the copy or the link is at the copy's name, never neither.
kvn::Status runLink(TFileActionStep& step)
{
    const QString temporary = temporaryName(step.Source, QStringLiteral(".sltmp"));
    if (auto st = kvn::fs::symLink(step.KeptCopy, temporary); !st)
        return st;
    kvn::Status done = KvnActionPlan::CheckUnchanged(step.Source, *step.Item);
    if (done)
        done = kvn::fs::renameReplacing(temporary, step.Source);
    if (!done)
        kvn::fs::removeFile(temporary);
    return done;
}

kvn::Status readOnlyRefusal(const QString& path)
{
    return kvn::Error{EACCES, QStringLiteral("%1: read-only file, not processed").arg(path)};
}

} // namespace

kvn::Status CheckFileActionStep(const TFileActionStep& step)
{
    if (!step.Refusal.isEmpty())
        return kvn::Error{step.RefusalCode, step.Refusal};
    // A file already in the trash was checked before it went; refusing to book it now would only
    // leave it there beyond the reach of undo.
    if (step.NothingToDo || step.AlreadyRecycled)
        return {};
    if (auto st = KvnActionPlan::CheckUnchanged(step.Source, *step.Item); !st)
        return st;
    // Where the scan proved the kept copy equal, it must still be that file: otherwise the
    // step could remove the last copy of the content.
    if (step.ContentProven && step.KeptItem && step.Action != faMove && step.Action != faRename) {
        if (auto st = KvnActionPlan::CheckUnchanged(step.KeptCopy, *step.KeptItem); !st)
            return kvn::Error{st.error().code, st.error().message + QStringLiteral(" (the kept copy); ") +
                                                   step.Source + QStringLiteral(" left alone")};
    }
    if (step.AskReadOnly && IsReadOnlyFile(step.Source) && !ConfirmReadOnlyFile(step.Source))
        return readOnlyRefusal(step.Source);
    return {};
}

kvn::Status RunFileActionStep(TFileActionStep& step)
{
    if (step.ByPlugin)
        return KvnPluginActions::RunStep(step);
    if (auto st = CheckFileActionStep(step); !st || step.NothingToDo)
        return st;

    PFileItem item = step.Item;
    if (!step.AlreadyRecycled)
        SaveFileTimes(item);
    TUndoRecord fresh;
    kvn::Status done;
    switch (step.Action) {
    case faDelete:
        done = kvn::fs::removeFile(step.Source);
        break;
    case faRecycle:
        done = runRecycle(step, fresh);
        break;
    case faMove:
        done = runMove(step, fresh);
        break;
    case faRename:
        done = kvn::fs::renameNoReplace(step.Source, step.Target);
        break;
    case faCreateLink:
        done = runLink(step);
        break;
    }
    if (!done) {
        ReleaseFileTimes(item);
        return done;
    }
    fresh.ContentProven = step.ContentProven;
    if (step.KeptItem) {
        if (auto kept = kvn::fs::statPath(step.KeptCopy, Follow::No)) {
            fresh.KeptSize = kept->size;
            fresh.KeptModifiedNs = kept->modifiedNs;
        } else {
            fresh.ContentProven = false; // nothing to prove against any more
        }
    }
    undoRecordOf(item) = std::move(fresh);
    return {};
}
