// SPDX-License-Identifier: Apache-2.0
// The vector paths of the IMA ADPCM decoder. Each block header resets the
// predictor and the step index, so eight blocks decode side by side, one per
// lane; the samples are then turned back into each block's order. A last
// group of fewer than eight blocks repeats its last block in the spare lanes,
// which write the same samples to the same place again.

#include "ImaBlockDecoder.h"
#include "ImaTables.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZ_IMA_X86 1
#endif

namespace qzbox::media::ima {

#if QZ_IMA_X86
namespace {

// Eight 16-bit predictors fill an SSE2 register, and eight 32-bit ones an AVX2 register.
constexpr std::size_t kLanes = 8;
// Lane offsets are 32-bit for the gathers.
constexpr std::size_t kLargestAlign = std::size_t{1} << 24;

// Where each lane reads and writes; active counts the lanes that hold distinct blocks.
struct Group {
    const std::uint8_t* in[kLanes];
    std::int16_t* out[kLanes];
    std::size_t active;
};

// Needs b < count, so that active is at least 1 and active - 1 cannot wrap.
Group groupAt(const std::uint8_t* data, std::size_t b, std::size_t count, std::size_t align, std::int16_t* out) {
    Group g{};
    g.active = std::min(kLanes, count - b);
    const std::size_t perBlock = ImaBlockDecoder::samplesIn(align);
    for (std::size_t k = 0; k < kLanes; ++k) {
        // With 10 blocks and b = 8, active is 2: lane 0 takes block 8 and lanes 1 to 7 all take
        // block 9. Every lane thus has valid memory to read and write, and the vector loops need
        // no masks.
        const std::size_t block = b + std::min(k, g.active - 1);
        g.in[k] = data + block * align;
        g.out[k] = out + block * perBlock;
    }
    return g;
}

std::int32_t headerSample(const std::uint8_t* block) { return static_cast<std::int16_t>(block[0] | block[1] << 8); }

// Four bytes from each lane's block, at the given offsets from first.
__attribute__((target("avx2"))) inline __m256i gatherBytes(const std::uint8_t* first, __m256i offsets) {
    // The scale of 1 makes the offsets count bytes. Every lane reads 4 bytes, so callers gather
    // only headers and whole four-byte groups, never the tail of a block.
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(first), offsets, 1);
}

// Eight samples to each of two blocks, one from each 128-bit half.
__attribute__((target("avx2"))) inline void storeRows(std::int16_t* low, std::int16_t* high, __m256i rows) {
    // Unaligned stores, since a row starts at an odd sample, after the header's one.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(rows, 1));
}

}  // namespace

