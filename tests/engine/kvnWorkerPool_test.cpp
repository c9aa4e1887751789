#include "engine/scan/kvnWorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Jobs that each wait until `count` of them run at once: they all end only if the pool ran them
// side by side. A pool that gave two of them one thread leaves the others waiting until `patience`.
class TMeeting
{
public:
    explicit TMeeting(int count) : m_count(count) {}
    // True if all came within patience.
    bool Attend(std::chrono::milliseconds patience = 10s)
    {
        std::unique_lock hold(m_lock);
        ++m_arrived;
        m_change.notify_all();
        return m_change.wait_for(hold, patience, [&] { return m_arrived >= m_count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_change;
    const int m_count;
    int m_arrived = 0;
};

// As many jobs as the bound run side by side, whether the pool makes their threads or wakes the
// threads an earlier round left idle: each start of a quick burst must reach a thread of its own.
TEST(WorkerPool, aBurstOfJobsRunsSideBySideOnNewAndOnIdleThreads)
{
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        TWorkerPool pool;
        pool.setMaxThreadCount(threads);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            TMeeting meeting(threads);
            std::atomic<int> met{0};
            for (int i = 0; i < threads; ++i)
                pool.start([&] { met += meeting.Attend() ? 1 : 0; });
            pool.waitForDone();
            EXPECT_EQ(met.load(), threads);
            EXPECT_EQ(pool.threadCount(), threads); // the round before's threads did the work
        }
    }
}

// Never more jobs at once than the bound, and every job queued beyond it still runs.
TEST(WorkerPool, jobsBeyondTheBoundWaitTheirTurnAndAllRun)
{
    TWorkerPool pool;
    pool.setMaxThreadCount(3);
    std::atomic<int> ran{0};
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 40; ++i)
        pool.start([&] {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(1ms);
            --running;
            ++ran;
        });
    pool.waitForDone();
    EXPECT_EQ(ran.load(), 40);
    EXPECT_LE(most.load(), 3);
    EXPECT_LE(pool.threadCount(), 3);
}

// Raising the bound while jobs wait puts threads on them at once.
TEST(WorkerPool, raisingTheBoundStartsThreadsForWaitingJobs)
{
    TWorkerPool pool;
    pool.setMaxThreadCount(1);
    TMeeting meeting(3);
    std::atomic<int> met{0};
    for (int i = 0; i < 3; ++i)
        pool.start([&] { met += meeting.Attend() ? 1 : 0; });
    pool.setMaxThreadCount(3);
    pool.waitForDone();
    EXPECT_EQ(met.load(), 3);
}

// Idle threads end once the expiry has passed; the pool makes threads again for later jobs.
TEST(WorkerPool, idleThreadsEndAfterTheExpiryAndComeBackForNewJobs)
{
    TWorkerPool pool;
    pool.setMaxThreadCount(2);
    pool.setExpiryTimeout(20);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i)
        pool.start([&] { ++ran; });
    pool.waitForDone();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pool.threadCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.threadCount(), 0);
    pool.start([&] { ++ran; });
    pool.waitForDone();
    EXPECT_EQ(ran.load(), 3);
}

// The pool goes only when every job started has run: the jobs' captures stay valid to the end, and
// what a job holds is let go before the pool counts it done.
TEST(WorkerPool, thePoolGoesAfterEveryJobStartedAndWhatTheJobsHeld)
{
    std::atomic<int> ran{0};
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    {
        TWorkerPool pool;
        pool.setMaxThreadCount(2);
        pool.setExpiryTimeout(-1);
        for (int i = 0; i < 10; ++i)
            pool.start([&ran, held] {
                std::this_thread::sleep_for(2ms);
                ran += *held == 7 ? 1 : 0;
            });
        held.reset();
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_TRUE(watch.expired());
}

// Jobs run on threads of the pool's own, named so in a profile, never on the thread that starts
// them while the pool can make threads.
TEST(WorkerPool, jobsRunOnThePoolsOwnNamedThreads)
{
    TWorkerPool pool;
    pool.setMaxThreadCount(2);
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::set<std::string> names;
    for (int i = 0; i < 8; ++i)
        pool.start([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const std::lock_guard hold(lock);
            ids.insert(std::this_thread::get_id());
            names.insert(name);
        });
    pool.waitForDone();
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(ids.size(), 2u);
    EXPECT_EQ(names, std::set<std::string>{"kvn-worker"});
}

} // namespace
