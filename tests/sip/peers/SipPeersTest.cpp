// SPDX-License-Identifier: Apache-2.0
// A box line against real peers on the loopback: it registers at kamailio
// with digest authentication, baresip users call it through kamailio and
// are called by it, over UDP, TCP and TLS; linphone's console client calls
// it and is called by it. Every call carries audio both ways (the peer's
// 1000 Hz recorded on the line, the line's 600 Hz in what the peer heard)
// and a key each way where the peer can send or report one.

#include "LineState.h"
#include "QzBoxDriver.h"
#include "SipPeers.h"
#include "TempFolder.h"
#include "ToneWav.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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

using sippeers::waitFor;

std::string command(const std::string& line) {
    char reply[8192];
    QzBox_Command(line.c_str(), reply, sizeof reply);
    return reply;
}

// An attach the SIP side has taken: done, or begun and finishing on its own.
bool taken(const std::string& reply) { return reply == "OK" || reply == "OK pending"; }

// Neither line plays anything.
bool nothingPlays() {
    const nlohmann::json s = linestate::state();
    return linestate::has(s, 1, {{"/playing", nullptr}}) && linestate::has(s, 2, {{"/playing", nullptr}});
}

double goertzel(const std::int16_t* x, std::size_t n, double hz, int rate) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The largest share of hz in any 100 ms of a WAV file that is louder than
// about -40 dBm0: near 1 for a clean tone.
double bestToneShare(const std::string& wavFile, double hz) {
    const tonewav::Wav wav = tonewav::read(wavFile);
    if (wav.rate <= 0) return 0;
    const auto n = static_cast<std::size_t>(wav.rate / 10);
    double best = 0;
    for (std::size_t at = 0; at + n <= wav.samples.size(); at += n / 2) {
        double total = 0;
        for (std::size_t i = 0; i < n; ++i) total += static_cast<double>(wav.samples[at + i]) * wav.samples[at + i];
        if (total < static_cast<double>(n) * 300 * 300) continue;
        best = std::max(best, goertzel(&wav.samples[at], n, hz, wav.rate) / (total * static_cast<double>(n) / 2));
    }
    return best;
}

// How much of the line's recording is hz, at its best 100 ms.
double lineToneShare(const std::string& recording, const std::string& folder, double hz) {
    const std::string wav = folder + "/line-pcm.wav";
    if (Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()) == 0) return 0;
    return bestToneShare(wav, hz);
}

constexpr double kPeerHz = 1000;  // what the peers send
constexpr double kLineHz = 600;   // what the line plays to them
constexpr int kLine = 0;          // the box's line 1, attached as line1

// kamailio and a box for one transport ("udp", "tcp", "tls", or "udp6"
// for UDP on ::1).
class PeersFixture : public ::testing::Test {
protected:
    void start(const std::string& transport) {
        if (!sippeers::installed(QZ_KAMAILIO)) GTEST_SKIP() << "kamailio is not installed";
        transport_ = transport;
        if (transport_ == "tls") {
            if (!sippeers::installed(QZ_OPENSSL)) GTEST_SKIP() << "openssl is not installed";
            ASSERT_TRUE(sippeers::makeCertificate(dir_.path())) << logText(dir_ / "openssl.log");
            certificates_ = dir_.path();
        }
        kamailio_ = std::make_unique<sippeers::Kamailio>(dir_.path() / "kamailio", certificates_);
        ASSERT_TRUE(kamailio_->ready(20)) << kamailio_->output();
        ::setenv("REVAVADUDO_SOCKET", (dir_ / "box.sock").c_str(), 1);
        ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
        opened_ = true;
        tonewav::write(dir_ / "line-tone.wav", kLineHz, 2);
        tonewav::write(dir_ / "peer-tone.wav", kPeerHz, 8);
    }
    void TearDown() override {
        if (opened_) Qz_ReleaseCard();
        ::unsetenv("REVAVADUDO_SOCKET");
        kamailio_.reset();
    }

