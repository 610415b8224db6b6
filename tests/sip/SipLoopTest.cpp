// SPDX-License-Identifier: Apache-2.0
// The SIP side's loop as other threads hand it work: a job it cannot begin
// in time is cancelled and never runs later; one it began but has not
// finished is reported pending and finishes on its own.

#include "Deadline.h"
#include "SipLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using qzbox::sip::SipLoop;
using Outcome = SipLoop::Result::Outcome;
using namespace std::chrono_literals;

bool waitFor(const std::atomic<bool>& flag) {
    return testwait::until([&] { return flag.load(); }, 10s);
}

TEST(SipLoopTest, AJobNotBegunInTimeIsCancelledAndNeverRuns) {
    SipLoop loop;
    ASSERT_TRUE(loop.start());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        const auto r = loop.run(
            [&] {
                holding = true;
                released.wait();
                return std::string("held");
            },
            30s);
        EXPECT_EQ(r.outcome, Outcome::Done);
        EXPECT_EQ(r.text, "held");
    });
    ASSERT_TRUE(waitFor(holding));
    std::atomic<bool> ran{false};
    const auto late = loop.run(
        [&] {
            ran = true;
            return std::string("late");
        },
        50ms);
    EXPECT_EQ(late.outcome, Outcome::Cancelled);
    release.set_value();
    holder.join();
    // A job handed over after it gets its answer, so the cancelled one has had its turn.
    const auto after = loop.run([] { return std::string("after"); }, 30s);
    EXPECT_EQ(after.outcome, Outcome::Done);
    EXPECT_EQ(after.text, "after");
    EXPECT_FALSE(ran) << "a job reported as not done was done";
    loop.stop({});
}

// Whichever way the wait ends, the answer is true: pending and then done,
// or cancelled and never done.
TEST(SipLoopTest, AJobThatOutlastsItsWaitIsPendingAndFinishesOrCancelledAndNeverRuns) {
    SipLoop loop;
    ASSERT_TRUE(loop.start());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> begun{false};
    std::atomic<bool> finished{false};
    const auto slow = loop.run(
        [&] {
            begun = true;
            released.wait();
            finished = true;
            return std::string("slow");
        },
        100ms);
    ASSERT_NE(slow.outcome, Outcome::Done) << "it waits for its release";
    release.set_value();
    const auto after = loop.run([] { return std::string("after"); }, 30s);
    EXPECT_EQ(after.outcome, Outcome::Done);
    EXPECT_EQ(finished.load(), slow.outcome == Outcome::Pending);
    EXPECT_EQ(begun.load(), slow.outcome == Outcome::Pending);
    loop.stop({});
}

TEST(SipLoopTest, StopRunsItsLastJobOnTheLoop) {
    SipLoop loop;
    ASSERT_TRUE(loop.start());
    std::thread::id loopThread;
    (void)loop.run(
        [&] {
            loopThread = std::this_thread::get_id();
            return std::string();
        },
        30s);
    std::thread::id lastThread;
    loop.stop([&] { lastThread = std::this_thread::get_id(); });
    EXPECT_FALSE(loop.running());
    EXPECT_EQ(lastThread, loopThread);
}

}  // namespace
