// The checksum mode's comparison without digests: first blocks through a cheap 128-bit hash,
// equal files proven by their bytes; and the SHA-256 digests made afterwards for what keeps them.
#include "engine/scan/kvnBlockPool.h"
#include "engine/scan/kvnRoomTurns.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "platform/FileBatch.h"
#include "platform/Memory.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <tuple>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

using namespace KvnScanJobs;

namespace {

// First blocks of files that fit in one block are kept in memory, a round of buckets at a time,
// so that files whose hashes meet are proven equal by their bytes without a second read.
constexpr qint64 kConfirmRoundBytes = qint64(2) << 20;
// A round holds the hashes of at most this many files (8 bytes each), unless one bucket alone
// has more.
constexpr size_t kConfirmRoundFiles = size_t(1) << 16;
// A job of the first-block round reads at most this many files: the files of one large bucket
// are read by all the threads together, and those of small buckets several buckets at a time.
// A tree of documents has thousands of buckets of two to five files: read a bucket at a time,
// their files took a job and three calls to the kernel for every four of them.
constexpr size_t kConfirmChunkFiles = kvn::fs::FileBatch::kMaxFiles;
// And at most about this many bytes of first blocks. A round keeps 2 MB, which files of 32 to 64
// KiB filled in one chunk of 64 files: with two rooms taking turns, a thread that took a chunk of
// the round after next waited for the one chunk of the round before it, and the first blocks of a
// tree of documents kept one reader of four idle for a third of the stage.
constexpr qint64 kConfirmChunkBytes = qint64(1) << 20;
// A bucket whose files fit in a block and whose blocks together take at most this much is read
// whole by one job, into the reading thread's own room, and parted there at once. The room is used
// again bucket after bucket, so its lines are in the core's cache when the kernel copies into them;
// the round's room, written once a round and sized for the largest rounds, is not, and the hash
// and comparison read those blocks back from memory. The documents tree's scan took some 3 % less
// CPU and time, the 10k tree's and the 200k tree's some 4 % less time.
constexpr qint64 kHotBucketBytes = qint64(256) << 10;
// Buckets of files larger than a block with at most this many files are read in step at once,
// without their first blocks read before: one thread reads a bucket in step to its end, however
// its files part on the way, so a larger bucket (forty files of one size, in ten sets of four)
// would leave every other thread idle, where the parts its first blocks make go to several.
constexpr qint64 kInStepAtOnceFiles = 4;
// Buckets of at most this many files kept whole in memory are parted by comparing their bytes,
// without a hash: equal files are compared to their end either way.
constexpr size_t kPartByBytesFiles = 4;
// The heap's free pages are given back after a round once the bucket lists freed reach this.
constexpr size_t kConfirmTrimBytes = size_t(2) << 20;

qint64 confirmBlockUnits(const TFileItem* item)
{
    return std::min(item->Size, TKvnHash::kShortBlock);
}

// The first block holds the whole file.
bool confirmBlockIsFile(const TFileItem* item)
{
    return item->Size <= TKvnHash::kShortBlock;
}

bool confirmHasDigest(const TFileItem* item)
{
    const TKvnHash* hash = item->HashIfAny();
    return hash && !(hash->IsEmpty(TKvnHash::TType::Short) && hash->IsEmpty(TKvnHash::TType::Full));
}

// A first block's hash only brings files together; every part is proven by its bytes (here, or
// read in step later), so 32 bits do: two different blocks that meet cost one more comparison, some
// six pairs among the quarter of a million files of one size that make the largest bucket of a
// tree of tiny files (and its round the stage's peak), where 64-bit keys took about 1 MB more.
using TBlockKey = quint32;

// One bucket of a round: where its files' hashes stand among the round's, and its blocks when kept.
struct TConfirmBucket
{
    size_t bucket = 0; // index into the stage's buckets
    size_t first = 0;  // its first file's place among the round's hashes
    // Where its files' first blocks lie in the round's room, at index * keptSlot; -1: not kept.
    qint64 at = -1;
    // Read whole by one job into the thread's own room (kHotBucketBytes), its blocks kept there.
    bool whole = false;
    bool Kept() const { return at >= 0 || whole; }
};

// A kept file's room: the file, and the byte past it that tells a file that grew. Files are read
// straight into their room, not copied there from a buffer.
qint64 keptSlot(const TFileItem* item)
{
    return item->Size + 1;
}

// The buckets whose first blocks are read together, kept in one room.
struct TConfirmRound
{
    std::vector<TConfirmBucket> buckets;
    size_t files = 0;
    qint64 bytes = 0; // of the blocks kept
};

// A run of one bucket's files, read by one job.
struct TConfirmPiece
{
    size_t roundBucket = 0;
    size_t begin = 0;
    size_t end = 0;
};

// One job: runs of files of one round's buckets, kConfirmChunkFiles at most in all.
struct TConfirmChunk
{
    size_t round = 0;
    size_t firstPiece = 0;
    size_t pieces = 0;
};

// The memory the first blocks of a round are kept in: straight from the system, given back whole
// when the stage ends. Its two halves take turns, one per round. A half's pages are made only as
// far as the rounds that use it reach, just before such a round is read: the stage reads the
// largest buckets first, whose files are larger than a block and keep none, and those rounds hold
// the size buckets still whole beside the threads' own rooms, the stage's peak on a tree of a
// million tiny files, which 4 MB of room made at once raised by some 2 MB. They are made in one
// call each time, not faulted in a page at a time by the reads into them: on a virtual machine a
// fault costs ten times what a page made in a batch does, and a tree of documents took a thousand
// of them a scan.
struct TKeptRoom
{
    TKeptRoom(size_t first, size_t second)
        : size(roundUp(first + second)), bytes(size == 0 ? nullptr : mapRoom(size)), halves{0, first}
    {}
    ~TKeptRoom()
    {
        if (bytes)
            ::munmap(bytes, size);
    }
    static size_t roundUp(size_t need)
    {
        return (need + TBlockPool::kBlockBytes - 1) / TBlockPool::kBlockBytes * TBlockPool::kBlockBytes;
    }
    static char* mapRoom(size_t size)
    {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<char*>(mapped);
    }
    char* Half(size_t half) const { return bytes + halves[half]; }
    // The pages of the first `need` bytes of a half made, before a round writes them. Called by
    // one thread at a time for a half, while no round reads into that half. On a kernel without
    // the call (before 5.14) the pages come with the first reads, as any memory's do.
    void Make(size_t half, size_t need)
    {
        if (need <= made[half])
            return;
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = std::uintptr_t(Half(half) + made[half]) & ~(page - 1);
        const std::uintptr_t to = std::uintptr_t(Half(half) + need);
        // A page the other half shares at the seam may be made here too: making a page writes
        // nothing into it, whoever reads into it meanwhile.
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        made[half] = need;
    }
    TKeptRoom(const TKeptRoom&) = delete;
    TKeptRoom& operator=(const TKeptRoom&) = delete;

