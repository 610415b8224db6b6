// SPDX-License-Identifier: Apache-2.0
#pragma once
// Conversion of a recording, or any WAV file that playback accepts, to a
// 16-bit PCM WAV file, 8 kHz mono. The box's own format (mono IMA ADPCM at
// 8 kHz) goes through ImaBlockDecoder, a chunk of blocks at a time, and
// a recording whose writer was killed yields its whole blocks on disk;
// every other format goes through AudioFileReader. The result is written
// here, through fileIo(), into a ReplacingFile.

#include <string>

namespace qzbox::media {

class WavConverter final {
public:
    WavConverter() = delete;

    // False on any failure (unreadable, empty, cut short or malformed input,
    // not a regular file, a destination refused by ReplacingFile, a failed
    // read or write), and dst is then as it was. src and dst may name the
    // same file.
    static bool convert(const std::string& src, const std::string& dst);
};

}  // namespace qzbox::media
