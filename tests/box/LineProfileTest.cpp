// SPDX-License-Identifier: Apache-2.0
// Each country's line end to end: its ring cadence, its caller ID where
// its standard puts it (decoded by the box and by an outside decoder), and
// its network tones, whose frequencies (Goertzel) and cadences (to within a
// sample or two of each edge) are measured from the line's exact audio.
#include "BoxCore.h"
#include "LineProfile.h"
#include "OutsideDecoders.h"
#include "ProtocolValues.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace qzbox {
namespace {

constexpr std::uint64_t ms(std::uint64_t m) { return m * 8; }

struct Tone {
    double hz1, hz2;           // hz2 0: one frequency
    std::vector<int> cadence;  // on, off[, on, off] ms; empty: continuous
};

struct Profile {
    const char* name;
    std::vector<int> ring;  // on, off[, on, off] ms
    CidStandard cid;
    bool beforeFirstRing;
    Tone dial, ringback, busy, congestion;
};

// ITU-T E.180's tones of each network; the ring as the network rings.
// clang-format off
const std::vector<Profile> kProfiles = {
    {"cn", {1000, 4000}, CidStandard::Bell202, false,
     {450, 0, {}}, {450, 0, {1000, 4000}}, {450, 0, {350, 350}}, {450, 0, {700, 700}}},
    {"us", {2000, 4000}, CidStandard::Bell202, false,
     {350, 440, {}}, {440, 480, {2000, 4000}}, {480, 620, {500, 500}}, {480, 620, {250, 250}}},
    {"uk", {400, 200, 400, 2000}, CidStandard::V23, true,
     {350, 440, {}}, {400, 450, {400, 200, 400, 2000}}, {400, 0, {375, 375}}, {400, 0, {400, 350, 225, 525}}},
    {"de", {1000, 4000}, CidStandard::V23, false,
     {425, 0, {}}, {425, 0, {1000, 4000}}, {425, 0, {480, 480}}, {425, 0, {240, 240}}},
    {"nl", {1000, 4000}, CidStandard::Dtmf, true,
     {425, 0, {}}, {425, 0, {1000, 4000}}, {425, 0, {500, 500}}, {425, 0, {250, 250}}},
};
// clang-format on

// Share of a stretch's power at one frequency (1: all of it).
double powerShare(const std::vector<std::int16_t>& a, std::size_t from, std::size_t n, double hz) {
    std::complex<double> x;
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double v = a[from + k];
        x += v * std::polar(1.0, -2 * M_PI * hz * double(k) / 8000.0);
        total += v * v;
    }
    return total == 0 ? 0 : 2 * std::norm(x) / (double(n) * total);
}

// Lengths of the sounding and silent stretches, in samples, from the first
// sound (a silence is 8 or more zero samples).
std::vector<std::size_t> runs(const std::vector<std::int16_t>& a) {
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < a.size() && a[i] == 0) ++i;
    bool on = true;
    std::size_t start = i;
    while (i < a.size()) {
        std::size_t zeros = 0;
        while (i + zeros < a.size() && a[i + zeros] == 0) ++zeros;
        if (on && zeros >= 8) {
            out.push_back(i - start);
            start = i;
            on = false;
        } else if (!on && zeros == 0) {
            out.push_back(i - start);
            start = i;
            on = true;
        }
        i += std::max<std::size_t>(zeros, 1);
    }
    if (on && a.size() > start) out.push_back(a.size() - start);  // the last, cut short
    return out;
}

std::vector<std::int16_t> networkTone(const char* profile, NetworkTone which, int lengthMs) {
    BoxCore box;
    box.setNoise(0, -200);
    EXPECT_TRUE(box.setProfile(0, profile));
    test::CaptureSink tap;
    box.setMonitor(0, &tap);
    box.setOffHook(0, true);
    box.playNetworkTone(0, which);
    box.advance(ms(static_cast<std::uint64_t>(lengthMs)));
    return tap.data;
}

void expectTone(const std::vector<std::int16_t>& audio, const Tone& t) {
    const auto r = runs(audio);
    ASSERT_FALSE(r.empty());
    // Frequencies, over the first sounding stretch (or a second of a
    // continuous tone): the pinned ones carry the power, 25 Hz off does not.
    const std::size_t n = t.cadence.empty() ? ms(1000) : r[0];
    const double share1 = powerShare(audio, 0, n, t.hz1);
    if (t.hz2 == 0) {
        EXPECT_GT(share1, 0.95) << t.hz1;
    } else {
        const double share2 = powerShare(audio, 0, n, t.hz2);
        EXPECT_GT(share1, 0.45) << t.hz1;
        EXPECT_GT(share2, 0.45) << t.hz2;
        EXPECT_GT(share1 + share2, 0.95);
    }
    EXPECT_LT(powerShare(audio, 0, n, t.hz1 + 25), 0.1);
    EXPECT_LT(powerShare(audio, 0, n, t.hz1 - 25), 0.1);
    if (t.cadence.empty()) {
        EXPECT_EQ(r.size(), 1U) << "continuous";
        return;
    }
    // Two whole cycles: each stretch within 2 samples (a sine may round to
    // 0 at an edge) of the pinned length.
    ASSERT_GE(r.size(), 2 * t.cadence.size());
    for (std::size_t i = 0; i < 2 * t.cadence.size() - 1; ++i) {
        const auto want = ms(static_cast<std::uint64_t>(t.cadence[i % t.cadence.size()]));
        EXPECT_NEAR(double(r[i]), double(want), 2.0) << "stretch " << i;
    }
}

