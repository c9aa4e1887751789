#pragma once

// What the comparison stages share: opening a file only while it is still the file the walk saw,
// jobs spread over a thread pool, and the report of the files a stage dropped.
#include "engine/scan/kvnFolderHandles.h"
#include "engine/scan/kvnJobLatch.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnThreadTuner.h"
#include "engine/scan/kvnWorkerPool.h"
#include "platform/Descriptors.h"
#include "platform/Memory.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <QElapsedTimer>
#include <tuple>
#include <vector>

namespace KvnScanJobs {

// Progress goes out at most this often, so workers never wait on the progress lock.
constexpr int kProgressIntervalMs = 200;

kvn::Error changedError(const QString& path);

// An item's whole path, made the first time something needs it: most files open by their name in
// a held folder and read without an error, and never need it.
class TItemPath
{
public:
    explicit TItemPath(const TFileItem* item) : m_item(item) {}
    TItemPath(const TFileItem* item, QString path) : m_item(item), m_path(std::move(path)) {}
    const QString& Text() const
    {
        if (m_path.isNull())
            m_path = m_item->FullPath();
        return m_path;
    }
    // The path if it was made already, else a null text.
    const QString& IfMade() const { return m_path; }

private:
    const TFileItem* m_item;
    mutable QString m_path;
};

// A failed call on a file handle opened without its path, named by the item's path.
kvn::Error named(const kvn::Error& error, const TItemPath& path);

// The folders a stage holds open at once: what the descriptor budget leaves after each of the
// stage's threads has `filesPerThread` files open, at least one and at most kMaxFolders.
qint64 FolderCapacity(const TScanStageContext& ctx, qint64 filesPerThread);

// Opens a file for a content stage, by its name in its folder, and makes sure it is still the
// regular file of the size and modification time the walk saw, and where the walk recorded its
// identity (device, inode, change time), that very file. Items made from a link carry no time
// and no identity; their size still counts. A stop asked for meanwhile fails it with ECANCELED.
kvn::Result<kvn::fs::FileHandle> openUnchanged(const TFileItem* item, const TItemPath& path,
                                               TFolderHandles& folders, const TScanStageContext& ctx);
// Opens the file as openUnchanged does, without the check: for a reading that checks the file
// with stillUnchanged once it has read it.
kvn::Result<kvn::fs::FileHandle> openForRead(const TFileItem* item, const TItemPath& path,
                                             TFolderHandles& folders, const TScanStageContext& ctx);
// The file is still the regular file as it was when the reading ended.
kvn::Status stillUnchanged(const TFileItem* item, const kvn::fs::FileHandle& file, const TItemPath& path);

// Where the walk saw the file itself: its device and inode, and the times that change with it.
// Names with the same identity are one file (hard links); items without one (from a saved list, a
// plug-in, a link's target) are never taken for another.
inline bool HasFileIdentity(const TFileItem* item)
{
    return item->Inode != 0 && item->Device() != 0;
}
inline auto FileIdentity(const TFileItem* item)
{
    return std::make_tuple(item->Device(), item->Inode, item->Modified, item->Changed);
}

struct TJob
{
    PFileItem item;
    QString path;
    kvn::Status result;
};

// Runs work(i, unitsDone) for every i below count on the context's threads, reporting progress
// from the calling thread. Each index is taken by exactly one thread. A stage that runs several
// rounds of jobs passes one count of units done to all of them, and may pass a pool of its own
// that keeps its threads from round to round (none: the context's pool, or threads made for this call),
// and at most `maxThreads` threads (0: the context's count). With a tuner, the rounds' counts are
// its choice within that bound, and each round tells it the units it did and the time it took
// (unless exactThreads asks for every thread). Work that only opens, reads and closes files of its
// own (TJobFiles::OwnOnly) runs on threads that each have a descriptor table of their own: the
// context's readPool, a pool the caller keeps for such work, or threads made for this call.
// A room a thread keeps from job to job of one reading (the blocks of a bucket read in step, the
// first blocks of a batch) goes back to the system once the thread finds no job left in that
// reading: the pool keeps its threads idle for the next stage, and their rooms (some 4 MB on
// eight threads after the byte comparison of a million tiny files) stayed resident to the end
// of the scan beside what the next stages made. Returns the room.
inline thread_local std::vector<kvn::platform::TThreadRoom*> tRoomsOfReading;
inline kvn::platform::TThreadRoom& releasedAfterReading(kvn::platform::TThreadRoom& room)
{
    if (std::find(tRoomsOfReading.begin(), tRoomsOfReading.end(), &room) == tRoomsOfReading.end())
        tRoomsOfReading.push_back(&room);
    return room;
}
// A list a thread keeps from bucket to bucket keeps its room up to this many entries; grown past
// it for a large bucket, it is let go with that bucket rather than held while small ones follow.
constexpr size_t kKeptListEntries = 4096;
template <typename T> void letGoIfLarge(std::vector<T>& list)
{
    if (list.capacity() > kKeptListEntries)
        std::vector<T>().swap(list);
}
// Gives back the calling thread's rooms marked above.
inline void releaseRoomsOfReading()
{
    for (kvn::platform::TThreadRoom* room : tRoomsOfReading)
        room->Release();
    tRoomsOfReading.clear();
}

enum class TJobFiles
{
    Shared, // the jobs may use descriptors opened elsewhere (held folders, libraries' files)
    OwnOnly,
};
template <typename Work>
void runJobs(size_t count, const TScanStageContext& ctx, const QString& name, qint64 totalUnits,
             std::atomic<qint64>& done, Work work, TWorkerPool* keptPool = nullptr, int maxThreads = 0,
             TThreadTuner* tuner = nullptr, TJobFiles files = TJobFiles::Shared)
{
    std::atomic<size_t> next{0};
    auto body = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i, done);
    };
    const int bound = int(std::min<size_t>(size_t(maxThreads > 0 ? maxThreads : ctx.Threads()), count));
    if (ctx.exactThreads)
        tuner = nullptr;
    // Within the bound, no more than the cores free now.
    const int threads = tuner ? tuner->Next(std::min(bound, ScanThreadCount())) : bound;
    QElapsedTimer roundTime;
    roundTime.start();
    const qint64 unitsBefore = done.load(std::memory_order_relaxed);
    if (threads <= 1) {
        QElapsedTimer sinceReport;
        sinceReport.start();
        for (size_t i = 0; i < count; ++i) {
            work(i, done);
            if (ctx.progress && sinceReport.elapsed() >= kProgressIntervalMs) {
                ctx.progress->WorkDone(name, done.load(), totalUnits);
                sinceReport.restart();
            }
        }
        releaseRoomsOfReading();
    } else {
        // Threads made for this call when neither the caller nor the context keeps a pool.
        TWorkerPool own;
        const bool ownTables = files == TJobFiles::OwnOnly;
        TWorkerPool* contextPool = ownTables ? ctx.readPool : ctx.pool;
        TWorkerPool* pool = keptPool ? keptPool : contextPool ? contextPool : &own;
        // A thread of the walk's pool keeps the table the walk's folder handles are in.
        Q_ASSERT(!ownTables || pool != ctx.pool || !ctx.pool);
        // Lowering a kept pool's count would end threads that the next round or stage needs again.
        if (pool == &own || pool->maxThreadCount() < threads)
            pool->setMaxThreadCount(threads);
        // Waiting for a kept pool to be done would end its threads: the jobs count themselves out
        // instead, and the threads wait in the pool for the next round or stage. The latch's locks
        // also state the hand-over of the work, both ways, where the thread checker sees it.
        TJobLatch ended(threads);
        for (int t = 0; t < threads; ++t)
            pool->start([&body, &ended, ownTables] {
                kvn::fs::useOwnCredentials();
                if (ownTables)
                    kvn::fs::useOwnDescriptorTable();
                body();
                releaseRoomsOfReading();
                ended.CountDown();
            });
        while (!ended.WaitFor(threads, kProgressIntervalMs)) {
            if (ctx.progress)
                ctx.progress->WorkDone(name, done.load(), totalUnits);
        }
    }
    if (tuner)
        tuner->Done(threads, done.load(std::memory_order_relaxed) - unitsBefore, roundTime.nsecsElapsed());
    if (ctx.progress)
        ctx.progress->WorkDone(name, done.load(), totalUnits);
}

