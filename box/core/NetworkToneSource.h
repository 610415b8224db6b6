// SPDX-License-Identifier: Apache-2.0
#pragma once
// A tone the network plays (dial tone, ringback, busy, congestion): one or
// two sines on a cadence of up to two on/off pairs, from its start until
// stopped. Units: time in samples at 8 kHz.

#include "LineAudio.h"
#include "LineProfile.h"

#include <cmath>
#include <cstdint>

namespace qzbox {

class NetworkToneSource final {
public:
    void start(NetworkTone kind, const TonePlan& plan) {
        kind_ = kind;
        // Two tones share the level: each 3 dB below the whole.
        const double each = plan.hz2 > 0 ? plan.dbm0 - 10 * std::log10(2.0) : plan.dbm0;
        amp_ = rmsOfDbm0(each) * std::sqrt(2.0);
        step1_ = 2.0 * M_PI * plan.hz1 / kSampleRate;
        step2_ = plan.hz2 > 0 ? 2.0 * M_PI * plan.hz2 / kSampleRate : 0;
        two_ = plan.hz2 > 0;
        phase1_ = phase2_ = 0;
        period_ = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            edge_[i] = period_ + static_cast<std::uint64_t>(std::max(plan.cadenceMs[i], 0)) * kSamplesPerMs;
            period_ = edge_[i];
        }
        position_ = 0;
        continuous_ = period_ == 0;
    }
    void stop() { kind_ = NetworkTone::None; }
    bool active() const { return kind_ != NetworkTone::None; }
    NetworkTone kind() const { return kind_; }

    // Adds n samples (n <= kBlock) to acc, from sample `from` of the block.
    void process(float* acc, int from, int n) {
        for (int i = from; i < n; ++i) {
            const bool on = continuous_ || position_ < edge_[0] || (position_ >= edge_[1] && position_ < edge_[2]);
            if (on) {
                double v = std::sin(phase1_);
                if (two_) v += std::sin(phase2_);
                acc[i] += static_cast<float>(amp_ * v);
            }
            phase1_ = std::fmod(phase1_ + step1_, 2.0 * M_PI);
            phase2_ = std::fmod(phase2_ + step2_, 2.0 * M_PI);
            if (!continuous_ && ++position_ == period_) position_ = 0;
        }
    }

private:
    NetworkTone kind_ = NetworkTone::None;
    double amp_ = 0;
    double step1_ = 0;
    double step2_ = 0;
    bool two_ = false;
    double phase1_ = 0;
    double phase2_ = 0;
    std::uint64_t edge_[4] = {};  // ends of on, off, on, off within a cycle
    std::uint64_t period_ = 0;
    std::uint64_t position_ = 0;
    bool continuous_ = true;
};

}  // namespace qzbox
