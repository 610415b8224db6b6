// SPDX-License-Identifier: Apache-2.0
#pragma once
// A far-end sine of limited duration, steady or keyed on and off (busy tone).
// Units: frequency in Hz (0 .. 4000), level in dBm0 (at most +3.14), time in
// samples at 8 kHz.

#include "LineAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qzbox {

class ToneSource final {
public:
    void start(double hz, int ms, double dbm0) {
        hz_ = std::clamp(hz, 0.0, kSampleRate / 2.0);
        dbm0_ = std::min(dbm0, 3.14);
        step_ = 2.0 * M_PI * hz_ / kSampleRate;
        phase_ = 0;
        amp_ = static_cast<float>(rmsOfDbm0(dbm0_) * std::sqrt(2.0));
        left_ = ms > 0 ? static_cast<std::uint64_t>(ms) * kSamplesPerMs : 0;
        on_ = period_ = 0;
    }
    // Keyed onMs on, offMs off from now, until reset.
    void startCadence(double hz, double dbm0, int onMs, int offMs) {
        start(hz, 1, dbm0);
        left_ = UINT64_MAX;
        on_ = static_cast<std::uint64_t>(std::max(onMs, 1)) * kSamplesPerMs;
        period_ = on_ + static_cast<std::uint64_t>(std::max(offMs, 0)) * kSamplesPerMs;
        position_ = 0;
    }
    bool cadenced() const { return period_ > 0; }
    void reset() { left_ = 0; }
    bool active() const { return left_ > 0; }
    double hz() const { return hz_; }
    double dbm0() const { return dbm0_; }
    std::uint64_t samplesLeft() const { return left_; }

    // Adds up to n samples (n <= kBlock) to acc; returns how many sounded
    // (fewer than n: it ended after them).
    int process(float* acc, int n) {
        const int m = static_cast<int>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(n)));
        const float amp = amp_;
        double phase = phase_;
        for (int i = 0; i < m; ++i) {
            const bool on = period_ == 0 || position_ < on_;
            if (on) acc[i] += amp * static_cast<float>(std::sin(phase));
            phase += step_;
            if (period_ > 0 && ++position_ == period_) position_ = 0;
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
    std::uint64_t on_ = 0;
    std::uint64_t period_ = 0;  // 0: steady
    std::uint64_t position_ = 0;
};

}  // namespace qzbox
