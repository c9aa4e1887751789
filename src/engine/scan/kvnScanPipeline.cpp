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
#include "platform/Processes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <optional>
#include <QThread>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <xxhash.h>

QString VirtualFileId(const TFileItem* item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    return extra && extra->fVirtualFile ? extra->fVirtualFile->InternalID() : QString();
}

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

using namespace KvnScanJobs;

namespace {

std::atomic<int> gThreadCount{0};

bool lacks(const TFileItem* item, TKvnHash::TType kind)
{
    const TKvnHash* hash = item->HashIfAny();
    return !hash || hash->IsEmpty(kind);
}

// Orders a bucket by its digests of that kind, the items without one last: what splitByDigest does,
// done by the thread that made the digests instead of by one thread for every bucket afterwards.
void sortByDigest(TItemBucket& bucket, TKvnHash::TType kind)
{
    std::stable_sort(bucket.begin(), bucket.end(), [kind](PFileItem a, PFileItem b) {
        const TKvnHash* ha = a->HashIfAny();
        const TKvnHash* hb = b->HashIfAny();
        if (!ha || !hb)
            return ha && !hb;
        return TKvnHash::Compare(*ha, *hb, kind) < 0;
    });
}

// Keeps the items of each bucket whose digest of that kind is known; parts by it. The items are
// ordered in place by their digests: no key is made for any of them.
TItemBuckets splitByDigest(TItemBuckets buckets, TKvnHash::TType kind)
{
    TItemBuckets out;
    for (TItemBucket& bucket : buckets) {
        std::erase_if(bucket, [kind](PFileItem item) { return lacks(item, kind); });
        if (bucket.size() < 2)
            continue;
        const auto order = [kind](PFileItem a, PFileItem b) {
            return TKvnHash::Compare(*a->HashIfAny(), *b->HashIfAny(), kind);
        };
        const auto less = [&](PFileItem a, PFileItem b) { return order(a, b) < 0; };
        // The threads that made the digests ordered their buckets already (sortByDigest).
        if (!std::is_sorted(bucket.begin(), bucket.end(), less))
            std::stable_sort(bucket.begin(), bucket.end(), less);
        for (size_t start = 0; start < bucket.size();) {
            size_t end = start + 1;
            while (end < bucket.size() && order(bucket[start], bucket[end]) == 0)
                ++end;
            if (end - start == bucket.size()) {
                out.push_back(std::move(bucket)); // the whole bucket stays one: no copy
                break;
            }
            if (end - start >= 2)
                out.emplace_back(bucket.begin() + qsizetype(start), bucket.begin() + qsizetype(end));
            start = end;
        }
        TItemBucket().swap(bucket);
    }
    return out;
}

// First blocks of one bucket are kept in memory up to this much on each thread (the threads
// together hold at most about kAllBucketBlocks); a larger bucket reads the first block again for
// the files that need its digest.
constexpr qint64 kAllBucketBlocks = qint64(32) << 20;
constexpr qint64 kMinBucketBlocks = qint64(4) << 20;
// A thread's buffer for first blocks larger than this is given back once it reads smaller buckets.
constexpr qint64 kReusedBucketBlocks = qint64(256) << 10;

qint64 bucketBlocksPerThread(int threads)
{
    return std::max(kMinBucketBlocks, kAllBucketBlocks / std::max(1, threads));
}
// Digest states kept between the short and the full stage; each holds a few hundred bytes.
constexpr size_t kMaxResumePoints = size_t(1) << 16;

qint64 shortUnits(const TFileItem* item)
{
    return std::min(item->Size, TKvnHash::kShortBlock);
}

using TKeptPoints = std::vector<std::pair<const TFileItem*, KvnFileDigest::TResumePoint>>;

// The short digests of one bucket's files that lack it (items[0..count)).
class TShortBucket
{
public:
    TShortBucket(const PFileItem* items, size_t count, const TScanStageContext& ctx, qint64 blockRoom,
                 TFolderHandles& folders, std::atomic<qint64>& done, TFailures& failures, TKeptPoints* kept,
                 std::atomic<size_t>& keptCount)
        : m_items(items), m_count(count), m_ctx(ctx), m_blockRoom(blockRoom), m_folders(folders),
          m_done(done), m_failures(failures), m_kept(kept), m_keptCount(keptCount)
    {}