template <typename Work>
void runJobs(size_t count, const TScanStageContext& ctx, const QString& name, qint64 totalUnits, Work work,
             int maxThreads = 0)
{
    std::atomic<qint64> done{0};
    runJobs(count, ctx, name, totalUnits, done, std::move(work), nullptr, maxThreads);
}

// A stage's reading of `bytes` from `files` files: as many threads as that is worth (ReadersFor).
template <typename Work>
void runJobs(size_t count, const TScanStageContext& ctx, TScanStage stage, qint64 bytes, qint64 files,
             Work work)
{
    std::atomic<qint64> done{0};
    runJobs(count, ctx, ScanStageName(stage), bytes, done, std::move(work), nullptr,
            ctx.ReadersFor(bytes, files), nullptr, TJobFiles::OwnOnly);
}

// The first min(size, kShortBlock) bytes of the file into dest (room for one byte more than the
// block), as long as the file is still the one the walk saw. Its length, or why it could not be read.
// With readAgain, the caller reads a file larger than the block (not one of its size) once more from
// its start, checked anew, before any of its bytes count: such a file is not checked a second time
// after this read.
kvn::Result<qint64> readFirstBlock(const TFileItem* item, char* dest, TFolderHandles& folders,
                                   const TScanStageContext& ctx, bool readAgain = false);

