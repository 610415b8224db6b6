// SPDX-License-Identifier: Apache-2.0
#pragma once
// A SIP far end of a test's or a bench's own, over plain UDP on the
// loopback: it calls a box line with an INVITE of its own, then sends and
// takes G.711 (PCMU) and RFC 4733 packets one at a time, so that each can be
// timed, dropped or checked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace sipfar {

inline int udpSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("socket");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline std::uint8_t ulaw(int s) {
    const int sign = s < 0 ? 0x80 : 0;
    s = std::min(std::abs(s), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | ((s >> (exponent + 3)) & 0x0F)));
}

inline int unulaw(std::uint8_t u) {
    u = static_cast<std::uint8_t>(~u);
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// The far end: SIP over one socket, RTP over another.
class FarEnd {
public:
    FarEnd() {
        sip_ = udpSocket(sipPort_);
        rtp_ = udpSocket(rtpPort_);
        moved_ = udpSocket(movedPort_);
    }
    ~FarEnd() {
        ::close(sip_);
        ::close(rtp_);
        ::close(moved_);
    }

    // A session of PCMU and telephone-event on port, with a direction
    // attribute line when given ("a=sendonly\r\n").
    static std::string session(int port, const std::string& extra = {}) {
        return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
               std::to_string(port) +
               " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
               "a=fmtp:101 0-15\r\n" +
               extra;
    }
    // The box's RTP port, once a call is up.
    int boxRtpPort() const { return ntohs(boxRtp_.sin_port); }
    // The second RTP port, for a session that moves.
    int movedPort() const { return movedPort_; }

    // A re-INVITE in the call with offer (none when empty), acknowledged
    // with ackBody; the box's final answer, whole (empty when none came).
    std::string reinvite(const std::string& offer, const std::string& ackBody = {}) {
        const int cseq = ++cseq_;
        const std::string n = std::to_string(cseq);
        send("INVITE " + uri_ + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
             ";branch=z9hG4bKre" + n + "\r\n" + head_ + "To: " + to_ + "\r\nCSeq: " + n +
             " INVITE\r\nContact: <sip:bench@127.0.0.1:" + std::to_string(sipPort_) + ">\r\nMax-Forwards: 70\r\n" +
             (offer.empty() ? "" : "Content-Type: application/sdp\r\n") +
             "Content-Length: " + std::to_string(offer.size()) + "\r\n\r\n" + offer);
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!receive(reply, 200)) continue;
            if (reply.rfind("SIP/2.0 1", 0) == 0 || reply.find("CSeq: " + n + " INVITE") == std::string::npos) continue;
            break;
        }
        if (reply.rfind("SIP/2.0 2", 0) == 0) {
            send("ACK " + uri_ + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
                 ";branch=z9hG4bKack" + n + "\r\n" + head_ + "To: " + to_ + "\r\nCSeq: " + n +
                 " ACK\r\nMax-Forwards: 70\r\n" + (ackBody.empty() ? "" : "Content-Type: application/sdp\r\n") +
                 "Content-Length: " + std::to_string(ackBody.size()) + "\r\n\r\n" + ackBody);
        }
        return reply;
    }

    // The next RTP packet from the box on the second port; false after ms
    // without one.
    bool receiveMoved(int ms) {
        pollfd p{moved_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        std::uint8_t buf[2048];
        return ::recv(moved_, buf, sizeof buf, 0) > 12;
    }
    // The next RTP packet from the box, whole: its payload type, timestamp
    // and payload; false after ms without one.
    bool receivePacket(int& pt, std::uint32_t& ts, std::vector<std::uint8_t>& payload, int ms) {
        pollfd p{rtp_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        std::uint8_t buf[2048];
        const ssize_t n = ::recv(rtp_, buf, sizeof buf, 0);
        if (n < 12) return false;
        pt = buf[1] & 0x7F;
        ts = static_cast<std::uint32_t>(buf[4]) << 24 | static_cast<std::uint32_t>(buf[5]) << 16 |
             static_cast<std::uint32_t>(buf[6]) << 8 | buf[7];
        payload.assign(buf + 12, buf + n);
        return true;
    }
    // Drops what waits on the first RTP port.
    void drainAudio() {
        std::uint8_t buf[2048];
        while (::recv(rtp_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

    // Calls the line at boxPort; ringing() is called once it rings (to lift
    // the handset). False when no call was set up within 10 s.
    bool call(int boxPort, const std::function<void()>& ringing) {
        box_ = loopback(boxPort);
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                std::to_string(rtpPort_) +
                                " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                                "a=fmtp:101 0-15\r\n";
        const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) + ";branch=z9hG4bKbench1";
        head_ = "From: <sip:13800138000@127.0.0.1>;tag=bench\r\nCall-ID: bench-call\r\n";
        const std::string uri = "sip:line@127.0.0.1:" + std::to_string(boxPort);
        send("INVITE " + uri + " SIP/2.0\r\nVia: " + via + "\r\n" + head_ + "To: <" + uri +
             ">\r\nCSeq: 1 INVITE\r\nContact: <sip:bench@127.0.0.1:" + std::to_string(sipPort_) +
             ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
             "\r\n\r\n" + sdp);
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool answered = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!receive(reply, 200)) continue;
            if (reply.rfind("SIP/2.0 180", 0) == 0 && !answered) {
                ringing();
                answered = true;
            }
            if (reply.rfind("SIP/2.0 200", 0) == 0) break;
        }
        std::smatch m;
        static const std::regex port("m=audio (\\d+)");
        static const std::regex to("\r\nTo: ([^\r]*)\r\n");
        if (!std::regex_search(reply, m, port)) return false;
        boxRtp_ = loopback(std::stoi(m[1]));
        if (!std::regex_search(reply, m, to)) return false;
        to_ = m[1];
        send("ACK " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
             ";branch=z9hG4bKbench2\r\n" + head_ + "To: " + to_ +
             "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n"
             "Content-Length: 0\r\n\r\n");
        uri_ = uri;
        return true;
    }

    // An INVITE of its own to the line at boxPort, each with a Call-ID and
    // branch of its own; a refusal is acknowledged. The final answer's status
    // code, or the last provisional one (0: none) when no final came in ms.
    int invite(int boxPort, int ms) {
        box_ = loopback(boxPort);
        const std::string n = std::to_string(sipPort_) + "-" + std::to_string(++invites_);
        const std::string uri = "sip:line@127.0.0.1:" + std::to_string(boxPort);
        const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) + ";branch=z9hG4bKinv" + n;
        const std::string head = "From: <sip:13800138000@127.0.0.1>;tag=inv" + n + "\r\nCall-ID: invite-" + n + "\r\n";
        const std::string sdp = session(rtpPort_);
        send("INVITE " + uri + " SIP/2.0\r\nVia: " + via + "\r\n" + head + "To: <" + uri +
             ">\r\nCSeq: 1 INVITE\r\nContact: <sip:bench@127.0.0.1:" + std::to_string(sipPort_) +
             ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
             "\r\n\r\n" + sdp);
        int code = 0;
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!receive(reply, 50) || reply.find("Call-ID: invite-" + n + "\r\n") == std::string::npos) continue;
            if (reply.rfind("SIP/2.0 ", 0) != 0 || reply.size() < 11) continue;
            code = std::atoi(reply.c_str() + 8);
            if (code >= 200) break;
        }
        std::smatch m;
        static const std::regex to("\r\nTo: ([^\r]*)\r\n");
        if (code >= 300 && std::regex_search(reply, m, to)) {
            send("ACK " + uri + " SIP/2.0\r\nVia: " + via + "\r\n" + head + "To: " + std::string(m[1]) +
                 "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        }
        return code;
    }

    void hangUp() {
        const std::string n = std::to_string(++cseq_);
        send("BYE " + uri_ + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
             ";branch=z9hG4bKbye" + n + "\r\n" + head_ + "To: " + to_ + "\r\nCSeq: " + n +
             " BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        std::string reply;
        receive(reply, 1000);
    }

    // One RTP packet to the box: 160 samples of PCMU, or an event.
    void sendAudio(const std::int16_t* samples) {
        std::uint8_t payload[160];
        for (int i = 0; i < 160; ++i) payload[i] = ulaw(samples[i]);
        packet(0, marker_, ts_, payload, sizeof payload);
        marker_ = false;
        ts_ += 160;
    }
    void sendEvent(int key, int durationSamples, bool end, std::uint32_t ts) {
        const std::uint8_t p[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(end ? 0x8A : 0x0A),
                                   static_cast<std::uint8_t>(durationSamples >> 8),
                                   static_cast<std::uint8_t>(durationSamples & 0xFF)};
        packet(101, false, ts, p, sizeof p);
    }
    void skipAudio() {
        ts_ += 160;
        ++seq_;
    }  // a packet lost on the way
    std::uint32_t timestamp() const { return ts_; }

    // The next RTP packet from the box (payload, as 16-bit samples); false
    // after ms without one.
    bool receiveAudio(std::vector<int>& samples, int ms) {
        pollfd p{rtp_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        std::uint8_t buf[2048];
        const ssize_t n = ::recv(rtp_, buf, sizeof buf, 0);
        if (n <= 12) return false;
        samples.clear();
        for (ssize_t i = 12; i < n; ++i) samples.push_back(unulaw(buf[i]));
        return true;
    }

private:
    void send(const std::string& text) {
        ::sendto(sip_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&box_), sizeof box_);
    }
    bool receive(std::string& text, int ms) {
        pollfd p{sip_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::recv(sip_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        text.assign(buf, static_cast<std::size_t>(n));
        return true;
    }
    void packet(int pt, bool marker, std::uint32_t ts, const std::uint8_t* payload, std::size_t n) {
        std::uint8_t buf[12 + 160];
        buf[0] = 0x80;
        buf[1] = static_cast<std::uint8_t>(pt | (marker ? 0x80 : 0));
        buf[2] = static_cast<std::uint8_t>(seq_ >> 8);
        buf[3] = static_cast<std::uint8_t>(seq_);
        for (int i = 0; i < 4; ++i) buf[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) buf[8 + i] = static_cast<std::uint8_t>(0x5EED0000U >> (24 - 8 * i));
        std::memcpy(buf + 12, payload, n);
        ++seq_;
        ::sendto(rtp_, buf, 12 + n, 0, reinterpret_cast<const sockaddr*>(&boxRtp_), sizeof boxRtp_);
    }

    int sip_ = -1, rtp_ = -1, moved_ = -1, sipPort_ = 0, rtpPort_ = 0, movedPort_ = 0;
    int cseq_ = 1;
    int invites_ = 0;
    sockaddr_in box_{}, boxRtp_{};
    std::string head_, to_, uri_;
    std::uint16_t seq_ = 1;
    std::uint32_t ts_ = 1000;
    bool marker_ = true;
};

}  // namespace sipfar
