#pragma once
// Helpers for the media tests: a private temporary folder, generated
// signals, and WAV files read and written through libsndfile or built byte
// by byte (for the malformed ones).

#include <sndfile.h>

#include "TempFolder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qzbox::media::test {

using TempDir = ::TempFolder;

// Two tones and a little noise, like speech in level if not in content.
inline std::vector<std::int16_t> speechLike(std::size_t n, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        s[i] = static_cast<std::int16_t>(std::lrint(5000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                                    3000.0 * std::sin(2 * M_PI * 1230.0 * t) +
                                                    noise(random)));
    }
    return s;
}

inline std::vector<float> sine(std::size_t frames, int rate, double hz, double amplitude)
{
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

// Signal-to-noise ratio of got against want, in dB, over the common length.
inline double snrDb(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got)
{
    double signal = 0;
    double error = 0;
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        error += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    return 10 * std::log10(signal / std::max(error, 1.0));
}

// Level of the tone at hz relative to the whole signal's power, in dB (0: a pure tone).
inline double toneShareDb(const std::vector<std::int16_t>& s, double hz)
{
    double re = 0, im = 0, power = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        re += s[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        im += s[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        power += double(s[i]) * s[i];
    }
    const double tone = 2 * (re * re + im * im) / static_cast<double>(s.size());
    return 10 * std::log10(std::max(tone, 1e-9) / std::max(power, 1e-9));
}

struct WavInfo {
    SF_INFO info{};
    std::vector<std::int16_t> samples;  // interleaved
    bool ok = false;
};

inline WavInfo readWav(const std::string& path)
{
    WavInfo w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (f == nullptr)
        return w;
    w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
    const sf_count_t got = sf_readf_short(f, w.samples.data(), w.info.frames);
    w.samples.resize(static_cast<std::size_t>(got * w.info.channels));
    sf_close(f);
    w.ok = true;
    return w;
}

inline bool writeWav(const std::string& path, int format, int rate, int channels,
                     const std::vector<float>& interleaved)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    sf_close(f);
    return ok;
}

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void putFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Little-endian pieces for WAV files built by hand.
inline std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

struct ImaFile {
    unsigned channels = 1;
    unsigned rate = 8000;
    unsigned blockAlign = 256;
    int samplesPerBlock = -1;  // -1: the right value
    long fact = -1;            // -1: no fact chunk
    std::string data;          // the data chunk's bytes
    long dataSize = -1;        // -1: data.size()
};

inline std::string imaWav(const ImaFile& f)
{
    const unsigned spb = f.samplesPerBlock >= 0 ? unsigned(f.samplesPerBlock)
                                                : 2 * (f.blockAlign - 4 * f.channels) / f.channels + 1;
    std::string fmt = le16(0x11) + le16(f.channels) + le32(f.rate) + le32(f.rate * f.blockAlign / spb) +
                      le16(f.blockAlign) + le16(4) + le16(2) + le16(spb);
    std::string body = "WAVEfmt " + le32(std::uint32_t(fmt.size())) + fmt;
    if (f.fact >= 0)
        body += "fact" + le32(4) + le32(std::uint32_t(f.fact));
    body += "data" + le32(std::uint32_t(f.dataSize >= 0 ? std::uint32_t(f.dataSize) : f.data.size())) + f.data;
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace qzbox::media::test
