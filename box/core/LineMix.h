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

// out = far + near; returns the energy of out (sum of squares).
inline double mixDown(const float* far, const float* near, std::int16_t* out, int n) {
    double energy = 0;
    for (int i = 0; i < n; ++i) {
        out[i] = toPcm(far[i] + near[i]);
        energy += double(out[i]) * out[i];
    }
    return energy;
}

}  // namespace qzbox
