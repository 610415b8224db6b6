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

// For every step index and byte: the differences its two nibbles add, in
// turn, and where the step index ends up. One look-up per byte keeps the
// chain of dependent loads short, which is what bounds the decoder's speed.
struct ByteStep {
    std::int32_t first;
    std::int32_t second;
    std::uint32_t next;  // the next step index times 256: the row of the next byte
};

struct Tables {
    std::array<ByteStep, kStepCount * 256> steps{};
};

const Tables& tables()
{
    static const Tables t = [] {
        std::array<std::array<std::int32_t, 16>, kStepCount> diff{};
        std::array<std::array<int, 16>, kStepCount> next{};
        for (std::size_t i = 0; i < kStepCount; ++i) {
            const int step = kStepSize[i];
            for (std::size_t n = 0; n < 16; ++n) {
                int d = step >> 3;
                if (n & 1) d += step >> 2;
                if (n & 2) d += step >> 1;
                if (n & 4) d += step;
                if (n & 8) d = -d;
                diff[i][n] = d;
                next[i][n] = clampIndex(static_cast<int>(i) + kIndexAdjust[n]);
            }
        }
        Tables t;
        for (std::size_t i = 0; i < kStepCount; ++i)
            for (std::size_t b = 0; b < 256; ++b) {
                const auto mid = static_cast<std::size_t>(next[i][b & 15]);
                t.steps[i * 256 + b] = ByteStep{diff[i][b & 15], diff[mid][b >> 4],
                                                static_cast<std::uint32_t>(next[mid][b >> 4] * 256)};
            }
        return t;
    }();
    return t;
}

inline std::int32_t clampSample(std::int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

}  // namespace

std::size_t ImaBlockDecoder::decode(const std::uint8_t* block, std::size_t bytes, std::int16_t* out)
{
    if (bytes < 4)
        return 0;
    const ByteStep* steps = tables().steps.data();
    std::int32_t predictor = static_cast<std::int16_t>(block[0] | block[1] << 8);
    std::uint32_t row = static_cast<std::uint32_t>(clampIndex(block[2])) * 256;
    std::int16_t* o = out;
    *o++ = static_cast<std::int16_t>(predictor);
    for (std::size_t i = 4; i < bytes; ++i) {
        const ByteStep& s = steps[row + block[i]];
        predictor = clampSample(predictor + s.first);
        *o++ = static_cast<std::int16_t>(predictor);
        predictor = clampSample(predictor + s.second);
        *o++ = static_cast<std::int16_t>(predictor);
        row = s.next;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t ImaBlockDecoder::decodeBlocks(const std::uint8_t* data, std::size_t count, std::size_t align,
                                          std::int16_t* out)
{
    if (align < 4)
        return 0;
    const std::size_t perBlock = samplesIn(align);
    const ByteStep* steps = tables().steps.data();
    constexpr std::size_t kLanes = 4;
    std::size_t b = 0;
    // Blocks are independent: decoding four in step gives the processor four
    // chains of dependent loads to overlap instead of one.
    for (; b + kLanes <= count; b += kLanes) {
        const std::uint8_t* in[kLanes];
        std::int16_t* o[kLanes];
        std::int32_t predictor[kLanes];
        std::uint32_t row[kLanes];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kLanes; ++k) {
            in[k] = data + (b + k) * align;
            o[k] = out + (b + k) * perBlock;
            predictor[k] = static_cast<std::int16_t>(in[k][0] | in[k][1] << 8);
            row[k] = static_cast<std::uint32_t>(clampIndex(in[k][2])) * 256;
            o[k][0] = static_cast<std::int16_t>(predictor[k]);
        }
        for (std::size_t i = 4, at = 1; i < align; ++i, at += 2) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < kLanes; ++k) {
                const ByteStep& s = steps[row[k] + in[k][i]];
                predictor[k] = clampSample(predictor[k] + s.first);
                o[k][at] = static_cast<std::int16_t>(predictor[k]);
                predictor[k] = clampSample(predictor[k] + s.second);
                o[k][at + 1] = static_cast<std::int16_t>(predictor[k]);
                row[k] = s.next;
            }
        }
    }
    for (; b < count; ++b)
        decode(data + b * align, align, out + b * perBlock);
    return count * perBlock;
}

}  // namespace qzbox::media
