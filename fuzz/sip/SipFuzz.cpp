// SPDX-License-Identifier: Apache-2.0
// libFuzzer target over what the SIP line reads from outside: the first byte
// picks the reader (caller identity, display name, INFO body, peer URI,
// listen address, password file, RTP packets, a=crypto values), the rest is
// its input. Each result is checked for the promises its header makes, so that a broken
// promise stops the run as a crash would.

#include "RtpStream.h"
#include "SdesCrypto.h"
#include "SipText.h"

#include "CodePage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qzbox::sip;

// The entry point hands one input, less its first byte, to one of these functions, which shapes
// the bytes into what the SIP code takes, calls it and puts what comes back through require. A
// broken promise ends in abort, which unlike assert also works with NDEBUG set. The functions keep
// nothing between runs, so an input fails the same way alone.
void require(bool promise) {
    if (!promise) std::abort();
}

// An empty text passes, so a caller that needs a reason to be given tests for that separately.
bool printableAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    return true;
}

// The input cut at NUL bytes, at most n parts.
std::vector<std::string_view> parts(std::string_view in, std::size_t n) {
    std::vector<std::string_view> out;
    // The last part keeps whatever is left, further NULs included, so there is at least one part
    // even for empty input: "a\0b" with n = 5 gives "a" and "b".
    while (out.size() + 1 < n) {
        const auto nul = in.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(in.substr(0, nul));
        in = in.substr(nul + 1);
    }
    out.push_back(in);
    return out;
}

void caller(std::string_view in) {
    const auto p = parts(in, 5);
    text::IdentityHeaders h;
    if (p.size() > 0) h.from = p[0];
    if (p.size() > 1) h.assertedIdentity.push_back(p[1]);
    if (p.size() > 2) h.remotePartyId.push_back(p[2]);
    if (p.size() > 3) h.privacy.push_back(p[3]);
    // The fifth part becomes a second asserted identity, so longer inputs also try a list of two.
    if (p.size() > 4) h.assertedIdentity.push_back(p[4]);
    const text::CallerIdentity id = text::callerIdentity(h);
    // Cleaning an already clean name must change nothing.
    require(text::cleanUtf8(id.name) == id.name);
    std::string cp936;
    // The limit counts code page 936 bytes, not UTF-8 ones, so the name is converted before it is
    // measured.
    require(qztext::utf8ToCp936Strict(id.name, cp936) && cp936.size() <= text::kMaxNameBytes);
    if (id.presentation == text::Presentation::Number) {
        // One leading plus is allowed and not counted, but "+" alone fails because no digits
        // remain.
        const std::string_view digits = std::string_view(id.number).substr(id.number.starts_with('+') ? 1 : 0);
        require(!digits.empty() && digits.size() <= text::kMaxNumberDigits &&
                digits.find_first_not_of("0123456789") == std::string_view::npos);
    } else {
        require(id.number.empty());
    }
    if (id.presentation == text::Presentation::Withheld) require(id.name.empty());
    const qzbox::CallerId line = text::lineCallerId(id);
    // On the line a number has no plus any more; an empty one passes here.
    require(line.number == "P" || line.number == "O" ||
            (line.number.size() <= text::kMaxNumberDigits &&
             line.number.find_first_not_of("0123456789") == std::string::npos));
}

void info(std::string_view in) {
    if (in.empty()) return;
    // The low bit of the first byte picks the kind, so '1' (0x31) reads the rest as Dtmf and '0'
    // (0x30) as DtmfRelay.
    const auto kind = (in[0] & 1) != 0 ? text::InfoKind::Dtmf : text::InfoKind::DtmfRelay;
    if (const auto key = text::infoKey(kind, in.substr(1))) {
        require(std::string_view("0123456789*#ABCD").find(key->key) != std::string_view::npos && key->key != 0);
        // Event number and key must name the same key.
        require(text::eventKey(key->event) == key->key);
        require(key->ms >= text::kMinKeyMs && key->ms <= text::kMaxKeyMs);
    }
    (void)text::infoKind(in);
}

void peer(std::string_view in) {
    text::PeerUri uri;
    const std::string why = text::parsePeerUri(in, 5060, uri);
    require(printableAscii(why));
    if (!why.empty()) return;
    require(uri.at.port != 0);
    // What it names, written out and read again, is the same.
    std::string again = "sip:" + (uri.user.empty() ? std::string() : uri.user + "@") + text::hostPortText(uri.at);
    if (!uri.transport.empty()) again += ";transport=" + uri.transport;
    text::PeerUri back;
    // The default port is now 1 instead of 5060, so a port lost in the written text would show up
    // as a difference below.
    require(text::parsePeerUri(again, 1, back).empty());
    require(back.user == uri.user && back.at.host == uri.at.host && back.at.port == uri.at.port &&
            back.transport == uri.transport);
}

void listen(std::string_view in) {
    text::HostPort at;
    const std::string why = text::parseListenAddress(in, 5060, at);
    require(printableAscii(why));
    if (!why.empty()) return;
    text::HostPort back;
    require(text::parseListenAddress(text::hostPortText(at), 1, back).empty());
    require(back.host == at.host && back.port == at.port && back.ipv6 == at.ipv6);
}

