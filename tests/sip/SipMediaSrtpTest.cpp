// SPDX-License-Identifier: Apache-2.0
// A call's media with SRTP, on the loop as the line has it: what each mode
// offers and which answers it takes; then, against a far end of the test's
// own on the loopback (its key, libre's SRTP), that every packet the line
// sends is SRTP under the line's key, and that what fails authentication or
// is replayed is dropped and counted while the rest is taken.

#include "Deadline.h"
#include "SdesCrypto.h"
#include "SipLoop.h"
#include "SipMedia.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <re.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qzbox::sip;
using Srtp = LineSettings::Srtp;
using namespace std::chrono_literals;

std::string text(::mbuf* mb) {
    return mb == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
}

// An SDP body in an mbuf (freed by the caller).
::mbuf* body(const std::string& sdp) {
    ::mbuf* mb = mbuf_alloc(sdp.size());
    (void)mbuf_write_str(mb, sdp.c_str());
    mb->pos = 0;
    return mb;
}

std::string sdp(int port, const std::string& profile, const std::string& attrs) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
           " " + profile + " 0\r\na=rtpmap:0 PCMU/8000\r\n" + attrs;
}

// The a=crypto values of an SDP body.
std::vector<std::string> cryptoLines(const std::string& sdp) {
    std::vector<std::string> out;
    const std::regex line("a=crypto:([^\r\n]*)");
    for (std::sregex_iterator i(sdp.begin(), sdp.end(), line), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
}

class SipMediaSrtp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop_.start()); }
    void TearDown() override {
        loop_.stop([this] { media_.clear(); });
    }
    // job on the loop, its answer back.
    std::string onLoop(std::function<std::string()> job) {
        const auto r = loop_.run(std::move(job), 10s);
        EXPECT_EQ(r.outcome, SipLoop::Result::Outcome::Done);
        return r.text;
    }
    // A media opened in mode, and its offer.
    std::string open(Srtp mode) {
        return onLoop([this, mode] {
            ::sa local{};
            sa_set_str(&local, "127.0.0.1", 0);
            std::string why;
            auto m = SipMedia::open(local, mode, why);
            if (!m) return "no media: " + why;
            ::mbuf* mb = nullptr;
            const int err = m->encode(&mb, true);
            const std::string offer = err ? "no offer" : text(mb);
            mem_deref(mb);
            media_.push_back(std::move(m));
            return offer;
        });
    }
    SipMedia& last() { return *media_.back(); }

    SipLoop loop_;
    std::vector<std::unique_ptr<SipMedia>> media_;  // on the loop only
};

