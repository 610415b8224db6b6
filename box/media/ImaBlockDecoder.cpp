#include "ImaBlockDecoder.h"

#include <array>

namespace qzbox::media {
namespace {

constexpr int kStepCount = 89;

constexpr std::array<int, kStepCount> kStepSize = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                              -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int clampIndex(int i) { return i < 0 ? 0 : i >= kStepCount ? kStepCount - 1 : i; }

// For every step index and nibble: the difference it adds and the next index.
struct Tables {
    std::array<std::array<std::int32_t, 16>, kStepCount> diff{};
    std::array<std::array<std::uint8_t, 16>, kStepCount> next{};
};

constexpr Tables makeTables()
{
    Tables t;
    for (int i = 0; i < kStepCount; ++i) {
        const int step = kStepSize[static_cast<std::size_t>(i)];
        for (int n = 0; n < 16; ++n) {
            int d = step >> 3;
            if (n & 1) d += step >> 2;
            if (n & 2) d += step >> 1;
            if (n & 4) d += step;
            if (n & 8) d = -d;
            t.diff[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)] = d;
            t.next[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)] =
                static_cast<std::uint8_t>(clampIndex(i + kIndexAdjust[static_cast<std::size_t>(n)]));
        }
    }
    return t;
}

constexpr Tables kTables = makeTables();

inline std::int32_t step(std::int32_t& predictor, unsigned& index, unsigned nibble)
{
    predictor += kTables.diff[index][nibble];
    predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
    index = kTables.next[index][nibble];
    return predictor;
}

}  // namespace

std::size_t ImaBlockDecoder::decode(const std::uint8_t* block, std::size_t bytes, std::int16_t* out)
{
    if (bytes < 4)
        return 0;
    std::int32_t predictor = static_cast<std::int16_t>(block[0] | block[1] << 8);
    unsigned index = static_cast<unsigned>(clampIndex(block[2]));
    std::int16_t* o = out;
    *o++ = static_cast<std::int16_t>(predictor);
    for (std::size_t i = 4; i < bytes; ++i) {
        const unsigned b = block[i];
        *o++ = static_cast<std::int16_t>(step(predictor, index, b & 0x0FU));
        *o++ = static_cast<std::int16_t>(step(predictor, index, b >> 4));
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace qzbox::media
