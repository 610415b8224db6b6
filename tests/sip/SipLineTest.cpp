// SPDX-License-Identifier: Apache-2.0
// A box line attached to SIP, driven by SIPp over the loopback: ring and
// caller identity, answer, the far end's audio in a recording, BYE and
// CANCEL, and requests that are no SIP at all.

#include "LineState.h"
#include "QzBoxDriver.h"
#include "SipFarEnd.h"
#include "SippProcess.h"
#include "TempFolder.h"
#include "ToneWav.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string command(const std::string& line) {
    char reply[8192];
    QzBox_Command(line.c_str(), reply, sizeof reply);
    return reply;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    return testwait::until(done, std::chrono::seconds(seconds));
}

// seconds of the line's audio recorded into file, as the line's own time counts them.
void record(int line, const std::string& file, double seconds) {
    ASSERT_NE(Qz_StartRecordFile(0, line, file.c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return linestate::recordedSeconds(line + 1) >= seconds; }, 20)) << command("state");
    ASSERT_NE(Qz_StopRecordFile(0, line), 0);
}

std::uint8_t ulaw(std::int16_t pcm) {
    int s = pcm;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) s = -s;
    s = std::min(s, 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// G.711 A-law of a sample, as ITU-T's reference encoder gives it.
std::uint8_t pcmToAlaw(std::int16_t sample) {
    int pcm = sample >> 3;  // 13 bits
    int mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    static constexpr int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int seg = 0;
    while (seg < 8 && pcm > kSegmentEnd[seg]) ++seg;
    if (seg >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
    return static_cast<std::uint8_t>(aval ^ mask);
}

// Power of one frequency in a block (Goertzel).
double goertzel(const std::int16_t* x, std::size_t n, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The 16-bit samples of a PCM WAV file.
std::vector<std::int16_t> wavSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            std::vector<std::int16_t> out(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(out.data(), &bytes[at + 8], out.size() * 2);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// baresip, a second user agent that shares no code with the box's SIP side,
// in a folder of its own: no sound device (its microphone is a 1000 Hz
// sine), listening on port, answering every call by itself. mediaenc "srtp"
// (SRTP at best effort) or "srtp-mand" (SRTP only) encrypts its media, and
// what it hears is then dumped into dump-*-dec.wav files in folder/dump.
class Baresip final {
public:
    Baresip(const std::filesystem::path& folder, int port, const std::string& command,
            const std::string& mediaenc = {}) {
        std::filesystem::create_directories(folder / "dump");
        // Its RTP where the box's goes, clear of the ports freePort hands out.
        std::ofstream(folder / "config") << "sip_listen\t\t127.0.0.1:" << port << "\n"
                                         << "rtp_ports\t\t16384-32767\n"
                                         << "audio_player\t\taubridge,none\n"
                                         << "audio_alert\t\taubridge,none\n"
                                         << "audio_source\t\tausine,1000\n"
                                         << "ausrc_srate\t\t48000\nausrc_channels\t\t2\nauplay_srate\t\t48000\n"
                                         << "module_path\t\t" << QZ_BARESIP_MODULES << "\n"
                                         << "module\t\t\tg711.so\nmodule\t\t\tausine.so\n"
                                         << "module\t\t\taubridge.so\nmodule_app\t\taccount.so\n"
                                         << "module_app\t\tmenu.so\n";
        if (!mediaenc.empty()) {
            std::ofstream(folder / "config", std::ios::app) << "module\t\t\tsrtp.so\nmodule\t\t\tsndfile.so\n"
                                                            << "snd_path\t\t" << (folder / "dump").string() << "\n";
        }
        std::ofstream(folder / "accounts") << "<sip:7000@127.0.0.1>;regint=0;answermode=auto;audio_codecs=PCMU"
                                           << (mediaenc.empty() ? "" : ";mediaenc=" + mediaenc) << "\n";
        std::ofstream(folder / "contacts");
        log_ = (folder / "baresip.log").string();
        std::vector<std::string> args{QZ_BARESIP, "-4", "-f", folder.string(), "-t", "20"};
        if (!command.empty()) args.insert(args.end(), {"-e", command});
        pid_ = spawnLogged(std::move(args), {}, log_);
    }
    ~Baresip() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    std::string output() const { return logText(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
};

// linphone's console client, a third user agent, in a folder of its own
// (its home too): no sound device, IPv4 only, listening on port, answering
// every call by itself; commands go to its standard input.
class Linphone final {
public:
    Linphone(const std::filesystem::path& folder, int port) {
        std::filesystem::create_directories(folder / ".local/share/linphone");
        const std::string rc = (folder / "linphonerc").string();
        std::ofstream(rc) << "[sip]\nsip_port=" << port << "\nsip_tcp_port=-1\nuse_ipv6=0\ndefault_proxy=-1\n"
                          << "[rtp]\naudio_rtp_port=" << freePort() << "\n"
                          << "[video]\nenabled=0\ncapture=0\ndisplay=0\n";
        log_ = (folder / "linphone.log").string();
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        const std::string home = "HOME=" + folder.string();
        std::vector<std::string> args{"/usr/bin/env", home, QZ_LINPHONEC, "-c", rc, "-d", "0", "-a"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
        command("ipv6 disable");
    }
    ~Linphone() {
        command("quit");
        ::close(input_);
        if (pid_ > 0 && !waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void command(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(input_, text.data(), text.size());
    }
    std::string output() const { return logText(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    int input_ = -1;
};

class SipLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveSipp()) GTEST_SKIP() << "SIPp is not installed";
        ::setenv("REVAVADUDO_SOCKET", (dir_ / "box.sock").c_str(), 1);
        ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
        port_ = freePort();
        ASSERT_EQ(command("attach 1 127.0.0.1:" + std::to_string(port_)), "OK");
    }
    void TearDown() override {
        Qz_ReleaseCard();
        ::unsetenv("REVAVADUDO_SOCKET");
    }

    TempFolder dir_;
    int port_ = 0;
};

TEST_F(SipLineTest, AttachShowsTheLineInStateAndRefusesTwice) {
    const nlohmann::json sip = {
        {"address", "127.0.0.1:" + std::to_string(port_)},
        {"call", "idle"},
        {"peer", nullptr},
        {"calls_go_to", nullptr},
        {"peer_answers", nullptr},
        {"peer_problem", nullptr},
        {"registered", nullptr},
        {"caller_id", "bell202"},
        {"ring_ms", {1000, 4000}},
        {"transport", "udp"},
        {"address_of_record", nullptr},
        {"register_problem", nullptr},
        {"srtp", false},
    };
    EXPECT_TRUE(linestate::is(1, "/sip", sip)) << command("state");
    EXPECT_TRUE(linestate::is(2, "/sip", nullptr));
    EXPECT_EQ(command("attach 1"), "ERR line 1 is attached already: detach it first");
    EXPECT_EQ(command("attach 2 127.0.0.1:notaport"),
              "ERR the address's port 'notaport' must be a number from 1 to 65535");
    EXPECT_EQ(command("attach 2 ring=500/1500 cid=v23 sip:200@127.0.0.1:5999 127.0.0.1:" + std::to_string(freePort())),
              "OK");
    EXPECT_TRUE(linestate::has(
        2, {{"/sip/calls_go_to", "127.0.0.1:5999"}, {"/sip/caller_id", "v23"}, {"/sip/ring_ms", {500, 1500}}}))
        << command("state");
    EXPECT_EQ(command("detach 2"), "OK");
    for (const auto& [words, error] : std::vector<std::pair<std::string, std::string>>{
             {"cid=x", "ERR the standard must be bell202, v23 or dtmf"},
             {"ring=5", "ERR ring= takes ON_MS/OFF_MS, as ring=1000/4000"},
             {"ring=50/100", "ERR the ring's on time must be a whole number from 100 to 10000"},
             {"cid=v23 cid=dtmf", "ERR attach takes cid= once, not also 'cid=dtmf'"},
             {"127.0.0.1:5998garbage", "ERR the address's port '5998garbage' must be a number from 1 to 65535"},
             {"127.0.0.1:5070 whatever=1",
              "ERR attach does not know 'whatever=1' (it takes ADDRESS, sip:PEER, cid=, "
              "ring=, password-file=, profile=, proxy=, auth-user=, tls-cert=, tls-key=, "
              "tls-ca=, srtp=)"},
             {"srtp=on", "ERR srtp= must be off, offer or require, not 'on'"},
             {"srtp=offer srtp=require", "ERR attach takes srtp= once, not also 'srtp=require'"},
         }) {
        EXPECT_EQ(command("attach 2 " + words), error) << words;
    }
    EXPECT_EQ(command("detach 1"), "OK");
    EXPECT_EQ(command("detach 1"), "ERR line 1 is not attached");
    EXPECT_TRUE(linestate::is(1, "/sip", nullptr) && linestate::is(2, "/sip", nullptr)) << command("state");
}

TEST_F(SipLineTest, IncomingCallRingsWithCallerIdCarriesAudioAndEndsInBusyTone) {
    // Four seconds of 1000 Hz at about -10 dBm0, as the far end's PCMU.
    {
        std::ofstream tone(dir_ / "tone.ulaw", std::ios::binary);
        for (int i = 0; i < 4 * 8000; ++i) {
            tone.put(static_cast<char>(ulaw(static_cast<std::int16_t>(7200 * std::sin(2 * M_PI * 1000 * i / 8000.0)))));
        }
    }
    Sipp sipp("answer.xml", dir_.path().string(), port_);
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10));
    // The line may ring a moment before the SIP side has noted its caller.
    EXPECT_TRUE(waitFor(
        [] {
            const nlohmann::json s = linestate::state();
            return linestate::has(s, 1, {{"/sip/call", "ringing"}}) &&
                   linestate::text(s, 1, "/sip/peer").rfind("127.0.0.1:", 0) == 0;
        },
        5));
    char time[16] = {}, number[32] = {}, name[32] = {};
    ASSERT_TRUE(waitFor(
        [&] {
            Qz_ReadyReceiveCid(0, 0);
            return Qz_GetCidStr(0, 0, time, number, name) != 0;
        },
        10));
    EXPECT_STREQ(number, "13800138000");
    EXPECT_STREQ(name, "\xD5\xC5\xC8\xFD");  // 张三 in code page 936

    const std::string recording = dir_ / "line1.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, recording.c_str()), 0);
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5));
    // SIPp sees 200 OK, streams, and hangs up: busy tone while off hook.
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/far_end/busy", true); }, 15));
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 5));
    ASSERT_EQ(command("onhook 1"), "OK");
    for (const int line : {1, 2}) {
        EXPECT_TRUE(linestate::has(line, {{"/far_end/busy", false}, {"/far_end/tone", nullptr}})) << command("state");
    }
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();

    const std::string wav = dir_ / "line1-pcm.wav";
    ASSERT_NE(Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()), 0);
    const auto pcm = wavSamples(wav);
    ASSERT_GT(pcm.size(), 8000u);
    // Some 100 ms of the recording is the far end's tone, nearly pure.
    double best = 0;
    for (std::size_t at = 0; at + 800 <= pcm.size(); at += 400) {
        double total = 0;
        for (std::size_t i = 0; i < 800; ++i) total += static_cast<double>(pcm[at + i]) * pcm[at + i];
        if (total < 800.0 * 1000 * 1000) continue;  // quieter than about -30 dBm0
        // Goertzel power over 800 samples against the block's energy: n/2 for a pure tone.
        best = std::max(best, goertzel(&pcm[at], 800, 1000) / (total * 400));
    }
    EXPECT_GT(best, 0.8) << sipp.output();
}

void writeTone(const std::filesystem::path& file) {
    std::ofstream tone(file, std::ios::binary);
    for (int i = 0; i < 4 * 8000; ++i) {
        tone.put(static_cast<char>(ulaw(static_cast<std::int16_t>(7200 * std::sin(2 * M_PI * 1000 * i / 8000.0)))));
    }
}

// Keys dialled on the handset with no call up call the number at the peer
// once '#' ends it: SIPp checks the INVITE is for that number, rings and
// answers; the line then hears the far end, and hanging up sends BYE.
TEST_F(SipLineTest, KeysDialledOnTheHandsetCallTheNumberAtThePeer) {
    writeTone(dir_ / "tone.ulaw");
    const int peerPort = freePort();
    // Two calls: the box's first OPTIONS, then its INVITE.
    Sipp sipp("callee.xml", dir_.path().string(), 0, "127.0.0.1", peerPort, 2);
    ASSERT_TRUE(udpPortTaken(peerPort, 10)) << sipp.output();
    ASSERT_EQ(
        command("attach 2 127.0.0.1:" + std::to_string(freePort()) + " sip:200@127.0.0.1:" + std::to_string(peerPort)),
        "OK");
    EXPECT_TRUE(linestate::is(2, "/sip/calls_go_to", "127.0.0.1:" + std::to_string(peerPort)));
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", true); }, 10)) << sipp.output();
    ASSERT_EQ(command("offhook 2"), "OK");
    ASSERT_EQ(command("dial 2 5551234#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "answered"); }, 15))
        << sipp.output() << command("state");
    // The far end's tone reaches the line: loud enough to be heard as sound.
    ASSERT_NO_FATAL_FAILURE(record(1, dir_ / "out.wav", 0.6));
    ASSERT_EQ(command("onhook 2"), "OK");
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    EXPECT_TRUE(waitFor([] { return linestate::has(2, {{"/sip/call", "idle"}, {"/sip/peer", nullptr}}); }, 5));
    const std::string wav = dir_ / "out-pcm.wav";
    ASSERT_NE(Qz_ConvertRecordFileToWavFile((dir_ / "out.wav").c_str(), wav.c_str()), 0);
    const auto pcm = wavSamples(wav);
    ASSERT_GT(pcm.size(), 2400u);
    const std::size_t at = pcm.size() - 1600;
    double total = 0;
    for (std::size_t i = 0; i < 800; ++i) total += static_cast<double>(pcm[at + i]) * pcm[at + i];
    EXPECT_GT(goertzel(&pcm[at], 800, 1000) / (total * 400 + 1), 0.8);
}

// What the box plays on an answered line (Qz_StartPlayFile) reaches the far
// end as PCMU: 1000 Hz in, 1000 Hz out.
TEST_F(SipLineTest, TheBoxsPlaybackReachesTheFarEnd) {
    const std::string wav = dir_ / "tone.wav";
    tonewav::write(wav, 1000, 2);
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); }));
    ASSERT_NE(Qz_StartPlayFile(0, 0, wav.c_str(), 0), 0);
    // A second of what arrives, once the tone has begun.
    std::vector<std::int16_t> heard;
    std::vector<int> packet;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && heard.size() < 8000) {
        if (!far.receiveAudio(packet, 100)) continue;
        for (const int v : packet) {
            if (!heard.empty() || std::abs(v) > 2000) heard.push_back(static_cast<std::int16_t>(v));
        }
    }
    ASSERT_GE(heard.size(), 8000u);
    double total = 0;
    for (std::size_t i = 2000; i < 2800; ++i) total += static_cast<double>(heard[i]) * heard[i];
    EXPECT_GT(goertzel(&heard[2000], 800, 1000) / (total * 400 + 1), 0.8);
    far.hangUp();
}