    // The attach line for line 1 as user at kamailio, over this test's
    // transport, with its password in a file of its own.
    std::string attach(const std::string& user, const std::string& password, const std::string& ca = "") {
        const std::string secret = dir_ / ("password of " + user);
        std::ofstream(secret) << password << "\n";
        ::chmod(secret.c_str(), 0600);
        const std::string listen = transport_ == "udp6" ? "[::1]:" + std::to_string(sippeers::freeUdpPort6())
                                                        : "127.0.0.1:" + std::to_string(freePort());
        std::string line = "attach 1 " + listen + " sip:" + user + "@" + kamailio_->hostPort(transport_) +
                           " \"password-file=" + secret + "\"";
        if (transport_ == "tls") {
            line += " tls-cert=" + (certificates_ / "cert.pem").string() +
                    " tls-key=" + (certificates_ / "key.pem").string() +
                    " tls-ca=" + (ca.empty() ? (certificates_ / "cert.pem").string() : ca);
        }
        return line;
    }
    // Line 1 attached and registered as line1.
    void attachRegistered() {
        const std::string reply = command(attach("line1", sippeers::users().at("line1")));
        ASSERT_TRUE(taken(reply)) << reply;
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/registered", true); }, 15))
            << command("state") << kamailio_->output();
        EXPECT_TRUE(kamailioSaw("REGISTER", "line1")) << kamailio_->output();
    }
    // Whether kamailio took a request of method from user over this test's
    // transport (its script logs each one).
    bool kamailioSaw(const std::string& method, const std::string& user) const {
        const std::string protocol = transport_ == "udp6" ? "udp" : transport_;
        const std::string log = kamailio_->output();
        for (std::size_t at = log.find("<script>: " + method + " "); at != std::string::npos;
             at = log.find("<script>: " + method + " ", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find(" user " + user + " ") != std::string::npos && line.size() >= protocol.size() + 6 &&
                line.compare(line.size() - protocol.size() - 6, std::string::npos, " over " + protocol) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string peerUri(const std::string& user) const { return "sip:" + user + "@" + kamailio_->hostPort(transport_); }

    // With a call up on line 1: the peer's tone recorded on the line, and
    // the line's own tone played to the peer.
    void exchangeAudio() {
        const std::string recording = dir_ / "line.wav";
        ASSERT_NE(Qz_StartRecordFile(0, kLine, recording.c_str()), 0);
        EXPECT_TRUE(waitFor([] { return linestate::recordedSeconds(kLine + 1) >= 1.0; }, 20)) << command("state");
        ASSERT_NE(Qz_StopRecordFile(0, kLine), 0);
        EXPECT_GT(lineToneShare(recording, dir_.path().string(), kPeerHz), 0.8) << "the peer's tone on the line";
        ASSERT_NE(Qz_StartPlayFile(0, kLine, (dir_ / "line-tone.wav").c_str(), 0), 0);
        EXPECT_TRUE(waitFor([] { return nothingPlays(); }, 10)) << command("state");
    }
    // A key the peer sends (sendKey) heard on the line.
    void keyFromPeer(const std::function<void()>& sendKey, int expected, const std::string& peerLog) {
        ASSERT_NE(Qz_ReadyReceiveDtmf(0, kLine), 0);
        sendKey();
        int key = 255;
        EXPECT_TRUE(waitFor([&] { return (key = Qz_GetDtmfStr(0, kLine)) != 255; }, 10)) << peerLog;
        EXPECT_EQ(key, expected);
    }

    // alice (baresip) calls line1 through kamailio; the handset answers.
    void baresipCallsTheLine() {
        if (!sippeers::installed(QZ_BARESIP)) GTEST_SKIP() << "baresip is not installed";
        sippeers::BaresipUser alice(dir_.path() / "alice", "alice", *kamailio_, transport_, certificates_);
        ASSERT_TRUE(alice.registered(15)) << alice.output() << kamailio_->output();
        ASSERT_NO_FATAL_FAILURE(attachRegistered());
        alice.type("/dial " + peerUri("line1") + "\n");
        ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, kLine) != 0; }, 15)) << alice.output() << kamailio_->output();
        EXPECT_TRUE(kamailioSaw("INVITE", "alice")) << kamailio_->output();
        ASSERT_EQ(command("offhook 1"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 10)) << alice.output();
        talkWith(alice);
    }
    // line1 dials alice's number through kamailio; baresip answers by itself.
    void lineCallsBaresip() {
        if (!sippeers::installed(QZ_BARESIP)) GTEST_SKIP() << "baresip is not installed";
        sippeers::BaresipUser alice(dir_.path() / "alice", "alice", *kamailio_, transport_, certificates_);
        ASSERT_TRUE(alice.registered(15)) << alice.output() << kamailio_->output();
        ASSERT_NO_FATAL_FAILURE(attachRegistered());
        ASSERT_EQ(command("offhook 1"), "OK");
        ASSERT_EQ(command("dial 1 2001#"), "OK");
        ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 15))
            << alice.output() << kamailio_->output() << command("state");
        EXPECT_TRUE(kamailioSaw("INVITE", "line1")) << kamailio_->output();
        talkWith(alice);
    }
    // An answered call with alice: audio and a key each way, then the
    // handset hangs up.
    void talkWith(sippeers::BaresipUser& alice) {
        ASSERT_NO_FATAL_FAILURE(exchangeAudio());
        keyFromPeer([&] { alice.type("5"); }, 5, alice.output());
        ASSERT_EQ(command("dial 1 7"), "OK");
        EXPECT_TRUE(waitFor([&] { return alice.output().find("received event: '7'") != std::string::npos; }, 10))
            << alice.output();
        ASSERT_EQ(command("onhook 1"), "OK");
        EXPECT_TRUE(waitFor([&] { return alice.output().find("session closed") != std::string::npos; }, 10))
            << alice.output() << kamailio_->output();
        EXPECT_TRUE(waitFor([&] { return bestToneShare(alice.heard(), kLineHz) > 0.8; }, 10))
            << "the line's tone at alice: " << alice.heard();
    }

    TempFolder dir_;
    std::string transport_;
    std::filesystem::path certificates_;
    std::unique_ptr<sippeers::Kamailio> kamailio_;
    bool opened_ = false;
};

