#include "engine/scan/kvnBlockPool.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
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

} // namespace
