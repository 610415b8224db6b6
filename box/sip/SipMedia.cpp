#include "SipMedia.h"

#include "AudioQueue.h"
#include "Dialler.h"
#include "LineAudio.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <re.h>
#include <rem.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace qzbox::sip {
namespace {

constexpr std::size_t kFrame = 160;           // 20 ms of 8 kHz
constexpr std::size_t kQueueSamples = 8000;   // 1 s either way
// 40 ms held before the far end is heard: two packets of jitter, against
// the device's 20 ms blocks while a call is up.
constexpr std::size_t kPrimeSamples = 320;
constexpr std::size_t kLateSamples = 4800;    // beyond 600 ms queued, catch up
constexpr int kMinKeyMs = 40;
constexpr int kMaxKeyMs = 300;
constexpr std::size_t kLostSamplesFilled = 1600;  // 200 ms
constexpr std::uint16_t kRtpPortMin = 16384;
constexpr std::uint16_t kRtpPortMax = 32767;
constexpr const char* kKeys = "0123456789*#ABCD";

// The far end as the line hears it: what the loop queued, held back until
// a few frames wait so that late packets do not click.
class FarEndSource final : public SampleSource {
public:
    explicit FarEndSource(std::shared_ptr<AudioQueue> queue) : queue_(std::move(queue)) {}
    std::size_t read(std::int16_t* out, std::size_t n) override {
        const std::size_t have = queue_->available();
        if (have > kLateSamples) queue_->pop(nullptr, have - kPrimeSamples);
        if (!primed_ && queue_->available() < kPrimeSamples) {
            std::fill(out, out + n, std::int16_t{0});
            return n;
        }
        primed_ = true;
        const std::size_t got = queue_->pop(out, n);
        if (got < n) {
            std::fill(out + got, out + n, std::int16_t{0});
            primed_ = false;
        }
        return n;
    }

private:
    std::shared_ptr<AudioQueue> queue_;
    bool primed_ = false;
};

// What the far end hears, taken on the device thread under the core's lock:
// queued, and the loop woken once a whole frame waits (an eventfd write,
// which never blocks).
class NearEndSink final : public SampleSink {
public:
    NearEndSink(std::shared_ptr<AudioQueue> queue, int wake) : queue_(std::move(queue)), wake_(wake) {}
    void write(const std::int16_t* samples, std::size_t n) override {
        queue_->push(samples, n);
        if (queue_->available() >= kFrame) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

private:
    std::shared_ptr<AudioQueue> queue_;
    int wake_;
};

}  // namespace

struct SipMedia::Impl {
    SipMedia* owner = nullptr;
    struct ::rtp_sock* rtp = nullptr;
    ::sdp_session* sdp = nullptr;
    ::sdp_media* media = nullptr;
    int wake = -1;
    std::shared_ptr<AudioQueue> rx = std::make_shared<AudioQueue>(kQueueSamples);
    std::shared_ptr<AudioQueue> tx = std::make_shared<AudioQueue>(kQueueSamples);
    std::unique_ptr<NearEndSink> sink;
    // Sending: where, in which law, and whether the far end takes audio now.
    ::sa remote{};
    bool sending = false;
    int txPt = 0;
    bool txAlaw = false;
    int eventPt = -1;
    int rxPcmuPt = 0;
    int rxPcmaPt = 8;
    std::uint32_t txTs = rand_u32();
    bool marker = true;
    // The far end's audio stream: where the next packet should start, and
    // the last frame heard, which stands in for lost ones.
    bool audioSeen = false;
    std::uint32_t nextAudioTs = 0;
    std::array<std::int16_t, kFrame> lastFrame{};
    bool eventSeen = false;
    std::uint32_t lastEventTs = 0;
    // The far end's keys, played by the core's own DTMF generator.
    Dialler keys;
    std::uint64_t keyClock = 0;

    ~Impl() {
        if (wake >= 0) {
            fd_close(wake);
            ::close(wake);
        }
        mem_deref(rtp);
        mem_deref(sdp);
    }