__attribute__((target("sse2"))) std::size_t decodeBlocksSse2(const std::uint8_t* data, std::size_t count,
                                                             std::size_t align, std::int16_t* out) {
    // No gather here: the step index runs through the byte tables in scalar
    // code, eight independent chains at once, each byte one load of its
    // differences' halves and one of the next row, while the predictor's
    // saturating additions go eight lanes wide.
    const auto* halves = reinterpret_cast<const std::uint64_t*>(byteHalves());
    const std::uint16_t* nextRows = byteNextRows();
    // A group is four bytes, or eight samples, a full register for each block. With align 35 the
    // 31 body bytes make 7 groups and a rest of 3.
    const std::size_t groups = (align - 4) / 4;
    const std::size_t rest = (align - 4) % 4;
    for (std::size_t b = 0; b < count; b += kLanes) {
        const Group g = groupAt(data, b, count, align, out);
        std::uint32_t row[kLanes];
        alignas(16) std::int16_t first[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            first[k] = static_cast<std::int16_t>(headerSample(g.in[k]));
            row[k] = static_cast<std::uint32_t>(clampIndex(g.in[k][2])) * 256;
            g.out[k][0] = first[k];
        }
        // The predictors stay 16 bits wide from here on, so the saturating addition is itself the
        // clamp to the sample range.
        __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
        for (std::size_t q = 0; q < groups; ++q) {
            alignas(16) std::uint64_t half[4][kLanes];  // [byte][lane]: four 16-bit halves
            const std::size_t at = 4 + 4 * q;
            std::uint32_t word[kLanes];
#pragma GCC unroll 8
            // memcpy allows any alignment. x86 is little-endian, so byte i of the block lands in
            // bits 8 * i and up, and the shifts below take the bytes in stream order.
            for (std::size_t k = 0; k < kLanes; ++k) std::memcpy(&word[k], g.in[k] + at, 4);
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) {
#pragma GCC unroll 8
                for (std::size_t k = 0; k < kLanes; ++k) {
                    // A row is a multiple of 256, so adding the byte picks one entry within it.
                    const std::uint32_t entry = row[k] + ((word[k] >> (8 * i)) & 0xFF);
                    half[i][k] = halves[entry];
                    // The index chain does not depend on the predictor, so all four bytes can be
                    // looked up before any difference is added.
                    row[k] = nextRows[entry];
                }
            }
            __m128i r[8];
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) {
                // [lane][half] to [half][lane], two lanes a register.
                const auto lanes = [&](std::size_t k) {
                    return _mm_load_si128(reinterpret_cast<const __m128i*>(&half[i][k]));
                };
                const __m128i l01 = lanes(0), l23 = lanes(2), l45 = lanes(4), l67 = lanes(6);
                // With lanes A to D, l01 holds A0 to A3 then B0 to B3. The first unpacking gives
                // A0 C0 A1 C1 and so on, the second A0 B0 C0 D0 A1 B1 C1 D1. Joined with lanes 4
                // to 7, each 64-bit part becomes one half for all eight lanes.
                const __m128i t0 = _mm_unpacklo_epi16(l01, l23), t1 = _mm_unpackhi_epi16(l01, l23);
                const __m128i t2 = _mm_unpacklo_epi16(l45, l67), t3 = _mm_unpackhi_epi16(l45, l67);
                const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
                const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
                // Both halves must be added before p is a sample. From -32768 a difference of
                // 61436 passes through -2050 to 28668; from 32000 it reaches 32767 on the first
                // half and stays there on the second.
                p = _mm_adds_epi16(p, _mm_unpacklo_epi64(u0, u2));
                p = _mm_adds_epi16(p, _mm_unpackhi_epi64(u0, u2));
                r[2 * i] = p;
                p = _mm_adds_epi16(p, _mm_unpacklo_epi64(u1, u3));
                p = _mm_adds_epi16(p, _mm_unpackhi_epi64(u1, u3));
                r[2 * i + 1] = p;
            }
            // r[sample][lane] to [lane][sample].
            const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
            const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
            const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
            const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
            // By now a0 and a2 hold samples 0 to 3 of lanes 0 to 3, in pairs. This step makes runs
            // of four samples for each lane, and the 64-bit step in the stores joins samples 0 to
            // 3 with 4 to 7.
            const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
            const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
            const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
            const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
            // Sample 0 is the header's, so group 0 writes samples 1 to 8.
            const std::size_t o = 1 + 8 * q;
            const auto store = [&](std::size_t k, __m128i v) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(g.out[k] + o), v);
            };
            store(0, _mm_unpacklo_epi64(b0, b4));
            store(1, _mm_unpackhi_epi64(b0, b4));
            store(2, _mm_unpacklo_epi64(b1, b5));
            store(3, _mm_unpackhi_epi64(b1, b5));
            store(4, _mm_unpacklo_epi64(b2, b6));
            store(5, _mm_unpackhi_epi64(b2, b6));
            store(6, _mm_unpacklo_epi64(b3, b7));
            store(7, _mm_unpackhi_epi64(b3, b7));
        }
        if (rest != 0) {
            alignas(16) std::int16_t last[kLanes];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), p);
            // Only active lanes, as the spare ones would just decode the last block's tail again.
            // Predictor and row carry on from the groups: after 7 of them the tail starts at byte
            // 32 and sample 57.
            for (std::size_t k = 0; k < g.active; ++k)
                decodeBytes(g.in[k] + 4 + 4 * groups, rest, last[k], row[k], g.out[k] + 1 + 8 * groups);
        }
    }
    return count * ImaBlockDecoder::samplesIn(align);
}