// A key the far end sends as telephone-events (RFC 4733) sounds on the line
// for its length, and the armed receiver hears it.
TEST_F(SipLineTest, TelephoneEventsArriveAsKeys) {
    const std::filesystem::path capture = QZ_SIPP_DTMF_PCAP;
    if (!std::filesystem::exists(capture)) GTEST_SKIP() << "SIPp's capture of a key is not installed";
    std::filesystem::copy_file(capture, dir_ / "keys.pcap");
    Sipp sipp("keys.xml", dir_.path().string(), port_);
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10));
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    ASSERT_EQ(command("offhook 1"), "OK");
    int key = 255;
    EXPECT_TRUE(waitFor([&] { return (key = Qz_GetDtmfStr(0, 0)) != 255; }, 10)) << sipp.output();
    EXPECT_EQ(key, 0);
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    ASSERT_EQ(command("onhook 1"), "OK");
    EXPECT_EQ(Qz_GetDtmfStr(0, 0), 255) << "one key, heard once";
}

// A call in while the line cannot take it gets 486 Busy Here and rings
// nothing: the handset off hook (the SIP side dialling, or not yet told),
// or the line unplugged. Once free again the line takes a call.
TEST_F(SipLineTest, ACallInWhileTheLineIsBusyOrUnpluggedGets486) {
    struct Row {
        const char* what;
        const char* make;
        const char* undo;
    };
    for (const Row& r : {Row{"off hook", "offhook 1", "onhook 1"}, Row{"unplugged", "unplug 1", "plug 1"}}) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(command(r.make), "OK");
        sipfar::FarEnd far;
        EXPECT_EQ(far.invite(port_, 5000), 486);
        EXPECT_TRUE(linestate::has(1, {{"/ring_active", false}, {"/far_end/caller_id", nullptr}})) << command("state");
        ASSERT_EQ(command(r.undo), "OK");
    }
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); })) << "free again, the line takes a call";
    far.hangUp();
}

