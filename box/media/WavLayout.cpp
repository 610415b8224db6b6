// SPDX-License-Identifier: Apache-2.0
#include "WavLayout.h"

#include "FileIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qzbox::media {
namespace {

// Finds the format, sample count and audio of a WAV file by walking its chunks with positioned
// reads, each chunk size checked against the file's real length before it is used. read() returns
// at the first data chunk, so a fact chunk after it goes unseen. framesWithFact() then trims the
// padding from a decoded count, and isMonoImaAt8k() both picks out the box's format and lets
// read() look for audio beyond the header's size.
bool readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset) { return readFully(fd, buffer, n, offset); }

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const unsigned char* p) {
    // Widened before shifting, so that a top byte of 0x80 or more stays clear of int's sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether a chunk starts at pos: its id is four printable characters. An
// IMA ADPCM block never looks like one, as its fourth byte is zero.
bool chunkAt(int fd, std::uint64_t pos, std::uint64_t fileSize) {
    unsigned char id[4];
    if (pos + 8 > fileSize || !readAt(fd, id, sizeof id, pos)) return false;
    return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

std::optional<WavLayout> WavLayout::read(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    unsigned char riff[12];
    if (fileSize < sizeof riff || !readAt(fd, riff, sizeof riff, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;

    WavLayout layout;
    bool haveFmt = false;
    // At most 4096 chunks are walked from here, which bounds the reads spent on a file full of
    // empty ones.
    std::uint64_t pos = sizeof riff;
    // The RIFF size is not trusted: a recording cut short by a crash keeps a stale one.
    for (int chunks = 0; chunks < 4096 && pos + 8 <= fileSize; ++chunks) {
        unsigned char head[8];
        if (!readAt(fd, head, sizeof head, pos)) return std::nullopt;
        const std::uint32_t size = le32(head + 4);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFmt || size > fileSize - body) return std::nullopt;
            layout.dataOffset = body;
            layout.dataBytes = size;
            if (layout.isMonoImaAt8k()) {
                // With 256-byte blocks, a header size of 512 and 1400 bytes on disk, onDisk is 5 *
                // 256 = 1280. That is taken unless another chunk starts where the header ends the
                // data.
                const std::uint64_t onDisk = (fileSize - body) / layout.blockAlign * layout.blockAlign;
                if (onDisk > size && !chunkAt(fd, body + size + (size & 1U), fileSize)) {
                    layout.dataBytes = onDisk;
                    layout.unfinished = true;
                }
            }
            return layout;
        }
        if (size > fileSize - body) return std::nullopt;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16) return std::nullopt;
            unsigned char fmt[40] = {};
            // At most 40 bytes are read; those a shorter chunk lacks stay zero.
            if (!readAt(fd, fmt, size < sizeof fmt ? size : sizeof fmt, body)) return std::nullopt;
            layout.formatTag = le16(fmt);
            layout.channels = le16(fmt + 2);
            layout.sampleRate = le32(fmt + 4);
            layout.blockAlign = le16(fmt + 12);
            layout.bitsPerSample = le16(fmt + 14);
            const std::uint16_t extra = size >= 18 ? le16(fmt + 16) : 0;
            if ((layout.formatTag == kWaveImaAdpcm || layout.formatTag == kWaveMsAdpcm ||
                 layout.formatTag == kWaveGsm610) &&
                extra >= 2 && size >= 20)
                layout.samplesPerBlock = le16(fmt + 18);
            // Done after samplesPerBlock is read, so an extensible file keeps 0 there and
            // isMonoImaAt8k() is false for it.
            if (layout.formatTag == kWaveExtensible && extra >= 22 && size >= 40) layout.formatTag = le16(fmt + 24);
            haveFmt = true;
        } else if (std::memcmp(head, "fact", 4) == 0 && size >= 4) {
            unsigned char count[4];
            if (!readAt(fd, count, sizeof count, body)) return std::nullopt;
            layout.factFrames = le32(count);
            layout.factOffset = body;
        }
        // An odd body is followed by a padding byte: 5 bytes take 6.
        pos = body + size + (size & 1U);
    }
    return std::nullopt;
}

std::uint64_t WavLayout::framesWithFact(std::uint64_t decodable, std::uint64_t perBlock) const {
    if (!factFrames || perBlock == 0 || unfinished) return decodable;
    // With 1010 decodable and 505 a block, the last block starts at 505: a count of 600 gives 600,
    // while 400 or 2000 gives 1010. The - 1 keeps a full last block from counting as passed.
    const std::uint64_t lastBlockStart = decodable == 0 ? 0 : (decodable - 1) / perBlock * perBlock;
    return *factFrames > lastBlockStart ? std::min<std::uint64_t>(*factFrames, decodable) : decodable;
}

bool WavLayout::isMonoImaAt8k() const {
    // A 256-byte block is a 4-byte header that holds one sample, then 252 bytes of two each: 505.
    return formatTag == kWaveImaAdpcm && channels == 1 && sampleRate == 8000 && bitsPerSample == 4 && blockAlign > 4 &&
           samplesPerBlock == 2 * (blockAlign - 4) + 1;
}

}  // namespace qzbox::media
