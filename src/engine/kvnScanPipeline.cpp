#include "engine/kvnScanPipeline.h"

#include "core/kvnPaths.h"
#include "engine/kvnFileFilters.h"
#include "engine/kvnHash.h"
#include "engine/kvnScanEngineIntf.h"
#include "platform/PosixFs.h"

#include <cstring>
#include <memory>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

namespace {

std::atomic<int> gThreadCount{0};

// Progress goes out at most this often, so workers never wait on the progress lock.
constexpr int kProgressIntervalMs = 200;
// Byte comparison: the blocks of one bucket together take at most this much memory, each block
// between 4 KiB (one page) and 1 MiB (few system calls per file).
constexpr qint64 kBucketBufferBudget = qint64(16) << 20;
constexpr qint64 kMinCompareBlock = qint64(4) << 10;
constexpr qint64 kMaxCompareBlock = qint64(1) << 20;
// Descriptors kept free for everything else the process opens (log, settings, libraries).
constexpr qint64 kReservedDescriptors = 128;

QString sameFileKey(const TFileItem* item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    return extra && extra->fVirtualFile ? extra->fVirtualFile->InternalID() : QString();
}

kvn::Error changedError(const QString& path)
{
    return {0, path + QStringLiteral(": the file changed since it was scanned")};
}

bool isCancelError(const kvn::Error& e)
{
    return e.code == ECANCELED;
}

// Opens a file for a content stage and makes sure it is still the regular file of the size and
// modification time the walk saw. Items made from a link carry no time; their size still counts.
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

// The file is still as it was when the reading ended.
kvn::Status stillUnchanged(const TFileItem* item, const kvn::fs::FileHandle& file, const QString& path)
{
    auto st = file.stat();
    if (!st)
        return st.error();
    if (st->size != item->Size || (item->Modified != 0 && st->modifiedNs != item->Modified))
        return changedError(path);
    return {};
}

struct TJob
{
    PFileItem item;
    QString path;
    kvn::Status result;
};

// Runs work(i, unitsDone) for every i below count on the context's threads, reporting progress
// from the calling thread. Each index is taken by exactly one thread.
template <typename Work>
void runJobs(size_t count, const TScanStageContext& ctx, TScanStage stage, qint64 totalUnits, Work work)
{
    std::atomic<size_t> next{0};
    std::atomic<qint64> done{0};
    auto body = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i, done);
    };
    const QString name = ScanStageName(stage);
    const int threads = int(std::min<size_t>(size_t(ctx.Threads()), count));
    if (threads <= 1) {
        body();
    } else {
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        for (int t = 0; t < threads; ++t)
            pool.start(body);
        while (!pool.waitForDone(kProgressIntervalMs)) {
            if (ctx.progress)
                ctx.progress->WorkDone(name, done.load(), totalUnits);
        }
    }
    if (ctx.progress)
        ctx.progress->WorkDone(name, done.load(), totalUnits);
}