// What each mode offers, and which answers to it are taken (and encrypted).
TEST_F(SipMediaSrtp, EachModesOfferAndTheAnswersItTakes) {
    const std::string key = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    struct Case {
        Srtp mode;
        const char* profile;  // offered
        bool offersKey;
        std::string answerAttrs;
        bool taken;
        bool encrypted;
    };
    // clang-format off
    const std::vector<Case> cases{
        {Srtp::Off, "RTP/AVP", false, "", true, false},
        // Keys the line did not offer change nothing.
        {Srtp::Off, "RTP/AVP", false, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n", true, false},
        {Srtp::Offer, "RTP/AVP", true, "", true, false},
        {Srtp::Offer, "RTP/AVP", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n", true, true},
        {Srtp::Offer, "RTP/AVP", true, "a=crypto:2 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n", false, false},
        {Srtp::Offer, "RTP/AVP", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_32 " + key + "\r\n", false, false},
        {Srtp::Require, "RTP/SAVP", true, "", false, false},
        {Srtp::Require, "RTP/SAVP", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAEC\r\n", false, false},
        {Srtp::Require, "RTP/SAVP", true, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "\r\n", true, true},
    };
    // clang-format on
    std::vector<std::string> keys;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " answered with '" + c.answerAttrs + "'");
        const std::string offer = open(c.mode);
        EXPECT_NE(offer.find(std::string(" ") + c.profile + " 0 8 101"), std::string::npos) << offer;
        const auto lines = cryptoLines(offer);
        ASSERT_EQ(lines.size(), c.offersKey ? 1u : 0u) << offer;
        if (c.offersKey) {
            std::string why;
            const auto mine = sdes::parse(lines[0], why);
            ASSERT_TRUE(mine) << why;
            EXPECT_EQ(mine->tag, 1u);
            EXPECT_EQ(mine->suite, sdes::Suite::AesCm128HmacSha1_80);
            keys.push_back(lines[0]);
        }
        const std::string got = onLoop([&] {
            ::mbuf* mb = body(sdp(40000, c.profile, c.answerAttrs));
            const int err = last().takeAnswer(mb);
            mem_deref(mb);
            return std::string(err == 0 ? "taken" : "refused") + (last().encrypted() ? " encrypted" : "");
        });
        EXPECT_EQ(got, std::string(c.taken ? "taken" : "refused") + (c.encrypted ? " encrypted" : ""));
    }
    // Every media makes a key of its own.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
    }
}

// A key that has encrypted is never given a second context (its packet
// index would start again and repeat the keystream): after a plain answer,
// or an offer in another suite, the line's next key is new; a renewed offer
// in the same suite keeps the key and its context.
TEST_F(SipMediaSrtp, AKeyThatEncryptedIsNeverTakenAgain) {
    const std::string far = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    const auto exchange = [&](bool offer, const std::string& attrs) {
        return onLoop([&] {
            ::mbuf* mb = body(sdp(40000, "RTP/AVP", attrs));
            const int err = offer ? last().takeOffer(mb) : last().takeAnswer(mb);
            mem_deref(mb);
            if (err) return std::string("refused");
            ::mbuf* out = nullptr;
            (void)last().encode(&out, !offer);  // the answer, or the line's next offer
            const auto lines = cryptoLines(text(out));
            mem_deref(out);
            return (last().encrypted() ? std::string("encrypted ") : std::string("plain ")) +
                   (lines.empty() ? std::string() : lines.front());
        });
    };
    // Calling: the answer's key, then a plain answer, then a key again.
    const std::string offered = cryptoLines(open(Srtp::Offer)).at(0);
    const std::string answer80 = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + far + "\r\n";
    EXPECT_EQ(exchange(false, answer80), "encrypted " + offered);
    const std::string afterPlain = exchange(false, "");
    ASSERT_TRUE(afterPlain.starts_with("plain 1 AES_CM_128_HMAC_SHA1_80 inline:")) << afterPlain;
    EXPECT_NE(afterPlain, "plain " + offered);
    EXPECT_EQ(exchange(false, answer80), "encrypted " + afterPlain.substr(6));

    // Answering: the same suite keeps the key, another suite makes a new one.
    (void)open(Srtp::Offer);
    const std::string first = exchange(true, "a=crypto:3 AES_CM_128_HMAC_SHA1_80 " + far + "\r\n");
    ASSERT_TRUE(first.starts_with("encrypted 3 AES_CM_128_HMAC_SHA1_80 inline:")) << first;
    EXPECT_EQ(exchange(true, "a=crypto:3 AES_CM_128_HMAC_SHA1_80 " + far + "\r\n"), first);
    const std::string other = exchange(true, "a=crypto:4 AES_CM_128_HMAC_SHA1_32 " + far + "\r\n");
    ASSERT_TRUE(other.starts_with("encrypted 4 AES_CM_128_HMAC_SHA1_32 inline:")) << other;
    EXPECT_NE(other.substr(other.find("inline:")), first.substr(first.find("inline:")));
}

// A far end of the test's own: an SRTP offer with its key; the line's
// answer names the offer's tag and suite with a key of the line's.
TEST_F(SipMediaSrtp, PacketsGoEncryptedAndForgedOrReplayedOnesAreDropped) {
    const int far = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(far, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(far, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(far, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int farPort = ntohs(at.sin_port);

    std::array<std::uint8_t, 30> farKey{};
    for (std::size_t i = 0; i < farKey.size(); ++i) farKey[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 11));
    sdes::Crypto offered;
    offered.tag = 7;
    offered.suite = sdes::Suite::AesCm128HmacSha1_32;
    offered.keySalt = farKey;
    (void)open(Srtp::Offer);
    const std::string answer = onLoop([&] {
        ::mbuf* mb = body(sdp(farPort, "RTP/SAVP", "a=crypto:" + sdes::format(offered) + "\r\n"));
        const int err = last().takeOffer(mb);
        mem_deref(mb);
        if (err) return std::string("refused");
        ::sa from{};
        sa_set_str(&from, "127.0.0.1", 0);
        last().signalledFrom(from);
        last().hear(true);
        ::mbuf* out = nullptr;
        (void)last().encode(&out, false);
        const std::string a = text(out);
        mem_deref(out);
        return a;
    });
    ASSERT_NE(answer.find(" RTP/SAVP 0"), std::string::npos) << answer;
    const auto lines = cryptoLines(answer);
    ASSERT_EQ(lines.size(), 1u) << answer;
    std::string why;
    const auto lineKey = sdes::parse(lines[0], why);
    ASSERT_TRUE(lineKey) << why;
    EXPECT_EQ(lineKey->tag, 7u);
    EXPECT_EQ(lineKey->suite, sdes::Suite::AesCm128HmacSha1_32);
    EXPECT_NE(lineKey->keySalt, farKey);
    std::smatch port;
    ASSERT_TRUE(std::regex_search(answer, port, std::regex("m=audio ([0-9]+) ")));
    sockaddr_in line = at;
    line.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port[1])));

    // What the line sends: every packet authenticates under the line's key.
    qzbox::SampleSink* sink = nullptr;
    (void)onLoop([&] {
        sink = last().nearEndAudio();
        return std::string();
    });
    std::vector<std::int16_t> tone(160);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 8 < 4) ? 8000 : -8000);
    ::srtp* fromLine = nullptr;
    ASSERT_EQ(srtp_alloc(&fromLine, SRTP_AES_CM_128_HMAC_SHA1_32, lineKey->keySalt.data(), 30, 0), 0);
    int packets = 0;
    for (int frame = 0; frame < 50 && packets < 5; ++frame) {
        sink->write(tone.data(), tone.size());
        pollfd p{far, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) continue;
        std::array<std::uint8_t, 2048> buf{};
        const ssize_t n = ::recv(far, buf.data(), buf.size(), 0);
        ASSERT_GT(n, 12);
        ::mbuf* mb = mbuf_alloc(static_cast<std::size_t>(n) + 16);
        (void)mbuf_write_mem(mb, buf.data(), static_cast<std::size_t>(n));
        mb->pos = 0;
        // A 160-byte PCMU frame and the suite's 4-byte tag.
        EXPECT_EQ(n, 12 + 160 + 4);
        EXPECT_EQ(srtp_decrypt(fromLine, mb), 0) << "packet " << packets;
        mem_deref(mb);
        ++packets;
    }
    EXPECT_EQ(packets, 5);
    mem_deref(fromLine);

    // What the far end sends: its key's packets taken, others dropped.
    ::srtp* toLine = nullptr;
    ASSERT_EQ(srtp_alloc(&toLine, SRTP_AES_CM_128_HMAC_SHA1_32, farKey.data(), farKey.size(), 0), 0);
    const auto packet = [&](std::uint16_t seq, bool encrypt) {
        ::mbuf* mb = mbuf_alloc(256);
        ::rtp_header h{};
        h.ver = RTP_VERSION;
        h.pt = 0;
        h.seq = seq;
        h.ts = seq * 160u;
        h.ssrc = 0x1234;
        (void)rtp_hdr_encode(mb, &h);
        for (int i = 0; i < 160; ++i) (void)mbuf_write_u8(mb, 0xFF);
        mb->pos = 0;
        if (encrypt) {
            (void)srtp_encrypt(toLine, mb);
        } else {
            for (int i = 0; i < 4; ++i) (void)mbuf_write_u8(mb, 0);  // a tag of nothing
        }
        mb->pos = 0;
        std::vector<std::uint8_t> out(mbuf_buf(mb), mbuf_buf(mb) + mbuf_get_left(mb));
        mem_deref(mb);
        return out;
    };
    const auto send = [&](const std::vector<std::uint8_t>& p) {
        ASSERT_EQ(::sendto(far, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&line), sizeof line),
                  static_cast<ssize_t>(p.size()));
    };
    const auto dropped = [&] { return std::stoull(onLoop([&] { return std::to_string(last().srtpDropped()); })); };
    const auto droppedReaches = [&](std::uint64_t n) {
        testwait::until([&] { return dropped() >= n; }, 10s);
        return dropped();
    };
    const auto first = packet(1, true);
    auto flipped = packet(2, true);
    flipped[20] ^= 0x01;
    send(first);
    send(flipped);           // a payload bit changed: fails authentication
    send(packet(3, false));  // plain RTP
    send(first);             // a replay
    send(packet(4, true));
    EXPECT_EQ(droppedReaches(3), 3u);
    // The good ones were not counted: one more bad one makes 4 exactly.
    send(packet(5, true));
    send(packet(6, false));
    EXPECT_EQ(droppedReaches(4), 4u);
    mem_deref(toLine);
    ::close(far);
}

}  // namespace
