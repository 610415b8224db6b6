// SPDX-License-Identifier: Apache-2.0
#include "BoxCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <string>
#include <vector>

namespace qzbox {
namespace {

using test::CaptureSink;

// --- Ring cadence, sampled as the console's ring poll does (per 100 ms) ---

struct RingCase {
    const char* name;
    Cadence cadence;
    // 0 rings until the line is stopped or answered.
    int count;
    int stopAtMs;     // stopRing at this time (-1: never)
    int offHookAtMs;  // lift the handset at this time (-1: never)
    bool unplugged;
    // Its length also sets how long the case runs.
    std::string expected;  // one character per 100 ms tick: 'R' ringing, '.' not
};

// Drops whatever is not a tick mark, so a row in the table may be split or spaced freely.
std::string pattern(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c == 'R' || c == '.') out.push_back(c);
    return out;
}

// The short cadence, traced: 400 ms on and 200 ms off make six ticks, so the third ring starts at
// tick 12 and the stop at 1500 ms cuts it after three ticks, before its fourth.
TEST(BoxCoreRing, CadenceAgainstRingingPer100ms) {
    // clang-format off
    const std::vector<RingCase> cases = {
        {"default two rings", {}, 2, -1, -1, false,
         pattern("RRRRRRRRRR........................................"
                 "RRRRRRRRRR........................................"
                 "..........")},
        {"short cadence until stopped", {400, 200}, 0, 1500, -1, false,
         pattern("RRRR..RRRR..RRR.........")},
        {"answered mid-ring", {}, 0, -1, 700, false, pattern("RRRRRRR.............")},
        {"unplugged line never rings", {}, 3, -1, -1, true, pattern("....................")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCore box;
        box.setPlugged(1, !c.unplugged);
        box.ring(1, c.count, c.cadence);
        std::string got;
        for (std::size_t tick = 0; tick < c.expected.size(); ++tick) {
            const int t = static_cast<int>(tick) * 100;
            // Commands go in before the tick is sampled, so they show in their own tick: the
            // handset lifted at 700 ms makes tick 7 the first '.'.
            if (t == c.stopAtMs) box.stopRing(1);
            if (t == c.offHookAtMs) box.setOffHook(1, true);
            // sample in the middle of the tick, away from the edges
            box.advance(400);
            got.push_back(box.ringing(1) ? 'R' : '.');
            box.advance(400);
            EXPECT_FALSE(box.ringing(0)) << "the other line rang at " << t << " ms";
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(BoxCoreRing, HookFollowsTheHandset) {
    BoxCore box;
    EXPECT_TRUE(box.onHook(0));
    EXPECT_TRUE(box.onHook(1));
    box.setOffHook(0, true);
    EXPECT_FALSE(box.onHook(0));
    EXPECT_TRUE(box.onHook(1));
    // A count of 0 would ring without end, so the quiet below comes from the lifted handset and
    // not from a finished ring.
    box.ring(0, 0);  // a line in use does not ring
    box.advance(800);
    EXPECT_FALSE(box.ringing(0));
    box.setOffHook(0, false);
    EXPECT_TRUE(box.onHook(0));
}

// --- Keys ---

TEST(BoxCoreKeys, AllSixteenKeysInOrderAtTheFastestDialling) {
    // Dialling lifts the handset at once, before any box time passes. Sixteen keys of 40 ms tone
    // and 40 ms gap take 1280 ms.
    BoxCore box;
    box.armDtmf(1);
    box.dial(1, "0123456789*#ABCD", 40, 40);
    EXPECT_FALSE(box.onHook(1));
    const std::vector<int> keys = test::pollKeys(box, 1, 2000);
    std::vector<int> expected;
    // Key codes follow the order of the dialled string: the digits are themselves, '*' is 10, '#'
    // is 11 and A to D are 12 to 15.
    for (int k = 0; k < 16; ++k) expected.push_back(k);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey);
}

// One box runs through the whole sequence, so each step depends on the queue and the arming time
// the step before it left.
TEST(BoxCoreKeys, QueueWhileArmedAndStartEmptyAfterAPause) {
    BoxCore box;
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey);  // never armed

    box.dial(0, "12");  // not armed: not detected
    box.advance(8000);
    box.armDtmf(0);
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey);

    box.dial(0, "345", 40, 40);
    box.advance(2400);  // 300 ms, all three queued without a poll
    box.armDtmf(0);     // arming again while armed keeps the queue
    // Takes the oldest key and leaves 4 and 5 waiting, so the empty answer after the pause below
    // shows that arming dropped them.
    EXPECT_EQ(box.takeKey(0), 3);

    box.advance(8000 * 2);  // a pause longer than kArmPauseMs
    box.armDtmf(0);
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey) << "arming after a pause starts empty";

    box.dial(0, "9");
    box.advance(2400);
    EXPECT_EQ(box.takeKey(0), 9);
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey);
}