// The box's time, from its state.
double boxNowMs() {
    const nlohmann::json s = linestate::state();
    return !s.is_discarded() && s.contains("now_ms") && s["now_ms"].is_number() ? s["now_ms"].get<double>() : 0;
}

// A key the far end sends as telephone-events (RFC 4733) sounds on the line
// for the length its end reports, held between what a receiver needs (40 ms)
// and 1 s, whether its end comes at once (a key timed before it was sent)
// or once it has sounded a while: measured in the line's own audio, taken by
// a tap, from its first sample of tone to its last.
TEST_F(SipLineTest, ATelephoneEventPlaysForItsReportedLength) {
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); }));
    ASSERT_EQ(command("noise 1 off"), "OK");
    struct Row {
        int reportedMs;
        int playedMs;
        int endAfterMs;  // of the line's time after its start
    };
    std::uint32_t ts = 8000;
    for (const Row& r : {Row{160, 160, 0}, Row{20, 40, 0}, Row{1500, 1000, 0}, Row{90, 90, 0}, Row{400, 400, 100}}) {
        SCOPED_TRACE(std::to_string(r.reportedMs) + " ms, its end after " + std::to_string(r.endAfterMs) + " ms");
        const std::string tap = dir_ / ("key " + std::to_string(r.reportedMs) + ".wav");
        ASSERT_EQ(command("tap 1 " + tap), "OK");
        // Its start, then its end three times, as a far end sends a key it
        // has already timed; each key a new event.
        ts += 20000;
        const double from = boxNowMs();
        far.sendEvent(5, 160, false, ts);
        EXPECT_TRUE(waitFor([&] { return boxNowMs() >= from + r.endAfterMs; }, 10));
        for (int i = 0; i < 3; ++i) far.sendEvent(5, r.reportedMs * 8, true, ts);
        EXPECT_TRUE(waitFor([&] { return boxNowMs() > from + r.playedMs + 400; }, 10));
        ASSERT_EQ(command("tap 1 off"), "OK");
        const auto pcm = wavSamples(tap);
        std::size_t first = pcm.size(), last = 0;
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            if (std::abs(pcm[i]) < 500) continue;
            first = std::min(first, i);
            last = i;
        }
        ASSERT_LT(first, pcm.size()) << "the key sounded";
        EXPECT_NEAR((last - first + 1) / 8.0, r.playedMs, 1.0);
        EXPECT_GT(goertzel(&pcm[first], 320, 770), 100 * goertzel(&pcm[first], 320, 1000)) << "a 5 (770 Hz)";
    }
    far.hangUp();
}

// How much of a 100 ms stretch near the end of a recording is 1000 Hz: the
// cleanest of the last four, since a packet late on a loaded machine is
// heard as its predecessor, fading, and blurs the stretch it falls in.
double toneShare(const std::string& recording, const std::string& folder) {
    const std::string wav = folder + "/tone-check.wav";
    if (Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()) == 0) return 0;
    const auto pcm = wavSamples(wav);
    if (pcm.size() < 4000) return 0;
    double best = 0;
    for (std::size_t at = pcm.size() - 4000; at + 800 < pcm.size(); at += 800) {
        double total = 0;
        for (std::size_t i = 0; i < 800; ++i) total += static_cast<double>(pcm[at + i]) * pcm[at + i];
        best = std::max(best, goertzel(&pcm[at], 800, 1000) / (total * 400 + 1));
    }
    return best;
}

// 800 ms of an answered line recorded into file, then its handset hung up.
void recordThenHangUp(int line, const std::string& file) {
    ASSERT_NO_FATAL_FAILURE(record(line, file, 0.8));
    ASSERT_EQ(command("onhook " + std::to_string(line + 1)), "OK");
}

// baresip calls the line and is answered by the handset; then the line
// calls baresip, which answers by itself. Each side hears the other's sine.
TEST_F(SipLineTest, BaresipCallsTheLineAndAnswersItsCalls) {
    if (std::string(QZ_BARESIP).empty() || ::access(QZ_BARESIP, X_OK) != 0) GTEST_SKIP() << "baresip is not installed";
    const int agentPort = freePort();
    Baresip agent(dir_ / "baresip", agentPort, "/dial sip:line@127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10)) << agent.output();
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5)) << agent.output();
    const std::string in = dir_ / "in.wav";
    ASSERT_NO_FATAL_FAILURE(recordThenHangUp(0, in));
    EXPECT_GT(toneShare(in, dir_.path().string()), 0.8) << agent.output();
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 5));

    ASSERT_EQ(
        command("attach 2 127.0.0.1:" + std::to_string(freePort()) + " sip:200@127.0.0.1:" + std::to_string(agentPort)),
        "OK");
    ASSERT_EQ(command("offhook 2"), "OK");
    ASSERT_EQ(command("dial 2 7000#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "answered"); }, 10)) << agent.output();
    const std::string out = dir_ / "out.wav";
    ASSERT_NO_FATAL_FAILURE(recordThenHangUp(1, out));
    EXPECT_GT(toneShare(out, dir_.path().string()), 0.8) << agent.output();
}

// How much of the strongest tenth of a second is hz, 0 to 1.
double bestShareAt(const std::vector<std::int16_t>& pcm, int rate, double hz) {
    const std::size_t n = static_cast<std::size_t>(rate) / 10;
    double best = 0;
    for (std::size_t at = 0; n > 0 && at + n <= pcm.size(); at += n / 2) {
        const double k = 2 * std::cos(2 * M_PI * hz / rate);
        double s1 = 0, s2 = 0, total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double s0 = pcm[at + i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
            total += static_cast<double>(pcm[at + i]) * pcm[at + i];
        }
        best = std::max(best, (s1 * s1 + s2 * s2 - k * s1 * s2) / (total * n / 2 + 1));
    }
    return best;
}

// The most of hz in any of the audio baresip dumped as heard.
double heardByBaresip(const std::filesystem::path& dump, double hz) {
    double best = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dump, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "-dec.wav") != 0) continue;
        const tonewav::Wav wav = tonewav::read(e.path());
        if (wav.rate > 0) best = std::max(best, bestShareAt(wav.samples, wav.rate, hz));
    }
    return best;
}

