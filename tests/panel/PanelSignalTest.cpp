// What the panel shows of the line's audio: a key's two tones on the
// spectrogram, where line noise alone is flat.
#include "PanelFixture.h"

#include "LevelMeter.h"
#include "Spectrogram.h"

#include <QSpinBox>

namespace {

using PanelSignal = OpenBoxTest;

constexpr int kRowBin = 22;     // 697 Hz
constexpr int kColumnBin = 39;  // 1209 Hz
constexpr int kQuietBin = 100;  // 3125 Hz

int brightness(const Spectrogram& s, int bin) {
    return qGray(s.image().pixel(Spectrogram::columnOf(bin), s.rowOf(0)));
}

TEST_F(PanelSignal, SpectrogramShowsTheTonesOfKeyOne) {
    const Spectrogram& s = *panel->column(0)->spectrogram();
    ASSERT_TRUE(waitFor([&] { return panel->column(0)->meter()->level() > -100; })) << "no levels arrive";
    EXPECT_LT(std::abs(brightness(s, kRowBin) - brightness(s, kQuietBin)), 30) << "line noise is flat";

    find<QSpinBox>(0, "toneMs")->setValue(3000);
    click(0, "key1");
    EXPECT_TRUE(waitFor([&] {
        const int quiet = brightness(s, kQuietBin);
        return brightness(s, kRowBin) > quiet + 80 && brightness(s, kColumnBin) > quiet + 80;
    })) << brightness(s, kRowBin) << " " << brightness(s, kColumnBin) << " " << brightness(s, kQuietBin);
    // The other line hears nothing of it.
    const Spectrogram& other = *panel->column(1)->spectrogram();
    EXPECT_LT(std::abs(brightness(other, kRowBin) - brightness(other, kQuietBin)), 30);
}

}  // namespace
