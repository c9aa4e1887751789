// The heap's policy for large blocks: a mapping of their own during a scan, the heap's own memory
// during a pass that makes and frees the same blocks file after file.
#include "platform/Memory.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Whether a block of bytes is given a mapping of its own while it lives.
bool getsOwnMapping(std::size_t bytes)
{
    const std::size_t before = mallinfo2().hblks;
    void* block = std::malloc(bytes);
    // Keeps the compiler from leaving out the allocation it sees freed unused.
    asm volatile("" : : "r"(block) : "memory");
    const bool own = mallinfo2().hblks > before;
    std::free(block);
    return own;
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(HeapPolicy, aReusingPassTakesLargeBlocksFromTheHeapUntilTheLastOneEnds)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator takes no part in the C library's policy";
#endif
    using namespace kvn::platform;
    KeepLargeBlocksMapped();
    ASSERT_TRUE(getsOwnMapping(kMiB));
    {
        const TReusedLargeBlocks outer;
        EXPECT_FALSE(getsOwnMapping(kMiB));
        EXPECT_FALSE(getsOwnMapping(16 * kMiB));
        {
            const TReusedLargeBlocks inner;
            EXPECT_FALSE(getsOwnMapping(kMiB));
        }
        EXPECT_FALSE(getsOwnMapping(kMiB)) << "the inner pass's end left the outer one without its heap";
        KeepLargeBlocksMapped(); // a scan starting meanwhile
        EXPECT_FALSE(getsOwnMapping(kMiB)) << "a scan's start took the heap from a pass that runs";
    }
    EXPECT_TRUE(getsOwnMapping(kMiB)) << "large blocks stayed on the heap after the pass";
    // Freeing a mapped block leaves the threshold where it was fixed.
    EXPECT_TRUE(getsOwnMapping(kMiB));
    EXPECT_TRUE(getsOwnMapping(256 * 1024));
}

// A scan's bound: blocks up to it come from the heap, larger ones stay mappings of their own and go
// back when freed; a pass with a larger bound raises it while it runs.
TEST(HeapPolicy, aBoundedPassKeepsOnlyBlocksUpToItsBoundOnTheHeap)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator takes no part in the C library's policy";
#endif
    using namespace kvn::platform;
    KeepLargeBlocksMapped();
    {
        const TReusedLargeBlocks scan(kMiB);
        EXPECT_FALSE(getsOwnMapping(kMiB / 2));
        EXPECT_TRUE(getsOwnMapping(4 * kMiB)) << "a block above the bound stayed on the heap";
        {
            const TReusedLargeBlocks songs;
            EXPECT_FALSE(getsOwnMapping(4 * kMiB)) << "the larger bound of a pass inside did not hold";
        }
        EXPECT_TRUE(getsOwnMapping(4 * kMiB)) << "the inner pass's bound outlived it";
        EXPECT_FALSE(getsOwnMapping(kMiB / 2));
    }
    EXPECT_TRUE(getsOwnMapping(kMiB / 2));
}

// The heaps the C library has made so far, as malloc_info lists them.
int heapCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    fclose(out);
    int count = 0;
    for (const char* at = text; (at = strstr(at, "<heap nr=")); ++at)
        ++count;
    free(text);
    return count;
}

// Threads made after the call share the heap there is instead of making one each.
TEST(HeapPolicy, threadsMadeAfterSharingTakeNoHeapOfTheirOwn)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator takes no part in the C library's heaps";
#endif
    if (heapCount() > 1)
        GTEST_SKIP() << "threads of other tests in this process made heaps already, which the C library "
                        "keeps for threads to come";
    kvn::platform::ShareHeapsAmongThreads();
    constexpr int kThreads = 4;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            void* block = std::malloc(200);
            asm volatile("" : : "r"(block) : "memory");
            // All hold a block at once, so that none could take a heap another one left.
            ++holding;
            while (holding.load() < kThreads)
                std::this_thread::yield();
            std::free(block);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(heapCount(), 1);
}

} // namespace

namespace {

// The heap bytes that small blocks adding up to `bytes` make the calling thread's heap grow by,
// after `reserve` bytes were reserved on it (0: none).
std::size_t heapGrowthForSmallBlocks(std::size_t reserve, std::size_t bytes)
{
    std::size_t growth = 0;
    std::thread([&] {
        std::optional<kvn::platform::THeapReserve> reserved;
        if (reserve > 0)
            reserved.emplace(reserve);
        const std::size_t before = mallinfo2().arena;
        std::vector<void*> blocks;
        for (std::size_t taken = 0; taken < bytes; taken += 200) {
            blocks.push_back(std::malloc(200));
            asm volatile("" : : "r"(blocks.back()) : "memory");
        }
        growth = mallinfo2().arena - before;
        for (void* block : blocks)
            std::free(block);
    }).join();
    return growth;
}

// A thread's heap grows page by page as small records are added, unless room was reserved first.
TEST(HeapReserve, smallBlocksAfterAReserveGrowNoHeap)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator takes no part in the C library's heaps";
#endif
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    kvn::platform::KeepLargeBlocksMapped();
    EXPECT_EQ(heapGrowthForSmallBlocks(24 * kMiB, 12 * kMiB), 0u);
    EXPECT_GT(heapGrowthForSmallBlocks(0, 12 * kMiB), 8 * kMiB);
}

} // namespace