// SRTP with baresip's own (a second implementation of RFC 4568 and 3711):
// at best effort (RTP/AVP with keys) against a line that offers it, and
// mandatory (RTP/SAVP) against a line that requires it. baresip calls the
// line, then the line calls baresip; each time the call is up encrypted,
// the line hears baresip's 1000 Hz and baresip hears the line's 600 Hz,
// which neither could through a key it did not hold.
TEST_F(SipLineTest, BaresipAndTheLineTalkOverSrtpBothWays) {
    if (std::string(QZ_BARESIP).empty() || ::access(QZ_BARESIP, X_OK) != 0) GTEST_SKIP() << "baresip is not installed";
    if (::access((std::string(QZ_BARESIP_MODULES) + "/srtp.so").c_str(), R_OK) != 0 ||
        ::access((std::string(QZ_BARESIP_MODULES) + "/sndfile.so").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "baresip's srtp or sndfile module is not installed";
    }
    const std::string tone = dir_ / "600.wav";
    tonewav::write(tone, 600, 4);
    struct Case {
        const char* mediaenc;
        const char* srtp;
    };
    for (const Case& c : {Case{"srtp", "offer"}, Case{"srtp-mand", "require"}}) {
        SCOPED_TRACE(std::string(c.mediaenc) + " against srtp=" + c.srtp);
        const std::filesystem::path folder = dir_ / (std::string("baresip-") + c.mediaenc);
        const int agentPort = freePort();
        ASSERT_EQ(command("detach 1"), "OK");
        ASSERT_EQ(command("attach 1 127.0.0.1:" + std::to_string(port_) + " srtp=" + c.srtp), "OK");
        Baresip agent(folder, agentPort, "/dial sip:line@127.0.0.1:" + std::to_string(port_), c.mediaenc);
        // The call in: the line answers.
        ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10)) << agent.output();
        ASSERT_EQ(command("offhook 1"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5)) << agent.output();
        EXPECT_TRUE(linestate::is(1, "/sip/srtp", true)) << command("state");
        ASSERT_NE(Qz_StartPlayFile(0, 0, tone.c_str(), 0), 0);
        const std::string in = dir_ / (std::string(c.mediaenc) + "-in.wav");
        ASSERT_NO_FATAL_FAILURE(recordThenHangUp(0, in));
        EXPECT_GT(toneShare(in, dir_.path().string()), 0.8) << agent.output();
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 5));
        EXPECT_TRUE(linestate::is(1, "/sip/srtp", false));
        EXPECT_TRUE(waitFor([&] { return heardByBaresip(folder / "dump", 600) > 0.8; }, 10))
            << heardByBaresip(folder / "dump", 600) << agent.output();

        // The call out: baresip answers by itself.
        std::filesystem::remove_all(folder / "dump");
        std::filesystem::create_directories(folder / "dump");
        ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) +
                          " sip:200@127.0.0.1:" + std::to_string(agentPort) + " srtp=" + c.srtp),
                  "OK");
        ASSERT_EQ(command("offhook 2"), "OK");
        ASSERT_EQ(command("dial 2 7000#"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "answered"); }, 10)) << agent.output();
        EXPECT_TRUE(linestate::is(2, "/sip/srtp", true)) << command("state");
        ASSERT_NE(Qz_StartPlayFile(0, 1, tone.c_str(), 0), 0);
        const std::string out = dir_ / (std::string(c.mediaenc) + "-out.wav");
        ASSERT_NO_FATAL_FAILURE(recordThenHangUp(1, out));
        EXPECT_GT(toneShare(out, dir_.path().string()), 0.8) << agent.output();
        EXPECT_TRUE(waitFor([&] { return heardByBaresip(folder / "dump", 600) > 0.8; }, 10))
            << heardByBaresip(folder / "dump", 600) << agent.output();
        const std::string said = agent.output();
        EXPECT_NE(said.find("SRTP is Enabled (cryptosuite=AES_CM_128_HMAC_SHA1_80)"), std::string::npos) << said;
        ASSERT_EQ(command("detach 2"), "OK");
    }
}

// Offers the line's SRTP setting cannot take are refused with 488 and never
// ring: SRTP required of a line without it, plain RTP (even with keys at
// best effort) to a line that requires SRTP, and keys the line cannot use.
TEST_F(SipLineTest, OffersTheLinesSrtpCannotTakeAreRefused) {
    const std::string key = "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    struct Case {
        const char* srtp;
        const char* profile;
        std::string attr;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"off", "RTP/SAVP", key},
        {"require", "RTP/AVP", "sendrecv"},
        {"require", "RTP/AVP", key},
        {"require", "RTP/SAVP", "sendrecv"},
        {"require", "RTP/SAVP", "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw="},
        {"offer", "RTP/SAVP", key + "|2^20|1:4"},
        {"offer", "RTP/SAVP",
         "crypto:1 AES_256_CM_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ=="},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("srtp=") + c.srtp + ", " + c.profile + ", a=" + c.attr);
        ASSERT_EQ(command("detach 1"), "OK");
        ASSERT_EQ(command("attach 1 127.0.0.1:" + std::to_string(port_) + " srtp=" + c.srtp), "OK");
        Sipp sipp("srtp-refused.xml", dir_.path().string(), port_, "127.0.0.1", 0, 1,
                  {"-key", "profile", c.profile, "-key", "attr", c.attr});
        EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
        EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
        EXPECT_TRUE(linestate::is(1, "/sip/call", "idle"));
    }
}

