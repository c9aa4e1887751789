#include "engine/scan/kvnScanPipeline.h"

#include "core/kvnPaths.h"
#include "core/kvnText.h"
#include "engine/scan/kvnFileFilters.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineFolders.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "platform/Descriptors.h"
#include "platform/FileBatch.h"
#include "platform/FileName.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace KvnScanJobs {

kvn::Error changedError(const QString& path)
{
    return {0, path + QStringLiteral(": the file changed since it was scanned")};
}

kvn::Error cancelledError(const QString& path)
{
    return {ECANCELED, path + QStringLiteral(": cancelled")};
}

qint64 FolderCapacity(const TScanStageContext& ctx, qint64 filesPerThread)
{
    // More folders than this gain nothing: each is opened once per stage anyway.
    constexpr qint64 kMaxFolders = 4096;
    const qint64 files = qint64(ctx.Threads()) * filesPerThread;
    const qint64 budget = ctx.maxDescriptors > 0 ? ctx.maxDescriptors : StageDescriptorBudget(files + 1);
    return std::clamp<qint64>(budget - files, 1, kMaxFolders);
}

kvn::Error named(const kvn::Error& error, const TItemPath& path)
{
    return kvn::fs::systemError(error.code, path.Text());
}

kvn::Result<kvn::fs::FileHandle> openForRead(const TFileItem* item, const TItemPath& path,
                                             TFolderHandles& folders, const TScanStageContext& ctx)
{
    if (ctx.Cancelled())
        return cancelledError(path.IfMade());
    // The bytes of the name, or of the whole path, for the call; the path text only if it is made.
    thread_local QByteArray bytes;
    kvn::Result<kvn::fs::FileHandle> file = kvn::Error{EBADF, QString()};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto folder = folders.Lease(item->PathId);
        if (!folder)
            return kvn::Error{folder.error().code,
                              path.Text() + QStringLiteral(": ") + folder.error().message};
        bytes.truncate(0); // keeps its room: clear() would give it back for every file
        if (folder->held()) {
            kvn::platform::appendEncodedFileName(bytes, item->Name.View());
            file = kvn::fs::FileHandle::openRegularAt(folder->fd(), bytes, path.IfMade());
        } else {
            const QString& folderPath = item->Path();
            kvn::platform::appendEncodedFileName(bytes, folderPath);
            if (!folderPath.endsWith(QLatin1Char('/')))
                bytes.append('/');
            kvn::platform::appendEncodedFileName(bytes, item->Name.View());
            file = kvn::fs::FileHandle::openRegularAt(AT_FDCWD, bytes, path.IfMade());
        }
        // Still no descriptor after the waits of the open: the idle folders make room.
        if (file || !kvn::fs::isDescriptorShortage(file.error().code) || folders.ReleaseIdle() == 0)
            break;
    }
    if (!file && path.IfMade().isNull())
        return named(file.error(), path);
    return file;
}

kvn::Result<kvn::fs::FileHandle> openUnchanged(const TFileItem* item, const TItemPath& path,
                                               TFolderHandles& folders, const TScanStageContext& ctx)
{
    auto file = openForRead(item, path, folders, ctx);
    if (!file)
        return file.error();
    if (auto still = stillUnchanged(item, *file, path); !still)
        return still.error();
    return std::move(*file);
}

kvn::Status stillUnchanged(const TFileItem* item, const kvn::fs::FileHandle& file, const TItemPath& path)
{
    auto st = file.stat();
    if (!st)
        return named(st.error(), path);
    if (!st->isRegular() || st->size != item->Size ||
        (item->Modified != 0 && st->modifiedNs != item->Modified))
        return changedError(path.Text());
    // Where the walk recorded the file itself, it must be that very file: another one put under
    // its name (a copy that keeps size and times, a folder swapped for a link to a copy of it)
    // is not, and neither is the file after any change to it that set its times back.
    if (item->Inode != 0 && (st->inode != item->Inode || st->device != item->Device() ||
                             (item->Changed != 0 && st->changedNs != item->Changed)))
        return changedError(path.Text());
    return {};
}