    size_t size;
    char* bytes;
    std::array<size_t, 2> halves; // where each half starts
    std::array<size_t, 2> made{}; // bytes of each half whose pages are made
};

class TFirstBlocks
{
public:
    TFirstBlocks(TItemBuckets& buckets, const TScanStageContext& ctx)
        // No buckets, no folders to hold: the budget (a count of the open descriptors) is not asked.
        : m_buckets(buckets), m_ctx(ctx), m_folders(buckets.empty() ? 1 : FolderCapacity(ctx, 1)),
          m_proven(buckets.size()), m_pending(buckets.size()), m_finished(buckets.size(), 0)
    {}

    // The groups proven by their first blocks; the candidates larger than a block (or whose
    // blocks were not kept) go to `pending`.
    TItemBuckets Run(TItemBuckets& pending)
    {
        std::vector<size_t> order = SendInStep();
        std::vector<qint64> units(m_buckets.size(), 0);
        qint64 total = 0;
        for (size_t b : order) {
            for (PFileItem item : m_buckets[b])
                units[b] += confirmBlockUnits(item);
            total += units[b];
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return units[a] > units[b]; });

        // The rounds: buckets in order while their kept blocks and hashes fit.
        std::vector<TConfirmRound> rounds;
        for (size_t next = 0; next < order.size();) {
            TConfirmRound round;
            qint64 bytes = 0;
            while (next < order.size()) {
                const TItemBucket& bucket = m_buckets[order[next]];
                // Larger files are compared in step to their end anyway: their blocks are not kept.
                const bool small = confirmBlockIsFile(bucket.front());
                const qint64 need =
                    small && bucket.front()->Size > 0 ? qint64(bucket.size()) * keptSlot(bucket.front()) : 0;
                const bool keep = need > 0 && need <= kConfirmRoundBytes;
                const bool whole = keep && need <= kHotBucketBytes && bucket.size() <= kConfirmChunkFiles;
                if (!round.buckets.empty() && ((keep && !whole && bytes + need > kConfirmRoundBytes) ||
                                               round.files + bucket.size() > kConfirmRoundFiles))
                    break;
                TConfirmBucket entry;
                entry.bucket = order[next];
                entry.first = round.files;
                entry.whole = whole;
                if (keep && !whole) {
                    entry.at = bytes;
                    bytes += need;
                }
                round.files += bucket.size();
                round.buckets.push_back(std::move(entry));
                ++next;
            }
            round.bytes = bytes;
            rounds.push_back(std::move(round));
        }
        // Planned: the sizes and the order go before the first round, which holds the stage's peak.
        std::vector<qint64>().swap(units);
        std::vector<size_t>().swap(order);
        RunRounds(rounds, total);
        if (m_ctx.Cancelled()) {
            // What the stop left unread has no equal; the groups proven before it stand.
            for (size_t b = 0; b < m_buckets.size(); ++b)
                if (!m_finished[b])
                    for (PFileItem item : m_buckets[b])
                        item->fExcluded = true;
        }
        m_failures.Report(m_ctx);
        // Gathered into lists of their final length, each bucket's own list freed once taken:
        // grown by doubling beside the lists still held by bucket, the gathered lists of a tree of
        // tiny files' 86,000 groups held their spare room, and the old and new lists at each
        // growth, at once.
        size_t provenCount = 0;
        size_t pendingCount = pending.size();
        for (size_t b = 0; b < m_buckets.size(); ++b) {
            provenCount += m_proven[b].size();
            pendingCount += m_pending[b].size();
        }
        TItemBuckets out;
        out.reserve(provenCount);
        pending.reserve(pendingCount);
        for (size_t b = 0; b < m_buckets.size(); ++b) {
            for (TItemBucket& part : m_proven[b])
                out.push_back(std::move(part));
            for (TItemBucket& part : m_pending[b])
                pending.push_back(std::move(part));
            TItemBuckets().swap(m_proven[b]);
            TItemBuckets().swap(m_pending[b]);
        }
        return out;
    }

private:
    // A bucket of a few files larger than a block (kInStepAtOnceFiles) goes straight to the
    // comparison in step, whose first step reads about the same first block: its files would
    // otherwise each be opened and their first blocks read twice, here and there, as most such
    // files are equal. Only as many as one thread may hold open at once. The other buckets, in
    // their order.
    std::vector<size_t> SendInStep()
    {
        std::vector<size_t> order;
        order.reserve(m_buckets.size());
        qint64 inStep = -1; // asked only if a bucket of large files is met: it counts descriptors
        for (size_t b = 0; b < m_buckets.size(); ++b) {
            TItemBucket& bucket = m_buckets[b];
            if (!confirmBlockIsFile(bucket.front())) {
                if (inStep < 0)
                    inStep = std::min(kInStepAtOnceFiles, InStepRoom(m_ctx, m_ctx.Threads()).filesPerThread);
                if (qint64(bucket.size()) <= inStep) {
                    m_pending[b].push_back(std::move(bucket));
                    TItemBucket().swap(bucket);
                    m_finished[b] = 1;
                    continue;
                }
            }
            order.push_back(b);
        }
        return order;
    }

