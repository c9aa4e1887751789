#include "engine/scan/kvnScanPipelineJobs.h"
#include "engine/scan/kvnWorkerPool.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace KvnScanJobs;
using kvn::platform::TThreadRoom;

namespace {

// Each thread's rooms: one marked for the reading, one not.
thread_local TThreadRoom tMarked;
thread_local TThreadRoom tKept;

constexpr size_t kMarkedBytes = 256 * 1024;
constexpr size_t kKeptBytes = 64 * 1024;

} // namespace

class ScanJobRooms : public ::testing::TestWithParam<int>
{};

// A reading's rooms go back once its threads (the pool's, or the calling thread when it reads
// alone) run out of jobs; a room not marked keeps its pages for the next job.
TEST_P(ScanJobRooms, roomsMarkedForAReadingGoBackWhenItsThreadsRunOutOfJobs)
{
    const int threads = GetParam();
    TWorkerPool pool;
    TScanStageContext ctx;
    ctx.threads = threads;
    ctx.exactThreads = true;
    ctx.pool = &pool;
    std::mutex lock;
    std::set<TThreadRoom*> marked;
    std::set<TThreadRoom*> kept;
    std::atomic<qint64> done{0};
    runJobs(
        64, ctx, QStringLiteral("rooms"), 64, done,
        [&](size_t, std::atomic<qint64>& units) {
            char* bytes = releasedAfterReading(tMarked).Reserve(kMarkedBytes);
            bytes[kMarkedBytes - 1] = 1;
            tKept.Reserve(kKeptBytes)[0] = 1;
            ++units;
            const std::lock_guard hold(lock);
            marked.insert(&tMarked);
            kept.insert(&tKept);
        },
        nullptr, threads);
    EXPECT_EQ(done.load(), 64);
    ASSERT_FALSE(marked.empty());
    for (const TThreadRoom* room : marked) {
        EXPECT_EQ(room->Size(), 0u);
        EXPECT_EQ(room->Bytes(), nullptr);
    }
    for (const TThreadRoom* room : kept)
        EXPECT_GE(room->Size(), kKeptBytes);
    // A room given back is made again by the next reading that needs it.
    runJobs(
        1, ctx, QStringLiteral("again"), 1, done,
        [&](size_t, std::atomic<qint64>&) {
            char* bytes = releasedAfterReading(tMarked).Reserve(kMarkedBytes);
            bytes[0] = 2;
            EXPECT_EQ(tMarked.Size(), kMarkedBytes);
        },
        nullptr, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, ScanJobRooms, ::testing::Values(1, 4));