class SipPeersTest : public PeersFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { start(GetParam()); }
};

// The line registers as line1 with digest authentication; with a wrong
// password the registrar refuses it, the line reads as unplugged and says why.
TEST_P(SipPeersTest, TheLineRegistersWithDigestAuthentication) {
    ASSERT_NO_FATAL_FAILURE(attachRegistered());
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/plugged", true); }, 5));
    EXPECT_EQ(command("state").find(sippeers::users().at("line1")), std::string::npos)
        << "the password is shown nowhere";
    ASSERT_EQ(command("detach 1"), "OK");
    ASSERT_TRUE(taken(command(attach("line1", "not the password"))));
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/plugged", false); }, 15)) << command("state");
    EXPECT_TRUE(linestate::is(1, "/sip/registered", false)) << command("state");
    EXPECT_TRUE(linestate::is(1, "/sip/peer_problem", "the registrar refuses: 401 Unauthorized")) << command("state");
    if (transport_ != "tls") return;
    // A registrar whose certificate the line's CAs did not sign is not told
    // the password: the line stays unregistered, and kamailio hears nothing
    // more from it.
    ASSERT_EQ(command("detach 1"), "OK");
    const auto stranger = dir_.path() / "stranger";
    std::filesystem::create_directories(stranger);
    ASSERT_TRUE(sippeers::makeCertificate(stranger));
    const auto registers = [&] {
        const std::string log = kamailio_->output();
        std::size_t n = 0;
        for (auto at = log.find("REGISTER"); at != std::string::npos; at = log.find("REGISTER", at + 1)) ++n;
        return n;
    };
    const std::size_t before = registers();
    ASSERT_TRUE(taken(command(attach("line1", sippeers::users().at("line1"), (stranger / "cert.pem").string()))));
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/plugged", false); }, 15)) << command("state");
    EXPECT_TRUE(linestate::is(1, "/sip/registered", false)) << command("state");
    EXPECT_TRUE(linestate::is(1, "/sip/peer_problem", "the registrar cannot be reached: Protocol error"))
        << command("state");
    EXPECT_EQ(registers(), before) << kamailio_->output();
}

// As PBXs hand out extensions: the line is the number 1001 of kamailio's
// domain, which is no host the line could reach, authenticates as line1, and
// sends everything through kamailio as its outbound proxy. Calls reach it
// by that number and go out through the proxy.
TEST_P(SipPeersTest, TheLineRegistersByNumberThroughAnOutboundProxy) {
    if (!sippeers::installed(QZ_BARESIP)) GTEST_SKIP() << "baresip is not installed";
    sippeers::BaresipUser alice(dir_.path() / "alice", "alice", *kamailio_, transport_, certificates_);
    ASSERT_TRUE(alice.registered(15)) << alice.output() << kamailio_->output();
    std::string line = attach("line1", sippeers::users().at("line1"));
    const std::string peer = "sip:line1@" + kamailio_->hostPort(transport_);
    std::string proxy = "sip:" + kamailio_->hostPort(transport_);
    line.replace(line.find(peer), peer.size(),
                 std::string("sip:1001@") + sippeers::kRealm + (transport_ == "udp" ? "" : ";transport=" + transport_));
    line += " auth-user=line1 \"proxy=" + proxy + "\"";
    ASSERT_TRUE(taken(command(line))) << line;
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/registered", true); }, 15))
        << command("state") << kamailio_->output();
    EXPECT_TRUE(linestate::is(1, "/sip/address_of_record", std::string("sip:1001@") + sippeers::kRealm))
        << command("state");

    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_EQ(command("dial 1 2001#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 15))
        << alice.output() << kamailio_->output() << command("state");
    EXPECT_TRUE(kamailioSaw("INVITE", "1001")) << kamailio_->output();
    ASSERT_EQ(command("onhook 1"), "OK");
    ASSERT_TRUE(waitFor([&] { return alice.output().find("session closed") != std::string::npos; }, 10))
        << alice.output() << kamailio_->output();

    alice.type("/dial sip:1001@" + kamailio_->hostPort(transport_) + "\n");
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, kLine) != 0; }, 15)) << alice.output() << kamailio_->output();
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 10)) << alice.output();
    ASSERT_EQ(command("onhook 1"), "OK");
}