    // Every file gets its digest from one read of its first block.
    void digestAll()
    {
        for (size_t i = 0; i < m_count; ++i) {
            rereadAndDigest(m_items[i]);
            m_done += shortUnits(m_items[i]);
        }
    }

    // Most files whose sizes collide still differ in their first block. A cheap 128-bit hash of
    // the block, taken from the same read, tells them apart first; only files whose cheap hashes
    // meet get the SHA-256, which is several times as costly. A file left alone by the cheap hash
    // gets no digest and so leaves the bucket, as it would after the SHA-256.
    void digestWithPrefilter()
    {
        qint64 need = 0;
        for (size_t i = 0; i < m_count; ++i)
            need += shortUnits(m_items[i]) + 1;
        const bool keep = need <= m_blockRoom;
        // The thread's buffer serves bucket after bucket. The largest buckets come first; once
        // the thread meets a small one the large ones are done, and their room is given back
        // rather than held to the end of the stage, when the digests made take the most room.
        thread_local std::vector<char> reused;
        char* blocks = nullptr;
        if (keep) {
            if (need <= kReusedBucketBlocks && qint64(reused.size()) > kReusedBucketBlocks)
                std::vector<char>().swap(reused);
            if (qint64(reused.size()) < need)
                reused.resize(size_t(need));
            blocks = reused.data();
        }
        thread_local std::vector<char> single(size_t(TKvnHash::kShortBlock) + 1);

        std::vector<XXH128_hash_t> keys(m_count);
        std::vector<qint64> at(m_count, -1);
        std::vector<size_t> read;
        read.reserve(m_count);
        qint64 pos = 0;
        for (size_t i = 0; i < m_count; ++i) {
            PFileItem item = m_items[i];
            char* dest = keep ? blocks + pos : single.data();
            auto length = readFirstBlock(item, dest);
            m_done += shortUnits(item);
            if (!length) {
                m_failures.Add(item, length.error());
                continue;
            }
            keys[i] = XXH3_128bits(dest, size_t(*length));
            if (keep) {
                at[i] = pos;
                pos += *length;
            }
            read.push_back(i);
        }
        std::sort(read.begin(), read.end(), [&](size_t a, size_t b) {
            return std::tie(keys[a].high64, keys[a].low64) < std::tie(keys[b].high64, keys[b].low64);
        });
        for (size_t start = 0; start < read.size();) {
            size_t end = start + 1;
            while (end < read.size() && XXH128_isEqual(keys[read[end]], keys[read[start]]))
                ++end;
            for (size_t k = start; end - start >= 2 && k < end; ++k) {
                PFileItem item = m_items[read[k]];
                if (at[read[k]] < 0) {
                    rereadAndDigest(item);
                    continue;
                }
                TKvnHash hash;
                KvnFileDigest::TResumePoint point;
                KvnFileDigest::CalcShortFromBlock(hash, blocks + at[read[k]], item->Size,
                                                  resumeWanted(item) ? &point : nullptr);
                keepPoint(item, std::move(point));
                item->Hash() = hash;
            }
            start = end;
        }
    }

private:
    bool resumeWanted(const TFileItem* item)
    {
        return m_kept && item->Size > TKvnHash::kShortBlock &&
               m_keptCount.fetch_add(1, std::memory_order_relaxed) < kMaxResumePoints;
    }

    void keepPoint(const TFileItem* item, KvnFileDigest::TResumePoint point)
    {
        if (point.IsValid())
            m_kept->emplace_back(item, std::move(point));
    }

    kvn::Result<qint64> readFirstBlock(const TFileItem* item, char* dest)
    {
        return KvnScanJobs::readFirstBlock(item, dest, m_folders, m_ctx);
    }

    void rereadAndDigest(PFileItem item)
    {
        if (m_ctx.Cancelled()) {
            m_failures.Add(item, cancelledError(QString()));
            return;
        }
        const TItemPath path(item, item->FullPath());
        auto file = openUnchanged(item, path, m_folders, m_ctx);
        if (!file) {
            m_failures.Add(item, file.error());
            return;
        }
        TKvnHash hash;
        KvnFileDigest::TResumePoint point;
        kvn::Status result = KvnFileDigest::CalcShort(hash, *file, path.Text(), item->Size, m_ctx.cancel,
                                                      resumeWanted(item) ? &point : nullptr);
        if (result)
            result = stillUnchanged(item, *file, path);
        if (!result) {
            m_failures.Add(item, result.error());
            return;
        }
        keepPoint(item, std::move(point));
        item->Hash() = hash;
    }

