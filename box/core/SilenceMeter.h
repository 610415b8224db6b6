// SPDX-License-Identifier: Apache-2.0
#pragma once
// The silence meter: a line is quiet while the energy of each 10 ms block
// (aligned on box time) stays below a threshold.
// Units: energy as the sum of squares of 16-bit samples; times in samples.

#include "LineAudio.h"

#include <cstdint>

namespace qzbox {

class SilenceMeter final {
public:
    explicit SilenceMeter(double thresholdDbm0) {
        const double rms = rmsOfDbm0(thresholdDbm0);
        threshold_ = rms * rms * kBlock;
    }
    // Energy a whole block must reach to be loud.
    double threshold() const { return threshold_; }

    void add(double energy) { energy_ += energy; }
    enum class Change { None, BecameQuiet, BecameLoud };
    // Closes the block that ends at box time `end`.
    Change endBlock(std::uint64_t end) { return endBlock(end, energy_ >= threshold_); }
    Change endBlock(std::uint64_t end, bool loud) {
        energy_ = 0;
        if (loud) {
            const bool was = quiet_;
            quiet_ = false;
            return was ? Change::BecameLoud : Change::None;
        }
        if (quiet_) return Change::None;
        quiet_ = true;
        quietSince_ = end - kBlock;
        return Change::BecameQuiet;
    }

    bool quiet() const { return quiet_; }
    // Samples the line has been quiet up to the last whole block before now.
    std::uint64_t quietFor(std::uint64_t now) const { return quiet_ ? now - now % kBlock - quietSince_ : 0; }

private:
    double threshold_ = 0;
    double energy_ = 0;
    bool quiet_ = false;
    std::uint64_t quietSince_ = 0;
};

}  // namespace qzbox