// The protocol's names (what qzline checks and the panel lists) are the
// box's profiles, the default first, and no other.
TEST(LineProfile, TheProtocolNamesEveryProfileAndNoOther) {
    const auto& names = protocol::lineProfileNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), defaultLineProfile().name);
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        EXPECT_NE(findLineProfile(names[i]), nullptr) << names[i];
    }
    EXPECT_EQ(listed, lineProfileNames());
}

TEST(LineProfile, EveryNetworkToneAtItsFrequenciesAndCadence) {
    for (const auto& p : kProfiles) {
        const struct {
            NetworkTone which;
            const Tone* tone;
        } tones[] = {{NetworkTone::Dial, &p.dial},
                     {NetworkTone::Ringback, &p.ringback},
                     {NetworkTone::Busy, &p.busy},
                     {NetworkTone::Congestion, &p.congestion}};
        for (const auto& t : tones) {
            SCOPED_TRACE(std::string(p.name) + " " + networkToneName(t.which));
            int cycle = 0;
            for (int v : t.tone->cadence) cycle += v;
            expectTone(networkTone(p.name, t.which, std::max(2 * cycle + 100, 1500)), *t.tone);
        }
    }
}

TEST(LineProfile, EachRingsItsCadenceWithCallerIdWhereItsStandardPutsIt) {
    const bool outside = test::onPath("minimodem") && test::onPath("multimon-ng");
    for (const auto& p : kProfiles) {
        SCOPED_TRACE(p.name);
        BoxCore box;
        box.setNoise(0, -200);
        ASSERT_TRUE(box.setProfile(0, p.name));
        EXPECT_EQ(box.state(0).profile, p.name);
        test::CaptureSink tap;
        box.setMonitor(0, &tap);
        box.armCid(0);
        const Cadence c = box.lineProfile(0).ring;
        ASSERT_TRUE(box.call(0, {"12241830", "5551234", p.cid == CidStandard::Dtmf ? "" : "ALICE"},
                             box.lineProfile(0).cid, 2, c));
        std::vector<LineEvent> events;
        std::uint64_t cursor = 0;
        std::vector<CallerId> got;
        while (box.now() < ms(16000)) {
            box.advance(ms(50) + 3);
            cursor = box.readEvents(cursor, events);
            while (auto id = box.takeCid(0)) got.push_back(*id);
        }
        std::vector<std::uint64_t> on;
        std::vector<std::uint64_t> off;
        std::uint64_t sent = 0;
        std::uint64_t done = 0;
        for (const auto& e : events) {
            if (e.kind == LineEventKind::RingOn) on.push_back(e.at);
            if (e.kind == LineEventKind::RingOff) off.push_back(e.at);
            if (e.kind == LineEventKind::CidSent) sent = e.at;
            if (e.kind == LineEventKind::CidDone) done = e.at;
        }
        // The rings of two cycles, each edge where the cadence puts it.
        const std::size_t perCycle = p.ring.size() / 2;
        ASSERT_EQ(on.size(), 2 * perCycle);
        ASSERT_EQ(off.size(), 2 * perCycle);
        std::uint64_t t = on[0];
        for (std::size_t i = 0; i < on.size(); ++i) {
            EXPECT_EQ(on[i], t) << "ring " << i;
            t += ms(static_cast<std::uint64_t>(p.ring[(2 * i) % p.ring.size()]));
            EXPECT_EQ(off[i], t) << "ring " << i;
            t += ms(static_cast<std::uint64_t>(p.ring[(2 * i + 1) % p.ring.size()]));
        }
        if (p.beforeFirstRing) {
            EXPECT_EQ(sent, 0U) << "at once";
            EXPECT_LT(done, on[0]);
        } else {
            EXPECT_EQ(sent, off[0] + ms(500));
            EXPECT_LT(done, on[1]);
        }
        ASSERT_EQ(got.size(), 1U) << "the box's own receiver";
        EXPECT_EQ(got[0].number, "5551234");
        if (!outside) continue;
        const std::string wav = test::writeWav(tap.data, p.name);
        std::string decoded;
        if (p.cid == CidStandard::Bell202)
            decoded = test::run({"minimodem", "--rx", "--quiet", "--file", wav, "1200"});
        else if (p.cid == CidStandard::V23)
            decoded = test::run({"multimon-ng", "-q", "-c", "-a", "CLIPFSK", "-t", "wav", wav});
        else
            for (const std::string& line : {test::run({"multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "wav", wav})})
                for (std::size_t k = line.find("DTMF: "); k != std::string::npos; k = line.find("DTMF: ", k + 1))
                    decoded.push_back(line[k + 6]);
        EXPECT_NE(decoded.find("5551234"), std::string::npos) << decoded;
        ::unlink(wav.c_str());
    }
}

TEST(LineProfile, TheUkAlertingSignalComesBeforeItsCallerId) {
    // ETSI EN 300 659-1: 2130 and 2750 Hz, then a pause, then the FSK.
    BoxCore box;
    box.setNoise(0, -200);
    ASSERT_TRUE(box.setProfile(0, "uk"));
    test::CaptureSink tap;
    box.setMonitor(0, &tap);
    ASSERT_TRUE(box.call(0, {"", "5551234", ""}, CidStandard::V23, 1, box.lineProfile(0).ring));
    box.advance(ms(1000));
    const auto r = runs(tap.data);
    ASSERT_GE(r.size(), 3U);
    EXPECT_NEAR(double(r[0]), double(ms(100)), 2.0) << "the alerting signal";
    EXPECT_NEAR(double(r[1]), double(ms(100)), 2.0) << "the pause after it";
    EXPECT_GT(powerShare(tap.data, 0, ms(100), 2130), 0.45);
    EXPECT_GT(powerShare(tap.data, 0, ms(100), 2750), 0.45);
}

TEST(LineProfile, AScriptedLineHearsTheNetworkOnlyOnceItsProfileIsChosen) {
    struct Case {
        const char* name;
        const char* profile;  // null: none chosen
        bool ringFirst;       // the handset answers a ringing line
        bool dialTone;
        double dialHz;
    };
    // clang-format off
    const Case cases[] = {
        {"no profile: silent as it always was", nullptr, false, false, 0},
        {"cn chosen: dial tone until the first key", "cn", false, true, 450},
        {"us chosen: dial tone", "us", false, true, 350},
        {"answering a ring: no dial tone", "de", true, false, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCore box;
        box.setNoise(0, -200);
        if (c.profile != nullptr)
            ASSERT_TRUE(box.setProfile(0, c.profile));
        else
            EXPECT_EQ(box.state(0).profile, "cn");
        if (c.ringFirst) {
            box.ring(0, 0, box.lineProfile(0).ring);
            box.advance(ms(300) + 1);
        }
        test::CaptureSink tap;
        box.setMonitor(0, &tap);
        const std::uint64_t lifted = box.now();
        box.setOffHook(0, true);
        EXPECT_EQ(box.state(0).farEnd.networkTone, c.dialTone ? "dial" : "");
        box.advance(ms(500) + 5);
        const std::uint64_t keyAt = box.now();
        box.dial(0, "5", 80, 80);
        EXPECT_EQ(box.state(0).farEnd.networkTone, "");
        box.advance(ms(300));
        if (c.dialTone) {
            // Dial tone from the lifting's sample (a sine from phase 0) to the key's.
            const std::vector<std::int16_t> before(tap.data.begin(),
                                                   tap.data.begin() + static_cast<std::ptrdiff_t>(keyAt - lifted));
            const auto r = runs(before);
            ASSERT_EQ(r.size(), 1U);
            EXPECT_GE(r[0] + 1, before.size());
            EXPECT_GT(powerShare(before, 0, before.size(), c.dialHz), 0.45);
        } else {
            // Only the key sounds, from its own sample.
            std::size_t first = 0;
            while (tap.data[first] == 0) ++first;
            EXPECT_EQ(first, keyAt - lifted + 1);
        }
    }
    // With a profile chosen the far end hanging up gives that profile's busy.
    BoxCore box;
    box.setNoise(0, -200);
    ASSERT_TRUE(box.setProfile(0, "uk"));
    box.setOffHook(0, true);
    box.dial(0, "1");
    box.advance(ms(500));
    test::CaptureSink tap;
    box.setMonitor(0, &tap);
    box.farEndHangUp(0);
    EXPECT_TRUE(box.state(0).farEnd.busy);
    EXPECT_EQ(box.state(0).farEnd.networkTone, "busy");
    box.advance(ms(1600));
    expectTone(tap.data, {400, 0, {375, 375}});
    EXPECT_FALSE(box.setProfile(0, "xx"));
    EXPECT_EQ(box.state(0).profile, "uk");

    // Dialling straight from on hook: the first key starts with the lifting,
    // and no dial tone comes and goes between them.
    BoxCore direct;
    ASSERT_TRUE(direct.setProfile(1, "de"));
    ASSERT_TRUE(direct.dial(1, "12"));
    direct.advance(ms(400));
    std::vector<LineEvent> events;
    direct.readEvents(0, events);
    for (const auto& e : events) EXPECT_NE(e.kind, LineEventKind::ToneEnded) << e.detail;
    EXPECT_EQ(direct.state(1).farEnd.networkTone, "");
}

}  // namespace
}  // namespace qzbox
