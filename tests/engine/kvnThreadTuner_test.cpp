/*
 * Runs TThreadTuner against made-up speed curves instead of real threads, so the outcomes do not
 * depend on the machine's timing. settledCount plays the caller: it asks Next for a count under
 * the cap, works out how long the round would take at that count's speed, and hands this to Done.
 * The tests compare the count used most once the tuner has had time to settle, and check the Pays
 * rule on its own.
 */
#include "engine/scan/kvnThreadTuner.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// A stage of rounds of equal work whose speed on k threads is rate(k); the count the tuner ran
// most rounds on from round `from` on.
int settledCount(TThreadTuner& tuner, const std::function<double(int)>& rate, int cap, int rounds = 48,
                 int from = 16)
{
    std::map<int, int> seen;
    constexpr qint64 kUnits = 1'000'000;
    for (int r = 0; r < rounds; ++r) {
        const int k = tuner.Next(cap);
        EXPECT_GE(k, 1);
        EXPECT_LE(k, cap);
        // The work is fixed, so only the time tells the tuner about speed: at rate 2 the 1,000,000
        // units take 500,000. A rate must stay above zero here.
        tuner.Done(k, kUnits, qint64(double(kUnits) / rate(k)));
        // Early rounds are left out, as the tuner may still be moving from its start; by default
        // rounds 16 to 47 count.
        if (r >= from)
            ++seen[k];
    }
    // Zero means no count seen yet. The map runs upwards and only a larger tally replaces the
    // best, so a tie goes to fewer threads.
    int best = 0;
    for (const auto& [k, n] : seen)
        if (best == 0 || n > seen[best])
            best = k;
    return best;
}

TEST(ThreadTuner, keepsThreadsWhileTheyShortenTheRoundsAndDropsThoseThatDoNot)
{
    const struct
    {
        const char* name;
        int start;
        int cap;
        std::function<double(int)> rate;
        int settled;
    } cases[] = {
        {"every thread doubles, triples ... the speed", 2, 8, [](int k) { return double(k); }, 8},
        {"nothing gained past two", 2, 8, [](int k) { return double(std::min(k, 2)); }, 2},
        {"slower past three (the threads get in each other's way)", 2, 8,
         [](int k) { return k <= 3 ? double(k) : 3.0 - 0.2 * (k - 3); }, 3},
        {"a thread more adds a tenth: not worth its CPU", 2, 8, [](int k) { return 1.0 + 0.1 * (k - 1); }, 1},
        {"started at every core, it comes down to what pays", 0, 8, [](int k) { return double(std::min(k, 2)); }, 2},
        {"started at every core, slower past three", 0, 8,
         [](int k) { return k <= 3 ? double(k) : 3.0 - 0.2 * (k - 3); }, 3},
        {"started at every core, all of them pay", 0, 8, [](int k) { return double(k); }, 8},
        {"started at every core, one pays", 0, 8, [](int k) { return 1.0 + 0.1 * (k - 1); }, 1},
        {"never above the cores free", 2, 3, [](int k) { return double(k); }, 3},
        {"one core: one thread", 2, 1, [](int k) { return double(k); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TThreadTuner tuner(c.start);
        EXPECT_EQ(settledCount(tuner, c.rate, c.cap), c.settled);
    }
}

TEST(ThreadTuner, climbsAgainWhenCoresComeFree)
{
    TThreadTuner tuner(2);
    const auto linear = [](int k) { return double(k); };
    EXPECT_EQ(settledCount(tuner, linear, 2), 2);
    // The same tuner goes on with what it learned under the cap of 2, so it must leave a settled
    // count.
    EXPECT_EQ(settledCount(tuner, linear, 8), 8);
}

TEST(ThreadTuner, aThreadPaysForHalfOfWhatItWouldAddAlone)
{
    const struct
    {
        int k;
        double rateK, rateK1;
        bool pays;
    } cases[] = {
        {1, 1.0, 1.5, true}, {1, 1.0, 1.45, false}, {4, 4.0, 4.5, true},
        {4, 4.0, 4.4, false}, {2, 2.0, 1.9, false}, {1, 0.0, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " threads at " << c.rateK << ", one more at " << c.rateK1);
        EXPECT_EQ(TThreadTuner::Pays(c.k, c.rateK, c.rateK1), c.pays);
    }
}

// Rounds that report nothing (no work, no time) leave the count as it was.
TEST(ThreadTuner, emptyRoundsTeachNothing)
{
    TThreadTuner tuner(3);
    for (int i = 0; i < 5; ++i)
        tuner.Done(tuner.Next(8), 0, 1000);
    tuner.Done(3, 100, 0);
    EXPECT_EQ(tuner.Next(8), 3);
}

} // namespace
