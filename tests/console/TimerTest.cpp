// SPDX-License-Identifier: Apache-2.0
// The layer's timer on Qt's event loop: waits use deadlines; a blocked thread
// stands for a long handler.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "TTimer.h"

namespace {

// Checks when a timer first ticks, how it stops and how it takes a new interval, by running Qt's
// event loop and counting ticks. The fixture's handler counts each tick and keeps the clock
// reading of the first; start() sets the interval, then the clock, then enables the timer. While
// busy() blocks the thread no events are processed, so a tick that comes due is delivered, if at
// all, when the loop next runs.
void busy(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer = std::make_unique<TTimer>(nullptr);
        timer->Enabled = false;
        timer->OnTimer = [this](TObject* sender) {
            EXPECT_EQ(sender, timer.get());
            if (ticks++ == 0) firstTick = clock.elapsed();
        };
    }
    void start(int interval) {
        timer->Interval = interval;
        // Started before the timer is enabled, so the measured time can only overstate the wait
        // and the lower bound of 100 ms holds.
        clock.start();
        timer->Enabled = true;
    }

    std::unique_ptr<TTimer> timer;
    QElapsedTimer clock;
    int ticks = 0;
    qint64 firstTick = -1;
};

}  // namespace

TEST_F(TimerTest, FirstTickOneIntervalAfterEnabling) {
    start(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    EXPECT_GE(firstTick, 100);
}

TEST_F(TimerTest, EnablingARunningTimerKeepsItsPeriod) {
    start(400);
    busy(300);
    timer->Enabled = true;  // a restart would put the first tick at 700 ms
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    EXPECT_LT(firstTick, 700);
    EXPECT_TRUE(timer->Enabled);
}

TEST_F(TimerTest, DisablingStopsIt) {
    start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
    timer->Enabled = false;
    const int seen = ticks;
    QTest::qWait(100);
    EXPECT_EQ(ticks, seen);
}

TEST_F(TimerTest, DisablingDropsATickAlreadyDue) {
    start(20);
    busy(60);
    timer->Enabled = false;
    // The 20 ms tick came due during the 60 ms block; this would deliver it if disabling had left
    // it pending.
    QCoreApplication::processEvents();
    QTest::qWait(60);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, TicksDueWhileBusyDoNotPileUp) {
    start(50);
    busy(300);  // six intervals
    QCoreApplication::processEvents();
    // A second pass gives a queued backlog the chance to show up as more than one tick.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, ReEnabledTimerStartsAFreshPeriod) {
    start(100);
    timer->Enabled = false;
    busy(150);
    // Without this restart the 150 ms block alone would satisfy the 100 ms bound below.
    clock.restart();
    timer->Enabled = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    EXPECT_GE(firstTick, 100);
}

TEST_F(TimerTest, ZeroIntervalNeverTicks) {
    start(0);
    QTest::qWait(50);
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, ChangingTheIntervalOfARunningTimerChangesItsPeriod) {
    start(5000);
    timer->Interval = 50;  // left at 5 s, the first tick would come after the wait gives up
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 3000));
    EXPECT_EQ(int(timer->Interval), 50);
    EXPECT_TRUE(timer->Enabled);
}
