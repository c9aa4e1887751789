#include "engine/scan/kvnRoomTurns.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Waits up to about two seconds for `flag`; whether it was set.
bool becomes(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 400 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag.load();
}

} // namespace

// A chunk of round 2 uses round 0's room: it starts only once round 0's last chunk has ended, and
// then sees what round 0 wrote. Round 1 has a room of its own and never waits for round 0.
TEST(RoomTurns, ARoundWaitsForTheRoundTwoBeforeItAndNoOther)
{
    TRoomTurns turns({2, 1, 1});
    int written = 0; // round 0's room, written without atomics: the turns hand it over
    std::atomic<bool> secondRoundIn{false}, thirdRoundIn{false};
    int seen = -1;
    std::thread second([&] {
        turns.Enter(1);
        secondRoundIn = true;
    });
    std::thread third([&] {
        turns.Enter(2);
        seen = written;
        thirdRoundIn = true;
    });
    EXPECT_TRUE(becomes(secondRoundIn));
    second.join();

    turns.Enter(0);
    EXPECT_FALSE(turns.ChunkDone(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdRoundIn.load()) << "round 2 began while round 0 had a chunk left";
    written = 42;
    ASSERT_TRUE(turns.ChunkDone(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdRoundIn.load()) << "round 2 began before round 0 had ended";
    EXPECT_FALSE(turns.Ended(0));
    turns.End(0);
    EXPECT_TRUE(becomes(thirdRoundIn));
    third.join();
    EXPECT_EQ(seen, 42);
    EXPECT_TRUE(turns.Ended(0));
    EXPECT_FALSE(turns.Ended(1));
}

// Many threads take chunks in order, as the stage hands them out; each chunk writes its place in
// its round's room and finds it unchanged after a while, though the other threads run ahead.
TEST(RoomTurns, ThreadsTakingChunksInOrderNeverShareARoomBetweenRounds)
{
    constexpr size_t kRounds = 40;
    constexpr size_t kChunks = 16; // per round
    std::vector<size_t> counts(kRounds, kChunks);
    TRoomTurns turns(counts);
    std::vector<int> rooms[2] = {std::vector<int>(kChunks, -1), std::vector<int>(kChunks, -1)};
    std::atomic<size_t> next{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t c = next.fetch_add(1); c < kRounds * kChunks; c = next.fetch_add(1)) {
                const size_t round = c / kChunks;
                turns.Enter(round);
                std::vector<int>& room = rooms[round % 2];
                // Left by the round two before, or not yet written.
                const int before = room[c % kChunks];
                if (before != (round >= 2 ? int(round - 2) : -1) && before != int(round))
                    ++wrong;
                room[c % kChunks] = int(round);
                // Each round's first chunk is slow: the other threads run on to the rounds after it.
                std::this_thread::sleep_for(std::chrono::microseconds(c % kChunks == 0 ? 3000 : 50));
                if (room[c % kChunks] != int(round))
                    ++wrong;
                if (turns.ChunkDone(round))
                    turns.End(round);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (size_t r = 0; r < kRounds; ++r)
        EXPECT_TRUE(turns.Ended(r)) << r;
}
