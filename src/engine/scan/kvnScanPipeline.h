#pragma once

#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "platform/Result.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

class TWorkerPool;

// The comparison stages of a scan. Each takes the candidate buckets of the stage before (items
// that may still be equal) and returns finer ones; a bucket of one item is dropped, so later,
// costlier stages see only items that collide. Content stages read each file at most once per
// digest kind, on several threads, and never trust a file that changed since the walk: it is
// dropped with a log line.
using TItemBucket = std::vector<PFileItem>;
using TItemBuckets = std::vector<TItemBucket>;

enum class TScanStage : quint8
{
    GroupBySize,
    ShortDigest,
    FullDigest,
    CompareBytes,
    Number
};
// The stage's name as progress shows it.
QString ScanStageName(TScanStage stage);

// Threads that read and digest files; 0 or less: one per processor core free to this process
// (its affinity less what other work runs there now: kvn::proc::coresFree), looked at again when
// the last look is more than a few milliseconds old.
void SetScanThreadCount(int count);
int ScanThreadCount();
// The threads a round of reading is worth: one for every few milliseconds of one thread's work
// (each file's open, check and close, and the bytes to read, each at what it costs), at least one
// and at most `threads`. A thread started for less costs more in its start and hand-over, and in
// memory traffic beside the others, than it saves in time.
int ReadersFor(qint64 bytes, qint64 files, int threads);

struct TScanStageContext
{
    int threads = 0; // 0 or less: ScanThreadCount()
    // Every reading on Threads() threads, however little it reads; otherwise on as many as its
    // work is worth (ReadersFor). For tests that need several threads on a small tree.
    bool exactThreads = false;
    const std::atomic<bool>* cancel = nullptr;
    TFileEventSink log;                    // why a file was dropped; none: not logged
    IScanProgressSink* progress = nullptr; // none: nothing reported
    // Counts the files a stage could not read (gone, changed, unreadable); none: not counted.
    std::atomic<qint64>* unread = nullptr;
    // Files one thread of the byte comparison keeps open at once; 0: as many as the descriptor
    // limit allows. A bucket of more files opens each file anew for every block.
    qint64 maxOpenFiles = 0;
    // Descriptors a stage may hold at once (folders and files together); 0: what the open-file
    // limit leaves (StageDescriptorBudget).
    qint64 maxDescriptors = 0;
    // Runs on the calling thread right before a stage starts, with the buckets it will work on
    // (a seam for tests: change a file between two stages).
    std::function<void(TScanStage stage, const TItemBuckets& buckets)> beforeStage;
    // Told of every file a stage could not read, on the thread that reports it; none: not told.
    std::function<void(PFileItem item, const kvn::Error& error)> unreadItem;
    // The threads the stages run on, kept from stage to stage with what each holds for its next
    // job (read buffers); none: each stage makes threads of its own. No job may run stages itself.
    TWorkerPool* pool = nullptr;
    // The threads that read the files of the checksum and byte stages, kept as `pool` is. Each has
    // a descriptor table of its own (kvn::fs::useOwnDescriptorTable), so none of them may ever run
    // a job that uses a descriptor from elsewhere: not the walk's, nor `pool`'s. None: the reading
    // rounds make threads of their own.
    TWorkerPool* readPool = nullptr;

    int Threads() const;
    // Threads() for a round of that many bytes and files (ReadersFor).
    int ReadersFor(qint64 bytes, qint64 files) const
    {
        return exactThreads ? Threads() : ::ReadersFor(bytes, files, Threads());
    }
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void Before(TScanStage stage, const TItemBuckets& buckets) const
    {
        if (beforeStage)
            beforeStage(stage, buckets);
    }
};

// Parts every bucket by key(item) (a value with < and ==) and keeps the parts of two or more.
template <typename KeyFn> TItemBuckets SplitByKey(TItemBuckets buckets, KeyFn key)
{
    using Key = decltype(key(PFileItem()));
    TItemBuckets out;
    std::vector<std::pair<Key, PFileItem>> keyed;
    for (TItemBucket& bucket : buckets) {
        keyed.clear();
        keyed.reserve(bucket.size());
        for (PFileItem item : bucket)
            keyed.emplace_back(key(item), item);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t start = 0; start < keyed.size();) {
            size_t end = start + 1;
            while (end < keyed.size() && keyed[end].first == keyed[start].first)
                ++end;
            if (end - start >= 2) {
                TItemBucket part;
                part.reserve(end - start);
                for (size_t i = start; i < end; ++i)
                    part.push_back(keyed[i].second);
                out.push_back(std::move(part));
            }
            start = end;
        }
    }
    return out;
}

