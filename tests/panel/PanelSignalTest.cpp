// SPDX-License-Identifier: Apache-2.0
// What the panel shows of the line's audio: a key's two tones on the
// spectrogram, where line noise alone is flat.
#include "PanelFixture.h"

#include "LevelMeter.h"
#include "Spectrogram.h"

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace {

using PanelSignal = OpenBoxTest;

constexpr int kRowBin = 22;     // 697 Hz
constexpr int kColumnBin = 39;  // 1209 Hz
constexpr int kQuietBin = 100;  // 3125 Hz
constexpr int kToneBin = 48;    // 1500 Hz

int brightness(const Spectrogram& s, int bin) { return qGray(s.image().pixel(Spectrogram::columnOf(bin), s.rowOf(0))); }

TEST_F(PanelSignal, SpectrogramShowsTheTonesOfKeyOne) {
    const Spectrogram& s = *panel->column(0)->spectrogram();
    ASSERT_TRUE(waitFor([&] { return panel->column(0)->meter()->level() > -100; })) << "no levels arrive";
    EXPECT_LT(std::abs(brightness(s, kRowBin) - brightness(s, kQuietBin)), 30) << "line noise is flat";

    find<QSpinBox>(0, "toneMs")->setValue(3000);
    click(0, "key1");
    EXPECT_TRUE(waitFor([&] {
        const int quiet = brightness(s, kQuietBin);
        return brightness(s, kRowBin) > quiet + 80 && brightness(s, kColumnBin) > quiet + 80;
    })) << brightness(s, kRowBin)
        << " " << brightness(s, kColumnBin) << " " << brightness(s, kQuietBin);
    // The other line hears nothing of it.
    const Spectrogram& other = *panel->column(1)->spectrogram();
    EXPECT_LT(std::abs(brightness(other, kRowBin) - brightness(other, kQuietBin)), 30);
}

// Line 2's frames reach line 2's column, and only it: a tone at -7 dBm0 from
// line 2's far end reads -7 on its meter and shows at 1500 Hz on its
// spectrogram, while line 1 keeps its idle line noise (-55 dBm0).
TEST_F(PanelSignal, LineTwosLevelsReachLineTwosColumn) {
    const LineColumn* one = panel->column(0);
    const LineColumn* two = panel->column(1);
    ASSERT_TRUE(waitFor([&] { return one->meter()->level() > -100 && two->meter()->level() > -100; }))
        << "no levels arrive";
    find<QSpinBox>(1, "toneHz")->setValue(1500);
    find<QDoubleSpinBox>(1, "toneDbm0")->setValue(-7);
    find<QSpinBox>(1, "toneLengthMs")->setValue(60000);
    click(1, "tone");

    EXPECT_TRUE(waitFor([&] { return std::abs(two->meter()->level() + 7) <= 1; })) << two->meter()->level();
    const Spectrogram& s = *two->spectrogram();
    EXPECT_TRUE(waitFor([&] { return brightness(s, kToneBin) > brightness(s, kQuietBin) + 80; }))
        << brightness(s, kToneBin) << " " << brightness(s, kQuietBin);
    EXPECT_LT(one->meter()->level(), -45);
    const Spectrogram& other = *one->spectrogram();
    EXPECT_LT(std::abs(brightness(other, kToneBin) - brightness(other, kQuietBin)), 30);
}

}  // namespace