// linphone calls the line, offering G.711 by static payload numbers without
// rtpmap among codecs the line does not speak, and the call stays up until
// the handset hangs up; then the line calls linphone, which answers by
// itself.
TEST_F(SipLineTest, LinphoneCallsTheLineAndAnswersItsCalls) {
    if (std::string(QZ_LINPHONEC).empty() || ::access(QZ_LINPHONEC, X_OK) != 0) {
        GTEST_SKIP() << "linphone's console client is not installed";
    }
    const int agentPort = freePort();
    Linphone agent(dir_ / "linphone", agentPort);
    agent.command("call sip:line@127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 15)) << agent.output();
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5)) << agent.output();
    ASSERT_TRUE(waitFor([&] { return agent.output().find("connected") != std::string::npos; }, 10)) << agent.output();
    EXPECT_TRUE(linestate::is(1, "/sip/call", "answered")) << "the call stays up: " << agent.output();
    ASSERT_EQ(command("onhook 1"), "OK");
    EXPECT_TRUE(waitFor([&] { return agent.output().find("ended") != std::string::npos; }, 10)) << agent.output();

    ASSERT_EQ(
        command("attach 2 127.0.0.1:" + std::to_string(freePort()) + " sip:200@127.0.0.1:" + std::to_string(agentPort)),
        "OK");
    ASSERT_EQ(command("offhook 2"), "OK");
    ASSERT_EQ(command("dial 2 7000#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "answered"); }, 15)) << agent.output();
    ASSERT_EQ(command("onhook 2"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/plugged", true); }, 5));
}

// A key sent as SIP INFO sounds on the line too; a signal that is no key is
// refused (400), and the call goes on.
TEST_F(SipLineTest, InfoKeysArriveAsKeys) {
    Sipp sipp("info.xml", dir_.path().string(), port_);
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10));
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    ASSERT_EQ(command("offhook 1"), "OK");
    int key = 255;
    EXPECT_TRUE(waitFor([&] { return (key = Qz_GetDtmfStr(0, 0)) != 255; }, 10)) << sipp.output();
    EXPECT_EQ(key, 11);  // #
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    ASSERT_EQ(command("onhook 1"), "OK");
    EXPECT_EQ(Qz_GetDtmfStr(0, 0), 255);
}

// A peer that does not answer leaves the line dead, as an adapter whose
// network is down: unplugged, and the status says why; once the peer answers
// the line comes back. A line the user unplugged stays unplugged.
TEST_F(SipLineTest, ALineWhosePeerIsSilentReadsAsUnplugged) {
    const int peerPort = freePort();
    const std::string attach =
        "attach 2 127.0.0.1:" + std::to_string(freePort()) + " sip:200@127.0.0.1:" + std::to_string(peerPort);
    ASSERT_EQ(command(attach), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", false); }, 10));
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/plugged", false); }, 5));
    EXPECT_NE(command("status").find("peer-silent"), std::string::npos);
    ASSERT_EQ(command("detach 2"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/plugged", true); }, 5)) << "detached, the line is as it was";

    ASSERT_EQ(command(attach), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", false); }, 10));
    Sipp peer("options.xml", dir_.path().string(), 0, "127.0.0.1", peerPort);
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", true); }, 10)) << peer.output();
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/plugged", true); }, 5));
    EXPECT_EQ(peer.wait(10), 0) << peer.output();
    // Unplugged by the user, it stays so.
    ASSERT_EQ(command("unplug 2"), "OK");
    ASSERT_EQ(command("detach 2"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/plugged", false); }, 5));
}

// With a password, the line registers at its peer, answering the peer's
// digest challenge as its user; a registrar that refuses leaves the line
// unplugged and says why. A password file others may read is refused before
// anything is sent.
TEST_F(SipLineTest, ALineWithAPasswordRegistersAtItsPeer) {
    struct Case {
        const char* scenario;
        const char* password;
        bool registered;
        bool plugged;
    };
    for (const Case& c :
         {Case{"registrar.xml", "s3cret word", true, true}, Case{"refusing-registrar.xml", "wrong", false, false}}) {
        SCOPED_TRACE(c.scenario);
        const std::string secret = dir_ / "password file";
        std::ofstream(secret) << c.password << "\nnot read\n";
        ::chmod(secret.c_str(), 0600);
        const int registrar = freePort();
        Sipp sipp(c.scenario, dir_.path().string(), 0, "127.0.0.1", registrar);
        ASSERT_TRUE(udpPortTaken(registrar, 10)) << sipp.output();
        ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) +
                          " sip:200@127.0.0.1:" + std::to_string(registrar) + " \"password-file=" + secret + "\""),
                  "OK");
        EXPECT_EQ(sipp.wait(15), 0) << sipp.output();
        EXPECT_TRUE(waitFor([&] { return linestate::is(2, "/sip/registered", c.registered); }, 5)) << command("state");
        EXPECT_TRUE(waitFor([&] { return linestate::is(2, "/plugged", c.plugged); }, 5));
        if (!c.registered) {
            EXPECT_TRUE(waitFor(
                [] { return linestate::is(2, "/sip/peer_problem", "the registrar refuses: 403 Forbidden"); }, 5));
        }
        EXPECT_EQ(command("state").find(c.password), std::string::npos) << "the password is shown nowhere";
        ASSERT_EQ(command("detach 2"), "OK");
    }
    const std::string open = dir_ / "open";
    std::ofstream(open) << "s3cret\n";
    ::chmod(open.c_str(), 0644);
    // A FIFO with no writer would hold the box if it were opened.
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& refused : {open, fifo}) {
        EXPECT_EQ(command("attach 2 sip:200@127.0.0.1:5999 password-file=" + refused),
                  "ERR the password file must be a regular file of this user, readable by its owner only (chmod 600)")
            << refused;
    }
    EXPECT_EQ(command("attach 2 password-file=" + open),
              "ERR registering needs a peer with a user, as sip:200@127.0.0.1:5062");
}

// With a peer set, a call from any other address is refused with 403 and
// the line stays quiet.
TEST_F(SipLineTest, ACallerOtherThanThePeerIsForbidden) {
    ASSERT_EQ(command("detach 1"), "OK");
    ASSERT_EQ(command("attach 1 127.0.0.1:" + std::to_string(port_) + " sip:200@127.0.0.1:5999"), "OK");
    Sipp sipp("stranger.xml", dir_.path().string(), port_, "127.0.0.2");
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
    EXPECT_TRUE(linestate::is(1, "/sip/call", "idle"));
    EXPECT_EQ(command("attach 2 sip:no_host"),
              "ERR the peer's host 'no_host' is neither an IP address nor a host name");
}

// Four seconds of 1000 Hz at about -10 dBm0 in G.711, for SIPp to send.
void writeTone(const std::filesystem::path& file, bool alaw) {
    std::ofstream tone(file, std::ios::binary);
    for (int i = 0; i < 4 * 8000; ++i) {
        const auto s = static_cast<std::int16_t>(7200 * std::sin(2 * M_PI * 1000 * i / 8000.0));
        tone.put(static_cast<char>(alaw ? pcmToAlaw(s) : ulaw(s)));
    }
}

// The largest share of hz in any 100 ms of a recording.
double bestToneShare(const std::string& recording, const std::string& folder, double hz) {
    const std::string wav = folder + "/best-tone.wav";
    if (Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()) == 0) return 0;
    const auto pcm = wavSamples(wav);
    double best = 0;
    for (std::size_t at = 0; at + 800 <= pcm.size(); at += 400) {
        double total = 0;
        for (std::size_t i = 0; i < 800; ++i) total += static_cast<double>(pcm[at + i]) * pcm[at + i];
        if (total < 800.0 * 300 * 300) continue;  // quieter than about -40 dBm0
        best = std::max(best, goertzel(&pcm[at], 800, hz) / (total * 400));
    }
    return best;
}

// Offers as PBXs and softphones send them: PCMA by its static payload
// number without rtpmap, and no offer at all (the line's goes in its 200,
// the answer in the ACK). SIPp checks the line's answer or offer; the line
// hears the far end's tone until SIPp hangs up.
TEST_F(SipLineTest, StaticPayloadTypesAndLateOffersAreAnswered) {
    writeTone(dir_ / "tone.ulaw", false);
    writeTone(dir_ / "tone.alaw", true);
    for (const char* scenario : {"static-pt.xml", "late-offer.xml"}) {
        SCOPED_TRACE(scenario);
        Sipp sipp(scenario, dir_.path().string(), port_);
        ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10)) << sipp.output();
        const std::string recording = dir_ / (std::string(scenario) + ".wav");
        ASSERT_EQ(command("offhook 1"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5));
        ASSERT_NE(Qz_StartRecordFile(0, 0, recording.c_str()), 0);
        // SIPp streams, then hangs up: busy tone.
        EXPECT_TRUE(waitFor([] { return linestate::is(1, "/far_end/busy", true); }, 15)) << sipp.output();
        ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
        ASSERT_EQ(command("onhook 1"), "OK");
        EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
        EXPECT_GT(bestToneShare(recording, dir_.path().string(), 1000), 0.8);
    }
}

