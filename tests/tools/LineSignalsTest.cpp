// SPDX-License-Identifier: Apache-2.0
// A line's profile, its loss, its network's tones and its tap through the
// protocol and through qzline.
#include "BoxFixture.h"
#include "ProtocolValues.h"
#include "QzlineProcess.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Sends commands to the box and checks their effect in three places: the entry points, the JSON of
// the state command, and the WAV files that taps and the monitor write. Most cases run on a clock
// moved by advance, which makes sample counts exact. pcm16Wav and rmsDbm0 turn a written file into
// samples and a level. LineSignalsQzline opens the box itself and reaches it through qzline
// processes. Commands number the lines from 1, the entry points from 0.
class LineSignals : public BoxTest {};

class LineSignalsQzline : public ClosedBoxTest {
protected:
    void SetUp() override {
        ClosedBoxTest::SetUp();
        // Done before the test opens the box, which then runs without the virtual clock; the
        // qzline test accordingly never calls advance.
        QzBox_SetVirtualClock(0);
    }
    TempFolder io_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The samples of a WAV file that must be 16-bit PCM, 8 kHz, mono; empty
// when it is not.
std::vector<std::int16_t> pcm16Wav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Reads n bytes as a little-endian number, starting from the highest: the bytes 0x40 0x1f give
    // 0x1f40, which is 8000.
    const auto u = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = u(at + 4, 4);
        if (bytes.compare(at, 4, "fmt ") == 0) {
            // Counted from the start of the chunk: format tag at 8, channels at 10, sample rate at
            // 12 and bits per sample at 22. A data chunk is accepted only after a matching format
            // has been seen.
            format = u(at + 8, 2) == 1 && u(at + 10, 2) == 1 && u(at + 12, 4) == 8000 && u(at + 22, 2) == 16;
        } else if (bytes.compare(at, 4, "data") == 0 && format) {
            // The size is capped at the bytes really present, so a header that claims more than
            // the file holds cannot make the copy run past the end. Halving drops an odd last
            // byte.
            std::vector<std::int16_t> out(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 2);
            return out;
        }
        // RIFF chunks are padded to an even length: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The caller must keep from + n within x, and n above 0.
double rmsDbm0(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) sum += double(x[i]) * x[i];
    // 0 dBm0: a sine 3.14 dB below full scale.
    return 10 * std::log10(sum / double(n) / (32768.0 * 32768.0) + 1e-30) + 3.14 + 3.01;
}

}  // namespace

TEST_F(LineSignals, AProfileRingsAndSendsCallerIdAsItsCountryDoes) {
    // uk: V.23 before the first ring, then the double ring.
    ASSERT_EQ(command("profile 1 uk"), "OK");
    ASSERT_EQ(command("profile 1"), "OK uk");
    EXPECT_EQ(command("profile 2"), "OK cn") << "each line its own";
    EXPECT_TRUE(has(command("state"), "\"profile\":\"uk\""));
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_EQ(command("call 1 profile 1 - 5551234"), "OK");
    char time[16] = {}, number[32] = {}, name[32] = {};
    bool ringFirst = false;
    bool got = false;
    for (int t = 0; t < 3000 && !got; t += 10) {
        advance(10);
        // Ringing is sampled before the caller ID in each 10 ms step, so a ring that starts no
        // later than the data is still noticed.
        ringFirst = ringFirst || Qz_PhoneIsRing(0, 0) != 0;
        got = Qz_GetCidStr(0, 0, time, number, name) != 0;
    }
    ASSERT_TRUE(got);
    EXPECT_STREQ(number, "5551234");
    EXPECT_FALSE(ringFirst) << "the data comes before the first ring";
    // Then 0.4 s on, 0.2 s off, 0.4 s on.
    int edges = 0;
    bool was = false;
    for (int t = 0; t < 2000; t += 10) {
        advance(10);
        const bool r = Qz_PhoneIsRing(0, 0) != 0;
        // Counts each change between ringing and silent: on, off, on, off makes 4. The count
        // starts from silence, as no ring was seen up to the arrival of the data.
        edges += r != was;
        was = r;
    }
    EXPECT_EQ(edges, 4) << "two rings in the first 2 s";
}

