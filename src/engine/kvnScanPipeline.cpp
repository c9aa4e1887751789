#include "engine/kvnScanPipeline.h"

#include "core/kvnPaths.h"
#include "engine/kvnFileFilters.h"
#include "engine/kvnHash.h"
#include "engine/kvnScanEngineIntf.h"
#include "engine/kvnScanPipelineJobs.h"

#include <cerrno>
#include <QThread>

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

kvn::Result<kvn::fs::FileHandle> openUnchanged(const TFileItem* item, const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular() || st->size != item->Size ||
        (item->Modified != 0 && st->modifiedNs != item->Modified))
        return changedError(path);
    return std::move(*file);
}

kvn::Status stillUnchanged(const TFileItem* item, const kvn::fs::FileHandle& file, const QString& path)
{
    auto st = file.stat();
    if (!st)
        return st.error();
    if (st->size != item->Size || (item->Modified != 0 && st->modifiedNs != item->Modified))
        return changedError(path);
    return {};
}

void reportFailures(const std::vector<TJob>& jobs, const TScanStageContext& ctx)
{
    for (const TJob& job : jobs) {
        if (job.result)
            continue;
        if (job.result.error().code == ECANCELED) {
            job.item->fExcluded = true;
            continue;
        }
        if (ctx.log)
            ctx.log(leError, IncludeTrailingChar(job.item->Path()), job.item->Name,
                    QStringLiteral("[%1 %2]").arg(QLatin1String(KvnSkipReason::Error),
                                                  job.result.error().message));
    }
}

} // namespace KvnScanJobs

using namespace KvnScanJobs;

namespace {

std::atomic<int> gThreadCount{0};

// Keeps the items of each bucket whose digest of that kind is known; parts by it.
TItemBuckets splitByDigest(TItemBuckets buckets, TKvnHash::TType kind)
{
    for (TItemBucket& bucket : buckets) {
        std::erase_if(bucket, [kind](PFileItem item) {
            const TKvnHash* hash = item->HashIfAny();
            return !hash || hash->IsEmpty(kind);
        });
    }
    return SplitByKey(std::move(buckets),
                      [kind](PFileItem item) { return item->HashIfAny()->GetString(kind); });
}

// The digest of one kind for every item of the buckets that lacks it, then the buckets parted by
// it. The short digest reads at most one block of each file.
TItemBuckets digestStage(TItemBuckets buckets, const TScanStageContext& ctx, TScanStage stage,
                         TKvnHash::TType kind)
{
    ctx.Before(stage, buckets);
    const bool isShort = kind == TKvnHash::TType::Short;
    const auto units = [isShort](const TFileItem* item) {
        return isShort ? std::min(item->Size, TKvnHash::kShortBlock) : item->Size;
    };
    std::vector<PFileItem> pending;
    for (const TItemBucket& bucket : buckets)
        for (PFileItem item : bucket)
            if (!item->HashIfAny() || item->HashIfAny()->IsEmpty(kind))
                pending.push_back(item);
    // Short reads in folder order, which is roughly the order of the files on the disk; whole
    // files largest first, so that no thread starts a large file when the others are done.
    if (isShort)
        std::sort(pending.begin(), pending.end(),
                  [](PFileItem a, PFileItem b) { return a->PathId < b->PathId; });
    else
        std::sort(pending.begin(), pending.end(),
                  [](PFileItem a, PFileItem b) { return a->Size > b->Size; });
    std::vector<TJob> jobs;
    jobs.reserve(pending.size());
    qint64 total = 0;
    for (PFileItem item : pending) {
        jobs.push_back(TJob{item, item->FullPath(), {}});
        total += units(item);
    }
    runJobs(jobs.size(), ctx, stage, total, [&](size_t i, std::atomic<qint64>& done) {
        TJob& job = jobs[i];
        auto file = openUnchanged(job.item, job.path);
        if (!file) {
            job.result = file.error();
            return;
        }
        TKvnHash hash = isShort ? TKvnHash() : job.item->Hash();
        job.result = isShort ? KvnFileDigest::CalcShort(hash, *file, job.path, job.item->Size, ctx.cancel)
                             : KvnFileDigest::CalcFull(hash, *file, job.path, job.item->Size, ctx.cancel);
        if (job.result)
            job.result = stillUnchanged(job.item, *file, job.path);
        if (job.result)
            job.item->Hash() = hash;
        done += units(job.item);
    });
    reportFailures(jobs, ctx);
    return splitByDigest(std::move(buckets), kind);
}

} // namespace

QString ScanStageName(TScanStage stage)
{
    switch (stage) {
    case TScanStage::GroupBySize:
        return QStringLiteral("Grouping by size");
    case TScanStage::ShortDigest:
        return QStringLiteral("Comparing first blocks");
    case TScanStage::FullDigest:
        return QStringLiteral("Comparing contents");
    case TScanStage::CompareBytes:
        return QStringLiteral("Comparing byte by byte");
    case TScanStage::Number:
        return QStringLiteral("Numbering groups");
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
    return n > 0 ? n : std::max(1, QThread::idealThreadCount());
}

int TScanStageContext::Threads() const
{
    return threads > 0 ? threads : ScanThreadCount();
}

void DropRepeatedEntries(TItemBuckets& buckets)
{
    const auto same = [](PFileItem a, PFileItem b) {
        return a->PathId == b->PathId && a->Name == b->Name && VirtualFileId(a) == VirtualFileId(b);
    };
    for (TItemBucket& bucket : buckets) {
        // Entries of one file end up side by side; the order of the folders does not matter
        // here, so their ids stand in for their texts.
        std::sort(bucket.begin(), bucket.end(), [](PFileItem a, PFileItem b) {
            if (a->PathId != b->PathId)
                return a->PathId < b->PathId;
            if (a->Name != b->Name)
                return a->Name < b->Name;
            return VirtualFileId(a) < VirtualFileId(b);
        });
        bucket.erase(std::unique(bucket.begin(), bucket.end(), same), bucket.end());
    }
    std::erase_if(buckets, [](const TItemBucket& b) { return b.size() < 2; });
}

TItemBuckets GroupBySize(const TItemBucket& items)
{
    TItemBuckets buckets = SplitByKey(TItemBuckets{items}, [](PFileItem item) { return item->Size; });
    DropRepeatedEntries(buckets);
    return buckets;
}

TItemBuckets ShortDigestStage(TItemBuckets buckets, const TScanStageContext& ctx)
{
    return digestStage(std::move(buckets), ctx, TScanStage::ShortDigest, TKvnHash::TType::Short);
}

TItemBuckets FullDigestStage(TItemBuckets buckets, const TScanStageContext& ctx)
{
    return digestStage(std::move(buckets), ctx, TScanStage::FullDigest, TKvnHash::TType::Full);
}

bool PathLess(const TFileItem* a, const TFileItem* b)
{
    if (a->PathId != b->PathId) {
        const int c = QString::compare(a->Path(), b->Path(), Qt::CaseSensitive);
        if (c != 0)
            return c < 0;
    }
    return QString::compare(a->Name, b->Name, Qt::CaseSensitive) < 0;
}

void NumberGroups(TItemBuckets& buckets)
{
    for (TItemBucket& bucket : buckets)
        std::stable_sort(bucket.begin(), bucket.end(), PathLess);
    std::stable_sort(buckets.begin(), buckets.end(), [](const TItemBucket& a, const TItemBucket& b) {
        return PathLess(a.front(), b.front());
    });
    quint32 group = 0;
    for (TItemBucket& bucket : buckets) {
        ++group;
        for (PFileItem item : bucket)
            item->DupGroup = group;
    }
}
