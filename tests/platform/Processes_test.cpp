/*
 * Checks how many cores are reported free for this process, first with made-up numbers and then on
 * the running machine. The tables cover each step by itself: a count from a load figure, a count
 * from a CoresSeen, and the CoresSeen that coresSeen derives from two CpuSamples. The last test
 * narrows the calling thread's affinity and has to restore it, since later tests run under the
 * same mask.
 */
#include "platform/Processes.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// Threads are sized by the cores the process may use, less what other work keeps busy there.
TEST(CoresFree, theAllowedCoresLessTheirShareOfTheLoadAndNeverNone)
{
    // The load first fills the cores we may not use, and the rest is rounded to whole cores. With
    // 2 of 8 allowed, a load of 6.4 leaves 0.4 over, which rounds to 0 and keeps both free; 6.6
    // leaves 0.6, which takes one. The result does not fall below 1, even with no core allowed.
    const struct
    {
        int allowed;
        int online;
        double load;
        int free;
    } cases[] = {
        {8, 8, 0.0, 8},  {8, 8, 0.4, 8},  {8, 8, 0.6, 7}, {8, 8, 4.8, 3},
        {8, 8, 7.4, 1},  {8, 8, 8.0, 1},  {8, 8, 13.5, 1}, {2, 2, 1.2, 1},
        {2, 2, 0.2, 2},  {1, 1, 0.0, 1},  {0, 8, 0.0, 1},
        {8, 8, -1.0, 8}, // a load that could not be read counts as none
        // Two of eight cores: other work runs on the six others first.
        {2, 8, 1.2, 2},  {2, 8, 3.0, 2},  {2, 8, 6.4, 2}, {2, 8, 6.6, 1},
        {2, 8, 13.0, 1}, {4, 8, 2.0, 4},  {4, 8, 5.0, 3}, {4, 8, 7.6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowed << " of " << c.online << " cores, load " << c.load);
        EXPECT_EQ(kvn::proc::coresFree(c.allowed, c.online, c.load), c.free);
    }
}