TEST_F(LineSignals, TheNetworksTonesAndTheLossReachTheLine) {
    ASSERT_EQ(command("profile 2 us"), "OK");
    ASSERT_EQ(command("offhook 2"), "OK");
    EXPECT_TRUE(has(command("state"), "\"network_tone\":\"dial\"")) << "dial tone once lifted";
    ASSERT_EQ(command("dial 2 1"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"dial\"")) << "until the first key";
    ASSERT_EQ(command("tone 2 ringback"), "OK");
    EXPECT_TRUE(has(command("state"), "\"network_tone\":\"ringback\""));
    ASSERT_EQ(command("tone 2 off"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"ringback\""));
    ASSERT_EQ(command("onhook 2"), "OK");
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"dial\"")) << "line 1 chose no profile";
    ASSERT_EQ(command("onhook 1"), "OK");

    // FSK leaves at -14 dBm0 and is heard down to -48: 30 dB of loss keeps
    // it, 40 dB loses it.
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    // 30 dB of loss brings the signal to -44 dBm0, above the limit, and 40 dB brings it to -54,
    // below it. The second pass also relies on the number read in the first not being handed out
    // again.
    for (const auto& [loss, heard] : std::vector<std::pair<const char*, bool>>{{"30", true}, {"40", false}}) {
        SCOPED_TRACE(loss);
        ASSERT_EQ(command(std::string("loss 1 ") + loss), "OK");
        EXPECT_TRUE(has(command("state"), std::string("\"loss_db\":") + loss));
        ASSERT_EQ(command("call 1 v23 1 - 5551234"), "OK");
        advance(6000);
        char time[16] = {}, number[32] = {}, name[32] = {};
        EXPECT_EQ(Qz_GetCidStr(0, 0, time, number, name) != 0, heard);
    }
    for (const char* bad : {"loss 1", "loss 1 x", "loss 1 121", "loss 3 1", "profile 1 fr", "profile 1 uk x",
                            "tone 1 howler", "tone 1 busy 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(command(bad).rfind("ERR ", 0), 0u);
    }
}

TEST_F(LineSignalsQzline, ChoosesTheProfileSetsTheLossAndPlaysTheNetworksTones) {
    // The box lives in this process and each qzline run is a separate one, so the settings below
    // must last from one run to the next.
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    Outcome r = runQzline(io_, {"profile", "1", "de"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"profile", "1"});
    EXPECT_EQ(r.out, "de\n");
    r = runQzline(io_, {"loss", "1", "12.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"offhook", "1"});
    r = runQzline(io_, {"network", "1", "congestion"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"status", "--json"});
    EXPECT_TRUE(has(r.out, "\"profile\":\"de\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"network_tone\":\"congestion\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"loss_db\":12.5")) << r.out;
    // Wrong values are refused before anything is sent.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"profile", "1", "fr"},
                                                                                     {"loss", "1", "-30"},
                                                                                     {"loss", "1", "nan"},
                                                                                     {"network", "1", "howler"},
                                                                                     {"profile", "3", "us"}}) {
        // Status 2 means that qzline itself rejected the arguments; a refusal by the box gives
        // status 1, as the last tap test shows.
        r = runQzline(io_, bad);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[2];
    }
}

// Both lines tapped at once, 20 s of box time in one step (more than a tap's
// queue holds): each file is its line's exact audio, sample for sample what
// the monitor played, from the command on.
TEST_F(LineSignals, ATapWritesEachLinesExactAudioBothAtOnce) {
    const std::string one = dir_ / "line one.wav";
    const std::string two = dir_ / "line \"two\".wav";
    const std::string monitor = dir_ / "monitor.wav";
    // Set before the listening starts and removed right after, so the monitor's output goes to
    // this file without affecting later tests.
    ASSERT_EQ(::setenv("REVAVADUDO_MONITOR_FILE", monitor.c_str(), 1), 0);
    // Starts the taps 3 ms into box time, so a file that began with the box instead of the command
    // would be 24 samples too long.
    advance(3);
    ASSERT_EQ(command("tap 1 " + qzbox::protocol::quote(one)), "OK");
    ASSERT_EQ(command("tap 2 " + qzbox::protocol::quote(two)), "OK");
    ASSERT_NE(Qz_StartListenLine(0, 0), 0);
    ::unsetenv("REVAVADUDO_MONITOR_FILE");
    ASSERT_EQ(command("tone 1 1000 20000 -10"), "OK");
    ASSERT_EQ(command("noise 2 off"), "OK");
    ASSERT_EQ(command("dial 2 1"), "OK");
    advance(20000);
    ASSERT_NE(Qz_StopListenLine(), 0);
    ASSERT_EQ(command("tap 1 off"), "OK");
    ASSERT_EQ(command("tap 2 off"), "OK");
    EXPECT_EQ(command("tap 2 off"), "OK") << "stopping a line with no tap changes nothing";

    const auto heard1 = pcm16Wav(one);
    const auto heard2 = pcm16Wav(two);
    const auto played = pcm16Wav(monitor);
    // At 8 samples per millisecond, 20000 ms makes 160000 samples.
    ASSERT_EQ(heard1.size(), 20000u * 8) << "every sample of 20 s";
    ASSERT_EQ(heard2.size(), heard1.size());
    EXPECT_TRUE(heard1 == played) << "line 1's tap is what the monitor played";
    // Skips the first 100 ms and measures one second of the tone.
    EXPECT_NEAR(rmsDbm0(heard1, 800, 8000), -10, 0.2) << "the tone at its level";
    // Two tones of equal power add 3 dB, so -10 and -10 give about -7. The 640 samples are the 80
    // ms of the key, and the silence check starts at 200 ms, well after it.
    EXPECT_NEAR(rmsDbm0(heard2, 0, 640), -7, 1) << "line 2's key: two tones of -10 dBm0 each, 80 ms";
    EXPECT_LT(rmsDbm0(heard2, 1600, 8000), -80) << "then nothing: line 2 has no noise";
}