    // Reads the rounds in order on the context's readers, with no wait between them: two rooms
    // (and two sets of hashes) take turns, and a chunk of a round waits only until the round before
    // the one before it, which used its room, is done. Waiting for every round to end before the
    // next one started left the threads idle at each of a few hundred ends and woke them again.
    // `total`: the units of every round's files (confirmBlockUnits).
    void RunRounds(std::vector<TConfirmRound>& rounds, qint64 total)
    {
        // Each room (and its hashes) as large as the largest of the rounds that take it, every
        // other round: one bucket of a quarter of a million tiny files makes a round of its own,
        // which the other room's rounds (64 Ki files at most) need not be sized for.
        std::array<size_t, 2> slotFiles{};
        std::array<qint64, 2> slotBytes{};
        size_t files = 0;
        std::vector<TConfirmChunk> chunks;
        std::vector<TConfirmPiece> pieces;
        std::vector<std::atomic<size_t>> left(m_buckets.size()); // unread pieces, by bucket not read whole
        std::vector<size_t> roundChunks(rounds.size(), 0);
        for (size_t r = 0; r < rounds.size(); ++r) {
            slotFiles[r % 2] = std::max(slotFiles[r % 2], rounds[r].files);
            slotBytes[r % 2] = std::max(slotBytes[r % 2], rounds[r].bytes);
            files += rounds[r].files;
            size_t inChunk = kConfirmChunkFiles; // a round starts a chunk of its own
            qint64 chunkBytes = 0;
            for (size_t b = 0; b < rounds[r].buckets.size(); ++b) {
                const size_t bucket = rounds[r].buckets[b].bucket;
                const size_t count = m_buckets[bucket].size();
                // The files of a bucket are of one size.
                const qint64 fileBytes = std::max<qint64>(1, confirmBlockUnits(m_buckets[bucket].front()));
                // A bucket read whole goes in one piece: into a chunk of its own where the chunk begun
                // has not room for all its files.
                const bool whole = rounds[r].buckets[b].whole;
                if (whole && (inChunk + count > kConfirmChunkFiles ||
                              chunkBytes + qint64(count) * fileBytes > kConfirmChunkBytes))
                    inChunk = kConfirmChunkFiles;
                for (size_t begin = 0; begin < count;) {
                    if (inChunk == kConfirmChunkFiles || chunkBytes + fileBytes > kConfirmChunkBytes) {
                        chunks.push_back({r, pieces.size(), 0});
                        ++roundChunks[r];
                        inChunk = 0;
                        chunkBytes = 0;
                    }
                    const size_t byBytes = size_t(std::max<qint64>(1, (kConfirmChunkBytes - chunkBytes) / fileBytes));
                    const size_t end =
                        whole ? count
                              : std::min({count, begin + (kConfirmChunkFiles - inChunk), begin + byBytes});
                    pieces.push_back({b, begin, end});
                    ++chunks.back().pieces;
                    // A bucket read whole is parted by the job that reads it, not counted out.
                    if (!whole)
                        ++left[bucket];
                    inChunk += end - begin;
                    chunkBytes += qint64(end - begin) * fileBytes;
                    begin = end;
                }
            }
        }
        std::vector<TBlockKey> keys[2];
        std::vector<char> read[2];
        for (size_t slot = 0; slot < 2; ++slot) {
            keys[slot].resize(slotFiles[slot]);
            read[slot].assign(slotFiles[slot], 0);
        }
        // Both rooms mapped at once, each as large as the largest of its rounds needs: grown round by
        // round, a room was zeroed and copied by this thread alone, page by page, while the others
        // waited. Their pages are made round by round (TKeptRoom::Make).
        TKeptRoom room{size_t(slotBytes[0]), size_t(slotBytes[1])};
        for (size_t r = 0; r < std::min<size_t>(2, rounds.size()); ++r)
            room.Make(r, size_t(rounds[r].bytes));
        TRoomTurns turns(roundChunks);

        const QString name = ScanStageName(TScanStage::ShortDigest);
        std::atomic<qint64> done{0};
        runJobs(
            chunks.size(), m_ctx, name, total, done,
            [&](size_t c, std::atomic<qint64>& units) {
                const TConfirmChunk& chunk = chunks[c];
                const size_t slot = chunk.round % 2;
                // The room is the one the round two before used: its last chunk may still be read.
                turns.Enter(chunk.round);
                const TConfirmPiece* const own = pieces.data() + chunk.firstPiece;
                const TConfirmBucket* const entries = rounds[chunk.round].buckets.data();
                char* kept = room.Half(slot);
                if (!m_ctx.Cancelled())
                    ReadChunk(own, chunk.pieces, entries, kept, keys[slot].data(), read[slot].data(), units);
                for (size_t p = 0; p < chunk.pieces; ++p) {
                    const TConfirmBucket& entry = entries[own[p].roundBucket];
                    // A bucket read whole was parted as soon as its blocks were read (ReadChunk).
                    if (entry.whole)
                        continue;
                    // The release and acquire of the count make the other pieces' hashes and blocks seen.
                    if (left[entry.bucket].fetch_sub(1, std::memory_order_acq_rel) != 1 || m_ctx.Cancelled())
                        continue;
                    Part(entry, entry.at >= 0 ? kept + entry.at : nullptr, keys[slot].data(),
                         read[slot].data());
                    Finished(entry);
                }
                if (!turns.ChunkDone(chunk.round))
                    return;
                // The round's last chunk: its room and hashes are free for the round two after it.
                if (chunk.round + 2 < rounds.size()) {
                    std::fill_n(read[slot].begin(), rounds[chunk.round + 2].files, char(0));
                    room.Make(slot, size_t(rounds[chunk.round + 2].bytes));
                }
                // The lists of the buckets parted lie among the parts made meanwhile; their pages go
                // back now rather than at the end of the stage, when the heap is largest.
                if (m_freedBytes.load(std::memory_order_relaxed) >= kConfirmTrimBytes &&
                    m_freedBytes.exchange(0, std::memory_order_relaxed) >= kConfirmTrimBytes)
                    kvn::platform::ReturnFreedMemory();
                turns.End(chunk.round);
            },
            m_ctx.readPool ? m_ctx.readPool : &m_pool, m_ctx.ReadersFor(total, qint64(files)), nullptr,
            TJobFiles::OwnOnly);
    }

