// SPDX-License-Identifier: Apache-2.0
#include "SipMedia.h"

#include "Log.h"
#include "RtpStream.h"
#include "SdesCrypto.h"
#include "SipMediaAudio.h"

#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <re.h>
#include <rem.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace qzbox::sip {
namespace {

constexpr std::size_t kQueueSamples = 8000;  // 1 s of the line's audio waiting to go
constexpr std::uint16_t kRtpPortMin = 16384;
constexpr std::uint16_t kRtpPortMax = 32767;
// A handset key held longer than this goes out as released.
constexpr int kMaxKeyFrames = 50;

std::string hostText(const ::sa& a) {
    char host[64] = {};
    sa_ntop(&a, host, sizeof host);
    return host;
}

// Below RTP's own layer on the socket: SRTP is taken off before the RTP
// header is read.
constexpr int kSrtpLayer = -100;

::srtp_suite libreSuite(sdes::Suite s) {
    return s == sdes::Suite::AesCm128HmacSha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32 : SRTP_AES_CM_128_HMAC_SHA1_80;
}

// The kernel's random source, never a fallback: a key nobody else can know.
bool randomKey(std::array<std::uint8_t, sdes::kKeySaltBytes>& key) {
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void wipe(void* p, std::size_t n) { ::explicit_bzero(p, n); }

bool cryptoAttr(const char*, const char* value, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(value != nullptr ? value : "");
    return false;  // every one
}

}  // namespace

struct SipMedia::Impl {
    struct ::rtp_sock* rtp = nullptr;
    ::sdp_session* sdp = nullptr;
    ::sdp_media* media = nullptr;
    int wake = -1;
    std::shared_ptr<FarEndShared> shared = std::make_shared<FarEndShared>();
    std::shared_ptr<AudioQueue> tx = std::make_shared<AudioQueue>(kQueueSamples);
    std::unique_ptr<SampleSink> sink;
    // Sending: where, and whether the far end takes audio now.
    ::sa remote{};
    bool sending = false;
    rtp::RtpSender sender{
        rtp::RtpSender::Config{rand_u32(), rand_u16(), rand_u32(), rtp::RtpSender::Codec::Pcmu, 0, -1}};
    std::deque<char> keys;  // handset keys still to go as events
    int keyFrames = 0;
    std::vector<rtp::OutPacket> packets;
    std::vector<std::int16_t> samples;
    // Where the far end's media may come from: the session's address, or
    // the first packet from its host or from the host its signalling comes
    // from (a far end that sends from another address than it names).
    rtp::Endpoint offered;
    rtp::PayloadTypes types;
    std::string signallingHost;
    bool latched = false;
    // SRTP: the line's own key (for what it sends), the far end's (for what
    // it receives), and their contexts while the session is encrypted. A key
    // that has encrypted is never given a second context: its packet index
    // would start again and repeat the keystream.
    LineSettings::Srtp mode = LineSettings::Srtp::Off;
    sdes::Crypto own;
    bool ownFresh = false;  // no context has used own's key yet
    std::optional<sdes::Crypto> far;
    ::srtp* srtpTx = nullptr;
    sdes::Suite txSuite = sdes::Suite::AesCm128HmacSha1_80;
    ::srtp* srtpRx = nullptr;
    ::udp_helper* helper = nullptr;
    std::uint64_t dropped = 0;

    ~Impl() {
        if (wake >= 0) {
            fd_close(wake);
            ::close(wake);
        }
        if (dropped > 0) {
            qzlog(QZLOG_WARN,
                  "SRTP: %llu packets from the far end failed authentication or were replays, and were dropped.",
                  static_cast<unsigned long long>(dropped));
        }
        mem_deref(helper);
        mem_deref(rtp);
        mem_deref(sdp);
        plain();
        wipe(own.keySalt.data(), own.keySalt.size());
    }

    void retireSending() {
        if (srtpTx == nullptr) return;
        srtpTx = static_cast<::srtp*>(mem_deref(srtpTx));
        ownFresh = randomKey(own.keySalt);
    }

    void plain() {
        retireSending();
        srtpRx = static_cast<::srtp*>(mem_deref(srtpRx));
        if (far) wipe(far->keySalt.data(), far->keySalt.size());
        far.reset();
    }

    // What the line sends goes encrypted in suite from now on; a context
    // already in suite is kept (its packet counts go on).
    int sendIn(sdes::Suite suite) {
        if (srtpTx != nullptr && txSuite == suite) return 0;
        retireSending();
        if (!ownFresh) return EIO;
        if (int err = srtp_alloc(&srtpTx, libreSuite(suite), own.keySalt.data(), own.keySalt.size(), 0)) return err;
        txSuite = suite;
        ownFresh = false;
        return 0;
    }

