// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a window shows of a line: its level and its spectrum, measured every
// kFrame samples (50 ms) while switched on, and nothing while off.
// Units: level in dBm0 over the frame (RMS); each bin is the level in dBm0
// of a sine at its centre frequency (kBinHz apart, 0 to 4000 Hz), from a
// Hann-windowed FFT of the frame's last kFft samples; floors at kFloorDbm0.

#include "LineAudio.h"

#include <array>
#include <cstdint>

namespace qzbox {

class SpectrumTap final {
public:
    static constexpr int kFrame = 400;
    static constexpr int kFft = 256;
    static constexpr int kBins = kFft / 2;
    static constexpr double kBinHz = double(kSampleRate) / kFft;
    static constexpr double kFloorDbm0 = -100;

    struct Frame {
        double levelDbm0 = kFloorDbm0;
        std::array<float, kBins> binsDbm0{};
    };

    SpectrumTap();
    void setOn(bool on);
    bool on() const { return on_; }
    // Takes n samples; true when they completed a frame, then in frame.
    bool process(const std::int16_t* samples, int n, Frame& frame);

private:
    void analyse(Frame& frame) const;

    bool on_ = false;
    std::array<float, kFft> recent_{};  // circular
    int at_ = 0;
    int filled_ = 0;
    double energy_ = 0;
    std::array<float, kFft> window_{};
};

}  // namespace qzbox