// readFirstBlock for each of `count` files, at most kvn::fs::FileBatch::kMaxFiles: their opens,
// reads and closes each made in one call where the kernel offers batches, one by one otherwise.
// lengths receives a result per file, as readFirstBlock gives it (readAgain likewise per file).
struct TFirstBlockRead
{
    const TFileItem* item;
    char* dest;
    bool readAgain;
};
void readFirstBlocks(const TFirstBlockRead* files, int count, std::vector<kvn::Result<qint64>>& lengths,
                     TFolderHandles& folders, const TScanStageContext& ctx);

// What the byte comparison may hold open when `threads` threads read in step: folders for the
// stage, and files for each thread. A bucket of more files than a thread may hold is compared
// through a hash of each whole file first.
struct TInStepRoom
{
    qint64 folders = 1;
    qint64 filesPerThread = 2;
};
TInStepRoom InStepRoom(const TScanStageContext& ctx, int threads);

// Compares the files of each bucket byte by byte (CompareBytesStage), its progress and its seam
// under the name of `stage`.
TItemBuckets compareInStep(TItemBuckets buckets, const TScanStageContext& ctx, TScanStage stage);

// An error that says the stage was stopped.
kvn::Error cancelledError(const QString& path);

// Drops the items whose job failed: a cancelled one is marked excluded, any other is logged and
// counted as a file that could not be compared.
void reportFailures(const std::vector<TJob>& jobs, const TScanStageContext& ctx);
void reportFailure(PFileItem item, const kvn::Error& error, const TScanStageContext& ctx);

// The files a stage could not read, gathered from its threads. Most files read well, so a stage
// keeps no record per file, only one per failure.
class TFailures
{
public:
    void Add(PFileItem item, kvn::Error error)
    {
        // A stop leaves every file not yet read: those are marked here, each by the one thread
        // that had it, rather than listed and sorted for nothing.
        if (error.code == ECANCELED) {
            item->fExcluded = true;
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_list.emplace_back(item, std::move(error));
    }
    // Reports them (reportFailure) in path order, so the log does not depend on which thread
    // failed first.
    void Report(const TScanStageContext& ctx);

private:
    std::mutex m_lock;
    std::vector<std::pair<PFileItem, kvn::Error>> m_list;
};

} // namespace KvnScanJobs
