// SPDX-License-Identifier: Apache-2.0
// What a window is shown of a line: level and spectrum every 50 ms, only
// while asked for.
#include "BoxCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qzbox {
namespace {

std::vector<BoxCore::LineAnalysis> frames(BoxCore& box, std::uint64_t& cursor) {
    std::vector<BoxCore::LineAnalysis> out;
    cursor = box.readAnalysis(cursor, out);
    return out;
}

TEST(SpectrumTap, ShowsEachToneInItsBinAtItsLevel) {
    struct Case {
        const char* name;
        const char* command;  // what line 1 carries
        std::vector<int> peakBins;
        double peakDbm0;
        double levelDbm0;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // 31.25 Hz a bin: 1000 Hz is bin 32; a "1" is 697 Hz (bin 22) and 1209 Hz (bin 39).
        {"1000 Hz at -20 dBm0", "tone", {32}, -20.0, -20.0},
        {"key 1 at -10 dBm0 a tone", "dial", {22, 39}, -10.0, -7.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCore box;
        box.setNoise(0, -200);
        std::uint64_t cursor = 0;
        box.setAnalysis(true);
        EXPECT_FALSE(box.idle());
        if (std::string(c.command) == "tone")
            box.tone(0, 1000, 1000, -20);
        else
            box.dial(0, "1", 200, 40);
        box.advance(800);  // 100 ms: two frames a line
        const auto got = frames(box, cursor);
        ASSERT_EQ(got.size(), 4u);
        const auto& f = got[2];  // line 1's second frame, all tone
        ASSERT_EQ(f.line, 0);
        EXPECT_EQ(f.at, 800u);
        ASSERT_EQ(f.binsDbm0.size(), 128u);
        EXPECT_NEAR(f.levelDbm0, c.levelDbm0, 0.3);
        for (int bin : c.peakBins) EXPECT_NEAR(f.binsDbm0[static_cast<std::size_t>(bin)], c.peakDbm0, 1.6) << bin;
        EXPECT_LT(f.binsDbm0[100], -60) << "3125 Hz holds nothing";
        EXPECT_EQ(got[3].line, 1);
        EXPECT_NEAR(got[3].levelDbm0, BoxCore::kIdleNoiseDbm0, 0.5) << "line 2 carries its noise";
    }
}

TEST(SpectrumTap, MeasuresOnlyWhileOnAndTheReaderLearnsOnlyTheNewest) {
    BoxCore box;
    std::uint64_t cursor = 0;
    EXPECT_TRUE(box.idle());
    box.advance(8000);
    EXPECT_TRUE(frames(box, cursor).empty());
    box.setAnalysis(true);
    box.advance(8000 * 5);  // 200 frames, more than are kept
    const auto kept = frames(box, cursor);
    EXPECT_EQ(kept.size(), BoxCore::kAnalysisCapacity);
    EXPECT_EQ(kept.back().at, 48000u);
    EXPECT_NEAR(kept.back().levelDbm0, BoxCore::kIdleNoiseDbm0, 0.5);
    box.setAnalysis(false);
    EXPECT_TRUE(box.idle());
    box.advance(8000);
    EXPECT_TRUE(frames(box, cursor).empty());
}

}  // namespace
}  // namespace qzbox