void reportFailure(PFileItem item, const kvn::Error& error, const TScanStageContext& ctx)
{
    if (error.code == ECANCELED) {
        item->fExcluded = true;
        return;
    }
    if (ctx.unread)
        ctx.unread->fetch_add(1, std::memory_order_relaxed);
    if (ctx.unreadItem)
        ctx.unreadItem(item, error);
    if (ctx.log)
        ctx.log(leError, IncludeTrailingChar(item->Path()), item->Name,
                QStringLiteral("[%1 %2]").arg(QLatin1String(KvnSkipReason::Error), error.message));
}

void reportFailures(const std::vector<TJob>& jobs, const TScanStageContext& ctx)
{
    for (const TJob& job : jobs)
        if (!job.result)
            reportFailure(job.item, job.result.error(), ctx);
}

namespace {

// The first block of a file: its length, and whether it is the whole file, in which case one byte
// more is asked for, which tells a file that grew past its recorded size.
struct TFirstBlock
{
    explicit TFirstBlock(const TFileItem* item)
        : length(std::min(item->Size, TKvnHash::kShortBlock)), whole(item->Size < TKvnHash::kShortBlock)
    {}
    qint64 Asked() const { return length + (whole ? 1 : 0); }
    qint64 length;
    bool whole;
};

// A file read to its end has the size the walk saw, and the check before the read found its time
// unchanged an instant earlier: a second check would cost a call for every small file and narrow
// nothing that matters (a file can change after any check; every action checks it again). A larger
// file is checked again for a change while it was read, unless it is read again whole, and checked
// then, before its bytes count.
bool checkedAfterItsRead(const TFileItem* item, bool readAgain)
{
    return !TFirstBlock(item).whole && !(readAgain && item->Size > TKvnHash::kShortBlock);
}

} // namespace

kvn::Result<qint64> readFirstBlock(const TFileItem* item, char* dest, TFolderHandles& folders,
                                   const TScanStageContext& ctx, bool readAgain)
{
    if (ctx.Cancelled())
        return cancelledError(QString());
    // The path is made only for an error: most files open by their name in a held folder.
    const TItemPath path(item);
    // Checked before it is read, so that nothing but the regular file the walk saw is ever read
    // (a device or FIFO put in its place is not).
    auto file = openUnchanged(item, path, folders, ctx);
    if (!file)
        return file.error();
    const TFirstBlock block(item);
    auto n = file->readExpected(dest, block.length, block.Asked());
    if (!n)
        return named(n.error(), path);
    if (*n != block.length)
        return changedError(path.Text());
    if (checkedAfterItsRead(item, readAgain)) {
        if (auto still = stillUnchanged(item, *file, path); !still)
            return still.error();
    }
    return block.length;
}

