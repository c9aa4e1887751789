#include "engine/scan/kvnJobLatch.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// A waiter told how many jobs there are is woken by the last one only: it still sees every job
// end, from any thread, and a wait that times out while one is missing says so.
TEST(JobLatch, WaiterSeesTheLastOfTheExpectedJobsEnd)
{
    for (int expected : {0, 4}) {
        SCOPED_TRACE(expected);
        TJobLatch latch(expected);
        std::vector<std::thread> jobs;
        for (int i = 0; i < 3; ++i)
            jobs.emplace_back([&latch] { latch.CountDown(); });
        for (std::thread& job : jobs)
            job.join();
        EXPECT_FALSE(latch.WaitFor(4, 20)); // three of four ended
        std::thread last([&latch] { latch.CountDown(); });
        EXPECT_TRUE(latch.WaitFor(4, 10000));
        last.join();
        latch.Wait(4); // returns at once
    }
}

} // namespace
