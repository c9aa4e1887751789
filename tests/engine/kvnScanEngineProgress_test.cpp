/*
 * Feeds hand-made counters and elapsed times into the shared progress record and checks the
 * percentage, remaining time and cancel flag that a status snapshot derives from them. Elapsed
 * time is passed in, so no test waits on a clock. The remaining time is smoothed from one snapshot
 * to the next, so the order and number of snapshots within a test are part of what it checks.
 */
#include "engine/scan/kvnScanEngineProgress.h"

#include <gtest/gtest.h>

namespace {

class Progress : public ::testing::Test
{
protected:
    // The record is one instance for the whole process, so a cancel request or smoothing state
    // left by one test would reach the next.
    void SetUp() override { TScanProgress::Instance().Reset(); }
    void TearDown() override { TScanProgress::Instance().Reset(); }

    TScanEngineStatusInfo at(qint64 current, qint64 total, qint64 elapsedMs)
    {
        TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
            info.Current = current;
            info.Total = total;
        });
        return TScanProgress::Instance().StatusSnapshot(elapsedMs);
    }
};

TEST_F(Progress, NothingDoneReportsZeroPercentAndNoTime)
{
    EXPECT_EQ(at(50, 100, 7000).TimeRemainingInSeconds, 8);
    const TScanEngineStatusInfo s = at(0, 100, 7000);
    EXPECT_EQ(s.PercentComplete, 0);
    // With nothing done there is no rate to estimate from, so the time is -1 and not 0, the figure
    // of a finished scan.
    EXPECT_EQ(s.TimeRemainingInSeconds, -1);
    // The smoothing starts again: the next figure is taken as it is.
    EXPECT_EQ(at(60, 100, 7000).TimeRemainingInSeconds, 5);
}

TEST_F(Progress, RawEstimate)
{
    struct Case
    {
        qint64 current, total, elapsedMs;
        int seconds;
    } cases[] = {
        {50, 100, 7000, 8},    // ln 50 * 7000 * 50 * 2 / 50 / 7000 = 7.82
        {90, 100, 7000, 1},    // ln 10 * 7000 * 10 * 2 / 90 / 7000 = 0.51
        {100, 100, 7000, 0},   // nothing left counts as one unit: ln 1 = 0
        {1, 1000, 1000, 1971}, // ln 999 * 1000 * 999 * 2 / 1 / 7000 = 1971.4
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawRemainingSeconds(c.current, c.total, c.elapsedMs), c.seconds) << c.current;
}

// The shown time moves only after four moves of the raw figure the same way, and then halfway.
TEST_F(Progress, RemainingTimeIsSmoothed)
{
    struct Step
    {
        qint64 current;
        int raw, shown, percent;
    } steps[] = {
        {50, 8, 8, 50}, {60, 5, 8, 60}, {70, 3, 8, 70}, {80, 1, 8, 80}, {90, 1, 4, 90},
    };
    // Raw 5, 3, 1 and 1 are four readings below the shown 8; the fourth moves it halfway, (8 + 1)
    // / 2 = 4.5, shown as 4.
    for (const Step& s : steps) {
        EXPECT_EQ(RawRemainingSeconds(s.current, 100, 7000), s.raw) << s.current;
        const TScanEngineStatusInfo info = at(s.current, 100, 7000);
        EXPECT_EQ(info.TimeRemainingInSeconds, s.shown) << s.current;
        EXPECT_EQ(info.PercentComplete, s.percent);
    }
}

TEST_F(Progress, SnapshotCopiesTheRecord)
{
    TScanProgress::Instance().Update([](TScanEngineProgressInfo& info) {
        info.Path = QStringLiteral("/x");
        info.Scanned = 42;
        info.Status = esProcessing;
    });
    TScanProgress::Instance().RequestCancel();
    const TScanEngineStatusInfo s = TScanProgress::Instance().StatusSnapshot(0);
    EXPECT_EQ(s.Path, QStringLiteral("/x"));
    EXPECT_EQ(s.FilesScanned, 42);
    EXPECT_EQ(s.EngineStatus, esProcessing);
    EXPECT_TRUE(s.Cancel);
    EXPECT_TRUE(IsScanCancelled());
    TScanProgress::Instance().Reset();
    EXPECT_FALSE(IsScanCancelled());
}

} // namespace