    const PFileItem* m_items;
    size_t m_count;
    const TScanStageContext& m_ctx;
    qint64 m_blockRoom; // bytes of first blocks this thread keeps for one bucket
    TFolderHandles& m_folders;
    std::atomic<qint64>& m_done;
    TFailures& m_failures;
    TKeptPoints* m_kept;
    std::atomic<size_t>& m_keptCount;
};

// A stage that starts after a stop reads nothing: the items that lack the digest leave as a
// stopped reading would leave them, and the rest part by the digests they have.
bool skippedForStop(TItemBuckets& buckets, const TScanStageContext& ctx, TKvnHash::TType kind)
{
    if (!ctx.Cancelled())
        return false;
    for (TItemBucket& bucket : buckets)
        for (PFileItem item : bucket)
            if (lacks(item, kind))
                item->fExcluded = true;
    buckets = splitByDigest(std::move(buckets), kind);
    return true;
}

TItemBuckets shortStage(TItemBuckets buckets, const TScanStageContext& ctx, TDigestResumes* resumes)
{
    constexpr auto kind = TKvnHash::TType::Short;
    ctx.Before(TScanStage::ShortDigest, buckets);
    if (skippedForStop(buckets, ctx, kind))
        return buckets;
    // A bucket of which some file has a digest already (loaded with a list) must compare by the
    // digest itself. No record is made per file: the threads take the files from the buckets.
    std::vector<char> prefilter(buckets.size(), 1);
    std::vector<qint64> units(buckets.size(), 0);
    qint64 total = 0;
    qint64 files = 0;
    for (size_t b = 0; b < buckets.size(); ++b) {
        for (PFileItem item : buckets[b]) {
            if (lacks(item, kind)) {
                units[b] += shortUnits(item);
                ++files;
            } else {
                prefilter[b] = 0;
            }
        }
        total += units[b];
    }
    // The largest buckets first, so that no thread starts a large one when the others are done.
    std::vector<size_t> order(buckets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return units[a] > units[b]; });

    std::vector<TKeptPoints> kept(resumes ? buckets.size() : 0);
    std::atomic<size_t> keptCount{0};
    TFailures failures;
    TFolderHandles folders(FolderCapacity(ctx, 1));
    const qint64 blockRoom = bucketBlocksPerThread(ctx.Threads());
    runJobs(order.size(), ctx, TScanStage::ShortDigest, total, files,
            [&](size_t k, std::atomic<qint64>& done) {
                const size_t b = order[k];
                TItemBucket& all = buckets[b]; // this job's alone
                const PFileItem* items = all.data();
                size_t count = all.size();
                thread_local std::vector<PFileItem> lacking;
                if (!prefilter[b]) {
                    lacking.clear();
                    for (PFileItem item : all)
                        if (lacks(item, kind))
                            lacking.push_back(item);
                    items = lacking.data();
                    count = lacking.size();
                }
                TShortBucket bucket(items, count, ctx, blockRoom, folders, done, failures,
                                    resumes ? &kept[b] : nullptr, keptCount);
                if (prefilter[b] && count >= 2)
                    bucket.digestWithPrefilter();
                else
                    bucket.digestAll();
                sortByDigest(all, kind);
            });
    failures.Report(ctx);
    if (resumes)
        for (auto& points : kept)
            for (auto& [item, point] : points)
                resumes->points.emplace(item, std::move(point));
    return splitByDigest(std::move(buckets), kind);
}