// What a PBX asks besides calls: OPTIONS (its keepalive) answered 200 with
// Allow and Accept over UDP and TCP alike; a call requiring 100rel, which
// the line does not give, refused with 420 and Unsupported.
TEST_F(SipLineTest, OptionsOverUdpAndTcpAndRequiredExtensionsRefused) {
    struct Case {
        const char* scenario;
        const char* transport;
    };
    for (const Case& c : {Case{"options-in.xml", "u1"}, Case{"options-in.xml", "t1"}, Case{"require-100rel.xml", "u1"},
                          Case{"require-100rel.xml", "t1"}}) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.transport);
        Sipp sipp(c.scenario, dir_.path().string(), port_, "127.0.0.1", 0, 1, {"-t", c.transport});
        EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
        EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
        EXPECT_TRUE(linestate::is(1, "/sip/call", "idle"));
    }
}

// A call out that the far end does not answer yet: its early media (183
// with a session) is heard on the handset; without it the line plays its
// profile's ringback (cn, the default: 450 Hz; de: 425 Hz). The far end then
// refuses with 486: the profile's busy tone.
TEST_F(SipLineTest, ACallOutHearsEarlyMediaOrItsOwnRingback) {
    writeTone(dir_ / "tone.ulaw", false);
    struct Case {
        const char* scenario;
        double hz;
        const char* profile;  // none: the line's default
    };
    for (const Case& c : {Case{"callee-early.xml", 1000, nullptr}, Case{"callee-ringback.xml", 450, nullptr},
                          Case{"callee-ringback.xml", 425, "de"}}) {
        SCOPED_TRACE(std::string(c.scenario) + " " + (c.profile ? c.profile : ""));
        if (c.profile) {
            ASSERT_EQ(command(std::string("profile 2 ") + c.profile), "OK");
        }
        const int peerPort = freePort();
        Sipp sipp(c.scenario, dir_.path().string(), 0, "127.0.0.1", peerPort, 2);
        ASSERT_TRUE(udpPortTaken(peerPort, 10)) << sipp.output();
        ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) +
                          " sip:200@127.0.0.1:" + std::to_string(peerPort)),
                  "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", true); }, 10)) << sipp.output();
        ASSERT_EQ(command("offhook 2"), "OK");
        ASSERT_EQ(command("dial 2 5551234#"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "calling"); }, 10)) << sipp.output();
        const std::string recording = dir_ / (std::string(c.scenario) + ".wav");
        ASSERT_NO_FATAL_FAILURE(record(1, recording, 1.2));
        EXPECT_GT(bestToneShare(recording, dir_.path().string(), c.hz), 0.8) << sipp.output();
        EXPECT_TRUE(waitFor([] { return linestate::is(2, "/far_end/busy", true); }, 10)) << sipp.output();
        ASSERT_EQ(command("onhook 2"), "OK");
        EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
        ASSERT_EQ(command("detach 2"), "OK");
    }
}

// A re-INVITE moves the line's audio to a new port, holds it (sendonly:
// the line sends nothing), and one without a session (a refresh) gets the
// current session offered, not a stream turned off; its answer in the ACK
// brings the audio back.
TEST_F(SipLineTest, ReinvitesMoveHoldAndRefreshTheSession) {
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); }));
    std::vector<int> packet;
    ASSERT_TRUE(far.receiveAudio(packet, 2000)) << "audio to the first port";

    std::string reply = far.reinvite(sipfar::FarEnd::session(far.movedPort()));
    ASSERT_EQ(reply.rfind("SIP/2.0 200", 0), 0u) << reply;
    EXPECT_TRUE(far.receiveMoved(2000)) << "audio to the new port";

    reply = far.reinvite(sipfar::FarEnd::session(far.movedPort(), "a=sendonly\r\n"));
    ASSERT_EQ(reply.rfind("SIP/2.0 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("a=recvonly"), std::string::npos) << reply;
    // What was on its way before the hold has arrived once a gap opens.
    EXPECT_TRUE(waitFor([&] { return !far.receiveMoved(200); }, 5));
    EXPECT_FALSE(far.receiveMoved(500)) << "held: nothing sent";

    reply = far.reinvite("", sipfar::FarEnd::session(far.movedPort()));
    ASSERT_EQ(reply.rfind("SIP/2.0 200", 0), 0u) << reply;
    EXPECT_EQ(reply.find("m=audio 0 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("m=audio "), std::string::npos) << reply;
    EXPECT_TRUE(far.receiveMoved(2000)) << "the refresh's answer resumes the audio";
    far.hangUp();
}

// Keys dialled on the handset during a call reach a far end that took
// telephone-events as RFC 4733 events, each once, in order.
TEST_F(SipLineTest, HandsetKeysGoAsTelephoneEvents) {
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); }));
    ASSERT_EQ(command("dial 1 5#"), "OK");
    std::string ended;                // each event's key once, at its first end packet
    std::vector<std::uint32_t> seen;  // the events' timestamps
    int pt = 0;
    std::uint32_t ts = 0;
    std::vector<std::uint8_t> payload;
    EXPECT_TRUE(waitFor(
        [&] {
            for (int i = 0; i < 25 && ended.size() < 2 && far.receivePacket(pt, ts, payload, 50); ++i) {
                if (pt != 101 || payload.size() < 4 || (payload[1] & 0x80) == 0) continue;
                if (std::find(seen.begin(), seen.end(), ts) != seen.end()) continue;
                seen.push_back(ts);
                ended += "0123456789*#ABCD"[payload[0] & 0x0F];
            }
            return ended.size() >= 2;
        },
        10));
    EXPECT_EQ(ended, "5#");
    far.hangUp();
}

