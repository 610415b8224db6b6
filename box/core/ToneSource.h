#pragma once
// A far-end sine of limited duration.
// Units: frequency in Hz (0 .. 4000), level in dBm0 (at most +3.14), time in
// samples at 8 kHz.

#include "LineAudio.h"

#include <algorithm>
#include <cmath>

namespace qzbox {

class ToneSource final {
public:
    void start(double hz, int ms, double dbm0)
    {
        hz_ = std::clamp(hz, 0.0, kSampleRate / 2.0);
        dbm0_ = std::min(dbm0, 3.14);
        step_ = 2.0 * M_PI * hz_ / kSampleRate;
        phase_ = 0;
        amp_ = static_cast<float>(rmsOfDbm0(dbm0_) * std::sqrt(2.0));
        left_ = ms > 0 ? static_cast<std::uint64_t>(ms) * kSamplesPerMs : 0;
    }
    void reset() { left_ = 0; }
    bool active() const { return left_ > 0; }
    double hz() const { return hz_; }
    double dbm0() const { return dbm0_; }
    std::uint64_t samplesLeft() const { return left_; }

    // Adds up to n samples (n <= kBlock) to acc; returns how many sounded
    // (fewer than n: it ended after them).
    int process(float* acc, int n)
    {
        const int m = static_cast<int>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(n)));
        const float amp = amp_;
        double phase = phase_;
        for (int i = 0; i < m; ++i) {
            acc[i] += amp * static_cast<float>(std::sin(phase));
            phase += step_;
        }
        phase_ = std::fmod(phase, 2.0 * M_PI);
        left_ -= static_cast<std::uint64_t>(m);
        return m;
    }

private:
    double hz_ = 0;
    double dbm0_ = 0;
    double step_ = 0;
    double phase_ = 0;
    float amp_ = 0;
    std::uint64_t left_ = 0;
};

}  // namespace qzbox