    // The first blocks of a chunk's files: kept in the round's room when their bucket's are, else
    // read into the thread's room; each file's hash among the round's. A bucket read whole is kept
    // in the thread's room and parted as soon as its files are read.
    void ReadChunk(const TConfirmPiece* pieces, size_t count, const TConfirmBucket* entries, char* kept,
                   TBlockKey* keys, char* read, std::atomic<qint64>& units)
    {
        // Blocks not kept are read into the thread's room, a few files' at a time, and hashed
        // there before the next files are read. Read into before it is used: not zeroed for every
        // thread of every round, its pages made at once rather than by the first reads.
        constexpr size_t kOwnAlign = 64;
        constexpr size_t kOwnSlot = (size_t(TKvnHash::kShortBlock) + 1 + kOwnAlign - 1) & ~(kOwnAlign - 1);
        constexpr size_t kOwnFiles = 4;
        // What the thread's room holds at most: a batch is read before more would not fit.
        const size_t ownRoomBytes = std::max(kOwnFiles * kOwnSlot, 2 * size_t(kHotBucketBytes) + kOwnAlign);
        static_assert(kConfirmChunkFiles <= size_t(kvn::fs::FileBatch::kMaxFiles));
        thread_local kvn::platform::TThreadRoom ownRoom;
        releasedAfterReading(ownRoom);
        size_t ownUsed = 0;
        size_t ownFiles = 0;
        // The buckets read whole in the batch, and where each one's first block lies.
        thread_local std::vector<std::pair<const TConfirmBucket*, const char*>> wholes;
        wholes.clear();
        // The chunk's files are opened, read and closed together; each is then hashed where it lies.
        thread_local std::vector<TFirstBlockRead> files;
        thread_local std::vector<std::pair<const TConfirmBucket*, size_t>> places; // bucket, index
        thread_local std::vector<kvn::Result<qint64>> lengths;
        files.clear();
        places.clear();
        const auto readTogether = [&] {
            readFirstBlocks(files.data(), int(files.size()), lengths, m_folders, m_ctx);
            for (size_t k = 0; k < files.size(); ++k)
                Finish(*places[k].first, places[k].second, files[k].dest, lengths[k], keys, read, units);
            files.clear();
            places.clear();
            // What a stop left unread has no equal: such a bucket is left unfinished.
            for (const auto& [entry, blocks] : wholes) {
                if (m_ctx.Cancelled())
                    break;
                Part(*entry, blocks, keys, read);
                Finished(*entry);
            }
            wholes.clear();
            ownUsed = 0;
            ownFiles = 0;
        };
        // Room in the thread's room for `bytes` more, the batch read first where they would not fit.
        const auto ownPlace = [&](size_t bytes) {
            if (ownUsed + bytes > ownRoomBytes && !files.empty())
                readTogether();
            // The room grows in place within what the first call sets aside: the blocks already
            // placed stay where they are.
            char* const at = ownRoom.Reserve(ownUsed + bytes, ownRoomBytes) + ownUsed;
            ownUsed += (bytes + kOwnAlign - 1) & ~(kOwnAlign - 1);
            return at;
        };
        for (size_t p = 0; p < count; ++p) {
            const TConfirmBucket& entry = entries[pieces[p].roundBucket];
            const TItemBucket& bucket = m_buckets[entry.bucket];
            char* wholeBlocks = nullptr; // a bucket read whole: its files side by side in the thread's room
            if (entry.whole) {
                wholeBlocks = ownPlace(size_t(qint64(bucket.size()) * keptSlot(bucket.front())));
                wholes.emplace_back(&entry, wholeBlocks);
            }
            for (size_t i = pieces[p].begin; i < pieces[p].end; ++i) {
                PFileItem item = bucket[i];
                // Read where the bucket's blocks lie side by side when they are kept, else into
                // the thread's room; both have room for the byte that tells a file that grew. A
                // file larger than a block is compared whole from its start if its block meets
                // another's.
                char* dest = nullptr;
                if (wholeBlocks) {
                    dest = wholeBlocks + qint64(i) * keptSlot(item);
                } else if (entry.at >= 0) {
                    dest = kept + entry.at + qint64(i) * keptSlot(item);
                } else {
                    dest = ownPlace(size_t(std::min(item->Size, TKvnHash::kShortBlock)) + 1);
                    ++ownFiles;
                }
                files.push_back({item, dest, !confirmBlockIsFile(item)});
                places.emplace_back(&entry, i);
                if (ownFiles == kOwnFiles)
                    readTogether();
            }
        }
        if (!files.empty())
            readTogether();
    }

