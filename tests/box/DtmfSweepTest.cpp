// SPDX-License-Identifier: Apache-2.0
// Keys against the ITU-T Q.24 receiver limits, made by SoX rather than by
// anything in this project, each burst fed at several block alignments.
#include "BoxCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qzbox {
namespace {

// Tone pairs from SoX, one burst per pair, levels in dBm0 per tone (a 0 dBm0
// sine peaks 3.14 dB below full scale).
struct Pair {
    double f1, dbm1, f2, dbm2;
};

// One SoX run makes all the bursts: each pair becomes an effects chain and " :" starts the next
// chain, so the output is the bursts end to end with no gap and burst k begins at k times the
// burst length. A failed popen gives an empty vector, which the caller notices by the sample
// count.
std::vector<std::int16_t> soxBursts(const std::vector<Pair>& pairs, double ms) {
    // Peak amplitude relative to full scale: -10 dBm0 gives 10^(-13.14 / 20), about 0.22.
    const auto gain = [](double dbm0) { return std::pow(10.0, (dbm0 - 3.14) / 20.0); };
    // -D turns dither off, so no noise is added to the tones. The null input has two channels so
    // that synth puts one sine in each, which remix then scales and adds into one.
    std::string cmd = "sox -D -r 8000 -c 2 -n -c 1 -b 16 -e signed-integer -t raw -";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        char chain[256];
        std::snprintf(chain, sizeof chain, "%s synth %.4f sine %.4f sine %.4f remix 1v%.8f,2v%.8f", i == 0 ? "" : " :",
                      ms / 1000.0, pairs[i].f1, pairs[i].f2, gain(pairs[i].dbm1), gain(pairs[i].dbm2));
        cmd += chain;
    }
    cmd += " 2>/dev/null";
    std::vector<std::int16_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::int16_t buf[512];
    for (std::size_t got; (got = std::fread(buf, sizeof buf[0], 512, p)) > 0;) out.insert(out.end(), buf, buf + got);
    ::pclose(p);
    return out;
}

struct SweepRow {
    const char* name;
    // Applied as a factor of 1 + deviation: +0.015 moves 697 Hz to 707.455 Hz.
    double lowDeviation;  // relative frequency error
    double highDeviation;
    double lowDbm0;
    double highDbm0;
    double toneMs;
    // True: each key must be accepted at each offset. False: none may be, not even as the right
    // key.
    bool operate;
};

TEST(DtmfSweep, Q24RowsAtEveryBlockAlignment) {
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // Twist is high minus low. -55 dBm0 per tone lies far below both the
    // receiver's threshold and the reception levels Q.24 asks to operate.
    // clang-format off
    const std::vector<SweepRow> rows = {
        {"nominal", 0, 0, -10, -10, 40, true},
        {"both +1.5 %", +0.015, +0.015, -10, -10, 40, true},
        {"both -1.5 %", -0.015, -0.015, -10, -10, 40, true},
        {"low +1.5 %", +0.015, 0, -10, -10, 40, true},
        {"low -1.5 %", -0.015, 0, -10, -10, 40, true},
        {"high +1.5 %", 0, +0.015, -10, -10, 40, true},
        {"high -1.5 %", 0, -0.015, -10, -10, 40, true},
        {"both +3.5 %", +0.035, +0.035, -10, -10, 40, false},
        {"both -3.5 %", -0.035, -0.035, -10, -10, 40, false},
        {"low +3.5 %", +0.035, 0, -10, -10, 40, false},
        {"low -3.5 %", -0.035, 0, -10, -10, 40, false},
        {"high +3.5 %", 0, +0.035, -10, -10, 40, false},
        {"high -3.5 %", 0, -0.035, -10, -10, 40, false},
        {"twist -7 dB", 0, 0, -6, -13, 40, true},
        {"twist -8 dB", 0, 0, -6, -14, 40, true},
        {"twist +4 dB", 0, 0, -14, -10, 40, true},
        {"twist -10 dB", 0, 0, -6, -16, 40, true},
        {"twist +6 dB", 0, 0, -16, -10, 40, true},
        {"-25 dBm0 per tone", 0, 0, -25, -25, 40, true},
        {"-55 dBm0 per tone", 0, 0, -55, -55, 40, false},
        {"40 ms", 0, 0, -10, -10, 40, true},
        {"23 ms", 0, 0, -10, -10, 23, false},
    };
    // clang-format on
    const std::string keys = "0123456789*#ABCD";
    // In samples, added to 800 samples of leading silence, so a burst meets the receiver's blocks
    // at four different phases. 16 keys at 4 offsets give the 64 trials of a row.
    const int offsets[] = {0, 13, 26, 39};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int accepted = 0;
        int wrong = 0;
        std::vector<Pair> pairs;
        for (char key : keys) {
            double low = 0;
            double high = 0;
            test::dtmfFrequencies(key, low, high);
            pairs.push_back({low * (1 + row.lowDeviation), row.lowDbm0, high * (1 + row.highDeviation), row.highDbm0});
        }
        const auto bursts = soxBursts(pairs, row.toneMs);
        const auto length = static_cast<std::size_t>(std::lround(row.toneMs * 8));
        // 40 ms is 320 samples, so 16 keys need 5120. Stopping here on a short or empty SoX output
        // keeps the iterators below inside the vector.
        ASSERT_EQ(bursts.size(), length * keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const auto burst = bursts.begin() + static_cast<std::ptrdiff_t>(k * length);
            for (int offset : offsets) {
                std::vector<std::int16_t> audio(static_cast<std::size_t>(800 + offset), 0);
                audio.insert(audio.end(), burst, burst + static_cast<std::ptrdiff_t>(length));
                test::appendSilence(audio, 200);
                // A new box for each trial, so no receiver state or queued key carries over from
                // the burst before.
                BoxCore box;
                box.armDtmf(0);
                box.setFarEnd(0, test::play(std::move(audio)));
                const auto got = test::pollKeys(box, 0, 500);
                // Keys are reported as their index in the keys string. The result must be that one
                // key alone: a key reported twice counts as wrong, while a missed burst counts as
                // neither and shows up in the accepted total.
                if (got == std::vector<int>{static_cast<int>(k)})
                    ++accepted;
                else if (!got.empty())
                    ++wrong;
            }
        }
        EXPECT_EQ(accepted, row.operate ? 64 : 0) << "keys accepted of 64";
        EXPECT_EQ(wrong, 0) << "bursts giving a wrong or repeated key";
    }
}

}  // namespace
}  // namespace qzbox