// A stranger on the same machine sends the line RTP from a port of its own
// (its own source, timestamps far ahead, and a key as a telephone-event)
// while the caller's 1000 Hz goes on: the line hears only the caller.
TEST_F(SipLineTest, AStrangersPacketsAreNotHeard) {
    sipfar::FarEnd far;
    ASSERT_TRUE(far.call(port_, [] { command("offhook 1"); }));
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    int strangerPort = 0;
    const int stranger = sipfar::udpSocket(strangerPort);
    const sockaddr_in box = sipfar::loopback(far.boxRtpPort());
    const auto strangerSends = [&](int pt, std::uint16_t seq, std::uint32_t ts, const std::uint8_t* payload,
                                   std::size_t n) {
        std::uint8_t buf[12 + 160] = {0x80,
                                      static_cast<std::uint8_t>(pt),
                                      static_cast<std::uint8_t>(seq >> 8),
                                      static_cast<std::uint8_t>(seq),
                                      static_cast<std::uint8_t>(ts >> 24),
                                      static_cast<std::uint8_t>(ts >> 16),
                                      static_cast<std::uint8_t>(ts >> 8),
                                      static_cast<std::uint8_t>(ts),
                                      0x0B,
                                      0xAD,
                                      0xF0,
                                      0x0D};
        std::memcpy(buf + 12, payload, n);
        ::sendto(stranger, buf, 12 + n, 0, reinterpret_cast<const sockaddr*>(&box), sizeof box);
    };
    const std::string recording = dir_ / "stranger.wav";
    std::int16_t tone[160];
    std::uint8_t other[160];
    double phase = 0, otherPhase = 0;
    auto next = Clock::now();
    for (int i = 0; i < 75; ++i) {  // 1.5 s, paced as a far end sends
        for (int k = 0; k < 160; ++k) {
            tone[k] = static_cast<std::int16_t>(7000 * std::sin(phase));
            other[k] = ulaw(static_cast<std::int16_t>(12000 * std::sin(otherPhase)));
            phase += 2 * M_PI * 1000 / 8000;
            otherPhase += 2 * M_PI * 1800 / 8000;
        }
        far.sendAudio(tone);
        if (i >= 5) {
            const auto n = static_cast<std::uint32_t>(i);
            strangerSends(0, static_cast<std::uint16_t>(40000 + i), 900000 + 160 * n, other, sizeof other);
            const std::uint8_t key5[4] = {5, 0x8A, 0x03, 0x20};  // ended, 100 ms
            if (i % 10 == 0) strangerSends(101, static_cast<std::uint16_t>(50000 + i), 800000 + 160 * n, key5, 4);
        }
        if (i == 25) {
            ASSERT_NE(Qz_StartRecordFile(0, 0, recording.c_str()), 0);
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    ::close(stranger);
    EXPECT_GT(bestToneShare(recording, dir_.path().string(), 1000), 0.8);
    EXPECT_LT(bestToneShare(recording, dir_.path().string(), 1800), 0.1);
    EXPECT_EQ(Qz_GetDtmfStr(0, 0), 255) << "the stranger's key is not heard";
    far.hangUp();
}

TEST_F(SipLineTest, CancelStopsTheRingAndGarbageLeavesBothLinesServing) {
    // Datagrams that are no SIP, or SIP that breaks its own rules.
    // clang-format off
    const std::vector<std::string> hostile{
        std::string("\x00\x01\x02\xff\xfe", 5),
        "INVITE sip:x SIP/2.0\r\n\r\n",
        "INVITE sip:line@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP\r\nFrom: <>\r\nTo: \r\nCall-ID:\r\n"
        "CSeq: x INVITE\r\nContent-Length: 99999\r\n\r\nv=0",
        "BYE sip:line@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKx\r\n"
        "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: none\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n",
        "SIP/2.0 200 OK\r\nVia: garbage\r\n\r\n",
        std::string(4000, 'A'),
    };
    // clang-format on
    // libre's own complaints about them go to the box's log, here the
    // test's handler, never to the program's stderr: here a pipe nobody
    // reads until the end.
    static std::mutex logged;
    static std::string logText;
    QzBox_SetLogHandler(
        [](int, const char* message, void*) {
            std::lock_guard lock(logged);
            logText += std::string(message) + "\n";
        },
        nullptr);
    // Warnings on: set while no thread of the box runs.
    Qz_ReleaseCard();
    ::setenv("REVAVADUDO_LOG", "warn", 1);
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_EQ(command("attach 1 127.0.0.1:" + std::to_string(port_)), "OK");
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_NONBLOCK | O_CLOEXEC), 0);
    // Back on every way out, a failed assertion's too: what fails later
    // is told through stderr.
    struct StderrBack {
        int saved = ::dup(2);
        void restore() {
            if (saved < 0) return;
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        ~StderrBack() { restore(); }
    } stderrBack;
    ::dup2(errPipe[1], 2);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in box{};
    box.sin_family = AF_INET;
    box.sin_port = htons(static_cast<std::uint16_t>(port_));
    box.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const auto& datagram : hostile) {
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&box), sizeof box);
    }
    ::close(fd);

    Sipp sipp("cancel.xml", dir_.path().string(), port_);
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10)) << command("state") << sipp.output();
    char time[16] = {}, number[32] = {}, name[32] = {};
    ASSERT_TRUE(waitFor(
        [&] {
            Qz_ReadyReceiveCid(0, 0);
            return Qz_GetCidStr(0, 0, time, number, name) != 0;
        },
        10));
    EXPECT_STREQ(number, "\xCB\xBD\xC8\xCB\xBA\xC5\xC2\xEB");  // 私人号码: withheld
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    stderrBack.restore();
    char written[4096];
    const ssize_t n = ::read(errPipe[0], written, sizeof written);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    EXPECT_LE(n, 0) << std::string(written, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(waitFor(
        [] {
            std::lock_guard lock(logged);
            return logText.find("msg decode err") != std::string::npos;
        },
        5));

    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/ring_active", false); }, 5));
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 5));
    // Line 2 still rings as asked.
    ASSERT_EQ(command("ring 2 1"), "OK");
    EXPECT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 1) != 0; }, 5));
    Qz_ReleaseCard();
    ::setenv("REVAVADUDO_LOG", "quiet", 1);
    QzBox_SetLogHandler(nullptr, nullptr);
}

}  // namespace

namespace {

// openssl's own program, for the certificates a TLS test makes.
std::string opensslProgram() {
    for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

// Runs openssl with args in folder; true when it succeeded.
bool openssl(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), opensslProgram());
    const pid_t pid = spawnLogged(std::move(args), folder, folder + "/openssl.log");
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A CA, and a certificate it signs for subjectAltName san (key NAME.key,
// certificate NAME.pem, both readable by their owner only).
bool makeCa(const std::string& folder, const std::string& name) {
    return openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name});
}
bool makeCertificate(const std::string& folder, const std::string& name, const std::string& ca,
                     const std::string& san) {
    std::ofstream(folder + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
    return openssl(folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
           openssl(folder, {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"}) &&
           ::chmod((folder + "/" + name + ".key").c_str(), 0600) == 0;
}

// A port whose neighbour above is free too (TLS listens there), TCP and UDP.
int freePortWithTls() {
    for (int tries = 0; tries < 50; ++tries) {
        const int p = freePort();
        if (p >= 65535) continue;
        bool free = true;
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int fd = ::socket(AF_INET, type, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(p + 1));
            free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
        }
        if (free) return p;
    }
    return 0;
}

}  // namespace

// What registrars do besides taking the line: a refusal with their own
// reason, a 200 that keeps no binding, a challenge the line cannot answer,
// a Retry-After (SIPp would wait in vain for libre's own back-off of half a
// minute or more), and the un-REGISTER at detach, challenged and sent again
// with the credentials while the detach itself has long answered.
TEST_F(SipLineTest, RegistrarsAreTakenAtTheirWord) {
    struct Case {
        const char* scenario;
        bool registered;
        std::string problem;     // empty: none
        bool detachFirst;        // SIPp ends only after the un-REGISTER
        int registrations = 1;   // SIPp's calls: a new one for each Call-ID
        std::string words = "";  // more of attach's
    };
    // clang-format off
    const Case cases[] = {
        {"forbidden-reason.xml", false, "the registrar refuses: 403 Line Not Provisioned", false},
        {"expires-zero.xml", false, "the registrar answered 200 OK but keeps no binding (expires 0)", false},
        {"unknown-algorithm.xml", false,
         "the registrar asks for the authentication algorithm 'SHA-512-256', which the line does not support (only MD5)",
         false},
        {"retry-after.xml", true, "", false, 2},
        {"unregister.xml", true, "", true},
        {"auth-user.xml", true, "", false, 1, " auth-user=line-1"},
    };
    // clang-format on
    const std::string secret = dir_ / "password file";
    std::ofstream(secret) << "s3cret word\n";
    ::chmod(secret.c_str(), 0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const int registrar = freePort();
        Sipp sipp(c.scenario, dir_.path().string(), 0, "127.0.0.1", registrar, c.registrations);
        ASSERT_TRUE(udpPortTaken(registrar, 10)) << sipp.output();
        ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) + " sip:200@127.0.0.1:" +
                          std::to_string(registrar) + " \"password-file=" + secret + "\"" + c.words),
                  "OK");
        EXPECT_TRUE(linestate::is(2, "/sip/address_of_record", "sip:200@127.0.0.1")) << command("state");
        if (!c.detachFirst) {
            EXPECT_EQ(sipp.wait(15), 0) << sipp.output();
        }
        EXPECT_TRUE(waitFor([&] { return linestate::is(2, "/sip/registered", c.registered); }, 10)) << command("state");
        const nlohmann::json problem = c.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.problem);
        EXPECT_TRUE(waitFor([&] { return linestate::is(2, "/sip/register_problem", problem); }, 5)) << command("state");
        ASSERT_EQ(command("detach 2"), "OK");
        if (c.detachFirst) {
            EXPECT_EQ(sipp.wait(10), 0) << sipp.output();
        }
    }
}

