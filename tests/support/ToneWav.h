// SPDX-License-Identifier: Apache-2.0
#pragma once
// 16-bit PCM WAV files for the SIP tests: a tone to play, and what a peer
// or the line recorded, read without libsndfile so that a file still being
// written reads as far as it goes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonewav {

// 8 kHz mono: seconds of hz at about -12 dBm0.
inline void write(const std::string& path, double hz, double seconds) {
    std::ofstream f(path, std::ios::binary);
    const auto n = static_cast<std::uint32_t>(8000 * seconds);
    const auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
    };
    f << "RIFF";
    le(36 + 2 * n, 4);
    f << "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    f << "data";
    le(2 * n, 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        le(static_cast<std::uint16_t>(std::lround(7000 * std::sin(2 * M_PI * hz * i / 8000.0))), 2);
    }
}

struct Wav {
    int rate = 0;                       // 0: no fmt chunk before the data
    std::vector<std::int16_t> samples;  // the first channel
};

// A data chunk whose size was never written (a recorder still open) runs
// to the file's end.
inline Wav read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Wav wav;
    std::size_t channels = 1;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 16 <= bytes.size()) {
            std::uint16_t ch = 0;
            std::uint32_t rate = 0;
            std::memcpy(&ch, &bytes[at + 10], 2);
            std::memcpy(&rate, &bytes[at + 12], 4);
            channels = std::max<std::size_t>(ch, 1);
            wav.rate = static_cast<int>(rate);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const std::size_t left = bytes.size() - at - 8;
            const std::size_t frames = (size == 0 || size > left ? left : size) / (2 * channels);
            wav.samples.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) std::memcpy(&wav.samples[i], &bytes[at + 8 + 2 * channels * i], 2);
            return wav;
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

}  // namespace tonewav
