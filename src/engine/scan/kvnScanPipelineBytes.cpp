#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "platform/Memory.h"

#include <cstring>
#include <memory>
#include <tuple>
#include <xxhash.h>

using namespace KvnScanJobs;

namespace {

// The blocks of one bucket together take this much memory, each block between 512 bytes (one
// disk sector: a bucket of thousands of files still fits) and 256 KiB (few system calls per
// file). A thread keeps this room from bucket to bucket: memory mapped afresh for every bucket
// costs more in page faults than the comparison itself.
constexpr qint64 kBucketBufferBudget = qint64(4) << 20;
constexpr qint64 kMinCompareBlock = 512;
constexpr qint64 kMaxCompareBlock = qint64(256) << 10;
// Files up to this size are read in blocks of at most kSmallFileBlock. Measured with every core
// reading (8 threads): the files of a home tree, a few hundred KiB each, were compared with a
// fifth less CPU in blocks of 64 KiB than of 256 KiB, while files of 256 MiB took a sixth more in
// the smaller blocks, whose calls they need four times as many of.
constexpr qint64 kSmallFileSize = qint64(4) << 20;
constexpr qint64 kSmallFileBlock = qint64(64) << 10;
// A step through a bucket of such files reads at most about this many bytes in all, each file's
// block a whole number of pages and at least kMinSmallStepBlock, so that the blocks are compared
// while still in the reading core's cache. Nineteen files of 134 KB, read in blocks of 64 KiB
// (1.2 MB a step), were compared from memory; with the step bound, the documents tree's scan took
// some 4 % less CPU and 5 % less time.
constexpr qint64 kSmallStepBytes = qint64(512) << 10;
constexpr qint64 kMinSmallStepBlock = qint64(16) << 10;
// Files up to this size are read without telling the kernel they are read front to back: its
// read-ahead (128 KiB at first) grows on its own as a file is read in order, and the hint, one
// more call for each file, widens it only for a file read from disk beyond that.
constexpr qint64 kAdviseSequentialFrom = qint64(1) << 20;
// The share of the stage's descriptors given to folders: a file opens relative to its folder,
// which is held only for that moment.
constexpr qint64 kFolderShare = 4;
// A thread keeps at most this much of its blocks' room from one bucket to the next (a bucket of
// more files than the budget has blocks for takes more, for its own time).
constexpr qint64 kKeptArena = kBucketBufferBudget;

// A thread's room for the blocks of a bucket, kept from bucket to bucket: its pages are made when
// it grows, not faulted in one by one as the first reads land in them.
using TLockstepArena = kvn::platform::TThreadRoom;

// One bucket of the byte comparison: files of one size, read in step.
class TLockstep
{
public:
    // The bucket holds no more files than the thread may keep open.
    TLockstep(const TItemBucket& bucket, const TScanStageContext& ctx, TFolderHandles& folders,
              std::atomic<qint64>& done)
        : m_ctx(ctx), m_folders(folders), m_done(done), m_size(bucket.empty() ? 0 : bucket.front()->Size)
    {
        m_block = std::clamp(kBucketBufferBudget / qint64(std::max<size_t>(bucket.size(), 1)),
                             kMinCompareBlock, kMaxCompareBlock);
        if (m_size <= kSmallFileSize) {
            constexpr qint64 kPage = 4096;
            const qint64 share =
                kSmallStepBytes / qint64(std::max<size_t>(bucket.size(), 1)) / kPage * kPage;
            m_block = std::min({m_block, kSmallFileBlock, std::max(kMinSmallStepBlock, share)});
        }
        m_block = std::min(m_block, std::max<qint64>(m_size, 1));
        m_members.reserve(bucket.size());
        for (PFileItem item : bucket)
            m_members.push_back(TMember{TJob{item, item->FullPath(), {}}, {}, {}});
    }

    ~TLockstep()
    {
        // The room of a large bucket goes back rather than being held while small ones are read.
        if (Arena().Size() > size_t(kKeptArena))
            Arena().Release();
        m_lists.ReleaseLarge();
    }

