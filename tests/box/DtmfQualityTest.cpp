// SPDX-License-Identifier: Apache-2.0
// Keys as ITU-T Q.24 asks of a receiver, with tones made here rather than by
// the core's dialler.
#include "BoxCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qzbox {
namespace {

struct ToneCase {
    const char* name;
    // A fraction, not hertz: +0.015 moves 697 Hz to about 707.5 Hz.
    double lowDeviation;  // relative frequency error of the low-group tone
    double highDeviation;
    double lowDbm0;
    double highDbm0;
    int toneMs;
    int pauseMs;
    // Holds for all 16 keys alike: either every one is reported, in order, or none is.
    bool accepted;
};

// Plays the keys from the far end into a fresh box and returns the key numbers it reports. Each
// key's two tones are shifted and levelled separately, so a case can spoil one and leave the other
// as it should be.
std::vector<int> detect(const std::string& keys, const ToneCase& c) {
    std::vector<std::int16_t> audio;
    test::appendSilence(audio, 100);
    for (char k : keys) {
        double low = 0;
        double high = 0;
        test::dtmfFrequencies(k, low, high);
        test::appendTones(audio, low * (1 + c.lowDeviation), c.lowDbm0, high * (1 + c.highDeviation), c.highDbm0,
                          c.toneMs);
        test::appendSilence(audio, c.pauseMs);
    }
    BoxCore box;
    box.armDtmf(0);
    box.setFarEnd(0, test::play(std::move(audio)));
    // The time covers every tone and pause plus 500 ms. The first 100 ms of that make up for the
    // leading silence, and the rest lets the last key come through. For 16 keys of 50 + 50 ms it
    // is 2100 ms.
    return test::pollKeys(box, 0, static_cast<int>(keys.size()) * (c.toneMs + c.pauseMs) + 500);
}

TEST(DtmfQuality, FrequencyTwistLevelAndDuration) {
    // One tone off its frequency at a time, as receiver test procedures do.
    // Measured limits of spandsp's receiver at -10 dBm0, 50 ms: every tone
    // is accepted within +-1.5 % and rejected beyond +-3.5 %, except 697 Hz,
    // accepted down to about -4.5 % (wider than Q.24's non-operate limit).
    // clang-format off
    const std::vector<ToneCase> cases = {
        {"nominal", 0, 0, -10, -10, 40, 40, true},
        {"low +1.5 %", +0.015, 0, -10, -10, 50, 50, true},
        {"low -1.5 %", -0.015, 0, -10, -10, 50, 50, true},
        {"high +1.5 %", 0, +0.015, -10, -10, 50, 50, true},
        {"high -1.5 %", 0, -0.015, -10, -10, 50, 50, true},
        {"low +3.5 %", +0.035, 0, -10, -10, 50, 50, false},
        {"low -5 %", -0.05, 0, -10, -10, 50, 50, false},
        {"high +3.5 %", 0, +0.035, -10, -10, 50, 50, false},
        {"high -3.5 %", 0, -0.035, -10, -10, 50, 50, false},
        {"both +5 %", +0.05, +0.05, -10, -10, 50, 50, false},
        {"high tone 6 dB under (normal twist)", 0, 0, -10, -16, 50, 50, true},
        {"low tone 3 dB under (reverse twist)", 0, 0, -13, -10, 50, 50, true},
        {"high tone 12 dB under", 0, 0, -10, -22, 50, 50, false},
        {"low tone 8 dB under", 0, 0, -18, -10, 50, 50, false},
        {"-40 dBm0 per tone", 0, 0, -40, -40, 50, 50, true},
        {"-48 dBm0 per tone, below sensitivity", 0, 0, -48, -48, 50, 50, false},
        {"40 ms tone", 0, 0, -10, -10, 40, 40, true},
        {"20 ms tone rejected", 0, 0, -10, -10, 20, 60, false},
        {"10 ms tone rejected", 0, 0, -10, -10, 10, 70, false},
    };
    // clang-format on
    const std::string keys = "0123456789*#ABCD";
    // The keys are played in the order of their numbers, so the expected result is simply 0 to 15.
    std::vector<int> all;
    for (int k = 0; k < 16; ++k) all.push_back(k);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> got = detect(keys, c);
        // A rejected case must give no key at all; a receiver that lets a few of the 16 through
        // fails as well.
        if (c.accepted)
            EXPECT_EQ(got, all);
        else
            EXPECT_TRUE(got.empty()) << got.size() << " keys detected";
    }
}