    void Finish(const TConfirmBucket& entry, size_t i, const char* dest, const kvn::Result<qint64>& length,
                TBlockKey* keys, char* read, std::atomic<qint64>& units)
    {
        const TItemBucket& bucket = m_buckets[entry.bucket];
        PFileItem item = bucket[i];
        units += confirmBlockUnits(item);
        if (!length) {
            m_failures.Add(item, length.error());
            return;
        }
        // A few files kept whole are parted by their bytes alone: a comparison stops at the
        // first byte that differs, where a hash reads every byte of every file.
        keys[entry.first + i] = entry.Kept() && bucket.size() <= kPartByBytesFiles
                                    ? TBlockKey(0)
                                    : TBlockKey(XXH3_64bits(dest, size_t(*length)));
        read[entry.first + i] = 1;
    }

    // The bucket's items are in their parts now: its own list goes while the stage runs on.
    void Finished(const TConfirmBucket& entry)
    {
        m_freedBytes.fetch_add(m_buckets[entry.bucket].capacity() * sizeof(PFileItem),
                               std::memory_order_relaxed);
        TItemBucket().swap(m_buckets[entry.bucket]);
        m_finished[entry.bucket] = 1;
    }

    // Parts a bucket by its files' hashes, and where its blocks are kept (`blocks`, the first file's
    // at blocks, each next one keptSlot further; null: not kept), by their bytes.
    void Part(const TConfirmBucket& entry, const char* blocks, const TBlockKey* keys, const char* read)
    {
        const TItemBucket& bucket = m_buckets[entry.bucket];
        const qint64 size = bucket.front()->Size;
        // The thread's own lists, kept from bucket to bucket: a million tiny files make a hundred
        // thousand buckets, and lists made and freed for each kept the threads waiting on the
        // heap's lock. A list grown for a large bucket goes when the bucket is parted.
        thread_local std::vector<quint32> order; // a bucket holds fewer files than a list can
        thread_local std::vector<TItemBucket> parts;
        thread_local std::vector<const char*> firsts;
        struct Release
        {
            ~Release()
            {
                letGoIfLarge(order);
                letGoIfLarge(parts);
                letGoIfLarge(firsts);
            }
        } release;
        order.clear();
        order.reserve(bucket.size());
        for (size_t i = 0; i < bucket.size(); ++i)
            if (read[entry.first + i])
                order.push_back(quint32(i));
        std::sort(order.begin(), order.end(),
                  [&](quint32 a, quint32 b) { return keys[entry.first + a] < keys[entry.first + b]; });
        for (size_t start = 0; start < order.size();) {
            size_t end = start + 1;
            while (end < order.size() && keys[entry.first + order[end]] == keys[entry.first + order[start]])
                ++end;
            if (end - start >= 2) {
                if (blocks) {
                    // The whole files are in memory: equal bytes prove them equal.
                    parts.clear();
                    firsts.clear();
                    for (size_t k = start; k < end; ++k) {
                        const char* block = blocks + qint64(order[k]) * (size + 1);
                        size_t p = 0;
                        while (p < firsts.size() && std::memcmp(firsts[p], block, size_t(size)) != 0)
                            ++p;
                        if (p == firsts.size()) {
                            firsts.push_back(block);
                            // Room for the rest of the run: most runs are one part.
                            parts.emplace_back().reserve(end - k);
                        }
                        parts[p].push_back(bucket[order[k]]);
                    }
                    for (TItemBucket& part : parts)
                        if (part.size() >= 2)
                            m_proven[entry.bucket].push_back(std::move(part));
                    parts.clear();
                } else {
                    TItemBucket part;
                    part.reserve(end - start);
                    for (size_t k = start; k < end; ++k)
                        part.push_back(bucket[order[k]]);
                    m_pending[entry.bucket].push_back(std::move(part));
                }
            }
            start = end;
        }
    }

