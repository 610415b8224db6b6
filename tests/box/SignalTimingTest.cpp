// SPDX-License-Identifier: Apache-2.0
// Every scheduled signal starts at its own sample of box time, whatever the
// sizes the core is advanced by. Measured on the line's exact audio (the
// monitor's tap, line noise off, no loss): the first sample that differs
// from silence.
#include "BoxCore.h"
#include "TestSignals.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzbox {
namespace {

constexpr std::uint64_t ms(std::uint64_t m) { return m * 8; }

// Advance sizes that are no multiple of anything the core blocks in.
constexpr std::size_t kOddSteps[] = {37, 101, 7, 333, 1, 59, 811, 13};

// Runs the box to `until` in odd steps, keeping what line 0 carries from
// box time `from` on (capture[i] is the sample at from + i).
struct LineRun {
    BoxCore box;
    test::CaptureSink tap;
    std::vector<LineEvent> events;
    std::uint64_t cursor = 0;
    std::uint64_t from = 0;

    LineRun() {
        box.setNoise(0, -200);
        box.setNoise(1, -200);
    }
    // Moves to `t` in odd steps without listening.
    void lead(std::uint64_t t) {
        for (std::size_t i = 0; box.now() < t; ++i)
            box.advance(std::min<std::uint64_t>(kOddSteps[i % std::size(kOddSteps)], t - box.now()));
    }
    void listen() {
        from = box.now();
        box.setMonitor(0, &tap);
    }
    void runTo(std::uint64_t t) {
        for (std::size_t i = 3; box.now() < t; ++i) {
            box.advance(std::min<std::uint64_t>(kOddSteps[i % std::size(kOddSteps)], t - box.now()));
            cursor = box.readEvents(cursor, events);
        }
    }
    // Box time of the first non-zero sample at or after box time t, or 0.
    std::uint64_t firstSoundAfter(std::uint64_t t) const {
        for (std::uint64_t i = t - from; i < tap.data.size(); ++i)
            if (tap.data[i] != 0) return from + i;
        return 0;
    }
    std::vector<std::uint64_t> eventTimes(LineEventKind kind) const {
        std::vector<std::uint64_t> out;
        for (const auto& e : events)
            if (e.line == 0 && e.kind == kind) out.push_back(e.at);
        return out;
    }
};

// How many zero samples spandsp's transmitter puts before a signal's first
// non-zero one (its oscillators start at phase 0).
int leadingZeros(int standard) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    const std::uint8_t msg[] = {0x04, 0x09, '0', '1', '0', '1', '0', '0', '0', '0', '5'};
    const std::uint8_t dtmf[] = {'A', '5', 'C'};
    if (standard == ADSI_STANDARD_CLIP_DTMF)
        adsi_tx_put_message(tx, dtmf, 3);
    else
        adsi_tx_put_message(tx, msg, sizeof msg);
    std::int16_t buf[64];
    const int got = adsi_tx(tx, buf, 64);
    adsi_tx_free(tx);
    int zeros = 0;
    while (zeros < got && buf[zeros] == 0) ++zeros;
    return zeros;
}

TEST(SignalTiming, FskCallerIdStartsExactly500MsAfterTheFirstRingAtAnyStepping) {
    struct Case {
        const char* name;
        CidStandard standard;
        int adsi;
        std::uint64_t callAt;  // samples: off every block boundary
        Cadence cadence;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"Bell 202", CidStandard::Bell202, ADSI_STANDARD_CLASS, 333, {1000, 4000}},
        {"V.23", CidStandard::V23, ADSI_STANDARD_CLIP, 4321, {1000, 4000}},
        {"Bell 202, 2 s ring", CidStandard::Bell202, ADSI_STANDARD_CLASS, 79, {2000, 4000}},
        {"V.23, an odd ring", CidStandard::V23, ADSI_STANDARD_CLIP, 1, {1003, 3999}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineRun run;
        run.lead(c.callAt);
        run.listen();
        ASSERT_TRUE(run.box.call(0, {"01010000", "5551234", ""}, c.standard, 2, c.cadence));
        run.runTo(c.callAt + ms(8000));
        const auto ringOff = run.eventTimes(LineEventKind::RingOff);
        ASSERT_FALSE(ringOff.empty());
        EXPECT_EQ(ringOff[0], c.callAt + ms(static_cast<std::uint64_t>(c.cadence.onMs)));
        // 500 ms after the end of the first ring, to the sample.
        const std::uint64_t due = ringOff[0] + ms(500);
        const std::uint64_t first = run.firstSoundAfter(c.callAt);
        ASSERT_NE(first, 0U);
        EXPECT_EQ(static_cast<std::int64_t>(first - static_cast<std::uint64_t>(leadingZeros(c.adsi))) -
                      static_cast<std::int64_t>(due),
                  0)
            << "the FSK's first sample, against 500 ms after the first ring";
        const auto sent = run.eventTimes(LineEventKind::CidSent);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0], due);
    }
}

