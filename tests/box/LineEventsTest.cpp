// SPDX-License-Identifier: Apache-2.0
#include "BoxCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzbox {
namespace {

// Box time counts samples at 8000 a second, so 1 ms is 8.
constexpr std::uint64_t ms(std::uint64_t m) { return m * 8; }

// Moves the caller's cursor past what it read. The loss count starts at 1, so the check also fails
// if readEvents leaves it unwritten; a reader that expects losses must call readEvents itself.
std::vector<LineEvent> readAll(const BoxCore& box, std::uint64_t& cursor) {
    std::vector<LineEvent> out;
    std::uint64_t lost = 1;
    cursor = box.readEvents(cursor, out, &lost);
    EXPECT_EQ(lost, 0U);
    return out;
}

// t must not be before the box's present time: the subtraction is unsigned and would wrap to a
// huge advance.
void runTo(BoxCore& box, std::uint64_t t) { box.advance(t - box.now()); }

// One call on line 0: ringing with Bell 202 caller ID, answered, keys
// dialled with reception armed, a tone, the line going quiet and loud again,
// hung up and unplugged.
TEST(LineEvents, AScriptedCallLogsEachChangeInOrder) {
    BoxCore box;
    box.armCid(0);
    ASSERT_TRUE(box.call(0, {"", "13800138000", "ALICE"}, CidStandard::Bell202));
    runTo(box, ms(500));
    {
        // Halfway through the first ring of 1000 ms. The caller ID is due 500 ms after that ring
        // ends, so it is pending but not yet being sent.
        const LineState s = box.state(0);
        EXPECT_TRUE(s.plugged && s.ringing && s.ringActive && s.cidArmed);
        EXPECT_TRUE(s.farEnd.cidPending);
        EXPECT_FALSE(s.farEnd.cidSending || s.offHook || s.keysArmed);
        ASSERT_TRUE(s.farEnd.noiseDbm0.has_value());
        EXPECT_DOUBLE_EQ(*s.farEnd.noiseDbm0, BoxCore::kIdleNoiseDbm0);
        EXPECT_EQ(s.silentMs, 0U);
        EXPECT_EQ(s.now, ms(500));
    }
    // In the pause between the rings at 0 and 5000 ms: ringing follows the ring signal itself,
    // ringActive the whole cadence.
    runTo(box, ms(1250));
    EXPECT_FALSE(box.state(0).ringing);
    EXPECT_TRUE(box.state(0).ringActive);
    // Half a second into the second ring, so that lifting the handset next has a ring to cut
    // short: its RingOff is expected at 5500 ms instead of 6000.
    runTo(box, ms(5500));
    EXPECT_EQ(box.state(0).cidsQueued, 1U);
    EXPECT_TRUE(box.ringing(0));

    box.setOffHook(0, true);
    // Armed before dialling, at the same sample, so that reception covers the first key from its
    // start.
    box.armDtmf(0);
    ASSERT_TRUE(box.dial(0, "12#", 80, 80));
    runTo(box, ms(6500));
    {
        const LineState s = box.state(0);
        EXPECT_TRUE(s.offHook && s.keysArmed);
        EXPECT_FALSE(s.ringing || s.ringActive);
        EXPECT_EQ(s.keysToDial, 0U);
        // Nothing takes the detected keys in this test, so the three stay queued.
        EXPECT_EQ(s.keysQueued, 3U);
    }
    runTo(box, ms(7000));
    box.tone(0, 1000, 200, -20);
    runTo(box, ms(7100));
    {
        const LineState s = box.state(0);
        EXPECT_TRUE(s.farEnd.tone);
        EXPECT_DOUBLE_EQ(s.farEnd.toneHz, 1000);
        EXPECT_DOUBLE_EQ(s.farEnd.toneDbm0, -20);
        // Started at 7000 ms for 200 ms and looked at 100 ms later.
        EXPECT_EQ(s.farEnd.toneMsLeft, 100);
    }
    runTo(box, ms(7500));
    // This level turns the noise off altogether: the state below then has no noise level, not a
    // very low one.
    box.setNoise(0, -200);
    runTo(box, ms(7905));
    {
        const LineState s = box.state(0);
        EXPECT_FALSE(s.farEnd.noiseDbm0.has_value());
        // 405 ms after the noise stopped; the odd 5 ms is not counted yet.
        EXPECT_EQ(s.silentMs, 400U);
    }
    runTo(box, ms(8000));
    box.setNoise(0, -55);
    runTo(box, ms(8500));
    box.setOffHook(0, false);
    runTo(box, ms(9000));
    box.setPlugged(0, false);
    runTo(box, ms(9100));
    {
        const LineState s = box.state(0);
        EXPECT_FALSE(s.plugged);
        // Unplugging silences the line even though its noise is still set to -55, and the silence
        // is counted afresh from 9000 ms.
        EXPECT_EQ(s.silentMs, 100U);
    }

    struct Expected {
        LineEventKind kind;
        std::string detail;
        // Equal bounds for what the box schedules to the sample; a window for what depends on how
        // long a receiver takes to decide or a message to send.
        std::uint64_t from, to;  // at, within [from, to]
    };
    // Key starts: 80 ms on and 80 ms off put them 160 ms apart from 5500 ms. DialDone comes when
    // the last key's tone ends, at 5900 ms, without waiting for its pause.
    const std::uint64_t k1 = ms(5500), k2 = ms(5660), k3 = ms(5820);
    // clang-format off
    const std::vector<Expected> expected = {
        {LineEventKind::RingOn, "", 0, 0},
        {LineEventKind::RingOff, "", ms(1000), ms(1000)},
        {LineEventKind::CidSent, "bell202\t13800138000\tALICE", ms(1500), ms(1500)},
        {LineEventKind::CidDone, "", ms(1800), ms(2200)},
        {LineEventKind::CidDecoded, "01-01 00:00\t13800138000\tALICE", ms(1800), ms(2300)},
        {LineEventKind::RingOn, "", ms(5000), ms(5000)},
        {LineEventKind::HookOff, "", ms(5500), ms(5500)},
        {LineEventKind::RingOff, "", ms(5500), ms(5500)},
        {LineEventKind::KeySent, "1", k1, k1},
        {LineEventKind::KeyDetected, "1", k1 + ms(20), k1 + ms(80)},
        {LineEventKind::KeySent, "2", k2, k2},
        {LineEventKind::KeyDetected, "2", k2 + ms(20), k2 + ms(80)},
        {LineEventKind::KeySent, "#", k3, k3},
        {LineEventKind::KeyDetected, "#", k3 + ms(20), k3 + ms(80)},
        {LineEventKind::DialDone, "", k3 + ms(80), k3 + ms(80)},
        {LineEventKind::ToneEnded, "", ms(7200), ms(7200)},
        {LineEventKind::Silence, "", ms(7510), ms(7510)},
        {LineEventKind::Sound, "", ms(8010), ms(8010)},
        {LineEventKind::HookOn, "", ms(8500), ms(8500)},
        {LineEventKind::Unplugged, "", ms(9000), ms(9000)},
        {LineEventKind::Silence, "", ms(9010), ms(9010)},
    };
    // clang-format on
    std::uint64_t cursor = 0;
    const std::vector<LineEvent> got = readAll(box, cursor);
    // The kinds that were logged, shown with a failure, since a size mismatch alone would not tell
    // which event is missing or extra.
    std::string kinds;
    for (const auto& e : got) kinds += std::string(lineEventName(e.kind)) + " ";
    SCOPED_TRACE(kinds);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].line, 0);
        // Compared by name so that a failure prints readable text, not enum numbers.
        EXPECT_EQ(lineEventName(got[i].kind), std::string(lineEventName(expected[i].kind)));
        EXPECT_EQ(got[i].detail, expected[i].detail);
        EXPECT_GE(got[i].at, expected[i].from);
        EXPECT_LE(got[i].at, expected[i].to);
        if (i > 0) {
            EXPECT_GE(got[i].at, got[i - 1].at);
        }
    }
    EXPECT_TRUE(readAll(box, cursor).empty()) << "a second read finds nothing new";
}

