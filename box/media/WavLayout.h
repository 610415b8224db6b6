// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where a RIFF/WAVE file keeps its format, its sample count and its audio,
// read from the chunk headers alone. Every offset and size it reports lies
// inside the file, so a reader that trusts them never reads past the end.
//
// A box recording (mono IMA ADPCM at 8 kHz) whose writer was killed keeps
// the header of its last update, which counts fewer bytes than it holds.
// When its data chunk is the last chunk, the whole blocks on disk after the
// chunk's start are its audio: such a layout is unfinished.

#include <cstdint>
#include <optional>

namespace qzbox::media {

inline constexpr std::uint16_t kWavePcm = 0x0001;
inline constexpr std::uint16_t kWaveMsAdpcm = 0x0002;
inline constexpr std::uint16_t kWaveImaAdpcm = 0x0011;
inline constexpr std::uint16_t kWaveGsm610 = 0x0031;
inline constexpr std::uint16_t kWaveExtensible = 0xFFFE;

struct WavLayout final {
    std::uint16_t formatTag = 0;  // the sub-format's tag for WAVE_FORMAT_EXTENSIBLE
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerBlock = 0;  // 0 when the format has no such field
    std::optional<std::uint32_t> factFrames;
    std::uint64_t factOffset = 0;  // of the 4-byte count, when factFrames is set
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
    bool unfinished = false;  // dataBytes counts the blocks on disk, not the header's size

    // The layout of the file open on fd, or nothing when it is not a WAVE
    // file, has no fmt chunk before its data chunk, or its data chunk claims
    // more bytes than the file holds (a truncated file).
    static std::optional<WavLayout> read(int fd);

    // How many of the decodable frames of a block-coded file (perBlock
    // frames a block) are audio: the fact count when it falls in the last
    // block, where it cuts off the padding, and all of them otherwise (a
    // fact beyond the data: a recording cut short; one well before its end:
    // a writer's mistake, which other readers ignore too). An unfinished
    // file's fact count is stale and ignored.
    std::uint64_t framesWithFact(std::uint64_t decodable, std::uint64_t perBlock) const;

    // The box's recording format, which has its own fast decoder.
    bool isMonoImaAt8k() const;
};

}  // namespace qzbox::media