// Drops the items whose job failed: a cancelled one is marked excluded, any other is logged.
void reportFailures(const std::vector<TJob>& jobs, const TScanStageContext& ctx)
{
    for (const TJob& job : jobs) {
        if (job.result)
            continue;
        if (isCancelError(job.result.error())) {
            job.item->fExcluded = true;
            continue;
        }
        if (ctx.log)
            ctx.log(leError, IncludeTrailingChar(job.item->Path()), job.item->Name,
                    QStringLiteral("[%1 %2]").arg(QLatin1String(KvnSkipReason::Error),
                                                  job.result.error().message));
    }
}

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
    std::vector<TJob> jobs;
    qint64 total = 0;
    for (const TItemBucket& bucket : buckets) {
        for (PFileItem item : bucket) {
            if (item->HashIfAny() && !item->HashIfAny()->IsEmpty(kind))
                continue;
            jobs.push_back(TJob{item, item->FullPath(), {}});
            total += units(item);
        }
    }
    // Short reads in folder order, which is roughly the order of the files on the disk; whole
    // files largest first, so that no thread starts a large file when the others are done.
    if (isShort)
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const TJob& a, const TJob& b) { return a.item->PathId < b.item->PathId; });
    else
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const TJob& a, const TJob& b) { return a.item->Size > b.item->Size; });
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
        return a->PathId == b->PathId && a->Name == b->Name && sameFileKey(a) == sameFileKey(b);
    };
    for (TItemBucket& bucket : buckets) {
        std::stable_sort(bucket.begin(), bucket.end(), [](PFileItem a, PFileItem b) {
            if (PathLess(a, b) || PathLess(b, a))
                return PathLess(a, b);
            return sameFileKey(a) < sameFileKey(b);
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

namespace {

// One bucket of the byte comparison: files of one size, read in step.
class TLockstep
{
public:
    TLockstep(const TItemBucket& bucket, const TScanStageContext& ctx, qint64 maxOpen,
              std::atomic<qint64>& done)
        : m_ctx(ctx), m_done(done), m_size(bucket.empty() ? 0 : bucket.front()->Size),
          m_keepOpen(qint64(bucket.size()) <= maxOpen)
    {
        m_block = std::clamp(kBucketBufferBudget / qint64(std::max<size_t>(bucket.size(), 1)),
                             kMinCompareBlock, kMaxCompareBlock);
        m_block = std::min(m_block, std::max<qint64>(m_size, 1));
        for (PFileItem item : bucket)
            m_members.push_back(TMember{TJob{item, item->FullPath(), {}}, {}, {}});
    }

    // The parts of two or more whose files are equal to the last byte.
    TItemBuckets Run()
    {
        std::vector<size_t> all;
        for (size_t i = 0; i < m_members.size(); ++i) {
            TMember& m = m_members[i];
            if (m_keepOpen) {
                auto file = openUnchanged(m.job.item, m.job.path);
                if (!file) {
                    m.job.result = file.error();
                    continue;
                }
                m.file = std::move(*file);
                m.file.adviseSequential();
            }
            m.buffer.reset(new char[size_t(m_block)]);
            all.push_back(i);
        }
        std::vector<std::vector<size_t>> classes;
        if (all.size() >= 2)
            classes.push_back(std::move(all));
        for (qint64 offset = 0; offset < m_size && !classes.empty(); offset += m_block) {
            if (m_ctx.Cancelled()) {
                for (const auto& cls : classes)
                    for (size_t i : cls)
                        m_members[i].job.item->fExcluded = true;
                return {};
            }
            const qint64 want = std::min(m_block, m_size - offset);
            std::vector<std::vector<size_t>> next;
            for (const auto& cls : classes)
                PartBlock(cls, offset, want, next);
            classes = std::move(next);
        }
        TItemBuckets out;
        for (const auto& cls : classes) {
            TItemBucket bucket;
            for (size_t i : cls) {
                TMember& m = m_members[i];
                if (m_keepOpen)
                    m.job.result = stillUnchanged(m.job.item, m.file, m.job.path);
                if (m.job.result)
                    bucket.push_back(m.job.item);
            }
            if (bucket.size() >= 2)
                out.push_back(std::move(bucket));
        }
        // Files that are no longer needed were closed as soon as they were left alone.
        return out;
    }

    void Failures(std::vector<TJob>& out) const
    {
        for (const TMember& m : m_members)
            if (!m.job.result)
                out.push_back(m.job);
    }

private:
    struct TMember
    {
        TJob job;
        kvn::fs::FileHandle file;
        std::unique_ptr<char[]> buffer;
    };

    bool ReadBlock(TMember& m, qint64 offset, qint64 want)
    {
        kvn::Result<qint64> n = qint64(0);
        if (m_keepOpen) {
            n = m.file.readFully(m.buffer.get(), want);
        } else {
            // More files of this size than descriptors to spare: each block opens the file anew.
            auto file = openUnchanged(m.job.item, m.job.path);
            if (!file) {
                m.job.result = file.error();
                return false;
            }
            n = file->readFullyAt(m.buffer.get(), want, offset);
        }
        if (!n) {
            m.job.result = n.error();
            return false;
        }
        m_done += *n;
        if (*n != want) {
            m.job.result = changedError(m.job.path);
            return false;
        }
        return true;
    }

    void PartBlock(const std::vector<size_t>& cls, qint64 offset, qint64 want,
                   std::vector<std::vector<size_t>>& out)
    {
        std::vector<std::vector<size_t>> parts;
        for (size_t i : cls) {
            TMember& m = m_members[i];
            if (!ReadBlock(m, offset, want)) {
                m.file = kvn::fs::FileHandle();
                continue;
            }
            auto part = std::find_if(parts.begin(), parts.end(), [&](const std::vector<size_t>& p) {
                return std::memcmp(m_members[p.front()].buffer.get(), m.buffer.get(), size_t(want)) == 0;
            });
            if (part == parts.end())
                parts.push_back({i});
            else
                part->push_back(i);
        }
        for (auto& part : parts) {
            if (part.size() >= 2) {
                out.push_back(std::move(part));
            } else {
                m_members[part.front()].file = kvn::fs::FileHandle();
                m_members[part.front()].buffer.reset();
            }
        }
    }

    const TScanStageContext& m_ctx;
    std::atomic<qint64>& m_done;
    const qint64 m_size;
    const bool m_keepOpen;
    qint64 m_block = kMaxCompareBlock;
    std::vector<TMember> m_members;
};

} // namespace

TItemBuckets CompareBytesStage(TItemBuckets buckets, const TScanStageContext& ctx)
{
    ctx.Before(TScanStage::CompareBytes, buckets);
    qint64 total = 0;
    for (const TItemBucket& bucket : buckets)
        total += qint64(bucket.size()) * bucket.front()->Size;
    const int threads = std::max(1, std::min(ctx.Threads(), int(buckets.size())));
    const qint64 maxOpen =
        ctx.maxOpenFiles > 0
            ? ctx.maxOpenFiles
            : std::max<qint64>(2, (kvn::fs::openFileLimit() - kReservedDescriptors) / threads);

    std::vector<TItemBuckets> results(buckets.size());
    std::vector<std::vector<TJob>> failures(buckets.size());
    // A bucket is read by one thread, its files in step.
    runJobs(buckets.size(), ctx, TScanStage::CompareBytes, total, [&](size_t i, std::atomic<qint64>& done) {
        TLockstep lockstep(buckets[i], ctx, maxOpen, done);
        results[i] = lockstep.Run();
        lockstep.Failures(failures[i]);
    });
    TItemBuckets out;
    for (size_t i = 0; i < buckets.size(); ++i) {
        reportFailures(failures[i], ctx);
        for (TItemBucket& b : results[i])
            out.push_back(std::move(b));
    }
    return out;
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