// The full digest of every item of the buckets that lacks it, then the buckets parted by it. A
// file whose short digest left a resume point is read from the end of the short block on.
TItemBuckets fullStage(TItemBuckets buckets, const TScanStageContext& ctx, const TDigestResumes* resumes)
{
    constexpr auto kind = TKvnHash::TType::Full;
    ctx.Before(TScanStage::FullDigest, buckets);
    if (skippedForStop(buckets, ctx, kind))
        return buckets;
    std::vector<PFileItem> pending;
    for (const TItemBucket& bucket : buckets)
        for (PFileItem item : bucket)
            if (lacks(item, kind))
                pending.push_back(item);
    // Whole files largest first, so that no thread starts a large file when the others are done.
    std::sort(pending.begin(), pending.end(), [](PFileItem a, PFileItem b) { return a->Size > b->Size; });
    std::vector<TJob> jobs;
    jobs.reserve(pending.size());
    qint64 total = 0;
    for (PFileItem item : pending) {
        jobs.push_back(TJob{item, {}, {}}); // the path is made by the thread that reads the file
        total += item->Size;
    }
    TFolderHandles folders(FolderCapacity(ctx, 1));
    runJobs(jobs.size(), ctx, TScanStage::FullDigest, total, qint64(jobs.size()),
            [&](size_t i, std::atomic<qint64>& done) {
                TJob& job = jobs[i];
                if (ctx.Cancelled()) {
                    job.result = cancelledError(QString());
                    return;
                }
                const TItemPath path(job.item, job.item->FullPath()); // freed as soon as the file is read
                auto file = openUnchanged(job.item, path, folders, ctx);
                if (!file) {
                    job.result = file.error();
                    return;
                }
                TKvnHash hash = job.item->Hash();
                const KvnFileDigest::TResumePoint* point = nullptr;
                if (resumes)
                    if (auto found = resumes->points.find(job.item); found != resumes->points.end())
                        point = &found->second;
                if (point && point->IsValid())
                    job.result = KvnFileDigest::CalcFullFrom(hash, *point, *file, path.Text(),
                                                             job.item->Size, ctx.cancel);
                else
                    job.result =
                        KvnFileDigest::CalcFull(hash, *file, path.Text(), job.item->Size, ctx.cancel);
                if (job.result)
                    job.result = stillUnchanged(job.item, *file, path);
                if (job.result)
                    job.item->Hash() = hash;
                done += job.item->Size;
            });
    reportFailures(jobs, ctx);
    return splitByDigest(std::move(buckets), kind);
}

} // namespace

QString ScanStageName(TScanStage stage)
{
    switch (stage) {
    case TScanStage::GroupBySize:
        return QStringLiteral(KVN_TEXT("Grouping by size"));
    case TScanStage::ShortDigest:
        return QStringLiteral(KVN_TEXT("Comparing first blocks"));
    case TScanStage::FullDigest:
        return QStringLiteral(KVN_TEXT("Comparing contents"));
    case TScanStage::CompareBytes:
        return QStringLiteral(KVN_TEXT("Comparing byte by byte"));
    case TScanStage::Number:
        return QStringLiteral(KVN_TEXT("Numbering groups"));
    }
    return {};
}

void SetScanThreadCount(int count)
{
    gThreadCount.store(count);
}