// alice, a baresip user, calls line1 through kamailio; the handset answers.
TEST_P(SipPeersTest, BaresipCallsTheLineThroughTheRegistrar) { baresipCallsTheLine(); }

// line1 dials alice's number; kamailio challenges the INVITE and routes it;
// baresip answers by itself.
TEST_P(SipPeersTest, TheLineCallsBaresipThroughTheRegistrar) { lineCallsBaresip(); }

INSTANTIATE_TEST_SUITE_P(Transports, SipPeersTest, ::testing::Values("udp", "tcp", "tls"),
                         [](const auto& info) { return std::string(info.param); });

class LinphonePeerTest : public PeersFixture {
protected:
    void SetUp() override { start("udp"); }
};

// bob, on linphone's console client, calls line1 through kamailio and the
// handset answers; then line1 dials bob's number and linphone answers by
// itself. linphone sends a WAV file of 1000 Hz and records what it hears.
TEST_F(LinphonePeerTest, LinphoneCallsTheLineAndTheLineCallsLinphone) {
    if (!sippeers::installed(QZ_LINPHONEC)) GTEST_SKIP() << "linphone's console client is not installed";
    ASSERT_NO_FATAL_FAILURE(attachRegistered());
    sippeers::LinphoneUser bob(dir_.path() / "bob", "bob", *kamailio_, dir_ / "peer-tone.wav");
    ASSERT_TRUE(waitFor(
        [&] {
            bob.command("status register");
            return bob.output().find("registered, identity=sip:bob@") != std::string::npos;
        },
        15))
        << bob.output() << kamailio_->output();
    // Both ways, each call checked the same.
    const auto checkCall = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(waitFor([&] { return bob.output().find("onnected") != std::string::npos; }, 10)) << bob.output();
        ASSERT_NO_FATAL_FAILURE(exchangeAudio());
        keyFromPeer([&] { bob.command("5"); }, 5, bob.output());
        ASSERT_EQ(command("dial 1 7"), "OK");
        EXPECT_TRUE(waitFor([&] { return bob.output().find("tone 7") != std::string::npos; }, 10)) << bob.output();
        ASSERT_EQ(command("onhook 1"), "OK");
        EXPECT_TRUE(waitFor([&] { return bob.output().find("ended") != std::string::npos; }, 10)) << bob.output();
        EXPECT_TRUE(waitFor([&] { return bestToneShare(bob.heard(), kLineHz) > 0.8; }, 10))
            << "the line's tone at bob: " << bob.output();
    };
    bob.command("call " + peerUri("line1"));
    ASSERT_TRUE(waitFor([] { return Qz_PhoneIsRing(0, kLine) != 0; }, 15)) << bob.output() << kamailio_->output();
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 10)) << bob.output();
    ASSERT_NO_FATAL_FAILURE(checkCall("bob calls the line"));
    EXPECT_TRUE(kamailioSaw("INVITE", "bob")) << kamailio_->output();

    std::filesystem::remove(bob.heard());
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 10));
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_EQ(command("dial 1 2002#"), "OK");
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "answered"); }, 15))
        << bob.output() << kamailio_->output();
    ASSERT_NO_FATAL_FAILURE(checkCall("the line calls bob"));
    EXPECT_TRUE(kamailioSaw("INVITE", "line1")) << kamailio_->output();
}

class Ipv6PeerTest : public PeersFixture {
protected:
    void SetUp() override { start("udp6"); }
};

// The same over IPv6 (UDP on ::1): line1 registers, alice calls it and it
// calls alice.
TEST_F(Ipv6PeerTest, TheLineRegistersAndCallsBothWaysOverIpv6) {
    ASSERT_NO_FATAL_FAILURE(baresipCallsTheLine());
    ASSERT_TRUE(waitFor([] { return linestate::is(1, "/sip/call", "idle"); }, 10));
    ASSERT_EQ(command("detach 1"), "OK");
    ASSERT_NO_FATAL_FAILURE(lineCallsBaresip());
}

}  // namespace
