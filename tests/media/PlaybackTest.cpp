// SPDX-License-Identifier: Apache-2.0
#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qzbox::media::test {
namespace {

// Tests playback, conversion, recording and monitoring through real files in a temporary folder.
// Signals with a known frequency or shape are written with libsndfile, opened as a source, drained
// in blocks of 160 samples, and then measured or compared sample by sample. A read shorter than
// 160 ends the drain, so 8000 samples take fifty full reads and one that returns 0; the limit
// stops a source that never runs dry. The recording and monitor tests go the other way: they write
// to a sink and let it be destroyed before the file is read back.
std::vector<std::int16_t> readAll(SampleSource& source, std::size_t limit = 1 << 20) {
    std::vector<std::int16_t> all;
    std::int16_t block[160];
    for (std::size_t got = 160; got == 160 && all.size() < limit;) {
        got = source.read(block, 160);
        all.insert(all.end(), block, block + got);
    }
    return all;
}

// format holds only the libsndfile subtype, since writeWav adds the WAV container bits.
struct Encoding {
    const char* name;
    int format;
    int rate;
    int channels;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Encoding; failures then show the name instead of raw bytes.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class PlaybackTest : public ::testing::TestWithParam<Encoding> {
protected:
    TempDir dir;
};

// A second of 1 kHz tone in each encoding plays as a second of that tone at
// 8 kHz, and converts to the same.
TEST_P(PlaybackTest, PlaysAndConvertsAsOneSecondOfTone) {
    const Encoding& e = GetParam();
    const std::string src = dir / "tone.wav";
    const auto mono = sine(static_cast<std::size_t>(e.rate), e.rate, 1000.0, 0.4);
    std::vector<float> frames;
    // The same value goes to each channel, so mixing down to mono leaves the tone's level
    // unchanged.
    for (const float v : mono)
        for (int c = 0; c < e.channels; ++c) frames.push_back(v);
    ASSERT_TRUE(writeWav(src, e.format, e.rate, e.channels, frames));

    auto source = openPlayback(src, false);
    ASSERT_NE(source, nullptr);
    const auto played = readAll(*source);
    // The tolerance equals one 256-byte mono IMA block, 2 * (256 - 4) + 1 = 505 samples, which
    // leaves room for block codecs that fill up their last block.
    EXPECT_NEAR(static_cast<double>(played.size()), 8000.0, 505.0);
    // At -1.5 dB the tone holds about 71% of the power. toneShareDb assumes 8 kHz, so a 16 kHz
    // file played without resampling would put its tone at 500 Hz and fail.
    EXPECT_GT(toneShareDb(played, 1000.0), -1.5);
    std::int16_t more[10];
    EXPECT_EQ(source->read(more, 10), 0U) << "an ended source stays ended";

    ASSERT_TRUE(convertToWav(src, dir / "out.wav"));
    const auto converted = readWav(dir / "out.wav");
    EXPECT_EQ(converted.info.samplerate, 8000);
    EXPECT_EQ(converted.info.channels, 1);
    // Exact equality: conversion has to decode, mix and resample just as playback does, down to
    // the length of the tail.
    EXPECT_EQ(converted.samples, played);
}

// The names become part of the test names, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Encodings, PlaybackTest,
    ::testing::Values(Encoding{"pcm8", SF_FORMAT_PCM_U8, 8000, 1}, Encoding{"pcm16", SF_FORMAT_PCM_16, 8000, 1},
                      Encoding{"alaw", SF_FORMAT_ALAW, 8000, 1}, Encoding{"ulaw", SF_FORMAT_ULAW, 8000, 1},
                      Encoding{"ima", SF_FORMAT_IMA_ADPCM, 8000, 1}, Encoding{"gsm", SF_FORMAT_GSM610, 8000, 1},
                      Encoding{"msAdpcm11k", SF_FORMAT_MS_ADPCM, 11025, 1},
                      Encoding{"imaStereo22k", SF_FORMAT_IMA_ADPCM, 22050, 2},
                      Encoding{"pcm16Stereo44k", SF_FORMAT_PCM_16, 44100, 2},
                      Encoding{"pcm16At16k", SF_FORMAT_PCM_16, 16000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackMixTest, ChannelsMixToTheirMean) {
    TempDir dir;
    const auto left = sine(8000, 8000, 1000.0, 0.5);
    std::vector<float> frames;
    for (const float v : left) {
        frames.push_back(v);
        frames.push_back(0.0F);
    }
    ASSERT_TRUE(writeWav(dir / "lr.wav", SF_FORMAT_PCM_16, 8000, 2, frames));
    auto source = openPlayback(dir / "lr.wav", false);
    ASSERT_NE(source, nullptr);
    const auto played = readAll(*source);
    ASSERT_EQ(played.size(), 8000U);
    // With the right channel silent the mean is left / 2, and full scale is 32768, hence left *
    // 16384: a peak of 0.5 becomes 8192. The tolerance of 1 absorbs rounding.
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_NEAR(played[i], left[i] * 16384.0F, 1.0) << i;
}

TEST(PlaybackLoopTest, LoopStartsAgainAtTheEnd) {
    TempDir dir;
    std::vector<float> ramp(300);
    // Steps of 1/1024 of full scale are 32 in 16 bits, so each sample tells its own position in
    // the file.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1024.0F;
    ASSERT_TRUE(writeWav(dir / "ramp.wav", SF_FORMAT_PCM_16, 8000, 1, ramp));
    auto source = openPlayback(dir / "ramp.wav", true);
    ASSERT_NE(source, nullptr);
    std::vector<std::int16_t> out(1000);
    // One call has to cross the end three times (3 * 300 + 100) and still fill the buffer;
    // out[300] must be 0 again, with no gap or repeated sample.
    ASSERT_EQ(source->read(out.data(), out.size()), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<std::int16_t>((i % 300) * 32)) << i;
}

TEST(PlaybackRejectTest, FilesThatDoNotDecodeGiveNoSource) {
    TempDir dir;
    putFile(dir / "text.wav", "hello");
    putFile(dir / "empty.wav", "");
    std::filesystem::create_directory(dir / "folder.wav");
    // A well-formed WAV with no frames, unlike the others, which have no valid header or are not
    // files at all.
    ASSERT_TRUE(writeWav(dir / "silent.wav", SF_FORMAT_PCM_16, 8000, 1, {}));
    for (const char* name : {"text.wav", "empty.wav", "folder.wav", "silent.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(openPlayback(dir / name, false), nullptr);
    }
}

TEST(RecordingTest, NothingIsCreatedWhereTheFolderIsMissing) {
    TempDir dir;
    EXPECT_EQ(openRecording(dir / "Record/111.wav"), nullptr);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(openRecording(dir / "folder"), nullptr);
    // The one entry is the folder made above, so neither failed call left a file or created
    // Record.
    EXPECT_EQ(dir.entries(), 1U);
}

TEST(RecordingTest, StartingAgainReplacesTheFile) {
    TempDir dir;
    const std::string rec = dir / "rec.wav";
    const auto first = speechLike(8000);
    const auto second = speechLike(1000, 2);
    // The second signal is shorter, so leftovers of the first would show in the length. Each sink
    // is destroyed at the end of its round, before the path is opened again or converted.
    for (const auto* signal : {&first, &second}) {
        auto sink = openRecording(rec);
        ASSERT_NE(sink, nullptr);
        sink->write(signal->data(), signal->size());
    }
    ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
    // Recordings are stored in IMA blocks of 505 samples, yet the length must come back as exactly
    // 1000, not the 1010 of two full blocks.
    EXPECT_EQ(readWav(dir / "out.wav").samples.size(), second.size());
}

// Here format carries the container as well as the subtype, so the test opens the file itself
// instead of using writeWav.
struct FarEndFormat {
    const char* name;
    int format;
    int rate;
    int channels;
};

// Far-end audio takes every format libsndfile reads; playback and the
// conversion keep to WAV.
TEST(FarEndAudioTest, EveryFormatLibsndfileReadsPlaysToTheFarEndOnly) {
    // clang-format off
    const std::vector<FarEndFormat> formats = {
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1},
        {"au", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 22050, 2},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
    };
    // clang-format on
    TempDir dir;
    for (const FarEndFormat& f : formats) {
        SCOPED_TRACE(f.name);
        SF_INFO info{};
        info.samplerate = f.rate;
        info.channels = f.channels;
        info.format = f.format;
        // Codecs such as FLAC and Vorbis are optional when libsndfile is built, so a format it
        // lacks is skipped rather than failed.
        if (!sf_format_check(&info)) {
            std::printf("skipped %s: this libsndfile does not write it\n", f.name);
            continue;
        }
        const std::string path = dir / (std::string("tone.") + f.name);
        const auto mono = sine(static_cast<std::size_t>(f.rate), f.rate, 1000.0, 0.4);
        std::vector<float> frames;
        for (const float v : mono)
            for (int c = 0; c < f.channels; ++c) frames.push_back(v);
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_float(file, frames.data(), f.rate), f.rate);
        sf_close(file);

        auto source = openFarEndAudio(path);
        ASSERT_NE(source, nullptr);
        const auto played = readAll(*source);
        EXPECT_NEAR(static_cast<double>(played.size()), 8000.0, 100.0);
        EXPECT_GT(toneShareDb(played, 1000.0), -1.5);

        const bool wav = std::string(f.name) == "wav";
        // The WAV row is the control: it shows that the refusals of the other rows come from the
        // container and not from the tone.
        EXPECT_EQ(openPlayback(path, false) != nullptr, wav);
        EXPECT_EQ(convertToWav(path, dir / "out.wav"), wav);
    }
}

TEST(FarEndAudioTest, CutShortWavIsRefusedThereToo) {
    TempDir dir;
    ASSERT_TRUE(writeWav(dir / "tone.wav", SF_FORMAT_PCM_16, 8000, 1, sine(8000, 8000, 1000.0, 0.4)));
    const std::string bytes = fileText(dir / "tone.wav");
    // The header still announces all 16000 bytes of samples, but only about half of them are
    // there. The uncut file is opened below to show that the cut alone causes the refusal.
    putFile(dir / "cut.wav", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(openFarEndAudio(dir / "cut.wav"), nullptr);
    EXPECT_NE(openFarEndAudio(dir / "tone.wav"), nullptr);
}

class MonitorTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so the variable does not leak into later tests
    // of the same process.
    void TearDown() override { ::unsetenv("REVAVADUDO_MONITOR_FILE"); }
    TempDir dir;
};

TEST_F(MonitorTest, MonitorFileHoldsWhatTheMonitorPlayed) {
    const std::string file = dir / "monitor.wav";
    // Has to be set before openMonitor, which runs with this path in the environment.
    ASSERT_EQ(::setenv("REVAVADUDO_MONITOR_FILE", file.c_str(), 1), 0);
    const auto signal = speechLike(8000 + 37);
    {
        // The inner scope destroys the monitor before the file is read. The signal is 50 blocks
        // and 37 samples long, so a lost or padded last block breaks the comparison.
        auto monitor = openMonitor();
        ASSERT_NE(monitor, nullptr);
        for (std::size_t at = 0; at < signal.size(); at += 160)
            monitor->write(signal.data() + at, std::min<std::size_t>(160, signal.size() - at));
    }
    const auto heard = readWav(file);
    EXPECT_EQ(heard.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(heard.samples, signal);
}

// Without a sound device the monitor still takes audio and says once why
// nothing is heard; with one, it plays and says nothing.
TEST_F(MonitorTest, MonitorWithoutFileAlwaysTakesAudio) {
    ::unsetenv("REVAVADUDO_MONITOR_FILE");
    ::testing::internal::CaptureStderr();
    auto monitor = openMonitor();
    ASSERT_NE(monitor, nullptr);
    const auto signal = speechLike(8000);
    for (std::size_t at = 0; at < signal.size(); at += 160) monitor->write(signal.data() + at, 160);
    // Destroyed while stderr is still captured, so anything said on closing counts too.
    monitor.reset();
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (!said.empty()) {
        EXPECT_NE(said.find("nowhere to play"), std::string::npos) << said;
        // Fifty blocks were written, so a message repeated per write would show up as extra lines.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

}  // namespace
}  // namespace qzbox::media::test