int ScanThreadCount()
{
    const int n = gThreadCount.load();
    if (n > 0)
        return n;
    // Asked at every round of a stage: the cores are looked at again once this long has passed.
    constexpr qint64 kFreshNs = 20'000'000;
    static std::atomic<qint64> lastAt{0};
    static std::atomic<int> lastFree{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 at = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const qint64 seen = lastAt.load(std::memory_order_acquire);
    if (seen != 0 && at - seen < kFreshNs)
        return lastFree.load(std::memory_order_relaxed);
    const int free = kvn::proc::coresFree();
    lastFree.store(free, std::memory_order_relaxed);
    lastAt.store(at, std::memory_order_release);
    return free;
}

int ReadersFor(qint64 bytes, qint64 files, int threads)
{
    // What a reading costs one thread, files in the page cache, on a virtual machine whose calls
    // cost a microsecond each: a small file's open, check, read and close in batches some 8 us
    // (the first blocks of a tree of documents, 9,508 files: 80 ms), and bytes read and compared
    // at some 2 GB/s (its byte comparison, 45 MB in 149 files: 22 ms).
    constexpr qint64 kFileNs = 8'000;
    constexpr qint64 kBytesPerUs = 2'000;
    // A reader more costs some 5-10 ms of CPU of its own there: its start, its buffers' pages, the
    // files' entries and pages fetched from other cores' caches. So one is added for every 12 ms of
    // work, rounded: eight readers took twice the CPU of one for the first blocks of a tree of
    // documents, some 5,000 files and 55 ms of one thread's work, which now takes five.
    constexpr qint64 kReaderNs = 12'000'000;
    const qint64 work =
        std::max<qint64>(0, files) * kFileNs + std::max<qint64>(0, bytes) * 1000 / kBytesPerUs;
    const qint64 readers = (work + kReaderNs / 2) / kReaderNs;
    return int(std::clamp<qint64>(readers, 1, std::max(1, threads)));
}

int TScanStageContext::Threads() const
{
    return threads > 0 ? threads : ScanThreadCount();
}

namespace {

// Leaves out of the items the entries that name a file already among them. Entries of one file
// end up side by side; the order of the folders does not matter here, so their ids stand in for
// their texts.
template <typename It> It dropRepeated(It begin, It end)
{
    const auto same = [](PFileItem a, PFileItem b) {
        return a->PathId == b->PathId && a->Name == b->Name && VirtualFileId(a) == VirtualFileId(b);
    };
    std::sort(begin, end, [](PFileItem a, PFileItem b) {
        if (a->PathId != b->PathId)
            return a->PathId < b->PathId;
        if (a->Name != b->Name)
            return a->Name < b->Name;
        return VirtualFileId(a) < VirtualFileId(b);
    });
    return std::unique(begin, end, same);
}

} // namespace

void DropRepeatedEntries(TItemBuckets& buckets)
{
    for (TItemBucket& bucket : buckets)
        bucket.erase(dropRepeated(bucket.begin(), bucket.end()), bucket.end());
    std::erase_if(buckets, [](const TItemBucket& b) { return b.size() < 2; });
}

TItemBuckets GroupBySize(std::span<const PFileItem> items, size_t keysAtOnce)
{
    // One small record per item, sorted: by size, then by folder id and place in the list, so
    // that entries of one file (one folder and name reached twice) lie within a run of one
    // folder and only those short runs need their names compared.
    struct TKey
    {
        qint64 size;
        TFolderId folder;
        quint32 index;
    };
    // The records of a million files take 16 MB on top of the buckets. They are made and sorted
    // a range of sizes at a time instead: the sizes by their number of bits, neighbouring ranges
    // taken together up to an eighth of the files. A size lies in one range, and the ranges go
    // up, so the buckets come out as from one sort of all records.
    constexpr int kClasses = 66;
    const auto classOf = [](qint64 size) { return size < 0 ? 0 : 1 + int(std::bit_width(quint64(size))); };
    std::vector<quint8> itemClass(items.size());
    std::array<size_t, kClasses> perClass{};
    for (size_t i = 0; i < items.size(); ++i) {
        itemClass[i] = quint8(classOf(items[i]->Size));
        ++perClass[itemClass[i]];
    }
    const size_t passFiles = keysAtOnce > 0 ? keysAtOnce : std::max<size_t>(items.size() / 8, 65536);
    TItemBuckets out;
    std::vector<TKey> keys;
    for (int low = 0; low < kClasses;) {
        int high = low;
        size_t count = perClass[size_t(low)];
        while (high + 1 < kClasses && count + perClass[size_t(high) + 1] <= passFiles)
            count += perClass[size_t(++high)];
        // A list of its own for each range: the largest range's (a quarter of the files on a tree
        // of many tiny ones) would otherwise stay to the end, beside every bucket made.
        std::vector<TKey>().swap(keys);
        keys.reserve(count);
        for (size_t i = 0; i < items.size(); ++i)
            if (itemClass[i] >= low && itemClass[i] <= high)
                keys.push_back({items[i]->Size, items[i]->PathId, quint32(i)});
        low = high + 1;
        std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
            return std::tie(a.size, a.folder, a.index) < std::tie(b.size, b.folder, b.index);
        });
        for (size_t start = 0; start < keys.size();) {
            size_t end = start + 1;
            while (end < keys.size() && keys[end].size == keys[start].size)
                ++end;
            if (end - start >= 2) {
                TItemBucket bucket;
                bucket.reserve(end - start);
                for (size_t i = start; i < end;) {
                    size_t runEnd = i + 1;
                    while (runEnd < end && keys[runEnd].folder == keys[i].folder)
                        ++runEnd;
                    const size_t first = bucket.size();
                    for (size_t k = i; k < runEnd; ++k)
                        bucket.push_back(items[keys[k].index]);
                    if (runEnd - i >= 2)
                        bucket.erase(dropRepeated(bucket.begin() + qsizetype(first), bucket.end()),
                                     bucket.end());
                    i = runEnd;
                }
                if (bucket.size() >= 2)
                    out.push_back(std::move(bucket));
            }
            start = end;
        }
    }
    return out;
}