    // The parts of two or more whose files are equal to the last byte.
    TItemBuckets Run()
    {
        // One block for each file, in the thread's arena: used again bucket after bucket, where
        // blocks of their own would be mapped and zeroed afresh for every file.
        char* const arena =
            releasedAfterReading(Arena()).Reserve(m_members.size() * size_t(m_block), size_t(kKeptArena));
        std::vector<size_t>& all = m_lists.opened;
        all.clear();
        for (size_t i = 0; i < m_members.size(); ++i) {
            TMember& m = m_members[i];
            auto file = openUnchanged(m.job.item, TItemPath(m.job.item, m.job.path), m_folders, m_ctx);
            if (!file) {
                m.job.result = file.error();
                continue;
            }
            m.file = std::move(*file);
            if (m_size > kAdviseSequentialFrom)
                m.file.adviseSequential();
            m.buffer = arena + qint64(i) * m_block;
            all.push_back(i);
        }
        // The files still alike, class after class: m_order holds them, m_bounds where each class
        // starts. Parted block by block into the next pair, then swapped: the lists keep their
        // room from block to block rather than being made anew for every block of every class.
        m_order.clear();
        std::swap(m_order, all);
        m_bounds.clear();
        if (m_order.size() >= 2)
            m_bounds.push_back(0);
        for (qint64 offset = 0; offset < m_size && !m_bounds.empty(); offset += m_block) {
            if (m_ctx.Cancelled()) {
                for (size_t c = 0; c < m_bounds.size(); ++c)
                    for (size_t k = m_bounds[c]; k < ClassEnd(c); ++k)
                        m_members[m_order[k]].job.item->fExcluded = true;
                return {};
            }
            const qint64 want = std::min(m_block, m_size - offset);
            m_nextOrder.clear();
            m_nextBounds.clear();
            for (size_t c = 0; c < m_bounds.size(); ++c)
                PartBlock(m_order.data() + m_bounds[c], ClassEnd(c) - m_bounds[c], want);
            std::swap(m_order, m_nextOrder);
            std::swap(m_bounds, m_nextBounds);
        }
        TItemBuckets out;
        for (size_t c = 0; c < m_bounds.size(); ++c) {
            TItemBucket bucket;
            for (size_t k = m_bounds[c]; k < ClassEnd(c); ++k) {
                TMember& m = m_members[m_order[k]];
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
    static TLockstepArena& Arena()
    {
        thread_local TLockstepArena arena;
        return arena;
    }

    // The lists of the classes and their parts, the thread's own and kept from bucket to bucket: a
    // million tiny files make some eighty thousand buckets, and lists made afresh for each kept
    // the threads waiting on the heap's lock. A list grown for a large bucket goes with it.
    struct TLists
    {
        std::vector<size_t> order, bounds, nextOrder, nextBounds; // the classes (Run)
        std::vector<size_t> leaders, sizes, partOf;               // a class's parts (PartBlock)
        std::vector<size_t> opened;                               // the files opened (Run)

        void ReleaseLarge()
        {
            for (std::vector<size_t>* list :
                 {&order, &bounds, &nextOrder, &nextBounds, &leaders, &sizes, &partOf, &opened})
                letGoIfLarge(*list);
        }
    };
    static TLists& Lists()
    {
        thread_local TLists lists;
        return lists;
    }

    struct TMember
    {
        TJob job;
        kvn::fs::FileHandle file;
        char* buffer = nullptr; // the member's block in the thread's arena
    };

    bool ReadBlock(TMember& m, qint64 want)
    {
        kvn::Result<qint64> n = m.file.readFully(m.buffer, want);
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

    size_t ClassEnd(size_t c) const { return c + 1 < m_bounds.size() ? m_bounds[c + 1] : m_order.size(); }

    // Reads the next block of each file of a class and adds the parts of two or more whose
    // blocks are equal to the next classes, each in the order its first file came, its files in
    // their order; a file left alone, or that could not be read, is closed.
    void PartBlock(const size_t* cls, size_t count, qint64 want)
    {
        constexpr size_t kFailed = size_t(-1);
        m_leaders.clear(); // the first file of each part
        m_sizes.clear();   // the files of each part
        m_partOf.clear();  // each file's part
        for (size_t k = 0; k < count; ++k) {
            TMember& m = m_members[cls[k]];
            if (!ReadBlock(m, want)) {
                m.file = kvn::fs::FileHandle();
                m_partOf.push_back(kFailed);
                continue;
            }
            size_t part = 0;
            while (part < m_leaders.size() &&
                   std::memcmp(m_members[m_leaders[part]].buffer, m.buffer, size_t(want)) != 0)
                ++part;
            if (part == m_leaders.size()) {
                m_leaders.push_back(cls[k]);
                m_sizes.push_back(0);
            }
            ++m_sizes[part];
            m_partOf.push_back(part);
        }
        for (size_t part = 0; part < m_leaders.size(); ++part) {
            if (m_sizes[part] < 2) {
                m_members[m_leaders[part]].file = kvn::fs::FileHandle();
                continue;
            }
            m_nextBounds.push_back(m_nextOrder.size());
            for (size_t k = 0; k < count; ++k)
                if (m_partOf[k] == part)
                    m_nextOrder.push_back(cls[k]);
        }
    }

    const TScanStageContext& m_ctx;
    TFolderHandles& m_folders;
    std::atomic<qint64>& m_done;
    const qint64 m_size;
    qint64 m_block = kMaxCompareBlock;
    std::vector<TMember> m_members;
    TLists& m_lists = Lists(); // one lockstep at a time on a thread
    std::vector<size_t>& m_order = m_lists.order;
    std::vector<size_t>& m_bounds = m_lists.bounds;
    std::vector<size_t>& m_nextOrder = m_lists.nextOrder;
    std::vector<size_t>& m_nextBounds = m_lists.nextBounds;
    std::vector<size_t>& m_leaders = m_lists.leaders;
    std::vector<size_t>& m_sizes = m_lists.sizes;
    std::vector<size_t>& m_partOf = m_lists.partOf;
};

// A bucket of more files than a thread may keep open: each file is read once through a cheap
// 128-bit hash, and the files of one hash are then compared in step with the first of them, as
// many at a time as may be open. Files that turn out to differ from the first (hashes that meet
// by chance) are taken again the same way.
class TLargeBucket
{
public:
    TLargeBucket(const TScanStageContext& ctx, TFolderHandles& folders, qint64 maxOpen,
                 std::atomic<qint64>& done, std::vector<TJob>& failures)
        : m_ctx(ctx), m_folders(folders), m_maxOpen(std::max<qint64>(2, maxOpen)), m_done(done),
          m_failures(failures)
    {}

    TItemBuckets Run(const TItemBucket& bucket)
    {
        std::vector<std::pair<XXH128_hash_t, PFileItem>> keyed;
        keyed.reserve(bucket.size());
        for (PFileItem item : bucket) {
            if (m_ctx.Cancelled()) {
                item->fExcluded = true;
                continue;
            }
            auto key = HashWhole(item);
            if (key)
                keyed.emplace_back(*key, item);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.high64, a.first.low64) < std::tie(b.first.high64, b.first.low64);
        });
        TItemBuckets out;
        for (size_t start = 0; start < keyed.size();) {
            size_t end = start + 1;
            while (end < keyed.size() && XXH128_isEqual(keyed[end].first, keyed[start].first))
                ++end;
            if (end - start >= 2) {
                TItemBucket run;
                for (size_t k = start; k < end; ++k)
                    run.push_back(keyed[k].second);
                Confirm(std::move(run), out);
            }
            start = end;
        }
        return out;
    }

private:
    kvn::Result<XXH128_hash_t> HashWhole(PFileItem item)
    {
        const TItemPath path(item, item->FullPath());
        auto file = openUnchanged(item, path, m_folders, m_ctx);
        if (!file) {
            m_failures.push_back(TJob{item, path.Text(), file.error()});
            return file.error();
        }
        if (item->Size > kAdviseSequentialFrom)
            file->adviseSequential();
        thread_local kvn::platform::TThreadRoom room;
        char* const buffer = releasedAfterReading(room).Reserve(size_t(kMaxCompareBlock));
        std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
        XXH3_128bits_reset(state.get());
        kvn::Status result;
        for (qint64 left = item->Size; left > 0 && result;) {
            if (m_ctx.Cancelled()) {
                result = cancelledError(path.Text());
                break;
            }
            const qint64 want = std::min(left, kMaxCompareBlock);
            auto n = file->readFully(buffer, want);
            if (!n)
                result = named(n.error(), path);
            else if (*n != want)
                result = changedError(path.Text());
            else
                XXH3_128bits_update(state.get(), buffer, size_t(want));
            m_done += want;
            left -= want;
        }
        if (result)
            result = stillUnchanged(item, *file, path);
        if (!result) {
            if (result.error().code == ECANCELED)
                item->fExcluded = true;
            else
                m_failures.push_back(TJob{item, path.Text(), result});
            return result.error();
        }
        return XXH3_128bits_digest(state.get());
    }

    // The files of one hash: those equal to the first to the last byte, in batches that fit the
    // descriptors; the rest again, with the first of them in the lead.
    void Confirm(TItemBucket run, TItemBuckets& out)
    {
        while (run.size() >= 2) {
            const PFileItem lead = run.front();
            TItemBucket equal{lead};
            TItemBucket other;
            bool leadLost = false;
            for (size_t next = 1; next < run.size();) {
                const size_t take = std::min<size_t>(run.size() - next, size_t(m_maxOpen - 1));
                TItemBucket batch{lead};
                batch.insert(batch.end(), run.begin() + qsizetype(next),
                             run.begin() + qsizetype(next + take));
                next += take;
                TLockstep lockstep(batch, m_ctx, m_folders, m_done);
                TItemBuckets parts = lockstep.Run();
                std::vector<TJob> failed;
                lockstep.Failures(failed);
                for (TJob& job : failed) {
                    leadLost = leadLost || job.item == lead;
                    m_failures.push_back(std::move(job));
                }
                if (m_ctx.Cancelled())
                    return; // the lockstep marked what it had not finished
                if (leadLost) {
                    // The lead changed meanwhile: the files found equal to it, and those not yet
                    // compared, are taken again.
                    other.insert(other.end(), equal.begin() + 1, equal.end());
                    for (PFileItem item : batch)
                        if (item != lead && !Failed(item, failed))
                            other.push_back(item);
                    other.insert(other.end(), run.begin() + qsizetype(next), run.end());
                    break;
                }
                for (TItemBucket& part : parts) {
                    const bool withLead = std::find(part.begin(), part.end(), lead) != part.end();
                    for (PFileItem item : part)
                        if (item != lead)
                            (withLead ? equal : other).push_back(item);
                }
                // A file alone in its batch may still equal another file left out of the lead's
                // part in another batch.
                for (PFileItem item : batch)
                    if (item != lead && IsAlone(item, parts) && !Failed(item, failed))
                        other.push_back(item);
            }
            if (!leadLost && equal.size() >= 2)
                out.push_back(std::move(equal));
            run = std::move(other);
        }
    }

    static bool IsAlone(PFileItem item, const TItemBuckets& parts)
    {
        for (const TItemBucket& part : parts)
            if (std::find(part.begin(), part.end(), item) != part.end())
                return false;
        return true;
    }

    static bool Failed(PFileItem item, const std::vector<TJob>& failed)
    {
        return std::any_of(failed.begin(), failed.end(),
                           [item](const TJob& job) { return job.item == item; });
    }

    const TScanStageContext& m_ctx;
    TFolderHandles& m_folders;
    const qint64 m_maxOpen;
    std::atomic<qint64>& m_done;
    std::vector<TJob>& m_failures;
};

} // namespace

namespace KvnScanJobs {

TInStepRoom InStepRoom(const TScanStageContext& ctx, int threads)
{
    // Each thread keeps the files of its bucket open in step, as many as its share of the
    // descriptors allows; the folders they open from take a part of the rest.
    const qint64 budget =
        ctx.maxDescriptors > 0 ? ctx.maxDescriptors : StageDescriptorBudget(2 * qint64(threads) + 1);
    TInStepRoom room;
    room.folders = std::clamp<qint64>(budget / kFolderShare, 1, 4096);
    room.filesPerThread =
        ctx.maxOpenFiles > 0 ? ctx.maxOpenFiles : std::max<qint64>(2, (budget - room.folders) / threads);
    return room;
}

TItemBuckets compareInStep(TItemBuckets buckets, const TScanStageContext& ctx, TScanStage stage)
{
    ctx.Before(stage, buckets);
    if (ctx.Cancelled()) {
        // Stopped before a byte was compared: no file of these buckets has an equal.
        for (const TItemBucket& bucket : buckets)
            for (PFileItem item : bucket)
                item->fExcluded = true;
        return {};
    }
    // Nothing to compare: no descriptor budget to count (it lists the process's open descriptors).
    if (buckets.empty())
        return {};
    // The largest buckets first, so that no thread starts a large one when the others are done.
    std::stable_sort(buckets.begin(), buckets.end(), [](const TItemBucket& a, const TItemBucket& b) {
        return qint64(a.size()) * a.front()->Size > qint64(b.size()) * b.front()->Size;
    });
    qint64 total = 0;
    qint64 files = 0;
    for (const TItemBucket& bucket : buckets) {
        total += qint64(bucket.size()) * bucket.front()->Size;
        files += qint64(bucket.size());
    }
    const int threads = std::min(ctx.ReadersFor(total, files), int(buckets.size()));
    const TInStepRoom room = InStepRoom(ctx, threads);
    const qint64 maxOpen = room.filesPerThread;
    TFolderHandles folders(room.folders);

    std::vector<TItemBuckets> results(buckets.size());
    std::vector<std::vector<TJob>> failures(buckets.size());
    // A bucket is read by one thread, its files in step.
    runJobs(buckets.size(), ctx, stage, total, files, [&](size_t i, std::atomic<qint64>& done) {
        if (ctx.Cancelled()) {
            for (PFileItem item : buckets[i])
                item->fExcluded = true;
            return;
        }
        if (qint64(buckets[i].size()) > maxOpen) {
            TLargeBucket large(ctx, folders, maxOpen, done, failures[i]);
            results[i] = large.Run(buckets[i]);
        } else {
            TLockstep lockstep(buckets[i], ctx, folders, done);
            results[i] = lockstep.Run();
            lockstep.Failures(failures[i]);
        }
        // Its parts are made: the bucket's list goes now, its room taken by the parts of the
        // buckets read after it, rather than all lists held to the end of the stage beside them.
        TItemBucket().swap(buckets[i]);
    });
    TItemBuckets().swap(buckets);
    size_t parts = 0;
    for (const TItemBuckets& result : results)
        parts += result.size();
    TItemBuckets out;
    out.reserve(parts);
    for (size_t i = 0; i < results.size(); ++i) {
        reportFailures(failures[i], ctx);
        for (TItemBucket& b : results[i])
            out.push_back(std::move(b));
        TItemBuckets().swap(results[i]);
    }
    return out;
}

} // namespace KvnScanJobs

TItemBuckets CompareBytesStage(TItemBuckets buckets, const TScanStageContext& ctx)
{
    return compareInStep(std::move(buckets), ctx, TScanStage::CompareBytes);
}