#include <cstring>
#include <sys/resource.h>

namespace {

long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A reading thread's room comes with its pages: filling it costs no page fault of its own, and it
// grows in place as far as the address space set aside goes.
TEST(ThreadRoom, pagesAreMadeByTheReserveAndTheRoomGrowsInPlaceWithinWhatWasSetAside)
{
    constexpr std::size_t kKiB = 1024;
    kvn::platform::TThreadRoom room;
    EXPECT_EQ(room.Size(), 0u);
    char* first = room.Reserve(100 * kKiB, 4 * kMiB);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(room.Size(), 100 * kKiB);
    std::memset(first, 'a', 100 * kKiB);

    char* grown = room.Reserve(2 * kMiB);
    ASSERT_EQ(grown, first) << "a room grown within what was set aside moved";
    const long before = threadMinorFaults();
    std::memset(grown + 100 * kKiB, 'b', 2 * kMiB - 100 * kKiB);
    // 512 pages written; a room whose pages came by faults would take one each. A sanitizer's
    // shadow of the memory written faults in on its own.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(threadMinorFaults() - before, 16);
#else
    (void)before;
#endif
    EXPECT_EQ(grown[0], 'a') << "growing in place lost what the room held";

    // Grown to the end of what was set aside, in steps, it stays in place too.
    for (std::size_t need = 2 * kMiB + 300 * kKiB; need <= 4 * kMiB; need += 300 * kKiB)
        ASSERT_EQ(room.Reserve(need), first) << need;
    ASSERT_EQ(room.Reserve(4 * kMiB), first);

    // Asked for no more than it has, the room stays as it is.
    EXPECT_EQ(room.Reserve(kKiB), grown);
    const std::size_t size = room.Size();

    char* moved = room.Reserve(8 * kMiB);
    ASSERT_NE(moved, nullptr);
    EXPECT_GE(room.Size(), 8 * kMiB);
    EXPECT_GT(room.Size(), size);
    std::memset(moved, 'c', 8 * kMiB);

    room.Release();
    EXPECT_EQ(room.Size(), 0u);
    EXPECT_EQ(room.Bytes(), nullptr);
    ASSERT_NE(room.Reserve(kKiB), nullptr) << "a released room could not be made again";
}

} // namespace

namespace {

// How many pages wholly inside each block (the heap's own words at a block's ends left out) are
// resident.
std::size_t residentInsidePages(const std::vector<char*>& blocks, std::size_t blockBytes)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::size_t resident = 0;
    for (char* block : blocks) {
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(block) + 64 + page - 1) / page * page;
        const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(block) + blockBytes) / page * page - page;
        std::vector<unsigned char> in((to - from) / page);
        if (in.empty() || mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
            continue;
        for (unsigned char bit : in)
            resident += bit & 1;
    }
    return resident;
}

// The resident pages of `count` freed blocks before and after the free heap is offered back, worth
// returning from `worthFrom` bytes.
std::pair<std::size_t, std::size_t> freedPagesKept(std::size_t count, std::size_t worthFrom, std::size_t& freeHeap)
{
    // Below the heap's threshold for blocks of their own, so they lie side by side on the heap.
    constexpr std::size_t kBlock = 60 * 1024;
    std::vector<char*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        std::memset(blocks.back(), 'x', kBlock);
    }
    for (char* block : blocks)
        std::free(block);
    freeHeap = mallinfo2().fordblks;
    const std::size_t before = residentInsidePages(blocks, kBlock);
    kvn::platform::ReturnFreedMemory(worthFrom);
    return {before, residentInsidePages(blocks, kBlock)};
}

// Between a scan's steps a few freed pages stay for the next step to use, and a heap with much free
// goes back; the stages' own offers give back whatever is free.
TEST(HeapPolicy, freedHeapGoesBackToTheSystemOnlyOnceItIsWorthReturning)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator takes no part in the C library's heaps";
#endif
    using kvn::platform::kFreeHeapWorthReturning;
    kvn::platform::KeepLargeBlocksMapped();
    // Freed blocks at the heap's end stay too, for the offer alone to decide.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    std::size_t freeHeap = 0;
    const auto [fewBefore, fewAfter] = freedPagesKept(4, kFreeHeapWorthReturning, freeHeap);
    if (freeHeap >= kFreeHeapWorthReturning)
        GTEST_SKIP() << "other blocks free on this process's heap already make it worth returning";
    EXPECT_GT(fewBefore, 40u);
    EXPECT_EQ(fewAfter, fewBefore) << "a heap with " << freeHeap << " bytes free gave pages back";

    // Without a bound, as the stages hand back their lists, every free page goes.
    const auto [unboundBefore, unboundAfter] = freedPagesKept(4, 0, freeHeap);
    EXPECT_GT(unboundBefore, 40u);
    EXPECT_LT(unboundAfter, unboundBefore / 10) << "free pages stayed where no bound was asked";

    const auto [manyBefore, manyAfter] =
        freedPagesKept(2 * kFreeHeapWorthReturning / (60 * 1024), kFreeHeapWorthReturning, freeHeap);
    ASSERT_GE(freeHeap, kFreeHeapWorthReturning);
    EXPECT_GT(manyBefore, 600u);
    EXPECT_LT(manyAfter, manyBefore / 10) << "a heap with " << freeHeap << " bytes free kept its pages";
    kvn::platform::KeepLargeBlocksMapped();
}

} // namespace