TEST_F(LineSignals, TapRefusesWhatItCannotWriteAndTwoLinesIntoOneFile) {
    const std::string file = dir_ / "tap.wav";
    ASSERT_EQ(command("tap 1 " + file), "OK");
    EXPECT_EQ(command("tap 2 " + file), "ERR line 1 is tapped into that file");
    ASSERT_EQ(command("tap 1 " + file), "OK") << "the line's own file, started again";
    // In order: no line, no file, a line that does not exist, a relative path, a missing folder,
    // and a folder in place of a file.
    for (const std::string& bad :
         std::vector<std::string>{"tap", "tap 1", "tap 3 " + file, "tap 1 tap.wav",
                                  "tap 1 " + dir_ / "no/such/folder.wav", "tap 1 " + dir_.path().string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(command(bad).rfind("ERR ", 0), 0u);
    }
    advance(100);
    ASSERT_EQ(command("tap 1 off"), "OK");
    // 100 ms at 8 samples per millisecond. The clock stood still until the advance, so neither the
    // restart nor the refused commands add samples.
    EXPECT_EQ(pcm16Wav(file).size(), 800u) << "the refusals left the tap as it was";
}

// One file, one writer: a tap or a conversion onto a file being recorded
// would empty it or rename a new file over it (the recording then writes
// where no name reaches), and a recording onto a tapped file would
// interleave its blocks with the tap's. Every other writer is refused, by
// any name of the file, until the first has finished it.
TEST_F(LineSignals, AFileBeingWrittenIsRefusedToEveryOtherWriter) {
    const std::string recording = dir_ / "recording.wav";
    const std::string tapped = dir_ / "tapped.wav";
    const std::string otherName = dir_ / "another name.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, recording.c_str()), 0);
    ASSERT_EQ(command("tap 2 " + tapped), "OK");
    std::filesystem::create_symlink(recording, otherName);
    advance(1000);
    for (const std::string& target : {recording, otherName}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(command("tap 1 " + target),
                  "ERR that file is being written: by a recording, the monitor or a stalled writer");
        EXPECT_EQ(Qz_ConvertRecordFileToWavFile(recording.c_str(), target.c_str()), 0);
    }
    EXPECT_EQ(Qz_StartRecordFile(0, 1, tapped.c_str()), 0) << "line 2's tap is being written";
    EXPECT_EQ(Qz_StartRecordFile(0, 0, tapped.c_str()), 0);
    advance(1000);
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0) << "the refusals left line 1 recording where it was";
    ASSERT_EQ(command("tap 2 off"), "OK");
    const std::string converted = dir_ / "converted.wav";
    ASSERT_NE(Qz_ConvertRecordFileToWavFile(recording.c_str(), converted.c_str()), 0);
    EXPECT_EQ(pcm16Wav(converted).size(), 16000u) << "both seconds recorded, whole";
    EXPECT_EQ(pcm16Wav(tapped).size(), 16000u);

    // Finished, each is free again.
    ASSERT_EQ(command("tap 1 " + otherName), "OK");
    ASSERT_EQ(command("tap 1 off"), "OK");
    ASSERT_NE(Qz_StartRecordFile(0, 1, tapped.c_str()), 0);
    EXPECT_NE(Qz_StopRecordFile(0, 1), 0);
}

// qzline tap makes a relative FILE absolute from where it runs and sends it
// whole, spaces and quotes included; --off stops it.
TEST_F(LineSignals, QzlineTapsALineAndStopsIt) {
    const std::string file = dir_ / "qzline \"tap\" 1.wav";
    Outcome r = runQzline(dir_, {"tap", "2", file});
    ASSERT_EQ(r.status, 0) << r.err;
    advance(250);
    r = runQzline(dir_, {"tap", "2", "--off"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 250 ms at 8 samples per millisecond. Box time moves only in advance, so however long the two
    // qzline runs take, the count stays exact.
    EXPECT_EQ(pcm16Wav(file).size(), 2000u);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"tap", "2"}, {"tap", "3", file}, {"tap", "2", file, "--off"}}) {
        r = runQzline(dir_, bad);
        EXPECT_EQ(r.status, 2) << bad.size();
    }
    r = runQzline(dir_, {"tap", "1", dir_ / "no/such/folder.wav"});
    EXPECT_EQ(r.status, 1) << "the box refuses it: " << r.err;
}