TEST(BoxCoreKeys, SixtyFourKeysQueueInOrderAndTheNextIsDropped) {
    const std::string pad = "0123456789*#ABCD";
    std::string keys;
    // The pad repeats after 16 keys, so key i has code i % 16 and the 65th is a '0' again.
    for (int i = 0; i < 65; ++i) keys += pad[static_cast<std::size_t>(i) % pad.size()];
    BoxCore box;
    box.armDtmf(0);
    box.dial(0, keys, 40, 40);
    // The keys last 5200 ms and the box runs 6000 ms. Although that is far longer than the arming
    // pause, the takes below still find the keys: time alone does not empty the queue, arming
    // after a pause does.
    box.advance(8000 * 6);  // 65 keys of 80 ms, untaken
    // Starting at 0 shows that the newest key is dropped when the queue is full; had the oldest
    // gone, the first take would give 1.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(box.takeKey(0), i % 16) << "key " << i;
    EXPECT_EQ(box.takeKey(0), BoxCore::kNoKey) << "the 65th key was kept";
}

// The third and fourth cases show that a take restarts the clock: re-arming at 1700 ms after the
// first arming keeps the key, since the take at 800 ms was 900 ms ago.
TEST(BoxCoreKeys, ReArmingKeepsTheQueueWithinASecondOfTheLastArmOrTake) {
    struct Case {
        const char* name;
        int takeAtMs;      // a take while nothing waits, this long after arming (0: none)
        int reArmAfterMs;  // after the last arm or take
        bool keeps;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"900 ms after arming", 0, 900, true},
        {"1100 ms after arming", 0, 1100, false},
        {"900 ms after a take, 1700 ms after arming", 800, 900, true},
        {"1100 ms after a take", 800, 1100, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCore box;
        box.armDtmf(0);
        if (c.takeAtMs > 0) {
            box.advance(static_cast<std::size_t>(c.takeAtMs) * 8);
            // A take that finds nothing still counts as one.
            ASSERT_EQ(box.takeKey(0), BoxCore::kNoKey);
        }
        box.dial(0, "7", 40, 40);  // queued about 30 ms later
        // Dialling takes no box time by itself, so this whole advance is the time since the last
        // arm or take; 8 samples are 1 ms.
        box.advance(static_cast<std::size_t>(c.reArmAfterMs) * 8);
        box.armDtmf(0);
        EXPECT_EQ(box.takeKey(0), c.keeps ? 7 : BoxCore::kNoKey);
    }
}

TEST(BoxCoreKeys, NoKeysFromAnUnpluggedLine) {
    BoxCore box;
    box.setPlugged(0, false);
    // Armed and dialled as in the tests above, which leaves the missing plug as the reason for no
    // keys.
    box.armDtmf(0);
    box.dial(0, "123", 60, 60);
    EXPECT_TRUE(test::pollKeys(box, 0, 1000).empty());
}

// --- Silence ---

TEST(BoxCoreSilence, ThresholdBoundaryWithTones) {
    // 1 kHz has a whole number of periods in each 10 ms block: its block
    // energy is exact, so half a dB either side of the threshold decides.
    struct Case {
        double dbm0;
        bool silent;
    };
    const std::vector<Case> cases = {
        {BoxCore::kSilenceDbm0 - 0.5, true}, {BoxCore::kSilenceDbm0 + 0.5, false}, {-30, false}, {-90, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dbm0);
        BoxCore box;
        // Noise this low leaves the tone alone to decide the block energy.
        box.setNoise(0, -200);
        // The tone lasts 5 s and the box runs 3 s, so its end never falls inside the measured
        // time.
        box.tone(0, 1000, 5000, c.dbm0);
        box.advance(8000 * 3);
        EXPECT_EQ(box.silentFor(0, 2500), c.silent);
    }
}

