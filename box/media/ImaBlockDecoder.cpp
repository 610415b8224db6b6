// SPDX-License-Identifier: Apache-2.0
#include "ImaBlockDecoder.h"

#include "ImaTables.h"

namespace qzbox::media {
namespace ima {

// Built once on the first call, as C++ guarantees even when threads race for a local static; later
// calls only return the pointer, which stays valid for the life of the program.
const ByteStep* byteSteps() {
    static const std::array<ByteStep, kStepCount* 256> steps = [] {
        std::array<ByteStep, kStepCount * 256> t{};
        for (std::size_t i = 0; i < kStepCount; ++i)
            for (unsigned b = 0; b < 256; ++b) {
                // The low nibble is decoded first, so the high one takes its step from the index
                // the low one left, clamped in between. From index 0, byte 0x74 gives a first
                // difference of 7 and index 2, then 16 at step 9 and index 10, so next is 2560.
                const int mid = clampIndex(static_cast<int>(i) + kIndexAdjust[b & 15]);
                t[i * 256 + b] = ByteStep{nibbleDiff(kStepSize[i], b & 15),
                                          nibbleDiff(kStepSize[static_cast<std::size_t>(mid)], b >> 4),
                                          static_cast<std::uint32_t>(clampIndex(mid + kIndexAdjust[b >> 4]) * 256)};
            }
        return t;
    }();
    return steps.data();
}

namespace {

// Built at compile time, with the same two index moves a byte as byteSteps(), so row and byte
// select matching entries in both.
constexpr std::array<ByteHalves, kStepCount* 256> kByteHalves = [] {
    std::array<ByteHalves, kStepCount * 256> t{};
    for (std::size_t i = 0; i < kStepCount; ++i)
        for (unsigned b = 0; b < 256; ++b) {
            const int mid = clampIndex(static_cast<int>(i) + kIndexAdjust[b & 15]);
            const std::int32_t first = nibbleDiff(kStepSize[i], b & 15);
            const std::int32_t second = nibbleDiff(kStepSize[static_cast<std::size_t>(mid)], b >> 4);
            // At step 32767 nibble 7 adds 61436, too much for 16 bits, but its halves are 30718
            // each. The two halves never differ in sign (7 gives 3 and 4, -7 gives -4 and -3), so
            // a sum that saturates on the first cannot be pulled back by the second.
            t[i * 256 + b] =
                ByteHalves{{static_cast<std::int16_t>(first >> 1), static_cast<std::int16_t>(first - (first >> 1)),
                            static_cast<std::int16_t>(second >> 1), static_cast<std::int16_t>(second - (second >> 1))}};
        }
    return t;
}();

// The largest row is 88 * 256 = 22528, so 16 bits are enough.
constexpr std::array<std::uint16_t, kStepCount* 256> kByteNextRows = [] {
    std::array<std::uint16_t, kStepCount * 256> t{};
    for (std::size_t i = 0; i < kStepCount; ++i)
        for (unsigned b = 0; b < 256; ++b) {
            const int mid = clampIndex(static_cast<int>(i) + kIndexAdjust[b & 15]);
            t[i * 256 + b] = static_cast<std::uint16_t>(clampIndex(mid + kIndexAdjust[b >> 4]) * 256);
        }
    return t;
}();

}  // namespace

const ByteHalves* byteHalves() { return kByteHalves.data(); }
const std::uint16_t* byteNextRows() { return kByteNextRows.data(); }

// Derived from byteSteps(), so the two tables cannot drift apart. Signs are dropped because the
// byte used for the look-up still carries them.
const std::uint32_t* byteMagnitudes() {
    static const std::array<std::uint32_t, kStepCount* 256> sizes = [] {
        std::array<std::uint32_t, kStepCount * 256> t{};
        const ByteStep* steps = byteSteps();
        const auto size = [](std::int32_t d) { return static_cast<std::uint32_t>(d < 0 ? -d : d); };
        // A size reaches at most 61436, which fills an unsigned half without spilling into the
        // other. Row 0, byte 0x74 gives 7 | 16 << 16.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = size(steps[i].first) | size(steps[i].second) << 16;
        return t;
    }();
    return sizes.data();
}

}  // namespace ima

namespace {

using namespace ima;

// Needs align of at least 4, which decodeBlocks() has checked.
std::size_t decodeBlocksScalar(const std::uint8_t* data, std::size_t count, std::size_t align, std::int16_t* out) {
    const std::size_t perBlock = ImaBlockDecoder::samplesIn(align);
    const ByteStep* steps = byteSteps();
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
            // An index above 88 in a damaged header is clamped, so that the row stays inside the
            // table: 200 becomes 88, row 22528.
            row[k] = static_cast<std::uint32_t>(clampIndex(in[k][2])) * 256;
            o[k][0] = static_cast<std::int16_t>(predictor[k]);
        }
        // Byte i yields samples 2 * (i - 4) + 1 and the one after: byte 4 gives samples 1 and 2.
        // Sample 0 came from the header.
        for (std::size_t i = 4, at = 1; i < align; ++i, at += 2) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < kLanes; ++k) {
                const ByteStep& s = steps[row[k] + in[k][i]];
                // Clamped after each difference, not once a byte, as the second adds to the
                // clamped value: 32760 + 100 - 50 must end at 32717.
                predictor[k] = clampSample(predictor[k] + s.first);
                o[k][at] = static_cast<std::int16_t>(predictor[k]);
                predictor[k] = clampSample(predictor[k] + s.second);
                o[k][at + 1] = static_cast<std::int16_t>(predictor[k]);
                row[k] = s.next;
            }
        }
    }
    // The last one to three blocks go one at a time.
    for (; b < count; ++b) ImaBlockDecoder::decode(data + b * align, align, out + b * perBlock);
    return count * perBlock;
}

