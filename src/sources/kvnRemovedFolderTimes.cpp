/*
 * Remembers folder times across a removal and its undo. A removal calls Before, deletes the
 * folder, then calls Removed; an undo calls ParentUntouched, makes the folder, then calls
 * Restored. The question must come first because making the folder changes the parent's
 * modification time. The mutex guards both tables.
 */
#include "sources/kvnRemovedFolderTimes.h"

#include "platform/FileOps.h"
#include "platform/PathText.h"

using kvn::fs::Follow;

TRemovedFolderTimes& TRemovedFolderTimes::Instance()
{
    static TRemovedFolderTimes times;
    return times;
}

TRemovedFolderTimes::TRemoval TRemovedFolderTimes::Before(const QString& AFolder)
{
    TRemoval removal;
    removal.folder = AFolder;
    if (auto st = kvn::fs::statPath(AFolder, Follow::No))
        removal.self = *st;
    if (auto st = kvn::fs::statPath(kvn::fs::parentPath(AFolder), Follow::No))
        removal.parentBefore = *st;
    return removal;
}

void TRemovedFolderTimes::Removed(const TRemoval& ARemoval)
{
    QMutexLocker lock(&FLock);
    if (ARemoval.self)
        FFolders.insert(ARemoval.folder,
                        {ARemoval.self->mode & 07777, ARemoval.self->accessedNs, ARemoval.self->modifiedNs});
    const QString parent = kvn::fs::parentPath(ARemoval.folder);
    auto now = kvn::fs::statPath(parent, Follow::No);
    if (!ARemoval.parentBefore || !now)
        return;
    // Say the parent's time is 100 and a first removal makes it 200: the record holds 100 and 200.
    // A second removal finds 200, keeps 100 and stores 300. Had something else set 250 in between,
    // the record would start again from 250.
    auto it = FParents.find(parent);
    // One sub-folder after another of one parent: the parent's times from before the first count.
    if (it == FParents.end() || it->afterNs != ARemoval.parentBefore->modifiedNs)
        it = FParents.insert(parent,
                             {ARemoval.parentBefore->accessedNs, ARemoval.parentBefore->modifiedNs, 0});
    it->afterNs = now->modifiedNs;
}

bool TRemovedFolderTimes::ParentUntouched(const QString& AFolder)
{
    const QString parent = kvn::fs::parentPath(AFolder);
    auto now = kvn::fs::statPath(parent, Follow::No);
    QMutexLocker lock(&FLock);
    auto it = FParents.constFind(parent);
    return now && it != FParents.constEnd() &&
           (now->modifiedNs == it->afterNs || now->modifiedNs == it->modifiedNs);
}

void TRemovedFolderTimes::Restored(const QString& AFolder, bool AParentUntouched)
{
    QMutexLocker lock(&FLock);
    if (auto it = FFolders.constFind(AFolder); it != FFolders.constEnd()) {
        kvn::fs::setPermissions(AFolder, mode_t(it->mode));
        kvn::fs::setFileTimes(AFolder, it->accessedNs, it->modifiedNs);
        FFolders.erase(it);
    }
    const QString parent = kvn::fs::parentPath(AFolder);
    // The parent's record stays, unlike the folder's, so that siblings restored later can use it
    // too.
    if (auto it = FParents.constFind(parent); AParentUntouched && it != FParents.constEnd())
        kvn::fs::setFileTimes(parent, it->accessedNs, it->modifiedNs);
}
