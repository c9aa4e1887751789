#include "engine/kvnScanPipeline.h"
#include "engine/kvnScanPipelineJobs.h"

#include <cstring>
#include <memory>

using namespace KvnScanJobs;

namespace {

// The blocks of one bucket together take this much memory, each block between 512 bytes (one
// disk sector: a bucket of tens of thousands of files still fits) and 1 MiB (few system calls per
// file).
constexpr qint64 kBucketBufferBudget = qint64(16) << 20;
constexpr qint64 kMinCompareBlock = 512;
constexpr qint64 kMaxCompareBlock = qint64(1) << 20;
// The share of the stage's descriptors given to folders: a file opens relative to its folder,
// which is held only for that moment.
constexpr qint64 kFolderShare = 4;

// One bucket of the byte comparison: files of one size, read in step.
class TLockstep
{
public:
    TLockstep(const TItemBucket& bucket, const TScanStageContext& ctx, TFolderHandles& folders,
              qint64 maxOpen, std::atomic<qint64>& done)
        : m_ctx(ctx), m_folders(folders), m_done(done), m_size(bucket.empty() ? 0 : bucket.front()->Size),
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
                auto file = openUnchanged(m.job.item, TItemPath(m.job.item, m.job.path), m_folders, m_ctx);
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
                    m.job.result = stillUnchanged(m.job.item, m.file, TItemPath(m.job.item, m.job.path));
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
            auto file = openUnchanged(m.job.item, TItemPath(m.job.item, m.job.path), m_folders, m_ctx);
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
    TFolderHandles& m_folders;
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
    if (ctx.Cancelled()) {
        // Stopped before a byte was compared: no file of these buckets has an equal.
        for (const TItemBucket& bucket : buckets)
            for (PFileItem item : bucket)
                item->fExcluded = true;
        return {};
    }
    qint64 total = 0;
    for (const TItemBucket& bucket : buckets)
        total += qint64(bucket.size()) * bucket.front()->Size;
    const int threads = std::max(1, std::min(ctx.Threads(), int(buckets.size())));
    // Each thread keeps the files of its bucket open in step, as many as its share of the
    // descriptors allows; the folders they open from take a part of the rest.
    const qint64 budget =
        ctx.maxDescriptors > 0 ? ctx.maxDescriptors : StageDescriptorBudget(2 * qint64(threads) + 1);
    const qint64 folderCapacity = std::clamp<qint64>(budget / kFolderShare, 1, 4096);
    const qint64 maxOpen =
        ctx.maxOpenFiles > 0 ? ctx.maxOpenFiles : std::max<qint64>(2, (budget - folderCapacity) / threads);
    TFolderHandles folders(folderCapacity);

    std::vector<TItemBuckets> results(buckets.size());
    std::vector<std::vector<TJob>> failures(buckets.size());
    // A bucket is read by one thread, its files in step.
    runJobs(buckets.size(), ctx, TScanStage::CompareBytes, total, [&](size_t i, std::atomic<qint64>& done) {
        if (ctx.Cancelled()) {
            for (PFileItem item : buckets[i])
                item->fExcluded = true;
            return;
        }
        TLockstep lockstep(buckets[i], ctx, folders, maxOpen, done);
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