// Calls out over TCP, with From the line's address of record (its user at
// the peer's host) rather than its own address.
TEST_F(SipLineTest, CallsOutOverTcpFromTheAddressOfRecord) {
    writeTone(dir_ / "tone.ulaw");
    const int peerPort = freePort();
    Sipp sipp("callee-aor.xml", dir_.path().string(), 0, "127.0.0.1", peerPort, 2, {"-t", "t1"});
    ASSERT_TRUE(tcpPortTaken(peerPort, 10)) << sipp.output();
    ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) +
                      " sip:200@127.0.0.1:" + std::to_string(peerPort) + ";transport=tcp"),
              "OK");
    EXPECT_TRUE(linestate::is(2, "/sip/transport", "tcp"));
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", true); }, 10)) << sipp.output();
    ASSERT_EQ(command("offhook 2"), "OK");
    ASSERT_EQ(command("dial 2 5551234#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(2, "/sip/call", "answered"); }, 15))
        << sipp.output() << command("state");
    ASSERT_EQ(command("onhook 2"), "OK");
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
}

// With an outbound proxy, what goes to the peer goes to the proxy first,
// with a Route to it; a profile named at attach is the line's, and gives
// its caller ID standard unless cid= is given.
TEST_F(SipLineTest, AProxyCarriesWhatGoesToThePeer) {
    const int proxyPort = freePort();
    Sipp sipp("proxy.xml", dir_.path().string(), 0, "127.0.0.1", proxyPort);
    ASSERT_TRUE(udpPortTaken(proxyPort, 10)) << sipp.output();
    ASSERT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePort()) +
                      " sip:200@127.0.0.1:5999 proxy=sip:127.0.0.1:" + std::to_string(proxyPort) + " profile=uk"),
              "OK");
    EXPECT_EQ(sipp.wait(15), 0) << sipp.output();
    EXPECT_TRUE(waitFor([] { return linestate::is(2, "/sip/peer_answers", true); }, 5)) << command("state");
    EXPECT_TRUE(linestate::has(2, {{"/sip/caller_id", "v23"}, {"/profile", "uk"}})) << command("state");
    ASSERT_EQ(command("detach 2"), "OK");
}

// A line listening on [::1] takes a call from there, as from 127.0.0.1.
TEST_F(SipLineTest, AnIpv6CallerOnThisMachineIsAnswered) {
    writeTone(dir_ / "tone.ulaw");
    ASSERT_EQ(command("detach 1"), "OK");
    ASSERT_EQ(command("attach 1 [::1]:" + std::to_string(port_)), "OK");
    EXPECT_TRUE(linestate::is(1, "/sip/address", "[::1]:" + std::to_string(port_)));
    Sipp sipp("answer.xml", dir_.path().string(), port_, "::1");
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 10)) << sipp.output();
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 5));
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/far_end/busy", true); }, 15)) << sipp.output();
    ASSERT_EQ(command("onhook 1"), "OK");
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
}

// Line 1 listens on TLS with a certificate a test CA signed for 127.0.0.1;
// line 2 calls it over TLS, trusting that CA only. A server whose chain
// another CA signed, or whose name is another, is not called.
TEST_F(SipLineTest, TlsCallsReachOnlyAServerTheCaVouchesFor) {
    if (opensslProgram().empty()) GTEST_SKIP() << "openssl is not installed";
    const std::string d = dir_.path().string();
    ASSERT_TRUE(makeCa(d, "ca") && makeCa(d, "other-ca")) << logText(d + "/openssl.log");
    ASSERT_TRUE(makeCertificate(d, "line", "ca", "IP:127.0.0.1")) << logText(d + "/openssl.log");
    ASSERT_TRUE(makeCertificate(d, "elsewhere", "ca", "DNS:elsewhere.example")) << logText(d + "/openssl.log");
    // A FIFO with no writer would hold the SIP side if it were opened; a key
    // others may read is no secret.
    const std::string fifo = d + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shared = d + "/shared.key";
    std::filesystem::copy_file(d + "/line.key", shared);
    ::chmod(shared.c_str(), 0644);
    for (const auto& [words, error] : std::vector<std::pair<std::string, std::string>>{
             {"tls-cert=" + fifo + " tls-key=" + d + "/line.key", "ERR the TLS certificate must be a regular file"},
             {"tls-cert=" + d + "/line.pem tls-key=" + fifo,
              "ERR the TLS key must be a regular file of this user, readable by its owner only (chmod 600)"},
             {"tls-cert=" + d + "/line.pem tls-key=" + shared,
              "ERR the TLS key must be a regular file of this user, readable by its owner only (chmod 600)"},
             {"tls-cert=" + d + "/line.pem tls-key=" + d + "/elsewhere.key",
              "ERR the TLS certificate and key must be PEM files of one certificate and its private key"},
             {"sip:1@127.0.0.1;transport=tls tls-ca=" + d + "/line.key",
              "ERR the TLS CA file must hold PEM certificates (at most 256 KiB)"},
         }) {
        EXPECT_EQ(command("attach 2 127.0.0.1:" + std::to_string(freePortWithTls()) + " " + words), error) << words;
    }
    const struct {
        const char* certificate;
        const char* ca;
        bool called;
    } cases[] = {
        {"line", "ca", true},
        {"line", "other-ca", false},
        {"elsewhere", "ca", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " trusted by " + c.ca);
        const int port = freePortWithTls();
        ASSERT_NE(port, 0);
        ASSERT_EQ(command("detach 1"), "OK");
        // Reading keys and certificates may take the SIP side past the half second
        // an attach waits on a loaded machine: then it is begun, and the state shows it.
        const auto attach = [](int line, const std::string& address, const std::string& words) {
            const std::string reply = command("attach " + std::to_string(line) + " " + address + " " + words);
            EXPECT_TRUE(reply == "OK" || reply == "OK pending") << reply;
            return waitFor([&] { return linestate::is(line, "/sip/address", address); }, 10);
        };
        ASSERT_TRUE(
            attach(1, "127.0.0.1:" + std::to_string(port),
                   "\"tls-cert=" + d + "/" + c.certificate + ".pem\" \"tls-key=" + d + "/" + c.certificate + ".key\""));
        const int port2 = freePort();
        ASSERT_TRUE(attach(
            2, "127.0.0.1:" + std::to_string(port2),
            "sip:100@127.0.0.1:" + std::to_string(port + 1) + ";transport=tls \"tls-ca=" + d + "/" + c.ca + ".pem\""));
        EXPECT_TRUE(linestate::is(2, "/sip/transport", "tls"));
        ASSERT_TRUE(waitFor([&] { return linestate::is(2, "/sip/peer_answers", c.called); }, 10)) << command("state");
        if (c.called) {
            ASSERT_EQ(command("offhook 2"), "OK");
            ASSERT_EQ(command("dial 2 5551234#"), "OK");
            ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, 0) != 0; }, 15)) << command("state");
            ASSERT_EQ(command("offhook 1"), "OK");
            EXPECT_TRUE(waitFor(
                [] {
                    const nlohmann::json s = linestate::state();
                    return linestate::has(s, 1, {{"/sip/call", "answered"}}) &&
                           linestate::has(s, 2, {{"/sip/call", "answered"}});
                },
                10))
                << command("state");
            ASSERT_EQ(command("onhook 2"), "OK");
            ASSERT_EQ(command("onhook 1"), "OK");
        } else {
            EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
        }
        ASSERT_EQ(command("detach 2"), "OK");
    }
}