// The identity of a plug-in's file within its plug-in; "" for a local file.
QString VirtualFileId(const TFileItem* item);

// Leaves out of each bucket the entries that name a file already in it (the same folder and name,
// and for a plug-in's files the same identity), then the buckets left with fewer than two.
void DropRepeatedEntries(TItemBuckets& buckets);

// The first stage: all items in one bucket, parted by size. An entry that names a file already
// in the bucket (the same folder and name reached twice) is left out: a file is never its own
// duplicate. The items are sorted a range of sizes at a time, each range of at most keysAtOnce
// items unless one size class alone has more (0: an eighth of the items, at least 65,536); the
// buckets are the same for any keysAtOnce.
TItemBuckets GroupBySize(std::span<const PFileItem> items, size_t keysAtOnce = 0);
// Where the short stage left the digests of files larger than the short block, for the full stage
// to go on from (a bounded number of files; the others are digested from their start).
struct TDigestResumes
{
    std::unordered_map<const TFileItem*, KvnFileDigest::TResumePoint> points;
};

// The short digest of the items that may be equal (one read of at most one short block); buckets
// parted by it. A file that fits in the block gets its full digest from the same read. Items that
// a cheap hash of the first block already sets apart from the rest of their bucket get no digest
// and leave. With resumes, the digest states after the block are kept for FullDigestStage.
TItemBuckets ShortDigestStage(TItemBuckets buckets, const TScanStageContext& ctx,
                              TDigestResumes* resumes = nullptr);
// The full digest of every item that lacks it; buckets parted by it.
TItemBuckets FullDigestStage(TItemBuckets buckets, const TScanStageContext& ctx,
                             const TDigestResumes* resumes = nullptr);
// Both digest stages, the full digests going on from where the short ones stopped.
TItemBuckets DigestStages(TItemBuckets buckets, const TScanStageContext& ctx);
// Byte-by-byte: the files of a bucket are read in step, block by block, and the bucket is parted
// wherever blocks differ; a file left alone is read no further. Every bucket is read once.
TItemBuckets CompareBytesStage(TItemBuckets buckets, const TScanStageContext& ctx);

// The checksum mode's comparison, which makes no digest: the first blocks of a bucket's files are
// read (the files of a large bucket by several threads) and parted by a cheap 128-bit hash; files
// of at most one block whose hashes meet are proven equal by their bytes in memory, larger ones by
// reading them in step to the end (CompareBytesStage). Buckets of which some file has a digest
// already (loaded with a list) compare by digests (DigestStages).
TItemBuckets ConfirmStages(TItemBuckets buckets, const TScanStageContext& ctx);
// Runs the content stages with each file that has several names in a bucket (hard links: one
// device and inode, as the walk saw them) read under one of them only. Its other names join the
// group that name ends in, or make a group with it where no other file matches. A bucket that holds
// nothing but names of one file is not read: the file is opened once, to make sure it is still the
// file the walk saw and can be read. (A system's drivers are often one file under a dozen names.)
using TContentStages = std::function<TItemBuckets(TItemBuckets, const TScanStageContext&)>;
TItemBuckets ReadLinkedOnce(TItemBuckets buckets, const TScanStageContext& ctx,
                            const TContentStages& stages);
// The short and full SHA-256 digests of the items that lack either, for what shows or keeps them
// (a saved list, undo). A file that changed since the walk, or cannot be read, keeps none (and is
// logged); a plug-in's file is left as it is.
void FillContentDigests(std::span<const PFileItem> items, const TScanStageContext& ctx);

// The rule that makes results independent of thread count and directory order: within a group
// the items are ordered by folder, then name (code unit by code unit), and groups are numbered
// 1, 2, 3 ... in the order of their first items. Every item of the buckets gets its number.
bool PathLess(const TFileItem* a, const TFileItem* b);
// Every folder's place in the order of the folder texts, by folder id: a sort by path compares
// two numbers where it would compare two folder texts (each text is held once, so equal places
// mean the same folder). Folders made after the call have none.
std::vector<quint32> FolderRanks();
void NumberGroups(TItemBuckets& buckets);
