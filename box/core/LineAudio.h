// SPDX-License-Identifier: Apache-2.0
#pragma once
// What every part of a line shares: the block it works in and the level scale.
// 0 dBm0 is a sine peaking 3.14 dB below full scale (Ports.h).

#include "Ports.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace qzbox {

// The line is built and measured in blocks of at most this many samples
// (10 ms), aligned on box time.
inline constexpr int kBlock = kSampleRate / 100;
inline constexpr std::uint64_t kSamplesPerMs = kSampleRate / 1000;

using MixBlock = std::array<float, kBlock>;  // linear, 16-bit scale
using PcmBlock = std::array<std::int16_t, kBlock>;

// RMS, in 16-bit linear units, of a signal at `dbm0`.
inline double rmsOfDbm0(double dbm0) {
    static const double zero = 32768.0 * std::pow(10.0, -3.14 / 20.0) / std::sqrt(2.0);
    return zero * std::pow(10.0, dbm0 / 20.0);
}

}  // namespace qzbox
