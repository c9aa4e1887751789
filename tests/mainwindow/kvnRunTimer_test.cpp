#include "mainwindow/scan/kvnRunTimer.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QStringList>

namespace {

// Runs the event loop until the timer has nothing pending (up to a generous limit).
void settle(const TRunTimer& timer)
{
    QDeadlineTimer deadline(10000);
    while (timer.HasPendingCall() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more interval: a call that was wrongly kept would fire now.
    QDeadlineTimer after(3 * TRunTimer::kIntervalMs);
    while (!after.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(RunTimer, runsLaterOutsideTheCallerAndOnlyOnce)
{
    TRunTimer timer;
    QStringList ran;
    timer.Defer([&] { ran << "first"; });
    EXPECT_TRUE(ran.isEmpty()); // not in the caller's stack
    settle(timer);
    EXPECT_EQ(ran, QStringList{"first"});
    EXPECT_FALSE(timer.Enabled());
}

TEST(RunTimer, lastAssignmentWins)
{
    TRunTimer timer;
    QStringList ran;
    timer.Defer([&] { ran << "first"; });
    timer.Defer([&] { ran << "second"; });
    settle(timer);
    EXPECT_EQ(ran, QStringList{"second"});
}

TEST(RunTimer, switchingOffCancelsThePendingCall)
{
    TRunTimer timer;
    bool ran = false;
    timer.Defer([&] { ran = true; });
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.HasPendingCall());
    timer.SetEnabled(true); // nothing left to run
    settle(timer);
    EXPECT_FALSE(ran);
}

TEST(RunTimer, aCallMayDeferTheNextOneAndTagIsLeftAlone)
{
    TRunTimer timer;
    timer.Tag = 9; // a delete runs
    QStringList ran;
    timer.Defer([&] {
        ran << "warning";
        timer.Defer([&] { ran << "follow-up"; });
    });
    settle(timer);
    EXPECT_EQ(ran, (QStringList{"warning", "follow-up"}));
    EXPECT_EQ(timer.Tag, 9);
}

} // namespace
