// SPDX-License-Identifier: Apache-2.0
#pragma once
// Line noise: Gaussian (spandsp's awgn), read cyclically from a shared table
// of unit RMS so that it costs a multiply per sample. Each line starts at
// its own place in the table.
// Units: level in dBm0 (at most +3.14; below -100 none), time in samples.

#include "LineAudio.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qzbox {

class NoiseSource final {
public:
    explicit NoiseSource(std::size_t startPosition = 0);

    void setLevel(double dbm0);
    // The level set, or none.
    std::optional<double> level() const;
    bool active() const { return gain_ > 0; }

    // Adds n samples (n <= kBlock) to acc.
    void process(float* acc, int n) {
        const float* table = table_->data();
        const std::size_t size = table_->size();
        const float gain = gain_;
        std::size_t pos = pos_;
        // In runs up to the table's end, each a plain loop.
        for (int i = 0; i < n;) {
            const int run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n - i), size - pos));
            const float* from = table + pos;
            for (int k = 0; k < run; ++k) acc[i + k] += gain * from[k];
            i += run;
            pos += static_cast<std::size_t>(run);
            if (pos == size) pos = 0;
        }
        pos_ = pos;
    }

    // Moves on n samples, as process would, without making them.
    void skip(std::uint64_t n) { pos_ = static_cast<std::size_t>((pos_ + n % table_->size()) % table_->size()); }

    // For skipping time: whether the block of kBlock samples that starts
    // `blocks` blocks from here carries, as the line's only audio, an energy
    // (sum of squares of its 16-bit samples) at or above `threshold`; and
    // whether that holds for every block (1), none (0) or some (-1). The
    // first call for a level looks at every place in the table (a few ms).
    int loudness(double threshold);
    bool loudAt(std::uint64_t blocks, double threshold);

private:
    const std::vector<float>* table_;
    float gain_ = 0;
    std::optional<double> level_;
    std::size_t pos_ = 0;
    // Per table position: the block starting there is loud.
    std::vector<std::uint8_t> loud_;
    float loudGain_ = -1;
    double loudThreshold_ = -1;
    int loudAll_ = 0;
    void classify(double threshold);
};

}  // namespace qzbox