using Decoder = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t, std::int16_t*);

Decoder decoderFor(ImaBlockDecoder::Path path) {
    switch (path) {
    case ImaBlockDecoder::Path::Avx2: return decodeBlocksAvx2;
    case ImaBlockDecoder::Path::Sse2: return decodeBlocksSse2;
    case ImaBlockDecoder::Path::Scalar: break;
    }
    return decodeBlocksScalar;
}

}  // namespace

// Under 4 bytes there is no whole header, and out is left untouched. Exactly 4 bytes give the
// header's sample alone.
std::size_t ImaBlockDecoder::decode(const std::uint8_t* block, std::size_t bytes, std::int16_t* out) {
    if (bytes < 4) return 0;
    const std::int32_t predictor = static_cast<std::int16_t>(block[0] | block[1] << 8);
    out[0] = static_cast<std::int16_t>(predictor);
    decodeBytes(block + 4, bytes - 4, predictor, static_cast<std::uint32_t>(clampIndex(block[2])) * 256, out + 1);
    return samplesIn(bytes);
}

bool ImaBlockDecoder::supports(Path path) {
    switch (path) {
    case Path::Avx2: return hasAvx2();
    case Path::Sse2: return hasSse2();
    case Path::Scalar: break;
    }
    return true;
}

ImaBlockDecoder::Path ImaBlockDecoder::fastest() {
    // SSE2 first: the AVX2 path's gathers measured slower than the SSE2
    // path's scalar look-ups (1.8 and 3.3 times the scalar speed, on a
    // processor with both).
    static const Path path = supports(Path::Sse2) ? Path::Sse2 : supports(Path::Avx2) ? Path::Avx2 : Path::Scalar;
    return path;
}

std::size_t ImaBlockDecoder::decodeBlocks(const std::uint8_t* data, std::size_t count, std::size_t align,
                                          std::int16_t* out) {
    return decodeBlocks(data, count, align, out, fastest());
}

std::size_t ImaBlockDecoder::decodeBlocks(const std::uint8_t* data, std::size_t count, std::size_t align,
                                          std::int16_t* out, Path path) {
    // Each path computes align - 4 unsigned, which would wrap to a huge count for a smaller align.
    if (align < 4) return 0;
    return decoderFor(path)(data, count, align, out);
}

}  // namespace qzbox::media