    // A key's tone of ms into the far end's audio.
    void pushKey(char key, int ms) {
        ms = std::clamp(ms, kMinKeyMs, kMaxKeyMs);
        keys.reset();
        keys.dial(std::string(1, key), ms, 10);
        std::size_t left = static_cast<std::size_t>(ms) * kSamplesPerMs;
        MixBlock acc{};
        PcmBlock pcm{};
        while (left > 0) {
            const int n = static_cast<int>(std::min<std::size_t>(left, kBlock));
            acc.fill(0);
            keys.process(acc.data(), n, keyClock);
            keyClock += static_cast<std::uint64_t>(n);
            for (int i = 0; i < n; ++i) {
                pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::clamp(acc[static_cast<std::size_t>(i)], -32768.0f, 32767.0f));
            }
            rx->push(pcm.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        }
    }
};

namespace {

void rtpHandler(const ::sa* src, const ::rtp_header* hdr, ::mbuf* mb, void* arg) {
    static_cast<SipMedia*>(arg)->received(src, hdr, mb);
}

void wakeHandler(int, void* arg) { static_cast<SipMedia*>(arg)->frameReady(); }

}  // namespace

SipMedia::SipMedia() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

SipMedia::~SipMedia() = default;

std::unique_ptr<SipMedia> SipMedia::open(const ::sa& local, std::string& why) {
    std::unique_ptr<SipMedia> m(new SipMedia);
    Impl& d = *m->impl_;
    ::sa ip = local;
    sa_set_port(&ip, 0);
    int err = rtp_listen(&d.rtp, IPPROTO_UDP, &ip, kRtpPortMin, kRtpPortMax, false, rtpHandler, nullptr, m.get());
    if (!err) err = sdp_session_alloc(&d.sdp, &ip);
    if (!err) err = sdp_media_add(&d.media, d.sdp, "audio", sa_port(rtp_local(d.rtp)), "RTP/AVP");
    if (!err) err = sdp_format_add(nullptr, d.media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    if (!err) err = sdp_format_add(nullptr, d.media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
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
    d.sink = std::make_unique<NearEndSink>(d.tx, d.wake);
    return m;
}

int SipMedia::chooseCodec() {
    Impl& d = *impl_;
    // The far end's first choice the line speaks: G.711 by its static number
    // (RFC 3551, rtpmap optional) or by name at 8 kHz.
    int pt = -1;
    bool alaw = false;
    d.rxPcmuPt = 0;
    d.rxPcmaPt = 8;
    const ::list* formats = sdp_media_format_lst(d.media, false);
    for (::le* e = formats != nullptr ? list_head(formats) : nullptr; e != nullptr; e = e->next) {
        const auto* f = static_cast<const ::sdp_format*>(e->data);
        const bool named = f->name != nullptr && f->name[0] != '\0';
        const bool pcmu = named ? str_casecmp(f->name, "PCMU") == 0 && f->srate == 8000 : f->pt == 0;
        const bool pcma = named ? str_casecmp(f->name, "PCMA") == 0 && f->srate == 8000 : f->pt == 8;
        if (pcmu) d.rxPcmuPt = f->pt;
        if (pcma) d.rxPcmaPt = f->pt;
        if ((pcmu || pcma) && pt < 0) {
            pt = f->pt;
            alaw = pcma;
        }
    }
    if (pt < 0) return EPROTO;
    d.txPt = pt;
    d.txAlaw = alaw;
    const ::sdp_format* events = sdp_media_rformat(d.media, "telephone-event");
    d.eventPt = events != nullptr ? events->pt : -1;
    const ::sa* raddr = sdp_media_raddr(d.media);
    d.remote = *raddr;
    // Held (sendonly, inactive, or the old c=0.0.0.0), or a stream turned
    // off with port 0: nothing is sent until a new offer says otherwise.
    d.sending = (sdp_media_dir(d.media) & SDP_SENDONLY) != 0 && sa_isset(raddr, SA_ALL) && !sa_is_any(raddr) &&
                sa_port(raddr) != 0;
    negotiated_ = true;
    return 0;
}

int SipMedia::takeOffer(::mbuf* body) {
    if (int err = sdp_decode(impl_->sdp, body, true)) return err;
    return chooseCodec();
}

int SipMedia::takeAnswer(::mbuf* body) {
    if (body == nullptr || mbuf_get_left(body) == 0) return EPROTO;
    if (int err = sdp_decode(impl_->sdp, body, false)) return err;
    return chooseCodec();
}

int SipMedia::encode(::mbuf** out, bool offer) { return sdp_encode(out, impl_->sdp, offer); }

std::string SipMedia::remoteText() const {
    if (!negotiated_) return {};
    char host[64] = {};
    sa_ntop(&impl_->remote, host, sizeof host);
    return std::string(host) + ":" + std::to_string(sa_port(&impl_->remote));
}

std::unique_ptr<SampleSource> SipMedia::farEndAudio() { return std::make_unique<FarEndSource>(impl_->rx); }

SampleSink* SipMedia::nearEndAudio() { return impl_->sink.get(); }

void SipMedia::sendKey(char) {
    // Keys stay in the line's audio, which carries them in-band.
}

void SipMedia::playKey(char key, int ms) {
    if (hearing_) impl_->pushKey(key, ms);
}

void SipMedia::frameReady() {
    Impl& d = *impl_;
    std::uint64_t count = 0;
    (void)!::read(d.wake, &count, sizeof count);
    std::array<std::int16_t, kFrame> pcm{};
    while (d.tx->available() >= kFrame) {
        d.tx->pop(pcm.data(), kFrame);
        if (d.sending) {
            ::mbuf* mb = mbuf_alloc(RTP_HEADER_SIZE + kFrame);
            if (mb == nullptr) break;
            mb->pos = mb->end = RTP_HEADER_SIZE;
            for (const std::int16_t s : pcm) (void)mbuf_write_u8(mb, d.txAlaw ? g711_pcm2alaw(s) : g711_pcm2ulaw(s));
            mb->pos = RTP_HEADER_SIZE;
            (void)rtp_send(d.rtp, &d.remote, false, d.marker, static_cast<std::uint8_t>(d.txPt), d.txTs, mb);
            mem_deref(mb);
            d.marker = false;
        }
        d.txTs += kFrame;
    }
    // Last, and from a copy: what it does may end the call and this media.
    if (auto f = onFrame_) f();
}

void SipMedia::received(const ::sa*, const ::rtp_header* hdr, ::mbuf* mb) {
    Impl& d = *impl_;
    if (!hearing_) return;
    const std::size_t n = mbuf_get_left(mb);
    const std::uint8_t* p = mbuf_buf(mb);
    const int pt = hdr->pt;
    if (pt == d.rxPcmuPt || pt == d.rxPcmaPt) {
        // Packets lost on the way are heard as the last frame, fading, for
        // as long as they would have lasted (up to 200 ms), so that the line
        // keeps time with the far end; a late packet is dropped.
        const auto gap = static_cast<std::int32_t>(hdr->ts - d.nextAudioTs);
        if (d.audioSeen && gap < 0) return;
        if (d.audioSeen && gap > 0 && gap <= static_cast<std::int32_t>(kLostSamplesFilled)) {
            std::array<std::int16_t, kFrame> fill{};
            int fade = 2;
            for (std::int32_t left = gap; left > 0; left -= static_cast<std::int32_t>(kFrame), fade *= 2) {
                const std::size_t k = std::min<std::size_t>(kFrame, static_cast<std::size_t>(left));
                for (std::size_t i = 0; i < k; ++i) fill[i] = static_cast<std::int16_t>(d.lastFrame[i] / fade);
                d.rx->push(fill.data(), k);
            }
        }
        std::array<std::int16_t, 1024> pcm{};
        const std::size_t count = n < pcm.size() ? n : pcm.size();
        const bool alaw = pt == d.rxPcmaPt;
        for (std::size_t i = 0; i < count; ++i) pcm[i] = alaw ? g711_alaw2pcm(p[i]) : g711_ulaw2pcm(p[i]);
        d.rx->push(pcm.data(), count);
        if (count >= kFrame) {
            std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(count - kFrame),
                      pcm.begin() + static_cast<std::ptrdiff_t>(count), d.lastFrame.begin());
        }
        d.audioSeen = true;
        d.nextAudioTs = hdr->ts + static_cast<std::uint32_t>(count);
    } else if (pt == d.eventPt && n >= 4) {
        // RFC 4733: the first packet that ends an event plays it at its length.
        const bool end = (p[1] & 0x80) != 0;
        if (!end || (d.eventSeen && d.lastEventTs == hdr->ts) || p[0] > 15) return;
        d.eventSeen = true;
        d.lastEventTs = hdr->ts;
        const int ms = std::clamp(((p[2] << 8) | p[3]) / 8, kMinKeyMs, kMaxKeyMs);
        d.pushKey(kKeys[p[0]], ms);
        // The key took the place of the audio from its start on.
        if (d.audioSeen) d.nextAudioTs = hdr->ts + static_cast<std::uint32_t>(ms) * kSamplesPerMs;
    }
}

}  // namespace qzbox::sip
