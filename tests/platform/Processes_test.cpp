#include "platform/Processes.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// Threads are sized by the cores the process may use, less what other work keeps busy there.
TEST(CoresFree, theAllowedCoresLessTheirShareOfTheLoadAndNeverNone)
{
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

TEST(CoresFree, neverMoreThanTheAffinityAllows)
{
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const int free = kvn::proc::coresFree();
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(free, 1);
    EXPECT_LE(kvn::proc::coresFree(), CPU_COUNT(&saved));
    EXPECT_GE(kvn::proc::coresFree(), 1);
}

} // namespace
