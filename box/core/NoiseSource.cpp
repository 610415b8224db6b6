// SPDX-License-Identifier: Apache-2.0
#include "NoiseSource.h"

#include <spandsp.h>
#undef min
#undef max

#include <algorithm>
#include <cmath>

namespace qzbox {

namespace {

// Makes line noise by scaling one table, built on first use and shared by all sources, from a
// position each source keeps for itself. It also tells in advance which blocks will reach an
// energy threshold: classify marks every table position once for a gain and threshold, and
// loudness and loudAt answer from those marks.
const std::vector<float>& noiseTable() {
    static const std::vector<float> table = [] {
        // 24007 shares no factor with the 80-sample block, so successive blocks start at every
        // position before one repeats.
        constexpr std::size_t kLength = 3 * kSampleRate + 7;
        awgn_state_t* gen = awgn_init_dbm0(nullptr, 1234567, -10.0f);
        std::vector<float> t(kLength);
        double power = 0;
        for (auto& v : t) {
            v = awgn(gen);
            power += double(v) * v;
        }
        awgn_free(gen);
        // Dividing by the measured RMS makes gain_ alone set the level, whatever level the
        // generator ran at.
        const auto scale = static_cast<float>(1.0 / std::sqrt(power / kLength));
        for (auto& v : t) v *= scale;
        return t;
    }();
    return table;
}

}  // namespace

NoiseSource::NoiseSource(std::size_t startPosition) : table_(&noiseTable()) { pos_ = startPosition % table_->size(); }

void NoiseSource::setLevel(double dbm0) {
    if (dbm0 < -100) {
        gain_ = 0.0f;
        level_.reset();
        return;
    }
    level_ = std::min(dbm0, 3.14);
    gain_ = static_cast<float>(rmsOfDbm0(*level_));
}

std::optional<double> NoiseSource::level() const { return level_; }

void NoiseSource::classify(double threshold) {
    // Both callers return early on zero gain, so the initial -1 never matches and the first call
    // computes.
    if (gain_ == loudGain_ && threshold == loudThreshold_) return;
    const std::vector<float>& t = *table_;
    const std::size_t size = t.size();
    // Square of each sample as the mix rounds it: exactly what a line of
    // noise alone carries.
    std::vector<double> sq(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Must clamp and round just as toPcm does, or the marks would differ from the mixed audio.
        const float v = std::clamp(0.0f + gain_ * t[i], -32768.0f, 32767.0f);
        const double s = static_cast<double>(static_cast<std::int16_t>((std::lrint)(v)));
        sq[i] = s * s;
    }
    loud_.assign(size, 0);
    double energy = 0;  // integers: exact in any order
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBlock); ++i) energy += sq[i % size];
    std::size_t louds = 0;
    for (std::size_t p = 0; p < size; ++p) {
        loud_[p] = energy >= threshold ? 1 : 0;
        louds += loud_[p];
        // Slides the block on by one sample, so each position costs one addition and one
        // subtraction instead of 80 squares.
        energy += sq[(p + kBlock) % size] - sq[p];
    }
    loudAll_ = louds == size ? 1 : louds == 0 ? 0 : -1;
    loudGain_ = gain_;
    loudThreshold_ = threshold;
}

int NoiseSource::loudness(double threshold) {
    if (gain_ <= 0) return 0;
    classify(threshold);
    return loudAll_;
}

bool NoiseSource::loudAt(std::uint64_t blocks, double threshold) {
    if (gain_ <= 0) return false;
    classify(threshold);
    const std::uint64_t size = table_->size();
    // Reducing blocks first keeps the product from overflowing; from position 24000, one block on
    // is 24080 % 24007 = 73.
    return loud_[static_cast<std::size_t>((pos_ + (blocks % size) * kBlock) % size)] != 0;
}

}  // namespace qzbox
