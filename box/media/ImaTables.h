// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the IMA ADPCM decoder's paths share: the tables, the scalar loop that
// finishes what a vector path leaves over, and the vector paths themselves.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qzbox::media::ima {

inline constexpr int kStepCount = 89;

inline constexpr std::array<int, kStepCount> kStepSize = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::array<int, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int clampIndex(int i) { return i < 0 ? 0 : i >= kStepCount ? kStepCount - 1 : i; }

constexpr std::int32_t nibbleDiff(int step, unsigned n) {
    int d = step >> 3;
    if (n & 1) d += step >> 2;
    if (n & 2) d += step >> 1;
    if (n & 4) d += step;
    return (n & 8) ? -d : d;
}

// For every step index and byte: the differences its two nibbles add, in
// turn, and where the step index ends up. One look-up per byte keeps the
// chain of dependent loads short, which is what bounds the scalar speed.
struct ByteStep {
    std::int32_t first;
    std::int32_t second;
    std::uint32_t next;  // the next step index times 256: the row of the next byte
};

// kStepCount * 256 entries, built on first use.
const ByteStep* byteSteps();

// The same rows for the vector path, 32 bits an entry: the sizes of the two
// differences, first in the low half; their signs are the nibbles' top bits.
const std::uint32_t* byteMagnitudes();

// The same rows for the SSE2 path: each difference split into halves that
// fit 16 bits (d >> 1 and the rest), so that two saturating additions clamp
// as one wide one, and the next row apart; one 8-byte load a byte.
struct ByteHalves {
    std::int16_t half[4];  // first >> 1, the rest of first, second >> 1, the rest of second
};
const ByteHalves* byteHalves();
const std::uint16_t* byteNextRows();

inline std::int32_t clampSample(std::int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Decodes n bytes of a block's body from the given predictor and row
// (step index times 256) into out, two samples a byte.
inline void decodeBytes(const std::uint8_t* in, std::size_t n, std::int32_t predictor, std::uint32_t row,
                        std::int16_t* out) {
    const ByteStep* steps = byteSteps();
    for (std::size_t i = 0; i < n; ++i) {
        const ByteStep& s = steps[row + in[i]];
        predictor = clampSample(predictor + s.first);
        *out++ = static_cast<std::int16_t>(predictor);
        predictor = clampSample(predictor + s.second);
        *out++ = static_cast<std::int16_t>(predictor);
        row = s.next;
    }
}

// The vector paths: count whole blocks of align bytes, as decodeBlocks.
std::size_t decodeBlocksSse2(const std::uint8_t* data, std::size_t count, std::size_t align, std::int16_t* out);
std::size_t decodeBlocksAvx2(const std::uint8_t* data, std::size_t count, std::size_t align, std::int16_t* out);
bool hasSse2();
bool hasAvx2();

}  // namespace qzbox::media::ima