    TItemBuckets& m_buckets;
    const TScanStageContext& m_ctx;
    TFolderHandles m_folders;
    TFailures m_failures;
    std::vector<TItemBuckets> m_proven;  // by bucket, each written by one thread
    std::vector<TItemBuckets> m_pending; // likewise
    // By bucket, each set by the one thread that parts it, read once the round's threads are done:
    // a lock and a node for each of a thousand small buckets kept the threads waiting on each other.
    std::vector<char> m_finished;
    std::atomic<size_t> m_freedBytes{0}; // of bucket lists freed since the heap was last trimmed
    // Round after round on the same threads, which keep their buffers: threads made for every
    // round cost more than reading the round's small files. Used when the context has no pool.
    TWorkerPool m_pool;
    // The rounds run on every thread allowed. A count learnt round by round (TThreadTuner) shed
    // threads that still paid on an idle machine: the documents tree's wall time rose by a tenth
    // to a third for 5 % less CPU, so it is not used here until it judges better.
};

// Both SHA-256 digests of a file that is still the one the walk saw, from one reading.
kvn::Result<TKvnHash> digestOfWholeFile(const TFileItem* item, TFolderHandles& folders,
                                        const TScanStageContext& ctx)
{
    const TItemPath path(item, item->FullPath());
    auto file = openUnchanged(item, path, folders, ctx);
    if (!file)
        return file.error();
    TKvnHash hash;
    KvnFileDigest::TResumePoint point;
    kvn::Status result = KvnFileDigest::CalcShort(hash, *file, path.Text(), item->Size, ctx.cancel,
                                                  item->Size > TKvnHash::kShortBlock ? &point : nullptr);
    if (result && hash.IsEmpty(TKvnHash::TType::Full)) {
        if (point.IsValid())
            result = KvnFileDigest::CalcFullFrom(hash, point, *file, path.Text(), item->Size, ctx.cancel);
        else if (::lseek(file->fd(), 0, SEEK_SET) == 0)
            result = KvnFileDigest::CalcFull(hash, *file, path.Text(), item->Size, ctx.cancel);
        else
            result = named(kvn::Error{errno, QString()}, path);
    }
    if (result)
        result = stillUnchanged(item, *file, path);
    if (!result)
        return result.error();
    return hash;
}

} // namespace