namespace {

// How many of the first `upTo` bytes of `a` and `b` agree, cut back to just past a '/': the
// folder both paths lie in or below.
qsizetype sharedFolderPrefix(const QByteArray& a, const QByteArray& b, qsizetype upTo)
{
    const qsizetype n = std::min({upTo, a.size(), b.size()});
    qsizetype same = 0;
    while (same < n && a[same] == b[same])
        ++same;
    while (same > 0 && a[same - 1] != '/')
        --same;
    return same;
}

// The folder `path` names in its first `length` bytes (which end with '/'), opened to look names
// up from: -1 when it cannot be opened.
int openSharedFolder(const QByteArray& path, qsizetype length)
{
    const QByteArray folder = path.left(length);
    int fd = -1;
    do {
        fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

void readFirstBlocks(const TFirstBlockRead* files, int count, std::vector<kvn::Result<qint64>>& lengths,
                     TFolderHandles& folders, const TScanStageContext& ctx)
{
    using kvn::fs::FileBatch;
    lengths.clear();
    kvn::fs::FileBatch* batch = ctx.Cancelled() || count <= 1 ? nullptr : FileBatch::ForThisThread();
    if (!batch) {
        for (int i = 0; i < count; ++i)
            lengths.push_back(
                readFirstBlock(files[i].item, files[i].dest, folders, ctx, files[i].readAgain));
        return;
    }
    Q_ASSERT(count <= FileBatch::kMaxFiles);
    // Any file the batch cannot take to its end is read again on its own, after the batch's
    // descriptors are closed, so that its result and its error are those of readFirstBlock.
    thread_local std::vector<QByteArray> names(FileBatch::kMaxFiles);
    FileBatch::TOpen opens[FileBatch::kMaxFiles];
    qsizetype shared = 0; // the bytes all the batch's paths begin with, up to a folder's end
    for (int i = 0; i < count; ++i) {
        const TFileItem* item = files[i].item;
        QByteArray& bytes = names[size_t(i)];
        bytes.truncate(0); // keeps its room
        const QString& folderPath = item->Path();
        kvn::platform::appendEncodedFileName(bytes, folderPath);
        if (!folderPath.endsWith(QLatin1Char('/')))
            bytes.append('/');
        shared = i == 0 ? bytes.size() : sharedFolderPrefix(names[0], bytes, shared);
        kvn::platform::appendEncodedFileName(bytes, item->Name.View());
    }
    // The folder the whole batch lies below, opened once for it: each file is looked up from there,
    // not from the root through the same first folders again (a look-up of each of those names on
    // every open, the largest part of an open's own work). Without it, each file by its whole path.
    const int below = shared > 1 ? openSharedFolder(names[0], shared) : -1;
    for (int i = 0; i < count; ++i)
        opens[i] = below >= 0 ? FileBatch::TOpen{below, names[size_t(i)].constData() + shared}
                              : FileBatch::TOpen{AT_FDCWD, names[size_t(i)].constData()};
    int fds[FileBatch::kMaxFiles];
    batch->Open(opens, count, fds);
    if (below >= 0)
        ::close(below);

    // Each file's result once the batch has one; none: the file is read again on its own.
    std::optional<kvn::Result<qint64>> results[FileBatch::kMaxFiles];
    FileBatch::TRead reads[FileBatch::kMaxFiles];
    int readIndex[FileBatch::kMaxFiles];
    int readCount = 0;
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0)
            continue;
        const TFileItem* item = files[i].item;
        // Checked before it is read, as readFirstBlock does.
        kvn::fs::FileHandle handle(fds[i]);
        auto still = stillUnchanged(item, handle, TItemPath(item));
        handle.release();
        if (!still) {
            results[i] = still.error();
            continue;
        }
        readIndex[readCount] = i;
        reads[readCount++] = {fds[i], files[i].dest, TFirstBlock(item).Asked()};
    }
    qint64 done[FileBatch::kMaxFiles];
    batch->Read(reads, readCount, done);
    for (int r = 0; r < readCount; ++r) {
        const int i = readIndex[r];
        if (done[r] < 0)
            continue; // the error as the file alone gives it
        const TFileItem* item = files[i].item;
        const TFirstBlock block(item);
        kvn::fs::FileHandle handle(fds[i]);
        qint64 total = done[r];
        if (total < block.length && total > 0) {
            // The kernel stopped before the block's end: read on, as readExpected would.
            auto more = handle.readFullyAt(files[i].dest + total, reads[r].size - total, total);
            total = more ? total + *more : -1;
        }
        const TItemPath path(item);
        if (total < 0) {
            // read again on its own
        } else if (total != block.length) {
            results[i] = changedError(path.Text());
        } else if (checkedAfterItsRead(item, files[i].readAgain)) {
            auto still = stillUnchanged(item, handle, path);
            results[i] = still ? kvn::Result<qint64>(block.length) : kvn::Result<qint64>(still.error());
        } else {
            results[i] = block.length;
        }
        handle.release();
    }
    int open[FileBatch::kMaxFiles];
    int openCount = 0;
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0)
            open[openCount++] = fds[i];
    batch->Close(open, openCount);

    for (int i = 0; i < count; ++i)
        lengths.push_back(
            results[i] ? std::move(*results[i])
                       : readFirstBlock(files[i].item, files[i].dest, folders, ctx, files[i].readAgain));
}

void TFailures::Report(const TScanStageContext& ctx)
{
    std::stable_sort(m_list.begin(), m_list.end(),
                     [](const auto& a, const auto& b) { return PathLess(a.first, b.first); });
    for (const auto& [item, error] : m_list)
        reportFailure(item, error, ctx);
    m_list.clear();
}

} // namespace KvnScanJobs
