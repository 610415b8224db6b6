// SPDX-License-Identifier: Apache-2.0
// Recording, playback and its state, monitoring, and conversion of the
// recording: the log, and the files the user ends up with.
#include "ConsoleBoxFixture.h"

#include <sndfile.h>

#include <cmath>

namespace {

struct Sound {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<short> samples;
};

// Read back by libsndfile, as any player would.
Sound readSound(const std::string& path) {
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    s.samples.resize(
        static_cast<std::size_t>(sf_read_short(f, s.samples.data(), static_cast<sf_count_t>(s.samples.size()))));
    sf_close(f);
    return s;
}

double rms(const std::vector<short>& x) {
    double sum = 0;
    for (const short v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Crossings of zero per second: twice the frequency of a clean tone.
double crossingsPerSecond(const std::vector<short>& x, int rate) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < x.size(); ++i) n += (x[i - 1] < 0) != (x[i] < 0);
    return x.size() < 2 ? 0 : double(n) * rate / double(x.size());
}

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

class Recording : public ConsoleBoxTest {
protected:
    // Line 1 is answered and its far end holds a tone while the user
    // records about two seconds of it.
    void recordTone(double hz) {
        drive("offhook 1");
        drive("tone 1 " + std::to_string(hz) + " 600000 -12");
        press(form->Button11);  // 开始录音
        ASSERT_EQ(lastLine(), "第1路录音成功" + record.file()) << dump();
        // IMA ADPCM: 4 kB a second.
        ASSERT_TRUE(waitFor([&] { return sizeOf(record.file()) > 8500; })) << sizeOf(record.file());
        press(form->Button12);  // 停止录音
        ASSERT_EQ(lastLine(), "第1路停止录音") << dump();
        drive("quiet 1");
    }

    TempFolder files;
};

TEST_F(Recording, PlaysBackWhatWasRecordedUntilItsEnd) {
    ASSERT_NO_FATAL_FAILURE(recordTone(440));
    press(form->Button7);  // 开始放音
    ASSERT_EQ(lastLine(), "第1路放音成功");
    press(form->Button9);  // 检查放音状态
    EXPECT_EQ(log().back(), "第2路放音结束");
    EXPECT_EQ(log()[log().size() - 2], "第1路正在放音");

    // Asked again as time passes, until the two seconds have played.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] {
        QTest::qWait(250);
        press(form->Button9);
        return log()[log().size() - 2] == "第1路放音结束";
    })) << dump();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << dump();
    EXPECT_EQ(log().back(), "第2路放音结束");
}

TEST_F(Recording, ConvertsTheRecordingToAPlainWav) {
    ASSERT_NO_FATAL_FAILURE(recordTone(1000));
    const std::string wav = files / "转换.wav";
    type(form->Edit5, record.file());
    type(form->Edit6, wav);
    press(form->Button22);  // 录音转换成WAV
    ASSERT_EQ(lastLine(), "转换成功！") << field(form->Edit5) << " -> " << field(form->Edit6) << dump();

    const Sound s = readSound(wav);
    EXPECT_EQ(s.rate, 8000);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_GE(s.samples.size(), 16000u);
    // The tone, not silence: a -12 dBm0 tone is about 2300 in 16 bits.
    EXPECT_GT(rms(s.samples), 1000);
    EXPECT_NEAR(crossingsPerSecond(s.samples, s.rate), 2000, 100);
}

using Monitoring = ConsoleBoxTest;

TEST_F(Monitoring, TheMonitorPlaysLineOneWhileOn) {
    TempFolder files;
    const std::string heard = files / "monitor.wav";
    ::setenv("REVAVADUDO_MONITOR_FILE", heard.c_str(), 1);
    drive("offhook 1");
    drive("tone 1 1000 600000 -12");
    press(form->Button32);  // 通话监听开始
    EXPECT_EQ(lastLine(), "第1路开始监听");
    // 16-bit samples: 16 kB a second.
    EXPECT_TRUE(waitFor([&] { return sizeOf(heard) > 24000; }));
    press(form->Button23);  // 通话监听停止
    EXPECT_EQ(lastLine(), "通话监听停止");
    ::unsetenv("REVAVADUDO_MONITOR_FILE");

    const Sound s = readSound(heard);
    EXPECT_EQ(s.rate, 8000);
    ASSERT_GE(s.samples.size(), 8000u);
    EXPECT_GT(rms(s.samples), 1000);
    EXPECT_NEAR(crossingsPerSecond(s.samples, s.rate), 2000, 100);
}

}  // namespace