TItemBuckets ShortDigestStage(TItemBuckets buckets, const TScanStageContext& ctx, TDigestResumes* resumes)
{
    return shortStage(std::move(buckets), ctx, resumes);
}

TItemBuckets FullDigestStage(TItemBuckets buckets, const TScanStageContext& ctx,
                             const TDigestResumes* resumes)
{
    return fullStage(std::move(buckets), ctx, resumes);
}

TItemBuckets DigestStages(TItemBuckets buckets, const TScanStageContext& ctx)
{
    TDigestResumes resumes;
    return FullDigestStage(ShortDigestStage(std::move(buckets), ctx, &resumes), ctx, &resumes);
}

bool PathLess(const TFileItem* a, const TFileItem* b)
{
    if (a->PathId != b->PathId) {
        const int c = QString::compare(a->Path(), b->Path(), Qt::CaseSensitive);
        if (c != 0)
            return c < 0;
    }
    return a->Name.compare(b->Name.View(), Qt::CaseSensitive) < 0;
}

std::vector<quint32> FolderRanks()
{
    // Folders are never removed nor renamed in the table, so the order of as many folders as it
    // holds now stays what it was: a scan sorts its folders once, not at each step that asks.
    static std::mutex lock;
    static auto* ranks = new std::vector<quint32>; // never destroyed: scans may outlive statics
    std::vector<quint32>& known = *ranks;
    const TFolderTable& table = TFolderTable::Instance();
    const quint32 count = table.Count();
    std::lock_guard hold(lock);
    if (known.size() != count) {
        // The texts lie wherever the walk made them; the sort reads each a dozen times or more.
        // Copied side by side first, they are read from memory a few times instead of from all
        // over it (25,000 folders: 7 ms instead of 19).
        qsizetype units = 0;
        for (quint32 id = 0; id < count; ++id)
            units += table.Path(id).size();
        std::vector<char16_t> texts(static_cast<size_t>(units));
        std::vector<QStringView> paths(count);
        char16_t* at = texts.data();
        for (quint32 id = 0; id < count; ++id) {
            const QString& path = table.Path(id);
            at = std::copy_n(path.utf16(), path.size(), at);
            paths[id] = QStringView(at - path.size(), path.size());
        }
        std::vector<quint32> ids(count);
        std::iota(ids.begin(), ids.end(), quint32(0));
        std::sort(ids.begin(), ids.end(), [&paths](quint32 a, quint32 b) {
            return paths[a].compare(paths[b], Qt::CaseSensitive) < 0;
        });
        known.assign(count, 0);
        for (size_t i = 0; i < ids.size(); ++i)
            known[ids[i]] = quint32(i);
    }
    return known;
}

void NumberGroups(TItemBuckets& buckets)
{
    const std::vector<quint32> rank = FolderRanks();
    const auto less = [&rank](const TFileItem* a, const TFileItem* b) {
        if (a->PathId >= rank.size() || b->PathId >= rank.size())
            return PathLess(a, b);
        if (a->PathId != b->PathId)
            return rank[a->PathId] < rank[b->PathId];
        return a->Name.compare(b->Name.View(), Qt::CaseSensitive) < 0;
    };
    for (TItemBucket& bucket : buckets)
        std::stable_sort(bucket.begin(), bucket.end(), less);
    std::stable_sort(buckets.begin(), buckets.end(), [&less](const TItemBucket& a, const TItemBucket& b) {
        return less(a.front(), b.front());
    });
    quint32 group = 0;
    for (TItemBucket& bucket : buckets) {
        ++group;
        for (PFileItem item : bucket)
            item->DupGroup = group;
    }
}
