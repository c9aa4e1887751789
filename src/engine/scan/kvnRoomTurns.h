#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Rounds of chunks read by several threads through two rooms that take turns: round r uses room
// r % 2, so a chunk of round r may start once round r - 2, the last to use that room, has ended.
// The threads go on to the next round while the last chunks of one are still read, where a wait
// for every round's end left them idle at each end. Chunks are handed out in the order of their
// rounds, so the lowest round not ended has all its chunks with threads that do not wait.
class TRoomTurns
{
public:
    // The number of chunks of each round.
    explicit TRoomTurns(const std::vector<size_t>& chunks)
        : m_left(new std::atomic<size_t>[chunks.size()]), m_ended(new std::atomic<bool>[chunks.size()])
    {
        for (size_t r = 0; r < chunks.size(); ++r) {
            m_left[r] = chunks[r];
            m_ended[r] = chunks[r] == 0;
        }
    }

    // Waits until the room of `round` is free: round - 2 has ended. What that round wrote is seen.
    void Enter(size_t round)
    {
        if (round < 2 || Ended(round - 2))
            return;
        // Rare: the threads have run a whole round ahead of one chunk. A lock and a condition,
        // which the thread checker sees as the hand-over they are.
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_ended[round - 2].load(std::memory_order_acquire); });
    }
    // Counts a chunk of `round` out. True for its last one: what every chunk of the round wrote is
    // seen, and the caller readies the room for round + 2 before it calls End.
    bool ChunkDone(size_t round) { return m_left[round].fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // The round has ended: its room goes to round + 2.
    void End(size_t round)
    {
        {
            std::lock_guard lock(m_lock);
            m_ended[round].store(true, std::memory_order_release);
        }
        m_changed.notify_all();
    }
    bool Ended(size_t round) const { return m_ended[round].load(std::memory_order_acquire); }

private:
    std::unique_ptr<std::atomic<size_t>[]> m_left;
    std::unique_ptr<std::atomic<bool>[]> m_ended;
    std::mutex m_lock;
    std::condition_variable m_changed;
};
