// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoder for mono IMA ADPCM blocks as WAV files carry them: a 4-byte header
// (first sample, little-endian; step index; a zero byte), then two samples
// per byte, low nibble first. It decodes the same samples as libsndfile,
// table-driven, so that converting an hour of recording takes a blink.

#include <cstddef>
#include <cstdint>

namespace qzbox::media {

class ImaBlockDecoder final {
public:
    ImaBlockDecoder() = delete;

    // Ways of decoding whole blocks, all giving the same samples: Scalar
    // runs anywhere; Sse2 and Avx2 decode eight blocks side by side.
    enum class Path { Scalar, Sse2, Avx2 };

    // Samples held by a block of that many bytes (a cut last block holds fewer).
    static constexpr std::size_t samplesIn(std::size_t bytes) { return bytes < 4 ? 0 : 1 + 2 * (bytes - 4); }

    // Decodes the block of the given size into out, which has room for
    // samplesIn(bytes) samples; returns that count.
    static std::size_t decode(const std::uint8_t* block, std::size_t bytes, std::int16_t* out);

    // Decodes count whole blocks of align bytes each, laid end to end, into
    // out (room for count * samplesIn(align)); returns the samples written.
    // Runs the fastest path this processor has.
    static std::size_t decodeBlocks(const std::uint8_t* data, std::size_t count, std::size_t align, std::int16_t* out);

    // The same through the given path, which must be supported.
    static std::size_t decodeBlocks(const std::uint8_t* data, std::size_t count, std::size_t align, std::int16_t* out,
                                    Path path);

    static bool supports(Path path);
    static Path fastest();
};

}  // namespace qzbox::media
