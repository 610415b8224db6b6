// SPDX-License-Identifier: Apache-2.0
#pragma once
// The mix: what the line carries, from the far end (after the line's loss,
// plus line noise) and the near end (the handset's dialling, the box's
// playback), rounded and clamped to 16 bits.

#include "LineAudio.h"

#include <algorithm>
#include <cmath>

namespace qzbox {

// far *= gain (a linear amplitude factor).
inline void applyLoss(float* far, int n, float gain) {
    if (gain != 1.0f)
        for (int i = 0; i < n; ++i) far[i] *= gain;
}

inline std::int16_t toPcm(float v) {
    return static_cast<std::int16_t>((std::lrint)(std::clamp(v, -32768.0f, 32767.0f)));
}

// out = far + near (n <= kBlock); returns the energy of out (sum of squares).
inline double mixDown(const float* far, const float* near, std::int16_t* out, int n) {
    // Squares of 16-bit samples add up exactly in 64 bits, so the sum needs
    // no chain of floating-point additions, and is the one a double gives.
    std::int64_t energy = 0;
    for (int i = 0; i < n; ++i) {
        out[i] = toPcm(far[i] + near[i]);
        energy += std::int32_t{out[i]} * out[i];
    }
    return static_cast<double>(energy);
}

}  // namespace qzbox