TEST(BoxCoreSilence, PluggedIdleLineIsNotSilentAndUnpluggedIs) {
    BoxCore box;
    box.setPlugged(1, false);
    box.advance(8000 * 3);
    EXPECT_FALSE(box.silentFor(0, 100)) << "idle line noise is above the threshold";
    EXPECT_TRUE(box.silentFor(1, 2500));
    // The box has run 3000 ms, so 3100 ms of silence cannot have passed yet, even on a line that
    // was quiet from the start.
    EXPECT_FALSE(box.silentFor(1, 3100));

    box.setPlugged(1, true);
    // One 10 ms block of idle noise is enough to end three seconds of silence.
    box.advance(80);
    EXPECT_FALSE(box.silentFor(1, 10));

    // The asked duration counts from the first quiet block.
    box.setNoise(0, -70);
    // The box time so far is a whole number of 80-sample blocks, so the quiet starts on a block
    // edge and comes to exactly 250 blocks: 2500 ms holds and 2510 ms does not.
    box.advance(8000 * 2 + 4000);  // 2.5 s
    EXPECT_TRUE(box.silentFor(0, 2490));
    EXPECT_TRUE(box.silentFor(0, 2500));
    EXPECT_FALSE(box.silentFor(0, 2510));
    box.tone(0, 1000, 20, -20);  // a 20 ms burst breaks the silence
    box.advance(160);
    EXPECT_FALSE(box.silentFor(0, 10));
}

TEST(BoxCoreSilence, AnIdleLineNobodyHearsAnswersAsOneThatIsHeard) {
    // A line of noise alone that nothing listens to is not mixed sample by
    // sample; one with a tap is. Both must give the same silence, block for
    // block, at levels around the threshold, while the other line is busy.
    // clang-format off
    const double levels[] = {BoxCore::kIdleNoiseDbm0, BoxCore::kSilenceDbm0 + 3, BoxCore::kSilenceDbm0 + 2,
                             BoxCore::kSilenceDbm0 + 1, BoxCore::kSilenceDbm0, -75, -200};
    // clang-format on
    const std::size_t steps[] = {80, 1, 803, 79, 160, 7, 4000, 81};
    std::size_t changes = 0;
    for (const double dbm0 : levels) {
        SCOPED_TRACE(dbm0);
        BoxCore unheard;
        BoxCore heard;
        for (BoxCore* box : {&unheard, &heard}) {
            box->tone(0, 1000, 60'000, -20);
            box->setNoise(1, dbm0);
        }
        // The tap is the one difference between the two boxes.
        heard.setTap(1, std::make_unique<CaptureSink>());
        // Each box keeps its own cursor, so a round compares just the events since the round
        // before.
        std::uint64_t cursors[2] = {0, 0};
        for (int round = 0; round < 12; ++round) {
            for (const std::size_t n : steps) {
                unheard.advance(n);
                heard.advance(n);
                ASSERT_EQ(unheard.silentFor(1, 0), heard.silentFor(1, 0)) << "at " << unheard.now();
                ASSERT_EQ(unheard.state(1).silentMs, heard.state(1).silentMs) << "at " << unheard.now();
            }
            std::vector<LineEvent> events[2];
            cursors[0] = unheard.readEvents(cursors[0], events[0]);
            cursors[1] = heard.readEvents(cursors[1], events[1]);
            ASSERT_EQ(events[0].size(), events[1].size());
            for (std::size_t i = 0; i < events[0].size(); ++i) {
                EXPECT_EQ(events[0][i].at, events[1][i].at);
                EXPECT_EQ(events[0][i].kind, events[1][i].kind);
                if (events[0][i].line == 1) ++changes;
            }
        }
    }
    // Guards the comparison itself: two boxes that never changed state would agree without proving
    // anything.
    EXPECT_GT(changes, 20U) << "the levels near the threshold turn the line silent and loud again";
}

// --- Levels: 0 dBm0 is a sine peaking 3.14 dB below full scale ---

TEST(BoxCoreLevels, AbsoluteFiguresOfToneNoiseAndSilence) {
    // About 16141: the peak of 22827 divided by the square root of 2.
    const double zeroDbm0Rms = 32768.0 * std::pow(10.0, -3.14 / 20.0) / std::sqrt(2.0);
    // The box owns the sink, so the raw pointer is good while the box holds it. The samples are
    // returned as a copy, which outlives both.
    const auto record = [](BoxCore& box, std::size_t samples) {
        auto sink = std::make_unique<CaptureSink>();
        CaptureSink* got = sink.get();
        box.setRecorder(0, std::move(sink));
        box.advance(samples);
        return got->data;
    };
    {
        BoxCore box;
        box.setNoise(0, -200);
        // The tone's 1000 ms are exactly the 8000 samples recorded, so no silence pulls the RMS
        // down.
        box.tone(0, 1000, 1000, -10);
        const auto tone = record(box, 8000);
        const double peak = 32768.0 * std::pow(10.0, (-10 - 3.14) / 20.0);  // 7218.5
        EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), peak, 1);
        EXPECT_NEAR(test::rmsOf(tone), peak / std::sqrt(2.0), 1);  // 5104.2
    }
    {
        BoxCore box;  // idle line noise
        const double rms = test::rmsOf(record(box, 8000 * 3));
        EXPECT_NEAR(20 * std::log10(rms / zeroDbm0Rms), -55.0, 0.5);
    }
    struct Case {
        double dbm0;
        bool silent;
    };
    // Plain figures on purpose, where the threshold test uses kSilenceDbm0: if that constant moved
    // more than 1 dB from -60, this would fail and the other would not.
    for (const Case c : {Case{-59, false}, Case{-61, true}}) {
        SCOPED_TRACE(c.dbm0);
        BoxCore box;
        box.setNoise(0, -200);
        box.tone(0, 1000, 3000, c.dbm0);
        box.advance(8000 * 2);
        EXPECT_EQ(box.silentFor(0, 1500), c.silent);
    }
}