TItemBuckets ConfirmStages(TItemBuckets buckets, const TScanStageContext& ctx)
{
    // A bucket of which some file has a digest already (loaded with a list) compares by digests.
    TItemBuckets known;
    std::erase_if(buckets, [&](TItemBucket& bucket) {
        if (std::none_of(bucket.begin(), bucket.end(), confirmHasDigest))
            return false;
        known.push_back(std::move(bucket));
        return true;
    });
    TItemBuckets out;
    if (!known.empty())
        out = DigestStages(std::move(known), ctx);

    ctx.Before(TScanStage::ShortDigest, buckets);
    TItemBuckets pending;
    TItemBuckets proven;
    if (ctx.Cancelled()) {
        for (const TItemBucket& bucket : buckets)
            for (PFileItem item : bucket)
                item->fExcluded = true;
    } else {
        TFirstBlocks first(buckets, ctx);
        proven = first.Run(pending);
    }
    TItemBuckets().swap(buckets);
    if (out.empty()) {
        out.swap(proven);
    } else {
        out.reserve(out.size() + proven.size());
        for (TItemBucket& part : proven)
            out.push_back(std::move(part));
    }
    TItemBuckets().swap(proven);
    TItemBuckets inStep = compareInStep(std::move(pending), ctx, TScanStage::FullDigest);
    out.reserve(out.size() + inStep.size());
    for (TItemBucket& part : inStep)
        out.push_back(std::move(part));
    return out;
}