// A real receiver must not take speech for keys. espeak-ng makes the speech.
std::vector<std::int16_t> speech(const std::string& voice, const std::string& text, const std::filesystem::path& dir) {
    // Has espeak-ng write a WAV file and turns it into 16-bit mono samples at 8000 a second, the
    // line's rate. Any step that fails gives an empty result, which the caller takes as a reason
    // to skip.
    const auto wav = dir / (voice + ".wav");
    // The text stands between single quotes in the shell command, so it must not contain one
    // itself.
    const std::string cmd =
        "espeak-ng -v " + voice + " -s 170 -w '" + wav.string() + "' '" + text + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    // The samples of all channels lie interleaved, so the buffer needs frames times channels.
    std::vector<float> in(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, in.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    // Keeps the first channel of each frame.
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = in[i * static_cast<std::size_t>(info.channels)];
    const double ratio = 8000.0 / info.samplerate;
    // The cast drops the fraction, so 16 spare frames keep the output from running out of room.
    // The resize after the conversion cuts the buffer to what was really produced.
    std::vector<float> out(static_cast<std::size_t>(mono.size() * ratio) + 16);
    SRC_DATA src{};
    src.data_in = mono.data();
    src.input_frames = static_cast<long>(mono.size());
    src.data_out = out.data();
    src.output_frames = static_cast<long>(out.size());
    src.src_ratio = ratio;
    if (src_simple(&src, SRC_SINC_FASTEST, 1) != 0) return {};
    out.resize(static_cast<std::size_t>(src.output_frames_gen));
    std::vector<std::int16_t> pcm;
    // The resampling filter can overshoot full scale. Without the clamp such a peak would not fit
    // 16 bits and could come out with the wrong sign.
    for (float v : out) pcm.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767));
    return pcm;
}

TEST(DtmfQuality, NoFalseKeysDuringSpeech) {
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("qzbox-speech-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string english =
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. "
        "Peter Piper picked a peck of pickled peppers. How much wood would a woodchuck chuck. "
        "One two three four five six seven eight nine ten, hello, are you there, please hold the "
        "line while I connect your call. Whistling, singing, humming and laughing all day long. ";
    const std::string mandarin =
        "你好，请问您找哪位？我们明天上午九点在公司门口见面。电话号码是一三八零零一三八零零零。"
        "今天天气很好，我们去公园散步吧。谢谢您的来电，再见。";
    const auto en = speech("en", english, dir);
    const auto zh = speech("cmn", mandarin, dir);
    std::vector<std::int16_t> audio;
    // The two languages take turns four times, which lengthens the test without more synthesis.
    for (int i = 0; i < 4; ++i) {
        audio.insert(audio.end(), en.begin(), en.end());
        audio.insert(audio.end(), zh.begin(), zh.end());
    }
    // The samples are in memory by now. Removing the directory before the check below clears it on
    // a skip too.
    std::filesystem::remove_all(dir);
    // Less than 30 s of audio, 240000 samples, is too little to say anything about false keys.
    if (audio.size() < 8000 * 30) GTEST_SKIP() << "espeak-ng made no speech";
    // As spoken and 10 dB quieter, a factor of about 0.316. Neither gain is above 1, so the scaled
    // samples still fit 16 bits.
    for (double gainDb : {0.0, -10.0}) {
        SCOPED_TRACE(gainDb);
        std::vector<std::int16_t> scaled = audio;
        const double g = std::pow(10.0, gainDb / 20);
        for (auto& v : scaled) v = static_cast<std::int16_t>(v * g);
        BoxCore box;
        box.armDtmf(0);
        box.setFarEnd(0, test::play(std::move(scaled)));
        // Eight samples make a millisecond, so this is the length of the speech plus 200 ms for a
        // late key.
        const auto keys = test::pollKeys(box, 0, static_cast<int>(audio.size() / 8) + 200);
        EXPECT_TRUE(keys.empty()) << keys.size() << " false keys in " << audio.size() / 8000 << " s of speech";
    }
}

}  // namespace
}  // namespace qzbox