// --- Out-of-range lines ---

TEST(BoxCoreLines, OutOfRangeLinesDoNothingAndAnswerIdle) {
    BoxCore box;
    CaptureSink sink;
    for (int line : {-1, 2, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(line);
        box.setPlugged(line, false);
        box.setOffHook(line, true);
        box.ring(line, 0);
        box.call(line, {"", "123", ""}, CidStandard::Bell202);
        box.dial(line, "123");
        box.setFarEnd(line, test::play(std::vector<std::int16_t>(80, 1000)));
        box.tone(line, 1000, 100, -10);
        box.setNoise(line, -10);
        box.setLoss(line, 10);
        box.setFarEndListener(line, &sink);
        box.armDtmf(line);
        box.armCid(line);
        box.setPlayback(line, test::play(std::vector<std::int16_t>(80, 1000)));
        box.setRecorder(line, std::make_unique<CaptureSink>());
        box.setMonitor(line, &sink);
        box.advance(8000);
        EXPECT_FALSE(box.plugged(line));
        EXPECT_TRUE(box.onHook(line));
        EXPECT_FALSE(box.ringing(line));
        EXPECT_EQ(box.takeKey(line), BoxCore::kNoKey);
        EXPECT_FALSE(box.takeCid(line).has_value());
        // Unlike an unplugged real line, which is silent, a line that does not exist answers
        // false.
        EXPECT_FALSE(box.silentFor(line, 100));
        EXPECT_FALSE(box.playing(line));
    }
    EXPECT_TRUE(sink.data.empty());
    // The calls above must not have landed on a real line, as they would if an index were clamped
    // or wrapped: both are still plugged and on the hook.
    for (int line : {0, 1}) {
        EXPECT_TRUE(box.plugged(line));
        EXPECT_TRUE(box.onHook(line));
    }
}

// --- Audio routing ---

TEST(BoxCoreAudio, RecorderAndMonitorHearTheLineAndTheFarEndHearsThePlayback) {
    BoxCore box;
    box.setNoise(0, -200);
    box.setLoss(0, 6.0206);  // halves the far end's amplitude
    // The far end plays 800 samples and the box 400, so the 1000 samples recorded hold both, then
    // the far end alone, then nothing.
    std::vector<std::int16_t> far(800, 2000);
    std::vector<std::int16_t> own(400, 300);
    box.setFarEnd(0, test::play(far));
    box.setPlayback(0, test::play(own));
    auto recorder = std::make_unique<CaptureSink>();
    CaptureSink* recorded = recorder.get();
    CaptureSink monitor;
    CaptureSink farEnd;
    box.setRecorder(0, std::move(recorder));
    box.setMonitor(0, &monitor);
    box.setFarEndListener(0, &farEnd);
    EXPECT_TRUE(box.playing(0));
    box.advance(1000);
    EXPECT_FALSE(box.playing(0));

    ASSERT_EQ(recorded->data.size(), 1000U);
    EXPECT_EQ(monitor.data, recorded->data);
    // The far end's 2000 arrives halved as 1000, and the playback's 300 is added in full.
    EXPECT_EQ(recorded->data[0], 1000 + 300);
    EXPECT_EQ(recorded->data[399], 1000 + 300);
    EXPECT_EQ(recorded->data[400], 1000);
    EXPECT_EQ(recorded->data[999], 0);
    ASSERT_EQ(farEnd.data.size(), 1000U);
    // The far end hears the playback without the loss and without its own signal.
    EXPECT_EQ(farEnd.data[0], 300);
    EXPECT_EQ(farEnd.data[400], 0);

    box.setPlugged(0, false);
    // Fresh playback on the unplugged line, so the zeros below are not just the end of the earlier
    // sound.
    box.setPlayback(0, test::play(own));
    box.advance(80);
    EXPECT_EQ(recorded->data.back(), 0) << "an unplugged line carries nothing";
    EXPECT_EQ(farEnd.data.back(), 0);
}

}  // namespace
}  // namespace qzbox