// What runs now: the run queue at once, the cores' idle time over an interval.
TEST(CoresFree, fromTheRunQueueAndTheIdleTimeOfOurCores)
{
    // Here -1 means unknown. A known othersBusy replaces the queue: 0.4 rounds to 0 and leaves 8
    // free despite twelve running. A known othersOnOurCores replaces it too; otherwise only what
    // exceeds the cores outside our set counts, as 7 - 6 = 1 does. No row has both known.
    const struct
    {
        const char* name;
        int allowed;
        int online;
        int othersRunning;
        int othersOnOurCores;
        double othersBusy;
        int free;
    } cases[] = {
        {"idle machine, nothing known but the queue", 8, 8, 0, -1, -1, 8},
        {"a minute after a burst the queue is empty again", 8, 8, 1, -1, -1, 7},
        {"twelve loops on eight cores", 8, 8, 12, -1, -1, 1},
        {"three others running", 8, 8, 3, -1, -1, 5},
        {"two of eight cores, six others go elsewhere", 2, 8, 6, -1, -1, 2},
        {"two of eight cores, seven others: one spills onto ours", 2, 8, 7, -1, -1, 1},
        {"two of eight, twelve loops held to the six others", 2, 8, 12, 0, -1, 2},
        {"two of eight, one of the loops on ours", 2, 8, 12, 1, -1, 1},
        {"the idle time outweighs the queue", 8, 8, 12, -1, 0.4, 8},
        {"others kept two and a half cores busy", 8, 8, 0, -1, 2.6, 5},
        {"others kept every core busy", 4, 8, 0, -1, 4.0, 1},
        {"nothing known at all", 4, 8, -1, -1, -1, 4},
        {"a broken affinity counts one core", 0, 8, 0, -1, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvn::proc::CoresSeen seen;
        seen.allowed = c.allowed;
        seen.online = c.online;
        seen.othersRunning = c.othersRunning;
        seen.othersOnOurCores = c.othersOnOurCores;
        seen.othersBusy = c.othersBusy;
        EXPECT_EQ(kvn::proc::coresFree(seen), c.free);
    }
}

// Two samples of /proc/stat: other work's share of our cores, with our own CPU time given back.
TEST(CoresFree, samplesGiveOtherWorksShareOfOurCores)
{
    using kvn::proc::CpuSample;
    constexpr qint64 kMs = 1'000'000;
    // Four cores, 100 ticks each between the samples (1 s at 100 Hz).
    const auto sample = [](qint64 wallNs, qint64 ownCpuNs, int running, std::vector<qint64> idle) {
        // Each core's total follows from the wall time: 1000 ms gives 100 ticks and 2000 ms gives
        // 200. Idle going from 50 to 150 is thus a wholly idle core, and idle staying at 50 a
        // wholly busy one.
        CpuSample s;
        s.wallNs = wallNs;
        s.ownCpuNs = ownCpuNs;
        s.running = running;
        for (qint64 i : idle)
            s.cores.push_back({i, wallNs / (10 * kMs)});
        return s;
    };
    const CpuSample before = sample(1000 * kMs, 0, 1, {50, 50, 50, 50});
    // Our own 2000 ms of CPU time over 1000 ms of wall time equal two cores, which cancels the two
    // busy ones. The 30 ms row spans only 3 ticks, too few to judge idle time by, yet its queue
    // still tells 4 - 1 = 3 others.
    const struct
    {
        const char* name;
        CpuSample now;
        std::vector<int> allowed;
        int ownRunning;
        double othersBusy; // -1: none told
        int othersRunning;
    } cases[] = {
        {"all idle", sample(2000 * kMs, 0, 1, {150, 150, 150, 150}), {0, 1, 2, 3}, 1, 0.0, 0},
        {"two cores busy, not by us", sample(2000 * kMs, 0, 3, {50, 50, 150, 150}), {0, 1, 2, 3}, 1, 2.0, 2},
        {"two cores busy by our own threads", sample(2000 * kMs, 2000 * kMs, 3, {50, 50, 150, 150}), {0, 1, 2, 3}, 3,
         0.0, 0},
        {"only our cores count", sample(2000 * kMs, 0, 1, {50, 50, 150, 150}), {2, 3}, 1, 0.0, 0},
        {"too short an interval tells no idle time", sample(1030 * kMs, 0, 4, {50, 50, 50, 50}), {0, 1, 2, 3}, 1,
         -1, 3},
        {"a core we may use that the sample lacks", sample(2000 * kMs, 0, 1, {150, 150, 150, 150}), {0, 7}, 1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kvn::proc::CoresSeen seen = kvn::proc::coresSeen(before, c.now, c.allowed, 4, c.ownRunning);
        EXPECT_EQ(seen.allowed, int(c.allowed.size()));
        EXPECT_EQ(seen.othersRunning, c.othersRunning);
        if (c.othersBusy < 0)
            EXPECT_LT(seen.othersBusy, 0);
        else
            EXPECT_NEAR(seen.othersBusy, c.othersBusy, 0.01);
    }
}

// The machine's own /proc/stat reads: a core per online processor, a run queue with us in it.
TEST(CoresFree, sampleOfThisMachine)
{
    const kvn::proc::CpuSample s = kvn::proc::sampleCpus();
    ASSERT_GE(s.running, 1);
    ASSERT_FALSE(s.cores.empty());
    int listed = 0;
    for (const auto& core : s.cores) {
        EXPECT_LE(core.idle, core.total);
        // Entries with a total of 0 are allowed but not counted; one core with ticks is enough.
        listed += core.total > 0;
    }
    EXPECT_GE(listed, 1);
    EXPECT_GT(s.wallNs, 0);
}

TEST(CoresFree, neverMoreThanTheAffinityAllows)
{
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            // The core is taken from the saved mask because the kernel refuses a mask without any
            // permitted core.
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Measured while pinned and checked only after the old mask is back.
    const int free = kvn::proc::coresFree();
    ::sched_setaffinity(0, sizeof saved, &saved);
    // With one core allowed, the upper and lower bounds meet, so the result is 1 under any load.
    EXPECT_EQ(free, 1);
    EXPECT_LE(kvn::proc::coresFree(), CPU_COUNT(&saved));
    EXPECT_GE(kvn::proc::coresFree(), 1);
}

} // namespace
