// SPDX-License-Identifier: Apache-2.0
// What the console's polls read without the core's lock, on a clock the test
// moves: every answer must be the core's at the line's time, never one a
// release published before a ring edge or a silence's mark went by.
#include "BoxCore.h"
#include "CoreLock.h"
#include "LineAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qzbox {
namespace {

constexpr std::int64_t kTickNs = 4'000'000;
constexpr std::int64_t kStartNs = 7'000'000'123;
std::atomic<std::int64_t> gNs{kStartNs};

std::int64_t exactNs() { return gNs.load(); }
// As the kernel's coarse clock: the last tick's time.
std::int64_t coarseNs() {
    const std::int64_t t = gNs.load();
    return t - t % kTickNs;
}
const BoxClock kTestClock{exactNs, coarseNs, kTickNs};

struct Probe {
    CoreLock::Query query;
    int line;
    int ms;
    const char* name;
};
// clang-format off
const Probe kProbes[] = {
    {CoreLock::Query::Ringing, 0, 0, "ringing 0"},  {CoreLock::Query::Ringing, 1, 0, "ringing 1"},
    {CoreLock::Query::OnHook, 0, 0, "on hook 0"},   {CoreLock::Query::OnHook, 1, 0, "on hook 1"},
    {CoreLock::Query::Playing, 0, 0, "playing 0"},  {CoreLock::Query::Silent, 0, 100, "silent 0 100"},
    {CoreLock::Query::Silent, 1, 0, "silent 1 0"},  {CoreLock::Query::Silent, 1, 100, "silent 1 100"},
    {CoreLock::Query::Silent, 1, 2500, "silent 1 2500"},
};
// clang-format on

bool ask(BoxCore& core, const Probe& p) {
    switch (p.query) {
    case CoreLock::Query::Ringing: return core.ringing(p.line);
    case CoreLock::Query::OnHook: return core.onHook(p.line);
    case CoreLock::Query::Playing: return core.playing(p.line);
    case CoreLock::Query::Silent: return core.silentFor(p.line, p.ms);
    }
    return false;
}

// The same script on both: line 0 rings three cycles of a cadence, later a
// second call with a double ring; line 1 is unplugged, so its silence grows.
void firstCall(BoxCore& core) {
    core.ring(0, 3, Cadence{1000, 4000});
    core.setPlugged(1, false);
}
void secondCall(BoxCore& core) { core.ring(0, 2, Cadence{400, 200, 400, 2000}); }

// The clock moves in uneven steps, as a poll's does; the lock is taken only
// when a glance cannot answer, and now and then for a command, so that what
// was published ages across edges. Each answer, glanced or not, is checked
// against a core run to the same time on its own.
TEST(CoreLockGlance, AnswersAsTheCoreAtTheLinesTimeOnTheRealClock) {
    gNs = kStartNs;
    BoxCore core;
    BoxCore reference;
    CoreLock lock(kTestClock);
    {
        std::lock_guard guard(lock);
        lock.attach(&core, true);
        firstCall(core);
    }
    firstCall(reference);
    const std::int64_t steps[] = {1'000'003, 7'900'001, 333'333, 41'000'017, 3'999'999, 97'000'000};
    int glanced = 0;
    int asked = 0;
    bool called = false;
    for (int i = 0; gNs - kStartNs < 24'000'000'000; ++i) {
        gNs += steps[i % std::size(steps)];
        const auto t = static_cast<std::uint64_t>(gNs - kStartNs) / 125'000;
        reference.skip(static_cast<std::size_t>(t - reference.now()));
        if (!called && t >= 16'000 * kSamplesPerMs) {
            // A command: the core first comes to the clock's time.
            called = true;
            secondCall(reference);
            std::lock_guard guard(lock.caughtUp());
            secondCall(core);
        }
        for (const Probe& p : kProbes) {
            const bool expected = ask(reference, p);
            if (const auto seen = lock.glance(p.query, p.line, p.ms)) {
                ++glanced;
                ASSERT_EQ(*seen, expected) << p.name << " at " << t << " samples (glanced)";
            } else {
                ++asked;
                std::lock_guard guard(lock.caughtUp());
                ASSERT_EQ(core.now(), t);
                ASSERT_EQ(ask(core, p), expected) << p.name << " at " << t << " samples";
            }
        }
        if (i % 17 == 0) std::lock_guard guard(lock.caughtUp());
    }
    // Most polls are answered without the lock; the edges and marks are not.
    EXPECT_GT(glanced, 4 * asked);
    EXPECT_GT(asked, 10);
}

// The coarse clock still shows the tick before a ring's end while the line's
// time is past it: the glance must not answer from before the edge.
TEST(CoreLockGlance, ACoarseClockStillBeforeAnEdgeDoesNotHideIt) {
    BoxCore core;
    CoreLock lock(kTestClock);
    gNs = kStartNs;
    {
        std::lock_guard guard(lock);
        lock.attach(&core, true);
        core.ring(0, 1, Cadence{1000, 4000});
    }
    gNs = kStartNs + 999'000'000;
    { std::lock_guard guard(lock.caughtUp()); }
    ASSERT_EQ(lock.glance(CoreLock::Query::Ringing, 0), std::optional<bool>(true));
    gNs = kStartNs + 1'000'200'000;
    ASSERT_LT(coarseNs(), kStartNs + 1'000'000'000);
    EXPECT_NE(lock.glance(CoreLock::Query::Ringing, 0), std::optional<bool>(true));
    std::lock_guard guard(lock.caughtUp());
    EXPECT_FALSE(core.ringing(0));
}

// While a line sounds the device thread, not the clock, sets when the core
// moves; a ring is still seen at the clock's time, each edge as it passes.
TEST(CoreLockGlance, ARingIsSeenAtTheClocksTimeWhileTheOtherLineSounds) {
    gNs = kStartNs;
    BoxCore core;
    BoxCore reference;
    CoreLock lock(kTestClock);
    auto start = [](BoxCore& c) {
        c.tone(1, 425, 60'000, -10);
        c.ring(0, 2, Cadence{1000, 4000});
    };
    {
        std::lock_guard guard(lock);
        lock.attach(&core, true);
        start(core);
    }
    start(reference);
    int glanced = 0;
    for (std::int64_t ms = 1; ms < 11'000; ms += 3) {
        gNs = kStartNs + ms * 1'000'000 + 17;
        const auto t = static_cast<std::uint64_t>(gNs - kStartNs) / 125'000;
        reference.advance(static_cast<std::size_t>(t - reference.now()));
        // The device thread's block, every 100 ms.
        if (ms % 100 == 1) std::lock_guard guard(lock.caughtUp());
        if (const auto seen = lock.glance(CoreLock::Query::Ringing, 0)) {
            ++glanced;
            ASSERT_EQ(*seen, reference.ringing(0)) << "at " << t << " samples (glanced)";
        } else {
            std::lock_guard guard(lock.caughtUp());
            ASSERT_EQ(core.ringing(0), reference.ringing(0)) << "at " << t << " samples";
        }
    }
    EXPECT_GT(glanced, 3000);
}

// On the virtual clock the core's time moves only under the lock, and each
// release publishes it: a glance right after a step across an edge sees it.
TEST(CoreLockGlance, FollowsEachStepOfTheVirtualClockAcrossTheRingsEdges) {
    BoxCore core;
    CoreLock lock(kTestClock);
    {
        std::lock_guard guard(lock);
        lock.attach(&core, false);
        core.ring(0, 2, Cadence{1000, 4000});
    }
    for (int ms = 0; ms < 11'000; ++ms) {
        {
            std::lock_guard guard(lock.caughtUp());
            core.advance(kSamplesPerMs);
        }
        const bool ringing = (ms + 1) % 5000 < 1000 && ms + 1 < 10'000;
        ASSERT_EQ(lock.glance(CoreLock::Query::Ringing, 0), std::optional<bool>(ringing)) << "at " << ms + 1 << " ms";
    }
    {
        std::lock_guard guard(lock);
        lock.attach(nullptr, false);
    }
    EXPECT_EQ(lock.glance(CoreLock::Query::Ringing, 0), std::optional<bool>(false));
    EXPECT_EQ(lock.glance(CoreLock::Query::OnHook, 0), std::optional<bool>(true));
    EXPECT_EQ(lock.glance(CoreLock::Query::Ringing, 2), std::nullopt);
}

}  // namespace
}  // namespace qzbox
