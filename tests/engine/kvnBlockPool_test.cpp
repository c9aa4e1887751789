#include "engine/scan/kvnBlockPool.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSlot = 80;

TEST(KvnBlockPool, slotsAreDistinctAlignedAndKeepTheirBytes)
{
    TBlockPool pool(kSlot);
    std::vector<unsigned char*> taken;
    // Enough for several blocks.
    for (int i = 0; i < 5000; ++i) {
        auto* slot = static_cast<unsigned char*>(pool.Take());
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 16, 0u);
        std::memset(slot, i & 0xFF, kSlot);
        taken.push_back(slot);
    }
    EXPECT_GT(pool.BlockCount(), 1u);
    EXPECT_EQ(std::set<unsigned char*>(taken.begin(), taken.end()).size(), taken.size());
    for (int i = 0; i < int(taken.size()); ++i) {
        for (std::size_t b = 0; b < kSlot; ++b)
            ASSERT_EQ(taken[size_t(i)][b], i & 0xFF) << "slot " << i << " overwritten";
    }
    for (unsigned char* slot : taken)
        pool.Give(slot);
}

TEST(KvnBlockPool, emptyBlocksGoBackAndFreedSlotsAreUsedAgain)
{
    TBlockPool pool(kSlot);
    std::vector<void*> taken;
    for (int i = 0; i < 4000; ++i)
        taken.push_back(pool.Take());
    const std::size_t full = pool.BlockCount();
    ASSERT_GE(full, 4u);
    for (void* slot : taken)
        pool.Give(slot);
    // One empty block is kept to take from.
    EXPECT_EQ(pool.BlockCount(), 1u);

    taken.clear();
    for (int i = 0; i < 4000; ++i)
        taken.push_back(pool.Take());
    EXPECT_EQ(pool.BlockCount(), full);
    // Freeing every other slot frees no block, and the next takes fill those holes.
    std::set<void*> holes;
    for (size_t i = 0; i < taken.size(); i += 2) {
        pool.Give(taken[i]);
        holes.insert(taken[i]);
    }
    EXPECT_EQ(pool.BlockCount(), full);
    for (size_t i = 0; i < holes.size(); ++i)
        EXPECT_TRUE(holes.count(pool.Take())) << "a new slot was carved while holes were free";
    EXPECT_EQ(pool.BlockCount(), full);
}

TEST(KvnBlockPool, threadsTakingAndGivingAtOnceNeverShareASlot)
{
    TBlockPool pool(48);
    std::vector<std::thread> threads;
    std::atomic<int> clashes{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &clashes, t] {
            std::vector<std::uint64_t*> mine;
            for (int round = 0; round < 20000; ++round) {
                auto* slot = static_cast<std::uint64_t*>(pool.Take());
                slot[0] = std::uint64_t(t);
                slot[5] = std::uint64_t(round);
                mine.push_back(slot);
                if (round % 3 == 2) {
                    std::uint64_t* back = mine[mine.size() / 2];
                    mine.erase(mine.begin() + std::ptrdiff_t(mine.size() / 2));
                    if (back[0] != std::uint64_t(t))
                        ++clashes;
                    pool.Give(back);
                }
            }
            for (std::uint64_t* slot : mine) {
                if (slot[0] != std::uint64_t(t))
                    ++clashes;
                pool.Give(slot);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(pool.BlockCount(), 1u);
}

// Blocks go back to the system in batches, so up to a batch of freed blocks may still be mapped
// for a while, never more; none is handed out again, and each new block is zeroed and aligned.
TEST(KvnBlockPool, freedBlocksGoBackToTheSystemInBatches_andNewOnesAreFresh)
{
    constexpr std::size_t kBlock = TBlockPool::kBlockBytes;
    constexpr int kCount = int(3 * TBlockPool::kUnmapBatchBytes / kBlock); // three batches
    auto mapped = [](void* block) { return msync(block, 4096, MS_ASYNC) == 0; };
    std::vector<void*> blocks;
    for (int i = 0; i < kCount; ++i) {
        auto* block = static_cast<unsigned char*>(TBlockPool::MapBlock(kBlock));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % kBlock, 0u);
        ASSERT_EQ(block[0], 0);
        ASSERT_EQ(block[kBlock - 1], 0);
        std::memset(block, 0xAB, kBlock);
        blocks.push_back(block);
    }
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    for (void* block : blocks)
        TBlockPool::UnmapBlock(block, kBlock);
    int stillMapped = 0;
    for (void* block : blocks)
        stillMapped += mapped(block) ? 1 : 0;
    EXPECT_LE(stillMapped, int(TBlockPool::kUnmapBatchBytes / kBlock))
        << "freed blocks are kept, not given back";

    // Taken again, no block holds what the freed ones held.
    std::vector<void*> again;
    for (int i = 0; i < kCount; ++i) {
        auto* block = static_cast<unsigned char*>(TBlockPool::MapBlock(kBlock));
        ASSERT_EQ(block[0], 0);
        ASSERT_EQ(block[kBlock / 2], 0);
        again.push_back(block);
    }
    for (void* block : again)
        TBlockPool::UnmapBlock(block, kBlock);
}

// Blocks come with their pages, made a step at a time as blocks are handed out: writing them costs
// no fault of their own, and a few blocks do not make the pages of the whole mapping they are cut
// from.
TEST(KvnBlockPool, blocksComeWithTheirPagesAndAFewBlocksMakeOnlyAFewPages)
{
    constexpr std::size_t kBlock = TBlockPool::kBlockBytes;
    constexpr std::size_t kPage = 4096;
    const auto resident = [](const void* at) {
        unsigned char state = 0;
        // Not mapped at all counts as not made.
        return mincore(const_cast<void*>(at), kPage, &state) == 0 && (state & 1) != 0;
    };
    auto* first = static_cast<unsigned char*>(TBlockPool::MapBlock(kBlock));
    for (std::size_t at = 0; at < kBlock; at += kPage)
        ASSERT_TRUE(resident(first + at)) << "page " << at / kPage << " of a block handed out is not made";
    // The first block of the test's process starts a mapping of several megabytes.
    EXPECT_FALSE(resident(first + (std::size_t(1) << 20))) << "the whole mapping was made for one block";

    std::vector<unsigned char*> blocks{first};
    for (int i = 0; i < 40; ++i) // 2.5 MiB: several steps, and into a second mapping
        blocks.push_back(static_cast<unsigned char*>(TBlockPool::MapBlock(kBlock)));
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (unsigned char* block : blocks)
        std::memset(block, 0x5A, kBlock);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // 656 pages written; pages that came by faults would take one each. A sanitizer's shadow of
    // the memory written faults in on its own.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 16);
#endif
    for (unsigned char* block : blocks)
        TBlockPool::UnmapBlock(block, kBlock);
}

} // namespace
