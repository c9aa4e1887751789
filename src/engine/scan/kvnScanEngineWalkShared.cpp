// The walk's side of a walk shared with helper walkers (TWalkSplit): what a helper does with a
// sub-tree it took, and how the walk puts what the helpers found into the list in its own order.
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnWalkSplit.h"
#include "platform/DirWalk.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>

using kvn::fs::DirHandle;
using kvn::fs::Follow;

void TFolderWalker::WalkClaim(TWalkSplit::TClaim& claim)
{
    m_segment = claim.segment.get();
    // Most sub-trees taken are a folder of a few files: their records fit at once, where grown
    // from nothing they would take several allocations each, a turn at the heap's lock every one.
    m_segment->steps.reserve(16);
    m_segment->files.reserve(8);
    m_segment->names.reserve(256);
    m_segment->folders.reserve(2);
    m_log.BufferInto(m_segment);
    // What this walker met under other claims lies elsewhere in the walk's order. Emptied
    // keeping its room.
    m_visited.removeIf([](const FolderId&) { return true; });
    m_depth = 0;
    const QString path = kvn::fs::joinPathOfBytes(claim.parent->path(), claim.name);
    std::optional<kvn::Result<DirHandle>> child;
    if (!Cancelled() && !SkipFolder(path, claim.isLink))
        child = claim.parent->openChild(claim.name, claim.isLink ? Follow::Yes : Follow::No, path);
    // The parent is not touched from here on.
    m_split->Opened(claim);
    if (child && !*child)
        m_log.FolderError(path, child->error().message);
    else if (child)
        Walk(**child, true, false, claim.parentDevice, nullptr, claim.isLink ? 0 : claim.inode);
    m_log.BufferInto(nullptr);
    m_segment = nullptr;
}

void TFolderWalker::Stitch(TWalkSegment& segment)
{
    using TStep = TWalkSegment::TStep;
    m_split->WaitDone(segment);
    int dropped = 0;           // inside a folder met before: its whole span goes
    size_t file = 0;           // the next of segment.files
    std::vector<quint32> open; // the folders entered, innermost last
    TFolderId folderId = 0;
    for (const TWalkSegment::TMark& mark : segment.steps) {
        if (Cancelled())
            return;
        if (dropped > 0) {
            dropped += mark.step == TStep::Enter ? 1 : mark.step == TStep::Leave ? -1 : 0;
            if (mark.step == TStep::Items)
                file += mark.arg;
            continue;
        }
        const auto folderOf = [&](quint32 index) -> const TWalkSegment::TFolder& {
            return segment.folders[index];
        };
        switch (mark.step) {
        case TStep::Enter:
            if (!Visit(FolderId{folderOf(mark.arg).device, folderOf(mark.arg).inode}))
                dropped = 1;
            else
                open.push_back(mark.arg);
            break;
        case TStep::Listed:
            if (m_progress)
                m_progress->FolderEntered(folderOf(open.back()).path, m_totalFiles);
            break;
        case TStep::Files:
            folderId = TFolderTable::Instance().Intern(folderOf(open.back()).path);
            break;
        case TStep::Items:
            for (quint32 n = 0; n < mark.arg; ++n, ++file) {
                const TWalkSegment::TFile& f = segment.files[file];
                m_scanningMaster = f.master;
                auto item = MakeItem(folderId, segment.NameOf(f), f.category, f.size, f.modifiedNs);
                kvn::fs::FileStat identity;
                identity.device = f.device;
                identity.inode = f.inode;
                identity.changedNs = f.changedNs;
                SetIdentity(*item, identity);
                m_output->Append(std::move(item));
            }
            break;
        case TStep::Line:
            m_log.Replay(segment, mark.arg);
            break;
        case TStep::Leave:
            m_totalFiles += mark.arg;
            open.pop_back();
            break;
        case TStep::Again: {
            const TWalkSegment::TFolder& f = folderOf(mark.arg);
            if (!m_visited.contains(FolderId{f.device, f.inode}))
                WalkAgain(f.path, f.device, f.inode, f.parentDevice);
            break;
        }
        case TStep::Part:
            Stitch(*segment.parts[mark.arg]);
            m_split->Recycle(std::move(segment.parts[mark.arg]));
            break;
        }
    }
}

void TFolderWalker::WalkAgain(const QString& path, quint64 device, quint64 inode, quint64 parentDevice)
{
    auto dir = DirHandle::open(path);
    if (dir) {
        auto st = dir->stat();
        if (st && (st->device != device || st->inode != inode))
            dir = kvn::fs::systemError(ENOENT, path); // another folder in its place
    }
    if (!dir) {
        m_log.FolderError(path, dir.error().message);
        return;
    }
    Walk(*dir, true, false, parentDevice, nullptr);
}