__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const std::uint8_t* data, std::size_t count,
                                                             std::size_t align, std::int16_t* out) {
    // Up to 2^24 bytes a block, lane 7 lies at most 7 * 2^24 bytes from lane 0, which fits a
    // signed 32-bit offset.
    if (align > kLargestAlign) return decodeBlocksSse2(data, count, align, out);
    // Per byte and lane: one gather of the sizes of its two differences at
    // (step index, byte), the signs from the nibbles' top bits, the step
    // index moved by a permute of its adjustments. Gathers are what this
    // path spends most on, so one serves two samples. The step index is
    // kept times 256 so that the byte ORs in.
    const std::uint32_t* sizes = byteMagnitudes();
    const std::size_t groups = (align - 4) / 4;
    const std::size_t rest = (align - 4) % 4;
    // The permute looks at only the low three bits of each lane, so the sign bit and any higher
    // bits need no masking; kIndexAdjust is the same for both signs. Entries are times 256 like
    // the index: nibble 4 adds 512, two steps.
    const __m256i adjust = _mm256_setr_epi32(-256, -256, -256, -256, 512, 1024, 1536, 2048);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i topIndex = _mm256_set1_epi32((kStepCount - 1) * 256);
    const __m256i low = _mm256_set1_epi32(-32768);
    const __m256i high = _mm256_set1_epi32(32767);
    const __m256i byteMask = _mm256_set1_epi32(255);
    const __m256i halfMask = _mm256_set1_epi32(0xFFFF);
    const __m256i one = _mm256_set1_epi32(1);
    for (std::size_t b = 0; b < count; b += kLanes) {
        const Group g = groupAt(data, b, count, align, out);
        alignas(32) std::int32_t offset[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            // Relative to lane 0, since one gather has a single base address.
            offset[k] = static_cast<std::int32_t>(g.in[k] - g.in[0]);
            g.out[k][0] = static_cast<std::int16_t>(headerSample(g.in[k]));
        }
        const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
        const __m256i header = gatherBytes(g.in[0], lanes);
        // Shifting up and back arithmetically extends the sign of the low 16 bits, which hold the
        // first sample.
        __m256i p = _mm256_srai_epi32(_mm256_slli_epi32(header, 16), 16);
        // The index is the header's third byte. Being unsigned it needs only the upper clamp,
        // before it is scaled by 256.
        __m256i index = _mm256_slli_epi32(_mm256_min_epi32(_mm256_and_si256(_mm256_srli_epi32(header, 16), byteMask),
                                                           _mm256_set1_epi32(kStepCount - 1)),
                                          8);
        for (std::size_t q = 0; q < groups; ++q) {
            __m256i v = gatherBytes(g.in[0] + 4 + 4 * q, lanes);
            __m256i r[8];
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                const __m256i byte = _mm256_and_si256(v, byteMask);
                const __m256i both =
                    _mm256_i32gather_epi32(reinterpret_cast<const int*>(sizes), _mm256_or_si256(index, byte), 4);
                const __m256i top = _mm256_srli_epi32(byte, 4);
                // The index may move only after the gather, which needs the value from before this
                // byte.
                index = _mm256_add_epi32(index, _mm256_permutevar8x32_epi32(adjust, byte));
                // Clamped between the nibbles too, as in the tables: from index 0, nibbles 0 then
                // 4 must end at index 2, while a single clamp at the end would give 1.
                index = _mm256_min_epi32(_mm256_max_epi32(index, zero), topIndex);
                index = _mm256_add_epi32(index, _mm256_permutevar8x32_epi32(adjust, top));
                index = _mm256_min_epi32(_mm256_max_epi32(index, zero), topIndex);
                // The sign instruction negates where its second operand is negative and yields
                // zero where that is zero, hence the OR with one. Shifting by 28 brings the low
                // nibble's top bit to the sign bit: byte 0x0C subtracts, byte 0x04 adds.
                const __m256i d1 = _mm256_sign_epi32(_mm256_and_si256(both, halfMask),
                                                     _mm256_or_si256(_mm256_slli_epi32(byte, 28), one));
                // The second size comes down with a logical shift, because 61436 has its top bit
                // set and an arithmetic one would make it negative. Here a shift by 24 puts bit 7
                // at the sign.
                const __m256i d2 =
                    _mm256_sign_epi32(_mm256_srli_epi32(both, 16), _mm256_or_si256(_mm256_slli_epi32(byte, 24), one));
                // In 32 bits the whole difference fits, so one addition and one clamp do, without
                // halves.
                p = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(p, d1), low), high);
                r[2 * j] = p;
                p = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(p, d2), low), high);
                r[2 * j + 1] = p;
                v = _mm256_srli_epi32(v, 8);
            }
            // r[sample][lane] to [lane][sample]; each 128-bit half holds four lanes.
            const __m256i c0 = _mm256_packs_epi32(r[0], r[1]), c1 = _mm256_packs_epi32(r[2], r[3]);
            // Packing cannot alter the samples, as they are already clamped. It works within each
            // 128-bit half, so lanes 0 to 3 stay in the low half and 4 to 7 in the high one, which
            // is why the stores below pair lane k with k + 4.
            const __m256i c2 = _mm256_packs_epi32(r[4], r[5]), c3 = _mm256_packs_epi32(r[6], r[7]);
            const __m256i d0 = _mm256_unpacklo_epi16(c0, c1), d1 = _mm256_unpackhi_epi16(c0, c1);
            const __m256i d2 = _mm256_unpacklo_epi16(c2, c3), d3 = _mm256_unpackhi_epi16(c2, c3);
            const __m256i e0 = _mm256_unpacklo_epi16(d0, d1), e1 = _mm256_unpackhi_epi16(d0, d1);
            const __m256i e2 = _mm256_unpacklo_epi16(d2, d3), e3 = _mm256_unpackhi_epi16(d2, d3);
            const std::size_t o = 1 + 8 * q;
            storeRows(g.out[0] + o, g.out[4] + o, _mm256_unpacklo_epi64(e0, e2));
            storeRows(g.out[1] + o, g.out[5] + o, _mm256_unpackhi_epi64(e0, e2));
            storeRows(g.out[2] + o, g.out[6] + o, _mm256_unpacklo_epi64(e1, e3));
            storeRows(g.out[3] + o, g.out[7] + o, _mm256_unpackhi_epi64(e1, e3));
        }
        if (rest != 0) {
            alignas(32) std::int32_t last[kLanes];
            alignas(32) std::int32_t lastIndex[kLanes];
            _mm256_store_si256(reinterpret_cast<__m256i*>(last), p);
            // The index is already times 256, the form decodeBytes() takes as its row.
            _mm256_store_si256(reinterpret_cast<__m256i*>(lastIndex), index);
            for (std::size_t k = 0; k < g.active; ++k)
                decodeBytes(g.in[k] + 4 + 4 * groups, rest, last[k], static_cast<std::uint32_t>(lastIndex[k]),
                            g.out[k] + 1 + 8 * groups);
        }
    }
    return count * ImaBlockDecoder::samplesIn(align);
}

bool hasSse2() { return true; }

// Asked of the processor once and kept. The init call lets this work even before the program's
// constructors have run.
bool hasAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

#else

// These only satisfy the linker: hasSse2() and hasAvx2() answer false here, so fastest() settles
// on the scalar path.
std::size_t decodeBlocksSse2(const std::uint8_t*, std::size_t, std::size_t, std::int16_t*) { return 0; }
std::size_t decodeBlocksAvx2(const std::uint8_t*, std::size_t, std::size_t, std::int16_t*) { return 0; }
bool hasSse2() { return false; }
bool hasAvx2() { return false; }

#endif

}  // namespace qzbox::media::ima