TEST(LineEvents, EventsOfOneBlockComeInTimeOrderAcrossLines) {
    BoxCore box;
    box.tone(0, 1000, 8, -20);  // ends 64 samples in
    box.tone(1, 1000, 2, -20);  // ends 16 samples in
    box.advance(80);
    std::uint64_t cursor = 0;
    const auto got = readAll(box, cursor);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].line, 1);
    EXPECT_EQ(got[0].at, 16U);
    EXPECT_EQ(got[1].line, 0);
    EXPECT_EQ(got[1].at, 64U);
}

TEST(LineEvents, ReadersFollowTheRingWithTheirOwnCursorsAndLearnWhatTheyLost) {
    BoxCore box;
    const auto noteMany = [&box](int from, int to) {
        for (int i = from; i < to; ++i) box.note(i % 2, LineEventKind::Note, std::to_string(i));
    };
    std::uint64_t slow = 0;
    std::uint64_t fast = 0;
    noteMany(0, 100);
    EXPECT_EQ(readAll(box, slow).size(), 100U);
    std::vector<LineEvent> fastGot;
    // The fast reader has not read yet, so its first batch is 1100 events and the other four 1000
    // each, all within the ring's capacity.
    for (int i = 100; i < 5100; i += 1000) {
        noteMany(i, i + 1000);
        for (auto& e : readAll(box, fast)) fastGot.push_back(e);
    }
    ASSERT_EQ(fastGot.size(), 5100U) << "a reader that keeps up loses nothing";
    EXPECT_EQ(fastGot[4321].detail, "4321");
    EXPECT_EQ(fastGot[4321].line, 1);

    std::vector<LineEvent> slowGot;
    std::uint64_t lost = 0;
    // The slow reader stopped after 100 events. The ring keeps the newest 4096 of 5100, numbers
    // 1004 to 5099, so 100 to 1003 are gone: 904 lost.
    slow = box.readEvents(slow, slowGot, &lost);
    EXPECT_EQ(lost, 5100U - BoxCore::kEventCapacity - 100U);
    ASSERT_EQ(slowGot.size(), BoxCore::kEventCapacity);
    EXPECT_EQ(slowGot.front().detail, "1004");
    EXPECT_EQ(slowGot.back().detail, "5099");
    EXPECT_EQ(slow, fast);

    std::vector<LineEvent> none;
    // The loss count still holds 904 from the read above, so the 0 below shows that it is written
    // again.
    EXPECT_EQ(box.readEvents(slow + 50, none, &lost), slow) << "a cursor ahead is brought back";
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(lost, 0U);
    box.note(7, LineEventKind::Note, "nowhere");
    // Also reads without a loss count, which is optional.
    EXPECT_EQ(box.readEvents(slow, none), slow) << "an out-of-range line logs nothing";
}

TEST(LineEvents, EveryKindHasItsStableName) {
    const std::vector<std::string> names = {"ring-on",
                                            "ring-off",
                                            "hook-off",
                                            "hook-on",
                                            "plugged",
                                            "unplugged",
                                            "key-sent",
                                            "dial-done",
                                            "key-detected",
                                            "cid-sent",
                                            "cid-done",
                                            "cid-decoded",
                                            "tone-ended",
                                            "far-end-ended",
                                            "playback-started",
                                            "playback-ended",
                                            "recording-started",
                                            "recording-stopped",
                                            "monitor-on",
                                            "monitor-off",
                                            "silence",
                                            "sound",
                                            "note"};
    // The index is cast to the enum, so the list must keep the enum's order; a kind inserted in
    // the middle shifts the names after it.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lineEventName(static_cast<LineEventKind>(i)), names[i]);
    // One past the last name gives an empty string, not null. A named kind appended to the enum
    // fails here until it is added to the list.
    EXPECT_STREQ(lineEventName(static_cast<LineEventKind>(names.size())), "");
}

}  // namespace
}  // namespace qzbox