void password(std::string_view in) {
    std::string why;
    const std::string secret = text::passwordFromFile(in, why);
    // Exactly one of the two is empty: either a password or a reason.
    require(secret.empty() != why.empty());
    require(printableAscii(why));
    // The explicit length 3 keeps the NUL in the searched set; without it the set would end at
    // "\r\n".
    require(secret.size() <= text::kMaxPasswordFileBytes &&
            secret.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
}

// Records: a command byte, then for a packet its header fields and payload.
void rtpIn(std::string_view in) {
    rtp::RtpReceiver::Config config;
    config.latchPort = in.size() > 0 && (in[0] & 1) != 0;
    rtp::RtpReceiver rx(config);
    rx.expect(rtp::Endpoint{"192.0.2.1", 4000}, rtp::PayloadTypes{0, 8, 101});
    const auto* b = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t i = 1;
    std::vector<std::int16_t> block;
    // Ten bytes must remain even for a one-byte pull, which keeps b[i + 9] inside the input; a
    // shorter tail is ignored.
    while (i + 10 <= in.size()) {
        const std::uint8_t op = b[i];
        if ((op & 0x80) != 0) {
            // The low seven bits count groups of eight samples: 0x94 pulls 20 x 8 = 160.
            block.assign(static_cast<std::size_t>(op & 0x7F) * 8, 0);
            rx.pull(block.data(), block.size());
            ++i;
            continue;
        }
        rtp::Packet p;
        // Two bits move the packet away from the expected address or port, so 0x20 comes from the
        // right address but port 4002.
        p.from = rtp::Endpoint{(op & 0x40) != 0 ? "192.0.2.2" : "192.0.2.1",
                               static_cast<std::uint16_t>((op & 0x20) != 0 ? 4002 : 4000)};
        // Only four values are possible, so packets often share a source and sometimes switch.
        p.ssrc = b[i + 1] & 0x03;
        p.seq = static_cast<std::uint16_t>(b[i + 2] << 8 | b[i + 3]);
        p.timestamp = static_cast<std::uint32_t>(b[i + 4]) << 24 | static_cast<std::uint32_t>(b[i + 5]) << 16 |
                      static_cast<std::uint32_t>(b[i + 6]) << 8 | b[i + 7];
        // 13 is not among the types given to expect, so unexpected packets occur too.
        const std::uint8_t pts[] = {0, 8, 101, 13};
        p.payloadType = pts[b[i + 8] & 3];
        // The length byte counts eights, cut to what is left: 20 asks for 160 bytes but gets 50 if
        // only 50 remain.
        const std::size_t len = std::min<std::size_t>(b[i + 9] * 8u, in.size() - (i + 10));
        p.payload = std::span<const std::uint8_t>(b + i + 10, len);
        (void)rx.receive(p);
        i += 10 + len;
        require(rx.held() <= 16384);
    }
    for (const rtp::KeyEvent& k : rx.takeKeys()) {
        require(k.event >= 0 && k.event < 16 && text::eventKey(k.event) == k.key);
    }
}

void rtpOut(std::string_view in) {
    // 65530 is 6 below the 16-bit limit and 0xFFFFF000 is 4096 below the 32-bit one, so counters
    // starting there wrap early.
    rtp::RtpSender tx({1, 65530, 0xFFFFF000u, rtp::RtpSender::Codec::Pcma, 8, 101});
    std::vector<rtp::OutPacket> out;
    std::vector<std::int16_t> samples;
    for (const char c : in) {
        const auto op = static_cast<std::uint8_t>(c);
        if (op < 0x40) {
            // The byte sets both length and level: 16 gives 160 samples of 8000. The largest, 63,
            // gives 31500, which still fits 16 bits.
            samples.assign(static_cast<std::size_t>(op) * 10, static_cast<std::int16_t>(op * 500));
            tx.push(samples, out);
        } else if (op < 0x80) {
            (void)tx.keyDown(static_cast<char>(op));
        } else {
            tx.keyUp();
        }
    }
    for (const rtp::OutPacket& p : out) {
        // A packet is either one full audio frame of type 8 or a four-byte key event of type 101
        // whose first byte is below 16.
        require(p.payloadType == 8 ? p.payload.size() == rtp::kFrameSamples
                                   : p.payloadType == 101 && p.payload.size() == 4 && p.payload[0] < 16);
    }
}

}  // namespace

// An a=crypto value: one taken writes back to a line that reads the same;
// one refused says why. Then the input as an offer's SDP, as each of the
// line's SRTP settings answers it: a refusal says why, and require never
// takes a call without a key.
void crypto(std::string_view in) {
    std::string why;
    const auto c = sdes::parse(in, why);
    if (!c) {
        require(!why.empty() && printableAscii(why));
    } else {
        const std::string line = sdes::format(*c);
        require(printableAscii(line) && c->tag <= sdes::kMaxTag);
        std::string again;
        const auto back = sdes::parse(line, again);
        // Tag, suite and key must all survive being written and read again.
        require(back && back->tag == c->tag && back->suite == c->suite && back->keySalt == c->keySalt);
    }
    const sdes::MediaOffer offer = sdes::firstMedia(in);
    using Srtp = LineSettings::Srtp;
    for (const Srtp mode : {Srtp::Off, Srtp::Offer, Srtp::Require}) {
        const sdes::Decision d = sdes::answerOffer(mode, offer);
        require(!d.refused || (!d.why.empty() && printableAscii(d.why) && !d.crypto));
        // A call accepted under Require must carry a key.
        require(d.refused || mode != Srtp::Require || d.crypto);
        require(!d.crypto || mode != Srtp::Off);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is nothing to choose a reader by.
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The modulus equals the number of cases, so a new reader must raise it too; byte 13 picks
    // case 4.
    switch (data[0] % 9) {
    case 0: caller(in); break;
    case 1: require(text::cleanUtf8(text::displayName(in)) == text::displayName(in)); break;
    case 2: info(in); break;
    case 3: peer(in); break;
    case 4: listen(in); break;
    case 5: password(in); break;
    case 6: rtpIn(in); break;
    case 7: rtpOut(in); break;
    case 8: crypto(in); break;
    }
    return 0;
}
