// SPDX-License-Identifier: Apache-2.0
#pragma once
// Audio with the level and spread of speech, for recordings that cost what
// real ones cost to encode: two tones and noise.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qzbox::media::bench {

inline std::vector<std::int16_t> speechLike(std::size_t n) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        s[i] = static_cast<std::int16_t>(std::lrint(5000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                                    3000.0 * std::sin(2 * M_PI * 1230.0 * t) + noise(random)));
    }
    return s;
}

}  // namespace qzbox::media::bench