    // What the far end sends is taken under theirs from now on; a context
    // for the same key is kept.
    int receiveUnder(const sdes::Crypto& theirs) {
        if (srtpRx != nullptr && far && far->suite == theirs.suite && far->keySalt == theirs.keySalt) return 0;
        srtpRx = static_cast<::srtp*>(mem_deref(srtpRx));
        if (far) wipe(far->keySalt.data(), far->keySalt.size());
        far.reset();
        if (int err = srtp_alloc(&srtpRx, libreSuite(theirs.suite), theirs.keySalt.data(), theirs.keySalt.size(), 0)) {
            return err;
        }
        far = theirs;
        return 0;
    }

    void send(const rtp::OutPacket& p) {
        ::mbuf* mb = mbuf_alloc(RTP_HEADER_SIZE + p.payload.size());
        if (mb == nullptr) return;
        ::rtp_header h{};
        h.ver = RTP_VERSION;
        h.m = p.marker;
        h.pt = p.payloadType;
        h.seq = p.seq;
        h.ts = p.timestamp;
        h.ssrc = p.ssrc;
        if (rtp_hdr_encode(mb, &h) == 0 && mbuf_write_mem(mb, p.payload.data(), p.payload.size()) == 0) {
            mb->pos = 0;
            if (srtpTx == nullptr || srtp_encrypt(srtpTx, mb) == 0) {
                mb->pos = 0;
                (void)udp_send(static_cast<::udp_sock*>(rtp_sock(rtp)), &remote, mb);
            }
        }
        mem_deref(mb);
    }
};

namespace {

void rtpHandler(const ::sa* src, const ::rtp_header* hdr, ::mbuf* mb, void* arg) {
    static_cast<SipMedia*>(arg)->received(src, hdr, mb);
}

void wakeHandler(int, void* arg) { static_cast<SipMedia*>(arg)->frameReady(); }

bool srtpReceiveHandler(::sa* src, ::mbuf* mb, void* arg) { return static_cast<SipMedia*>(arg)->unprotect(src, mb); }

}  // namespace

SipMedia::SipMedia() : impl_(std::make_unique<Impl>()) {}

SipMedia::~SipMedia() = default;

std::unique_ptr<SipMedia> SipMedia::open(const ::sa& local, LineSettings::Srtp srtp, std::string& why) {
    std::unique_ptr<SipMedia> m(new SipMedia);
    Impl& d = *m->impl_;
    d.mode = srtp;
    if (srtp != LineSettings::Srtp::Off) {
        d.ownFresh = randomKey(d.own.keySalt);
        if (!d.ownFresh) {
            why = std::string("no random key for SRTP: ") + std::strerror(errno);
            return nullptr;
        }
    }
    ::sa ip = local;
    sa_set_port(&ip, 0);
    int err = rtp_listen(&d.rtp, IPPROTO_UDP, &ip, kRtpPortMin, kRtpPortMax, false, rtpHandler, nullptr, m.get());
    if (!err) {
        err = udp_register_helper(&d.helper, static_cast<::udp_sock*>(rtp_sock(d.rtp)), kSrtpLayer, nullptr,
                                  srtpReceiveHandler, m.get());
    }
    if (!err) err = sdp_session_alloc(&d.sdp, &ip);
    const bool savp = srtp == LineSettings::Srtp::Require;
    if (!err) err = sdp_media_add(&d.media, d.sdp, "audio", sa_port(rtp_local(d.rtp)), savp ? "RTP/SAVP" : "RTP/AVP");
    // With offer, an offer of either profile is answered in its own.
    if (!err && srtp == LineSettings::Srtp::Offer) err = sdp_media_set_alt_protos(d.media, 2, "RTP/AVP", "RTP/SAVP");
    if (!err && srtp != LineSettings::Srtp::Off) {
        err = sdp_media_set_lattr(d.media, true, "crypto", "%s", sdes::format(d.own).c_str());
    }
    if (!err)
        err = sdp_format_add(nullptr, d.media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    if (!err)
        err = sdp_format_add(nullptr, d.media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    if (!err) {
        err = sdp_format_add(nullptr, d.media, false, "101", "telephone-event", 8000, 1, nullptr, nullptr, nullptr,
                             false, "0-15");
    }
    if (!err) {
        d.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (d.wake < 0) err = errno;
    }
    if (!err) err = fd_listen(d.wake, FD_READ, wakeHandler, m.get());
    if (err) {
        why = std::string("no RTP port: ") + std::strerror(err);
        return nullptr;
    }
    d.sink = nearEndSink(d.tx, d.wake);
    return m;
}

int SipMedia::chooseCodec(bool answering) {
    Impl& d = *impl_;
    // G.711 by its static number (RFC 3551, rtpmap optional) or by name at
    // 8 kHz. Answering, the line sends what its answer lists first (RFC 3264
    // 6.1: PCMU when offered); otherwise the far end's first choice.
    rtp::PayloadTypes types;
    int pt = -1;
    bool alaw = false;
    const ::list* formats = sdp_media_format_lst(d.media, false);
    for (::le* e = formats != nullptr ? list_head(formats) : nullptr; e != nullptr; e = e->next) {
        const auto* f = static_cast<const ::sdp_format*>(e->data);
        const bool named = f->name != nullptr && f->name[0] != '\0';
        const bool pcmu = named ? str_casecmp(f->name, "PCMU") == 0 && f->srate == 8000 : f->pt == 0;
        const bool pcma = named ? str_casecmp(f->name, "PCMA") == 0 && f->srate == 8000 : f->pt == 8;
        if (pcmu && types.pcmu < 0) types.pcmu = f->pt;
        if (pcma && types.pcma < 0) types.pcma = f->pt;
        if ((pcmu || pcma) && pt < 0) {
            pt = f->pt;
            alaw = pcma;
        }
    }
    if (pt < 0) return EPROTO;
    if (answering && types.pcmu >= 0) {
        pt = types.pcmu;
        alaw = false;
    }
    const ::sdp_format* events = sdp_media_rformat(d.media, "telephone-event");
    types.telephoneEvent = events != nullptr ? events->pt : -1;
    const ::sa* raddr = sdp_media_raddr(d.media);
    d.remote = *raddr;
    // Held (sendonly, inactive, or the old c=0.0.0.0), or a stream turned
    // off with port 0: nothing is sent until a new offer says otherwise.
    d.sending = (sdp_media_dir(d.media) & SDP_SENDONLY) != 0 && sa_isset(raddr, SA_ALL) && !sa_is_any(raddr) &&
                sa_port(raddr) != 0;
    d.sender.renegotiate(alaw ? rtp::RtpSender::Codec::Pcma : rtp::RtpSender::Codec::Pcmu, pt, types.telephoneEvent);
    const rtp::Endpoint offered{hostText(*raddr), sa_port(raddr)};
    if (!(offered == d.offered)) d.latched = false;
    d.offered = offered;
    d.types = types;
    {
        std::lock_guard lock(d.shared->mutex);
        d.shared->receiver.expect(offered, types);
    }
    negotiated_ = true;
    return 0;
}

int SipMedia::takeOffer(::mbuf* body) {
    Impl& d = *impl_;
    if (body == nullptr) return EPROTO;
    // SRTP's part is settled before the session takes anything of the offer:
    // one refused leaves the call as it was.
    const auto offer =
        sdes::firstMedia(std::string_view(reinterpret_cast<const char*>(mbuf_buf(body)), mbuf_get_left(body)));
    auto decision = sdes::answerOffer(d.mode, offer);
    const auto forget = [&] {
        if (decision.crypto) wipe(decision.crypto->keySalt.data(), decision.crypto->keySalt.size());
    };
    if (decision.refused) {
        qzlog(QZLOG_WARN, "SIP: an offer is refused: %s.", decision.why.c_str());
        return EPROTO;
    }
    if (!decision.crypto && !decision.why.empty()) {
        qzlog(QZLOG_DEBUG, "SIP: the offer's SRTP keys are not taken (%s): plain RTP.", decision.why.c_str());
    }
    int err = sdp_decode(d.sdp, body, true);
    if (!err) err = chooseCodec(true);
    if (!err && decision.crypto) {
        // The answer names the offer's tag and suite with the line's key
        // (a new one when the suite changed).
        err = d.sendIn(decision.crypto->suite);
        d.own.tag = decision.crypto->tag;
        d.own.suite = decision.crypto->suite;
        if (!err) err = sdp_media_set_lattr(d.media, true, "crypto", "%s", sdes::format(d.own).c_str());
        if (!err) err = d.receiveUnder(*decision.crypto);
    } else if (!err) {
        sdp_media_del_lattr(d.media, "crypto");
        d.plain();
    }
    forget();
    return err;
}

int SipMedia::takeAnswer(::mbuf* body) {
    Impl& d = *impl_;
    if (body == nullptr || mbuf_get_left(body) == 0) return EPROTO;
    if (int err = sdp_decode(d.sdp, body, false)) return err;
    std::vector<std::string> answered;
    (void)sdp_media_rattr_apply(d.media, "crypto", cryptoAttr, &answered);
    auto decision = sdes::takeAnswer(d.mode, d.own, answered);
    for (auto& a : answered) wipe(a.data(), a.size());
    if (decision.refused) {
        qzlog(QZLOG_WARN, "SIP: an answer is refused: %s.", decision.why.c_str());
        return EPROTO;
    }
    int err = chooseCodec(false);
    if (!err && decision.crypto) {
        err = d.sendIn(d.own.suite);
        if (!err) err = d.receiveUnder(*decision.crypto);
    } else if (!err) {
        d.plain();
        // The line's next offer brings the key it would send under now.
        if (d.mode != LineSettings::Srtp::Off) {
            err = sdp_media_set_lattr(d.media, true, "crypto", "%s", sdes::format(d.own).c_str());
        }
    }
    if (decision.crypto) wipe(decision.crypto->keySalt.data(), decision.crypto->keySalt.size());
    return err;
}

bool SipMedia::encrypted() const { return impl_->srtpRx != nullptr; }

std::uint64_t SipMedia::srtpDropped() const { return impl_->dropped; }

bool SipMedia::unprotect(const ::sa* src, ::mbuf* mb) {
    Impl& d = *impl_;
    if (d.srtpRx == nullptr) return false;
    if (!hearing_ || mbuf_get_left(mb) < 2) return true;
    // A packet of RTCP's types (sent to this port by a far end that muxes
    // it): the line takes no RTCP.
    const std::uint8_t type = mbuf_buf(mb)[1];
    if (type >= 192 && type <= 223) return true;
    // Only from where the session's media may come (as received() has it):
    // a stranger's packets never make the context keep state for them.
    const std::string host = hostText(*src);
    if (host != d.offered.address && host != d.signallingHost) return true;
    const std::size_t start = mb->pos;
    if (srtp_decrypt(d.srtpRx, mb) != 0) {
        ++d.dropped;
        return true;
    }
    mb->pos = start;
    return false;
}

void SipMedia::signalledFrom(const ::sa& host) { impl_->signallingHost = hostText(host); }

int SipMedia::encode(::mbuf** out, bool offer) { return sdp_encode(out, impl_->sdp, offer); }

std::string SipMedia::remoteText() const {
    if (!negotiated_) return {};
    return hostText(impl_->remote) + ":" + std::to_string(sa_port(&impl_->remote));
}

std::unique_ptr<SampleSource> SipMedia::farEndAudio() { return farEndSource(impl_->shared); }

SampleSink* SipMedia::nearEndAudio() { return impl_->sink.get(); }

void SipMedia::sendKey(char key) {
    Impl& d = *impl_;
    // A new key means the one before has ended.
    if (d.sender.keySounding()) d.sender.keyUp();
    if (d.keys.size() < 64) d.keys.push_back(key);
}

void SipMedia::keysDone() {
    if (impl_->sender.keySounding()) impl_->sender.keyUp();
}

void SipMedia::playKey(char key, int ms) {
    if (!hearing_) return;
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->infoKeys.emplace_back(key, ms);
}

void SipMedia::frameReady() {
    Impl& d = *impl_;
    std::uint64_t count = 0;
    (void)!::read(d.wake, &count, sizeof count);
    const std::size_t n = d.tx->available();
    d.samples.resize(n);
    d.tx->pop(d.samples.data(), n);
    // Handset keys as RFC 4733 events when the far end takes them (the
    // events then stand in for the audio); otherwise the audio carries them.
    if (!d.sender.keySounding() && !d.keys.empty()) {
        (void)d.sender.keyDown(d.keys.front());
        d.keys.pop_front();
        d.keyFrames = 0;
    } else if (d.sender.keySounding() && ++d.keyFrames > kMaxKeyFrames) {
        d.sender.keyUp();
    }
    d.packets.clear();
    d.sender.push(d.samples, d.packets);
    if (d.sending) {
        for (const auto& p : d.packets) d.send(p);
    }
    // Last, and from a copy: what it does may end the call and this media.
    if (auto f = onFrame_) f();
}

void SipMedia::received(const ::sa* src, const ::rtp_header* hdr, ::mbuf* mb) {
    if (!hearing_) return;
    rtp::Packet p;
    p.from = rtp::Endpoint{hostText(*src), sa_port(src)};
    p.ssrc = hdr->ssrc;
    p.seq = hdr->seq;
    p.timestamp = hdr->ts;
    p.payloadType = hdr->pt;
    p.marker = hdr->m;
    p.payload = std::span<const std::uint8_t>(mbuf_buf(mb), mbuf_get_left(mb));
    Impl& d = *impl_;
    std::lock_guard lock(d.shared->mutex);
    if (!d.latched && (p.from.address == d.offered.address || p.from.address == d.signallingHost)) {
        d.latched = true;
        if (!(p.from == d.offered)) d.shared->receiver.expect(p.from, d.types);
    }
    (void)d.shared->receiver.receive(p);
}

}  // namespace qzbox::sip
