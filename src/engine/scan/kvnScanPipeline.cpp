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

using namespace KvnScanJobs;

namespace {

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