namespace {

// Both digests of each file, read on the context's threads; a file that cannot be read now keeps
// none and is logged.
void digestEach(std::vector<PFileItem> files, const TScanStageContext& ctx)
{
    qint64 total = 0;
    for (PFileItem item : files)
        total += item->Size;
    std::sort(files.begin(), files.end(), [](PFileItem a, PFileItem b) { return a->Size > b->Size; });
    TFolderHandles folders(FolderCapacity(ctx, 1));
    std::mutex lock;
    std::vector<std::pair<PFileItem, kvn::Error>> failed;
    runJobs(
        files.size(), ctx, ScanStageName(TScanStage::FullDigest), total,
        [&](size_t i, std::atomic<qint64>& done) {
            PFileItem item = files[i];
            done += item->Size;
            auto result = digestOfWholeFile(item, folders, ctx);
            if (result) {
                item->Hash() = *result;
            } else if (result.error().code != ECANCELED) {
                std::lock_guard<std::mutex> hold(lock);
                failed.emplace_back(item, result.error());
            }
        },
        ctx.ReadersFor(total, qint64(files.size())));
    std::stable_sort(failed.begin(), failed.end(),
                     [](const auto& a, const auto& b) { return PathLess(a.first, b.first); });
    for (const auto& [item, error] : failed)
        reportFailure(item, error, ctx);
}

bool hasBothDigests(const TFileItem* item)
{
    const TKvnHash* hash = item->HashIfAny();
    return hash && !hash->IsEmpty(TKvnHash::TType::Short) && !hash->IsEmpty(TKvnHash::TType::Full);
}

} // namespace

void FillContentDigests(std::span<const PFileItem> items, const TScanStageContext& ctx)
{
    std::vector<PFileItem> lacking;
    // A file under several names is read under the first of them; the others take its digests.
    std::map<decltype(FileIdentity(nullptr)), PFileItem> firstName;
    std::vector<std::pair<PFileItem, PFileItem>> otherNames; // (name, the name read)
    for (PFileItem item : items) {
        if (item->ExtraIfAny() && item->ExtraIfAny()->fVirtualFile)
            continue; // a plug-in's file has the digest its plug-in gives, or none
        if (hasBothDigests(item))
            continue;
        if (HasFileIdentity(item)) {
            const auto [first, fresh] = firstName.emplace(FileIdentity(item), item);
            if (!fresh) {
                otherNames.emplace_back(item, first->second);
                continue;
            }
        }
        lacking.push_back(item);
    }
    // A file that cannot be read now keeps no digest; it is not dropped from its group, which the
    // scan proved.
    digestEach(std::move(lacking), ctx);
    // A name that could not be read says nothing of the others (it may be gone since the scan):
    // they are read themselves.
    std::vector<PFileItem> again;
    for (const auto& [name, read] : otherNames) {
        if (hasBothDigests(read))
            name->Hash() = *read->HashIfAny();
        else
            again.push_back(name);
    }
    if (!again.empty() && !ctx.Cancelled())
        digestEach(std::move(again), ctx);
}
