// The heap's policy for large blocks: a mapping of their own during a scan, the heap's own memory
// during a pass that makes and frees the same blocks file after file.
#include "platform/Memory.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <thread>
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