TEST(SignalTiming, TonesKeysAndRingEdgesStartAtTheirOwnSample) {
    // A tone and keys start at the command's sample; ring edges at the
    // cadence's, however the box is advanced.
    LineRun run;
    run.lead(ms(100) + 3);
    run.listen();
    const std::uint64_t toneAt = run.box.now();
    run.box.tone(0, 1000, 50, -10);
    run.runTo(ms(300) + 5);
    const std::uint64_t dialAt = run.box.now();
    ASSERT_TRUE(run.box.dial(0, "15#", 40, 60));
    run.runTo(ms(700) + 17);
    run.box.setOffHook(0, false);
    const std::uint64_t ringAt = run.box.now();
    ASSERT_TRUE(run.box.ring(0, 2, {1001, 2999}));
    run.runTo(ringAt + ms(9000));

    // The sine starts at phase 0: its first sample is 0, the next is not.
    EXPECT_EQ(run.firstSoundAfter(toneAt), toneAt + 1);
    EXPECT_EQ(run.firstSoundAfter(toneAt + ms(50)), dialAt + 1) << "the tone lasts exactly 50 ms";
    const std::vector<std::uint64_t> keys = {dialAt, dialAt + ms(100), dialAt + ms(200)};
    EXPECT_EQ(run.eventTimes(LineEventKind::KeySent), keys);
    for (std::uint64_t k : keys) EXPECT_EQ(run.firstSoundAfter(k), k + 1);
    const std::vector<std::uint64_t> on = {ringAt, ringAt + ms(4000)};
    const std::vector<std::uint64_t> off = {ringAt + ms(1001), ringAt + ms(5001)};
    EXPECT_EQ(run.eventTimes(LineEventKind::RingOn), on);
    EXPECT_EQ(run.eventTimes(LineEventKind::RingOff), off);
}

TEST(SignalTiming, TapsTakeEachLinesExactAudioBothAtOnce) {
    BoxCore box;
    auto tap0 = std::make_unique<test::CaptureSink>();
    auto tap1 = std::make_unique<test::CaptureSink>();
    test::CaptureSink* got0 = tap0.get();
    test::CaptureSink* got1 = tap1.get();
    test::CaptureSink monitor;
    box.advance(37);
    box.setTap(0, std::move(tap0));
    box.setTap(1, std::move(tap1));
    box.setMonitor(0, &monitor);
    EXPECT_FALSE(box.idle()) << "a tap takes the audio as it happens";
    box.tone(0, 1000, 200, -10);
    box.setNoise(1, -200);
    ASSERT_TRUE(box.dial(1, "7"));
    for (std::size_t step : kOddSteps) box.advance(step);
    ASSERT_EQ(got0->data.size(), monitor.data.size());
    EXPECT_EQ(got0->data, monitor.data) << "line 1's tap is what the line carries";
    ASSERT_EQ(got1->data.size(), got0->data.size());
    EXPECT_EQ(got1->data[0], 0) << "the key's sine starts at phase 0";
    EXPECT_NE(got1->data[1], 0) << "line 2's tap hears its key from its first sample";
    box.setTap(0, nullptr);
    EXPECT_EQ(box.tap(0), nullptr);
    EXPECT_EQ(box.tap(1), got1);
}

}  // namespace
}  // namespace qzbox
