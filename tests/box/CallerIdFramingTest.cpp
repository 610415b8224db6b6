// SPDX-License-Identifier: Apache-2.0
// Caller ID as it goes onto the line, framed as each standard has it:
// measured from the line's exact audio by a bit slicer of the test's own,
// decoded by the box's receiver and by decoders from outside the project
// (minimodem for both FSK modems, multimon-ng for V.23 and DTMF).
#include "BoxCore.h"
#include "CodePage.h"
#include "OutsideDecoders.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace qzbox {
namespace {

constexpr std::uint64_t ms(std::uint64_t m) { return m * 8; }

struct Capture {
    std::vector<std::int16_t> audio;  // from box time 0, line 0
    std::vector<LineEvent> events;
    std::vector<CallerId> received;  // by the box's own receiver

    std::uint64_t at(LineEventKind kind, std::size_t nth = 0) const {
        for (const auto& e : events)
            if (e.kind == kind && nth-- == 0) return e.at;
        return 0;
    }
};

Capture capture(const CallerId& id, CidStandard standard, int rings, Cadence cadence) {
    Capture c;
    BoxCore box;
    box.setNoise(0, -200);
    test::CaptureSink tap;
    box.setMonitor(0, &tap);
    box.armCid(0);
    EXPECT_TRUE(box.call(0, id, standard, rings, cadence));
    std::uint64_t cursor = 0;
    const std::uint64_t end =
        static_cast<std::uint64_t>(rings) * ms(static_cast<std::uint64_t>(cadence.onMs + cadence.offMs)) + ms(1000);
    while (box.now() < end) {
        box.advance(ms(100));
        cursor = box.readEvents(cursor, c.events);
        while (auto got = box.takeCid(0)) c.received.push_back(*got);
    }
    c.audio = std::move(tap.data);
    return c;
}

// The bits of an FSK signal from `start`: for each bit period, which of the
// two frequencies holds more energy (1: mark).
std::vector<int> sliceBits(const std::vector<std::int16_t>& audio, std::uint64_t start, double markHz, double spaceHz,
                           std::size_t maxBits) {
    const double perBit = 8000.0 / 1200.0;
    std::vector<int> bits;
    for (std::size_t i = 0; i < maxBits; ++i) {
        const auto a = static_cast<std::size_t>(std::lround(double(start) + perBit * double(i)));
        const auto b = static_cast<std::size_t>(std::lround(double(start) + perBit * double(i + 1)));
        if (b > audio.size()) break;
        std::complex<double> m;
        std::complex<double> s;
        double energy = 0;
        for (std::size_t k = a; k < b; ++k) {
            const double t = double(k) / 8000.0;
            m += double(audio[k]) * std::polar(1.0, -2 * M_PI * markHz * t);
            s += double(audio[k]) * std::polar(1.0, -2 * M_PI * spaceHz * t);
            energy += double(audio[k]) * audio[k];
        }
        if (energy == 0) break;  // the signal ended
        bits.push_back(std::norm(m) > std::norm(s) ? 1 : 0);
    }
    return bits;
}

struct Framing {
    std::size_t lead = 0;             // mark bits before the seizure's first 0
    std::size_t seizure = 0;          // then alternating bits, 0101...
    std::size_t marks = 0;            // then ones, up to the first start bit
    std::vector<std::uint8_t> bytes;  // then asynchronous bytes (start, 8 data, stop)
};

Framing frame(const std::vector<int>& bits) {
    Framing f;
    std::size_t i = 0;
    while (i < bits.size() && bits[i] == 1) ++i;
    f.lead = i;
    const std::size_t from = i++;
    while (i < bits.size() && bits[i] != bits[i - 1]) ++i;
    f.seizure = i - from;
    while (i < bits.size() && bits[i] == 1) {
        ++f.marks;
        ++i;
    }
    while (i + 10 <= bits.size() && bits[i] == 0 && bits[i + 9] == 1) {
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte |= static_cast<std::uint8_t>(bits[i + 1 + static_cast<std::size_t>(b)] << b);
        f.bytes.push_back(byte);
        i += 10;
        while (i < bits.size() && bits[i] == 1) ++i;
    }
    return f;
}

TEST(CallerIdFraming, SeizureMarkAndMessageTypeAsEachStandardHasThem) {
    struct Case {
        const char* name;
        CidStandard standard;
        CallerId id;
        double markHz, spaceHz;
        std::size_t seizure, marks;  // bits
        std::uint8_t type;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // GR-30-CORE: 300 seizure bits, 180 +/- 25 mark bits; SDMF 0x04 for a
        // number alone, MDMF 0x80 with a name.
        {"Bell 202, number", CidStandard::Bell202, {"03150930", "5551234", ""}, 1200, 2200, 300, 180, 0x04},
        {"Bell 202, name", CidStandard::Bell202, {"03150930", "5551234", "ALICE"}, 1200, 2200, 300, 180, 0x80},
        // ETSI EN 300 659-1: 300 seizure bits, 80 mark bits; ETSI EN 300
        // 659-3 has no 0x04: call set-up 0x80 with or without a name.
        {"V.23, number", CidStandard::V23, {"03150930", "5551234", ""}, 1300, 2100, 300, 80, 0x80},
        {"V.23, name", CidStandard::V23, {"03150930", "5551234", "ALICE"}, 1300, 2100, 300, 80, 0x80},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Capture cap = capture(c.id, c.standard, 2, {1000, 4000});
        const std::uint64_t start = cap.at(LineEventKind::CidSent);
        ASSERT_EQ(start, cap.at(LineEventKind::RingOff) + ms(500));
        const Framing f = frame(sliceBits(cap.audio, start, c.markHz, c.spaceHz, 2000));
        EXPECT_LE(f.lead, 1U) << "spandsp's modem opens on one mark bit";
        EXPECT_EQ(f.seizure, c.seizure);
        EXPECT_EQ(f.marks, c.marks);
        ASSERT_GE(f.bytes.size(), 2U);
        EXPECT_EQ(f.bytes[0], c.type);
        EXPECT_EQ(f.bytes[1] + 3U, f.bytes.size()) << "type, length, body, checksum";
        std::uint8_t sum = 0;
        for (auto b : f.bytes) sum = static_cast<std::uint8_t>(sum + b);
        EXPECT_EQ(sum, 0) << "the checksum makes the bytes sum to 0 mod 256";
        ASSERT_EQ(cap.received.size(), 1U) << "the box's own receiver";
        EXPECT_EQ(cap.received[0].number, "5551234");
        EXPECT_EQ(cap.received[0].name, c.id.name);
        EXPECT_EQ(cap.received[0].time, "03-15 09:30");
    }
}

TEST(CallerIdFraming, OutsideDecodersReadWhatTheBoxSends) {
    if (!test::onPath("minimodem") || !test::onPath("multimon-ng"))
        GTEST_SKIP() << "minimodem and multimon-ng are not installed (scripts/setup.sh installs them)";
    {
        SCOPED_TRACE("Bell 202: minimodem");
        const Capture cap = capture({"03150930", "5551234", "ALICE"}, CidStandard::Bell202, 2, {1000, 4000});
        const std::string wav = test::writeWav(cap.audio, "bell");
        const std::string got = test::run({"minimodem", "--rx", "--quiet", "--file", wav, "1200"});
        EXPECT_NE(got.find("03150930"), std::string::npos) << got;
        EXPECT_NE(got.find("5551234"), std::string::npos) << got;
        EXPECT_NE(got.find("ALICE"), std::string::npos) << got;
        ::unlink(wav.c_str());
    }
    {
        SCOPED_TRACE("V.23: minimodem and multimon-ng");
        const Capture cap = capture({"03150930", "5551234", ""}, CidStandard::V23, 2, {1000, 4000});
        const std::string wav = test::writeWav(cap.audio, "v23");
        const std::string mm =
            test::run({"minimodem", "--rx", "--quiet", "--file", wav, "--mark", "1300", "--space", "2100", "1200"});
        EXPECT_NE(mm.find("5551234"), std::string::npos) << mm;
        const std::string mon = test::run({"multimon-ng", "-q", "-c", "-a", "CLIPFSK", "-t", "wav", wav});
        EXPECT_NE(mon.find("5551234"), std::string::npos) << mon;
        EXPECT_EQ(mon.find("unknown"), std::string::npos) << mon;
        ::unlink(wav.c_str());
    }
    {
        SCOPED_TRACE("DTMF: multimon-ng");
        const Capture cap = capture({"", "5551234", ""}, CidStandard::Dtmf, 1, {1000, 4000});
        const std::string wav = test::writeWav(cap.audio, "dtmf");
        const std::string mon = test::run({"multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "wav", wav});
        std::string keys;
        for (std::size_t p = mon.find("DTMF: "); p != std::string::npos; p = mon.find("DTMF: ", p + 1))
            keys.push_back(mon[p + 6]);
        EXPECT_EQ(keys, "A5551234C") << mon;
        ::unlink(wav.c_str());
    }
}

TEST(CallerIdFraming, DtmfCallerIdEndsInsideTheWindowBeforeTheFirstRing) {
    // ETSI EN 300 659-1: the first ring comes 200 to 500 ms after the data;
    // the box rings 350 ms after the last tone ends.
    for (const char* number : {"5551234", "P", ""}) {
        SCOPED_TRACE(number);
        const Capture cap = capture({"", number, ""}, CidStandard::Dtmf, 1, {1000, 4000});
        const std::uint64_t ring = cap.at(LineEventKind::RingOn);
        ASSERT_GT(ring, 0U);
        std::uint64_t lastSound = 0;
        for (std::uint64_t i = 0; i < ring && i < cap.audio.size(); ++i)
            if (cap.audio[i] != 0) lastSound = i + 1;
        const std::uint64_t gap = ring - lastSound;
        EXPECT_EQ(gap, ms(350));
        EXPECT_GE(gap, ms(200));
        EXPECT_LE(gap, ms(500));
        ASSERT_EQ(cap.received.size(), 1U);
    }
}

}  // namespace
}  // namespace qzbox
